/*
 * vexo_types.h - identifiers, boxes, primitive records and CSG nodes.
 *
 * Plain C99: every record here is shared between the C interface and the
 * C++ implementation, so no C++ syntax may appear.
 */
#ifndef VEXO_TYPES_H
#define VEXO_TYPES_H

#include <stddef.h>
#include <stdint.h>
#include <stdbool.h>

#include "vexo_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Positions in a system's arrays. The all-ones value means "none" or failure. */
typedef uint32_t vexo_node_id_t;
typedef uint32_t vexo_primitive_id_t;
typedef uint32_t vexo_material_id_t;

#define VEXO_INVALID_ID ((uint32_t)0xFFFFFFFFu)

/* Box order: min_x, max_x, min_y, max_y, min_z, max_z. */
typedef struct vexo_bbox {
  double min_x, max_x;
  double min_y, max_y;
  double min_z, max_z;
} vexo_bbox_t;

/* Half-extent of the "infinite" box and of a complement's box. */
#define VEXO_BBOX_INFINITE 1e10
#define VEXO_BBOX_COMPLEMENT 1e6

typedef enum vexo_operation {
  VEXO_OP_PRIMITIVE = 0,
  VEXO_OP_UNION = 1,
  VEXO_OP_INTERSECTION = 2,
  VEXO_OP_DIFFERENCE = 3,
  VEXO_OP_COMPLEMENT = 4
} vexo_operation_t;

typedef enum vexo_primitive_type {
  VEXO_PRIMITIVE_INVALID = 0,
  VEXO_PRIMITIVE_PLANE = 1,
  VEXO_PRIMITIVE_SPHERE = 2,
  VEXO_PRIMITIVE_CYLINDER_X = 3,
  VEXO_PRIMITIVE_CYLINDER_Y = 4,
  VEXO_PRIMITIVE_CYLINDER_Z = 5,
  VEXO_PRIMITIVE_CONE_X = 6,
  VEXO_PRIMITIVE_CONE_Y = 7,
  VEXO_PRIMITIVE_CONE_Z = 8,
  VEXO_PRIMITIVE_RPP = 9,
  VEXO_PRIMITIVE_QUADRIC = 10,
  VEXO_PRIMITIVE_TORUS_X = 11,
  VEXO_PRIMITIVE_TORUS_Y = 12,
  VEXO_PRIMITIVE_TORUS_Z = 13,
  VEXO_PRIMITIVE_RCC = 14,
  VEXO_PRIMITIVE_BOX = 15,
  VEXO_PRIMITIVE_SPH = 16,
  VEXO_PRIMITIVE_TRC = 17,
  VEXO_PRIMITIVE_ELL = 18,
  VEXO_PRIMITIVE_REC = 19,
  VEXO_PRIMITIVE_WED = 20,
  VEXO_PRIMITIVE_RHP = 21,
  VEXO_PRIMITIVE_ARB = 22
} vexo_primitive_type_t;

#define VEXO_PRIMITIVE_TYPE_COUNT 22

typedef enum vexo_axis { VEXO_AXIS_X = 0, VEXO_AXIS_Y = 1, VEXO_AXIS_Z = 2 } vexo_axis_t;

/* a*x + b*y + c*z + d = 0 */
typedef struct vexo_plane_data { double a, b, c, d; } vexo_plane_data_t;

typedef struct vexo_sphere_data {
  double center_x, center_y, center_z, radius;
} vexo_sphere_data_t;
typedef vexo_sphere_data_t vexo_sph_data_t;

typedef struct vexo_cylinder_x_data { double center_y, center_z, radius; } vexo_cylinder_x_data_t;
typedef struct vexo_cylinder_y_data { double center_x, center_z, radius; } vexo_cylinder_y_data_t;
typedef struct vexo_cylinder_z_data { double center_x, center_y, radius; } vexo_cylinder_z_data_t;

