"""Real MCNP decks through the Python module and the `vexo` command."""
import ctypes
import subprocess
import sys

import numpy as np
import pytest

import vexopy
from vexopy import _vexo

from conftest import find_testdata

MCNP = find_testdata() / "mcnp"

# Decks with fills, lattices, macrobodies, complements and tori.
DECKS = [
    "csg2csg_spheres.i",
    "pymcnp_pwrlat_like_but.inp",
    "montepy_paren_groups.imcnp",
    "montepy_fusion_tokamak_tori.imcnp",
    "adapter_tinkertoy.mcnp",
    "icsbep_leu-comp-therm-008_case-1.i",
    "pymcnp_nested_lattice_like_but.inp",
    "pymcnp_hex_lattice_rhp.inp",
]


def test_nested_spheres_answer_by_radius():
    # Cells 1-3 are the shells inside spheres of radius 10, 20 and 30 about
    # the origin; cell 4 is everything outside the last.
    s = vexopy.load_mcnp(MCNP / "csg2csg_spheres.i")
    assert (s.cell_count, s.surface_count) == (4, 3)
    rng = np.random.default_rng(7)
    directions = rng.normal(size=(400, 3))
    directions /= np.linalg.norm(directions, axis=1)[:, None]
    radii = rng.uniform(0, 40, size=400)
    points = directions * radii[:, None]
    expected = np.select([radii < 10, radii < 20, radii < 30], [1, 2, 3], 4)
    cells, materials = s.find_cells(points)
    assert cells.tolist() == expected.tolist()
    assert (materials == 0).all()
    assert [s.find_cell(*p)[0] for p in points[:50].tolist()] == expected[:50].tolist()


def test_string_and_file_loads_agree():
    text = (MCNP / "adapter_tinkertoy.mcnp").read_text()
    a = vexopy.load_mcnp(MCNP / "adapter_tinkertoy.mcnp")
    b = vexopy.load_mcnp_string(text)
    assert a.get_cells() == b.get_cells()
    assert a.get_surface_ids() == b.get_surface_ids()


class _ModelHead(ctypes.Structure):
    # The first field of mcnp_model_t: the system it wraps.
    _fields_ = [("sys", ctypes.c_void_p)]


def c_answers(path, points):
    """find_cell answers of the C interface itself, through ctypes."""
    lib = ctypes.CDLL(_vexo.__file__)
    lib.mcnp_load.restype = ctypes.POINTER(_ModelHead)
    lib.mcnp_load.argtypes = [ctypes.c_char_p]
    lib.mcnp_model_destroy.argtypes = [ctypes.POINTER(_ModelHead)]
    lib.vexo_system_prepare_query_caches.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.vexo_find_cell_at.argtypes = [ctypes.c_void_p, ctypes.c_double, ctypes.c_double, ctypes.c_double,
                                      ctypes.POINTER(ctypes.c_int32), ctypes.POINTER(ctypes.c_int32)]
    model = lib.mcnp_load(str(path).encode())
    assert model, "the C interface could not load %s" % path
    try:
        sysp = model.contents.sys
        assert lib.vexo_system_prepare_query_caches(sysp, 1) == 0
        cell, material = ctypes.c_int32(), ctypes.c_int32()
        out = []
        for x, y, z in points:
            lib.vexo_find_cell_at(sysp, x, y, z, ctypes.byref(cell), ctypes.byref(material))
            out.append((cell.value, material.value))
        return out
    finally:
        lib.mcnp_model_destroy(model)


def sample_points(system, n, seed):
    """Points spread over the top-level cells' box (capped to +-100 cm where unbounded)."""
    box = [max(-100.0, min(100.0, v)) for v in system.get_universe(0)["bbox"]]
    rng = np.random.default_rng(seed)
    return np.column_stack([rng.uniform(box[2 * k], box[2 * k + 1], n) for k in range(3)])


@pytest.mark.parametrize("deck", DECKS)
def test_python_and_c_locate_the_same_cells(deck):
    s = vexopy.load_mcnp(MCNP / deck)
    points = sample_points(s, 2000, seed=len(deck))
    expected = c_answers(MCNP / deck, points.tolist())
    cells, materials = s.find_cells(points)
    assert list(zip(cells.tolist(), materials.tolist())) == expected
    scalar = [s.find_cell(*p) or (-1, 0) for p in points[:300].tolist()]
    assert scalar == expected[:300]
    # Most sampled points are inside some cell of these models.
    assert sum(c != -1 for c, _ in expected) > len(expected) // 2


