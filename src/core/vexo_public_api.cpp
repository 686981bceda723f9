// The facade of the library: thin shells that check their arguments and call
// the core operations. This file holds lifecycle and configuration, the
// surface constructors, node inspection, validation, cache shells and the
// families whose core is not available yet; cells and queries live in
// vexo_public_api_cells.cpp, text in vexo_text.cpp, copying in
// vexo_system_copy.cpp and numbering in vexo_numbering.cpp.
#include "vexo.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "primitive_validate.hpp"
#include "vexo_numbering.hpp"
#include "vexo_system_internal.hpp"
#include "vexo_universe.hpp"
#include "vexo_vec_impl.hpp"

namespace {

// Limits that keep void generation finite: an octree of depth d probes up to
// 8^d cells with p^3 points each.
constexpr int k_max_void_depth = 16;
// Caps the probes per axis. At both caps, an octree of depth 16 with 16 probes per axis could test
// up to 8^16 cells with 16^3 = 4096 points each, so config_problem holds void_max_depth to [0, 16]
// and void_probes_per_axis to [1, 16].
constexpr int k_max_void_probes = 16;

// Describes the first out-of-range field of `c`, or returns false.
bool config_problem(const vexo_config_t& c, char* why, size_t size) {
  // These fields must be strictly positive and finite. The test is written !(value > 0) rather
  // than value <= 0 so that a NaN, for which every comparison is false, is also refused; isfinite
  // then refuses +infinity. Example: abs_tol 0 gives "abs_tol 0 must be > 0".
  struct positive { const char* name; double value; } const positives[] = {
      {"abs_tol", c.abs_tol}, {"void_min_size", c.void_min_size}};
  for (const auto& p : positives)
    if (!(p.value > 0) || !std::isfinite(p.value)) {
      std::snprintf(why, size, "%s %g must be > 0", p.name, p.value);
      return true;
    }
  // Same shape as above, but with >= 0: zero is allowed here, while NaN and both infinities are
  // refused. Checks run in a fixed order: positives, then these, then the integers. Only the first
  // bad field is described.
  struct non_negative { const char* name; double value; } const non_negatives[] = {
      {"rel_tol", c.rel_tol}, {"zero_threshold", c.zero_threshold}, {"merge_cell_weight", c.merge_cell_weight},
      {"merge_surface_weight", c.merge_surface_weight}};
  for (const auto& p : non_negatives)
    if (!(p.value >= 0) || !std::isfinite(p.value)) {
      std::snprintf(why, size, "%s %g must be >= 0", p.name, p.value);
      return true;
    }
  // Integer fields with inclusive ranges. -1 is accepted for universe_depth and fill_depth, and 1
  // << 20 (1048576) is the shared upper bound for the open-ended counts.
  struct bounded { const char* name; int value, lo, hi; } const ints[] = {
      {"log_level", c.log_level, 0, 5},
      {"universe_depth", c.universe_depth, -1, 1 << 20},
      {"fill_depth", c.fill_depth, -1, 1 << 20},
      {"void_max_depth", c.void_max_depth, 0, k_max_void_depth},
      {"void_probes_per_axis", c.void_probes_per_axis, 1, k_max_void_probes},
      {"merge_max_surfaces", c.merge_max_surfaces, 1, 1 << 20},
      {"merge_min_cells", c.merge_min_cells, 1, 1 << 20},
      {"void_consolidate", c.void_consolidate, 0, 1 << 20},
      {"flatten_max_depth", c.flatten_max_depth, 0, 1 << 20},
  };
  for (const auto& b : ints)
    if (b.value < b.lo || b.value > b.hi) {
      // snprintf stops at `size`, so a long field description is truncated rather than written
      // past the caller's buffer.
      std::snprintf(why, size, "%s %d must be in [%d, %d]", b.name, b.value, b.lo, b.hi);
      return true;
    }
  // Every field is in range; `why` is left untouched in this case.
  return false;
}

// --- surfaces ---------------------------------------------------------------

// Adds one surface over (type, data): checks the number and the record,
// reserves every slot first so that nothing is half-built, then creates the
// primitive, its two leaves and the record.
int add_surface(vexo_system_t* sys, const char* fn, int32_t wanted, vexo_primitive_type_t type,
                vexo_primitive_data_t data) {
  using namespace vexo;
  // Each failure path records an error prefixed with the public function's name from fn and
  // returns -1, which the shells pass straight back as the surface index.
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: system is NULL", fn);
    return -1;
  }
  // INT32_MIN would otherwise fall into the automatic branch below, because it is <= 0. INT32_MAX
  // would make wanted + 1 overflow when the counter is raised past it. So both are refused before
  // any numbering.
  if (wanted == INT32_MIN || wanted == INT32_MAX) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "%s: surface number %d is reserved", fn, (int)wanted);
    return -1;
  }
  // The number lookup is synchronised before in_use queries it, so the numbers of all current
  // surfaces are seen.
  surface_lookup_sync(sys);
  auto in_use = [sys](int32_t n) { return surface_index_of(sys, n) >= 0; };
  // The counter moves only once the surface exists.
  int counter = sys->next_auto_surface_id;
  int32_t number = wanted;
  // Example: with surfaces 1 and 2 present and the counter at 3, wanted 7 is free and kept, and
  // the counter becomes 8. Wanted 2 is in use, so take_auto_number supplies the number instead,
  // working on the local counter and the in_use test. Wanted 0 or below always takes that path.
  const bool automatic = wanted <= 0 || in_use(wanted);
  if (!automatic) {
    // Keeps the counter above every explicit number, so later automatic numbers start past it. An
    // explicit number below the counter leaves the counter unchanged.
    if (counter <= wanted) counter = wanted + 1;
  } else if (!take_auto_number(&counter, in_use, &number)) {
    vexo_set_error_detail(VEXO_ERR_OVERFLOW, "%s: automatic surface numbers exhausted", fn);
    return -1;
  }
  // Validation runs after numbering so that the message can name the number the surface would have
  // had.
  char why[160];
  if (!primitive_is_valid(type, data, why, sizeof why)) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "%s: surface %d: %s", fn, (int)number, why);
    return -1;
  }
  // The result is returned as the int count - 1, so at most INT32_MAX surfaces may exist after the
  // append.
  if (sys->surfaces.count >= (size_t)INT32_MAX) {
    vexo_set_error_detail(VEXO_ERR_OVERFLOW, "%s: too many surfaces", fn);
    return -1;
  }
  // Room for the surface record and its two leaves is reserved before anything is created, so the
  // append below cannot fail on allocation after the leaves exist.
  if (!vec_reserve(sys->surfaces, sys->surfaces.count + 1) || !vec_reserve(sys->nodes, sys->nodes.count + 2)) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s: failed to allocate surface %d", fn, (int)number);
    return -1;
  }
  // Written by vexo_get_or_create_primitive and handed unchanged to both leaves.
  int8_t inverted = 0;
  vexo_primitive_id_t prim = vexo_get_or_create_primitive(sys, type, &data, &inverted);
  // On VEXO_INVALID_ID this function returns -1 without recording an error of its own.
  if (prim == VEXO_INVALID_ID) return -1;
  vexo_node_id_t pos = vexo_add_primitive_node(sys, prim, +1, inverted, number);
  // The minus leaf is built only when the plus leaf succeeded. A failed plus leaf carries through
  // as neg, so one test covers both.
  vexo_node_id_t neg = pos == VEXO_INVALID_ID ? pos : vexo_add_primitive_node(sys, prim, -1, inverted, number);
  if (neg == VEXO_INVALID_ID) return -1;

  // Value-initialised so that every field not set below starts at zero. Both expanded nodes start
  // invalid, and the boundary starts transmissive.
  vexo_surface_entry_t surface{};
  surface.mc_surface_id = number;
  surface.primitive_id = prim;
  surface.pos_node = pos;
  surface.neg_node = neg;
  surface.boundary_type = VEXO_BOUNDARY_TRANSMISSIVE;
  surface.expanded_pos_node = surface.expanded_neg_node = VEXO_INVALID_ID;
  // The surface becomes visible only here, and the automatic counter is stored right after it.
  sys->surfaces.data[sys->surfaces.count++] = surface;  // reserved above
  sys->next_auto_surface_id = counter;
  // A warning is logged only when a positive number was requested and found taken. Requests <= 0
  // take an automatic number silently.
  if (automatic && wanted > 0)
    VEXO_LOG_WARN("Surface ID %d already exists, auto-assigning new ID %d", (int)wanted, (int)number);
  // Synchronised again so the next lookup finds the new number. Every query cache is then dropped,
  // because the set of surfaces changed.
  surface_lookup_sync(sys);
  vexo_system_invalidate_query_caches(sys, VEXO_QUERY_CACHE_ALL);
  // The index of the new surface, which is the last slot.
  return (int)(sys->surfaces.count - 1);
}

