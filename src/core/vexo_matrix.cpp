// Affine placement matrices [R | t] of filled universes.
//
// R is a general 3x3 matrix: the inverse is the adjugate over the
// determinant, not the transpose, so a matrix built from unnormalised
// direction cosines still inverts exactly.
#include <cmath>
#include <cstring>

#include "vexo_eval.hpp"
#include "vexo_log.h"
#include "vexo_universe.h"

namespace vexo {
namespace {

// Below this |det R| the map is treated as singular (no inverse).
constexpr double k_singular_det = 1e-10;

void set_identity(double m[12]) {
  static const double id[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  std::memcpy(m, id, sizeof id);
}

// Degrees to a cosine: the product with pi/180 is formed in extended
// precision so that 90 and 270 land as close to a zero cosine as a double
// allows.
double cos_degrees(double deg) {
  const long double rad = (long double)deg * 3.14159265358979323846264338327950288L / 180.0L;
  return std::cos((double)rad);
}

inline void apply(const double m[12], double* x, double* y, double* z) {
  const double px = *x, py = *y, pz = *z;
  *x = m[0] * px + m[1] * py + m[2] * pz + m[3];
  *y = m[4] * px + m[5] * py + m[6] * pz + m[7];
  *z = m[8] * px + m[9] * py + m[10] * pz + m[11];
}

}  // namespace
}  // namespace vexo

using namespace vexo;

extern "C" {

void vexo_matrix_identity(vexo_matrix_t* mat) {
  if (!mat) return;
  set_identity(mat->m);
  set_identity(mat->inv);
  mat->has_inverse = true;
}

void vexo_matrix_multiply(vexo_matrix_t* result, const vexo_matrix_t* a, const vexo_matrix_t* b) {
  if (!result || !a || !b) return;
  const double* A = a->m;
  const double* B = b->m;
  double r[12];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j)
      r[4 * i + j] = A[4 * i] * B[j] + A[4 * i + 1] * B[4 + j] + A[4 * i + 2] * B[8 + j];
    r[4 * i + 3] = A[4 * i] * B[3] + A[4 * i + 1] * B[7] + A[4 * i + 2] * B[11] + A[4 * i + 3];
  }
  std::memcpy(result->m, r, sizeof r);
  result->has_inverse = false;
}

bool vexo_matrix_invert(vexo_matrix_t* mat) {
  if (!mat) return false;
  if (mat->has_inverse) return true;
  const double* m = mat->m;
  const double r00 = m[0], r01 = m[1], r02 = m[2];
  const double r10 = m[4], r11 = m[5], r12 = m[6];
  const double r20 = m[8], r21 = m[9], r22 = m[10];
  const double c00 = r11 * r22 - r12 * r21;
  const double c01 = r10 * r22 - r12 * r20;
  const double c02 = r10 * r21 - r11 * r20;
  const double det = r00 * c00 - r01 * c01 + r02 * c02;
  // A NaN determinant fails this test too.
  if (!(std::fabs(det) >= k_singular_det) || !std::isfinite(det)) return false;
  const double s = 1.0 / det;
  double* v = mat->inv;
  v[0] = c00 * s;
  v[1] = -(r01 * r22 - r02 * r21) * s;
  v[2] = (r01 * r12 - r02 * r11) * s;
  v[4] = -c01 * s;
  v[5] = (r00 * r22 - r02 * r20) * s;
  v[6] = -(r00 * r12 - r02 * r10) * s;
  v[8] = c02 * s;
  v[9] = -(r00 * r21 - r01 * r20) * s;
  v[10] = (r00 * r11 - r01 * r10) * s;
  for (int i = 0; i < 3; ++i) v[4 * i + 3] = -(v[4 * i] * m[3] + v[4 * i + 1] * m[7] + v[4 * i + 2] * m[11]);
  for (int i = 0; i < 12; ++i)
    if (!std::isfinite(v[i])) return false;
  mat->has_inverse = true;
  return true;
}

bool vexo_matrix_from_mcnp(vexo_matrix_t* mat, const double* data, int count, bool degrees) {
  if (!mat || !data) return false;
  if (count != 1 && count != 2 && count != 3 && count != 12) return false;
  set_identity(mat->m);
  if (count == 3 || count == 12) {
    mat->m[3] = data[0];
    mat->m[7] = data[1];
    mat->m[11] = data[2];
  }
  if (count == 12) {
    double e[9];
    for (int k = 0; k < 9; ++k) e[k] = degrees ? cos_degrees(data[3 + k]) : data[3 + k];
    if (g_debug_point_trace) {
      if (degrees) {
        VEXO_LOG_DEBUG("vexo_matrix_from_mcnp (degrees mode):");
        VEXO_LOG_DEBUG("  Raw angles: %.2f %.2f %.2f  %.2f %.2f %.2f  %.2f %.2f %.2f", data[3], data[4], data[5],
                       data[6], data[7], data[8], data[9], data[10], data[11]);
        VEXO_LOG_DEBUG("  Cosines: %.6f %.6f %.6f  %.6f %.6f %.6f  %.6f %.6f %.6f", e[0], e[1], e[2], e[3], e[4],
                       e[5], e[6], e[7], e[8]);
      } else {
        VEXO_LOG_DEBUG("vexo_matrix_from_mcnp (cosines mode):");
        VEXO_LOG_DEBUG("  Raw cosines: %.6f %.6f %.6f  %.6f %.6f %.6f  %.6f %.6f %.6f", e[0], e[1], e[2], e[3],
                       e[4], e[5], e[6], e[7], e[8]);
      }
    }
    // Column c of R is entries 3c .. 3c + 2.
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) mat->m[4 * r + c] = e[3 * c + r];
  }
  mat->has_inverse = false;
  return vexo_matrix_invert(mat);
}

void vexo_matrix_transform_point(const vexo_matrix_t* mat, double* x, double* y, double* z) {
  if (!mat || !x || !y || !z) return;
  apply(mat->m, x, y, z);
}

void vexo_matrix_transform_point_inverse(const vexo_matrix_t* mat, double* x, double* y, double* z) {
  if (!mat || !x || !y || !z) return;
  if (!mat->has_inverse) {
    VEXO_LOG_WARN("transform_point_inverse called without inverse matrix");
    return;
  }
  apply(mat->inv, x, y, z);
}

}  // extern "C"
