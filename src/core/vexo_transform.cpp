// Coordinate transformations of a system: normalization of MCNP TR values,
// validation, numbered and inline records, lookup, and application to
// points, vectors and primitives.
#include "vexo_transform.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "primitive_eval.h"
#include "vexo_error.h"
#include "vexo_log.h"
#include "vexo_system.h"
#include "vexo_system_internal.hpp"
#include "vexo_vec_impl.hpp"

namespace vexo {
namespace {

// A row whose squared length is this small has no direction to normalize.
constexpr double k_min_length_sq = 1e-24;
// Orthonormality demanded of a stored rotation (squared norms, dot products
// and |det| against their ideal values).
constexpr double k_exact_tol = 1e-8;
// Decks print cosines to four or five digits (0.7071 for cos 45 deg leaves
// its row 2e-5 short of unit length), so a rotation given as cosines is
// accepted when its rows are unit length and perpendicular to within 1e-3
// and then made exactly orthonormal. Larger errors are typing mistakes.
constexpr double k_cosine_tol = 1e-3;
// Inline transformations whose cosines agree this closely are one.
constexpr double k_inline_dedup_tol = 1e-10;

struct Vec3 {
  double x, y, z;
};

double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

bool normalize(Vec3& v) {
  double s = dot(v, v);
  if (!(s > k_min_length_sq) || !std::isfinite(s)) return false;
  double n = std::sqrt(s);
  v = {v.x / n, v.y / n, v.z / n};
  return true;
}

// Largest entry of |R R^T - I| for the rows r[0..2].
double orthonormality_error(const Vec3 r[3]) {
  double worst = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = i; j < 3; ++j) worst = std::fmax(worst, std::fabs(dot(r[i], r[j]) - (i == j ? 1.0 : 0.0)));
  return worst;
}

// True when every row is of unit length and every pair of rows is
// perpendicular, each to within `tol` (lengths and cosines of angles).
bool nearly_orthonormal(const Vec3 r[3], double tol) {
  double len[3];
  for (int i = 0; i < 3; ++i) {
    len[i] = std::sqrt(dot(r[i], r[i]));
    if (!(std::fabs(len[i] - 1.0) <= tol)) return false;
  }
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j)
      if (!(std::fabs(dot(r[i], r[j]) / (len[i] * len[j])) <= tol)) return false;
  return true;
}

// Replaces R by the nearest orthogonal matrix (the orthogonal factor of its
// polar decomposition), which corrects all rows symmetrically instead of
// favouring the first as Gram-Schmidt would, and keeps the sign of det R so
// that a reflection stays a reflection. Newton-Schulz iteration
// X <- X (3I - X^T X) / 2 converges quadratically from ||X^T X - I|| < 1;
// from the 1e-3 accepted here it reaches rounding level in four steps.
void orthonormalize(Vec3 r[3]) {
  for (int iter = 0; iter < 8 && orthonormality_error(r) > 1e-15; ++iter) {
    // With rows r_i, X X^T has entries r_i . r_j, and (3I - X X^T) X / 2 is
    // the same iteration written for rows (X X^T and X^T X share the factor).
    double g[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) g[i][j] = (i == j ? 3.0 : 0.0) - dot(r[i], r[j]);
    Vec3 next[3];
    for (int i = 0; i < 3; ++i) {
      next[i] = {0.5 * (g[i][0] * r[0].x + g[i][1] * r[1].x + g[i][2] * r[2].x),
                 0.5 * (g[i][0] * r[0].y + g[i][1] * r[1].y + g[i][2] * r[2].y),
                 0.5 * (g[i][0] * r[0].z + g[i][1] * r[1].z + g[i][2] * r[2].z)};
    }
    for (int i = 0; i < 3; ++i) r[i] = next[i];
  }
}

int fail(const char* message) {
  vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "%s", message);
  return -1;
}

