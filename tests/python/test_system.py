"""The System type: lifecycle, constants, error mapping and configuration."""
import gc

import pytest

import vexopy
from vexopy import _vexo


def test_constants_have_the_library_values():
    # Values of vexo_primitive_type_t, vexo_operation_t and the log levels
    # (vexo_types.h, vexo_log.h); NODE_INVALID is the all-ones uint32.
    kinds = ["PLANE", "SPHERE", "CYLINDER_X", "CYLINDER_Y", "CYLINDER_Z", "CONE_X", "CONE_Y", "CONE_Z",
             "RPP", "QUADRIC", "TORUS_X", "TORUS_Y", "TORUS_Z", "RCC", "BOX", "SPH", "TRC", "ELL", "REC",
             "WED", "RHP", "ARB"]
    assert [getattr(vexopy, "PRIMITIVE_" + k) for k in kinds] == list(range(1, 23))
    ops = ["PRIMITIVE", "UNION", "INTERSECTION", "DIFFERENCE", "COMPLEMENT"]
    assert [getattr(vexopy, "VEXO_OP_" + o) for o in ops] == list(range(5))
    levels = ["NONE", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"]
    assert [getattr(vexopy, "LOG_" + n) for n in levels] == list(range(6))
    assert vexopy.NODE_INVALID == 0xFFFFFFFF and vexopy.MATERIAL_NONE == 0
    assert (vexopy.VERSION_MAJOR, vexopy.VERSION_MINOR, vexopy.VERSION_PATCH) == (0, 1, 0)


def test_module_docstring_names_the_logger():
    assert '"vexopy"' in _vexo.__doc__ and "logging" in _vexo.__doc__


@pytest.mark.parametrize("call", [
    lambda s: s.cell_count,
    lambda s: s.validate(),
    lambda s: s.find_cell(0, 0, 0),
    lambda s: s.find_cells([[0, 0, 0]]),
    lambda s: s.create_sphere(0, 0, 0, -1, 1),   # before the argument check
    lambda s: s.find_overlaps(-1),
    lambda s: s.sphere_surface(1, 0, 0, 0, 1),
    lambda s: s.merge(vexopy.System()),
    lambda s: vexopy.System().merge(s),
    lambda s: s.export_mcnp("unused.i"),
    lambda s: s.get_config(),
], ids=["property", "validate", "find_cell", "find_cells", "create_sphere", "find_overlaps",
        "sphere_surface", "merge_target", "merge_source", "export_mcnp", "get_config"])
def test_unconstructed_system_is_refused(call):
    # System.__new__ without __init__ hands the methods raw memory; every
    # method must notice before touching it.
    raw = vexopy.System.__new__(vexopy.System)
    with pytest.raises(RuntimeError, match="^System not initialized$"):
        call(raw)


def test_second_init_keeps_the_system():
    s = vexopy.System()
    s.sphere_surface(1, 0, 0, 0, 1)
    s.__init__()
    assert s.surface_count == 1


def test_index_errors_carry_the_documented_messages(shells):
    s = shells.system
    cases = [
        (lambda: s.get_cell_by_index(3), IndexError, "Cell index 3 out of range"),
        (lambda: s.get_cell_id(-1), IndexError, "Cell index -1 out of range"),
        (lambda: s.cell_set_density(9, 1.0), IndexError, "Cell index 9 out of range"),
        (lambda: s.cell_set_material(0, 2), IndexError, "Material index 2 out of range"),
        (lambda: s.add_cell(9, shells.in1, 5), IndexError, "Material index 5 out of range"),
        (lambda: s.get_surface_nodes(3), IndexError, "Surface index 3 out of range"),
        (lambda: s.surface_id_at(3), IndexError, "Surface index out of range"),
        (lambda: s.material_get_id(2), IndexError, "Material index 2 out of range"),
        (lambda: s.material_get_nuclides(-1), IndexError, "Material index -1 out of range"),
        (lambda: s.mixture_get_id(0), IndexError, "Mixture index 0 out of range"),
        (lambda: s.mixture_get_components(0), IndexError, "Mixture index 0 out of range"),
        (lambda: s.get_cell(99), KeyError, "Cell 99 not found"),
        (lambda: s.get_universe(7), KeyError, "Universe 7 not found"),
        (lambda: s.node_operation(10 ** 6), IndexError, "Node 1000000 out of range"),
        (lambda: s.point_inside(-1, 0, 0, 0), IndexError, "Node -1 out of range"),
    ]
    for call, kind, message in cases:
        with pytest.raises(kind) as info:
            call()
        assert info.value.args[0] == message


def test_library_failures_carry_the_library_detail(shells):
    s = shells.system
    cases = [
        (lambda: s.create_union(0, 10 ** 6), "vexo_create_union: "),
        (lambda: s.add_cell(9, 10 ** 6), "vexo_add_cell: "),
        (lambda: s.renumber_cells(0), "vexo_renumber_cells: "),
        (lambda: s.cell_set_mixture(0, 4), "vexo_cell_set_mixture: mixture ID 4 not found"),
        (lambda: s.merge(s), "vexo_merge: "),
        (lambda: s.node_primitive_data(s.create_union(shells.in1, shells.in2)), "vexo_node_primitive_data: "),
        (lambda: s.sphere_surface(5, 0, 0, 0, -1), "Failed to create sphere surface: vexo_sphere_surface: "),
        (lambda: s.create_union_many([]), "vexo_create_union_many: "),
    ]
    for call, prefix in cases:
        with pytest.raises(RuntimeError) as info:
            call()
        assert str(info.value).startswith(prefix), str(info.value)
        # The same detail stays in the library's record until cleared.
        assert vexopy.get_error() == str(info.value).replace("Failed to create sphere surface: ", "")
    vexopy.clear_error()
    assert vexopy.get_error() is None


def test_argument_checks():
    s = vexopy.System()
    cases = [
        (lambda: s.create_sphere(0, 0, 0, 0.0, -1), ValueError, "radius"),
        (lambda: s.create_sphere(0, float("nan"), 0, 1, -1), ValueError, "finite"),
        (lambda: s.create_plane(0, 0, 0, 1, 1), ValueError, "normal"),
        (lambda: s.create_box(0, 0, 0, 1, 0, 1, -1), ValueError, "extent"),
        (lambda: s.create_cylinder_z(0, 0, 1, 0), ValueError, "sense"),
        (lambda: s.surface_node(1, 2), ValueError, "sense"),
        (lambda: s.create_union_many([1, "2"]), TypeError, "integers"),
        (lambda: s.create_union_many([True, 1]), TypeError, "integers"),
        (lambda: s.create_mixture([1, 2], [1.0]), ValueError, "same length"),
        (lambda: s.create_mixture([1], [-1.0]), ValueError, "positive"),
        (lambda: s.find_overlaps(-1), ValueError, "max_pairs"),
    ]
    for call, kind, word in cases:
        with pytest.raises(kind, match=word):
            call()
    assert s.surface_count == 0


def test_config_keys_and_partial_updates():
    s = vexopy.System()
    keys = ["abs_tol", "rel_tol", "zero_threshold", "dedup", "log_level", "export_materials",
            "export_transforms", "universe_depth", "fill_depth", "void_max_depth", "void_min_size",
            "void_probes_per_axis", "merge_cell_weight", "merge_surface_weight", "merge_max_surfaces",
            "merge_min_cells", "merge_use_greedy", "void_consolidate", "flatten_max_depth"]
    before = s.get_config()
    assert list(before) == keys
    s.set_config({"fill_depth": 3, "dedup": False})
    after = s.get_config()
    assert after == dict(before, fill_depth=3, dedup=False)
    s.set_verbose(True)
    assert s.get_config()["log_level"] == 3
    s.set_verbose(False)
    assert s.get_config()["log_level"] == 2
    s.set_log_level(5)
    assert s.get_config()["log_level"] == 5


def test_get_log_level_maps_python_levels_back():
    import logging
    logger = logging.getLogger("vexopy")
    saved = logger.level
    try:
        # Effective level bands: >99 none, >39 error, >29 warn, >19 info, 10-19 debug, <10 trace.
        for python_level, expected in [(100, 0), (50, 1), (40, 1), (35, 2), (25, 3), (15, 4), (10, 4), (5, 5)]:
            logger.setLevel(python_level)
            assert vexopy.get_log_level() == expected, python_level
    finally:
        logger.setLevel(saved)


def test_log_records_reach_the_python_logger(caplog):
    s = vexopy.System()
    s.sphere_surface(1, 0, 0, 0, 1)
    s.add_cell(1, s.get_surface_nodes(0)[1])
    vexopy.set_log_level(3)
    try:
        with caplog.at_level("INFO", logger="vexopy"):
            s.print_summary()
    finally:
        vexopy.set_log_level(2)
    lines = [r.getMessage() for r in caplog.records if r.name == "vexopy"]
    assert "Vexo System Summary:" in lines
    assert "  Cells:      1" in lines


def test_disable_logging_returns_the_log_to_stderr(capfd, caplog):
    s = vexopy.System()
    vexopy.disable_logging()
    try:
        with caplog.at_level("WARNING", logger="vexopy"):
            with pytest.raises(OSError):
                s.export_mcnp("/nonexistent-dir/x.i")
    finally:
        vexopy.enable_logging()
    assert not [r for r in caplog.records if r.name == "vexopy"]
    assert "cannot open /nonexistent-dir/x.i" in capfd.readouterr().err


def test_clone_is_independent(shells):
    s = shells.system
    c = s.clone()
    assert isinstance(c, vexopy.System)
    c.cell_remove(0)
    assert (s.cell_count, c.cell_count) == (3, 2)
    del s, shells
    gc.collect()
    assert c.get_cell_by_index(0)["cell_id"] == 2


def test_merge_offsets_numbers_and_returns_the_cell_count():
    source = vexopy.System()
    _, _, inside = source.sphere_surface(1, 0, 0, 0, 1)
    source.add_cell(1, inside)
    _, outside, _ = source.sphere_surface(2, 0, 0, 0, 1)
    source.add_cell(2, outside)
    target = vexopy.System()
    assert target.merge(source, 100) == 2
    assert [c["cell_id"] for c in target.get_cells()] == [101, 102]
    assert source.cell_count == 2


def test_numbering_edits():
    s = vexopy.System()
    for sid in (5, 9):
        _, _, inside = s.sphere_surface(sid, 0, 0, 0, sid)
        s.add_cell(sid, inside, s.add_material(sid))
    s.renumber_cells(100)
    assert [c["cell_id"] for c in s.get_cells()] == [100, 101]
    s.offset_cell_ids(10)
    assert [c["cell_id"] for c in s.get_cells()] == [110, 111]
    s.renumber_surfaces(1)
    assert s.get_surface_ids() == [1, 2]
    s.offset_surface_ids(20)
    assert s.get_surface_ids() == [21, 22]
    s.offset_material_ids(1000)
    assert [c["material_id"] for c in s.get_cells()] == [1005, 1009]
    assert [s.material_get_id(i) for i in range(s.material_count())] == [1005, 1009]


def test_reset_empties_but_keeps_configuration(shells):
    s = shells.system
    s.set_config({"fill_depth": 2})
    s.reset()
    assert (s.cell_count, s.surface_count, s.material_count()) == (0, 0, 0)
    assert s.get_config()["fill_depth"] == 2
