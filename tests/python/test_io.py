"""Loading and writing MCNP decks."""
import pathlib

import montepy
import pytest

import vexopy


def test_load_failure_names_the_path(tmp_path):
    missing = tmp_path / "missing.i"
    for name in (str(missing), missing):  # str and os.PathLike
        with pytest.raises(OSError) as info:
            vexopy.load_mcnp(name)
        assert str(info.value).startswith("Failed to load %s: " % missing)
        assert len(str(info.value)) > len("Failed to load %s: " % missing)


def test_parse_failure_of_a_string():
    with pytest.raises(ValueError) as info:
        vexopy.load_mcnp_string("bad surface\n1 0 -7 imp:n=1\n\n1 so 5\n\nnps 1\n")
    assert str(info.value).startswith("Failed to parse MCNP input: ")
    assert "cell 1" in str(info.value) and "7" in str(info.value)


def test_load_from_a_string():
    s = vexopy.load_mcnp_string("two shells\n1 1 -2.5 -1 imp:n=1\n2 0 1 -2 imp:n=1\n3 0 2 imp:n=0\n\n"
                                "1 so 1\n2 so 2\n\nm1 1001 1\nnps 1\n")
    assert [c["cell_id"] for c in s.get_cells()] == [1, 2, 3]
    assert s.get_cell(1)["material_id"] == 1 and s.get_cell(1)["density"] == 2.5
    assert (s.find_cell(0, 0, 0.5), s.find_cell(1.5, 0, 0), s.find_cell(0, 9, 0)) == ((1, 1), (2, 0), (3, 0))


def pin_cell():
    """A fuel pin (cylinder r 0.4, material 1) in water (material 2) in a 1.26 cm box, height 10."""
    s = vexopy.System()
    fuel = s.add_material(1)
    s.material_add_nuclide(fuel, 92235, None, 0.04)
    s.material_add_nuclide(fuel, 92238, None, 0.96)
    water = s.add_material(2)
    s.material_add_nuclide(water, 1001, None, 2.0)
    s.material_add_nuclide(water, 8016, None, 1.0)
    _, out_pin, in_pin = s.cylinder_z_surface(1, 0, 0, 0.4)
    _, out_box, in_box = s.box_surface(2, -0.63, 0.63, -0.63, 0.63, -5, 5)
    s.add_cell(10, s.create_intersection(in_pin, in_box), fuel, -10.4)
    s.add_cell(20, s.create_intersection(out_pin, in_box), water, -1.0)
    s.add_cell(30, out_box)
    return s


def test_export_is_read_by_montepy(tmp_path):
    s = pin_cell()
    path = tmp_path / "pin.i"
    s.export_mcnp(path)
    problem = montepy.read_input(str(path))
    assert sorted(c.number for c in problem.cells) == [10, 20, 30]
    assert sorted(sf.number for sf in problem.surfaces) == [1, 2]
    assert problem.cells[10].material.number == 1
    assert problem.cells[10].mass_density == pytest.approx(10.4)
    assert problem.cells[30].material is None
    assert sorted(m.number for m in problem.materials) == [1, 2]


def test_export_leaves_the_configuration_as_it_was(tmp_path):
    s = pin_cell()
    s.set_config({"fill_depth": 2, "universe_depth": 3})
    before = s.get_config()
    s.export_mcnp(tmp_path / "a.i", deduplicate=False, universe_depth=0, fill_depth=1)
    assert s.get_config() == before
    with pytest.raises(OSError) as info:
        s.export_mcnp(tmp_path / "no-dir" / "b.i", deduplicate=False)
    assert str(info.value).startswith("Failed to export to %s: " % (tmp_path / "no-dir" / "b.i"))
    assert s.get_config() == before
    with pytest.raises(ValueError, match="universe_depth"):
        s.export_mcnp(tmp_path / "c.i", universe_depth=-7)
    assert s.get_config() == before
    assert not (tmp_path / "c.i").exists()
