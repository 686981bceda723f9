/*
 * vexo_simplify.h - rewriting CSG trees into equivalent ones.
 *
 * Rewrites never edit a node in place: they append new nodes through the
 * construction operations (vexo_ops.h) and return the new root, sharing
 * every subtree that needs no change. They edit the system and need
 * exclusive access to it.
 */
#ifndef VEXO_SIMPLIFY_H
#define VEXO_SIMPLIFY_H

#include "vexo_export.h"
#include "vexo_types.h"
#include "vexo_system.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Root of a tree for the complement of node_id's region, with every
 * complement and difference pushed down to the leaves: the result holds
 * only unions, intersections and leaves. A leaf becomes a new leaf on the
 * same primitive with the opposite sense, the same inverted flag and
 * surface number 0; a union becomes the intersection of the complemented
 * operands and an intersection their union; A - B becomes the union of the
 * complement of A and B; a complement yields its operand (itself rewritten
 * without complements and differences when it holds any). Subtrees reached
 * more than once are rewritten once.
 * Returns VEXO_INVALID_ID after recording VEXO_ERR_NULL_ARG (NULL system),
 * VEXO_ERR_INVALID_ID (an id out of range, or a cycle), VEXO_ERR_INVALID_ARG
 * (a node with an unknown operation) or VEXO_ERR_OUT_OF_MEMORY. Nodes made
 * before a failure stay in the system, unreferenced. */
VEXO_API vexo_node_id_t vexo_apply_demorgan(vexo_system_t* sys, vexo_node_id_t node_id);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_SIMPLIFY_H */