// memset clears every byte of the union, including members and padding the callers never write.
// Copies of the whole record, such as the one vexo_node_primitive_data hands out, therefore carry
// zeros rather than leftover bytes.
vexo_primitive_data_t zeroed() {
  vexo_primitive_data_t d;
  std::memset(&d, 0, sizeof d);
  return d;
}

// All three cone kinds store their data in the cone_x member, which the comparison helpers also
// read for CONE_Y and CONE_Z. The trailing 0 fills the record's fifth field.
vexo_primitive_data_t cone(double cx, double cy, double cz, double t_squared) {
  vexo_primitive_data_t d = zeroed();
  d.cone_x = {cx, cy, cz, t_squared, 0};
  return d;
}

// The axis is stored in the record and compared exactly, apart from the doubles. The three torus
// shells differ only in the axis they pass here.
vexo_primitive_data_t torus(vexo_axis_t axis, double cx, double cy, double cz, double major, double minor) {
  vexo_primitive_data_t d = zeroed();
  // A circular tube: the axial semi-axis equals the minor radius.
  d.torus = {axis, cx, cy, cz, major, minor, minor};
  return d;
}

// --- nodes --------------------------------------------------------------------

const vexo_node_t* node_at(const vexo_system_t* sys, vexo_node_id_t id, const char* fn) {
  // This is the shared range check for the node inspectors. A NULL system, or an id at or past the
  // node count, records an error and yields NULL, so callers only need to test the pointer.
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: system is NULL", fn);
    return nullptr;
  }
  if (id >= sys->nodes.count) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ID, "%s: node %u out of range (have %zu nodes)", fn, (unsigned)id,
                          sys->nodes.count);
    return nullptr;
  }
  return &sys->nodes.data[id];
}

