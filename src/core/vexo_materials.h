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

/* The element of atomic number Z (1-118), or NULL. Static data. */
VEXO_API const vexo_element_t* vexo_get_element(int Z);
/* The element whose symbol matches, ignoring ASCII case ("fE" is iron), or
 * NULL. Static data. */
VEXO_API const vexo_element_t* vexo_get_element_by_symbol(const char* symbol);

/* Standalone materials and mixtures, owned by the caller: create returns
 * NULL when memory runs out; destroy accepts NULL. The add functions copy
 * `library` (NULL allowed) and return 0, or -1 with the error recorded. */
VEXO_API vexo_material_t* vexo_material_create(int32_t material_id);
VEXO_API void vexo_material_destroy(vexo_material_t* mat);
VEXO_API int vexo_mat_add_nuclide(vexo_material_t* mat, int32_t zaid, const char* library, double fraction);
/* Z must be 1-118. */
VEXO_API int vexo_mat_add_element(vexo_material_t* mat, int32_t Z, const char* library, double fraction);
VEXO_API int vexo_mat_set_density(vexo_material_t* mat, double density);
/* Replaces every element entry by its natural isotopes (ZAID 1000 Z + A).
 * Atom fractions are split by abundance; weight fractions (when
 * is_weight_fraction) by abundance times isotope mass, normalized to the
 * element's mass. An element without a natural composition (Tc, Pu, ...)
 * is kept as the natural nuclide 1000 Z. On failure (-1) the material is
 * left as it was. */
VEXO_API int vexo_mat_expand_elements(vexo_material_t* mat);
VEXO_API vexo_mixture_t* vexo_mixture_create(int32_t mixture_id);
VEXO_API void vexo_mixture_destroy(vexo_mixture_t* mix);
VEXO_API int vexo_mixture_add_component(vexo_mixture_t* mix, int32_t material_id, double fraction);

struct vexo_system;

/* Materials in a system, addressed by index (mat_index) except where a
 * number (_id) is named. Functions returning int give 0 (or an index) on
 * success and -1 on failure; counts are 0 for a NULL system or bad index.
 * Library pointers are borrowed until the next edit of the material. */

/* Appends an empty material and returns its index. A number <= 0, or one
 * already in use, takes the next free automatic number; INT32_MIN and
 * INT32_MAX are refused. */
VEXO_API int vexo_add_material(struct vexo_system* sys, int32_t material_id);
VEXO_API int vexo_find_material_by_id(const struct vexo_system* sys, int32_t material_id);
VEXO_API size_t vexo_material_count(const struct vexo_system* sys);
/* The material's number, or -1. */
VEXO_API int32_t vexo_material_get_id(const struct vexo_system* sys, size_t mat_index);
VEXO_API int vexo_material_add_nuclide(struct vexo_system* sys, size_t mat_index, int32_t zaid,
                                       const char* library, double fraction);
VEXO_API int vexo_material_add_element(struct vexo_system* sys, size_t mat_index, int32_t Z, const char* library,
                                       double fraction);
VEXO_API int vexo_material_set_density(struct vexo_system* sys, size_t mat_index, double density);
VEXO_API int vexo_material_set_weight_fraction(struct vexo_system* sys, size_t mat_index, bool is_weight_fraction);
VEXO_API int vexo_material_expand_elements(struct vexo_system* sys, size_t mat_index);
VEXO_API size_t vexo_material_nuclide_count(const struct vexo_system* sys, size_t mat_index);
/* Any output may be NULL. */
VEXO_API int vexo_material_nuclide_get(const struct vexo_system* sys, size_t mat_index, size_t nuclide_index,
                                       int32_t* zaid, const char** library, double* fraction);
VEXO_API size_t vexo_material_element_count(const struct vexo_system* sys, size_t mat_index);
VEXO_API int vexo_material_element_get(const struct vexo_system* sys, size_t mat_index, size_t element_index,
                                       int32_t* Z, const char** library, double* fraction);
VEXO_API int vexo_material_get_density(const struct vexo_system* sys, size_t mat_index, double* density,
                                       bool* has_density);
/* False also for a NULL system or bad index. */
VEXO_API bool vexo_material_is_weight_fraction(const struct vexo_system* sys, size_t mat_index);

/* Mixtures in a system. vexo_create_mixture builds a mixture of `count`
 * (material number, fraction) pairs and returns its number: `new_mat_id`
 * when > 0, else one more than the largest mixture number (1 when none). A
 * number already used by a mixture is refused. */
VEXO_API int32_t vexo_create_mixture(struct vexo_system* sys, const int32_t* mat_ids, const double* fractions,
                                     size_t count, int32_t new_mat_id);
VEXO_API int vexo_find_mixture_by_id(const struct vexo_system* sys, int32_t mixture_id);
VEXO_API size_t vexo_mixture_count(const struct vexo_system* sys);
/* The mixture's number, or -1. */
VEXO_API int32_t vexo_mixture_get_id(const struct vexo_system* sys, size_t mix_index);
VEXO_API size_t vexo_mixture_component_count(const struct vexo_system* sys, size_t mix_index);
/* Any output may be NULL. */
VEXO_API int vexo_mixture_component_get(const struct vexo_system* sys, size_t mix_index, size_t component_index,
                                        int32_t* material_id, double* fraction);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_MATERIALS_H */
