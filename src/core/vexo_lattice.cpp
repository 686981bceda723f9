// Lattices: finding the element that holds a point, element centres and
// the origins of the universes they hold, and the checked setters of a
// cell's lattice fields.
//
// Every index is range-checked while it is still a double: a point far
// outside the lattice (or a NaN) must never be converted to an integer that
// wraps into a valid element. Positions are formed in 64 bits and checked
// against the fill array's length.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vexo_error.h"
#include "vexo_system.h"
#include "vexo_universe.h"
#include "vexo_universe.hpp"

namespace vexo {
namespace {

// Point location enters through lattice_locate, which picks the shape from lat_type, or through
// the C lookups, which share lookup and fix the shape themselves. locate_rect and locate_hex turn
// the point into element offsets, map them to a flat position in lat_fill and report the universe
// with its shifted centre. lattice_element_centre and lattice_universe_origin rebuild the same
// centres from absolute indices without a point. Each setter resolves its cell through
// settable_cell, validates before writing, and finishes by invalidating the system's query caches
// so that results computed from the old fields are dropped.
constexpr double k_sqrt3 = 1.7320508075688772;

// Extents n_i, n_j, n_k; false when some max < min.
bool extents(const vexo_cell_entry_t& cell, int64_t n[3]) {
  for (int a = 0; a < 3; ++a) {
    // Computed in 64 bits so that wide int32 ranges cannot overflow; dims -2:2 give an extent of
    // 5. lat_fill_dims holds min and max pairs for i, j and k in that order.
    n[a] = (int64_t)cell.lat_fill_dims[2 * a + 1] - (int64_t)cell.lat_fill_dims[2 * a] + 1;
    if (n[a] < 1) return false;
  }
  return true;
}

bool positive_finite(double v) { return v > 0.0 && std::isfinite(v); }

// Offset along a bounded axis: floor((p - lo) / pitch) when that lies in
// [0, n), else false. For an integer n, floor(u) lies in [0, n) exactly
// when u does, and truncation is floor for u >= 0: no libm call on the
// point-location path.
bool axis_offset(double p, double lo, double pitch, int64_t n, int64_t* out) {
  const double u = (p - lo) / pitch;
  // Example: lo 0, pitch 1, n 3: p 2.9 gives u 2.9 and offset 2, while p 3.5 fails before any
  // conversion.
  if (!(u >= 0.0 && u < (double)n)) return false;  // NaN fails too
  *out = (int64_t)u;
  return true;
}

bool position_in_fill(const vexo_cell_entry_t& cell, const int64_t n[3], int64_t i, int64_t j, int64_t k,
                      size_t* out) {
  // Each factor is below its extent, so the position is below n_i n_j n_k;
  // 128 bits cannot overflow for any int32 dims.
  const unsigned __int128 pos = ((unsigned __int128)i * (uint64_t)n[1] + (uint64_t)j) * (uint64_t)n[2] + (uint64_t)k;
  // Rejects a position past the stored fill even when the dims and the count disagree, so lat_fill
  // is never read out of bounds here.
  if (pos >= (unsigned __int128)cell.lat_fill_count) return false;
  *out = (size_t)pos;
  return true;
}

// The hexagon whose centre is nearest the fractional axial coordinates
// (q, r): cube rounding, halves away from zero.
void hex_round(double q, double r, double* rq_out, double* rr_out) {
  // Cube coordinates keep q + r + s = 0, which rounding each one alone can break, so the one with
  // the largest rounding error is rebuilt from the other two. Example: q 0.4, r 0.4, s -0.8 round
  // to 0, 0, -1; dr is not below dq and ds is smallest, so rr becomes 1, giving (0, 1).
  const double s = -q - r;
  double rq = std::round(q), rr = std::round(r);
  const double rs = std::round(s);
  const double dq = std::fabs(rq - q), dr = std::fabs(rr - r), ds = std::fabs(rs - s);
  if (dq > ds && dq > dr) {
    rq = -rs - rr;
  } else if (ds > dr) {
    // rq and rr stand; s absorbs the rounding.
  } else {
    rr = -rq - rs;
  }
  *rq_out = rq;
  *rr_out = rr;
}

void hex_centre_xy(int32_t orientation, double p, double i, double j, double* cx, double* cy) {
  // VEXO_HEX_ORIENT_X puts columns p*sqrt(3)/2 apart along x, each step in i also moving half a
  // pitch in y; the other orientation swaps the roles. Example: X, p 2, i 1, j 0 gives centre
  // (1.732, 1).
  if (orientation == VEXO_HEX_ORIENT_X) {
    *cx = i * p * (k_sqrt3 / 2.0);
    *cy = j * p + i * p / 2.0;
  } else {
    *cx = i * p + j * p / 2.0;
    *cy = j * p * (k_sqrt3 / 2.0);
  }
}

// Centre of the element at `offset` along an axis.
double element_centre(int64_t offset, double pitch, double lo) { return ((double)offset + 0.5) * pitch + lo; }

bool locate_rect(const vexo_cell_entry_t& cell, double px, double py, double pz, lattice_element* out) {
  int64_t n[3];
  if (!extents(cell, n)) return false;
  const double* pitch = cell.lat_pitch;
  const double* lo = cell.lat_lower_left;
  // x is always bounded; a single row or layer is unbounded in y or z, at
  // offset 0.
  int64_t i, j = 0, k = 0;
  // Reported indices are these offsets plus the dims minima. An axis with one element skips both
  // its pitch check and the point test there.
  if (!positive_finite(pitch[0]) || !axis_offset(px, lo[0], pitch[0], n[0], &i)) return false;
  if (n[1] > 1 && (!positive_finite(pitch[1]) || !axis_offset(py, lo[1], pitch[1], n[1], &j))) return false;
  if (n[2] > 1 && (!positive_finite(pitch[2]) || !axis_offset(pz, lo[2], pitch[2], n[2], &k))) return false;
  size_t pos;
  if (!position_in_fill(cell, n, i, j, k, &pos)) return false;
  const int32_t* d = cell.lat_fill_dims;
  const double* shift = cell.lat_universe_offset;
  *out = {cell.lat_fill[pos],
          element_centre(i, pitch[0], lo[0]) + shift[0],
          element_centre(j, pitch[1], lo[1]) + shift[1],
          element_centre(k, pitch[2], lo[2]) + shift[2],
          (int32_t)(i + d[0]),
          (int32_t)(j + d[2]),
          (int32_t)(k + d[4]),
          pos};
  return true;
}

bool locate_hex(const vexo_cell_entry_t& cell, double px, double py, double pz, lattice_element* out) {
  int64_t n[3];
  if (!extents(cell, n)) return false;
  const double p = cell.lat_pitch[0];
  if (!positive_finite(p)) return false;
  double q, r;
  if (cell.lat_hex_orientation == VEXO_HEX_ORIENT_X) {
    // Inverts hex_centre_xy for the point: for X, px = q*p*sqrt(3)/2 gives q, and py = r*p + q*p/2
    // gives r.
    q = px / (p * k_sqrt3 / 2.0);
    r = py / p - q / 2.0;
  } else {
    r = py / (p * k_sqrt3 / 2.0);
    q = px / p - r / 2.0;
  }
  double fi, fj;
  hex_round(q, r, &fi, &fj);
  const int32_t* d = cell.lat_fill_dims;
  // Hex indices are absolute, with index (0, 0) centred at the origin, so they are checked against
  // the dims while still doubles, before the cast.
  if (!(fi >= (double)d[0] && fi <= (double)d[1] && fj >= (double)d[2] && fj <= (double)d[3])) return false;
  const auto i = (int64_t)fi, j = (int64_t)fj;
  int64_t k = 0;
  double cz = 0.0;
  // A single layer is unbounded in z and keeps a centre z of 0.
  if (n[2] > 1) {
    if (!positive_finite(cell.lat_pitch[2]) || !axis_offset(pz, cell.lat_lower_left[2], cell.lat_pitch[2], n[2], &k))
      return false;
    cz = ((double)k + 0.5) * cell.lat_pitch[2] + cell.lat_lower_left[2];
  }
  size_t pos;
  // The fill position uses offsets from the dims minima, like the rectangular case.
  if (!position_in_fill(cell, n, i - d[0], j - d[2], k, &pos)) return false;
  double cx, cy;
  hex_centre_xy(cell.lat_hex_orientation, p, (double)i, (double)j, &cx, &cy);
  const double* shift = cell.lat_universe_offset;
  *out = {cell.lat_fill[pos], cx + shift[0], cy + shift[1], cz + shift[2], (int32_t)i, (int32_t)j, (int32_t)(k + d[4]),
          pos};
  return true;
}

int32_t lookup(bool hex, const vexo_cell_entry_t* cell, double px, double py, double pz, double* ox, double* oy,
               double* oz) {
  // -1 covers a null cell, a missing fill and a point outside the lattice; the output pointers are
  // optional and left untouched on failure.
  if (!cell || !cell->lat_fill) return -1;
  lattice_element e;
  if (!(hex ? locate_hex(*cell, px, py, pz, &e) : locate_rect(*cell, px, py, pz, &e))) return -1;
  if (ox) *ox = e.ox;
  if (oy) *oy = e.oy;
  if (oz) *oz = e.oz;
  return e.universe;
}

vexo_cell_entry_t* settable_cell(vexo_system_t* sys, size_t cell_index, const char* fn) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: system is NULL", fn);
    return nullptr;
  }
  if (cell_index >= sys->cells.count) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ID, "%s: cell index %zu out of range (have %zu cells)", fn, cell_index,
                          sys->cells.count);
    return nullptr;
  }
  return &sys->cells.data[cell_index];
}

}  // namespace

