"""The series a DJI flight-log CSV export holds, recomputed with Python's csv module and numpy.

Prints one JSON object: accel, gyro, mag (rows of t, x, y, z), quat (rows of t, w, x, y, z),
first_t and last_t. Usage: python3 flight_log_oracle.py FILE
"""
import csv
import json
import sys

import numpy as np

COLS = ["IMU_ATTI(0):accel", "IMU_ATTI(0):gyro", "IMU_ATTI(0):mag"]
QUAT = ["IMU_ATTI(0):quatW:D", "IMU_ATTI(0):quatX:D", "IMU_ATTI(0):quatY:D", "IMU_ATTI(0):quatZ:D"]


def number(row, name):
    if name not in row:
        return None
    try:
        return float(row[name])
    except ValueError:
        return None


def main():
    header = None
    series = {"accel": [], "gyro": [], "mag": [], "quat": []}
    first_t = last_t = 0.0
    with open(sys.argv[1], newline="", encoding="utf-8", errors="replace") as f:
        for record in csv.reader(f):
            if not record:
                continue
            record = [field.strip() for field in record]
            if header is None:
                if len(record) > 3:
                    header = record
                continue
            row = dict(zip(header, record))  # a repeated name keeps the later column's field
            if "Clock:offsetTime" not in row:
                continue
            t = number(row, "Clock:offsetTime") or 0.0
            if first_t == 0.0:
                first_t = t
            last_t = t
            for key, prefix in zip(["accel", "gyro", "mag"], COLS):
                v = [number(row, prefix + axis) for axis in "XYZ"]
                if None not in v:
                    series[key].append([t] + v)
            q = [number(row, name) for name in QUAT]
            if None not in q:
                # q ⊗ (0.5, -0.5, -0.5, 0.5) as a matrix product on (W, X, Y, Z).
                m = 0.5 * np.array([[1, 1, 1, -1], [-1, 1, 1, 1], [-1, -1, 1, -1], [1, -1, 1, 1]], dtype=np.float64)
                series["quat"].append([t * 1000.0] + [float(v) for v in m @ np.array(q, dtype=np.float64)])
    series["first_t"] = first_t
    series["last_t"] = last_t
    print(json.dumps(series))


main()
