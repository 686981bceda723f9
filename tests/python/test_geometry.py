"""Building and inspecting geometry through the System methods."""
import sys

import pytest

import vexopy


# --- registered surfaces -------------------------------------------------------

# Every registered-surface constructor with valid data and the kind it makes.
SURFACES = [
    ("plane_surface", (0, 0, 1, -2), vexopy.PRIMITIVE_PLANE),
    ("sphere_surface", (1, 2, 3, 4), vexopy.PRIMITIVE_SPHERE),
    ("cylinder_x_surface", (1, 2, 3), vexopy.PRIMITIVE_CYLINDER_X),
    ("cylinder_y_surface", (1, 2, 3), vexopy.PRIMITIVE_CYLINDER_Y),
    ("cylinder_z_surface", (1, 2, 3), vexopy.PRIMITIVE_CYLINDER_Z),
    ("cone_x_surface", (0, 0, 0, 0.25), vexopy.PRIMITIVE_CONE_X),
    ("cone_y_surface", (0, 0, 0, 0.25), vexopy.PRIMITIVE_CONE_Y),
    ("cone_z_surface", (0, 0, 0, 0.25), vexopy.PRIMITIVE_CONE_Z),
    ("torus_x_surface", (0, 0, 0, 5, 1), vexopy.PRIMITIVE_TORUS_X),
    ("torus_y_surface", (0, 0, 0, 5, 1), vexopy.PRIMITIVE_TORUS_Y),
    ("torus_z_surface", (0, 0, 0, 5, 1), vexopy.PRIMITIVE_TORUS_Z),
    ("box_surface", (-1, 1, -2, 2, -3, 3), vexopy.PRIMITIVE_RPP),
    ("quadric_surface", (1, 1, 0, 0, 0, 0, 0, 0, 0, -4), vexopy.PRIMITIVE_QUADRIC),
    ("rcc_surface", (0, 0, 0, 0, 0, 10, 2), vexopy.PRIMITIVE_RCC),
    ("box_general_surface", (0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3), vexopy.PRIMITIVE_BOX),
    ("sph_surface", (0, 0, 0, 2), vexopy.PRIMITIVE_SPH),
    ("trc_surface", (0, 0, 0, 0, 0, 5, 2, 1), vexopy.PRIMITIVE_TRC),
    ("ell_surface", (-1, 0, 0, 1, 0, 0, 4), vexopy.PRIMITIVE_ELL),
    ("rec_surface", (0, 0, 0, 0, 0, 5, 2, 0, 0, 0, 1, 0), vexopy.PRIMITIVE_REC),
    ("wed_surface", (0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1), vexopy.PRIMITIVE_WED),
    ("rhp_surface", (0, 0, 0, 0, 0, 4, 1, 0, 0, 0.5, 0.75 ** 0.5, 0, -0.5, 0.75 ** 0.5, 0), vexopy.PRIMITIVE_RHP),
]


def test_every_surface_constructor_registers_two_leaves():
    s = vexopy.System()
    for n, (name, data, kind) in enumerate(SURFACES):
        sid = 10 + n
        index, pos, neg = getattr(s, name)(sid, *data)
        assert index == n, name
        assert s.get_surface_nodes(index) == (pos, neg), name
        assert (s.node_sense(pos), s.node_sense(neg)) == (1, -1), name
        assert s.node_surface_id(pos) == s.node_surface_id(neg) == sid, name
        assert s.node_primitive_type(pos) == kind, name
        assert s.node_primitive_data(neg)["type"] == kind, name
        assert s.surface_find(sid) == index and s.surface_id_at(index) == sid, name
        assert s.surface_node(sid, -1) == neg and s.surface_node(sid, 1) == pos, name
    assert s.surface_count == len(SURFACES)
    assert s.get_surface_ids() == [10 + n for n in range(len(SURFACES))]
    assert s.surface_find(999) is None and s.surface_node(999, 1) is None


def test_automatic_surface_numbers():
    # A surface numbered 0 takes the next free number; an explicit 10 moves
    # the counter past it.
    s = vexopy.System()
    s.plane_surface(0, 1, 0, 0, -5)
    s.plane_surface(10, 0, 1, 0, -5)
    s.plane_surface(0, 0, 0, 1, -5)
    assert s.get_surface_ids() == [1, 10, 11]


def test_equal_spheres_share_one_primitive():
    s = vexopy.System()
    _, a, _ = s.sphere_surface(1, 0, 0, 0, 2)
    _, b, _ = s.sphere_surface(2, 0, 0, 0, 2)
    assert s.node_primitive_id(a) == s.node_primitive_id(b)