bool lattice_locate(const vexo_cell_entry_t& cell, double px, double py, double pz, lattice_element* out) {
  if (!cell.lat_fill) return false;
  // Type 2 is hexagonal; every other value is treated as rectangular here.
  return cell.lat_type == 2 ? locate_hex(cell, px, py, pz, out) : locate_rect(cell, px, py, pz, out);
}

void lattice_element_centre(const vexo_cell_entry_t& cell, int32_t i, int32_t j, int32_t k, double c[3]) {
  const int32_t* d = cell.lat_fill_dims;
  const double oz = (double)((int64_t)k - d[4]);
  if (cell.lat_type == 2) {
    hex_centre_xy(cell.lat_hex_orientation, cell.lat_pitch[0], (double)i, (double)j, &c[0], &c[1]);
    // d[5] > d[4] means more than one layer, matching locate_hex, which gives a single layer the
    // centre z 0.
    c[2] = d[5] > d[4] ? (oz + 0.5) * cell.lat_pitch[2] + cell.lat_lower_left[2] : 0.0;
    return;
  }
  // Offsets from the dims minima, as in locate_rect, so the centres agree with the ones point
  // location returns.
  const double off[3] = {(double)((int64_t)i - d[0]), (double)((int64_t)j - d[2]), oz};
  for (int a = 0; a < 3; ++a) c[a] = (off[a] + 0.5) * cell.lat_pitch[a] + cell.lat_lower_left[a];
}