/* sheet_selection: 0 both nappes, +1 the nappe on the positive side of the
 * apex along the axis, -1 the negative one. */
typedef struct vexo_cone_data {
  double apex_x, apex_y, apex_z;
  double tan_angle_sq;
  int32_t sheet_selection;
} vexo_cone_data_t;
typedef vexo_cone_data_t vexo_cone_x_data_t;
typedef vexo_cone_data_t vexo_cone_y_data_t;
typedef vexo_cone_data_t vexo_cone_z_data_t;

typedef struct vexo_box_data {
  double min_x, max_x, min_y, max_y, min_z, max_z;
} vexo_box_data_t;

/* A x^2 + B y^2 + C z^2 + D xy + E yz + F zx + G x + H y + J z + K = 0 */
typedef struct vexo_quadric_data { double coeffs[10]; } vexo_quadric_data_t;

typedef struct vexo_torus_data {
  vexo_axis_t axis;
  double center_x, center_y, center_z;
  double major_radius;      /* axis to tube centre */
  double minor_radius;      /* tube semi-axis perpendicular to the axis */
  double axial_semiwidth_B; /* tube semi-axis along the axis */
} vexo_torus_data_t;

typedef struct vexo_rcc_data {
  double base_x, base_y, base_z;
  double height_x, height_y, height_z;
  double radius;
} vexo_rcc_data_t;

typedef struct vexo_box_general_data {
  double corner_x, corner_y, corner_z;
  double v1_x, v1_y, v1_z;
  double v2_x, v2_y, v2_z;
  double v3_x, v3_y, v3_z;
} vexo_box_general_data_t;

typedef struct vexo_trc_data {
  double base_x, base_y, base_z;
  double height_x, height_y, height_z;
  double base_radius, top_radius;
} vexo_trc_data_t;

/* Ellipsoid of revolution in focus form: major_axis_len is the constant sum
 * of the distances to the foci v1 and v2. */
typedef struct vexo_ell_data {
  double v1_x, v1_y, v1_z;
  double v2_x, v2_y, v2_z;
  double major_axis_len;
} vexo_ell_data_t;

typedef struct vexo_rec_data {
  double base_x, base_y, base_z;
  double height_x, height_y, height_z;
  double axis1_x, axis1_y, axis1_z;
  double axis2_x, axis2_y, axis2_z;
} vexo_rec_data_t;

typedef struct vexo_wed_data {
  double vertex_x, vertex_y, vertex_z;
  double v1_x, v1_y, v1_z;
  double v2_x, v2_y, v2_z;
  double v3_x, v3_y, v3_z;
} vexo_wed_data_t;

typedef struct vexo_rhp_data {
  double base_x, base_y, base_z;
  double height_x, height_y, height_z;
  double r1_x, r1_y, r1_z;
  double r2_x, r2_y, r2_z;
  double r3_x, r3_y, r3_z;
} vexo_rhp_data_t;

/* Faces hold 1-based corner numbers, 0 = unused. The first three corners of a
 * face are ordered so that (c2 - c1) x (c3 - c1) points out of the body. */
typedef struct vexo_arb_data {
  double corners[8][3];
  int32_t faces[6][4];
  int32_t num_corners;
  int32_t num_faces;
} vexo_arb_data_t;

typedef union vexo_primitive_data {
  vexo_plane_data_t plane;
  vexo_sphere_data_t sphere;
  vexo_cylinder_x_data_t cyl_x;
  vexo_cylinder_y_data_t cyl_y;
  vexo_cylinder_z_data_t cyl_z;
  vexo_cone_x_data_t cone_x;
  vexo_cone_y_data_t cone_y;
  vexo_cone_z_data_t cone_z;
  vexo_box_data_t box;
  vexo_quadric_data_t quadric;
  vexo_torus_data_t torus;
  vexo_rcc_data_t rcc;
  vexo_box_general_data_t box_general;
  vexo_sph_data_t sph;
  vexo_trc_data_t trc;
  vexo_ell_data_t ell;
  vexo_rec_data_t rec;
  vexo_wed_data_t wed;
  vexo_rhp_data_t rhp;
  vexo_arb_data_t arb;
} vexo_primitive_data_t;

