// The descriptor table g_prim_desc, one row per kind, indexed by the kind.
//
// It is constexpr and lives in this header so that code which dispatches on
// a kind known at compile time (g_prim_desc[VEXO_PRIMITIVE_SPHERE].eval)
// gets the kernel inlined; a dispatch on a run-time kind is one indirect
// call.
#pragma once

#include "primitive_desc.h"
#include "bbox.hpp"
#include "primitive_eval.hpp"
#include "primitive_transform.hpp"

namespace vexo {

inline constexpr vexo_primitive_desc_t g_prim_desc[VEXO_PRIMITIVE_TYPE_COUNT + 1] = {
    {"invalid", nullptr, nullptr, nullptr, nullptr},
    {"plane", eval_plane, bbox_plane, interval_plane, xform_plane},
    {"sphere", eval_sphere, bbox_sphere, interval_sphere, xform_sphere},
    {"cylinder_x", eval_cylinder_x, bbox_cylinder_x, interval_cylinder_x, xform_cylinder_x},
    {"cylinder_y", eval_cylinder_y, bbox_cylinder_y, interval_cylinder_y, xform_cylinder_y},
    {"cylinder_z", eval_cylinder_z, bbox_cylinder_z, interval_cylinder_z, xform_cylinder_z},
    {"cone_x", eval_cone_x, bbox_cone_x, interval_cone_x, xform_cone_x},
    {"cone_y", eval_cone_y, bbox_cone_y, interval_cone_y, xform_cone_y},
    {"cone_z", eval_cone_z, bbox_cone_z, interval_cone_z, xform_cone_z},
    {"rpp", eval_box, bbox_box, interval_box, xform_box},
    {"quadric", eval_quadric, bbox_quadric, interval_quadric, xform_quadric},
    {"torus_x", eval_torus_x, bbox_torus_x, interval_torus_x, xform_torus_x},
    {"torus_y", eval_torus_y, bbox_torus_y, interval_torus_y, xform_torus_y},
    {"torus_z", eval_torus_z, bbox_torus_z, interval_torus_z, xform_torus_z},
    {"rcc", eval_rcc, bbox_rcc, interval_rcc, xform_rcc},
    {"box", eval_box_general, bbox_box_general, interval_box_general, xform_box_general},
    {"sph", eval_sph, bbox_sph, interval_sph, xform_sph},
    {"trc", eval_trc, bbox_trc, interval_trc, xform_trc},
    {"ell", eval_ell, bbox_ell, interval_ell, xform_ell},
    {"rec", eval_rec, bbox_rec, interval_rec, xform_rec},
    {"wed", eval_wed, bbox_wed, interval_wed, xform_wed},
    {"rhp", eval_rhp, bbox_rhp, interval_rhp, xform_rhp},
    {"arb", eval_arb, bbox_arb, interval_arb, xform_arb},
};

}  // namespace vexo
