#!/usr/bin/env python3
# Maps a grid of pixels through the lens database's own library (liblensfun, through ctypes; the
# python3-lensfun package finds its database): corrected image -> source image and back.
#
# Input lines: maker TAB model TAB crop TAB focal TAB width TAB height TAB fisheye(0|1)
# Output per line: "S <scale term>", then "F ux uy px py" (corrected -> source) and
# "R px py ux uy e" (source -> corrected, e: how far the library's own forward map takes the
# result from the point) for each grid point, then "E".
# Coordinates are the library's: pixel centres at whole numbers. For a fisheye-type lens the
# corrected image is rectilinear (distortion and projection both undone).
import ctypes as C
import os
import sys

import lensfun

lib = C.CDLL("liblensfun.so.1")


class Dist(C.Structure):
    _fields_ = [("Model", C.c_int), ("Focal", C.c_float), ("Terms", C.c_float * 3)]


class Lens(C.Structure):  # the leading members of lfLens, as lensfun.h declares them
    _fields_ = [("Maker", C.c_char_p), ("Model", C.c_char_p), ("MinFocal", C.c_float), ("MaxFocal", C.c_float),
                ("MinAperture", C.c_float), ("MaxAperture", C.c_float), ("Mounts", C.c_void_p),
                ("CenterX", C.c_float), ("CenterY", C.c_float), ("CropFactor", C.c_float),
                ("AspectRatio", C.c_float), ("Type", C.c_int)]


lib.lf_db_new.restype = C.c_void_p
lib.lf_db_load_file.argtypes = [C.c_void_p, C.c_char_p]
lib.lf_db_get_lenses.restype = C.POINTER(C.POINTER(Lens))
lib.lf_db_get_lenses.argtypes = [C.c_void_p]
lib.lf_lens_interpolate_distortion.argtypes = [C.c_void_p, C.c_float, C.POINTER(Dist)]
lib.lf_modifier_new.restype = C.c_void_p
lib.lf_modifier_new.argtypes = [C.c_void_p, C.c_float, C.c_int, C.c_int]
lib.lf_modifier_initialize.argtypes = [C.c_void_p, C.c_void_p, C.c_int, C.c_float, C.c_float, C.c_float,
                                       C.c_float, C.c_int, C.c_int, C.c_int]
lib.lf_modifier_apply_geometry_distortion.argtypes = [C.c_void_p, C.c_float, C.c_float, C.c_int, C.c_int,
                                                      C.POINTER(C.c_float)]
lib.lf_modifier_destroy.argtypes = [C.c_void_p]

LF_PF_F32, LF_RECTILINEAR, LF_MODIFY_DISTORTION, LF_MODIFY_GEOMETRY = 3, 1, 8, 16
POLY3, POLY5, PTLENS = 1, 2, 3

db = lib.lf_db_new()
path = lensfun.get_core_database()[1]
if not path:
    sys.exit("no lens database found")
for name in sorted(os.listdir(path)):
    if name.endswith(".xml"):
        lib.lf_db_load_file(db, os.path.join(path, name).encode())
lenses = lib.lf_db_get_lenses(db)


def find(maker, model, crop):
    i = 0
    while lenses[i]:
        L = lenses[i].contents
        if L.Maker.decode() == maker and L.Model.decode() == model and abs(L.CropFactor - crop) < 1e-4:
            return lenses[i]
        i += 1
    sys.exit("lens not in the database: %s %s" % (maker, model))


def apply(mod, x, y):
    res = (C.c_float * 2)()
    lib.lf_modifier_apply_geometry_distortion(mod, x, y, 1, 1, res)
    return res[0], res[1]


for line in sys.stdin.read().splitlines():
    maker, model, crop, focal, w, h, fisheye = line.split("\t")
    crop, focal, w, h, fisheye = float(crop), float(focal), int(w), int(h), fisheye == "1"
    lens = find(maker, model, crop)
    d = Dist()
    lib.lf_lens_interpolate_distortion(lens, focal, C.byref(d))
    t = d.Terms
    scale = {POLY3: 1 - t[0], POLY5: 1.0, PTLENS: 1 - t[0] - t[1] - t[2]}[d.Model]
    print("S %.9g" % scale)
    flags = LF_MODIFY_DISTORTION | (LF_MODIFY_GEOMETRY if fisheye else 0)
    target = LF_RECTILINEAR if fisheye else lens.contents.Type
    grid = [(x * (w - 1) / 10.0, y * (h - 1) / 8.0) for y in range(9) for x in range(11)]
    mods = []
    for reverse in (0, 1):
        mod = lib.lf_modifier_new(lens, crop, w, h)
        lib.lf_modifier_initialize(mod, lens, LF_PF_F32, focal, 8.0, 1000.0, 1.0, target, flags, reverse)
        mods.append(mod)
    for (x, y) in grid:
        # A fisheye's rectilinear image is far wider than the frame: its grid is the frame's
        # central half.
        fx, fy = ((w - 1) / 4.0 + x / 2.0, (h - 1) / 4.0 + y / 2.0) if fisheye else (x, y)
        px, py = apply(mods[0], fx, fy)
        print("F %.9g %.9g %.9g %.9g" % (fx, fy, px, py))
    for (x, y) in grid:
        # The library inverts its model by iteration; how far its result maps back from the
        # point (its own round trip) says how far it can be trusted there.
        ux, uy = apply(mods[1], x, y)
        bx, by = apply(mods[0], ux, uy)
        print("R %.9g %.9g %.9g %.9g %.9g" % (x, y, ux, uy, ((bx - x) ** 2 + (by - y) ** 2) ** 0.5))
    for mod in mods:
        lib.lf_modifier_destroy(mod)
    print("E")