def test_primitive_data_fields():
    s = vexopy.System()
    _, _, neg = s.rcc_surface(1, 1, 2, 3, 0, 0, 10, 2)
    assert s.node_primitive_data(neg) == {
        "type": vexopy.PRIMITIVE_RCC, "base_x": 1.0, "base_y": 2.0, "base_z": 3.0,
        "height_x": 0.0, "height_y": 0.0, "height_z": 10.0, "radius": 2.0}
    _, _, neg = s.torus_z_surface(2, 1, 2, 3, 5, 1)
    data = s.node_primitive_data(neg)
    assert (data["axis"], data["major_radius"], data["minor_radius"], data["axial_semiwidth_B"]) == (2, 5, 1, 1)
    _, _, neg = s.quadric_surface(3, 1, 2, 3, 0, 0, 0, 0, 0, 0, -4)
    assert len(s.node_primitive_data(neg)["coeffs"]) == 10


# --- half-space nodes and trees ------------------------------------------------

def test_halfspace_nodes_and_operations():
    s = vexopy.System()
    inside = s.create_sphere(0, 0, 0, 2, -1)
    below = s.create_plane(0, 0, 1, 0, -1)
    box = s.create_box(-1, 1, -1, 1, -1, 1, -1)
    cyl = s.create_cylinder_z(0, 0, 1, -1)
    half_ball = s.create_intersection(inside, below)
    # Points inside/outside follow from the shapes: the lower half ball.
    assert s.point_inside(half_ball, 0, 0, -1)
    assert not s.point_inside(half_ball, 0, 0, 1)
    assert not s.point_inside(half_ball, 0, 0, -2.5)
    assert s.point_inside(s.create_union(box, cyl), 0.5, 0.5, 50)
    ring = s.create_difference(cyl, box)
    assert s.point_inside(ring, 0, 0, 5) and not s.point_inside(ring, 0, 0, 0)
    outside = s.create_complement(inside)
    assert s.point_inside(outside, 3, 0, 0) and not s.point_inside(outside, 0, 0, 0)
    assert s.node_surface_id(inside) == 0


def test_node_inspection():
    s = vexopy.System()
    _, p1, n1 = s.sphere_surface(1, 0, 0, 0, 1)
    _, p2, n2 = s.sphere_surface(2, 0, 0, 0, 2)
    u = s.create_union(n1, n2)
    c = s.create_complement(u)
    assert s.node_operation(u) == vexopy.VEXO_OP_UNION
    assert (s.node_left(u), s.node_right(u)) == (n1, n2)
    assert (s.node_left(c), s.node_right(c)) == (u, None)
    assert (s.node_left(n1), s.node_right(n1)) == (None, None)
    assert s.node_primitive_id(u) is None
    assert s.node_primitive_type(u) == 0


def test_node_tree_shapes():
    s = vexopy.System()
    _, p1, n1 = s.sphere_surface(1, 0, 0, 0, 1)
    _, p2, n2 = s.sphere_surface(2, 0, 0, 0, 2)
    d = s.create_difference(n2, n1)
    c = s.create_complement(d)
    assert s.node_tree(n1) == (0, 1, -1)
    assert s.node_tree(d) == (3, (0, 2, -1), (0, 1, -1))
    assert s.node_tree(c) == (4, (3, (0, 2, -1), (0, 1, -1)))
    i = s.create_intersection(p1, n2)
    assert s.node_tree(i) == (2, (0, 1, 1), (0, 2, -1))


def test_node_tree_of_deep_and_shared_trees():
    s = vexopy.System()
    _, pos, neg = s.sphere_surface(1, 0, 0, 0, 1)
    # A left-deep chain far deeper than the C stack would take recursively.
    node = neg
    for _ in range(200000):
        node = s.create_union(node, pos)
    tree = s.node_tree(node)
    depth = 0
    while tree[0] == vexopy.VEXO_OP_UNION:
        assert tree[2] == (0, 1, 1)
        tree = tree[1]
        depth += 1
    assert depth == 200000 and tree == (0, 1, -1)
    # Doubling over one operand: 2^60 leaves written out, 61 distinct subtrees.
    node = neg
    for _ in range(60):
        node = s.create_union(node, node)
    tree = s.node_tree(node)
    assert tree[1] is tree[2]