const vexo_node_t* leaf_at(const vexo_system_t* sys, vexo_node_id_t id, const char* fn) {
  const vexo_node_t* node = node_at(sys, id, fn);
  // Adds a kind check on top of node_at. A NULL from node_at passes straight through, with
  // node_at's error kept.
  if (node && VEXO_NODE_OP(node) != VEXO_OP_PRIMITIVE) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "%s: node %u is not a primitive leaf", fn, (unsigned)id);
    return nullptr;
  }
  return node;
}

const vexo_node_t* operation_at(const vexo_system_t* sys, vexo_node_id_t id, const char* fn) {
  const vexo_node_t* node = node_at(sys, id, fn);
  // Mirror of leaf_at: it accepts any operation node, complements included, and refuses leaves.
  if (node && VEXO_NODE_OP(node) == VEXO_OP_PRIMITIVE) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "%s: node %u is a primitive leaf", fn, (unsigned)id);
    return nullptr;
  }
  return node;
}

// Left fold op(op(op(n0, n1), n2), ...), stopping at the first failure.
vexo_node_id_t fold(vexo_system_t* sys, const vexo_node_id_t* nodes, size_t count,
                    vexo_node_id_t (*op)(vexo_system_t*, vexo_node_id_t, vexo_node_id_t), const char* fn) {
  if (!sys || !nodes) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: NULL argument", fn);
    return VEXO_INVALID_ID;
  }
  // An empty operand list has no neutral element to return, so it is an error rather than an empty
  // region.
  if (count == 0) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "%s: no operands", fn);
    return VEXO_INVALID_ID;
  }
  // Only the first operand is range-checked here, because with count 1 op never runs and nodes[0]
  // is returned as it is. Later operands go straight to op.
  if (nodes[0] >= sys->nodes.count) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ID, "%s: node %u out of range (have %zu nodes)", fn, (unsigned)nodes[0],
                          sys->nodes.count);
    return VEXO_INVALID_ID;
  }
  vexo_node_id_t acc = nodes[0];
  // Example: nodes {a, b, c} gives op(op(a, b), c). Once op returns VEXO_INVALID_ID the loop stops
  // and that id is returned, while nodes built by earlier steps stay in the system.
  for (size_t i = 1; i < count && acc != VEXO_INVALID_ID; ++i) acc = op(sys, acc, nodes[i]);
  return acc;
}

int not_implemented(const char* fn, const char* what) {
  // Records VEXO_ERR_NOT_IMPLEMENTED with the function and feature names. It returns -1 so that
  // int-returning shells can return its result directly.
  vexo_set_error_detail(VEXO_ERR_NOT_IMPLEMENTED, "%s: %s is not available yet", fn, what);
  return -1;
}

}  // namespace

