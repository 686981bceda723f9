#include "vexo_materials.hpp"

#include <cstdlib>

#include "compat.h"
#include "vexo_vec_impl.hpp"

namespace vexo {
namespace {

// Copies an owned string; a NULL source is a successful NULL copy.
bool copy_string(char*& dst, const char* src) {
  dst = vexo_strdup(src);
  return !src || dst;
}

// Deep copies a vector whose elements own one string (`member`).
template <class Vec, class Field>
bool copy_owning(Vec& dst, const Vec& src, Field member) {
  if (!vec_copy(dst, src)) return false;
  bool ok = true;
  for (size_t i = 0; i < dst.count; ++i) {
    if (!ok) {
      dst.data[i].*member = nullptr;
      continue;
    }
    ok = copy_string(dst.data[i].*member, src.data[i].*member);
  }
  return ok;
}

template <class Vec, class Field>
void free_owning(Vec& v, Field member) {
  for (size_t i = 0; i < v.count; ++i) std::free(v.data[i].*member);
  vec_free(v);
}

}  // namespace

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

bool material_copy(vexo_material_t& dst, const vexo_material_t& src) {
  dst = src;
  dst.nuclides = {};
  dst.elements = {};
  dst.thermal_laws = {};
  dst.name = dst.comments = nullptr;
  bool ok = copy_owning(dst.nuclides, src.nuclides, &vexo_nuclide_t::library) &&
            copy_owning(dst.elements, src.elements, &vexo_element_comp_t::library) &&
            copy_owning(dst.thermal_laws, src.thermal_laws, &vexo_thermal_law_t::identifier) &&
            copy_string(dst.name, src.name) && copy_string(dst.comments, src.comments);
  if (!ok) material_free_contents(dst);
  return ok;
}

bool mixture_copy(vexo_mixture_t& dst, const vexo_mixture_t& src) {
  dst = src;
  dst.components = {};
  dst.name = dst.comments = nullptr;
  bool ok = vec_copy(dst.components, src.components) && copy_string(dst.name, src.name) &&
            copy_string(dst.comments, src.comments);
  if (!ok) mixture_free_contents(dst);
  return ok;
}

}  // namespace vexo
