// Per-kind box kernels and the boxes of plane sets.
#pragma once

#include <cstddef>

#include "bbox.h"
#include "vexo_types.h"

struct vexo_system;

namespace vexo {

// The linear constraint a*x + b*y + c*z <= d.
struct halfspace_t {
  double a, b, c, d;
};

enum class plane_set_result {
  bounded,    // out holds the box of the region's vertices
  unbounded,  // some direction leaves the region: no finite box
  empty,      // bounded, but no vertex satisfies every constraint
};

// Box of the intersection of n half-spaces by vertex enumeration. The region
// is first proved bounded (the normals leave no recession direction), so a
// box is never built from the vertices of an unbounded region. Vertices
// satisfy every constraint within 1e-9 (normals are normalised first).
plane_set_result plane_set_bbox(const halfspace_t* hs, size_t n, vexo_bbox_t* out);

// Box of a tree made only of intersections of plane leaves: the box of its
// vertices widened by 1 on every side. -1 when the tree holds another node
// kind or more than 64 planes, has fewer than 3 planes, is unbounded, or has
// no vertex.
int tighten_bbox_vertex_enum(const vexo_system* sys, vexo_node_id_t root, vexo_bbox_t* out);

vexo_bbox_t bbox_plane(const vexo_primitive_data_t* d);
vexo_bbox_t bbox_sphere(const vexo_primitive_data_t* d);
vexo_bbox_t bbox_sph(const vexo_primitive_data_t* d);
vexo_bbox_t bbox_cylinder_x(const vexo_primitive_data_t* d);
vexo_bbox_t bbox_cylinder_y(const vexo_primitive_data_t* d);
vexo_bbox_t bbox_cylinder_z(const vexo_primitive_data_t* d);
vexo_bbox_t bbox_cone_x(const vexo_primitive_data_t* d);
vexo_bbox_t bbox_cone_y(const vexo_primitive_data_t* d);
vexo_bbox_t bbox_cone_z(const vexo_primitive_data_t* d);
vexo_bbox_t bbox_box(const vexo_primitive_data_t* d);
vexo_bbox_t bbox_quadric(const vexo_primitive_data_t* d);
vexo_bbox_t bbox_torus_x(const vexo_primitive_data_t* d);
vexo_bbox_t bbox_torus_y(const vexo_primitive_data_t* d);
vexo_bbox_t bbox_torus_z(const vexo_primitive_data_t* d);
vexo_bbox_t bbox_rcc(const vexo_primitive_data_t* d);
vexo_bbox_t bbox_box_general(const vexo_primitive_data_t* d);
vexo_bbox_t bbox_trc(const vexo_primitive_data_t* d);
vexo_bbox_t bbox_ell(const vexo_primitive_data_t* d);
vexo_bbox_t bbox_rec(const vexo_primitive_data_t* d);
vexo_bbox_t bbox_wed(const vexo_primitive_data_t* d);
vexo_bbox_t bbox_rhp(const vexo_primitive_data_t* d);
vexo_bbox_t bbox_arb(const vexo_primitive_data_t* d);

}  // namespace vexo
