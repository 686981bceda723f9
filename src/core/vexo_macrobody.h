/*
 * vexo_macrobody.h - writing macrobodies and one-sheet cones with ordinary
 * surfaces.
 *
 * The negative form of a body (its inside, or the selected sheet of a cone)
 * is an intersection of half-spaces of planes, spheres, axis cylinders and
 * cones (both sheets) and general quadrics; the positive form (the outside)
 * is its complement. Component leaves go through primitive deduplication
 * and carry surface number 0; writers number them.
 *
 * Every function here appends nodes (and primitives) to the system, so it
 * needs exclusive access. Failures return -1 or VEXO_INVALID_ID after
 * recording an error whose message begins with the function's name:
 *   VEXO_ERR_NULL_ARG             a NULL argument;
 *   VEXO_ERR_INVALID_ID           a node id out of range, or a cycle;
 *   VEXO_ERR_UNSUPPORTED_SURFACE  a body with no expansion into plain
 *                                 surfaces (ELL, REC), named in the message;
 *   VEXO_ERR_INVALID_ARG          degenerate input whose expansion would be
 *                                 empty or unbounded (zero height or radius,
 *                                 coplanar edge vectors, an ARB with fewer
 *                                 than 4 usable faces or faces that enclose
 *                                 nothing, non-finite fields, ...);
 *   VEXO_ERR_OUT_OF_MEMORY, VEXO_ERR_INTERRUPTED.
 * Nodes made before a failure stay in the system, unreferenced.
 *
 * An RHP (HEX) given by r1 alone (r2 and r3 all zero, the 9-value card) is
 * the regular hexagonal prism whose other side vectors are r1 turned by
 * +60 and -60 degrees about the height vector.
 */
#ifndef VEXO_MACROBODY_H
#define VEXO_MACROBODY_H

#include <stdbool.h>

#include "vexo_export.h"
#include "vexo_types.h"
#include "vexo_system.h"

#ifdef __cplusplus
extern "C" {
#endif

/* True for VEXO_PRIMITIVE_RPP and every kind from RCC to ARB. */
VEXO_API bool vexo_is_macrobody(vexo_primitive_type_t type);

/* True when node_id is a leaf over a cone whose sheet_selection is not 0.
 * False for a NULL system or an invalid id (nothing is recorded). */
VEXO_API bool vexo_is_1sheet_cone(const vexo_system_t* sys, vexo_node_id_t node_id);

/* Builds both forms of the body (type, *data): *out_neg_node its inside,
 * *out_pos_node its outside in De Morgan form (a union of the opposite
 * half-spaces, with no complement node). 0 on success; -1 on failure, with
 * both outputs VEXO_INVALID_ID. ELL, REC and every kind that is not a
 * macrobody (cones included) fail with VEXO_ERR_UNSUPPORTED_SURFACE. */
VEXO_API int vexo_expand_macrobody_immediate(vexo_system_t* sys, vexo_primitive_type_t type,
                                             const vexo_primitive_data_t* data, vexo_node_id_t* out_neg_node,
                                             vexo_node_id_t* out_pos_node);

/* The same for a cone kind with a non-zero sheet selection: the negative
 * form is the two-sheet cone's inside cut by the plane through the apex
 * normal to the axis, on the side of the selected sheet. A cone with both
 * sheets, or a kind that is not a cone, fails with VEXO_ERR_INVALID_ARG. */
VEXO_API int vexo_expand_1sheet_cone_immediate(vexo_system_t* sys, vexo_primitive_type_t type,
                                               const vexo_primitive_data_t* data, vexo_node_id_t* out_neg_node,
                                               vexo_node_id_t* out_pos_node);

/* The node that replaces one leaf: for a leaf over a macrobody or a
 * one-sheet cone, the negative form when the leaf's effective sense (its
 * sense, negated when inverted) is negative or 0, else a complement node
 * over the negative form. Any other node is returned unchanged. */
VEXO_API vexo_node_id_t vexo_expand_macrobody(vexo_system_t* sys, vexo_node_id_t node_id);

/* Root of a copy of the tree in which every macrobody and one-sheet-cone
 * leaf is replaced as above. Subtrees without such leaves are shared, not
 * copied; each primitive is expanded once however often it occurs. Trees of
 * any depth are handled without recursion. */
VEXO_API vexo_node_id_t vexo_expand_all_macrobodies(vexo_system_t* sys, vexo_node_id_t root_id);

/* Replaces every cell root by its expansion (vexo_expand_all_macrobodies,
 * with one expansion per primitive across all cells) and returns how many
 * roots changed. A cell whose root changes keeps its first root in
 * original_root_node_id when that was unset. When any root changes, all
 * query caches are invalidated. The interruption flag is polled before each
 * cell. On failure -1, and no cell root has been changed. */
VEXO_API int vexo_expand_macrobodies_in_system(vexo_system_t* sys);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_MACROBODY_H */
