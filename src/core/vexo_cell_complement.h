/*
 * vexo_cell_complement.h - cell complements `#n` of MCNP cell geometry.
 *
 * While cells are converted, a `#n` cannot be built yet: cell n may come
 * later in the deck. Its place in the tree is taken by a placeholder
 * complement node without operand, and the reference is recorded in the
 * system's cell_refs list; once every cell exists, each placeholder gets
 * cell n's region as operand.
 */
#ifndef VEXO_CELL_COMPLEMENT_H
#define VEXO_CELL_COMPLEMENT_H

#include <stdbool.h>
#include <stdint.h>

#include "vexo_export.h"
#include "vexo_types.h"
#include "vexo_system.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Half-extent of an unresolved placeholder's box: it may stand for any
 * region, so it must never prune a point. */
#define VEXO_CELL_REF_UNRESOLVED_BBOX 1e30

/* Appends a placeholder node (VEXO_OP_COMPLEMENT, material 0, operand
 * VEXO_INVALID_ID, box +-1e30 on every axis) and records it as `#n` with
 * n = referenced_cell_id inside cell referencing_cell_id. Returns the
 * placeholder's id, or VEXO_INVALID_ID with VEXO_ERR_NULL_ARG or
 * VEXO_ERR_OUT_OF_MEMORY ("Failed to grow vector to %zu elements")
 * recorded; a failure leaves neither a record nor a node. Needs exclusive
 * access to the system. */
VEXO_API vexo_node_id_t vexo_record_cell_complement(vexo_system_t* sys, int32_t referenced_cell_id,
                                                    int32_t referencing_cell_id);

/* Gives placeholder `placeholder` (a node recorded by
 * vexo_record_cell_complement) the region `operand` (shared, not copied)
 * and the box +-1e10. 0, or -1 with VEXO_ERR_NULL_ARG / VEXO_ERR_INVALID_ID
 * (not a recorded placeholder, or an operand out of range) /
 * VEXO_ERR_INVALID_ARG when the operand's tree holds the placeholder itself
 * (a complement that would contain itself). */
VEXO_API int vexo_set_cell_complement_operand(vexo_system_t* sys, vexo_node_id_t placeholder, vexo_node_id_t operand);

/* Resolves every recorded `#n`, in record order, to the current region of
 * the first cell numbered n. Returns the number resolved (0 when nothing was
 * recorded), or -1 with VEXO_ERR_PARSE_ERROR "%d cell complement references
 * could not be resolved" after logging each "Cell #%d referenced by cell %d
 * not found" (no such cell, or one without a region), or "Cell %d: #%d
 * refers back to itself" when a complement would contain itself; on failure
 * every placeholder this call resolved loses its operand again. */
VEXO_API int vexo_resolve_cell_complements(vexo_system_t* sys);

/* True when no recorded placeholder (whose id is a valid node) still lacks
 * its operand; true for a NULL system or an empty list. */
VEXO_API bool vexo_cell_complements_resolved(const vexo_system_t* sys);

/* Frees the recorded list and sets its count and capacity to 0; the
 * placeholder nodes stay. NULL is accepted. */
VEXO_API void vexo_free_cell_refs(vexo_system_t* sys);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_CELL_COMPLEMENT_H */