void lattice_universe_origin(const vexo_cell_entry_t& cell, int32_t i, int32_t j, int32_t k, double o[3]) {
  lattice_element_centre(cell, i, j, k, o);
  // Adding lat_universe_offset gives the same origin that locate_rect and locate_hex report
  // through ox, oy and oz.
  for (int a = 0; a < 3; ++a) o[a] += cell.lat_universe_offset[a];
}

bool lattice_problem(int32_t lat_type, const int32_t dims[6], const double pitch[3], const double lower_left[3],
                     size_t fill_count, char* why, size_t size) {
  if (lat_type != 1 && lat_type != 2) {
    std::snprintf(why, size, "lattice type %d is neither 1 (rectangular) nor 2 (hexagonal)", (int)lat_type);
    return true;
  }
  static const char axes[3] = {'i', 'j', 'k'};
  int64_t n[3];
  for (int a = 0; a < 3; ++a) {
    n[a] = (int64_t)dims[2 * a + 1] - (int64_t)dims[2 * a] + 1;
    if (n[a] < 1) {
      std::snprintf(why, size, "%c range %d:%d is empty", axes[a], (int)dims[2 * a], (int)dims[2 * a + 1]);
      return true;
    }
  }
  // Each extent is at most 2^32, so the product fits in 128 bits; shown only clamps it for
  // printing.
  const unsigned __int128 want = (unsigned __int128)n[0] * (uint64_t)n[1] * (uint64_t)n[2];
  if (want != (unsigned __int128)fill_count) {
    const unsigned long long shown = want > (unsigned __int128)UINT64_MAX ? UINT64_MAX : (unsigned long long)want;
    std::snprintf(why, size, "fill array holds %zu universes, the dims %d:%d %d:%d %d:%d need %llu", fill_count,
                  (int)dims[0], (int)dims[1], (int)dims[2], (int)dims[3], (int)dims[4], (int)dims[5], shown);
    return true;
  }
  for (int a = 0; a < 3; ++a) {
    if (!std::isfinite(pitch[a]) || !std::isfinite(lower_left[a])) {
      std::snprintf(why, size, "pitch %g and lower-left %g along %c must be finite", pitch[a], lower_left[a],
                    "xyz"[a]);
      return true;
    }
    // Hexagonal lattices use pitch[0] for both in-plane directions, so y's pitch is never read
    // there; y or z pitch only matters when that axis has more than one element, as in
    // locate_rect.
    const bool used = a == 0 || (a == 1 ? lat_type != 2 && n[1] > 1 : n[2] > 1);
    if (used && !(pitch[a] > 0.0)) {
      std::snprintf(why, size, "pitch %g along %c must be > 0", pitch[a], "xyz"[a]);
      return true;
    }
  }
  return false;
}

}  // namespace vexo

using namespace vexo;

