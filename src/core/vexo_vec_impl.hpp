// Growth of the {data, count, capacity} vector records (vexo_vec.h).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "vexo_error.h"

namespace vexo {

// Grows `v` so that it holds at least `need` elements: to count + 1 from
// empty, otherwise by doubling. Records "Failed to grow vector to %zu
// elements" and leaves `v` unchanged on failure. Elements are plain records
// and move with realloc.
template <class Vec>
bool vec_reserve(Vec& v, size_t need) {
  using T = std::remove_pointer_t<decltype(v.data)>;
  static_assert(std::is_trivially_copyable_v<T>, "vector elements are plain records");
  if (need <= v.capacity) return true;
  size_t cap = v.capacity == 0 ? need : v.capacity;
  while (cap < need) {
    if (cap > SIZE_MAX / 2) {
      cap = need;
      break;
    }
    cap *= 2;
  }
  void* data = cap > SIZE_MAX / sizeof(T) ? nullptr : std::realloc((void*)v.data, cap * sizeof(T));
  if (!data) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "Failed to grow vector to %zu elements", need);
    return false;
  }
  v.data = static_cast<T*>(data);
  v.capacity = cap;
  return true;
}

// Appends `value`; false (with the growth error recorded) when memory runs out.
template <class Vec, class T>
bool vec_push(Vec& v, const T& value) {
  if (v.count == SIZE_MAX || !vec_reserve(v, v.count + 1)) return false;
  v.data[v.count++] = value;
  return true;
}

template <class Vec>
void vec_free(Vec& v) {
  std::free((void*)v.data);
  v.data = nullptr;
  v.count = v.capacity = 0;
}

// Copies `src` into the empty vector `dst` (exact capacity).
template <class Vec>
bool vec_copy(Vec& dst, const Vec& src) {
  dst.data = nullptr;
  dst.count = dst.capacity = 0;
  if (src.count == 0) return true;
  if (!vec_reserve(dst, src.count)) return false;
  std::memcpy((void*)dst.data, (const void*)src.data, src.count * sizeof(*src.data));
  dst.count = src.count;
  return true;
}

}  // namespace vexo