def test_n_ary_operations_are_balanced():
    s = vexopy.System()
    leaves = [s.sphere_surface(i, 0, 0, 0, i)[2] for i in (1, 2, 3)]
    u = s.create_union_many(leaves)
    # op(n0, op(n1, n2)): the balanced tree of three operands.
    assert s.node_tree(u) == (1, (0, 1, -1), (1, (0, 2, -1), (0, 3, -1)))
    assert s.create_intersection_many(leaves[:1]) == leaves[0]


# --- cells ---------------------------------------------------------------------

def test_cell_records(shells):
    s = shells.system
    first = s.get_cell(1)
    assert first == {
        "cell_id": 1, "material_id": 7, "density": 10.0, "is_mass_density": True, "universe_id": 0,
        "fill_universe": 0, "fill_transform": 0, "root_node": shells.in1,
        "bbox": (-1.0, 1.0, -1.0, 1.0, -1.0, 1.0), "lat_type": 0}
    assert s.get_cell_by_index(0) == first
    short = s.get_cells()
    assert [c["cell_id"] for c in short] == [1, 2, 3]
    assert set(short[2]) == {"cell_id", "material_id", "density", "is_mass_density", "universe_id",
                             "fill_universe", "root_node", "lat_type"}
    assert (short[2]["material_id"], short[2]["density"], short[2]["is_mass_density"]) == (8, 0.05, False)
    assert s.cell_find(3) == 2 and s.cell_find(4) is None
    assert s.get_cell_id(1) == 2


def test_cell_setters(shells):
    s = shells.system
    s.set_comment(0, "fuel")
    s.set_inline_comment(0, "hot")
    cell = s.get_cell(1)
    assert (cell["comments"], cell["inline_comment"]) == ("fuel", "hot")
    s.set_comment(0, None)
    assert "comments" not in s.get_cell(1)
    s.cell_set_material(0, -1)
    assert s.get_cell(1)["material_id"] == 0
    s.cell_set_material(0, 1)
    assert s.get_cell(1)["material_id"] == 8
    s.cell_set_density(0, 0.07)
    assert (s.get_cell(1)["density"], s.get_cell(1)["is_mass_density"]) == (0.07, False)
    s.cell_set_universe(1, 4)
    assert s.get_cells_by_universe(4) == [1] == s.cells_in_universe(4)
    s.set_fill(2, 4, 0)
    assert s.get_cell(3)["fill_universe"] == 4
    assert s.get_cells_filling_universe(4) == [2]
    s.cell_remove(0)
    assert [c["cell_id"] for c in s.get_cells()] == [2, 3]


def test_cell_queries_by_material_and_box():
    s = vexopy.System()
    m = s.add_material(3)
    for i in range(5):
        s.add_cell(i + 1, s.sphere_surface(i + 1, 10 * i, 0, 0, 1)[2], m)
    s.add_cell(9, s.sphere_surface(9, 0, 50, 0, 1)[2])
    assert s.get_cells_by_material(3) == [0, 1, 2, 3, 4]
    assert s.get_cells_by_material(0) == [5]
    # Sphere boxes are [10 i - 1, 10 i + 1] along x.
    assert s.get_cells_in_bbox(9.5, 21, -1, 1, -1, 1) == [1, 2]
    assert s.get_cells_in_bbox(100, 200, 0, 1, 0, 1) == []


def test_cell_expression_text():
    s = vexopy.System()
    n = {i: s.sphere_surface(i, 0, 0, 0, i) for i in (1, 2, 3, 5)}
    # (-1 2) : -3, as in the library's own example.
    root = s.create_union(s.create_intersection(n[1][2], n[2][1]), n[3][2])
    s.add_cell(1, root)
    assert s.cell_expr(0) == "(-1 2):-3"
    assert s.cell_expr(0, " : ") == "(-1 2) : -3"
    assert s.cell_expr(0, " | ", " & ", "~") == "(-1 & 2) | -3"
    s.add_cell(2, s.create_complement(s.create_union(n[1][1], n[2][1])))
    assert s.cell_expr(1) == "#(1:2)"
    s.add_cell(3, s.create_complement(n[5][2]))
    assert s.cell_expr(2) == "5"


def test_universe_records(shells):
    s = shells.system
    assert s.universe_count == 1
    u = s.get_universe(0)
    assert (u["universe_id"], u["cell_count"]) == (0, 3)
    assert u["bbox"] == (-3.0, 3.0, -3.0, 3.0, -3.0, 3.0)
    s.cell_set_universe(0, 2)
    assert s.universe_count == 2
    assert s.get_universe(2)["cell_count"] == 1
    s.build_universe_index()
    assert s.get_universe(0)["cell_count"] == 2