extern "C" {

const char* vexo_version(void) { return "0.1.0"; }

vexo_system_t* vexo_create(void) {
  vexo_system_t* sys = vexo_system_create();
  // Only this creation path records an error; the underlying create call is expected to return
  // NULL on allocation failure.
  if (!sys) vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "Failed to allocate CSG system");
  return sys;
}

void vexo_destroy(vexo_system_t* sys) { vexo_system_destroy(sys); }

void vexo_reset(vexo_system_t* sys) { vexo_system_reset(sys); }

// A NULL system yields the default configuration instead of an error.
vexo_config_t vexo_get_config(const vexo_system_t* sys) { return sys ? sys->config : VEXO_CONFIG_DEFAULT; }

int vexo_set_config(vexo_system_t* sys, const vexo_config_t* config) {
  if (!sys || !config) return 0;
  char why[160];
  // The new configuration is copied in only after every field passes. A rejected one leaves the
  // old configuration in force, and its message is prefixed with the setter's name.
  if (config_problem(*config, why, sizeof why)) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "vexo_set_config: %s", why);
    return -1;
  }
  sys->config = *config;
  return 0;
}

// --- surfaces -------------------------------------------------------------

int vexo_plane_surface(vexo_system_t* sys, int32_t surface_id, double a, double b, double c, double d) {
  // Each surface shell only builds the record and names itself for error messages. Numbering,
  // validation, deduplication and storage all happen in add_surface.
  return add_surface(sys, "vexo_plane_surface", surface_id, VEXO_PRIMITIVE_PLANE, vexo_make_plane(a, b, c, d));
}

int vexo_sphere_surface(vexo_system_t* sys, int32_t surface_id, double cx, double cy, double cz, double r) {
  return add_surface(sys, "vexo_sphere_surface", surface_id, VEXO_PRIMITIVE_SPHERE, vexo_make_sphere(cx, cy, cz, r));
}

int vexo_cylinder_x_surface(vexo_system_t* sys, int32_t surface_id, double cy, double cz, double r) {
  return add_surface(sys, "vexo_cylinder_x_surface", surface_id, VEXO_PRIMITIVE_CYLINDER_X,
                     vexo_make_cylinder_x(cy, cz, r));
}

int vexo_cylinder_y_surface(vexo_system_t* sys, int32_t surface_id, double cx, double cz, double r) {
  return add_surface(sys, "vexo_cylinder_y_surface", surface_id, VEXO_PRIMITIVE_CYLINDER_Y,
                     vexo_make_cylinder_y(cx, cz, r));
}

int vexo_cylinder_z_surface(vexo_system_t* sys, int32_t surface_id, double cx, double cy, double r) {
  return add_surface(sys, "vexo_cylinder_z_surface", surface_id, VEXO_PRIMITIVE_CYLINDER_Z,
                     vexo_make_cylinder_z(cx, cy, r));
}

int vexo_box_surface(vexo_system_t* sys, int32_t surface_id, double xmin, double xmax, double ymin, double ymax,
                     double zmin, double zmax) {
  return add_surface(sys, "vexo_box_surface", surface_id, VEXO_PRIMITIVE_RPP,
                     vexo_make_box(xmin, xmax, ymin, ymax, zmin, zmax));
}

int vexo_cone_x_surface(vexo_system_t* sys, int32_t surface_id, double cx, double cy, double cz, double t_squared) {
  // The three cone shells share cone() and differ only in the kind passed. Apex and t_squared are
  // the four compared doubles.
  return add_surface(sys, "vexo_cone_x_surface", surface_id, VEXO_PRIMITIVE_CONE_X, cone(cx, cy, cz, t_squared));
}

int vexo_cone_y_surface(vexo_system_t* sys, int32_t surface_id, double cx, double cy, double cz, double t_squared) {
  return add_surface(sys, "vexo_cone_y_surface", surface_id, VEXO_PRIMITIVE_CONE_Y, cone(cx, cy, cz, t_squared));
}

int vexo_cone_z_surface(vexo_system_t* sys, int32_t surface_id, double cx, double cy, double cz, double t_squared) {
  return add_surface(sys, "vexo_cone_z_surface", surface_id, VEXO_PRIMITIVE_CONE_Z, cone(cx, cy, cz, t_squared));
}

int vexo_torus_x_surface(vexo_system_t* sys, int32_t surface_id, double cx, double cy, double cz,
                         double major_radius, double minor_radius) {
  return add_surface(sys, "vexo_torus_x_surface", surface_id, VEXO_PRIMITIVE_TORUS_X,
                     torus(VEXO_AXIS_X, cx, cy, cz, major_radius, minor_radius));
}

