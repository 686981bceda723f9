/* Builds a small geometry through the C interface and prints its summary:
 * a sphere of fuel inside a box of water, in universe 0. */
#include <stdio.h>
#include <stdlib.h>

#include "vexo.h"

/* Returns its flag unchanged, so callers can write if (!check(...)) return 1. It prints the
   library's error detail only on failure. */
static int check(int ok, const char* what) {
  if (!ok) fprintf(stderr, "%s failed: %s\n", what, vexo_get_error_detail());
  return ok;
}

int main(void) {
  vexo_system_t* sys = vexo_system_create();
  if (!check(sys != NULL, "vexo_system_create")) return 1;

  /* Only the sphere member's fields are set; the union is not zeroed first. */
  vexo_primitive_data_t sphere;
  sphere.sphere.center_x = sphere.sphere.center_y = sphere.sphere.center_z = 0.0;
  sphere.sphere.radius = 2.0;
  /* Filled in by vexo_get_or_create_primitive and passed on unchanged to both nodes built from the
     one primitive. */
  int8_t inverted = 0;
  vexo_primitive_id_t prim = vexo_get_or_create_primitive(sys, VEXO_PRIMITIVE_SPHERE, &sphere, &inverted);
  /* Senses -1 and +1 on the same primitive give its two sides, which become the fuel and water
     regions. */
  vexo_node_id_t inside = vexo_add_primitive_node(sys, prim, -1, inverted, 1);
  vexo_node_id_t outside = vexo_add_primitive_node(sys, prim, +1, inverted, 1);
  if (!check(inside != VEXO_INVALID_ID && outside != VEXO_INVALID_ID, "vexo_add_primitive_node")) return 1;

  /* The fuel density is negative; it is printed later together with the cell's is_mass_density
     flag. */
  int fuel = vexo_add_cell(sys, 10, inside, -1, -10.4, 0);
  int water = vexo_add_cell(sys, 20, outside, -1, 1.0, 0);
  int again = vexo_add_cell(sys, 10, inside, -1, 1.0, 0); /* duplicate: gets the next number */
  if (!check(fuel >= 0 && water >= 0 && again >= 0, "vexo_add_cell")) return 1;
  /* The universe index is built before the summary so that the universe count printed below
     reflects the three cells. */
  if (!check(vexo_build_universe_index(sys) == 0, "vexo_build_universe_index")) return 1;

  printf("cells: %zu\n", sys->cells.count);
  printf("nodes: %zu\n", sys->nodes.count);
  printf("primitives: %zu\n", sys->primitives.count);
  printf("universes: %zu\n", sys->universes.count);
  printf("cell 20 at index %d\n", vexo_find_cell_by_id(sys, 20));
  /* The value returned by vexo_add_cell is used directly as the position in cells.data. */
  printf("duplicate 10 renumbered to %d\n", (int)sys->cells.data[again].mc_cell_id);
  printf("fuel density %.1f (mass: %d)\n", sys->cells.data[fuel].density, (int)sys->cells.data[fuel].is_mass_density);
  printf("generation %llu\n", (unsigned long long)vexo_system_geometry_generation(sys));
  vexo_system_destroy(sys);
  return 0;
}