# --- materials and mixtures ------------------------------------------------------

def test_materials():
    s = vexopy.System()
    i = s.add_material(4)
    assert s.add_material(4) == 1 and s.material_get_id(1) != 4  # a used number takes a free one
    assert s.find_material_by_id(4) == i and s.find_material_by_id(99) is None
    s.material_add_nuclide(i, 92235, "80c", 0.05)
    s.material_add_nuclide(i, 92238, None, 0.95)
    assert s.material_nuclide_count(i) == 2
    assert s.material_get_nuclides(i) == [
        {"zaid": 92235, "library": "80c", "fraction": 0.05},
        {"zaid": 92238, "library": None, "fraction": 0.95}]
    assert s.material_get_density(i) is None
    s.material_set_density(i, 19.1)
    assert s.material_get_density(i) == 19.1
    assert not s.material_is_weight_fraction(i)
    s.material_set_weight_fraction(i, True)
    assert s.material_is_weight_fraction(i)


def test_natural_iron_expands_to_its_isotopes():
    s = vexopy.System()
    i = s.add_material(1)
    s.material_add_element(i, 26, None, 1.0)
    assert s.material_get_elements(i) == [{"Z": 26, "library": None, "fraction": 1.0}]
    s.material_expand_elements(i)
    assert s.material_element_count(i) == 0
    # IUPAC natural abundances of iron.
    got = [(n["zaid"], n["fraction"]) for n in s.material_get_nuclides(i)]
    assert [z for z, _ in got] == [26054, 26056, 26057, 26058]
    assert [f for _, f in got] == pytest.approx([0.05845, 0.91754, 0.02119, 0.00282])


def test_mixtures_normalise_their_fractions():
    s = vexopy.System()
    s.add_material(1)
    s.add_material(2)
    number = s.create_mixture([1, 2], [1.0, 3.0])
    assert number == 1 and s.mixture_count() == 1
    assert s.find_mixture_by_id(1) == 0 and s.find_mixture_by_id(5) is None
    assert s.mixture_get_id(0) == 1
    assert s.mixture_get_components(0) == [{"material_id": 1, "fraction": 0.25},
                                           {"material_id": 2, "fraction": 0.75}]
    assert s.create_mixture([2], [0.5], new_id=40) == 40
    s.add_cell(1, s.sphere_surface(1, 0, 0, 0, 1)[2])
    s.cell_set_mixture(0, 40)
    assert s.get_cell(1)["material_id"] == 40


# --- overlaps and validation -----------------------------------------------------

def test_find_overlaps_is_empty_for_sound_geometry(shells):
    assert shells.system.find_overlaps() == []


def test_validate_counts_bad_roots():
    s = vexopy.System()
    assert s.validate() == 0
    s.add_cell(1, s.sphere_surface(1, 0, 0, 0, 1)[2])
    assert s.validate() == 0


# --- fills, extraction and flattening ---------------------------------------------

def test_extraction(filled_box):
    s = filled_box
    assert s.get_cells_filling_universe(1) == [2]
    assert s.get_universe(1)["cell_count"] == 2
    u = s.extract_universe(1)
    assert [c["cell_id"] for c in u.get_cells()] == [100, 101]
    assert u.get_cell(100)["material_id"] == 5
    # Boxes overlapping x in [3, 6]: cell 2 and the unbounded outside of the sphere.
    r = s.extract_region(3, 6, -1, 1, -1, 1)
    assert sorted(c["cell_id"] for c in r.get_cells()) == [2, 101]
    assert s.cell_count == 4


def test_flattening_moves_every_terminal_cell_to_universe_0(filled_box):
    s = filled_box
    assert s.flatten_universe() == 3
    cells = {c["cell_id"]: c for c in s.get_cells()}
    assert sorted(cells) == [2, 100, 101]
    assert {c["universe_id"] for c in cells.values()} == {0}
    # The flattened regions, checked against the shapes: the sphere, the
    # rest of the small box, the shell between the boxes.
    for point, holder in [((0, 0, 0), 100), ((1.5, 0, 0), 101), ((0, 0, -1.9), 101), ((3, 0, 0), 2)]:
        inside = [cid for cid, c in cells.items() if s.point_inside(c["root_node"], *point)]
        assert inside == [holder], point
    assert not any(s.point_inside(c["root_node"], 0, 0, 7) for c in cells.values())