int vexo_torus_y_surface(vexo_system_t* sys, int32_t surface_id, double cx, double cy, double cz,
                         double major_radius, double minor_radius) {
  return add_surface(sys, "vexo_torus_y_surface", surface_id, VEXO_PRIMITIVE_TORUS_Y,
                     torus(VEXO_AXIS_Y, cx, cy, cz, major_radius, minor_radius));
}

int vexo_torus_z_surface(vexo_system_t* sys, int32_t surface_id, double cx, double cy, double cz,
                         double major_radius, double minor_radius) {
  return add_surface(sys, "vexo_torus_z_surface", surface_id, VEXO_PRIMITIVE_TORUS_Z,
                     torus(VEXO_AXIS_Z, cx, cy, cz, major_radius, minor_radius));
}

int vexo_quadric_surface(vexo_system_t* sys, int32_t surface_id, double A, double B, double C, double D, double E,
                         double F, double G, double H, double I, double J) {
  // Coefficients go in A..J order into the 10-element record array, which is the run of doubles
  // the comparison helpers read for quadrics.
  const double coeffs[10] = {A, B, C, D, E, F, G, H, I, J};
  return add_surface(sys, "vexo_quadric_surface", surface_id, VEXO_PRIMITIVE_QUADRIC, vexo_make_quadric(coeffs));
}

int vexo_rcc_surface(vexo_system_t* sys, int32_t surface_id, double base_x, double base_y, double base_z,
                     double height_x, double height_y, double height_z, double radius) {
  // Macrobody shells start from zeroed() and brace-assign the member fields in record order, which
  // matches the parameter order.
  vexo_primitive_data_t d = zeroed();
  d.rcc = {base_x, base_y, base_z, height_x, height_y, height_z, radius};
  return add_surface(sys, "vexo_rcc_surface", surface_id, VEXO_PRIMITIVE_RCC, d);
}

int vexo_box_general_surface(vexo_system_t* sys, int32_t surface_id, double corner_x, double corner_y,
                             double corner_z, double v1_x, double v1_y, double v1_z, double v2_x, double v2_y,
                             double v2_z, double v3_x, double v3_y, double v3_z) {
  vexo_primitive_data_t d = zeroed();
  d.box_general = {corner_x, corner_y, corner_z, v1_x, v1_y, v1_z, v2_x, v2_y, v2_z, v3_x, v3_y, v3_z};
  return add_surface(sys, "vexo_box_general_surface", surface_id, VEXO_PRIMITIVE_BOX, d);
}

int vexo_sph_surface(vexo_system_t* sys, int32_t surface_id, double cx, double cy, double cz, double r) {
  vexo_primitive_data_t d = zeroed();
  d.sph = {cx, cy, cz, r};
  return add_surface(sys, "vexo_sph_surface", surface_id, VEXO_PRIMITIVE_SPH, d);
}

int vexo_trc_surface(vexo_system_t* sys, int32_t surface_id, double base_x, double base_y, double base_z,
                     double height_x, double height_y, double height_z, double base_radius, double top_radius) {
  vexo_primitive_data_t d = zeroed();
  d.trc = {base_x, base_y, base_z, height_x, height_y, height_z, base_radius, top_radius};
  return add_surface(sys, "vexo_trc_surface", surface_id, VEXO_PRIMITIVE_TRC, d);
}

int vexo_ell_surface(vexo_system_t* sys, int32_t surface_id, double v1_x, double v1_y, double v1_z, double v2_x,
                     double v2_y, double v2_z, double major_axis_len) {
  vexo_primitive_data_t d = zeroed();
  d.ell = {v1_x, v1_y, v1_z, v2_x, v2_y, v2_z, major_axis_len};
  return add_surface(sys, "vexo_ell_surface", surface_id, VEXO_PRIMITIVE_ELL, d);
}

int vexo_rec_surface(vexo_system_t* sys, int32_t surface_id, double base_x, double base_y, double base_z,
                     double height_x, double height_y, double height_z, double axis1_x, double axis1_y,
                     double axis1_z, double axis2_x, double axis2_y, double axis2_z) {
  vexo_primitive_data_t d = zeroed();
  d.rec = {base_x, base_y, base_z, height_x, height_y, height_z, axis1_x, axis1_y, axis1_z, axis2_x, axis2_y, axis2_z};
  return add_surface(sys, "vexo_rec_surface", surface_id, VEXO_PRIMITIVE_REC, d);
}

