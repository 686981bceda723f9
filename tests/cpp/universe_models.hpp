// Nested models built through the C interface, shared by the universe,
// flattening and extraction tests and the point-location benchmark.
//
// Materials are numbered 1 fuel, 2 clad, 3 water, 4 reflector, 5 outer
// water; they sit at indices 0-4.
#pragma once

#include <cmath>
#include <vector>

#include "vexo.h"

namespace universe_models {

constexpr int k_pins = 17;
constexpr double k_pitch = 1.26;       // cm
constexpr double k_fuel_r = 0.4096;    // cm
constexpr double k_clad_r = 0.475;     // cm
constexpr double k_guide_r = 0.56;     // guide tube inner radius
constexpr double k_guide_out = 0.60;   // guide tube outer radius
constexpr double k_half = k_pins * k_pitch / 2;  // 10.71: lattice half-width
constexpr double k_gap = 11.0;         // assembly container half-width
constexpr double k_height = 100.0;     // half-height

inline vexo_node_id_t leaf(vexo_system_t* s, vexo_primitive_type_t type, vexo_primitive_data_t d, int sense,
                           int32_t surface = 0) {
  int8_t inverted = 0;
  vexo_primitive_id_t p = vexo_get_or_create_primitive(s, type, &d, &inverted);
  return vexo_add_primitive_node(s, p, (int8_t)sense, inverted, surface);
}

inline vexo_node_id_t plane(vexo_system_t* s, double a, double b, double c, double d, int sense) {
  vexo_primitive_data_t p{};
  p.plane = {a, b, c, d};
  return leaf(s, VEXO_PRIMITIVE_PLANE, p, sense);
}

inline vexo_node_id_t cyl_z(vexo_system_t* s, double cx, double cy, double r, int sense) {
  vexo_primitive_data_t p{};
  p.cyl_z = {cx, cy, r};
  return leaf(s, VEXO_PRIMITIVE_CYLINDER_Z, p, sense);
}

inline vexo_node_id_t sphere(vexo_system_t* s, double cx, double cy, double cz, double r, int sense) {
  vexo_primitive_data_t p{};
  p.sphere = {cx, cy, cz, r};
  return leaf(s, VEXO_PRIMITIVE_SPHERE, p, sense);
}

inline vexo_node_id_t box(vexo_system_t* s, double x0, double x1, double y0, double y1, double z0, double z1) {
  const vexo_node_id_t ids[6] = {plane(s, 1, 0, 0, -x0, +1), plane(s, 1, 0, 0, -x1, -1),
                                 plane(s, 0, 1, 0, -y0, +1), plane(s, 0, 1, 0, -y1, -1),
                                 plane(s, 0, 0, 1, -z0, +1), plane(s, 0, 0, 1, -z1, -1)};
  return vexo_create_intersection_many(s, ids, 6);
}

inline void add_materials(vexo_system_t* s) {
  for (int m = 1; m <= 5; ++m) vexo_add_material(s, m);
}

// Cell with material number `mat` (index mat - 1; 0 = void) in universe u.
inline int cell(vexo_system_t* s, int32_t id, vexo_node_id_t region, int mat, int32_t u) {
  return vexo_add_cell(s, id, region, mat - 1, mat ? 1.0 : 0.0, u);
}

// Pin universe: fuel (r_in, material 1 or 3 for a guide tube), clad ring,
// water outside; unbounded (the lattice element bounds it).
inline void pin_universe(vexo_system_t* s, int32_t u, int32_t first_cell, double r_in, double r_out, int inner_mat) {
  cell(s, first_cell, cyl_z(s, 0, 0, r_in, -1), inner_mat, u);
  cell(s, first_cell + 1, vexo_create_intersection(s, cyl_z(s, 0, 0, r_out, -1), cyl_z(s, 0, 0, r_in, +1)), 2, u);
  cell(s, first_cell + 2, cyl_z(s, 0, 0, r_out, +1), 3, u);
}

// Guide tubes where i and j are both 2 mod 3 (offsets 0..16).
inline bool guide_tube(int i, int j) { return i % 3 == 2 && j % 3 == 2; }

// Universes: 1 fuel pin, 2 guide tube, 10 the 17 x 17 lattice (one lattice
// cell 100, lower-left (-10.71, -10.71), pitch 1.26, a single layer), 20 the
// assembly (cell 200 = [-10.71, 10.71]^2 x [-100, 100] filled with 10, cell
// 201 = water gap out to +-11).
inline void assembly_universes(vexo_system_t* s) {
  pin_universe(s, 1, 1, k_fuel_r, k_clad_r, 1);
  pin_universe(s, 2, 4, k_guide_r, k_guide_out, 3);
  std::vector<int32_t> fill;
  for (int i = 0; i < k_pins; ++i)
    for (int j = 0; j < k_pins; ++j) fill.push_back(guide_tube(i, j) ? 2 : 1);
  const int lat = cell(s, 100, box(s, -k_half, k_half, -k_half, k_half, -k_height, k_height), 0, 10);
  const int32_t dims[6] = {0, k_pins - 1, 0, k_pins - 1, 0, 0};
  const double pitch[3] = {k_pitch, k_pitch, 0};
  const double ll[3] = {-k_half, -k_half, 0};
  vexo_cell_set_lattice(s, (size_t)lat, 1, dims, pitch, ll, fill.data(), fill.size());
  const int inner = cell(s, 200, box(s, -k_half, k_half, -k_half, k_half, -k_height, k_height), 0, 20);
  vexo_set_cell_fill(s, (size_t)inner, 10, 0);
  cell(s, 201,
       vexo_create_difference(s, box(s, -k_gap, k_gap, -k_gap, k_gap, -k_height, k_height),
                              box(s, -k_half, k_half, -k_half, k_half, -k_height, k_height)),
       3, 20);
}

// Transformation 1: displacement (30, 5, 0), x' = +y, y' = -x, z' = z. A
// point of universe 20 at (lx, ly, lz) lies at (30 - ly, 5 + lx, lz).
inline void add_quarter_turn(vexo_system_t* s) {
  const double tr[12] = {30, 5, 0, 0, 1, 0, -1, 0, 0, 0, 0, 1};
  vexo_add_transform(s, 1, tr, 12, false);
}

// Universe 0: cell 1000, the box [19, 41] x [-6, 16] x [-100, 100] filled
// with universe 20 through transformation 1 (the assembly's image), and
// cell 1001, reflector (material 4) out to [0, 60] x [-15, 25].
inline void assembly_model(vexo_system_t* s) {
  add_materials(s);
  assembly_universes(s);
  add_quarter_turn(s);
  const int core = cell(s, 1000, box(s, 30 - k_gap, 30 + k_gap, 5 - k_gap, 5 + k_gap, -k_height, k_height), 0, 0);
  vexo_set_cell_fill(s, (size_t)core, 20, 1);
  cell(s, 1001,
       vexo_create_difference(s, box(s, 0, 60, -15, 25, -k_height, k_height),
                              box(s, 30 - k_gap, 30 + k_gap, 5 - k_gap, 5 + k_gap, -k_height, k_height)),
       4, 0);
}

// Just the assembly in universe 0: cell 1000 = the gap box filled with 20.
inline void bare_assembly_model(vexo_system_t* s) {
  add_materials(s);
  assembly_universes(s);
  const int core = cell(s, 1000, box(s, -k_gap, k_gap, -k_gap, k_gap, -k_height, k_height), 0, 0);
  vexo_set_cell_fill(s, (size_t)core, 20, 0);
}

// The lattice alone in universe 0: cell 1000, the lattice's extent
// [-10.71, 10.71]^2 x [-100, 100], filled with universe 10 (depth 2).
inline void lattice_assembly_model(vexo_system_t* s) {
  add_materials(s);
  assembly_universes(s);
  const int core = cell(s, 1000, box(s, -k_half, k_half, -k_half, k_half, -k_height, k_height), 0, 0);
  vexo_set_cell_fill(s, (size_t)core, 10, 0);
}

// Three levels of lattices: a 3 x 3 core lattice (universe 50, pitch 22,
// lower-left (-33, -33)) of assemblies (universe 20), in a container.
inline void core_model(vexo_system_t* s) {
  add_materials(s);
  assembly_universes(s);
  std::vector<int32_t> fill(9, 20);
  const int lat = cell(s, 500, box(s, -11, 11, -11, 11, -k_height, k_height), 0, 50);
  const int32_t dims[6] = {0, 2, 0, 2, 0, 0};
  const double pitch[3] = {2 * k_gap, 2 * k_gap, 0};
  const double ll[3] = {-3 * k_gap, -3 * k_gap, 0};
  vexo_cell_set_lattice(s, (size_t)lat, 1, dims, pitch, ll, fill.data(), fill.size());
  const int core = cell(s, 1000, box(s, -3 * k_gap, 3 * k_gap, -3 * k_gap, 3 * k_gap, -k_height, k_height), 0, 0);
  vexo_set_cell_fill(s, (size_t)core, 50, 0);
}

// Hexagonal lattice, pitch 2, dims -2:2 -2:2 0:0 in universe 30 (cell 300);
// elements with |i + j| <= 2 hold pin universe 3 (fuel r 0.5, clad to 0.6,
// water), the others are empty (0). Universe 0: cell 3000, the cylinder
// r = 6, |z| <= 10, filled with 30. With `outer`, universe 40 (cell 400,
// water of material 5 inside a sphere of radius 100) fills the rest.
inline void hex_model(vexo_system_t* s, int orientation, bool outer) {
  add_materials(s);
  pin_universe(s, 3, 31, 0.5, 0.6, 1);
  std::vector<int32_t> fill;
  for (int i = -2; i <= 2; ++i)
    for (int j = -2; j <= 2; ++j) fill.push_back(std::abs(i + j) <= 2 ? 3 : 0);
  const int lat = cell(s, 300, cyl_z(s, 0, 0, 6, -1), 0, 30);
  const int32_t dims[6] = {-2, 2, -2, 2, 0, 0};
  const double pitch[3] = {2, 0, 0};
  const double ll[3] = {0, 0, 0};
  vexo_cell_set_lattice(s, (size_t)lat, 2, dims, pitch, ll, fill.data(), fill.size());
  vexo_cell_set_lattice_orientation(s, (size_t)lat, orientation);
  if (outer) {
    cell(s, 400, sphere(s, 0, 0, 0, 100, -1), 5, 40);
    vexo_cell_set_lattice_outer(s, (size_t)lat, 40);
  }
  const vexo_node_id_t slab[2] = {plane(s, 0, 0, 1, 10, +1), plane(s, 0, 0, 1, -10, -1)};
  const int container =
      cell(s, 3000, vexo_create_intersection(s, cyl_z(s, 0, 0, 6, -1), vexo_create_intersection_many(s, slab, 2)),
           0, 0);
  vexo_set_cell_fill(s, (size_t)container, 30, 0);
}

}  // namespace universe_models