/* One CSG node. Only the low byte of type_and_flags carries meaning: the
 * vexo_operation_t. A leaf's region is the side of its primitive selected by
 * the effective sense: -sense when inverted, otherwise sense. */
typedef struct vexo_node {
  uint32_t type_and_flags;
  vexo_material_id_t material_id; /* 0 = none */
  vexo_bbox_t bbox;
  union {
    struct {
      vexo_primitive_id_t primitive_id;
      vexo_primitive_type_t prim_type;
      int8_t sense;    /* +1 positive side, -1 negative side */
      int8_t inverted; /* stored primitive is the negation of the user's */
      int32_t mc_surface_id;
    } primitive;
    struct {
      vexo_node_id_t left;
      vexo_node_id_t right; /* unused by a complement */
    } op;
  } data;
} vexo_node_t;

#define VEXO_NODE_OP(node) ((vexo_operation_t)((node)->type_and_flags & 0xFFu))

typedef struct vexo_primitive_entry {
  vexo_primitive_type_t type;
  vexo_primitive_data_t data;
  uint32_t ref_count;
} vexo_primitive_entry_t;

typedef enum vexo_boundary_type {
  VEXO_BOUNDARY_TRANSMISSIVE = 0,
  VEXO_BOUNDARY_REFLECTIVE = 1,
  VEXO_BOUNDARY_WHITE = 2,
  VEXO_BOUNDARY_PERIODIC = 3,
  VEXO_BOUNDARY_VACUUM = 4
} vexo_boundary_type_t;

typedef enum vexo_source {
  VEXO_SOURCE_EMPTY = 0,
  VEXO_SOURCE_MCNP = 1,
  VEXO_SOURCE_OPENMC = 2,
  VEXO_SOURCE_PROGRAMMATIC = 3
} vexo_source_t;

/* Query-cache bits: values of a system's query_cache_state and the flags of
 * the cache calls. A flags value of -1 also means all. */
enum {
  VEXO_QUERY_CACHE_UNIVERSES = 1,
  VEXO_QUERY_CACHE_CELL_SURFACES = 2,
  VEXO_QUERY_CACHE_SPATIAL = 4,
  VEXO_QUERY_CACHE_BVH = 8,
  VEXO_QUERY_CACHE_ADJACENCY = 16,
  VEXO_QUERY_CACHE_ALL = 31
};

/* Per-system configuration; VEXO_CONFIG_DEFAULT holds the defaults. */
typedef struct vexo_config {
  double abs_tol;        /* absolute tolerance of primitive comparison */
  double rel_tol;        /* relative tolerance of the same */
  double zero_threshold; /* magnitudes below are written as 0 */
  bool dedup;
  int log_level;
  bool export_materials;
  bool export_transforms;
  int universe_depth;
  int fill_depth;
  int void_max_depth;
  double void_min_size;
  int void_probes_per_axis;
  double merge_cell_weight;
  double merge_surface_weight;
  int merge_max_surfaces;
  int merge_min_cells;
  bool merge_use_greedy;
  int void_consolidate;
  int flatten_max_depth;
} vexo_config_t;

VEXO_API extern const vexo_config_t VEXO_CONFIG_DEFAULT;

typedef struct vexo_stats {
  size_t unique_primitives;
  size_t dedup_hits;
  size_t dedup_saved_bytes;
  size_t current_memory;
  size_t peak_memory;
  size_t reallocations;
  size_t surfaces_converted;
  size_t failed_surfaces;
  size_t cells_converted;
} vexo_stats_t;

#ifdef __cplusplus
}
#endif

#endif /* VEXO_TYPES_H */