int vexo_wed_surface(vexo_system_t* sys, int32_t surface_id, double vertex_x, double vertex_y, double vertex_z,
                     double v1_x, double v1_y, double v1_z, double v2_x, double v2_y, double v2_z, double v3_x,
                     double v3_y, double v3_z) {
  vexo_primitive_data_t d = zeroed();
  d.wed = {vertex_x, vertex_y, vertex_z, v1_x, v1_y, v1_z, v2_x, v2_y, v2_z, v3_x, v3_y, v3_z};
  return add_surface(sys, "vexo_wed_surface", surface_id, VEXO_PRIMITIVE_WED, d);
}

int vexo_rhp_surface(vexo_system_t* sys, int32_t surface_id, double base_x, double base_y, double base_z,
                     double height_x, double height_y, double height_z, double r1_x, double r1_y, double r1_z,
                     double r2_x, double r2_y, double r2_z, double r3_x, double r3_y, double r3_z) {
  vexo_primitive_data_t d = zeroed();
  d.rhp = {base_x, base_y, base_z, height_x, height_y, height_z, r1_x, r1_y, r1_z,
           r2_x,   r2_y,   r2_z,   r3_x,     r3_y,     r3_z};
  return add_surface(sys, "vexo_rhp_surface", surface_id, VEXO_PRIMITIVE_RHP, d);
}

int vexo_arb_surface(vexo_system_t* sys, int32_t surface_id, const double* corners, int32_t num_corners,
                     const int32_t* faces, int32_t num_faces) {
  const char* fn = "vexo_arb_surface";
  // Both arrays are dereferenced by the copy loops below, so NULL is refused before any bounds are
  // looked at.
  if (!sys || !corners || !faces) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: NULL argument", fn);
    return -1;
  }
  // The record holds at most 8 corners and 6 faces; the validator checks the
  // lower bounds and the geometry.
  if (num_corners < 0 || num_corners > 8 || num_faces < 0 || num_faces > 6) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "%s: surface %d: %d corners and %d faces (at most 8 and 6)", fn,
                          (int)surface_id, (int)num_corners, (int)num_faces);
    return -1;
  }
  vexo_primitive_data_t d = zeroed();
  // Corners arrive flat, three doubles per corner: corner i is corners[3i..3i+2], so 8 corners
  // read corners[0..23]. The bounds check above keeps i within the 8-row array.
  for (int32_t i = 0; i < num_corners; ++i)
    for (int k = 0; k < 3; ++k) d.arb.corners[i][k] = corners[3 * i + k];
  // Faces arrive as four ints per row, so 6 faces read faces[0..23]. Rows beyond num_faces stay
  // zero from zeroed(), which the header defines as unused.
  for (int32_t f = 0; f < num_faces; ++f)
    for (int k = 0; k < 4; ++k) d.arb.faces[f][k] = faces[4 * f + k];
  // The counts are stored as given. They are already within 0-8 and 0-6 here, which the clamping
  // readers arb_corner_count and arb_face_count rely on.
  d.arb.num_corners = num_corners;
  d.arb.num_faces = num_faces;
  return add_surface(sys, fn, surface_id, VEXO_PRIMITIVE_ARB, d);
}

// --- regions --------------------------------------------------------------

vexo_node_id_t vexo_halfspace(const vexo_system_t* sys, size_t surface_index, int sense) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_halfspace: system is NULL");
    return VEXO_INVALID_ID;
  }
  if (surface_index >= sys->surfaces.count) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ID, "vexo_halfspace: surface index %zu out of range (have %zu surfaces)",
                          surface_index, sys->surfaces.count);
    return VEXO_INVALID_ID;
  }
  const vexo_surface_entry_t& s = sys->surfaces.data[surface_index];
  // Any sense >= 0 selects the plus leaf: sense -5 gives neg_node, while 0 and 3 give pos_node.
  // The leaves were built with the surface, so no node is created here.
  return sense < 0 ? s.neg_node : s.pos_node;
}

vexo_node_id_t vexo_union(vexo_system_t* sys, vexo_node_id_t a, vexo_node_id_t b) {
  return vexo_create_union(sys, a, b);
}

vexo_node_id_t vexo_intersection(vexo_system_t* sys, vexo_node_id_t a, vexo_node_id_t b) {
  return vexo_create_intersection(sys, a, b);
}

vexo_node_id_t vexo_difference(vexo_system_t* sys, vexo_node_id_t a, vexo_node_id_t b) {
  return vexo_create_difference(sys, a, b);
}

vexo_node_id_t vexo_complement(vexo_system_t* sys, vexo_node_id_t a) { return vexo_create_complement(sys, a); }

