// Material and mixture records: ownership helpers, standalone materials
// and mixtures, element expansion, and the material families of a system.
#include "vexo_materials.hpp"

#include <climits>
#include <cstdlib>

#include "compat.h"
#include "vexo_error.h"
#include "vexo_log.h"
#include "vexo_system.h"
#include "vexo_system_internal.hpp"
#include "vexo_vec_impl.hpp"

namespace vexo {
namespace {

// Copies an owned string; a NULL source is a successful NULL copy.
bool copy_string(char*& dst, const char* src) {
  // Success is judged against the source: only a non-NULL source whose copy came back NULL counts
  // as a failed allocation. The caller owns whatever lands in dst.
  dst = vexo_strdup(src);
  return !src || dst;
}

// Deep copies a vector whose elements own one string (`member`).
template <class Vec, class Field>
bool copy_owning(Vec& dst, const Vec& src, Field member) {
  // The element copy leaves each owned string member still pointing at the source's string; the
  // loop below overwrites every one of them, so dst never ends up sharing a string with src.
  if (!vec_copy(dst, src)) return false;
  bool ok = true;
  for (size_t i = 0; i < dst.count; ++i) {
    // After the first failed copy, the remaining members are set to NULL so that freeing dst
    // releases only strings this copy made. For example, if copying fails at element 2 of 4,
    // elements 0 and 1 hold new copies, element 2 holds the failed NULL result, and element 3 is
    // cleared here.
    if (!ok) {
      dst.data[i].*member = nullptr;
      continue;
    }
    ok = copy_string(dst.data[i].*member, src.data[i].*member);
  }
  return ok;
}

// Frees the one owned string of each element, then the array itself; the order matters because the
// strings are reached through the array.
template <class Vec, class Field>
void free_owning(Vec& v, Field member) {
  for (size_t i = 0; i < v.count; ++i) std::free(v.data[i].*member);
  vec_free(v);
}

}  // namespace

// Releases everything the material owns, then resets it to a value-initialised record, so a second
// call or a later reuse starts from an empty material. material_copy relies on this to undo a
// partial copy.
void material_free_contents(vexo_material_t& mat) {
  free_owning(mat.nuclides, &vexo_nuclide_t::library);
  free_owning(mat.elements, &vexo_element_comp_t::library);
  free_owning(mat.thermal_laws, &vexo_thermal_law_t::identifier);
  std::free(mat.name);
  std::free(mat.comments);
  mat = vexo_material_t{};
}

void mixture_free_contents(vexo_mixture_t& mix) {
  vec_free(mix.components);
  std::free(mix.name);
  std::free(mix.comments);
  mix = vexo_mixture_t{};
}

// Copies the scalar fields first, then clears the owning fields. If a step fails partway, the
// cleanup frees only what was allocated here and never the source's strings or arrays.
bool material_copy(vexo_material_t& dst, const vexo_material_t& src) {
  dst = src;
  dst.nuclides = {};
  dst.elements = {};
  dst.thermal_laws = {};
  dst.name = dst.comments = nullptr;
  // The && chain short-circuits at the first failure. Fields not reached are still empty from the
  // clearing above, so material_free_contents frees exactly what was made.
  bool ok = copy_owning(dst.nuclides, src.nuclides, &vexo_nuclide_t::library) &&
            copy_owning(dst.elements, src.elements, &vexo_element_comp_t::library) &&
            copy_owning(dst.thermal_laws, src.thermal_laws, &vexo_thermal_law_t::identifier) &&
            copy_string(dst.name, src.name) && copy_string(dst.comments, src.comments);
  if (!ok) material_free_contents(dst);
  return ok;
}

// Components own no strings, so a plain vector copy is enough for them; only the name and comments
// need deep copies.
bool mixture_copy(vexo_mixture_t& dst, const vexo_mixture_t& src) {
  dst = src;
  dst.components = {};
  dst.name = dst.comments = nullptr;
  bool ok = vec_copy(dst.components, src.components) && copy_string(dst.name, src.name) &&
            copy_string(dst.comments, src.comments);
  if (!ok) mixture_free_contents(dst);
  return ok;
}

namespace {

// Starting capacities reserved by the standalone create functions; vec_push grows the arrays past
// them.
constexpr size_t k_initial_nuclides = 8;
constexpr size_t k_initial_elements = 4;
constexpr size_t k_initial_components = 4;

// Appends a nuclide with its own copy of `library`.
bool push_nuclide(vexo_material_t& mat, int32_t zaid, const char* library, double fraction) {
  // The nuclide gets its own copy of the library name. If the push fails, that copy is freed so
  // nothing leaks.
  vexo_nuclide_t n{zaid, nullptr, fraction};
  if (!copy_string(n.library, library)) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "Failed to copy library name");
    return false;
  }
  if (!vec_push(mat.nuclides, n)) {
    std::free(n.library);
    return false;
  }
  // Any change to the composition marks the material's derived properties as stale.
  mat.properties_valid = false;
  return true;
}

