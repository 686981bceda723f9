// Building geometry: half-space nodes and operations, registered surfaces,
// cells, materials and mixtures.
#include <pybind11/stl.h>

#include <cmath>
#include <optional>
#include <vector>

#include "_bind_util.hpp"

namespace vexopy {
namespace {

// --- half-space nodes -----------------------------------------------------

// The library deduplicates primitive records without judging them, so the
// few shapes offered here refuse what would not describe their surface.
void require_finite(std::initializer_list<double> values) {
  // Checks every value in order and raises on the first that is NaN or infinite; an empty list
  // passes.
  for (double v : values)
    if (!std::isfinite(v)) raise(PyExc_ValueError, "coordinates must be finite");
}

// Written as !(radius > 0) so that NaN fails too, since NaN > 0 is false. Zero and negatives fail
// the same test, and infinity fails isfinite. For example 2.5 passes, while 0.0, -1, NaN and inf
// all raise.
void require_radius(double radius) {
  if (!(radius > 0) || !std::isfinite(radius)) raise(PyExc_ValueError, "radius must be positive and finite");
}

// A leaf of `sense` on a deduplicated primitive, carrying no surface number.
vexo_node_id_t halfspace_node(System& s, vexo_primitive_type_t type, vexo_primitive_data_t data, int sense,
                              const char* what) {
  // sense_arg runs before editing, so any sense it rejects is rejected before a primitive is
  // looked up or created.
  sense_arg(sense);
  return editing(s, [&](vexo_system_t* sys) {
    // Filled in by vexo_get_or_create_primitive for the primitive it returns, then passed
    // unchanged into the node.
    int8_t inverted = 0;
    // Equal primitive records share one id, so two create_sphere calls with the same centre and
    // radius reach the same primitive id.
    vexo_primitive_id_t primitive = vexo_get_or_create_primitive(sys, type, &data, &inverted);
    // A failed primitive lookup skips node creation, so both kinds of failure reach the single
    // check below and give the same message.
    vexo_node_id_t node =
        primitive == VEXO_INVALID_ID ? VEXO_INVALID_ID
                                     : vexo_add_primitive_node(sys, primitive, (int8_t)sense, inverted, 0);
    if (node == VEXO_INVALID_ID)
      raise_library_error(PyExc_RuntimeError, format("Failed to create %s: %s", what, vexo_error()));
    return node;
  });
}

// Shared by the union, intersection, difference, complement and n-ary helpers: VEXO_INVALID_ID
// raises RuntimeError, and any other id is returned unchanged.
vexo_node_id_t checked_node(vexo_node_id_t node) {
  if (node == VEXO_INVALID_ID) raise_library_error(PyExc_RuntimeError);
  return node;
}

// The library call is a template parameter, so each instantiation is a plain function that
// pybind11 binds directly as a method taking (System, list).
template <vexo_node_id_t (*op)(vexo_system_t*, const vexo_node_id_t*, size_t)>
vexo_node_id_t n_ary(System& s, const py::list& nodes) {
  // s.get() comes before the walk over the list and before the lock.
  s.get();
  std::vector<vexo_node_id_t> ids;
  // Each list item yields exactly one id, so the reserve matches the final size.
  ids.reserve(nodes.size());
  // Every item is checked and converted before the lock is taken. One bad item raises with nothing
  // sent to the library; for example [3, True] and [3, 'a'] both raise TypeError.
  for (py::handle item : nodes) {
    // bool is an int subclass, but True as a node id is surely a mistake.
    if (!PyLong_Check(item.ptr()) || PyBool_Check(item.ptr())) raise(PyExc_TypeError, "nodes must be a list of integers");
    // The Python int passes through long long and then node_arg; the cast fails for ints outside
    // the range of long long.
    ids.push_back(node_arg(item.cast<long long>()));
  }
  // An empty vector may have no storage; the library should still see an
  // empty list rather than a missing one, and say so.
  static const vexo_node_id_t none = VEXO_INVALID_ID;
  // ids.size() is passed alongside, so an empty list gives the call &none with a count of 0.
  const vexo_node_id_t* first = ids.empty() ? &none : ids.data();
  // The library result passes through checked_node inside the edit, so an invalid id raises
  // instead of being returned.
  return editing(s, [&](vexo_system_t* sys) { return checked_node(op(sys, first, ids.size())); });
}

// --- registered surfaces ----------------------------------------------------

// (index, pos_node, neg_node) of the surface a constructor just added.
py::tuple registered(vexo_system_t* sys, int index, const char* what) {
  // A negative index from the surface constructor means failure. The message names the kind, for
  // example Failed to create cone surface: followed by the library's text.
  if (index < 0) raise_library_error(PyExc_RuntimeError, format("Failed to create %s surface: %s", what, vexo_error()));
  // Both node ids start as VEXO_INVALID_ID and change only through what vexo_surface_get writes.
  vexo_node_id_t pos = VEXO_INVALID_ID, neg = VEXO_INVALID_ID;
  // Null is passed for the outputs this function does not need.
  vexo_surface_get(sys, (size_t)index, nullptr, nullptr, &pos, &neg, nullptr);
  // The tuple holds the surface index and its two half-space node ids, as plain ints.
  return py::make_tuple(index, pos, neg);
}

// D... is deduced from the constructor's parameters after the system and the surface id, and Extra
// collects the py::arg names and the docstring. The number of py::arg after surface_id must equal
// the size of D. For example, vexo_sphere_surface yields a method (surface_id, cx, cy, cz,
// radius).
template <class... D, class... Extra>
void def_surface(system_class& cls, const char* name, const char* what,
                 int (*constructor)(vexo_system_t*, int32_t, D...), Extra&&... extra) {
  // constructor and what are captured by value, so each bound method keeps its own library
  // function and label after def_surface returns.
  cls.def(
      name,
      [constructor, what](System& s, int32_t surface_id, D... data) {
        // The new surface's node ids are read within the same editing call that created it.
        return editing(s, [&](vexo_system_t* sys) { return registered(sys, constructor(sys, surface_id, data...), what); });
      },
      py::arg("surface_id"), std::forward<Extra>(extra)...);
}

// Binds twenty-one surface constructors, all through def_surface, so every one shares the same
// locking, error message and (index, pos_node, neg_node) result.
void bind_surfaces(system_class& cls) {
  def_surface(cls, "plane_surface", "plane", &vexo_plane_surface, py::arg("a"), py::arg("b"), py::arg("c"),
              py::arg("d"),
              "plane_surface(surface_id, a, b, c, d) -> (index, pos_node, neg_node)\n\n"
              "The plane a x + b y + c z + d = 0; surface_id <= 0 takes the next free number.");
  def_surface(cls, "sphere_surface", "sphere", &vexo_sphere_surface, py::arg("cx"), py::arg("cy"), py::arg("cz"),
              py::arg("radius"), "sphere_surface(surface_id, cx, cy, cz, radius) -> (index, pos_node, neg_node)");
  // The three cylinders share the label cylinder, and the cones and tori likewise; only the method
  // name tells the axis apart in an error.
  def_surface(cls, "cylinder_x_surface", "cylinder", &vexo_cylinder_x_surface, py::arg("cy"), py::arg("cz"),
              py::arg("radius"), "cylinder_x_surface(surface_id, cy, cz, radius) -> (index, pos_node, neg_node)");
  def_surface(cls, "cylinder_y_surface", "cylinder", &vexo_cylinder_y_surface, py::arg("cx"), py::arg("cz"),
              py::arg("radius"), "cylinder_y_surface(surface_id, cx, cz, radius) -> (index, pos_node, neg_node)");
  def_surface(cls, "cylinder_z_surface", "cylinder", &vexo_cylinder_z_surface, py::arg("cx"), py::arg("cy"),
              py::arg("radius"), "cylinder_z_surface(surface_id, cx, cy, radius) -> (index, pos_node, neg_node)");
  // Name and signature text for each axis, in x, y, z order, matching cone_fns by index.
  const char* const cones[][2] = {{"cone_x_surface", "cone_x_surface(surface_id, cx, cy, cz, t_squared)"},
                                  {"cone_y_surface", "cone_y_surface(surface_id, cx, cy, cz, t_squared)"},
                                  {"cone_z_surface", "cone_z_surface(surface_id, cx, cy, cz, t_squared)"}};
  // The element type is taken from vexo_cone_x_surface, so the y and z constructors must have the
  // same signature to be stored in this array.
  decltype(&vexo_cone_x_surface) const cone_fns[] = {&vexo_cone_x_surface, &vexo_cone_y_surface,
                                                     &vexo_cone_z_surface};
  // Each pass appends the shared tail to that axis's signature; for example i = 2 gives
  // cone_z_surface(surface_id, cx, cy, cz, t_squared) -> (index, pos_node, neg_node) followed by
  // the nappe note.
  for (int i = 0; i < 3; ++i)
    def_surface(cls, cones[i][0], "cone", cone_fns[i], py::arg("cx"), py::arg("cy"), py::arg("cz"),
                py::arg("t_squared"),
                (std::string(cones[i][1]) +
                 " -> (index, pos_node, neg_node)\n\nBoth nappes; t_squared is tan^2 of the half-angle.")
                    .c_str());
  // Same pattern as the cones, with a major and a minor radius for each torus.
  const char* const tori[][2] = {
      {"torus_x_surface", "torus_x_surface(surface_id, cx, cy, cz, major_radius, minor_radius)"},
      {"torus_y_surface", "torus_y_surface(surface_id, cx, cy, cz, major_radius, minor_radius)"},
      {"torus_z_surface", "torus_z_surface(surface_id, cx, cy, cz, major_radius, minor_radius)"}};
  decltype(&vexo_torus_x_surface) const torus_fns[] = {&vexo_torus_x_surface, &vexo_torus_y_surface,
                                                       &vexo_torus_z_surface};
  for (int i = 0; i < 3; ++i)
    def_surface(cls, tori[i][0], "torus", torus_fns[i], py::arg("cx"), py::arg("cy"), py::arg("cz"),
                py::arg("major_radius"), py::arg("minor_radius"),
                (std::string(tori[i][1]) + " -> (index, pos_node, neg_node)\n\nA circular tube.").c_str());
  // The label box is shared with box_general_surface, so a failure of either one reads Failed to
  // create box surface.
  def_surface(cls, "box_surface", "box", &vexo_box_surface, py::arg("xmin"), py::arg("xmax"), py::arg("ymin"),
              py::arg("ymax"), py::arg("zmin"), py::arg("zmax"),
              "box_surface(surface_id, xmin, xmax, ymin, ymax, zmin, zmax) -> (index, pos_node, neg_node)\n\n"
              "An axis-aligned box (RPP).");
  // Ten coefficients, named A to J in the binding; the docstring gives the term each one
  // multiplies.
  def_surface(cls, "quadric_surface", "quadric", &vexo_quadric_surface, py::arg("A"), py::arg("B"), py::arg("C"),
              py::arg("D"), py::arg("E"), py::arg("F"), py::arg("G"), py::arg("H"), py::arg("I"), py::arg("J"),
              "quadric_surface(surface_id, A, B, C, D, E, F, G, H, I, J) -> (index, pos_node, neg_node)\n\n"
              "Ax^2 + By^2 + Cz^2 + Dxy + Eyz + Fzx + Gx + Hy + Iz + J = 0.");
  // From here on, each point and vector of a macrobody is flattened into separate component
  // arguments, each with its own py::arg.
  def_surface(cls, "rcc_surface", "rcc", &vexo_rcc_surface, py::arg("base_x"), py::arg("base_y"), py::arg("base_z"),
              py::arg("height_x"), py::arg("height_y"), py::arg("height_z"), py::arg("radius"),
              "rcc_surface(surface_id, base_x, base_y, base_z, height_x, height_y, height_z, radius) -> "
              "(index, pos_node, neg_node)\n\nA right circular cylinder macrobody.");
  def_surface(cls, "box_general_surface", "box", &vexo_box_general_surface, py::arg("corner_x"), py::arg("corner_y"),
              py::arg("corner_z"), py::arg("v1_x"), py::arg("v1_y"), py::arg("v1_z"), py::arg("v2_x"),
              py::arg("v2_y"), py::arg("v2_z"), py::arg("v3_x"), py::arg("v3_y"), py::arg("v3_z"),
              "box_general_surface(surface_id, corner_x, corner_y, corner_z, v1_x, v1_y, v1_z, v2_x, v2_y, v2_z, "
              "v3_x, v3_y, v3_z) -> (index, pos_node, neg_node)\n\nA box macrobody from a corner and three "
              "orthogonal edges.");
  // Bound separately from sphere_surface, with its own library constructor and the label sph.
  def_surface(cls, "sph_surface", "sph", &vexo_sph_surface, py::arg("cx"), py::arg("cy"), py::arg("cz"),
              py::arg("r"), "sph_surface(surface_id, cx, cy, cz, r) -> (index, pos_node, neg_node)");
  def_surface(cls, "trc_surface", "trc", &vexo_trc_surface, py::arg("base_x"), py::arg("base_y"), py::arg("base_z"),
              py::arg("height_x"), py::arg("height_y"), py::arg("height_z"), py::arg("base_radius"),
              py::arg("top_radius"),
              "trc_surface(surface_id, base_x, base_y, base_z, height_x, height_y, height_z, base_radius, "
              "top_radius) -> (index, pos_node, neg_node)\n\nA truncated right cone macrobody.");
  def_surface(cls, "ell_surface", "ell", &vexo_ell_surface, py::arg("v1_x"), py::arg("v1_y"), py::arg("v1_z"),
              py::arg("v2_x"), py::arg("v2_y"), py::arg("v2_z"), py::arg("major_axis_len"),
              "ell_surface(surface_id, v1_x, v1_y, v1_z, v2_x, v2_y, v2_z, major_axis_len) -> "
              "(index, pos_node, neg_node)\n\nAn ellipsoid of revolution from its two foci and the major-axis "
              "length.");
  def_surface(cls, "rec_surface", "rec", &vexo_rec_surface, py::arg("base_x"), py::arg("base_y"), py::arg("base_z"),
              py::arg("height_x"), py::arg("height_y"), py::arg("height_z"), py::arg("axis1_x"), py::arg("axis1_y"),
              py::arg("axis1_z"), py::arg("axis2_x"), py::arg("axis2_y"), py::arg("axis2_z"),
              "rec_surface(surface_id, base_x, base_y, base_z, height_x, height_y, height_z, axis1_x, axis1_y, "
              "axis1_z, axis2_x, axis2_y, axis2_z) -> (index, pos_node, neg_node)\n\nA right elliptical cylinder "
              "macrobody.");
  def_surface(cls, "wed_surface", "wed", &vexo_wed_surface, py::arg("vertex_x"), py::arg("vertex_y"),
              py::arg("vertex_z"), py::arg("v1_x"), py::arg("v1_y"), py::arg("v1_z"), py::arg("v2_x"),
              py::arg("v2_y"), py::arg("v2_z"), py::arg("v3_x"), py::arg("v3_y"), py::arg("v3_z"),
              "wed_surface(surface_id, vertex_x, vertex_y, vertex_z, v1_x, v1_y, v1_z, v2_x, v2_y, v2_z, v3_x, "
              "v3_y, v3_z) -> (index, pos_node, neg_node)\n\nA wedge macrobody.");
  // Fifteen values after surface_id: base, height and three r vectors, three components each.
  def_surface(cls, "rhp_surface", "rhp", &vexo_rhp_surface, py::arg("base_x"), py::arg("base_y"), py::arg("base_z"),
              py::arg("height_x"), py::arg("height_y"), py::arg("height_z"), py::arg("r1_x"), py::arg("r1_y"),
              py::arg("r1_z"), py::arg("r2_x"), py::arg("r2_y"), py::arg("r2_z"), py::arg("r3_x"), py::arg("r3_y"),
              py::arg("r3_z"),
              "rhp_surface(surface_id, base_x, base_y, base_z, height_x, height_y, height_z, r1_x, r1_y, r1_z, "
              "r2_x, r2_y, r2_z, r3_x, r3_y, r3_z) -> (index, pos_node, neg_node)\n\nA hexagonal prism macrobody.");
}

// --- cells --------------------------------------------------------------------

void check_setter(int rc) {
  // Used by every cell and material setter: any non-zero return raises RuntimeError.
  if (rc != 0) raise_library_error(PyExc_RuntimeError);
}

// -1 (or any negative index) means void; anything else must be a material.
int32_t material_or_void(const vexo_system_t* sys, long long material_index) {
  // Every negative index maps to -1, so -1 and -7 both give void. An index of 0 or more goes
  // through material_index_arg, which needs sys and so runs inside the edit.
  return material_index < 0 ? -1 : (int32_t)material_index_arg(sys, material_index);
}

// None gives nullptr. Otherwise the pointer borrows the optional's string, which lives as long as
// the caller's argument, that is, for the library call.
const char* optional_text(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

// Cells are addressed by index here, converted by cell_index_arg inside each edit.
void bind_cells(system_class& cls) {
  cls.def(
         "add_cell",
         [](System& s, int32_t cell_id, long long root_node, long long material_index, double density,
            int32_t universe_id) {
           return editing(s, [&](vexo_system_t* sys) {
             // node_arg and material_or_void are evaluated as call arguments, in an order C++
             // leaves unspecified, so when both would fail, which error is reported is not fixed.
             int index = vexo_add_cell(sys, cell_id, node_arg(root_node), material_or_void(sys, material_index),
                                       density, universe_id);
             // A negative return means failure; otherwise the new cell's index is returned.
             if (index < 0) raise_library_error(PyExc_RuntimeError);
             return index;
           });
         },
         py::arg("cell_id"), py::arg("root_node"), py::arg("material_index") = -1, py::arg("density") = 0.0,
         py::arg("universe_id") = 0,
         "add_cell(cell_id, root_node, material_index=-1, density=0.0, universe_id=0) -> index\n\n"
         "Adds a cell over the region root_node; material_index -1 is void, a negative density a mass density.")
      .def(
          "cell_set_material",
          [](System& s, long long cell_index, long long material_index) {
            editing(s, [&](vexo_system_t* sys) {
              // Here the cell index is converted first and the material second, as separate
              // statements.
              size_t cell = cell_index_arg(sys, cell_index);
              check_setter(vexo_cell_set_material(sys, cell, material_or_void(sys, material_index)));
            });
          },
          py::arg("cell_index"), py::arg("material_index"),
          "cell_set_material(cell_index, material_index)\n\nmaterial_index -1 makes the cell void.")
      .def(
          "cell_set_density",
          [](System& s, long long cell_index, double density) {
            editing(s, [&](vexo_system_t* sys) {
              // The binding passes the density to the library without checking it.
              check_setter(vexo_cell_set_density(sys, cell_index_arg(sys, cell_index), density));
            });
          },
          py::arg("cell_index"), py::arg("density"),
          "cell_set_density(cell_index, density)\n\nNegative: mass density in g/cm3; positive: atoms/b-cm.")
      .def(
          "cell_set_universe",
          [](System& s, long long cell_index, int32_t universe_id) {
            editing(s, [&](vexo_system_t* sys) {
              // universe_id is a number, passed on unchecked.
              check_setter(vexo_cell_set_universe(sys, cell_index_arg(sys, cell_index), universe_id));
            });
          },
          py::arg("cell_index"), py::arg("universe_id"), "cell_set_universe(cell_index, universe_id)")
      .def(
          "cell_set_mixture",
          [](System& s, long long cell_index, int32_t mixture_id) {
            editing(s, [&](vexo_system_t* sys) {
              // mixture_id is a mixture number, not an index, and is passed on unchecked.
              check_setter(vexo_cell_set_mixture(sys, cell_index_arg(sys, cell_index), mixture_id));
            });
          },
          py::arg("cell_index"), py::arg("mixture_id"),
          "cell_set_mixture(cell_index, mixture_id)\n\nThe cell is filled with an existing mixture.")
      .def(
          "cell_remove",
          [](System& s, long long cell_index) {
            // After a removal, later indices shift down by one, so an index a caller kept for a
            // later cell now names the cell after it.
            editing(s, [&](vexo_system_t* sys) { check_setter(vexo_cell_remove(sys, cell_index_arg(sys, cell_index))); });
          },
          py::arg("cell_index"), "cell_remove(cell_index)\n\nRemoves the cell; later cells move down by one index.")
      .def(
          "set_fill",
          [](System& s, long long cell_index, int32_t fill_universe, int32_t transform) {
            editing(s, [&](vexo_system_t* sys) {
              // transform is 0 when omitted; fill_universe and transform are both passed as
              // numbers without checks here.
              check_setter(vexo_set_fill(sys, cell_index_arg(sys, cell_index), fill_universe, transform));
            });
          },
          py::arg("cell_index"), py::arg("fill_universe"), py::arg("transform") = 0,
          "set_fill(cell_index, fill_universe, transform=0)\n\nFills the cell with a universe, optionally placed by "
          "a transformation number.")
      .def(
          "set_comment",
          [](System& s, long long cell_index, const std::optional<std::string>& comment) {
            editing(s, [&](vexo_system_t* sys) {
              check_setter(vexo_cell_set_comment(sys, cell_index_arg(sys, cell_index), optional_text(comment)));
            });
          },
          py::arg("cell_index"), py::arg("comment"), "set_comment(cell_index, comment)\n\nNone clears the comment.")
      .def(
          "set_inline_comment",
          [](System& s, long long cell_index, const std::optional<std::string>& comment) {
            editing(s, [&](vexo_system_t* sys) {
              check_setter(vexo_cell_set_inline_comment(sys, cell_index_arg(sys, cell_index), optional_text(comment)));
            });
          },
          py::arg("cell_index"), py::arg("comment"),
          "set_inline_comment(cell_index, comment)\n\nNone clears the comment.");
}

// --- materials and mixtures ---------------------------------------------------

py::object optional_str(const char* text) { return text ? py::object(py::str(text)) : py::object(py::none()); }

// Methods whose argument ends in _id take numbers; those taking mat_index or mix_index take
// positions, converted inside each call.
void bind_materials(system_class& cls) {
  cls.def(
         "add_material",
         [](System& s, int32_t material_id) {
           return editing(s, [&](vexo_system_t* sys) {
             // A negative index raises. The returned index may belong to a number other than
             // material_id, so read the number back with material_get_id.
             int index = vexo_add_material(sys, material_id);
             if (index < 0) raise_library_error(PyExc_RuntimeError);
             return index;
           });
         },
         py::arg("material_id"),
         "add_material(material_id) -> index\n\nAdds an empty material; a number <= 0 or already used takes the "
         "next free one.")
      .def(
          "find_material_by_id",
          [](System& s, int32_t material_id) -> py::object {
            // The lookup runs inside reading; a negative result becomes None, so an unused number
            // gives None instead of raising.
            int index = reading(s, [&](vexo_system_t* sys) { return vexo_find_material_by_id(sys, material_id); });
            return index < 0 ? py::object(py::none()) : py::object(py::int_(index));
          },
          py::arg("material_id"), "find_material_by_id(material_id) -> int or None\n\nThe material's index.")
      .def(
          "material_count",
          [](System& s) { return reading(s, [](vexo_system_t* sys) { return vexo_material_count(sys); }); },
          "material_count() -> int")
      .def(
          "material_get_id",
          [](System& s, long long mat_index) {
            return reading(s, [&](vexo_system_t* sys) {
              // material_index_arg converts the index inside the read, since it needs sys.
              return vexo_material_get_id(sys, material_index_arg(sys, mat_index));
            });
          },
          py::arg("mat_index"), "material_get_id(mat_index) -> int\n\nThe material's number.")
      .def(
          "material_add_nuclide",
          [](System& s, long long mat_index, int32_t zaid, const std::optional<std::string>& library,
             double fraction) {
            editing(s, [&](vexo_system_t* sys) {
              // A library of None reaches the library as a null pointer; the fraction is passed on
              // unchecked.
              check_setter(vexo_material_add_nuclide(sys, material_index_arg(sys, mat_index), zaid,
                                                     optional_text(library), fraction));
            });
          },
          py::arg("mat_index"), py::arg("zaid"), py::arg("library"), py::arg("fraction"),
          "material_add_nuclide(mat_index, zaid, library, fraction)\n\nlibrary may be None.")
      .def(
          "material_add_element",
          [](System& s, long long mat_index, int32_t Z, const std::optional<std::string>& library, double fraction) {
            editing(s, [&](vexo_system_t* sys) {
              check_setter(vexo_material_add_element(sys, material_index_arg(sys, mat_index), Z,
                                                     optional_text(library), fraction));
            });
          },
          py::arg("mat_index"), py::arg("Z"), py::arg("library"), py::arg("fraction"),
          "material_add_element(mat_index, Z, library, fraction)\n\nA natural element, Z 1-118; library may be "
          "None.")
      .def(
          "material_set_density",
          [](System& s, long long mat_index, double density) {
            editing(s, [&](vexo_system_t* sys) {
              // The value goes to the library as given.
              check_setter(vexo_material_set_density(sys, material_index_arg(sys, mat_index), density));
            });
          },
          py::arg("mat_index"), py::arg("density"), "material_set_density(mat_index, density)")
      .def(
          "material_set_weight_fraction",
          [](System& s, long long mat_index, bool is_weight) {
            editing(s, [&](vexo_system_t* sys) {
              // is_weight is converted by pybind11's bool caster.
              check_setter(vexo_material_set_weight_fraction(sys, material_index_arg(sys, mat_index), is_weight));
            });
          },
          py::arg("mat_index"), py::arg("is_weight"),
          "material_set_weight_fraction(mat_index, is_weight)\n\nWhether fractions are by weight rather than atom.")
      .def(
          "material_expand_elements",
          [](System& s, long long mat_index) {
            editing(s, [&](vexo_system_t* sys) {
              // The material is changed in place under editing; material_get_elements and
              // material_get_nuclides then read the result.
              check_setter(vexo_material_expand_elements(sys, material_index_arg(sys, mat_index)));
            });
          },
          py::arg("mat_index"),
          "material_expand_elements(mat_index)\n\nReplaces the element entries by their natural isotopes.")
      .def(
          "material_nuclide_count",
          [](System& s, long long mat_index) {
            return reading(s, [&](vexo_system_t* sys) {
              return vexo_material_nuclide_count(sys, material_index_arg(sys, mat_index));
            });
          },
          py::arg("mat_index"), "material_nuclide_count(mat_index) -> int")
      .def(
          "material_get_nuclides",
          [](System& s, long long mat_index) {
            return reading(s, [&](vexo_system_t* sys) {
              // The index is converted once and the count read once, and the whole walk happens in
              // one reading call.
              size_t mat = material_index_arg(sys, mat_index);
              py::list out;
              for (size_t i = 0, n = vexo_material_nuclide_count(sys, mat); i < n; ++i) {
                int32_t zaid = 0;
                const char* library = nullptr;
                double fraction = 0;
                // A non-zero return raises partway, and the entries gathered so far are dropped
                // along with out.
                if (vexo_material_nuclide_get(sys, mat, i, &zaid, &library, &fraction) != 0)
                  raise_library_error(PyExc_RuntimeError);
                py::dict d;
                d["zaid"] = zaid;
                // A null library pointer becomes None; any other becomes a new Python str.
                d["library"] = optional_str(library);
                d["fraction"] = fraction;
                out.append(d);
              }
              return out;
            });
          },
          py::arg("mat_index"), "material_get_nuclides(mat_index) -> list of dict\n\nKeys zaid, library, fraction.")
      .def(
          "material_element_count",
          [](System& s, long long mat_index) {
            return reading(s, [&](vexo_system_t* sys) {
              return vexo_material_element_count(sys, material_index_arg(sys, mat_index));
            });
          },
          py::arg("mat_index"), "material_element_count(mat_index) -> int")
      .def(
          "material_get_elements",
          [](System& s, long long mat_index) {
            return reading(s, [&](vexo_system_t* sys) {
              size_t mat = material_index_arg(sys, mat_index);
              py::list out;
              // Same walk as material_get_nuclides, with the element's Z in place of a zaid.
              for (size_t i = 0, n = vexo_material_element_count(sys, mat); i < n; ++i) {
                int32_t Z = 0;
                const char* library = nullptr;
                double fraction = 0;
                if (vexo_material_element_get(sys, mat, i, &Z, &library, &fraction) != 0)
                  raise_library_error(PyExc_RuntimeError);
                py::dict d;
                d["Z"] = Z;
                d["library"] = optional_str(library);
                d["fraction"] = fraction;
                out.append(d);
              }
              return out;
            });
          },
          py::arg("mat_index"), "material_get_elements(mat_index) -> list of dict\n\nKeys Z, library, fraction.")
      .def(
          "material_get_density",
          [](System& s, long long mat_index) -> py::object {
            return reading(s, [&](vexo_system_t* sys) -> py::object {
              double density = 0;
              bool has_density = false;
              // has_density tells an unset density (None) from a set one, so 0.0 can still be
              // returned as a real value.
              if (vexo_material_get_density(sys, material_index_arg(sys, mat_index), &density, &has_density) != 0)
                raise_library_error(PyExc_RuntimeError);
              return has_density ? py::object(py::float_(density)) : py::object(py::none());
            });
          },
          py::arg("mat_index"), "material_get_density(mat_index) -> float or None\n\nNone when no density is set.")
      .def(
          "material_is_weight_fraction",
          [](System& s, long long mat_index) {
            return reading(s, [&](vexo_system_t* sys) {
              return vexo_material_is_weight_fraction(sys, material_index_arg(sys, mat_index));
            });
          },
          py::arg("mat_index"), "material_is_weight_fraction(mat_index) -> bool")
      .def(
          "create_mixture",
          [](System& s, const std::vector<int32_t>& material_ids, const std::vector<double>& fractions,
             int32_t new_id) {
            // All argument checks run before editing, so a rejected mixture leaves the system
            // untouched.
            s.get();
            if (material_ids.size() != fractions.size())
              raise(PyExc_ValueError, "material_ids and fractions must have the same length");
            // Checked after the length test, so two empty lists raise this message.
            if (material_ids.empty()) raise(PyExc_ValueError, "a mixture needs at least one component");
            double total = 0;
            for (double f : fractions) {
              // !(f > 0) also catches NaN, and isfinite catches infinity; for example [0.5, 0] and
              // [1, inf] both raise.
              if (!(f > 0) || !std::isfinite(f)) raise(PyExc_ValueError, "fractions must be positive and finite");
              total += f;
            }
            // A normalised copy: for example fractions [1, 3] sum to 4 and become [0.25, 0.75].
            // The caller's list is not changed.
            std::vector<double> normalised(fractions);
            for (double& f : normalised) f /= total;
            return editing(s, [&](vexo_system_t* sys) {
              int32_t number =
                  vexo_create_mixture(sys, material_ids.data(), normalised.data(), material_ids.size(), new_id);
              // A negative result raises; otherwise the mixture's number, not its index, is
              // returned.
              if (number < 0) raise_library_error(PyExc_RuntimeError);
              return number;
            });
          },
          py::arg("material_ids"), py::arg("fractions"), py::arg("new_id") = 0,
          "create_mixture(material_ids, fractions, new_id=0) -> int\n\nA mixture of the numbered materials; the "
          "fractions are normalised to sum to 1. new_id 0 takes the next free number; returns the mixture's "
          "number, by which cells name it.")
      .def(
          "find_mixture_by_id",
          [](System& s, int32_t mixture_id) -> py::object {
            // Same None-for-negative rule as find_material_by_id. This returns an index, while
            // create_mixture returns a number.
            int index = reading(s, [&](vexo_system_t* sys) { return vexo_find_mixture_by_id(sys, mixture_id); });
            return index < 0 ? py::object(py::none()) : py::object(py::int_(index));
          },
          py::arg("mixture_id"), "find_mixture_by_id(mixture_id) -> int or None\n\nThe mixture's index.")
      .def(
          "mixture_count",
          [](System& s) { return reading(s, [](vexo_system_t* sys) { return vexo_mixture_count(sys); }); },
          "mixture_count() -> int")
      .def(
          "mixture_get_id",
          [](System& s, long long mix_index) {
            return reading(s, [&](vexo_system_t* sys) {
              // mixture_index_arg converts the index inside the read, before the library call.
              return vexo_mixture_get_id(sys, mixture_index_arg(sys, mix_index));
            });
          },
          py::arg("mix_index"), "mixture_get_id(mix_index) -> int\n\nThe mixture's number.")
      .def(
          "mixture_get_components",
          [](System& s, long long mix_index) {
            return reading(s, [&](vexo_system_t* sys) {
              size_t mix = mixture_index_arg(sys, mix_index);
              py::list out;
              // Count and components are read in one reading call, as for nuclides.
              for (size_t i = 0, n = vexo_mixture_component_count(sys, mix); i < n; ++i) {
                int32_t material_id = 0;
                double fraction = 0;
                if (vexo_mixture_component_get(sys, mix, i, &material_id, &fraction) != 0)
                  raise_library_error(PyExc_RuntimeError);
                py::dict d;
                d["material_id"] = material_id;
                d["fraction"] = fraction;
                out.append(d);
              }
              return out;
            });
          },
          py::arg("mix_index"), "mixture_get_components(mix_index) -> list of dict\n\nKeys material_id, fraction.");
}

}  // namespace

// Registers the half-space and boolean node methods first, then surfaces, cells and materials in
// that order, all on the same class.
void bind_geometry(system_class& cls) {
  cls.def(
         "create_plane",
         [](System& s, double a, double b, double c, double d, int sense) {
           s.get();
           // Checked before halfspace_node takes the lock, so a non-finite coefficient raises
           // ValueError before the library is called.
           require_finite({a, b, c, d});
           // Only an all-zero normal is rejected, for example (0, 0, 0, 5). d may be any finite
           // value, and the normal need not have unit length.
           if (a == 0 && b == 0 && c == 0) raise(PyExc_ValueError, "plane normal must not be zero");
           // vexo_make_plane builds the record passed by value, which deduplication then compares
           // with existing primitives.
           return halfspace_node(s, VEXO_PRIMITIVE_PLANE, vexo_make_plane(a, b, c, d), sense, "plane");
         },
         py::arg("a"), py::arg("b"), py::arg("c"), py::arg("d"), py::arg("sense"),
         "create_plane(a, b, c, d, sense) -> node_id\n\nA half-space of a x + b y + c z + d = 0: sense -1 the side "
         "where the left-hand side is negative, +1 the other.")
      .def(
          "create_sphere",
          [](System& s, double cx, double cy, double cz, double radius, int sense) {
           s.get();
            require_finite({cx, cy, cz});
            require_radius(radius);
            return halfspace_node(s, VEXO_PRIMITIVE_SPHERE, vexo_make_sphere(cx, cy, cz, radius), sense, "sphere");
          },
          py::arg("cx"), py::arg("cy"), py::arg("cz"), py::arg("radius"), py::arg("sense"),
          "create_sphere(cx, cy, cz, radius, sense) -> node_id\n\nsense -1 is the inside, +1 the outside.")
      .def(
          "create_box",
          [](System& s, double xmin, double xmax, double ymin, double ymax, double zmin, double zmax, int sense) {
           s.get();
            require_finite({xmin, xmax, ymin, ymax, zmin, zmax});
            // Only equal bounds are refused, for example xmin = xmax = 2; bounds given in reverse
            // order go to vexo_make_box as they are.
            if (xmin == xmax || ymin == ymax || zmin == zmax)
              raise(PyExc_ValueError, "box must have a positive extent on every axis");
            return halfspace_node(s, VEXO_PRIMITIVE_RPP, vexo_make_box(xmin, xmax, ymin, ymax, zmin, zmax), sense,
                                  "box");
          },
          py::arg("xmin"), py::arg("xmax"), py::arg("ymin"), py::arg("ymax"), py::arg("zmin"), py::arg("zmax"),
          py::arg("sense"),
          "create_box(xmin, xmax, ymin, ymax, zmin, zmax, sense) -> node_id\n\nsense -1 is the inside, +1 the "
          "outside.")
      .def(
          "create_cylinder_z",
          [](System& s, double cx, double cy, double radius, int sense) {
           s.get();
            require_finite({cx, cy});
            // A z-axis cylinder needs only its x-y centre, so no z coordinate is taken or checked.
            require_radius(radius);
            return halfspace_node(s, VEXO_PRIMITIVE_CYLINDER_Z, vexo_make_cylinder_z(cx, cy, radius), sense,
                                  "cylinder");
          },
          py::arg("cx"), py::arg("cy"), py::arg("radius"), py::arg("sense"),
          "create_cylinder_z(cx, cy, radius, sense) -> node_id\n\nAn infinite cylinder along z; sense -1 is the "
          "inside.")
      .def(
          "create_union",
          [](System& s, long long a, long long b) {
            // Both node_arg conversions are arguments of one call, so their order is unspecified;
            // the result goes through checked_node.
            return editing(s, [&](vexo_system_t* sys) { return checked_node(vexo_union(sys, node_arg(a), node_arg(b))); });
          },
          py::arg("a"), py::arg("b"), "create_union(a, b) -> node_id")
      .def(
          "create_intersection",
          [](System& s, long long a, long long b) {
            // node_arg converts both operands inside the edit, before vexo_intersection is called.
            return editing(s, [&](vexo_system_t* sys) {
              return checked_node(vexo_intersection(sys, node_arg(a), node_arg(b)));
            });
          },
          py::arg("a"), py::arg("b"), "create_intersection(a, b) -> node_id")
      .def(
          "create_difference",
          [](System& s, long long a, long long b) {
            // Operand order matters: swapping a and b swaps which region is removed.
            return editing(s, [&](vexo_system_t* sys) {
              return checked_node(vexo_difference(sys, node_arg(a), node_arg(b)));
            });
          },
          py::arg("a"), py::arg("b"), "create_difference(a, b) -> node_id\n\nThe region of a minus that of b.")
      .def(
          "create_complement",
          [](System& s, long long a) {
            // A single operand; checked_node raises if the library returns VEXO_INVALID_ID.
            return editing(s, [&](vexo_system_t* sys) { return checked_node(vexo_complement(sys, node_arg(a))); });
          },
          py::arg("a"), "create_complement(a) -> node_id")
      .def("create_union_many", &n_ary<vexo_create_union_many>, py::arg("nodes"),
           "create_union_many(nodes) -> node_id\n\nA balanced union over a list of node ids.")
      .def("create_intersection_many", &n_ary<vexo_create_intersection_many>, py::arg("nodes"),
           "create_intersection_many(nodes) -> node_id\n\nA balanced intersection over a list of node ids.");
  bind_surfaces(cls);
  bind_cells(cls);
  bind_materials(cls);
}

}  // namespace vexopy
