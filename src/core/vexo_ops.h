/*
 * vexo_ops.h - building CSG operation nodes: union, intersection,
 * difference, complement, symmetric difference and balanced n-ary unions
 * and intersections.
 *
 * Every constructor appends new nodes (identical subtrees are not merged)
 * and returns the new node's id, or VEXO_INVALID_ID after recording an
 * error:
 *   VEXO_ERR_NULL_ARG      the system (or the id array) is NULL;
 *   VEXO_ERR_INVALID_ID    an operand is VEXO_INVALID_ID or not an existing
 *                          node id (checked before any node is created);
 *   VEXO_ERR_INVALID_ARG   an n-ary constructor got no operands;
 *   VEXO_ERR_OUT_OF_MEMORY the node array could not grow.
 * Constructors edit the system and need exclusive access to it.
 */
#ifndef VEXO_OPS_H
#define VEXO_OPS_H

#include <stddef.h>

#include "vexo_export.h"
#include "vexo_types.h"
#include "vexo_system.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Box: the union of the operands' boxes. */
VEXO_API vexo_node_id_t vexo_create_union(vexo_system_t* sys, vexo_node_id_t left, vexo_node_id_t right);
/* Box: the intersection of the operands' boxes (the empty box when they are
 * disjoint). */
VEXO_API vexo_node_id_t vexo_create_intersection(vexo_system_t* sys, vexo_node_id_t left, vexo_node_id_t right);
/* left minus right. Box: the left operand's box. */
VEXO_API vexo_node_id_t vexo_create_difference(vexo_system_t* sys, vexo_node_id_t left, vexo_node_id_t right);
/* Box: [-1e6, 1e6] on every axis, whatever the operand; points beyond it
 * are outside every complement. */
VEXO_API vexo_node_id_t vexo_create_complement(vexo_system_t* sys, vexo_node_id_t operand);
/* union(difference(a, b), difference(b, a)): three new nodes. */
VEXO_API vexo_node_id_t vexo_create_symmetric_difference(vexo_system_t* sys, vexo_node_id_t a, vexo_node_id_t b);

/* Balanced trees over ids[0..count): depth ceil(log2(count)). count 1
 * returns ids[0] itself and creates nothing. On a failure part-way, the
 * nodes already created stay in the system. */
VEXO_API vexo_node_id_t vexo_create_union_many(vexo_system_t* sys, const vexo_node_id_t* ids, size_t count);
VEXO_API vexo_node_id_t vexo_create_intersection_many(vexo_system_t* sys, const vexo_node_id_t* ids,
                                                      size_t count);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_OPS_H */