// The element counterpart of push_nuclide, with the same ownership and staleness rules. The atomic
// number is checked by its public callers, not here.
bool push_element(vexo_material_t& mat, int32_t z, const char* library, double fraction) {
  vexo_element_comp_t e{z, nullptr, fraction};
  if (!copy_string(e.library, library)) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "Failed to copy library name");
    return false;
  }
  if (!vec_push(mat.elements, e)) {
    std::free(e.library);
    return false;
  }
  mat.properties_valid = false;
  return true;
}

// Also guards every read of g_elements, which is indexed directly by Z.
bool valid_z(int32_t z) { return z >= 1 && z <= 118; }

// Uses no locale, so symbol matching gives the same result everywhere.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// Replaces each element entry with nuclide entries for its naturally occurring isotopes, appended
// after the existing nuclides. For example, an element at atom fraction 0.5 whose isotopes have
// abundances 0.9 and 0.1 becomes two nuclides with fractions 0.45 and 0.05. On success the element
// list is released.
bool expand_elements(vexo_material_t& mat) {
  const size_t original = mat.nuclides.count;
  bool ok = true;
  for (size_t i = 0; i < mat.elements.count && ok; ++i) {
    const vexo_element_comp_t& comp = mat.elements.data[i];
    // An atomic number outside 1-118 finds no element record and takes the unsplit branch below,
    // without a warning.
    const vexo_element_t* el = valid_z(comp.atomic_number) ? &g_elements[comp.atomic_number] : nullptr;
    double weight_sum = 0.0;  // sum of abundance * atomic mass: the element's mean mass
    bool natural = false;
    if (el) {
      for (size_t k = 0; k < el->isotope_count; ++k) {
        if (el->isotopes[k].abundance > 0) natural = true;
        weight_sum += el->isotopes[k].abundance * el->isotopes[k].atomic_mass;
      }
    }
    // "natural" is set when at least one isotope has a positive abundance; an element whose
    // isotopes all have zero abundance is treated like a missing record.
    if (!natural) {
      // No natural composition to split by (technetium, plutonium, ...):
      // dropping the entry would lose its share of the material, so keep
      // it as the natural-element nuclide and let the data library decide.
      int32_t zaid = 1000 * comp.atomic_number;
      if (el)
        VEXO_LOG_WARN("Material %d: element %s has no natural isotopic composition; kept as %d",
                      (int)mat.material_id, el->symbol, (int)zaid);
      ok = push_nuclide(mat, zaid, comp.library, comp.fraction);
      continue;
    }
    for (size_t k = 0; k < el->isotope_count && ok; ++k) {
      const vexo_isotope_t& iso = el->isotopes[k];
      // The negated comparison also skips an abundance that is NaN, not only zeros.
      if (!(iso.abundance > 0)) continue;
      // An isotope's share of the element's atoms is its abundance; its share
      // of the element's mass is abundance * A_i / sum(abundance * A).
      double share = mat.is_weight_fraction ? iso.abundance * iso.atomic_mass / weight_sum : iso.abundance;
      // The ZAID is 1000*Z plus the mass number; Z = 5 with A = 11 gives 5011.
      ok = push_nuclide(mat, 1000 * comp.atomic_number + iso.mass_number, comp.library, share * comp.fraction);
    }
  }
  if (!ok) {
    // Undo the nuclides added so far: a half-expanded material would hold
    // some elements twice.
    for (size_t i = original; i < mat.nuclides.count; ++i) std::free(mat.nuclides.data[i].library);
    // Only the count is rolled back; the array keeps its grown capacity. The element list is left
    // intact, so the call can be retried.
    mat.nuclides.count = original;
    return false;
  }
  // Element entries are released only once all their nuclides exist, so a successfully expanded
  // material never lists the same element both ways.
  free_owning(mat.elements, &vexo_element_comp_t::library);
  mat.properties_valid = false;
  return true;
}

}  // namespace
}  // namespace vexo