// Completes the rotation rows from `n` entries (0, 3, 5, 6 or 9) of `e`.
// False when the partial form admits no rotation.
bool complete_rotation(const double* e, int n, Vec3 r[3]) {
  switch (n) {
    case 9:
      r[0] = {e[0], e[1], e[2]};
      r[1] = {e[3], e[4], e[5]};
      r[2] = {e[6], e[7], e[8]};
      // Rounded cosines are repaired; anything further off is left as given
      // for validation to reject with its norms and dot products.
      if (nearly_orthonormal(r, k_cosine_tol)) orthonormalize(r);
      return true;
    case 6:
      r[0] = {e[0], e[1], e[2]};
      r[1] = {e[3], e[4], e[5]};
      if (!normalize(r[0]) || !normalize(r[1]) || !(std::fabs(dot(r[0], r[1])) <= k_cosine_tol)) return false;
      r[2] = cross(r[0], r[1]);
      if (!normalize(r[2])) return false;
      orthonormalize(r);
      return true;
    case 5: {
      r[0] = {e[0], e[1], e[2]};
      if (!normalize(r[0]) || !(std::fabs(r[0].z) >= 1e-12)) return false;
      r[1] = {e[3], e[4], -(e[3] * r[0].x + e[4] * r[0].y) / r[0].z};
      if (!normalize(r[1]) || !(std::fabs(dot(r[0], r[1])) <= k_exact_tol)) return false;
      r[2] = cross(r[0], r[1]);
      return normalize(r[2]);
    }
    case 3: {
      r[0] = {e[0], e[1], e[2]};
      if (!normalize(r[0])) return false;
      double ax = std::fabs(r[0].x), ay = std::fabs(r[0].y), az = std::fabs(r[0].z);
      Vec3 axis = (ax < ay && ax < az) ? Vec3{1, 0, 0} : (ay < az ? Vec3{0, 1, 0} : Vec3{0, 0, 1});
      r[1] = cross(axis, r[0]);
      if (!normalize(r[1])) return false;
      r[2] = cross(r[0], r[1]);
      return normalize(r[2]);
    }
    default:
      return false;
  }
}

// Checks a normalized record: counts, finiteness and an orthonormal,
// invertible rotation. `name` prefixes every message.
bool validate_normalized(const char* name, const double* values, int count) {
  if (!((count >= 1 && count <= 3) || count == 12)) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG,
                          "%s: value_count must be 1-3 for translation or 12 for rotation, got %d", name, count);
    return false;
  }
  for (int i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) {
      vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "%s: transform value %d is not finite", name, i);
      return false;
    }
  }
  if (count != 12) return true;
  // data and cosines hold the same values, so the cosines are the rotation
  // entries just checked; the test is repeated under its own message.
  for (int i = 3; i < 12; ++i) {
    if (!std::isfinite(values[i])) {
      vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "%s: transform cosine %d is not finite", name, i);
      return false;
    }
  }
  Vec3 r[3] = {{values[3], values[4], values[5]}, {values[6], values[7], values[8]}, {values[9], values[10], values[11]}};
  double n0 = dot(r[0], r[0]), n1 = dot(r[1], r[1]), n2 = dot(r[2], r[2]);
  double d01 = dot(r[0], r[1]), d02 = dot(r[0], r[2]), d12 = dot(r[1], r[2]);
  double det = dot(r[0], cross(r[1], r[2]));
  bool ok = std::fabs(n0 - 1) <= k_exact_tol && std::fabs(n1 - 1) <= k_exact_tol && std::fabs(n2 - 1) <= k_exact_tol &&
            std::fabs(d01) <= k_exact_tol && std::fabs(d02) <= k_exact_tol && std::fabs(d12) <= k_exact_tol &&
            std::fabs(std::fabs(det) - 1) <= k_exact_tol;
  if (!ok) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG,
                          "%s: transform rotation must be finite, orthonormal, and invertible (norms %.12g %.12g "
                          "%.12g, dots %.12g %.12g %.12g, det %.12g)",
                          name, n0, n1, n2, d01, d02, d12, det);
  }
  return ok;
}

