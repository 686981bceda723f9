"""Shared fixtures: small hand-built models whose answers follow from their geometry."""
import os
import pathlib

import pytest

import vexopy

ROOT = pathlib.Path(__file__).resolve().parents[2]


def find_testdata():
    """The shared test data (VEXO_TESTDATA_DIR, or shared/testdata beside the checkout)."""
    given = os.environ.get("VEXO_TESTDATA_DIR")
    candidates = [pathlib.Path(given)] if given else [p / "shared" / "testdata" for p in ROOT.parents]
    for c in candidates:
        if c.is_dir():
            return c
    pytest.fail("test data not found (set VEXO_TESTDATA_DIR); looked in %s" % ", ".join(map(str, candidates)))


class Shells:
    """Concentric spheres of radii 1 and 2 inside the box [-3, 3]^3.

    cell 1: r < 1, material 7 (index 0); cell 2: 1 < r < 2, void;
    cell 3: in the box outside r = 2, material 8 (index 1).
    Outside the box no cell holds a point.
    """

    R1, R2, HALF = 1.0, 2.0, 3.0

    def __init__(self):
        s = vexopy.System()
        self.system = s
        m7 = s.add_material(7)
        m8 = s.add_material(8)
        # Each surface gives (index, pos_node, neg_node); neg is the inside.
        _, self.out1, self.in1 = s.sphere_surface(1, 0, 0, 0, self.R1)
        _, self.out2, self.in2 = s.sphere_surface(2, 0, 0, 0, self.R2)
        _, _, self.in_box = s.box_surface(3, -3, 3, -3, 3, -3, 3)
        s.add_cell(1, self.in1, m7, -10.0)
        s.add_cell(2, s.create_intersection(self.in2, self.out1))
        s.add_cell(3, s.create_intersection(self.in_box, self.out2), m8, 0.05)

    def expected(self, x, y, z):
        """(cell_id, material_id) from the radii and the box, or None."""
        if max(abs(x), abs(y), abs(z)) > self.HALF:
            return None
        r2 = x * x + y * y + z * z
        if r2 < self.R1 ** 2:
            return (1, 7)
        if r2 < self.R2 ** 2:
            return (2, 0)
        return (3, 8)


@pytest.fixture
def shells():
    return Shells()


@pytest.fixture
def filled_box():
    """Universe 1: a sphere r 1 (cell 100, material 5) and its outside (101).
    Universe 0: the box [-2, 2]^3 filled with universe 1 (cell 1) inside the
    box [-5, 5]^3 (cell 2)."""
    s = vexopy.System()
    m5 = s.add_material(5)
    _, out1, in1 = s.sphere_surface(1, 0, 0, 0, 1)
    _, out_small, in_small = s.box_surface(2, -2, 2, -2, 2, -2, 2)
    _, _, in_big = s.box_surface(3, -5, 5, -5, 5, -5, 5)
    s.add_cell(100, in1, m5, -1.0, 1)
    s.add_cell(101, out1, -1, 0.0, 1)
    s.set_fill(s.add_cell(1, in_small), 1)
    s.add_cell(2, s.create_intersection(in_big, out_small))
    return s
