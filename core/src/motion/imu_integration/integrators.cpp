/*
 * Integrates gyro samples into orientation maps, with or without help from the accelerometer, and
 * blends such a map into orientations supplied by the camera. integrate_exp serves the two simpler
 * methods, while BiasEstimatingIntegrator has its own loop that also learns the gyro bias and the
 * strength of gravity. Both loops skip samples without a gyro reading and take each step from the
 * timestamps, so samples must come in time order. Two dispatchers pick a method under different
 * numberings, and correct_builtin_orientation goes through the horizon-lock one.
 */
#include <vantorix/core/motion/imu_integration/integrators.hpp>

#include <vantorix/core/motion/gyro_source.hpp>

#include "quat_math.hpp"

#include <algorithm>
#include <cmath>

namespace vantorix::core {
using namespace qmath;

namespace {

// The first-order-hold exponential step of methods 3 and 4.
Q exp_step(const V3& w, double dt) {
    // v is half the rotation vector, so its length n is the half angle the quaternion needs. A
    // rate of pi rad/s about z for 1 s gives n = pi/2 and the result (0, 0, 0, 1), a half turn.
    const V3 v = {0.5 * dt * w[0], 0.5 * dt * w[1], 0.5 * dt * w[2]};
    const double n2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    // Below a half angle of about 2.2e-16 rad the step is the identity, which also keeps sin(n) /
    // n from dividing zero by zero.
    if (n2 <= 4.930380657631324e-32) return Q{};
    const double n = std::sqrt(n2);
    const double s = std::sin(n) / n;
    return {std::cos(n), v[0] * s, v[1] * s, v[2] * s};
}

// Both start a quarter turn about the first axis.
const Q kQuarterTurnX{0.7071067811865476, 0.7071067811865475, 0.0, 0.0};

// WithTilt is fixed at compile time, so the gyro-only variant carries no accelerometer code. In
// the tilt variant, a sample without a usable accelerometer reading falls back to the plain gyro
// step.
template <bool WithTilt>
QuatMap integrate_exp(std::span<const korvel::IMUData> samples, double duration_ms) {
    QuatMap out;
    if (samples.empty()) return out;
    out.reserve(samples.size());
    const double n = static_cast<double>(samples.size());
    const double t0 = samples[0].timestamp_ms - duration_ms / n;
    double prev_ts = t0;
    Q q = kQuarterTurnX;
    for (const auto& s : samples) {
        if (!s.gyro) continue;
        const double dt = (s.timestamp_ms - prev_ts) / 1000.0;
        prev_ts = s.timestamp_ms;
        V3 w = gyro_to_filter(*s.gyro);
        if constexpr (WithTilt) {
            const V3 a = s.accl ? to_filter_axes(*s.accl) : V3{0.0, 0.0, 0.0};
            const double an = norm(a);
            const V3 u = an > 0.0 ? V3{a[0] / an, a[1] / an, a[2] / an} : V3{0.0, 0.0, 0.0};
            const double un = norm(u);
            // u has length one or zero, so this admits readings of whatever strength once they are
            // normalised, and drops missing, all-zero and non-finite ones.
            if (un >= 0.9 && un < 1.1) {
                const V3 g = rotate_by_product(conj(q), V3{0.0, 0.0, 1.0});  // world up in body axes
                const V3 e = cross(u, g);
                // The strong gain pulls the fixed starting attitude level during the first 15 s,
                // counted from t0; afterwards the weak one only holds back drift. A 30 degree tilt
                // error has a sine of 0.5, so it adds 5 rad/s early on and 0.3 rad/s later.
                const double gain = (s.timestamp_ms - t0) < 15000.0 ? 10.0 : 0.6;
                for (int i = 0; i < 3; ++i) w[i] = w[i] + gain * e[i];
            }
        }
        const Q next = mul(q, exp_step(w, dt));
        q = div(next, norm(next));
        out.insert_or_assign(key_truncated(s.timestamp_ms), to_quat_normalized(q));
    }
    return out;
}

// One axis within the limit is enough: (1, 5, 9) against (1.01, 0, 0) with limit 0.05 is true. NaN
// differences never count.
bool any_below(const V3& a, const V3& b, double limit) {
    for (int i = 0; i < 3; ++i)
        if (std::fabs(a[i] - b[i]) < limit) return true;
    return false;
}

}  // namespace

QuatMap GyroOnlyIntegrator::integrate(std::span<const korvel::IMUData> samples, double duration_ms) {
    return integrate_exp<false>(samples, duration_ms);
}

QuatMap AccelTiltIntegrator::integrate(std::span<const korvel::IMUData> samples, double duration_ms) {
    return integrate_exp<true>(samples, duration_ms);
}

QuatMap BiasEstimatingIntegrator::integrate(std::span<const korvel::IMUData> samples, double duration_ms) {
    QuatMap out;
    if (samples.empty()) return out;
    out.reserve(samples.size());
    const double n = static_cast<double>(samples.size());
    double prev_ts = samples[0].timestamp_ms - duration_ms / n;
    Q p;
    V3 bias{0.0, 0.0, 0.0};
    double G = 9.81;
    V3 lp{0.0, 0.0, 0.0};
    double still = 0.0, elapsed = 0.0, gain = 0.0;
    V3 prev_a{0.0, 0.0, 0.0}, prev_w{0.0, 0.0, 0.0};
    // The warm-up lasts 5% of the recording, at most 2 s: 20 s of samples give 1 s.
    const double warm = std::min(duration_ms / 1000.0 * 0.05, 2.0);
    bool first = true;

    for (const auto& s : samples) {
        if (!s.gyro) continue;
        std::array<double, 3> src = s.accl ? *s.accl : std::array<double, 3>{0.0, 0.0, 0.0};
        // An all-zero reading would leave gravity undefined; 1e-7 along x keeps every division finite.
        if (src[0] == 0.0 && src[1] == 0.0 && src[2] == 0.0) src[0] = 1e-7;
        const V3 a = to_filter_axes(src);
        const V3 w = gyro_to_filter(*s.gyro);
        const double A = norm(a);

        // The first sample only sets the attitude and seeds the low-pass; integration starts with
        // the second.
        if (first) {
            first = false;
            const double An = (A == 0.0 || !std::isfinite(A)) ? 1.0 : A;
            const V3 u = {a[0] / An, a[1] / An, a[2] / An};
            // Both branches build a rotation that takes the measured direction u onto world z.
            // Choosing by the sign of u[2] keeps c at 0.707 or more, so the divisions stay well
            // conditioned even when the device is upside down.
            if (u[2] >= 0.0) {
                const double c = std::sqrt((1.0 + u[2]) / 2.0);
                p = {c, u[1] / (2.0 * c), -u[0] / (2.0 * c), 0.0};
            } else {
                const double c = std::sqrt((1.0 - u[2]) / 2.0);
                p = {-u[1] / (2.0 * c), -c, 0.0, -u[0] / (2.0 * c)};
            }
            lp = a;
        } else {
            const double dt = (s.timestamp_ms - prev_ts) / 1000.0;
            // Deriving the weight from dt keeps the low-pass time constant at 0.1 s for any sample
            // rate: dt = 0.001 gives alpha of about 0.00995.
            const double alpha = 1.0 - std::exp(-dt / 0.1);
            for (int i = 0; i < 3; ++i) lp[i] = lp[i] * (1.0 - alpha) + a[i] * alpha;

            const bool near_lp = any_below(a, lp, 0.05);
            const bool near_prev = any_below(a, prev_a, 0.05);
            const bool gyro_steady = any_below(w, prev_w, 0.01);
            const bool gyro_at_bias = any_below(w, bias, 0.01);

            // still counts the seconds of unbroken rest. A failed test on this line or the next
            // sets it back to zero, and both the bias update and the rest gain wait for it to pass
            // 0.2 s.
            still = gyro_at_bias ? still + dt : 0.0;
            if (!(near_lp && std::fabs(A - G) < 0.1 && near_prev && gyro_steady)) still = 0.0;
            if (gyro_steady && still > 0.2)
                for (int i = 0; i < 3; ++i) bias[i] = bias[i] + 0.001 * (w[i] - bias[i]);

            const double L = norm(lp);
            // G follows the measured strength by 0.5% per update. The limit around 9.81 keeps it
            // between 8.81 and 10.81, so the division by G below cannot hit zero.
            if (near_lp && near_prev && gyro_steady && gyro_at_bias && std::fabs(L - 9.81) < 1.0)
                G = 0.995 * G + 0.005 * L;

            const Q omega{0.0, w[0] - bias[0], w[1] - bias[1], w[2] - bias[2]};
            const Q dp = mul(p, omega);
            p = {p.w + (dt / 2.0) * dp.w, p.x + (dt / 2.0) * dp.x, p.y + (dt / 2.0) * dp.y, p.z + (dt / 2.0) * dp.z};
            p = normalized_if_usable(p);

            double target;
            if (still > 0.2) {
                target = 0.0032;
            } else {
                // Trust in the accelerometer fades with fast rotation and with a strength that
                // differs from G: at zero rate, a 2.5% difference gives exp(-1), so about 0.00015.
                target = 0.0004 * std::exp(-40.0 * std::fabs(L - G) / G - norm(w));
                // The boost falls from 15 to 8 by half of the warm-up and stays at 8 until its
                // end.
                if (warm > elapsed) target *= std::max(15.0 - 14.0 * elapsed / warm, 8.0);
            }
            const double R = std::exp(-dt / 0.15);
            // The gain drops at once when trust falls but rises with a 0.15 s time constant, so a
            // short calm moment during motion does not bring back a strong correction. 1 - (1 - R)
            // equals R only up to rounding, so simplifying it can change output bits.
            if (target < gain)
                gain = target;
            else
                gain = (1.0 - (1.0 - R)) * gain + (1.0 - R) * target;

            const double Ln = (L == 0.0 || !std::isfinite(L)) ? 1.0 : L;
            const V3 ahat = {lp[0] / Ln, lp[1] / Ln, lp[2] / Ln};
            const V3 v = rotate_by_product(p, ahat);  // measured gravity in world axes
            const double c = std::sqrt((1.0 + v[2]) / 2.0);
            // Gravity pointing straight down: the shortest rotation is not unique; take the half
            // turn about x instead of dividing zero by zero.
            const Q dq = c <= 1e-6 ? Q{0.0, 1.0, 0.0, 0.0} : Q{c, -v[1] / (2.0 * c), v[0] / (2.0 * c), 0.0};
            // dq takes world up onto the measured direction v. Blending from the identity by gain
            // keeps a small part of that turn, and applying its conjugate on the left moves v back
            // towards up. A gain of 0.0032 removes about 0.3% of a small tilt per sample.
            Q corr{(1.0 - gain) * 1.0 + gain * dq.w, gain * dq.x, gain * dq.y, gain * dq.z};
            corr = normalized_if_usable(corr);
            p = normalized_if_usable(mul(conj(corr), p));
            elapsed += dt;
        }
        // Updated for the first sample as well, because the second one's dt and steadiness tests
        // compare against it.
        prev_ts = s.timestamp_ms;
        prev_a = a;
        prev_w = w;
        out.insert_or_assign(key_truncated(s.timestamp_ms), to_quat_normalized(p));
    }
    return out;
}

// An unknown method yields nullopt, which differs from the empty map a known method returns for no
// samples.
std::optional<QuatMap> integrate_by_method(std::uint64_t method, std::span<const korvel::IMUData> samples,
                                           double duration_ms) {
    switch (method) {
        case 1: return BiasEstimatingIntegrator::integrate(samples, duration_ms);
        case 2: return VqfIntegrator::integrate(samples, duration_ms);
        case 3: return GyroOnlyIntegrator::integrate(samples, duration_ms);
        case 4: return AccelTiltIntegrator::integrate(samples, duration_ms);
        case 5: return PiFeedbackIntegrator::integrate(samples, duration_ms);
        case 6: return GradientDescentIntegrator::integrate(samples, duration_ms);
        default: return std::nullopt;
    }
}

// These indices are not the method numbers above: 0, 2, 3 and 4 select methods 1, 4, 5 and 6.
// Other values, 1 and negatives included, select VQF, and gyro-only integration cannot be chosen
// here.
QuatMap integrate_for_horizon_lock(std::int32_t index, std::span<const korvel::IMUData> samples, double duration_ms) {
    switch (index) {
        case 0: return BiasEstimatingIntegrator::integrate(samples, duration_ms);
        case 2: return AccelTiltIntegrator::integrate(samples, duration_ms);
        case 3: return PiFeedbackIntegrator::integrate(samples, duration_ms);
        case 4: return GradientDescentIntegrator::integrate(samples, duration_ms);
        default: return VqfIntegrator::integrate(samples, duration_ms);
    }
}

QuatMap correct_builtin_orientation(std::int32_t index, const QuatMap& camera, const QuatMap* image,
                                    std::span<const korvel::IMUData> samples, double duration_ms) {
    const QuatMap integrated = integrate_for_horizon_lock(index, samples, duration_ms);
    // Takes the entry at t or the next later one, without interpolating: with keys 0 and 1000, t =
    // 400 reads 1000. Past the last key, or without a map, it gives the identity.
    auto first_at_or_after = [](const QuatMap* m, std::int64_t t) {
        if (!m) return quat_identity();
        auto it = m->lower_bound(t);
        return it == m->end() ? quat_identity() : Quat(it->second);
    };
    QuatMap out;
    out.reserve(camera.size());
    Quat corr = quat_identity();
    double h = 1.0;
    for (const auto& [t, c] : camera) {
        const Quat i = first_at_or_after(&integrated, t);
        const Quat m = first_at_or_after(image, t);
        // Solved so that target times c equals i times m: it is the left-hand correction that
        // would carry the camera's orientation fully onto the integrated one.
        Quat target = to_quat(mul(mul(from_quat(i), from_quat(m)), conj(from_quat(c))));
        // q and -q are the same rotation; matching signs makes the slerp take the short way round.
        if (corr.coeffs().dot(target.coeffs()) < 0.0) target.coeffs() = -target.coeffs();
        corr = quat_slerp(corr, target, h);
        // The first entry adopts its target whole. Later ones close 0.5% of the remaining gap per
        // camera entry, whatever their time spacing, so after 200 entries about 37% of a constant
        // gap is left.
        h = 0.005;
        out.insert_or_assign(t, to_quat(mul(from_quat(corr), from_quat(c))));
    }
    return out;
}

}  // namespace vantorix::core
