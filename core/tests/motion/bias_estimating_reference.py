# The bias-estimating integrator written out once more in numpy, from its description (not from the
# C++): reads samples "t_ms gx gy gz ax ay az" (source axes, deg/s and m/s^2) from argv[1] with the
# duration in ms as argv[2], prints "key w x y z" per output sample.
import math
import sys

import numpy as np

K = 0.017453292519943295


def qmul(a, b):
    aw, ax, ay, az = a
    bw, bx, by, bz = b
    return np.array([aw * bw - ax * bx - ay * by - az * bz,
                     aw * bx + ax * bw + ay * bz - az * by,
                     aw * by - ax * bz + ay * bw + az * bx,
                     aw * bz + ax * by - ay * bx + az * bw])


def conj(q):
    return np.array([q[0], -q[1], -q[2], -q[3]])


def normalised_if_usable(q):
    n = math.sqrt(float(np.dot(q, q)))
    return q / n if n > 0.0 and math.isfinite(n) else q


def rotate(q, v):
    r = qmul(qmul(q, np.array([0.0, v[0], v[1], v[2]])), conj(q))
    return r[1:]


def any_below(a, b, limit):
    return bool(np.any(np.abs(a - b) < limit))


def main():
    rows = np.loadtxt(sys.argv[1], ndmin=2)
    duration_ms = float(sys.argv[2])
    n = len(rows)
    prev_ts = rows[0, 0] - duration_ms / n
    p = np.array([1.0, 0.0, 0.0, 0.0])
    b = np.zeros(3)
    G = 9.81
    lp = np.zeros(3)
    st = elapsed = gain = 0.0
    prev_a = np.zeros(3)
    prev_w = np.zeros(3)
    warm = min(duration_ms / 1000.0 * 0.05, 2.0)
    out = []
    for i, row in enumerate(rows):
        t = row[0]
        src_a = row[4:7].copy()
        if not np.any(src_a != 0.0):
            src_a[0] = 1e-7
        a = np.array([-src_a[1], src_a[0], src_a[2]])
        w = np.array([-row[2] * K, row[1] * K, row[3] * K])
        A = math.sqrt(float(np.dot(a, a)))
        if i == 0:
            An = 1.0 if A == 0.0 or not math.isfinite(A) else A
            u = a / An
            if u[2] >= 0.0:
                c = math.sqrt((1.0 + u[2]) / 2.0)
                p = np.array([c, u[1] / (2 * c), -u[0] / (2 * c), 0.0])
            else:
                c = math.sqrt((1.0 - u[2]) / 2.0)
                p = np.array([-u[1] / (2 * c), -c, 0.0, -u[0] / (2 * c)])
            lp = a.copy()
        else:
            dt = (t - prev_ts) / 1000.0
            alpha = 1.0 - math.exp(-dt / 0.1)
            lp = lp * (1.0 - alpha) + a * alpha
            near_lp = any_below(a, lp, 0.05)
            near_prev = any_below(a, prev_a, 0.05)
            steady = any_below(w, prev_w, 0.01)
            at_bias = any_below(w, b, 0.01)
            st = st + dt if at_bias else 0.0
            if not (near_lp and abs(A - G) < 0.1 and near_prev and steady):
                st = 0.0
            if steady and st > 0.2:
                b = b + 0.001 * (w - b)
            L = math.sqrt(float(np.dot(lp, lp)))
            if near_lp and near_prev and steady and at_bias and abs(L - 9.81) < 1.0:
                G = 0.995 * G + 0.005 * L
            omega = w - b
            p = normalised_if_usable(p + (dt / 2.0) * qmul(p, np.array([0.0, *omega])))
            if st > 0.2:
                target = 0.0032
            else:
                target = 0.0004 * math.exp(-40.0 * abs(L - G) / G - math.sqrt(float(np.dot(w, w))))
                if warm > elapsed:
                    target *= max(15.0 - 14.0 * elapsed / warm, 8.0)
            R = math.exp(-dt / 0.15)
            gain = target if target < gain else (1.0 - (1.0 - R)) * gain + (1.0 - R) * target
            Ln = 1.0 if L == 0.0 or not math.isfinite(L) else L
            v = rotate(p, lp / Ln)
            c = math.sqrt((1.0 + v[2]) / 2.0)
            dq = np.array([0.0, 1.0, 0.0, 0.0]) if c <= 1e-6 else np.array([c, -v[1] / (2 * c), v[0] / (2 * c), 0.0])
            corr = normalised_if_usable((1.0 - gain) * np.array([1.0, 0.0, 0.0, 0.0]) + gain * dq)
            p = normalised_if_usable(qmul(conj(corr), p))
            elapsed += dt
        prev_ts = t
        prev_a = a
        prev_w = w
        q = p / math.sqrt(float(np.dot(p, p)))
        out.append("%d %r %r %r %r" % (math.trunc(t * 1000.0), q[0], q[1], q[2], q[3]))
    print("\n".join(out))


main()
