"""MontePy, an independent MCNP reader, reads the decks our MCNP writer makes.

The decks come from a hand-built system (lattice, fills, transformations,
macrobodies, materials) in the C++ test McnpExport.ReferenceDeckReadsBackAndIsSavedForPeers,
which saves them into VEXO_EXPORT_DIR. This test runs that gtest itself; it
needs the built test binary (make test builds build/release first, or set
VEXO_TESTS_BIN) and fails, never skips, when the binary is missing.
"""
import os
import pathlib
import subprocess

import montepy
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
GTEST = "McnpExport.ReferenceDeckReadsBackAndIsSavedForPeers"


def _test_binary():
    given = os.environ.get("VEXO_TESTS_BIN")
    candidates = [pathlib.Path(given)] if given else [
        ROOT / "build" / "release" / "tests" / "vexo_tests",
        ROOT / "build" / "dev" / "tests" / "vexo_tests",
    ]
    for c in candidates:
        if c.is_file():
            return c
    pytest.fail("vexo_tests is not built (looked for %s); run make test-release or set VEXO_TESTS_BIN"
                % ", ".join(str(c) for c in candidates))


@pytest.fixture(scope="module")
def decks(tmp_path_factory):
    out = tmp_path_factory.mktemp("mcnp_decks")
    env = dict(os.environ, VEXO_EXPORT_DIR=str(out))
    run = subprocess.run([str(_test_binary()), "--gtest_filter=" + GTEST], env=env,
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "1 test" in run.stdout, run.stdout
    return {name: montepy.read_input(str(out / ("reference_%s.i" % name)))
            for name in ("macrobody", "surfaces")}


@pytest.fixture(params=["macrobody", "surfaces"])
def deck(request, decks):
    return decks[request.param], request.param


def test_cells_and_their_materials(deck):
    problem, _ = deck
    assert sorted(c.number for c in problem.cells) == [10, 11, 12, 20, 30, 31, 32, 33]
    fuel = problem.cells[10]
    assert fuel.material.number == 1
    assert not fuel.is_atom_dens and fuel.mass_density == pytest.approx(10.4, rel=1e-15)
    moderator = problem.cells[31]
    assert moderator.material.number == 2 and moderator.mass_density == 1.0
    assert problem.cells[32].material is None
    assert problem.cells[33].importance.neutron == 0.0
    assert problem.cells[10].importance.neutron == 1.0


def test_lattice_is_read_in_its_own_order(deck):
    # The system stores element (i, j, k) with k fastest; MCNP lists i
    # fastest, and numbers elements by the lattice cell's surface order:
    # [1,0,0] lies beyond the first surface, [0,1,0] beyond the third. As a
    # macrobody the cell's first facet is x = x_max, so i runs along +x; as
    # planes the first surface is x = x_min and the third y = y_min, so i and
    # j run backwards. Water (universe 3) sits at the +x, -y corner either way.
    problem, mode = deck
    lattice = problem.cells[20]
    assert lattice.lattice_type is not None
    assert lattice.universe.number == 2
    numbers = [[[u.number for u in col] for col in row] for row in lattice.fill.universes]
    if mode == "macrobody":
        assert list(lattice.fill.min_index) == [0, 0, 0]
        assert numbers == [[[1], [1]], [[1], [1]], [[3], [1]]]
    else:
        assert list(lattice.fill.min_index) == [-2, -1, 0]
        assert numbers == [[[1], [3]], [[1], [1]], [[1], [1]]]


def test_fill_and_transformations(deck):
    problem, _ = deck
    fill = problem.cells[30].fill
    assert fill.universe.number == 2
    assert list(fill.transform.displacement_vector) == [0.0, 0.0, 1.5]
    rotation = problem.transforms[2].rotation_matrix
    assert list(rotation) == [0.8, 0.6, 0.0, -0.6, 0.8, 0.0, 0.0, 0.0, 1.0]
    world = problem.surfaces[4]
    assert world.surface_type.name == "SPH" or str(world.surface_type) == "SPH"
    assert world.transform.number == 2


def test_materials_keep_their_fraction_kind(deck):
    problem, _ = deck
    fuel = problem.materials[1]
    assert fuel.is_atom_fraction
    assert sorted((n.Z, n.A, f) for n, f in fuel) == [(8, 16, 2.0), (92, 235, 0.04), (92, 238, 0.96)]
    water = problem.materials[2]
    assert not water.is_atom_fraction
    assert sorted((n.Z, n.A, f) for n, f in water) == [(1, 1, 0.111894), (8, 16, 0.888106)]


def test_macrobodies_as_cards_or_as_plain_surfaces(deck):
    problem, policy = deck
    types = {s.number: str(s.surface_type) for s in problem.surfaces}
    bodies = {n for n, t in types.items() if t in ("RPP", "RCC", "BOX", "SPH", "TRC", "WED", "RHP", "ARB")}
    if policy == "macrobody":
        assert types[3] == "RCC"
        assert list(problem.surfaces[3].surface_constants) == [0.0, 0.0, -10.0, 0.0, 0.0, 20.0, 5.0]
        assert types[2] == "RPP" and types[5] == "RPP"
        assert bodies == {2, 3, 4, 5}
    else:
        # Only the sphere body placed by TR2 stays a body; everything else
        # was replaced by planes and cylinders.
        assert bodies == {4}
        assert set(types.values()) <= {"PX", "PY", "PZ", "P", "CZ", "SPH"}
        # Every surface a cell names is defined.
        for cell in problem.cells:
            for surface in cell.surfaces:
                assert surface.number in types