using namespace vexo;

namespace {

// Shared index lookup for the system-level material accessors. On a NULL system or an out-of-range
// index it records an error prefixed with the caller's name in fn and returns NULL.
vexo_material_t* material_at(const vexo_system_t* sys, size_t index, const char* fn) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: system is NULL", fn);
    return nullptr;
  }
  if (index >= sys->materials.count) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ID, "%s: material index %zu out of range (have %zu materials)", fn, index,
                          sys->materials.count);
    return nullptr;
  }
  return &sys->materials.data[index];
}

// Read-only counterpart for mixtures, with the same error reporting.
const vexo_mixture_t* mixture_at(const vexo_system_t* sys, size_t index, const char* fn) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: system is NULL", fn);
    return nullptr;
  }
  if (index >= sys->mixtures.count) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ID, "%s: mixture index %zu out of range (have %zu mixtures)", fn, index,
                          sys->mixtures.count);
    return nullptr;
  }
  return &sys->mixtures.data[index];
}

}  // namespace

namespace vexo {

// Requires a non-NULL system and a number its callers have already checked for reuse. It returns
// the new material's index, not its number.
int add_new_material(vexo_system_t* sys, int32_t number) {
  // Capping the count keeps the returned index within int.
  if (sys->materials.count >= (size_t)INT32_MAX) {
    vexo_set_error_detail(VEXO_ERR_OVERFLOW, "vexo_add_material: too many materials");
    return -1;
  }
  // Raises the automatic counter past any explicit number so later automatic numbers skip it. For
  // example, adding 50 with the counter at 10 sets it to 51, while adding 5 leaves it alone.
  // INT32_MAX is excluded because adding 1 would overflow.
  if (number > 0 && number != INT32_MAX && sys->next_auto_material_id <= number)
    sys->next_auto_material_id = number + 1;
  vexo_material_t mat{};
  mat.material_id = number;
  if (!vec_push(sys->materials, mat)) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_add_material: failed to allocate material %d", (int)number);
    return -1;
  }
  return (int)(sys->materials.count - 1);
}

}  // namespace vexo

extern "C" {

const vexo_element_t* vexo_get_element(int Z) { return valid_z(Z) ? &g_elements[Z] : nullptr; }

// A case-insensitive, exact-length match: "fe" and "FE" match "Fe", but "F" does not, because both
// strings must end at the same position. The scan starts at index 1 because the table is indexed
// by Z.
const vexo_element_t* vexo_get_element_by_symbol(const char* symbol) {
  if (!symbol) return nullptr;
  for (size_t z = 1; z < g_elements_count; ++z) {
    const char* s = g_elements[z].symbol;
    size_t i = 0;
    while (s[i] && symbol[i] && ascii_lower(s[i]) == ascii_lower(symbol[i])) ++i;
    if (!s[i] && !symbol[i]) return &g_elements[z];
  }
  return nullptr;
}

// Returns a zeroed material that the caller owns and must release with vexo_material_destroy. If
// the initial reservations fail, the partial allocation is undone and NULL is returned.
vexo_material_t* vexo_material_create(int32_t material_id) {
  auto* mat = static_cast<vexo_material_t*>(std::calloc(1, sizeof(vexo_material_t)));
  if (!mat) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_material_create: failed to allocate material");
    return nullptr;
  }
  mat->material_id = material_id;
  if (!vec_reserve(mat->nuclides, k_initial_nuclides) || !vec_reserve(mat->elements, k_initial_elements)) {
    material_free_contents(*mat);
    std::free(mat);
    return nullptr;
  }
  return mat;
}

// A NULL material is ignored.
void vexo_material_destroy(vexo_material_t* mat) {
  if (!mat) return;
  material_free_contents(*mat);
  std::free(mat);
}