extern "C" {

int32_t lattice_rect_lookup(const vexo_cell_entry_t* cell, double px, double py, double pz, double* ox, double* oy,
                            double* oz) {
  // The shape is chosen by the entry point, not by lat_type as lattice_locate does.
  return lookup(false, cell, px, py, pz, ox, oy, oz);
}

int32_t lattice_hex_lookup(const vexo_cell_entry_t* cell, double px, double py, double pz, double* ox, double* oy,
                           double* oz) {
  return lookup(true, cell, px, py, pz, ox, oy, oz);
}

int vexo_cell_set_lattice(vexo_system_t* sys, size_t cell_index, int32_t lat_type, const int32_t dims[6],
                          const double pitch[3], const double lower_left[3], const int32_t* fill, size_t fill_count) {
  const char* fn = "vexo_cell_set_lattice";
  vexo_cell_entry_t* cell = settable_cell(sys, cell_index, fn);
  if (!cell) return -1;
  if (!dims || !pitch || !lower_left || !fill) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: NULL argument", fn);
    return -1;
  }
  char why[200];
  if (lattice_problem(lat_type, dims, pitch, lower_left, fill_count, why, sizeof why)) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "%s: cell %d: %s", fn, (int)cell->mc_cell_id, why);
    return -1;
  }
  // Guards the byte count against overflow before the allocation.
  if (fill_count > SIZE_MAX / sizeof(int32_t)) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s: failed to allocate %zu fill entries", fn, fill_count);
    return -1;
  }
  auto* copy = static_cast<int32_t*>(std::malloc(fill_count * sizeof(int32_t)));
  if (!copy) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s: failed to allocate %zu fill entries", fn, fill_count);
    return -1;
  }
  std::memcpy(copy, fill, fill_count * sizeof(int32_t));
  // The old fill is freed only after the copy exists, and every field has passed lattice_problem
  // first, so a failure leaves the cell's lattice as it was.
  std::free(cell->lat_fill);
  cell->lat_fill = copy;
  cell->lat_fill_count = fill_count;
  cell->lat_type = lat_type;
  std::memcpy(cell->lat_fill_dims, dims, sizeof cell->lat_fill_dims);
  std::memcpy(cell->lat_pitch, pitch, sizeof cell->lat_pitch);
  std::memcpy(cell->lat_lower_left, lower_left, sizeof cell->lat_lower_left);
  vexo_system_invalidate_query_caches(sys, -1);
  return 0;
}

int vexo_cell_set_lattice_orientation(vexo_system_t* sys, size_t cell_index, int32_t orientation) {
  const char* fn = "vexo_cell_set_lattice_orientation";
  vexo_cell_entry_t* cell = settable_cell(sys, cell_index, fn);
  if (!cell) return -1;
  // Only the default and x orientations are accepted; anything else leaves the cell unchanged.
  if (orientation != VEXO_HEX_ORIENT_DEFAULT && orientation != VEXO_HEX_ORIENT_X) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "%s: orientation %d is neither %d (default) nor %d (x)", fn,
                          (int)orientation, VEXO_HEX_ORIENT_DEFAULT, VEXO_HEX_ORIENT_X);
    return -1;
  }
  cell->lat_hex_orientation = orientation;
  vexo_system_invalidate_query_caches(sys, -1);
  return 0;
}

int vexo_cell_set_lattice_universe_offset(vexo_system_t* sys, size_t cell_index, const double offset[3]) {
  const char* fn = "vexo_cell_set_lattice_universe_offset";
  vexo_cell_entry_t* cell = settable_cell(sys, cell_index, fn);
  if (!cell) return -1;
  if (!offset) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: offset is NULL", fn);
    return -1;
  }
  for (int a = 0; a < 3; ++a)
    if (!std::isfinite(offset[a])) {
      vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "%s: cell %d: offset %g along %c must be finite", fn,
                            (int)cell->mc_cell_id, offset[a], "xyz"[a]);
      return -1;
    }
  std::memcpy(cell->lat_universe_offset, offset, sizeof cell->lat_universe_offset);
  vexo_system_invalidate_query_caches(sys, -1);
  return 0;
}

int vexo_cell_set_lattice_outer(vexo_system_t* sys, size_t cell_index, int32_t outer_universe) {
  vexo_cell_entry_t* cell = settable_cell(sys, cell_index, "vexo_cell_set_lattice_outer");
  if (!cell) return -1;
  // Zero or a negative number clears the outer universe and stores 0.
  cell->lat_has_outer = outer_universe > 0;
  cell->lat_outer_universe = outer_universe > 0 ? outer_universe : 0;
  vexo_system_invalidate_query_caches(sys, -1);
  return 0;
}

}  // extern "C"
