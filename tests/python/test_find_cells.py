"""System.find_cells: many points at once, as NumPy arrays."""
import numpy as np
import pytest


def test_a_million_points_match_the_scalar_loop(shells):
    s = shells.system
    rng = np.random.default_rng(20240611)
    points = rng.uniform(-3.5, 3.5, size=(1_000_000, 3))
    cells, materials = s.find_cells(points)
    assert cells.dtype == np.int32 and materials.dtype == np.int32
    assert cells.shape == materials.shape == (1_000_000,)
    expected = [s.find_cell(*p) or (-1, 0) for p in points.tolist()]
    assert cells.tolist() == [c for c, _ in expected]
    assert materials.tolist() == [m for _, m in expected]
    # Every answer kind occurs: three cells and the outside.
    assert set(np.unique(cells).tolist()) == {-1, 1, 2, 3}


def test_answers_follow_the_geometry(shells):
    points = [(0, 0, 0), (1.5, 0, 0), (2.5, 2.5, 2.5), (4, 0, 0)]
    cells, materials = shells.system.find_cells(np.array(points))
    assert list(zip(cells.tolist(), materials.tolist())) == [
        shells.expected(*p) or (-1, 0) for p in points]


@pytest.mark.parametrize("points", [
    [[0, 0, 0], [1.5, 0, 0]],                        # nested lists
    np.array([[0, 0, 0], [2, 2, 2]], dtype=np.int64),  # integers are converted
    np.asfortranarray(np.array([[0.0, 0, 0], [1.5, 0, 0]])),
    np.array([[0.0, 0, 0, 9], [1.5, 0, 0, 9]])[:, :3],  # a strided view
], ids=["list", "int64", "fortran", "view"])
def test_array_likes_are_converted(shells, points):
    cells, _ = shells.system.find_cells(points)
    expected = [shells.expected(*p)[0] for p in np.asarray(points, dtype=float).tolist()]
    assert cells.tolist() == expected


@pytest.mark.parametrize("points", [
    np.zeros(3), np.zeros((4, 2)), np.zeros((2, 3, 1)), "points", [[0, 0], [1, 1, 1]], None,
], ids=["1d", "two-columns", "3d", "string", "ragged", "none"])
def test_bad_shapes_are_refused(shells, points):
    with pytest.raises(ValueError, match=r"\(N, 3\)"):
        shells.system.find_cells(points)


def test_no_points(shells):
    cells, materials = shells.system.find_cells(np.empty((0, 3)))
    assert cells.shape == materials.shape == (0,)


def test_overlapping_cells_get_the_scalar_answer():
    import vexopy
    s = vexopy.System()
    s.add_cell(10, s.sphere_surface(1, 0, 0, 0, 2)[2], s.add_material(5))
    s.add_cell(20, s.sphere_surface(2, 1, 0, 0, 2)[2])
    points = [(0.5, 0, 0), (2.5, 0, 0), (-1.5, 0, 0), (9, 0, 0)]
    cells, materials = s.find_cells(points)
    assert list(zip(cells.tolist(), materials.tolist())) == [s.find_cell(*p) or (-1, 0) for p in points]
    assert cells.tolist() == [10, 20, 10, -1]  # the first cell in order holding the point