def test_sigint_interrupts_loading(tmp_path):
    # Decks of n rotated RCC cells (TRCL) are generated with n doubling
    # until one takes at least 2 s to load, so the interruption at 0.2 s
    # arrives mid-load however fast the loader gets.
    script = f"""
import os, pathlib, signal, threading, time
import vexopy

def deck(n):
    path = pathlib.Path({str(tmp_path)!r}) / ("rcc_%d.i" % n)
    cells = ["%d 0 -%d imp:n=1 trcl=(%g 0 0 0.8 0.6 0 -0.6 0.8 0 0 0 1)" % (i, i, 3.0 * i)
             for i in range(1, n + 1)]
    surfaces = ["%d rcc 0 0 0 0 0 5 1" % i for i in range(1, n + 1)]
    text = ["generated"] + cells + ["%d 0 1 imp:n=0" % (n + 1), ""] + surfaces + ["", "nps 1"]
    path.write_text("\\n".join(text) + "\\n")
    return path

n, took = 2000, 0.0
while took < 2.0 and n <= 512000:
    n *= 2
    path = deck(n)
    start = time.monotonic()
    vexopy.load_mcnp(path)
    took = time.monotonic() - start
before = signal.getsignal(signal.SIGINT)
threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT)).start()
try:
    vexopy.load_mcnp(path)
    print("finished")
except KeyboardInterrupt:
    print("interrupted")
print(took >= 2.0, signal.getsignal(signal.SIGINT) is before)
print(vexopy.load_mcnp(path).cell_count == n + 1)
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=900)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["interrupted", "True", "True", "True"]


def vexo(*args):
    return subprocess.run([sys.executable, "-m", "vexopy.cli", *map(str, args)], capture_output=True,
                          text=True, timeout=300)


def test_cli_info():
    done = vexo("info", MCNP / "csg2csg_spheres.i")
    assert done.returncode == 0, done.stderr
    lines = dict(line.split(":", 1) for line in done.stdout.splitlines() if ":" in line)
    assert [lines[k].strip() for k in ("cells", "surfaces", "universes", "materials")] == ["4", "3", "1", "0"]
    # The outer sphere of radius 30 bounds the three inner cells; the
    # fourth, outside it, is unbounded.
    assert lines["bounding box"].strip() == "x [-30, 30]  y [-30, 30]  z [-30, 30]"
    assert "(3 bounded top-level cells, 1 unbounded)" in done.stdout


def test_cli_convert_round_trip(tmp_path):
    out = tmp_path / "tinkertoy.i"
    done = vexo("convert", MCNP / "adapter_tinkertoy.mcnp", out)
    assert done.returncode == 0, done.stderr
    original = vexopy.load_mcnp(MCNP / "adapter_tinkertoy.mcnp")
    again = vexopy.load_mcnp(out)
    assert [c["cell_id"] for c in again.get_cells()] == [c["cell_id"] for c in original.get_cells()]
    points = sample_points(original, 3000, seed=11)
    assert np.array_equal(original.find_cells(points)[0], again.find_cells(points)[0])


def test_cli_check(tmp_path):
    done = vexo("check", MCNP / "csg2csg_spheres.i")
    assert (done.returncode, done.stderr) == (0, "")
    assert "OK" in done.stdout
    overlapping = tmp_path / "overlap.i"
    overlapping.write_text("overlap\n1 0 -1 imp:n=1\n2 0 -2 imp:n=1\n3 0 1 2 imp:n=0\n\n"
                           "1 so 5\n2 s 3 0 0 5\n\nnps 1\n")
    done = vexo("check", overlapping)
    assert done.returncode == 1
    assert "cells 1 and 2 overlap" in done.stdout
    broken = tmp_path / "broken.i"
    broken.write_text("broken\n1 0 -7 imp:n=1\n\n1 so 5\n\nnps 1\n")
    done = vexo("check", broken)
    assert done.returncode == 1 and len(done.stderr.splitlines()) == 1
    assert done.stderr.startswith("vexo: error: Failed to load %s: " % broken)
