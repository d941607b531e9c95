#include <vantorix/core/motion/imu_integration/vqf.hpp>

#include <vantorix/core/motion/imu_integration/integrators.hpp>

#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace vantorix::core {
namespace {

constexpr double kEps = 2.220446049250313e-16;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Vqf4 quat_mul(const Vqf4& a, const Vqf4& b) {
    return {a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
            a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
            a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1],
            a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
}

template <std::size_t N>
void normalize(std::array<double, N>& v) {
    double s = 0.0;
    for (double c : v) s += c * c;
    const double n = std::sqrt(s);
    if (n < kEps) return;
    for (double& c : v) c /= n;
}

template <std::size_t N>
double norm(const std::array<double, N>& v) {
    double s = 0.0;
    for (double c : v) s += c * c;
    return std::sqrt(s);
}

Vqf9 rotation_matrix(const Vqf4& q) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    return {1 - 2 * y * y - 2 * z * z, 2 * (x * y - w * z),       2 * (w * y + x * z),
            2 * (w * z + x * y),       1 - 2 * x * x - 2 * z * z, 2 * (y * z - w * x),
            2 * (x * z - w * y),       2 * (w * x + y * z),       1 - 2 * x * x - 2 * y * y};
}

Vqf3 mat_vec(const Vqf9& m, const Vqf3& v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

Vqf3 rotate(const Vqf4& q, const Vqf3& v) { return mat_vec(rotation_matrix(q), v); }

Vqf9 mat_mul(const Vqf9& a, const Vqf9& b) {
    Vqf9 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    return r;
}

Vqf9 transpose(const Vqf9& m) { return {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]}; }

// q ⊗ (cos(n ts/2), sin(n ts/2)/n · g), normalised; nothing for a rate at machine zero.
void integrate_gyro(Vqf4& q, const Vqf3& g, double ts) {
    const double n = norm(g);
    if (!(n > kEps)) return;
    const double angle = n * ts;
    const double c = std::cos(angle / 2.0);
    const double s = std::sin(angle / 2.0) / n;
    q = quat_mul(q, Vqf4{c, s * g[0], s * g[1], s * g[2]});
    normalize(q);
}

// The inclination step: the shortest rotation taking a onto up, applied on the left.
void correct_inclination(Vqf4& q, const Vqf3& a) {
    const double qw = std::sqrt((a[2] + 1.0) / 2.0);
    const Vqf4 corr = qw > 1e-6 ? Vqf4{qw, 0.5 * a[1] / qw, -0.5 * a[0] / qw, 0.0} : Vqf4{0.0, 1.0, 0.0, 0.0};
    q = quat_mul(corr, q);
    normalize(q);
}

}  // namespace

void Vqf::filter_coeffs(double tau, double ts, std::array<double, 3>& b, std::array<double, 2>& a) {
    const double fc = (kSqrt2 / (2.0 * std::numbers::pi)) / tau;
    const double C = std::tan(std::numbers::pi * fc * ts);
    const double D = C * C + kSqrt2 * C + 1.0;
    const double b0 = C * C / D;
    b = {b0, 2.0 * b0, b0};
    a = {2.0 * (C * C - 1.0) / D, (1.0 - kSqrt2 * C + C * C) / D};
}

double Vqf::gain_from_tau(double tau, double ts) {
    if (tau < 0.0) return 0.0;
    if (tau == 0.0) return 1.0;
    return 1.0 - std::exp(-ts / tau);
}

namespace {

// Vqf::filter_step, for the filters inside the update to inline.
[[gnu::always_inline]] inline double butterworth_step(double x, const std::array<double, 3>& b,
                                                      const std::array<double, 2>& a, double& s0, double& s1) {
    const double y = b[0] * x + s0;
    s0 = b[1] * x - a[0] * y + s1;
    s1 = b[2] * x - a[1] * y;
    return y;
}

}  // namespace