// Normalizes and validates into a fresh record; `name` prefixes validation
// messages.
bool build_record(const char* name, const double* data, int value_count, bool degrees, vexo_transform_t& tr) {
  tr = vexo_transform_t{};
  double values[12];
  int count = 0;
  if (vexo_normalize_mcnp_transform_values(data, value_count, degrees, values, &count) != 0) return false;
  if (!validate_normalized(name, values, count)) return false;
  std::memcpy(tr.data, values, sizeof values);
  std::memcpy(tr.cosines, values, sizeof values);
  tr.value_count = count;
  tr.degrees = false;
  return true;
}

vexo_transform_t* find_transform(const vexo_system_t* sys, int32_t transform_id) {
  if (!sys || transform_id == 0) return nullptr;
  for (size_t i = 0; i < sys->transforms.count; ++i)
    if (sys->transforms.data[i].transform_id == transform_id) return &sys->transforms.data[i];
  return nullptr;
}

// Builds [A | t] such that p' = A p + t applies `tr` (or its inverse).
void build_matrix(const vexo_transform_t& tr, bool inverse, double m[12]) {
  const double* c = tr.cosines;
  double a[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  if (!vexo_transform_is_translation_only(&tr)) {
    // Forward: p' = d + x r0 + y r1 + z r2, so column j of A is row r_j.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) a[i][j] = c[3 + 3 * j + i];
  }
  double t[3] = {c[0], c[1], c[2]};
  if (inverse) {
    // The inverse of an orthogonal [A | t] is [A^T | -A^T t].
    double at[3][3], ti[3];
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) at[i][j] = a[j][i];
    }
    for (int i = 0; i < 3; ++i) ti[i] = -(at[i][0] * t[0] + at[i][1] * t[1] + at[i][2] * t[2]);
    std::memcpy(a, at, sizeof a);
    std::memcpy(t, ti, sizeof t);
  }
  for (int i = 0; i < 3; ++i) {
    m[4 * i + 0] = a[i][0];
    m[4 * i + 1] = a[i][1];
    m[4 * i + 2] = a[i][2];
    m[4 * i + 3] = t[i];
  }
}

bool apply_to_primitive(const char* fn, const vexo_transform_t* tr, bool inverse, vexo_primitive_type_t in_type,
                        const vexo_primitive_data_t* in_data, vexo_primitive_type_t* out_type,
                        vexo_primitive_data_t* out_data) {
  if (!in_data || !out_type || !out_data) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: NULL argument", fn);
    return false;
  }
  if (!tr) {
    *out_type = in_type;
    *out_data = *in_data;
    return true;
  }
  double m[12];
  build_matrix(*tr, inverse, m);
  return vexo_primitive_transform(in_type, in_data, m, out_type, out_data);
}

}  // namespace
}  // namespace vexo

using namespace vexo;

