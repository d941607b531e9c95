/*
 * Builds a stabilizer's shared state and provides the short operations that read or change it.
 * Each part of that state sits behind its own shared pointer, as a read/write-locked value or an
 * atomic, so an operation locks just the parts it touches. Work that replaces motion data ends in
 * the invalidation step, which draws a new compute id from the per-thread generator and zeroes the
 * smoothing and zooming stamps. Notices from file loads gather in a capped list under a separate
 * lock until they are cleared.
 */
#include <vantorix/core/stabilizer/stabilizer.hpp>

#include <vantorix/core/filesystem/filesystem.hpp>
#include <vantorix/platform/log.hpp>

#include "stabilizer_internal.hpp"

#include <korvel/util/text.hpp>

#include <korvel/util/numeric.hpp>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace vantorix::core {
namespace {

template <class T>
std::shared_ptr<platform::RwLocked<T>> locked(T value = T{}) {
    return std::make_shared<platform::RwLocked<T>>(std::move(value));
}

// wyrand: a 64-bit state advanced by a fixed odd increment, mixed by a 128-bit multiply.
constexpr std::uint64_t kWyIncrement = 0xa0761d6478bd642fULL;
constexpr std::uint64_t kWyMix = 0xe7037ed1a0b428dbULL;

// Folds the full 128-bit product into 64 bits by XORing its halves, so the high bits count too:
// 2^63 times 4 is 2^65, whose high half is 2 and low half 0, giving 2.
std::uint64_t wy_mix(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 t = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(t >> 64) ^ static_cast<std::uint64_t>(t);
}

std::uint64_t thread_seed() {
    const auto now = static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    const auto thread = static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    // The address of a thread-local tells apart threads whose ids hash alike across runs.
    static thread_local int anchor = 0;
    const auto where = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&anchor));
    return wy_mix(now ^ kWyMix, thread ^ (where << 1) ^ kWyIncrement);
}

// Stretch factors near 0 are "unset" in profiles, 1.0 is "none".
bool stretches(double f) { return f > 0.01 && f != 1.0; }

}  // namespace

// The state is thread-local and seeded on a thread's first call, so no lock is needed. The
// increment is odd, so the state passes through all 2^64 values before it repeats.
std::uint64_t thread_random_u64() {
    static thread_local std::uint64_t state = thread_seed();
    state += kWyIncrement;
    return wy_mix(state, state ^ kWyMix);
}

Stabilizer::Stabilizer()
    : gyro_(locked<GyroSource>()),
      lens_(locked<LensProfile>()),
      smoothing_(locked<Smoothing>()),
      stabilization_(std::make_shared<platform::RwLocked<Stabilization>>()),
      motion_maps_(std::make_shared<MotionMaps>()),
      compute_id_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      smoothing_stamp_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      zooming_stamp_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      pending_(std::make_shared<PendingWork>()),
      camera_id_(locked<std::optional<CameraIdentifier>>()),
      lens_db_(locked<LensProfileDatabase>()),
      input_file_(locked<InputFile>()),
      keyframes_(locked<KeyframeStore>()),
      params_(locked<StabilizationParams>()),
      load_notices_(locked<LoadNotices>()) {
    // The flag is shared by all instances: the first constructor installs the functions for the
    // process, and constructors running at the same time wait until that is done.
    static std::once_flag telemetry_files;
    std::call_once(telemetry_files, [] { filesystem::install_telemetry_file_functions(); });
}

void Stabilizer::set_lens_db(SharedLensDatabase database) {
    // A null pointer is ignored and the present database stays, since other code dereferences it
    // without a test.
    if (database) lens_db_ = std::move(database);
}

void Stabilizer::add_load_notice(std::string text) {
    auto notices = load_notices_->write();
    // Past the cap a text is only counted, so a file that yields endless notices cannot grow the
    // list.
    if (notices->texts.size() < kMaxLoadNotices) {
        notices->texts.push_back(std::move(text));
    } else {
        ++notices->dropped;
    }
}

std::vector<std::string> Stabilizer::load_notices() const {
    const auto notices = load_notices_->read();
    std::vector<std::string> out = notices->texts;
    // The summary line comes on top of the kept texts, so the result can be one entry longer than
    // the cap.
    if (notices->dropped > 0) out.push_back(fmt::format("… and {} more (see the log)", notices->dropped));
    return out;
}

void Stabilizer::clear_load_notices() {
    *load_notices_->write() = LoadNotices{};
}

namespace detail {

void warn_load_notice(Stabilizer& s, std::string_view target, std::string text) {
    // Logged before the text is moved away, and logged even when the list is full, which is what
    // the "see the log" line relies on.
    VX_WARN(target, "{}", text);
    s.add_load_notice(std::move(text));
}

bool holds_motion_data(const Stabilizer& s) {
    const auto gyro = s.gyro().read();
    return !gyro->file_metadata.raw_imu.empty() || !gyro->file_metadata.quaternions.empty();
}

std::string shown_location(const std::string& url) {
    const std::string path = filesystem::url_to_path(url);
    return korvel::escape_for_log(path.empty() ? url : path);
}

}  // namespace detail

void Stabilizer::invalidate_smoothing_and_zoom() {
    // The id changes before each stamp is zeroed, so a thread that sees a zero written here also
    // sees a newer id.
    compute_id_->exchange(thread_random_u64());
    smoothing_stamp_->exchange(0);
    compute_id_->exchange(thread_random_u64());
    zooming_stamp_->exchange(0);
}

void Stabilizer::draw_frame_overlays(OverlayCanvas& canvas, std::int64_t /*timestamp_us*/) { canvas.clear(); }

void Stabilizer::set_show_overview(bool show) { params_->write()->show_overview = show; }

void Stabilizer::disable_lens_stretch() {
    double h = 0.0, v = 0.0;
    {
        const auto lens = lens_->read();
        h = lens->input_horizontal_stretch;
        v = lens->input_vertical_stretch;
    }
    if (!stretches(h) && !stretches(v)) return;
    {
        const auto p = params_->write();
        p->video_size.first = korvel::round_saturating<std::uint64_t>(static_cast<double>(p->video_size.first) * h);
        p->video_size.second = korvel::round_saturating<std::uint64_t>(static_cast<double>(p->video_size.second) * v);
    }
    const auto lens = lens_->write();
    // With both factors at 1.0 a second call returns at the check above instead of scaling the
    // size again.
    lens->input_horizontal_stretch = 1.0;
    lens->input_vertical_stretch = 1.0;
}

void Stabilizer::reprocess_gyro() {
    // The write lock lasts for this statement only, so the new motion data is in place and
    // unlocked before the stamps are cleared.
    gyro_->write()->process_raw_imu();
    invalidate_smoothing_and_zoom();
}

std::vector<std::string> Stabilizer::get_smoothing_algs() const { return smoothing_->read()->method_names(); }

void LoadProgress::note(double /*progress*/, Clock::time_point now) {
    // A time at or before the last one counts as 0 ms. From a last time of 0, a call at 60 ms
    // changes nothing and one at 120 ms becomes the new last time.
    const auto elapsed = now > last_ ? std::chrono::duration_cast<std::chrono::milliseconds>(now - last_).count() : 0;
    if (elapsed > 100) last_ = now;
}

}  // namespace vantorix::core