vexo_node_id_t vexo_union_n(vexo_system_t* sys, const vexo_node_id_t* nodes, size_t count) {
  // Folds with vexo_create_union. A single node is returned unchanged without building anything.
  return fold(sys, nodes, count, vexo_create_union, "vexo_union_n");
}

vexo_node_id_t vexo_intersection_n(vexo_system_t* sys, const vexo_node_id_t* nodes, size_t count) {
  return fold(sys, nodes, count, vexo_create_intersection, "vexo_intersection_n");
}

// --- nodes ----------------------------------------------------------------

int vexo_node_operation(const vexo_system_t* sys, vexo_node_id_t node) {
  const vexo_node_t* n = node_at(sys, node, "vexo_node_operation");
  // The raw operation code of the node, so leaves report VEXO_OP_PRIMITIVE.
  return n ? (int)VEXO_NODE_OP(n) : 0;
}

vexo_node_id_t vexo_node_left(const vexo_system_t* sys, vexo_node_id_t node) {
  // operation_at refuses leaves, so data.op is read only on operation nodes.
  const vexo_node_t* n = operation_at(sys, node, "vexo_node_left");
  return n ? n->data.op.left : VEXO_INVALID_ID;
}

vexo_node_id_t vexo_node_right(const vexo_system_t* sys, vexo_node_id_t node) {
  const vexo_node_t* n = operation_at(sys, node, "vexo_node_right");
  if (!n) return VEXO_INVALID_ID;
  // A complement has only a left operand, so its right field is never returned.
  if (VEXO_NODE_OP(n) == VEXO_OP_COMPLEMENT) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "vexo_node_right: node %u is a complement", (unsigned)node);
    return VEXO_INVALID_ID;
  }
  return n->data.op.right;
}

vexo_primitive_type_t vexo_node_primitive_type(const vexo_system_t* sys, vexo_node_id_t node) {
  // leaf_at refuses operation nodes, so data.primitive is read only on leaves.
  const vexo_node_t* n = leaf_at(sys, node, "vexo_node_primitive_type");
  return n ? n->data.primitive.prim_type : VEXO_PRIMITIVE_INVALID;
}

vexo_primitive_id_t vexo_node_primitive_id(const vexo_system_t* sys, vexo_node_id_t node) {
  const vexo_node_t* n = leaf_at(sys, node, "vexo_node_primitive_id");
  return n ? n->data.primitive.primitive_id : VEXO_INVALID_ID;
}

int vexo_node_primitive_data(const vexo_system_t* sys, vexo_node_id_t node, vexo_primitive_data_t* out) {
  const vexo_node_t* n = leaf_at(sys, node, "vexo_node_primitive_data");
  if (!n) return -1;
  if (!out) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_node_primitive_data: output is NULL");
    return -1;
  }
  vexo_primitive_id_t p = n->data.primitive.primitive_id;
  // The leaf's primitive id is range-checked before indexing, so a leaf naming a primitive past
  // the array records VEXO_ERR_INVALID_ID instead of reading out of bounds. sys is non-NULL here
  // because leaf_at succeeded.
  if (p >= sys->primitives.count) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ID, "vexo_node_primitive_data: node %u names primitive %u of %zu",
                          (unsigned)node, (unsigned)p, sys->primitives.count);
    return -1;
  }
  *out = sys->primitives.data[p].data;
  return 0;
}

int vexo_node_sense(const vexo_system_t* sys, vexo_node_id_t node) {
  const vexo_node_t* n = leaf_at(sys, node, "vexo_node_sense");
  return n ? n->data.primitive.sense : 0;
}

int32_t vexo_node_surface_id(const vexo_system_t* sys, vexo_node_id_t node) {
  const vexo_node_t* n = leaf_at(sys, node, "vexo_node_surface_id");
  // 0 stands for failure, since surface numbers the constructors store are never INT32_MIN or
  // INT32_MAX but may be any other value.
  return n ? n->data.primitive.mc_surface_id : 0;
}

// --- validation -----------------------------------------------------------