extern "C" {

int vexo_normalize_mcnp_transform_values(const double* data, int value_count, bool degrees, double* out,
                                         int* out_count) {
  if (!data || !out || !out_count) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_normalize_mcnp_transform_values: NULL argument");
    return -1;
  }
  if (value_count < 3 || value_count > 13) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "transform: value_count must be between 3 and 13, got %d",
                          value_count);
    return -1;
  }
  for (int i = 0; i < value_count; ++i) {
    if (!std::isfinite(data[i])) {
      vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "transform: value %d is not finite", i);
      return -1;
    }
  }

  // A trailing exact +1/-1 is the M flag only where the remaining count is a
  // valid rotation form (0, 3, 5, 6 or 9 entries after the displacement).
  int m_flag = 1;
  int entries = value_count - 3;
  double last = data[value_count - 1];
  bool m_position = value_count == 4 || value_count == 7 || value_count == 9 || value_count == 10 || value_count == 13;
  if (m_position && (last == 1.0 || last == -1.0)) {
    m_flag = (int)last;
    entries = value_count - 4;
  }
  if (entries != 0 && entries != 3 && entries != 5 && entries != 6 && entries != 9) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "transform: expected 0, 3, 5, 6, or 9 rotation entries, got %d",
                          entries);
    return -1;
  }

  double e[9] = {0};
  for (int i = 0; i < entries; ++i) {
    e[i] = data[3 + i];
    if (degrees) {
      // Long double keeps cos(90 deg) at ~1e-20 rather than 6e-17.
      const long double pi = 3.141592653589793238462643383279502884L;
      e[i] = (double)std::cos((long double)data[3 + i] * pi / 180.0L);
      if (!std::isfinite(e[i])) {
        vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "transform: rotation entry %d is not finite", i);
        return -1;
      }
    }
  }

  Vec3 d = {data[0], data[1], data[2]};
  double result[12] = {0};
  if (entries == 0) {
    if (m_flag < 0) d = {-d.x, -d.y, -d.z};
    result[0] = d.x;
    result[1] = d.y;
    result[2] = d.z;
    std::memcpy(out, result, sizeof result);
    *out_count = 3;
    return 0;
  }

  Vec3 r[3];
  if (!complete_rotation(e, entries, r)) return fail("transform: could not complete partial rotation matrix");
  if (m_flag < 0) {
    // M = -1 gives the main origin in auxiliary coordinates; the stored
    // displacement is the auxiliary origin in main coordinates, -(R^T d).
    Vec3 o = {r[0].x * d.x + r[1].x * d.y + r[2].x * d.z, r[0].y * d.x + r[1].y * d.y + r[2].y * d.z,
              r[0].z * d.x + r[1].z * d.y + r[2].z * d.z};
    d = {-o.x, -o.y, -o.z};
  }
  result[0] = d.x;
  result[1] = d.y;
  result[2] = d.z;
  for (int i = 0; i < 3; ++i) {
    result[3 + 3 * i] = r[i].x;
    result[4 + 3 * i] = r[i].y;
    result[5 + 3 * i] = r[i].z;
  }
  std::memcpy(out, result, sizeof result);
  *out_count = 12;
  return 0;
}

int vexo_add_transform(vexo_system_t* sys, int32_t transform_id, const double* data, int value_count, bool degrees) {
  if (!sys || !data) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_add_transform: NULL argument");
    return -1;
  }
  // Number 0 means "no transformation" everywhere a number is stored, and
  // lookups never return it; negative numbers do not exist in a deck.
  if (transform_id <= 0) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "vexo_add_transform: transform number %d must be positive",
                          (int)transform_id);
    return -1;
  }
  char name[64];
  std::snprintf(name, sizeof name, "vexo_add_transform: TR%d", (int)transform_id);
  vexo_transform_t tr;
  if (!build_record(name, data, value_count, degrees, tr)) {
    // Normalization messages carry no number; name the transformation so
    // that a deck with many TR cards says which one is wrong.
    if (std::strncmp(vexo_get_error_detail(), "transform:", 10) == 0) {
      char message[VEXO_ERROR_MESSAGE_SIZE];
      std::snprintf(message, sizeof message, "%s", vexo_get_error_detail());
      vexo_set_error_detail(vexo_get_last_error(), "%s: %s", name, message);
    }
    return -1;
  }
  tr.transform_id = transform_id;

  if (vexo_transform_t* existing = find_transform(sys, transform_id)) {
    VEXO_LOG_WARN("Transform TR%d redefined; the later values replace the earlier", (int)transform_id);
    std::memcpy(existing->data, tr.data, sizeof tr.data);
    std::memcpy(existing->cosines, tr.cosines, sizeof tr.cosines);
    existing->value_count = tr.value_count;
    existing->degrees = false;
  } else {
    if (!vec_push(sys->transforms, tr)) {
      vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_add_transform: failed to allocate transform TR%d",
                            (int)transform_id);
      return -1;
    }
    VEXO_LOG_INFO("Added transform TR%d (%d values, %s)", (int)transform_id, tr.value_count, "normalized cosines");
  }
  vexo_system_invalidate_query_caches(sys, VEXO_QUERY_CACHE_ALL);
  return 0;
}