int vexo_mat_add_nuclide(vexo_material_t* mat, int32_t zaid, const char* library, double fraction) {
  if (!mat) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_mat_add_nuclide: material is NULL");
    return -1;
  }
  return push_nuclide(*mat, zaid, library, fraction) ? 0 : -1;
}

// Z is range-checked here so that a later expansion can index the element table.
int vexo_mat_add_element(vexo_material_t* mat, int32_t Z, const char* library, double fraction) {
  if (!mat) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_mat_add_element: material is NULL");
    return -1;
  }
  if (!valid_z(Z)) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "vexo_mat_add_element: atomic number %d outside 1-118", (int)Z);
    return -1;
  }
  return push_element(*mat, Z, library, fraction) ? 0 : -1;
}

// The density is stored exactly as given, without any range check, and flagged as present.
int vexo_mat_set_density(vexo_material_t* mat, double density) {
  if (!mat) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_mat_set_density: material is NULL");
    return -1;
  }
  mat->standard_density = density;
  mat->has_standard_density = true;
  return 0;
}

int vexo_mat_expand_elements(vexo_material_t* mat) {
  if (!mat) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_mat_expand_elements: material is NULL");
    return -1;
  }
  return expand_elements(*mat) ? 0 : -1;
}

// Like vexo_material_create, the caller owns the result and releases it with vexo_mixture_destroy.
vexo_mixture_t* vexo_mixture_create(int32_t mixture_id) {
  auto* mix = static_cast<vexo_mixture_t*>(std::calloc(1, sizeof(vexo_mixture_t)));
  if (!mix) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_mixture_create: failed to allocate mixture");
    return nullptr;
  }
  mix->mixture_id = mixture_id;
  if (!vec_reserve(mix->components, k_initial_components)) {
    std::free(mix);
    return nullptr;
  }
  return mix;
}

void vexo_mixture_destroy(vexo_mixture_t* mix) {
  if (!mix) return;
  mixture_free_contents(*mix);
  std::free(mix);
}

// The component's material number is not checked against any system at this point.
int vexo_mixture_add_component(vexo_mixture_t* mix, int32_t material_id, double fraction) {
  if (!mix) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_mixture_add_component: mixture is NULL");
    return -1;
  }
  return vec_push(mix->components, vexo_mixture_comp_t{material_id, fraction}) ? 0 : -1;
}

// Returns the index of the first material with that number. A NULL system gives -1 without
// recording an error.
int vexo_find_material_by_id(const vexo_system_t* sys, int32_t material_id) {
  if (!sys) return -1;
  // Material counts are small next to cells and surfaces; a scan suffices.
  for (size_t i = 0; i < sys->materials.count; ++i)
    if (sys->materials.data[i].material_id == material_id) return (int)i;
  return -1;
}

// Returns the new material's index. INT32_MIN and INT32_MAX are refused outright. A non-positive
// number, or one already in use, is replaced by a number from the automatic counter, with the
// lambda reporting which candidates are already taken. Only a positive duplicate logs a warning.
int vexo_add_material(vexo_system_t* sys, int32_t material_id) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_add_material: system is NULL");
    return -1;
  }
  // INT32_MAX would overflow the automatic counter when raised past it.
  if (material_id == INT32_MIN || material_id == INT32_MAX) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "vexo_add_material: material number %d is reserved",
                          (int)material_id);
    return -1;
  }
  // Checked here as well, before the automatic counter is touched.
  if (sys->materials.count >= (size_t)INT32_MAX) {
    vexo_set_error_detail(VEXO_ERR_OVERFLOW, "vexo_add_material: too many materials");
    return -1;
  }
  int32_t number = material_id;
  if (material_id <= 0 || vexo_find_material_by_id(sys, material_id) >= 0) {
    if (!take_auto_number(
            &sys->next_auto_material_id,
            [sys](int32_t n) { return vexo_find_material_by_id(sys, n) >= 0; }, &number)) {
      vexo_set_error_detail(VEXO_ERR_OVERFLOW, "vexo_add_material: automatic material numbers exhausted");
      return -1;
    }
    if (material_id > 0)
      VEXO_LOG_WARN("Material ID %d already exists, auto-assigning new ID %d", (int)material_id, (int)number);
  }
  return vexo::add_new_material(sys, number);
}

