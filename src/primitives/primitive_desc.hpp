// The descriptor table g_prim_desc, one row per kind, indexed by the kind.
//
// It is constexpr and lives in this header so that code which dispatches on
// a kind known at compile time (g_prim_desc[VEXO_PRIMITIVE_SPHERE].eval)
// gets the kernel inlined; a dispatch on a run-time kind is one indirect
// call.
#pragma once

#include "primitive_desc.h"
#include "primitive_eval.hpp"

namespace vexo {

inline constexpr vexo_primitive_desc_t g_prim_desc[VEXO_PRIMITIVE_TYPE_COUNT + 1] = {
    {"invalid", nullptr, nullptr, nullptr, nullptr},
    {"plane", eval_plane, nullptr, interval_plane, nullptr},
    {"sphere", eval_sphere, nullptr, interval_sphere, nullptr},
    {"cylinder_x", eval_cylinder_x, nullptr, interval_cylinder_x, nullptr},
    {"cylinder_y", eval_cylinder_y, nullptr, interval_cylinder_y, nullptr},
    {"cylinder_z", eval_cylinder_z, nullptr, interval_cylinder_z, nullptr},
    {"cone_x", eval_cone_x, nullptr, interval_cone_x, nullptr},
    {"cone_y", eval_cone_y, nullptr, interval_cone_y, nullptr},
    {"cone_z", eval_cone_z, nullptr, interval_cone_z, nullptr},
    {"rpp", eval_box, nullptr, interval_box, nullptr},
    {"quadric", eval_quadric, nullptr, interval_quadric, nullptr},
    {"torus_x", eval_torus_x, nullptr, interval_torus_x, nullptr},
    {"torus_y", eval_torus_y, nullptr, interval_torus_y, nullptr},
    {"torus_z", eval_torus_z, nullptr, interval_torus_z, nullptr},
    {"rcc", eval_rcc, nullptr, interval_rcc, nullptr},
    {"box", eval_box_general, nullptr, interval_box_general, nullptr},
    {"sph", eval_sph, nullptr, interval_sph, nullptr},
    {"trc", eval_trc, nullptr, interval_trc, nullptr},
    {"ell", eval_ell, nullptr, interval_ell, nullptr},
    {"rec", eval_rec, nullptr, interval_rec, nullptr},
    {"wed", eval_wed, nullptr, interval_wed, nullptr},
    {"rhp", eval_rhp, nullptr, interval_rhp, nullptr},
    {"arb", eval_arb, nullptr, interval_arb, nullptr},
};

}  // namespace vexo
