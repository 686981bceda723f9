/*
 * vexo_materials.h - material and mixture records and the element table.
 */
#ifndef VEXO_MATERIALS_H
#define VEXO_MATERIALS_H

#include <stddef.h>
#include <stdint.h>
#include <stdbool.h>

#include "vexo_export.h"
#include "vexo_vec.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vexo_nuclide {
  int32_t zaid;
  char* library; /* owned, or NULL */
  double fraction;
} vexo_nuclide_t;

typedef struct vexo_element_comp {
  int32_t atomic_number;
  char* library; /* owned, or NULL */
  double fraction;
} vexo_element_comp_t;

typedef struct vexo_thermal_law {
  char* identifier; /* owned */
  int32_t zaid_match;
} vexo_thermal_law_t;

VEXO_VEC_DECLARE(vexo_nuclide_vec_t, vexo_nuclide_t);
VEXO_VEC_DECLARE(vexo_element_comp_vec_t, vexo_element_comp_t);
VEXO_VEC_DECLARE(vexo_thermal_law_vec_t, vexo_thermal_law_t);

/* A material. Fractions are by atom unless is_weight_fraction. Every change
 * of composition clears properties_valid. */
typedef struct vexo_material {
  int32_t material_id;
  vexo_nuclide_vec_t nuclides;
  vexo_element_comp_vec_t elements;
  bool is_weight_fraction;
  double standard_density;
  bool has_standard_density;
  vexo_thermal_law_vec_t thermal_laws;
  char* name;     /* owned */
  char* comments; /* owned */
  double avg_atomic_mass;
  bool properties_valid;
} vexo_material_t;

typedef struct vexo_mixture_comp {
  int32_t material_id;
  double fraction;
} vexo_mixture_comp_t;

VEXO_VEC_DECLARE(vexo_mixture_comp_vec_t, vexo_mixture_comp_t);

/* A mixture of materials. A cell naming a mixture holds its number in
 * material_id with material_index -1. */
typedef struct vexo_mixture {
  int32_t mixture_id;
  vexo_mixture_comp_vec_t components;
  bool is_weight_fraction;
  int32_t mc_material_id;
  char* name;     /* owned */
  char* comments; /* owned */
} vexo_mixture_t;

typedef struct vexo_isotope {
  int32_t mass_number;
  double abundance;   /* atom fraction in the natural element */
  double atomic_mass; /* u */
} vexo_isotope_t;

typedef struct vexo_element {
  int32_t atomic_number;
  char symbol[4];
  char name[32];
  double standard_atomic_weight;
  const vexo_isotope_t* isotopes;
  size_t isotope_count;
} vexo_element_t;

/* Indexed by atomic number; entry 0 is an all-zero placeholder. */
VEXO_API extern const vexo_element_t g_elements[];
VEXO_API extern const size_t g_elements_count;

#ifdef __cplusplus
}
#endif

#endif /* VEXO_MATERIALS_H */