double Vqf::filter_step(double x, const std::array<double, 3>& b, const std::array<double, 2>& a, double& s0,
                        double& s1) {
    return butterworth_step(x, b, a, s0, s1);
}

void Vqf::filter_initial_state(double x0, const std::array<double, 3>& b, const std::array<double, 2>& a,
                               double& s0, double& s1) {
    s0 = x0 * (1.0 - b[0]);
    s1 = x0 * (b[2] - a[1]);
}

void Vqf::filter_vec(const double* x, std::size_t n, double tau, double ts, const std::array<double, 3>& b,
                     const std::array<double, 2>& a, double* state, double* out) {
    if (std::isnan(state[0])) {
        // Averaging phase: a running mean until tau has passed, so the filter starts settled.
        if (std::isnan(state[1])) {
            state[1] = 0.0;
            for (std::size_t i = 0; i < n; ++i) state[2 + i] = 0.0;
        }
        state[1] += 1.0;
        for (std::size_t i = 0; i < n; ++i) {
            state[2 + i] += x[i];
            out[i] = state[2 + i] / state[1];
        }
        if (state[1] * ts >= tau)
            for (std::size_t i = 0; i < n; ++i) filter_initial_state(out[i], b, a, state[2 * i], state[2 * i + 1]);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = butterworth_step(x[i], b, a, state[2 * i], state[2 * i + 1]);
}

Vqf9 Vqf::inverse(const Vqf9& m) {
    Vqf9 adj = {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
    const double det = m[0] * adj[0] + m[1] * adj[3] + m[2] * adj[6];
    if (det >= -kEps && det <= kEps) return Vqf9{};
    for (double& v : adj) v /= det;
    return adj;
}

Vqf::Vqf(const VqfParams& params, double ts) : params_(params) {
    coeffs_.gyr_ts = ts;
    coeffs_.acc_ts = ts;
    coeffs_.mag_ts = ts;
    filter_coeffs(params_.tau_acc, coeffs_.acc_ts, coeffs_.acc_lp_b, coeffs_.acc_lp_a);
    coeffs_.k_mag = gain_from_tau(params_.tau_mag, coeffs_.mag_ts);
    coeffs_.bias_p0 = (params_.bias_sigma_init * 100.0) * (params_.bias_sigma_init * 100.0);
    // The bias covariance grows by this much per accelerometer sample.
    coeffs_.bias_v = (0.1 * 100.0) * (0.1 * 100.0) * coeffs_.acc_ts / params_.bias_forgetting_time;
    const double p_motion = (params_.bias_sigma_motion * 100.0) * (params_.bias_sigma_motion * 100.0);
    coeffs_.bias_motion_w = p_motion * p_motion / coeffs_.bias_v + p_motion;
    coeffs_.bias_vertical_w = coeffs_.bias_motion_w / std::max(params_.bias_vertical_forgetting_factor, 1e-10);
    const double p_rest = (params_.bias_sigma_rest * 100.0) * (params_.bias_sigma_rest * 100.0);
    coeffs_.bias_rest_w = p_rest * p_rest / coeffs_.bias_v + p_rest;
    filter_coeffs(params_.rest_filter_tau, coeffs_.gyr_ts, coeffs_.rest_gyr_lp_b, coeffs_.rest_gyr_lp_a);
    filter_coeffs(params_.rest_filter_tau, coeffs_.acc_ts, coeffs_.rest_acc_lp_b, coeffs_.rest_acc_lp_a);
    coeffs_.k_mag_ref = gain_from_tau(params_.mag_ref_tau, coeffs_.mag_ts);
    filter_coeffs(params_.mag_current_tau, coeffs_.mag_ts, coeffs_.mag_norm_dip_lp_b, coeffs_.mag_norm_dip_lp_a);
    reset();
}

void Vqf::reset() {
    state_ = VqfState{};
    state_.acc_lp_state.fill(kNaN);
    state_.bias_p = {coeffs_.bias_p0, 0.0, 0.0, 0.0, coeffs_.bias_p0, 0.0, 0.0, 0.0, coeffs_.bias_p0};
    state_.motion_bias_est_r_lp_state.fill(kNaN);
    state_.motion_bias_est_bias_lp_state.fill(kNaN);
    state_.rest_gyr_lp_state.fill(kNaN);
    state_.rest_acc_lp_state.fill(kNaN);
}

void Vqf::update(const Vqf3& gyr, const Vqf3& acc, const Vqf3& mag) {
    (void)mag;  // only the zero vector reaches the filter: the magnetometer step never acts
    VqfState& s = state_;
    const VqfCoeffs& c = coeffs_;
    const double bias_clip = params_.bias_clip * kDegToRad;

    // Rest detection, gyroscope part.
    if (params_.rest_bias_est_enabled || params_.mag_dist_rejection_enabled) {
        filter_vec(gyr.data(), 3, params_.rest_filter_tau, c.gyr_ts, c.rest_gyr_lp_b, c.rest_gyr_lp_a,
                   s.rest_gyr_lp_state.data(), s.rest_last_gyr_lp.data());
        const Vqf3 d = {gyr[0] - s.rest_last_gyr_lp[0], gyr[1] - s.rest_last_gyr_lp[1], gyr[2] - s.rest_last_gyr_lp[2]};
        const double dev = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        const double th = params_.rest_th_gyr * kDegToRad;
        if (dev >= th * th || std::fabs(s.rest_last_gyr_lp[0]) > bias_clip ||
            std::fabs(s.rest_last_gyr_lp[1]) > bias_clip || std::fabs(s.rest_last_gyr_lp[2]) > bias_clip) {
            s.rest_t = 0.0;
            s.rest_detected = false;
        }
    }

    // Gyroscope prediction.
    integrate_gyro(s.gyr_quat, Vqf3{gyr[0] - s.bias[0], gyr[1] - s.bias[1], gyr[2] - s.bias[2]}, c.gyr_ts);

    if (acc[0] == 0.0 && acc[1] == 0.0 && acc[2] == 0.0) return;

    // Rest detection, accelerometer part.
    if (params_.rest_bias_est_enabled) {
        filter_vec(acc.data(), 3, params_.rest_filter_tau, c.acc_ts, c.rest_acc_lp_b, c.rest_acc_lp_a,
                   s.rest_acc_lp_state.data(), s.rest_last_acc_lp.data());
        const Vqf3 d = {acc[0] - s.rest_last_acc_lp[0], acc[1] - s.rest_last_acc_lp[1], acc[2] - s.rest_last_acc_lp[2]};
        const double dev = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        if (dev >= params_.rest_th_acc * params_.rest_th_acc) {
            s.rest_t = 0.0;
            s.rest_detected = false;
        } else {
            s.rest_t += c.acc_ts;
            if (s.rest_t >= params_.rest_min_t) s.rest_detected = true;
        }
    }

    // Inertial low-pass of the accelerometer in the integrated frame.
    const Vqf3 acc_earth_raw = rotate(s.gyr_quat, acc);
    filter_vec(acc_earth_raw.data(), 3, params_.tau_acc, c.acc_ts, c.acc_lp_b, c.acc_lp_a, s.acc_lp_state.data(),
               s.last_acc_lp.data());
    Vqf3 a = rotate(s.acc_quat, s.last_acc_lp);
    normalize(a);

    correct_inclination(s.acc_quat, a);

    if (!(params_.motion_bias_est_enabled || params_.rest_bias_est_enabled)) return;

    // Bias estimation: a small Kalman filter on the bias, fed by the inclination error in motion
    // and by the low-passed rate at rest.
    Vqf9 R = rotation_matrix(quat_mul(s.acc_quat, s.gyr_quat));
    const Vqf3 rb = mat_vec(R, s.bias);
    std::array<double, 2> bias_lp = {rb[0], rb[1]};
    filter_vec(R.data(), 9, params_.tau_acc, c.acc_ts, c.acc_lp_b, c.acc_lp_a, s.motion_bias_est_r_lp_state.data(),
               R.data());
    filter_vec(bias_lp.data(), 2, params_.tau_acc, c.acc_ts, c.acc_lp_b, c.acc_lp_a,
               s.motion_bias_est_bias_lp_state.data(), bias_lp.data());

    Vqf3 e;
    Vqf3 w;
    if (s.rest_detected && params_.rest_bias_est_enabled) {
        e = {s.rest_last_gyr_lp[0] - s.bias[0], s.rest_last_gyr_lp[1] - s.bias[1], s.rest_last_gyr_lp[2] - s.bias[2]};
        R = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        w = {c.bias_rest_w, c.bias_rest_w, c.bias_rest_w};
    } else if (params_.motion_bias_est_enabled) {
        const Vqf3 rbf = mat_vec(R, s.bias);
        e = {-a[1] / c.acc_ts + bias_lp[0] - rbf[0], a[0] / c.acc_ts + bias_lp[1] - rbf[1], -rbf[2]};
        w = {c.bias_motion_w, c.bias_motion_w, c.bias_vertical_w};
    } else {
        w = {-1.0, -1.0, -1.0};
        e = {};
    }

    for (int i = 0; i < 3; ++i)
        if (s.bias_p[4 * i] < c.bias_p0) s.bias_p[4 * i] += c.bias_v;

    if (w[0] >= 0.0) {
        for (double& v : e) v = std::clamp(v, -bias_clip, bias_clip);
        // K = P R^T (W + R P R^T)^-1
        const Vqf9 Rt = transpose(R);
        const Vqf9 PRt = mat_mul(s.bias_p, Rt);
        Vqf9 S = mat_mul(R, PRt);
        S[0] += w[0];
        S[4] += w[1];
        S[8] += w[2];
        const Vqf9 K = mat_mul(PRt, inverse(S));
        const Vqf3 ke = mat_vec(K, e);
        for (int i = 0; i < 3; ++i) s.bias[i] += ke[i];
        const Vqf9 KRP = mat_mul(mat_mul(K, R), s.bias_p);
        for (int i = 0; i < 9; ++i) s.bias_p[i] -= KRP[i];
        for (double& v : s.bias) v = std::clamp(v, -bias_clip, bias_clip);
    }
}

QuatMap VqfIntegrator::integrate(std::span<const korvel::IMUData> samples, double duration_ms) {
    QuatMap out;
    const std::size_t n = samples.size();
    if (n == 0) return out;
    const double ts = duration_ms / static_cast<double>(static_cast<std::uint64_t>(n) * 1000u);
    if (!(ts > 0.0) || !std::isfinite(ts)) return out;

    auto gyr = [&](std::size_t i) -> Vqf3 {
        const auto& g = samples[i].gyro;
        if (!g) return {0.0, 0.0, 0.0};
        return {-(*g)[1] * kDegToRad, (*g)[0] * kDegToRad, (*g)[2] * kDegToRad};
    };
    auto acc = [&](std::size_t i) -> Vqf3 {
        const auto& a = samples[i].accl;
        if (!a) return {0.0, 0.0, 0.0};
        return {-(*a)[1], (*a)[0], (*a)[2]};
    };
    const Vqf3 zero{0.0, 0.0, 0.0};

    // The forward and the backward run are independent filters over the same samples; each sample's
    // bias is the information-weighted fusion of the two runs' estimates there. The two runs go
    // over all samples at the same time, keeping only their whole state at the start of every
    // block of samples. Once both have passed a block (the middle ones first), a task runs both
    // filters again from those states over the block's samples, forward keeping its estimates
    // (bias and information matrix) for the block only, backward fusing them with its own: the
    // same steps from the same states, so the same bits, with a working set of the fused bias
    // alone. The inputs are re-derived from the samples each time instead of being copied, which
    // keeps an hour of 8 kHz in memory. No task waits for another, so one thread can run them all.
    constexpr std::size_t kBlock = 4096;
    const std::size_t blocks = (n + kBlock - 1) / kBlock;
    auto block_begin = [&](std::size_t k) { return k * kBlock; };
    auto block_end = [&](std::size_t k) { return std::min(n, (k + 1) * kBlock); };
    // The forward filter before the first sample of each block, the backward one before its last.
    std::vector<Vqf> forward_at(blocks, Vqf(VqfParams{}, ts));
    std::vector<Vqf> backward_at(blocks, Vqf(VqfParams{}, ts));
    auto forward_step = [&](Vqf& vqf, std::size_t i) { vqf.update(gyr(i), acc(i), zero); };
    auto backward_step = [&](Vqf& vqf, std::size_t i) {
        const Vqf3 g = gyr(i);
        vqf.update(Vqf3{-g[0], -g[1], -g[2]}, acc(i), zero);
    };
    std::vector<double> bias(3 * n);  // the fused bias, then the inertial acceleration
    const auto fuse_block = [&](std::size_t k) {
        const std::size_t lo = block_begin(k), hi = block_end(k);
        // pf, bf: the forward run's information matrix and bias; pb, bb: the backward run's.
        std::vector<Vqf9> pf(hi - lo);
        std::vector<Vqf3> bf(hi - lo);
        Vqf vqf = forward_at[k];
        for (std::size_t i = lo; i < hi; ++i) {
            forward_step(vqf, i);
            pf[i - lo] = Vqf::inverse(vqf.bias_p());
            bf[i - lo] = vqf.bias();
        }
        vqf = backward_at[k];
        for (std::size_t i = hi; i-- > lo;) {
            backward_step(vqf, i);
            const Vqf9 pb = Vqf::inverse(vqf.bias_p());
            const Vqf3& bb = vqf.bias();
            const Vqf9& f = pf[i - lo];
            Vqf9 sum;
            for (int j = 0; j < 9; ++j) sum[j] = f[j] + pb[j];
            const Vqf3 pfbf = mat_vec(f, bf[i - lo]);
            const Vqf3 pbbb = mat_vec(pb, bb);
            // The backward run estimated the bias of the negated rates, hence the difference.
            const Vqf3 fused = mat_vec(Vqf::inverse(sum), Vqf3{pfbf[0] - pbbb[0], pfbf[1] - pbbb[1], pfbf[2] - pbbb[2]});
            std::copy(fused.begin(), fused.end(), bias.begin() + 3 * static_cast<std::ptrdiff_t>(i));
        }
    };
    tbb::task_group tasks;
    // Runs passed each block: the second to pass it starts its fusion.
    std::unique_ptr<std::atomic<int>[]> passed(new std::atomic<int>[blocks]);
    for (std::size_t k = 0; k < blocks; ++k) passed[k].store(0, std::memory_order_relaxed);
    const auto block_passed = [&](std::size_t k) {
        if (passed[k].fetch_add(1, std::memory_order_acq_rel) == 1) tasks.run([&fuse_block, k] { fuse_block(k); });
    };
    tasks.run([&] {
        Vqf vqf(VqfParams{}, ts);
        for (std::size_t k = 0; k < blocks; ++k) {
            forward_at[k] = vqf;
            block_passed(k);
            for (std::size_t i = block_begin(k); i < block_end(k); ++i) forward_step(vqf, i);
        }
    });
    tasks.run([&] {
        Vqf vqf(VqfParams{}, ts);
        for (std::size_t k = blocks; k-- > 0;) {
            backward_at[k] = vqf;
            block_passed(k);
            for (std::size_t i = block_end(k); i-- > block_begin(k);) backward_step(vqf, i);
        }
    });
    tasks.wait();
    std::vector<Vqf>().swap(forward_at);
    std::vector<Vqf>().swap(backward_at);

    // Gyroscope integration with the fused bias; the bias slot then holds the inertial acceleration.
    // While the keys ascend (they do but in damaged files) the orientations wait in the output's
    // own slots, one per sample in order; from the first key out of order on, in an array of their
    // own.
    bool ascending = true;
    std::vector<Vqf4> q3;
    out.reserve(n);
    Vqf4 q{1.0, 0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < n; ++i) {
        const Vqf3 g = gyr(i);
        integrate_gyro(q, Vqf3{g[0] - bias[3 * i], g[1] - bias[3 * i + 1], g[2] - bias[3 * i + 2]}, ts);
        if (ascending) {
            const std::int64_t key = key_truncated(samples[i].timestamp_ms);
            if (out.empty() || out.back().first < key) {
                out.insert_or_assign(key, Quat(q[0], q[1], q[2], q[3]));
            } else {
                ascending = false;
                q3.resize(n);
                for (std::size_t j = 0; j < i; ++j) {
                    const Quat& o = out.items()[j].second;
                    q3[j] = {o.w(), o.x(), o.y(), o.z()};
                }
                out.clear();
            }
        }
        if (!ascending) q3[i] = q;
        const Vqf3 ai = rotate(q, acc(i));
        std::copy(ai.begin(), ai.end(), bias.begin() + 3 * static_cast<std::ptrdiff_t>(i));
    }
    const auto slots = out.begin();
    auto load_q3 = [&](std::size_t i) -> Vqf4 {
        if (!ascending) return q3[i];
        const Quat& o = slots[static_cast<std::ptrdiff_t>(i)].second;
        return {o.w(), o.x(), o.y(), o.z()};
    };

    // Zero-phase low-pass of the inertial acceleration.
    std::array<double, 3> b;
    std::array<double, 2> a;
    Vqf::filter_coeffs(VqfParams{}.tau_acc, ts, b, a);
    std::array<double, 6> st;
    st.fill(std::numeric_limits<double>::quiet_NaN());
    for (std::size_t i = 0; i < n; ++i) {
        double outv[3];
        Vqf::filter_vec(&bias[3 * i], 3, VqfParams{}.tau_acc, ts, b, a, st.data(), outv);
        std::copy(outv, outv + 3, bias.begin() + 3 * i);
    }
    for (int k = 0; k < 3; ++k) Vqf::filter_initial_state(bias[3 * (n - 1) + k], b, a, st[2 * k], st[2 * k + 1]);
    for (std::size_t i = n; i-- > 0;)
        for (int k = 0; k < 3; ++k)
            bias[3 * i + k] = Vqf::filter_step(bias[3 * i + k], b, a, st[2 * k], st[2 * k + 1]);

    // Inclination pass and output.
    Vqf4 c{1.0, 0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < n; ++i) {
        Vqf3 av = rotate(c, Vqf3{bias[3 * i], bias[3 * i + 1], bias[3 * i + 2]});
        double len = norm(av);
        if (len < kEps) len = 1.0;
        for (double& v : av) v /= len;
        const double qw = std::sqrt((av[2] + 1.0) * 0.5);
        const Vqf4 corr = qw > 1e-6 ? Vqf4{qw, 0.5 * av[1] / qw, -0.5 * av[0] / qw, 0.0} : Vqf4{0.0, 1.0, 0.0, 0.0};
        c = quat_mul(corr, c);
        normalize(c);
        const Vqf4 q6 = quat_mul(c, load_q3(i));
        const double qn = norm(q6);
        const Quat result(q6[0] / qn, q6[1] / qn, q6[2] / qn, q6[3] / qn);
        if (ascending)
            slots[static_cast<std::ptrdiff_t>(i)].second = result;
        else
            out.insert_or_assign(key_truncated(samples[i].timestamp_ms), result);
    }
    return out;
}

}  // namespace vantorix::core
