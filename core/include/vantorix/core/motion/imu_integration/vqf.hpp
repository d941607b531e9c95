#pragma once
// The VQF orientation filter (gyroscope bias estimation, rest detection, inclination correction)
// with the one parameter set the gyro source uses, and the second-order low-pass helpers it is
// built from. No magnetometer vector other than zero ever reaches it, so heading comes from the
// gyroscope alone.

#include <array>
#include <cstddef>

namespace vantorix::core {

struct VqfParams {
    double tau_acc = 40.0;
    bool motion_bias_est_enabled = true;
    bool rest_bias_est_enabled = true;
    double bias_sigma_init = 0.5;           // deg/s
    double bias_forgetting_time = 100.0;    // s
    double bias_clip = 2.0;                 // deg/s
    double bias_sigma_motion = 0.1;         // deg/s
    double bias_vertical_forgetting_factor = 0.0001;
    double bias_sigma_rest = 0.03;          // deg/s
    double rest_min_t = 1.5;                // s
    double rest_filter_tau = 0.5;           // s
    double rest_th_gyr = 2.0;               // deg/s
    double rest_th_acc = 0.5;               // m/s^2
    // Present for completeness; inert without a magnetometer.
    double tau_mag = 40.0;
    bool mag_dist_rejection_enabled = true;
    double mag_current_tau = 0.05;
    double mag_ref_tau = 20.0;
    double mag_norm_th = 0.1;
    double mag_dip_th = 10.0;
    double mag_new_time = 20.0;
    double mag_new_first_time = 5.0;
    double mag_new_min_gyr = 20.0;
    double mag_min_undisturbed_time = 0.5;
    double mag_max_rejection_time = 60.0;
    double mag_rejection_factor = 2.0;
};

using Vqf3 = std::array<double, 3>;
using Vqf4 = std::array<double, 4>;   // quaternion w, x, y, z
using Vqf9 = std::array<double, 9>;   // 3x3 matrix, row by row

struct VqfCoeffs {
    double gyr_ts = 0.0, acc_ts = 0.0, mag_ts = 0.0;
    std::array<double, 3> acc_lp_b{};
    std::array<double, 2> acc_lp_a{};
    double k_mag = 0.0;
    double bias_p0 = 0.0, bias_v = 0.0, bias_motion_w = 0.0, bias_vertical_w = 0.0, bias_rest_w = 0.0;
    std::array<double, 3> rest_gyr_lp_b{};
    std::array<double, 2> rest_gyr_lp_a{};
    std::array<double, 3> rest_acc_lp_b{};
    std::array<double, 2> rest_acc_lp_a{};
    double k_mag_ref = 0.0;
    std::array<double, 3> mag_norm_dip_lp_b{};
    std::array<double, 2> mag_norm_dip_lp_a{};
};

struct VqfState {
    Vqf4 gyr_quat{1.0, 0.0, 0.0, 0.0};
    Vqf4 acc_quat{1.0, 0.0, 0.0, 0.0};
    bool rest_detected = false;
    Vqf3 last_acc_lp{};
    std::array<double, 6> acc_lp_state{};
    Vqf3 bias{};
    Vqf9 bias_p{};
    std::array<double, 18> motion_bias_est_r_lp_state{};
    std::array<double, 4> motion_bias_est_bias_lp_state{};
    double rest_t = 0.0;
    Vqf3 rest_last_gyr_lp{};
    std::array<double, 6> rest_gyr_lp_state{};
    Vqf3 rest_last_acc_lp{};
    std::array<double, 6> rest_acc_lp_state{};
    // Magnetometer state: reset values only, never changed here.
    double delta = 0.0;
    bool mag_dist_detected = true;
    double k_mag_init = 1.0;
};

class Vqf {
public:
    Vqf(const VqfParams& params, double ts);
    void reset();
    void update(const Vqf3& gyr, const Vqf3& acc, const Vqf3& mag);

    const Vqf3& bias() const { return state_.bias; }
    const Vqf9& bias_p() const { return state_.bias_p; }
    bool rest_detected() const { return state_.rest_detected; }
    const VqfState& state() const { return state_; }
    const VqfCoeffs& coeffs() const { return coeffs_; }

    // Second-order Butterworth low-pass by the bilinear transform: b (3) and a (2).
    static void filter_coeffs(double tau, double ts, std::array<double, 3>& b, std::array<double, 2>& a);
    static double gain_from_tau(double tau, double ts);
    static double filter_step(double x, const std::array<double, 3>& b, const std::array<double, 2>& a, double& s0,
                              double& s1);
    // The state of a filter that has settled at x0.
    static void filter_initial_state(double x0, const std::array<double, 3>& b, const std::array<double, 2>& a,
                                     double& s0, double& s1);
    // n components with a state of 2n numbers; starts with a running mean until tau has passed.
    static void filter_vec(const double* x, std::size_t n, double tau, double ts, const std::array<double, 3>& b,
                           const std::array<double, 2>& a, double* state, double* out);
    // Adjugate over determinant; zero for a determinant within machine epsilon of 0.
    static Vqf9 inverse(const Vqf9& m);

private:
    VqfParams params_;
    VqfCoeffs coeffs_;
    VqfState state_;
};

}  // namespace vantorix::core
