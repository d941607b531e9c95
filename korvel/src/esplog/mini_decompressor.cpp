/*
 * Decodes one compressed block of sensor triples with a byte-wise rANS coder whose symbol
 * frequencies follow a Laplace curve. A six-byte header gives the scale, shift, checksum and first
 * coder state, and each decoded symbol is a step added to the running triple. The caller gets the
 * new running values and the number of bytes used only if the whole block decodes and its checksum
 * matches.
 */
#include "korvel/esplog/esplog.hpp"

#include <cmath>

namespace korvel::esplog {
namespace {

constexpr std::uint32_t kTotal = 32768;
constexpr double kFree = 32768 - 257;  // frequency mass left after one count per symbol
constexpr std::uint32_t kRenormBound = 1u << 23;
constexpr std::size_t kHeaderBytes = 6;

// Variance 2^(k-6) as a Laplace scale: k = 7 gives 1 and k = 15 gives 16.
double laplace_scale(int k) { return std::sqrt(std::ldexp(1.0, k - 6) * 0.5); }

// The encoder's tables, computed once per block exactly as the formula gives them.
struct Table {
    std::array<std::uint32_t, 258> c;  // C(s) for s = -128 … 129
    explicit Table(double b) {
        for (int s = -128; s <= 129; ++s) c[static_cast<std::size_t>(s + 128)] = laplace_cdf(b, s);
    }
    std::uint32_t operator()(int s) const { return c[static_cast<std::size_t>(s + 128)]; }
    int find(std::uint32_t slot) const {
        // C is strictly increasing: the last s with C(s) ≤ slot.
        int lo = -128, hi = 129;  // C(lo) ≤ slot < C(hi)
        while (hi - lo > 1) {
            const int mid = lo + (hi - lo) / 2;
            if ((*this)(mid) <= slot) lo = mid;
            else hi = mid;
        }
        return lo;
    }
};

}  // namespace

// Adding s + 128 gives each symbol at least one count even where the curve is flat. For b = 1,
// C(0) = 9859 + 128 = 9987 and C(1) = 22651 + 129 = 22780, so symbol 0 has 12793 of the 32768
// slots.
std::uint32_t laplace_cdf(double b, int s) {
    if (s <= -128) return 0;
    if (s >= 129) return kTotal;
    const double x = s - 0.5;
    const double f = x < 0 ? std::exp(x / b) * 0.5 : std::exp(-x / b) * -0.5 + 1.0;
    double scaled = f * kFree;
    scaled = scaled < 0 ? 0 : (scaled > 4294967295.0 ? 4294967295.0 : scaled);
    return static_cast<std::uint32_t>(scaled) + static_cast<std::uint32_t>(s + 128);
}

int find_laplace_symbol(double b, int precision, std::uint32_t slot) {
    (void)precision;  // the tables are fixed to 15 bits
    // slot must be below 32768, since the loop ends only on a symbol whose range holds it.
    int lo = -129, hi = 129;
    for (;;) {
        const int mid = (lo + hi) / 2;
        if (laplace_cdf(b, mid) <= slot && slot < laplace_cdf(b, mid + 1)) return mid;
        if (laplace_cdf(b, mid) <= slot) lo = mid;
        else hi = mid;
    }
}

std::optional<BlockResult> decompress_esplog(const Triple& running, std::span<const std::uint8_t> window,
                                             std::span<Triple> out) {
    if (window.size() < kHeaderBytes) return std::nullopt;
    const unsigned shift = window[0] & 31u;
    // A second byte of 0x47 means k = 7 and check = 2.
    const int k = window[1] & 31;
    const unsigned check = window[1] >> 5;
    if (k >= 16) return std::nullopt;
    const Table table(laplace_scale(k));
    std::uint32_t h = static_cast<std::uint32_t>(window[2]) | static_cast<std::uint32_t>(window[3]) << 8 |
                      static_cast<std::uint32_t>(window[4]) << 16 | static_cast<std::uint32_t>(window[5]) << 24;
    std::size_t pos = kHeaderBytes;
    std::uint8_t sum = 0;
    Triple v = running;

    const auto symbol = [&](int& s) -> bool {
        const std::uint32_t slot = h & (kTotal - 1);
        s = table.find(slot);
        const std::uint32_t lo = table(s), freq = table(s + 1) - lo;
        h = (slot - lo) + freq * (h >> 15);
        // Whole bytes are pulled in until the state is back at 2^23 or more; running out of window
        // fails the block.
        while (h < kRenormBound) {
            if (pos >= window.size()) return false;
            h = (h << 8) | window[pos++];
        }
        return true;
    };
    std::size_t written = 0;
    while (written < out.size()) {
        std::array<int, 3> s{};
        for (int& x : s)
            if (!symbol(x)) return std::nullopt;
        bool escape = false;
        for (std::size_t a = 0; a < 3; ++a) {
            sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(s[a] & 0xFF));
            // A signed byte: 128 and -128 are both the step -128.
            const auto step = static_cast<std::int8_t>(static_cast<std::uint8_t>(s[a] & 0xFF));
            // A step of 127 or -127 is added but gives no output, so a large change can span
            // several triples: with shift 0, 200 arrives as 127 and then 73.
            escape |= step == 127 || step == -127;
            // Unsigned arithmetic makes an overflow wrap instead of being undefined.
            const auto delta = static_cast<std::uint32_t>(static_cast<std::int32_t>(step)) << shift;
            v[a] = static_cast<std::int32_t>(static_cast<std::uint32_t>(v[a]) + delta);
        }
        if (!escape) out[written++] = v;
    }
    // The byte sum wraps at 256, a multiple of 8, so the remainder is unaffected.
    if (sum % 8 != check) return std::nullopt;
    return BlockResult{pos, out.size(), v};
}

}  // namespace korvel::esplog
