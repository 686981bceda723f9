/* A PWR pin cell built through the C interface alone: a fuel cylinder, a
 * helium gap, a zirconium clad and water in a square box of pitch 1.26 cm,
 * with a void cell outside the box. Prints the system summary, the cell
 * expressions and the cell and material found at known points. */
#include <stdio.h>
#include <stdlib.h>

#include "vexo.h"

static int failed(const char* what) {
  fprintf(stderr, "%s failed: %s\n", what, vexo_get_error_detail());
  return 1;
}

/* Adds a material with (zaid, fraction) pairs and a density; its index, or -1. */
static int add_material(vexo_system_t* sys, int32_t number, const int32_t* zaids, const double* fractions, int count,
                        double density) {
  int index = vexo_add_material(sys, number);
  int i;
  if (index < 0) return -1;
  for (i = 0; i < count; ++i)
    if (vexo_material_add_nuclide(sys, (size_t)index, zaids[i], "80c", fractions[i]) != 0) return -1;
  if (vexo_material_set_density(sys, (size_t)index, density) != 0) return -1;
  return index;
}

struct probe {
  const char* name;
  double x, y, z;
};

int main(void) {
  const double half_pitch = 0.63, half_height = 1.0;
  const int32_t uo2_zaids[] = {92235, 92238, 8016};
  const double uo2_fractions[] = {0.045, 0.955, 2.0};
  const int32_t he_zaids[] = {2004};
  const double he_fractions[] = {1.0};
  const int32_t water_zaids[] = {1001, 8016};
  const double water_fractions[] = {2.0, 1.0};
  const struct probe probes[] = {{"fuel centre", 0.0, 0.0, 0.0},
                                 {"gap", 0.414, 0.0, 0.0},
                                 {"clad", 0.0, 0.45, 0.5},
                                 {"water", 0.6, 0.6, -0.5},
                                 {"outside the box", 2.0, 0.0, 0.0}};
  vexo_system_t* sys = vexo_create();
  int fuel_mat, gap_mat, clad_mat, water_mat;
  int s_fuel, s_gap, s_clad, s_box;
  vexo_node_id_t in_box, region;
  int32_t cell_id, material;
  size_t i;
  char* text;

  if (!sys) return failed("vexo_create");

  /* Materials: UO2 at 10.4 g/cm3, helium, natural zirconium (expanded from
   * the element table) and light water. */
  fuel_mat = add_material(sys, 1, uo2_zaids, uo2_fractions, 3, 10.4);
  gap_mat = add_material(sys, 2, he_zaids, he_fractions, 1, 1.8e-4);
  clad_mat = vexo_add_material(sys, 3);
  water_mat = add_material(sys, 4, water_zaids, water_fractions, 2, 1.0);
  if (fuel_mat < 0 || gap_mat < 0 || clad_mat < 0 || water_mat < 0) return failed("materials");
  if (vexo_material_add_element(sys, (size_t)clad_mat, 40, "80c", 1.0) != 0 ||
      vexo_material_expand_elements(sys, (size_t)clad_mat) != 0 ||
      vexo_material_set_density(sys, (size_t)clad_mat, 6.56) != 0)
    return failed("zirconium");
  printf("clad material %d: %zu nuclides\n", (int)vexo_material_get_id(sys, (size_t)clad_mat),
         vexo_material_nuclide_count(sys, (size_t)clad_mat));

  /* Surfaces. */
  s_fuel = vexo_cylinder_z_surface(sys, 1, 0.0, 0.0, 0.4096);
  s_gap = vexo_cylinder_z_surface(sys, 2, 0.0, 0.0, 0.418);
  s_clad = vexo_cylinder_z_surface(sys, 3, 0.0, 0.0, 0.475);
  s_box = vexo_box_surface(sys, 4, -half_pitch, half_pitch, -half_pitch, half_pitch, -half_height, half_height);
  if (s_fuel < 0 || s_gap < 0 || s_clad < 0 || s_box < 0) return failed("surfaces");
  if (vexo_sphere_surface(sys, 5, 0.0, 0.0, 0.0, -1.0) >= 0) return failed("refusing a negative radius");
  printf("refused: %s\n", vexo_get_error_detail());

  /* Cells: fuel, gap, clad and water inside the box, void outside it.
   * Densities are negative: mass densities in g/cm3. */
  in_box = vexo_halfspace(sys, (size_t)s_box, -1);
  region = vexo_intersection(sys, vexo_halfspace(sys, (size_t)s_fuel, -1), in_box);
  if (vexo_add_cell(sys, 1, region, fuel_mat, -10.4, 0) < 0) return failed("fuel cell");
  {
    vexo_node_id_t gap_parts[3];
    gap_parts[0] = vexo_halfspace(sys, (size_t)s_fuel, +1);
    gap_parts[1] = vexo_halfspace(sys, (size_t)s_gap, -1);
    gap_parts[2] = in_box;
    region = vexo_intersection_n(sys, gap_parts, 3);
  }
  if (vexo_add_cell(sys, 2, region, gap_mat, -1.8e-4, 0) < 0) return failed("gap cell");
  region = vexo_intersection(sys, vexo_difference(sys, vexo_halfspace(sys, (size_t)s_clad, -1),
                                                  vexo_halfspace(sys, (size_t)s_gap, -1)),
                             in_box);
  if (vexo_add_cell(sys, 3, region, clad_mat, -6.56, 0) < 0) return failed("clad cell");
  region = vexo_intersection(sys, vexo_halfspace(sys, (size_t)s_clad, +1), in_box);
  if (vexo_add_cell(sys, 4, region, water_mat, -1.0, 0) < 0) return failed("water cell");
  if (vexo_add_cell(sys, 5, vexo_halfspace(sys, (size_t)s_box, +1), -1, 0.0, 0) < 0) return failed("outside cell");
  printf("problems found by validation: %d\n", vexo_validate(sys));

  /* The summary goes to the log: send it to stdout for this call. */
  vexo_log_set_file(stdout);
  vexo_log_set_level(VEXO_LOG_LEVEL_INFO);
  vexo_print_summary(sys);
  vexo_log_set_level(VEXO_LOG_LEVEL_WARN);
  vexo_log_set_file(NULL);
  fflush(stdout);

  for (i = 0; i < vexo_cell_count(sys); ++i) {
    text = vexo_cell_expr(sys, i, " : ", " ", "#");
    if (!text) return failed("vexo_cell_expr");
    printf("cell %d: %s\n", (int)vexo_get_cell_id(sys, i), text);
    free(text);
  }

  for (i = 0; i < sizeof probes / sizeof probes[0]; ++i) {
    const struct probe* p = &probes[i];
    if (vexo_find_cell_at(sys, p->x, p->y, p->z, &cell_id, &material) != 0) return failed(p->name);
    printf("%s (%g, %g, %g): cell %d, material %d\n", p->name, p->x, p->y, p->z, (int)cell_id, (int)material);
  }
  printf("material at the fuel centre: %d\n", (int)vexo_material_at(sys, 0.0, 0.0, 0.0));
  printf("cell index in the water: %d\n", vexo_find_cell(sys, 0.6, -0.6, 0.0));

  vexo_destroy(sys);
  return 0;
}
