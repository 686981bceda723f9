"""Point queries on hand-built models whose answers follow from their geometry."""
import vexopy


def test_find_cell_answers_from_the_geometry(shells):
    s = shells.system
    points = [(0, 0, 0), (0.5, 0.5, 0.5), (1.5, 0, 0), (0, -1.9, 0), (2.5, 2.5, 2.5), (0, 0, -2.9),
              (3.5, 0, 0), (10, 10, 10), (0, 0.99, 0)]
    for p in points:
        assert s.find_cell(*p) == shells.expected(*p), p
        assert s.find_cell_at(*p) == shells.expected(*p), p
        hit = shells.expected(*p)
        assert s.material_at(*p) == (hit[1] if hit else None), p


def test_find_all_cells_reports_overlapping_cells():
    s = vexopy.System()
    a = s.sphere_surface(1, 0, 0, 0, 2)[2]
    b = s.sphere_surface(2, 1, 0, 0, 2)[2]
    s.add_cell(10, a, s.add_material(5))
    s.add_cell(20, b)
    hits = s.find_all_cells(0.5, 0, 0)
    assert [h["cell_id"] for h in hits] == [10, 20]
    assert hits[0] == {"cell_id": 10, "cell_index": 0, "material_id": 5, "universe_id": 0, "fill_universe": 0,
                       "depth": 0, "local_x": 0.5, "local_y": 0.0, "local_z": 0.0}
    assert [h["cell_id"] for h in s.find_all_cells(-1.5, 0, 0)] == [10]
    assert s.find_all_cells(9, 9, 9) == []
    assert s.find_overlaps() == [(0, 1)]
    assert s.find_overlaps(0) == []




def test_points_are_located_through_a_fill(filled_box):
    s = filled_box
    # By construction: the sphere of universe 1 at the centre, the rest of
    # the filled box, the shell between the boxes, nothing outside.
    table = [((0, 0, 0), (100, 5)), ((0.5, -0.5, 0.2), (100, 5)), ((1.5, 0, 0), (101, 0)),
             ((0, 1.9, -1.9), (101, 0)), ((3, 0, 0), (2, 0)), ((0, 0, -4.5), (2, 0)), ((6, 0, 0), None)]
    for point, answer in table:
        assert s.find_cell(*point) == answer, point
    points = [p for p, _ in table]
    cells, materials = s.find_cells(points)
    assert list(zip(cells.tolist(), materials.tolist())) == [a or (-1, 0) for _, a in table]
    chain = s.find_all_cells(0, 0, 0)
    assert [(h["cell_id"], h["depth"], h["universe_id"]) for h in chain] == [(1, 0, 0), (100, 1, 1)]
    assert chain[0]["fill_universe"] == 1


def test_spatial_index_counts_cell_instances(filled_box):
    s = filled_box
    assert s.spatial_index_instance_count == 0
    s.build_spatial_index()
    # Cells 1 and 2 at the top, cells 100 and 101 once inside cell 1.
    assert s.spatial_index_instance_count == 4


def test_a_fill_with_a_gap_holds_no_cell():
    # Universe 1 holds only a sphere of radius 1; the box [-2, 2]^3 filled
    # with it has no cell between the sphere and the box wall.
    s = vexopy.System()
    _, _, in_sphere = s.sphere_surface(1, 0, 0, 0, 1)
    _, out_small, in_small = s.box_surface(2, -2, 2, -2, 2, -2, 2)
    _, _, in_big = s.box_surface(3, -5, 5, -5, 5, -5, 5)
    s.add_cell(100, in_sphere, -1, 0.0, 1)
    s.set_fill(s.add_cell(1, in_small), 1)
    s.add_cell(2, s.create_intersection(in_big, out_small))
    points = [(0, 0, 0), (1.5, 0, 0), (3, 0, 0)]
    assert [s.find_cell(*p) for p in points] == [(100, 0), None, (2, 0)]
    assert s.find_cells(points)[0].tolist() == [100, -1, 2]