size_t vexo_material_count(const vexo_system_t* sys) { return sys ? sys->materials.count : 0; }

int32_t vexo_material_get_id(const vexo_system_t* sys, size_t mat_index) {
  const vexo_material_t* mat = material_at(sys, mat_index, "vexo_material_get_id");
  return mat ? mat->material_id : -1;
}

int vexo_material_add_nuclide(vexo_system_t* sys, size_t mat_index, int32_t zaid, const char* library,
                              double fraction) {
  vexo_material_t* mat = material_at(sys, mat_index, "vexo_material_add_nuclide");
  // Succeeds only when the lookup found the material and the push succeeded.
  return mat && push_nuclide(*mat, zaid, library, fraction) ? 0 : -1;
}

int vexo_material_add_element(vexo_system_t* sys, size_t mat_index, int32_t Z, const char* library,
                              double fraction) {
  vexo_material_t* mat = material_at(sys, mat_index, "vexo_material_add_element");
  if (!mat) return -1;
  if (!valid_z(Z)) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "vexo_material_add_element: atomic number %d outside 1-118", (int)Z);
    return -1;
  }
  return push_element(*mat, Z, library, fraction) ? 0 : -1;
}

int vexo_material_set_density(vexo_system_t* sys, size_t mat_index, double density) {
  vexo_material_t* mat = material_at(sys, mat_index, "vexo_material_set_density");
  if (!mat) return -1;
  mat->standard_density = density;
  mat->has_standard_density = true;
  return 0;
}

// The flag decides how a later element expansion splits shares. Changing it does not re-split
// nuclides that were already expanded.
int vexo_material_set_weight_fraction(vexo_system_t* sys, size_t mat_index, bool is_weight_fraction) {
  vexo_material_t* mat = material_at(sys, mat_index, "vexo_material_set_weight_fraction");
  if (!mat) return -1;
  mat->is_weight_fraction = is_weight_fraction;
  mat->properties_valid = false;
  return 0;
}

int vexo_material_expand_elements(vexo_system_t* sys, size_t mat_index) {
  vexo_material_t* mat = material_at(sys, mat_index, "vexo_material_expand_elements");
  return mat && expand_elements(*mat) ? 0 : -1;
}

// The count accessors return 0 for a NULL system or a bad index without recording an error, unlike
// the _get accessors.
size_t vexo_material_nuclide_count(const vexo_system_t* sys, size_t mat_index) {
  return sys && mat_index < sys->materials.count ? sys->materials.data[mat_index].nuclides.count : 0;
}

// Every output pointer is optional. The library pointer refers to the entry's own string, so it
// lives only as long as that entry does.
int vexo_material_nuclide_get(const vexo_system_t* sys, size_t mat_index, size_t nuclide_index, int32_t* zaid,
                              const char** library, double* fraction) {
  const vexo_material_t* mat = material_at(sys, mat_index, "vexo_material_nuclide_get");
  if (!mat) return -1;
  if (nuclide_index >= mat->nuclides.count) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ID, "vexo_material_nuclide_get: nuclide index %zu out of range (have %zu)",
                          nuclide_index, mat->nuclides.count);
    return -1;
  }
  const vexo_nuclide_t& n = mat->nuclides.data[nuclide_index];
  if (zaid) *zaid = n.zaid;
  if (library) *library = n.library;
  if (fraction) *fraction = n.fraction;
  return 0;
}

size_t vexo_material_element_count(const vexo_system_t* sys, size_t mat_index) {
  return sys && mat_index < sys->materials.count ? sys->materials.data[mat_index].elements.count : 0;
}

int vexo_material_element_get(const vexo_system_t* sys, size_t mat_index, size_t element_index, int32_t* Z,
                              const char** library, double* fraction) {
  const vexo_material_t* mat = material_at(sys, mat_index, "vexo_material_element_get");
  if (!mat) return -1;
  if (element_index >= mat->elements.count) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ID, "vexo_material_element_get: element index %zu out of range (have %zu)",
                          element_index, mat->elements.count);
    return -1;
  }
  const vexo_element_comp_t& e = mat->elements.data[element_index];
  if (Z) *Z = e.atomic_number;
  if (library) *library = e.library;
  if (fraction) *fraction = e.fraction;
  return 0;
}

