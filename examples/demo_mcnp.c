/* Loads an MCNP deck, prints its summary (cells, surfaces, universes,
 * materials, bounding box) and the cells at a few points, writes it back
 * as an MCNP deck and loads that again.
 *
 *   demo_mcnp [deck] [output deck]
 */
#include <float.h>
#include <stdio.h>

#include "vexo.h"

static int fail(const char* what) {
  fprintf(stderr, "%s failed: %s\n", what, vexo_get_error_detail());
  return 1;
}

int main(int argc, char** argv) {
  const char* deck = argc > 1 ? argv[1] : "examples/pin_assembly.i";
  const char* out = argc > 2 ? argv[2] : "pin_assembly_written.i";
  vexo_log_set_level(VEXO_LOG_LEVEL_ERROR);

  mcnp_model_t* model = mcnp_load(deck);
  if (!model) return fail("mcnp_load");
  vexo_system_t* sys = model->sys;

  /* The box of every bounded cell of the real world (universe 0); the
   * outer cell reaches to infinity and is left out. */
  vexo_bbox_t box = vexo_bbox_empty();
  for (size_t i = 0; i < vexo_cell_count(sys); ++i) {
    vexo_cell_info_t info;
    if (vexo_cell_get_info(sys, i, &info) != 0 || info.universe_id != 0) continue;
    if (info.bbox.max_x - info.bbox.min_x < 1e5 && info.bbox.max_y - info.bbox.min_y < 1e5 &&
        info.bbox.max_z - info.bbox.min_z < 1e5)
      box = vexo_bbox_union(&box, &info.bbox);
  }
  printf("deck: %s\n", deck);
  printf("cells: %zu\n", vexo_cell_count(sys));
  printf("surfaces: %zu\n", vexo_surface_count(sys));
  printf("universes: %zu\n", vexo_universe_count(sys));
  printf("materials: %zu\n", vexo_material_count(sys));
  printf("bounding box: x %g..%g  y %g..%g  z %g..%g\n", box.min_x, box.max_x, box.min_y, box.max_y, box.min_z,
         box.max_z);

  static const struct {
    double x, y, z;
    const char* what;
  } probes[] = {
      {10.0, 0.0, 0.0, "centre of the first assembly (guide tube)"},
      {10.0, 1.26, 0.0, "pin (1,0) of the first assembly"},
      {8.74, 1.26, 0.0, "pin (1,1): the other guide tube"},
      {10.0, 6.26, 0.0, "pin (1,0) of the second assembly"},
      {2.0, 0.0, 0.0, "reflector"},
      {25.0, 0.0, 0.0, "outside"},
  };
  if (vexo_system_prepare_query_caches(sys, VEXO_QUERY_CACHE_UNIVERSES) != 0) return fail("preparing the universes");
  for (size_t k = 0; k < sizeof probes / sizeof probes[0]; ++k) {
    int32_t cell = -1, material = 0;
    vexo_find_cell_at(sys, probes[k].x, probes[k].y, probes[k].z, &cell, &material);
    printf("(%g, %g, %g) %s: cell %d, material %d\n", probes[k].x, probes[k].y, probes[k].z, probes[k].what,
           (int)cell, (int)material);
  }

  if (mcnp_export(model, out) != 0) return fail("mcnp_export");
  mcnp_model_t* again = mcnp_load(out);
  if (!again) return fail("loading the written deck");
  printf("wrote %s: %zu cells, %zu universes read back\n", out, vexo_cell_count(again->sys),
         vexo_universe_count(again->sys));
  mcnp_model_destroy(again);
  mcnp_model_destroy(model);
  return 0;
}