int vexo_validate(const vexo_system_t* sys) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_validate: system is NULL");
    return 1;
  }
  // Counts every problem instead of stopping at the first, logging each at WARN level with the
  // node or cell concerned.
  int problems = 0;
  const size_t n_nodes = sys->nodes.count;
  for (size_t i = 0; i < n_nodes; ++i) {
    const vexo_node_t& node = sys->nodes.data[i];
    const unsigned op = VEXO_NODE_OP(&node);
    // Leaves have no operands, so only their primitive id is checked before moving on.
    if (op == VEXO_OP_PRIMITIVE) {
      if (node.data.primitive.primitive_id >= sys->primitives.count) {
        VEXO_LOG_WARN("vexo_validate: leaf %zu names primitive %u of %zu", i,
                      (unsigned)node.data.primitive.primitive_id, sys->primitives.count);
        ++problems;
      }
      continue;
    }
    // Any code above VEXO_OP_COMPLEMENT counts as unknown, and its operand fields are not read.
    if (op > VEXO_OP_COMPLEMENT) {
      VEXO_LOG_WARN("vexo_validate: node %zu has unknown operation %u", i, op);
      ++problems;
      continue;
    }
    if (node.data.op.left >= n_nodes) {
      VEXO_LOG_WARN("vexo_validate: node %zu has invalid left operand %u", i, (unsigned)node.data.op.left);
      ++problems;
    }
    // A complement's right field is skipped, because it has no right operand.
    if (op != VEXO_OP_COMPLEMENT && node.data.op.right >= n_nodes) {
      VEXO_LOG_WARN("vexo_validate: node %zu has invalid right operand %u", i, (unsigned)node.data.op.right);
      ++problems;
    }
  }
  // Cell roots are checked against the node count taken before the loops.
  for (size_t c = 0; c < sys->cells.count; ++c)
    if (sys->cells.data[c].root_node_id >= n_nodes) {
      VEXO_LOG_WARN("vexo_validate: cell %d has invalid root %u", (int)sys->cells.data[c].mc_cell_id,
                    (unsigned)sys->cells.data[c].root_node_id);
      ++problems;
    }
  return problems;
}

// --- caches ---------------------------------------------------------------

int vexo_build_spatial_index(vexo_system_t* sys) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_build_spatial_index: system is NULL");
    return -1;
  }
  // Only the spatial bit is requested. The prepare call brings in what that cache needs and
  // returns 0 or -1, which is passed back unchanged.
  return vexo_system_prepare_query_caches(sys, VEXO_QUERY_CACHE_SPATIAL);
}

size_t vexo_spatial_index_instance_count(const vexo_system_t* sys) {
  // A NULL system counts as having no index, and no error is recorded.
  return sys ? vexo_spatial_get_instance_count(sys) : 0;
}

// --- structure ---------------------------------------------------------------

int vexo_flatten(vexo_system_t* sys, int32_t universe_id) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_flatten: system is NULL");
    return -1;
  }
  // Starts from VEXO_FLATTEN_DEFAULT and overrides only the starting universe, so every other
  // flatten setting keeps its default.
  vexo_flatten_config_t config = VEXO_FLATTEN_DEFAULT;
  config.starting_universe_id = universe_id;
  return vexo_flatten_in_place(sys, &config);
}

vexo_system_t* vexo_extract_universe(const vexo_system_t* sys, int32_t universe_id) {
  // The public name is passed down so that errors recorded inside carry it.
  return vexo::extract_universe(sys, universe_id, "vexo_extract_universe");
}

vexo_system_t* vexo_extract_region(const vexo_system_t* sys, const vexo_bbox_t* bbox) {
  // bbox is checked here because it is dereferenced to pass the box by value.
  if (!bbox) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_extract_region: bbox is NULL");
    return nullptr;
  }
  return vexo::extract_region(sys, *bbox, "vexo_extract_region");
}

// --- not available yet ---------------------------------------------------------

struct void_result* vexo_void_generate_in_bbox(vexo_system_t*, const vexo_bbox_t*) {
  not_implemented("vexo_void_generate_in_bbox", "void generation");
  return nullptr;
}

struct void_result* vexo_void_generate_in_region(vexo_system_t*, vexo_node_id_t) {
  not_implemented("vexo_void_generate_in_region", "void generation");
  return nullptr;
}

int vexo_void_merge(vexo_system_t*, struct void_result*) {
  return not_implemented("vexo_void_merge", "void generation");
}

// Returns a count of 0 alongside the recorded error, since a size_t cannot carry -1.
size_t vexo_void_count(const struct void_result*) {
  not_implemented("vexo_void_count", "void generation");
  return 0;
}

int vexo_void_get(const struct void_result*, size_t, vexo_bbox_t*, vexo_node_id_t*) {
  return not_implemented("vexo_void_get", "void generation");
}

void vexo_void_free(struct void_result* result) {
  // Nothing can have been generated; a NULL result is the only one there is.
  if (result) not_implemented("vexo_void_free", "void generation");
}

}  // extern "C"
