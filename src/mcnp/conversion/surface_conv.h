/*
 * surface_conv.h - MCNP surface cards as surfaces of a geometry system.
 *
 * Each card becomes one canonical, deduplicated primitive with its two
 * half-space leaves (sense +1 and -1, carrying the card's number) and a
 * surface entry. The surface lookup maps card numbers to entries; it is a
 * hash map, so a number such as 99999999 costs no more than any other.
 *
 * Mnemonics (any case): P PX PY PZ, SO S SX SY SZ, C/X C/Y C/Z CX CY CZ,
 * K/X K/Y K/Z KX KY KZ, SQ GQ, TX TY TZ, the point-defined X Y Z, and the
 * macrobodies RPP BOX SPH RCC RHP (HEX) REC TRC ELL WED ARB. Entry
 * shorthand (nR, nI, nILOG, xM) in the coefficients is expanded first.
 */
#ifndef SURFACE_CONV_H
#define SURFACE_CONV_H

#include <stdbool.h>
#include <stdint.h>

#include "vexo_export.h"
#include "vexo_types.h"
#include "vexo_system.h"
#include "mcnp_parser.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Converts one surface card and appends its entry to sys->surfaces (the
 * lookup is not updated: call vexo_build_surface_lookup once all surfaces
 * are in). The card's TR number is applied to the primitive; a reflecting,
 * white or periodic card keeps its boundary type. Macrobodies and one-sheet
 * cones also get their form in ordinary surfaces (expanded_neg_node and
 * expanded_pos_node; left invalid, with a warning, for ELL and REC, which
 * have none). Returns 0, or -1 with the
 * error recorded (the message names the surface number and mnemonic):
 *   VEXO_ERR_NULL_ARG       "NULL argument";
 *   VEXO_ERR_PARSE_ERROR    a missing or non-numeric coefficient, too few
 *                           coefficients, a malformed shorthand word;
 *   VEXO_ERR_INVALID_ARG    a degenerate surface (zero radius, collinear
 *                           points, points sharing an axial coordinate, a
 *                           negative t^2, non-orthogonal body vectors...);
 *   VEXO_ERR_UNSUPPORTED    an unknown mnemonic, a TR that cannot move the
 *                           kind exactly, the centre-and-axis ELL form;
 *   VEXO_ERR_INVALID_ID     an unknown TR number;
 *   VEXO_ERR_OUT_OF_MEMORY.
 * Every failure after the argument check counts in stats.failed_surfaces.
 * Needs exclusive access to the system. */
VEXO_API int vexo_convert_surface(vexo_system_t* sys, const mcnp_surface_t* surf);

/* Rebuilds sys->surface_lookup (surface number -> entry index) from every
 * surface entry; the last entry of a number wins, as everywhere in the
 * system. 0, or -1 with VEXO_ERR_NULL_ARG or VEXO_ERR_OUT_OF_MEMORY "Failed
 * to allocate surface lookup". */
VEXO_API int vexo_build_surface_lookup(vexo_system_t* sys);

/* The negative-sense leaf of surface `mc_surface_id` when `negative`, else
 * the positive one; VEXO_INVALID_ID when there is no such surface (nothing
 * is recorded). Uses the lookup when it covers every entry and scans
 * otherwise, so surfaces added since the last build are found too. */
VEXO_API vexo_node_id_t vexo_surface_node(const vexo_system_t* sys, int32_t mc_surface_id, bool negative);

/* The primitive of the surface numbered |mc_surface_id|, or VEXO_INVALID_ID. */
VEXO_API vexo_primitive_id_t vexo_find_surface_primitive(const vexo_system_t* sys, int32_t mc_surface_id);

/* 1 for a positive number, 0 otherwise. */
VEXO_API int vexo_surface_sense(int32_t mc_surface_id);

#ifdef __cplusplus
}
#endif

#endif /* SURFACE_CONV_H */