int32_t vexo_add_inline_transform(vexo_system_t* sys, const double* data, int value_count, bool degrees) {
  if (!sys || !data) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_add_inline_transform: NULL argument");
    return -1;
  }
  vexo_transform_t tr;
  if (!build_record("vexo_add_inline_transform", data, value_count, degrees, tr)) return -1;

  for (size_t i = 0; i < sys->transforms.count; ++i) {
    const vexo_transform_t& old = sys->transforms.data[i];
    if (!old.from_inline || old.value_count != tr.value_count) continue;
    bool same = true;
    for (int k = 0; k < 12 && same; ++k) same = std::fabs(old.cosines[k] - tr.cosines[k]) <= k_inline_dedup_tol;
    if (same) {
      VEXO_LOG_INFO("Dedup inline transform -> existing ID %d", (int)old.transform_id);
      return old.transform_id;
    }
  }

  // Skip numbers already taken (a TR card added after the counter was last
  // finalized), which would otherwise give two records one number and make
  // lookups return the wrong one. The number is consumed even if the append
  // below fails.
  int32_t number;
  if (!take_auto_number(
          &sys->next_inline_transform_id, [sys](int32_t n) { return find_transform(sys, n) != nullptr; }, &number)) {
    vexo_set_error_detail(VEXO_ERR_OVERFLOW, "vexo_add_inline_transform: transform numbers exhausted");
    return -1;
  }
  tr.transform_id = number;
  tr.from_inline = 1;
  if (!vec_push(sys->transforms, tr)) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_add_inline_transform: failed to allocate inline transform");
    return -1;
  }
  VEXO_LOG_INFO("Added inline transform (assigned ID %d, %d values, %s)", (int)number, tr.value_count,
                "normalized cosines");
  vexo_system_invalidate_query_caches(sys, VEXO_QUERY_CACHE_ALL);
  return number;
}

void vexo_finalize_transform_ids(vexo_system_t* sys) {
  if (!sys) return;
  int32_t largest = 0;
  for (size_t i = 0; i < sys->transforms.count; ++i)
    if (sys->transforms.data[i].transform_id > largest) largest = sys->transforms.data[i].transform_id;
  // INT32_MAX itself is never handed out (take_auto_number), so the counter
  // stops there rather than overflowing.
  sys->next_inline_transform_id = largest == INT32_MAX ? INT32_MAX : largest + 1;
}

const vexo_transform_t* vexo_get_transform(const vexo_system_t* sys, int32_t transform_id) {
  return find_transform(sys, transform_id);
}

bool vexo_transform_is_translation_only(const vexo_transform_t* tr) { return !tr || tr->value_count < 4; }

void vexo_transform_point(const vexo_transform_t* tr, double* x, double* y, double* z) {
  if (!tr || !x || !y || !z) return;
  const double* c = tr->cosines;
  if (vexo_transform_is_translation_only(tr)) {
    *x += c[0];
    *y += c[1];
    *z += c[2];
    return;
  }
  double px = *x, py = *y, pz = *z;
  *x = c[0] + px * c[3] + py * c[6] + pz * c[9];
  *y = c[1] + px * c[4] + py * c[7] + pz * c[10];
  *z = c[2] + px * c[5] + py * c[8] + pz * c[11];
}

void vexo_transform_vector(const vexo_transform_t* tr, double* vx, double* vy, double* vz) {
  if (!vx || !vy || !vz || vexo_transform_is_translation_only(tr)) return;
  const double* c = tr->cosines;
  double x = *vx, y = *vy, z = *vz;
  *vx = x * c[3] + y * c[6] + z * c[9];
  *vy = x * c[4] + y * c[7] + z * c[10];
  *vz = x * c[5] + y * c[8] + z * c[11];
}

bool vexo_apply_transform_to_primitive(const vexo_transform_t* tr, vexo_primitive_type_t in_type,
                                       const vexo_primitive_data_t* in_data, vexo_primitive_type_t* out_type,
                                       vexo_primitive_data_t* out_data) {
  return apply_to_primitive("vexo_apply_transform_to_primitive", tr, false, in_type, in_data, out_type, out_data);
}

bool vexo_apply_inverse_transform_to_primitive(const vexo_transform_t* tr, vexo_primitive_type_t in_type,
                                               const vexo_primitive_data_t* in_data, vexo_primitive_type_t* out_type,
                                               vexo_primitive_data_t* out_data) {
  return apply_to_primitive("vexo_apply_inverse_transform_to_primitive", tr, true, in_type, in_data, out_type,
                            out_data);
}

}  // extern "C"