int vexo_material_get_density(const vexo_system_t* sys, size_t mat_index, double* density, bool* has_density) {
  const vexo_material_t* mat = material_at(sys, mat_index, "vexo_material_get_density");
  if (!mat) return -1;
  if (density) *density = mat->standard_density;
  if (has_density) *has_density = mat->has_standard_density;
  return 0;
}

bool vexo_material_is_weight_fraction(const vexo_system_t* sys, size_t mat_index) {
  return sys && mat_index < sys->materials.count && sys->materials.data[mat_index].is_weight_fraction;
}

int vexo_find_mixture_by_id(const vexo_system_t* sys, int32_t mixture_id) {
  if (!sys) return -1;
  for (size_t i = 0; i < sys->mixtures.count; ++i)
    if (sys->mixtures.data[i].mixture_id == mixture_id) return (int)i;
  return -1;
}

// Returns the mixture number, not an index. When new_mat_id is not positive, the number is one
// above the largest existing mixture number: mixtures 3 and 7 give 8, and none gives 1. A positive
// number that is already in use is refused rather than replaced.
int32_t vexo_create_mixture(vexo_system_t* sys, const int32_t* mat_ids, const double* fractions, size_t count,
                            int32_t new_mat_id) {
  if (!sys || !mat_ids || !fractions) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_create_mixture: NULL argument");
    return -1;
  }
  if (count == 0) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "vexo_create_mixture: no components");
    return -1;
  }
  int32_t number = new_mat_id;
  if (new_mat_id <= 0) {
    int32_t largest = 0;
    for (size_t i = 0; i < sys->mixtures.count; ++i)
      if (sys->mixtures.data[i].mixture_id > largest) largest = sys->mixtures.data[i].mixture_id;
    if (largest == INT32_MAX) {
      vexo_set_error_detail(VEXO_ERR_OVERFLOW, "vexo_create_mixture: automatic mixture numbers exhausted");
      return -1;
    }
    number = largest + 1;
  } else if (vexo_find_mixture_by_id(sys, new_mat_id) >= 0) {
    // A second mixture under one number could never be found again.
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "vexo_create_mixture: mixture ID %d already exists", (int)new_mat_id);
    return -1;
  }
  vexo_mixture_t* mix = vexo_mixture_create(number);
  if (!mix) return -1;
  // Cells name a mixture by the number they would give a material.
  mix->mc_material_id = number;
  bool ok = true;
  // Components are added in order, stopping at the first one that fails.
  for (size_t i = 0; i < count && ok; ++i) ok = vexo_mixture_add_component(mix, mat_ids[i], fractions[i]) == 0;
  ok = ok && vexo_add_mixture(sys, mix) >= 0;
  // The temporary mixture is destroyed on both the success and failure paths once it has been
  // created.
  vexo_mixture_destroy(mix);
  return ok ? number : -1;
}

size_t vexo_mixture_count(const vexo_system_t* sys) { return sys ? sys->mixtures.count : 0; }

int32_t vexo_mixture_get_id(const vexo_system_t* sys, size_t mix_index) {
  const vexo_mixture_t* mix = mixture_at(sys, mix_index, "vexo_mixture_get_id");
  return mix ? mix->mixture_id : -1;
}

size_t vexo_mixture_component_count(const vexo_system_t* sys, size_t mix_index) {
  return sys && mix_index < sys->mixtures.count ? sys->mixtures.data[mix_index].components.count : 0;
}

// The output pointers are optional; an out-of-range component index records an error and returns
// -1.
int vexo_mixture_component_get(const vexo_system_t* sys, size_t mix_index, size_t component_index,
                               int32_t* material_id, double* fraction) {
  const vexo_mixture_t* mix = mixture_at(sys, mix_index, "vexo_mixture_component_get");
  if (!mix) return -1;
  if (component_index >= mix->components.count) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ID,
                          "vexo_mixture_component_get: component index %zu out of range (have %zu)", component_index,
                          mix->components.count);
    return -1;
  }
  if (material_id) *material_id = mix->components.data[component_index].material_id;
  if (fraction) *fraction = mix->components.data[component_index].fraction;
  return 0;
}

}  // extern "C"
