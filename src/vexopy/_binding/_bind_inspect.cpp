// Inspecting geometry: point queries, cells, universes, surfaces and nodes.
#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "_bind_util.hpp"

namespace vexopy {
namespace {

// --- point queries ------------------------------------------------------------

// Point queries first make sure every query cache exists (the library's
// query-acceleration preparation). Building caches is safe beside other
// readers (the library's cache protocol), so this runs under a shared lock.
int prepare_point_queries(vexo_system_t* sys) { return vexo_prepare_query_acceleration(sys); }

void prepare_queries(vexo_system_t* sys) {
  if (prepare_point_queries(sys) != 0) raise_library_error(PyExc_RuntimeError);
}

// (cell_id, material_id), or None when no cell holds the point.
py::object locate(System& s, double x, double y, double z) {
  // Single-point lookup behind both find_cell and find_cell_at. The query caches are prepared
  // first, then the library walks down to the deepest cell. The result is either a (cell_id,
  // material_id) tuple or None.
  return reading(s, [&](vexo_system_t* sys) -> py::object {
    prepare_queries(sys);
    // The starting values -1 and 0 are the same "no cell" pair that find_cells writes for points
    // it cannot place.
    int32_t cell_id = -1, material = 0;
    if (vexo_find_cell_at(sys, x, y, z, &cell_id, &material) != 0) {
      // NOT_FOUND is the library's ordinary answer for a point outside every cell, so it becomes
      // None. Any other error code becomes a RuntimeError through raise_library_error.
      if (vexo_get_last_error() == VEXO_ERR_NOT_FOUND) return py::none();
      raise_library_error(PyExc_RuntimeError);
    }
    return py::make_tuple(cell_id, material);
  });
}

// Copies one hit record into a dict whose keys are the record's field names. find_all_cells builds
// one of these per hit, in the order the library returned them.
py::dict hit_dict(const vexo_cell_hit_t& h) {
  py::dict d;
  d["cell_id"] = h.cell_id;
  d["cell_index"] = h.cell_index;
  d["material_id"] = h.material_id;
  d["universe_id"] = h.universe_id;
  d["fill_universe"] = h.fill_universe;
  d["depth"] = h.depth;
  d["local_x"] = h.local_x;
  d["local_y"] = h.local_y;
  d["local_z"] = h.local_z;
  return d;
}

using points_array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// find_cells goes through the spatial index's batch lookup in chunks, so
// the hit buffer stays a few megabytes however many points there are.
constexpr size_t k_batch_points = 16384;
// Chains shorter than this are answered by the batch; a full one may have
// been cut before its deepest cell and is located again one point at a time.
constexpr size_t k_batch_hits = 8;

// Locates N points in chunks of k_batch_points. Each point in a chunk gets k_batch_hits slots in
// one shared hit buffer, so the buffer holds 16384 × 8 = 131072 hits no matter how large N is. For
// example, N = 40000 runs three chunks of 16384, 16384 and 7232 points.
py::tuple find_cells(System& s, const py::object& points_like) {
  s.get();
  points_array points;
  // Any conversion failure, whether ensure reports it as a null array or as a thrown Python error,
  // ends in the same ValueError below.
  try {
    points = points_array::ensure(points_like);
  } catch (py::error_already_set&) {
  }
  // Rejects 1-D input, (N, 2) input and anything else not shaped (N, 3). N = 0 passes: the output
  // arrays are empty and no batch runs, though the caches are still prepared.
  if (!points || points.ndim() != 2 || points.shape(1) != 3)
    raise(PyExc_ValueError, "points must be an (N, 3) array of coordinates");
  const size_t n = (size_t)points.shape(0);
  // One int32 slot per point, filled in point order. Slot k holds the answer for row k of the
  // input.
  py::array_t<int32_t> cell_ids(n), material_ids(n);
  // The c_style and forcecast flags on points_array give contiguous row-major float64 data. Point
  // k therefore sits at p[3k], p[3k+1] and p[3k+2].
  const double* p = points.data();
  int32_t* cells = cell_ids.mutable_data();
  int32_t* materials = material_ids.mutable_data();
  // Allocated once and reused by every chunk. Each point's chain of hits starts at slot i *
  // k_batch_hits.
  std::vector<vexo_cell_hit_t> hits(k_batch_points * k_batch_hits);
  // counts[i] is how many hits the batch wrote for point i of the current chunk, at most
  // k_batch_hits.
  std::vector<int32_t> counts(k_batch_points);
  // located becomes false when preparing the caches or any batch fails. The exception is raised
  // only after the lambda has returned.
  bool located = interruptible([&] {
    // The shared lock is held across every chunk, so all points are located against one unchanged
    // geometry while other readers may still proceed.
    std::shared_lock<std::shared_mutex> hold(s.lock);
    // The status is returned instead of calling prepare_queries, which raises. The failure then
    // reaches the caller through the same route as a batch failure.
    if (prepare_point_queries(s.sys) != 0) return false;
    for (size_t start = 0; start < n; start += k_batch_points) {
      // The last chunk is shorter: with n = 40000 and start = 32768, m = min(16384, 7232) = 7232.
      const size_t m = std::min(k_batch_points, n - start);
      // Fails only as a whole (interrupted, index gone): nothing to keep.
      if (vexo_spatial_find_cells_batch(s.sys, p + 3 * start, m, hits.data(), k_batch_hits, counts.data()) != 0)
        return false;
      for (size_t i = 0; i < m; ++i) {
        // k indexes the whole input and the output arrays; i indexes only the current chunk's
        // counts and hits.
        const size_t k = start + i;
        const size_t count = (size_t)counts[i];
        // The chain for point i occupies hits[i*8] through hits[i*8 + count - 1]. Its last entry
        // is the deepest level the batch reached.
        const vexo_cell_hit_t* chain = &hits[i * k_batch_hits];
        // The batch's chain answers for the point when it ends in a cell
        // that is not filled. Otherwise find_cell's own lookup decides, as
        // find_cell would: a full buffer may have cut the chain; a chain
        // that ends in a filled cell found nothing inside it, and find_cell
        // then goes on with the next cell; and overlapping cells of universe
        // 0 all lead the chain, where find_cell takes the first.
        if (count == k_batch_hits || (count > 0 && chain[count - 1].fill_universe > 0) ||
            (count > 1 && chain[1].depth == 0)) {
          // Writes straight into the output slots for point k. For example, a chain of 8 hits, or
          // of 3 hits ending in fill_universe 5, or of 2 hits where the second has depth 0, all
          // come through here.
          vexo_find_cell_at(s.sys, p[3 * k], p[3 * k + 1], p[3 * k + 2], &cells[k], &materials[k]);
        } else if (count > 0) {
          // For a chain of 3 hits ending in an unfilled cell, chain[2] is the answer.
          const vexo_cell_hit_t& deepest = chain[count - 1];
          cells[k] = deepest.cell_id;
          materials[k] = deepest.material_id;
        } else {
          // An empty chain means no cell holds the point, so the output keeps the -1 and 0 that
          // find_cell's None corresponds to.
          cells[k] = -1;
          materials[k] = 0;
        }
      }
    }
    // Reached only after every chunk has been located, so a false result never leaves partly
    // filled arrays to be returned.
    return true;
  });
  // A failed preparation or a failed batch becomes a RuntimeError. The output arrays are then
  // dropped.
  if (!located) raise_library_error(PyExc_RuntimeError);
  return py::make_tuple(cell_ids, material_ids);
}

// Registers the point lookups on the class. find_cell and find_cell_at share locate, so they
// always answer alike.
void bind_point_queries(system_class& cls) {
  cls.def("find_cell", &locate, py::arg("x"), py::arg("y"), py::arg("z"),
          "find_cell(x, y, z) -> (cell_id, material_id) or None\n\nThe deepest cell holding the point, through "
          "fills and lattices; material 0 is void.")
      .def("find_cell_at", &locate, py::arg("x"), py::arg("y"), py::arg("z"),
           "find_cell_at(x, y, z) -> (cell_id, material_id) or None\n\nSame as find_cell.")
      .def(
          "point_inside",
          [](System& s, long long node_id, double x, double y, double z) {
            // existing_node_arg turns the Python integer into a node id of this system before the
            // library test runs. Unlike the other lookups here, no query caches are prepared
            // first.
            return reading(s, [&](vexo_system_t* sys) {
              return vexo_point_inside(sys, existing_node_arg(sys, node_id), x, y, z);
            });
          },
          py::arg("node_id"), py::arg("x"), py::arg("y"), py::arg("z"),
          "point_inside(node_id, x, y, z) -> bool\n\nWhether the node's region holds the point.")
      .def(
          "material_at",
          [](System& s, double x, double y, double z) -> py::object {
            return reading(s, [&](vexo_system_t* sys) -> py::object {
              prepare_queries(sys);
              // The library answers 0 both for void and for "no cell"; only
              // the error record, fresh for this call, tells them apart.
              vexo_error_clear();
              // Called only after the error record has been cleared, so the code read next belongs
              // to this call alone.
              int32_t material = vexo_material_at(sys, x, y, z);
              // The material value alone cannot separate void from "no cell", because both come
              // back as 0.
              int code = vexo_get_last_error();
              if (code == VEXO_ERR_NOT_FOUND) return py::none();
              // Any other error, or a negative material even without an error, is reported as a
              // library failure.
              if (code != VEXO_OK || material < 0) raise_library_error(PyExc_RuntimeError);
              return py::int_(material);
            });
          },
          py::arg("x"), py::arg("y"), py::arg("z"),
          "material_at(x, y, z) -> int or None\n\nThe material number at the point (0 for void), or None when no "
          "cell holds it.")
      .def(
          "find_all_cells",
          [](System& s, double x, double y, double z) {
            // Starts with room for 16 hits and doubles while the library fills the buffer exactly.
            // For example, with 20 hits the first call returns 16, the buffer grows to 32, and the
            // second call returns 20, which ends the loop.
            return reading(s, [&](vexo_system_t* sys) {
              prepare_queries(sys);
              std::vector<vexo_cell_hit_t> hits(16);
              int n;
              // The call reports how many it wrote, not how many there are:
              // a full buffer may have cut the list short.
              while ((n = vexo_find_all_cells(sys, x, y, z, hits.data(), hits.size())) == (int)hits.size())
                hits.resize(hits.size() * 2);
              // A negative count is never equal to the buffer size, so the loop stops on it and it
              // is raised here.
              if (n < 0) raise_library_error(PyExc_RuntimeError);
              py::list out;
              // Only the first n entries are valid. Any slots beyond them left over from resizing
              // are ignored.
              for (int i = 0; i < n; ++i) out.append(hit_dict(hits[i]));
              return out;
            });
          },
          py::arg("x"), py::arg("y"), py::arg("z"),
          "find_all_cells(x, y, z) -> list of dict\n\nOne entry per nesting depth (and per overlapping cell), keys "
          "cell_id, cell_index, material_id, universe_id, fill_universe, depth, local_x, local_y, local_z.")
      .def(
          "find_overlaps",
          [](System& s, long long max_pairs) {
            s.get();
            // Checked before sizing the vector, because casting a negative count to size_t would
            // request an enormous buffer.
            if (max_pairs < 0) raise(PyExc_ValueError, "max_pairs must not be negative");
            // Two int32 entries per pair: the default of 100 pairs allocates 200.
            std::vector<int32_t> pairs(2 * (size_t)max_pairs);
            int n = interruptible([&] {
              std::shared_lock<std::shared_mutex> hold(s.lock);
              // max_pairs = 0 skips the library call entirely and yields an empty list.
              return max_pairs == 0 ? 0 : vexo_find_overlaps(s.sys, pairs.data(), (size_t)max_pairs);
            });
            if (n < 0) raise_library_error(PyExc_RuntimeError);
            py::list out;
            // Pair i is stored flat at pairs[2i] and pairs[2i+1].
            for (int i = 0; i < n; ++i) out.append(py::make_tuple(pairs[2 * i], pairs[2 * i + 1]));
            return out;
          },
          py::arg("max_pairs") = 100,
          "find_overlaps(max_pairs=100) -> list of (cell_idx, cell_idx)\n\nPairs of cell indices whose regions "
          "share a point, at most max_pairs of them (interruptible).")
      .def("find_cells", &find_cells, py::arg("points"),
           "find_cells(points) -> (cell_ids, material_ids)\n\n"
           "Locates many points at once. points is an (N, 3) array of float64 coordinates (anything numpy "
           "converts to one). Returns two int32 arrays of length N: the cell number and material number at each "
           "point, -1 and 0 where no cell holds it (or where locating it failed): the answers of find_cell, "
           "except that where cells wrongly overlap another of the overlapping cells may be named. Runs "
           "without the interpreter lock and is interruptible.");
}

// --- cells ----------------------------------------------------------------------

py::dict cell_dict(const vexo_cell_info_t& info) {
  // Builds the full cell description. The lattice keys appear only when lat_type is nonzero, and
  // temperature, comments and inline_comment only when the record has them.
  py::dict d;
  d["cell_id"] = info.cell_id;
  d["material_id"] = info.material_id;
  d["density"] = info.density;
  d["is_mass_density"] = info.is_mass_density;
  d["universe_id"] = info.universe_id;
  d["fill_universe"] = info.fill_universe;
  d["fill_transform"] = info.fill_transform;
  d["root_node"] = info.root;
  d["bbox"] = bbox_tuple(info.bbox);
  d["lat_type"] = info.lat_type;
  if (info.lat_type != 0) {
    // lat_fill_dims is taken as six consecutive integers and returned as one 6-tuple.
    const int32_t* dims = info.lat_fill_dims;
    d["lat_fill_dims"] = py::make_tuple(dims[0], dims[1], dims[2], dims[3], dims[4], dims[5]);
    py::list fill;
    // A null lat_fill yields an empty list even when lat_fill_count is nonzero, because the
    // pointer is tested on each step.
    for (size_t i = 0; info.lat_fill && i < info.lat_fill_count; ++i) fill.append(info.lat_fill[i]);
    d["lat_fill"] = fill;
    d["lat_pitch"] = py::make_tuple(info.lat_pitch[0], info.lat_pitch[1], info.lat_pitch[2]);
    d["lat_lower_left"] = py::make_tuple(info.lat_lower_left[0], info.lat_lower_left[1], info.lat_lower_left[2]);
    const double* shift = info.lat_universe_offset;
    d["lat_universe_offset"] = py::make_tuple(shift[0], shift[1], shift[2]);
  }
  if (info.has_temperature) d["temperature"] = info.temperature;
  // comments and inline_comment are C strings, so a null pointer leaves the key out instead of
  // producing an empty string.
  if (info.comments) d["comments"] = info.comments;
  if (info.inline_comment) d["inline_comment"] = info.inline_comment;
  return d;
}

// The subset of cell_dict used by get_cells. It has no bbox, fill_transform, lattice, temperature
// or comment keys, which keeps a whole-model listing small.
py::dict short_cell_dict(const vexo_cell_info_t& info) {
  py::dict d;
  d["cell_id"] = info.cell_id;
  d["material_id"] = info.material_id;
  d["density"] = info.density;
  d["is_mass_density"] = info.is_mass_density;
  d["universe_id"] = info.universe_id;
  d["fill_universe"] = info.fill_universe;
  d["root_node"] = info.root;
  d["lat_type"] = info.lat_type;
  return d;
}

// A cell-index list from one of the library's counted queries: count first,
// then fill.
template <class Query>
py::list index_list(vexo_system_t* sys, Query query) {
  // The first call, with a null buffer and max 0, returns only how many indices exist. For
  // example, total = 5 sizes the vector to 5 for the second call.
  int total = query(sys, nullptr, 0);
  if (total < 0) raise_library_error(PyExc_RuntimeError);
  std::vector<int32_t> out((size_t)total);
  // total = 0 skips the fill call and returns an empty list. The list length comes from the first
  // call's count; the second call's return value is only checked for being negative.
  if (total > 0 && query(sys, out.data(), out.size()) < 0) raise_library_error(PyExc_RuntimeError);
  py::list list;
  for (int32_t index : out) list.append(index);
  return list;
}

// Binds one library query taking (system, id, buffer, max) as a Python method that takes only the
// id. The counting and filling are done by index_list.
template <int (*fn)(const vexo_system_t*, int32_t, int32_t*, size_t)>
py::list cells_of(System& s, int32_t id) {
  return reading(s, [&](vexo_system_t* sys) {
    return index_list(sys, [&](vexo_system_t* x, int32_t* out, size_t max) { return fn(x, id, out, max); });
  });
}

void bind_cells(system_class& cls) {
  cls.def(
         "get_cell",
         [](System& s, int32_t cell_id) {
           return reading(s, [&](vexo_system_t* sys) {
             vexo_cell_info_t info;
             // The lookup by number comes first so that a missing cell is a KeyError. Any failure
             // after a successful lookup is a RuntimeError instead.
             if (vexo_cell_find(sys, cell_id) < 0) raise(PyExc_KeyError, format("Cell %d not found", cell_id));
             if (vexo_cell_find_info(sys, cell_id, &info) != 0) raise_library_error(PyExc_RuntimeError);
             return cell_dict(info);
           });
         },
         py::arg("cell_id"),
         "get_cell(cell_id) -> dict\n\nThe cell numbered cell_id: cell_id, material_id, density, is_mass_density, "
         "universe_id, fill_universe, fill_transform, root_node, bbox, lat_type; lat_fill_dims, lat_fill, "
         "lat_pitch, lat_lower_left and lat_universe_offset for a lattice; temperature, comments and inline_comment when present.")
      .def(
          "get_cell_by_index",
          [](System& s, long long index) {
            return reading(s, [&](vexo_system_t* sys) {
              vexo_cell_info_t info;
              // cell_index_arg converts the Python index to a position in this system's cell list
              // before the record is read.
              if (vexo_cell_get_info(sys, cell_index_arg(sys, index), &info) != 0)
                raise_library_error(PyExc_RuntimeError);
              return cell_dict(info);
            });
          },
          py::arg("index"), "get_cell_by_index(index) -> dict\n\nAs get_cell, by position.")
      .def(
          "get_cells",
          [](System& s) {
            return reading(s, [&](vexo_system_t* sys) {
              py::list out;
              // The cell count is read once before the loop. Positions 0 through n-1 are listed in
              // storage order.
              for (size_t i = 0, n = vexo_cell_count(sys); i < n; ++i) {
                vexo_cell_info_t info;
                if (vexo_cell_get_info(sys, i, &info) != 0) raise_library_error(PyExc_RuntimeError);
                out.append(short_cell_dict(info));
              }
              return out;
            });
          },
          "get_cells() -> list of dict\n\nEvery cell in order: cell_id, material_id, density, is_mass_density, "
          "universe_id, fill_universe, root_node, lat_type.")
      .def(
          "cell_find",
          [](System& s, int32_t cell_id) -> py::object {
            // A negative index from the library means no cell has that number, and it becomes
            // None.
            int index = reading(s, [&](vexo_system_t* sys) { return vexo_cell_find(sys, cell_id); });
            return index < 0 ? py::object(py::none()) : py::object(py::int_(index));
          },
          py::arg("cell_id"), "cell_find(cell_id) -> int or None\n\nThe cell's index.")
      .def(
          "get_cell_id",
          [](System& s, long long cell_index) {
            return reading(s, [&](vexo_system_t* sys) { return vexo_get_cell_id(sys, cell_index_arg(sys, cell_index)); });
          },
          py::arg("cell_index"), "get_cell_id(cell_index) -> int\n\nThe cell's number.")
      .def(
          "cell_expr",
          [](System& s, long long cell_index, const std::string& union_op, const std::string& inter_op,
             const std::string& compl_op) {
            return reading(s, [&](vexo_system_t* sys) {
              size_t cell = cell_index_arg(sys, cell_index);
              // The error record is cleared so that a null result can be told apart below. If an
              // error is set, it is a library failure; otherwise the cell simply has no
              // expression.
              vexo_error_clear();
              char* text = vexo_cell_expr(sys, cell, union_op.c_str(), inter_op.c_str(), compl_op.c_str());
              if (!text) {
                if (vexo_get_last_error() != VEXO_OK) raise_library_error(PyExc_RuntimeError);
                raise(PyExc_RuntimeError, format("Cell index %d has no expression", (int)cell));
              }
              // The text is copied into a Python str before the buffer is released with std::free,
              // which is why the library's buffer must not be used after this point.
              py::str result(text);
              std::free(text);
              return result;
            });
          },
          py::arg("cell_index"), py::arg("union_op") = ":", py::arg("inter_op") = " ", py::arg("compl_op") = "#",
          "cell_expr(cell_index, union_op=':', inter_op=' ', compl_op='#') -> str\n\nThe cell's region as text.")
      .def("get_cells_by_material", &cells_of<vexo_get_cells_by_material>, py::arg("material_id"),
           "get_cells_by_material(material_id) -> list of int\n\nIndices of the cells with that material number.")
      .def("get_cells_by_universe", &cells_of<vexo_get_cells_by_universe>, py::arg("universe_id"),
           "get_cells_by_universe(universe_id) -> list of int\n\nIndices of the cells of that universe.")
      .def("get_cells_filling_universe", &cells_of<vexo_get_cells_filling_universe>, py::arg("universe_id"),
           "get_cells_filling_universe(universe_id) -> list of int\n\nIndices of the cells (and lattices) filled "
           "with that universe.")
      .def("cells_in_universe", &cells_of<vexo_cells_in_universe>, py::arg("universe_id"),
           "cells_in_universe(universe_id) -> list of int\n\nIndices of the cells of that universe.")
      .def(
          "get_cells_in_bbox",
          [](System& s, double x_min, double x_max, double y_min, double y_max, double z_min, double z_max) {
            // The box is built from the arguments in min/max order per axis, before the lock is
            // taken, and is only read inside the query.
            const vexo_bbox_t box{x_min, x_max, y_min, y_max, z_min, z_max};
            return reading(s, [&](vexo_system_t* sys) {
              return index_list(sys, [&](vexo_system_t* x, int32_t* out, size_t max) {
                return vexo_get_cells_in_bbox(x, &box, out, max);
              });
            });
          },
          py::arg("x_min"), py::arg("x_max"), py::arg("y_min"), py::arg("y_max"), py::arg("z_min"),
          py::arg("z_max"),
          "get_cells_in_bbox(x_min, x_max, y_min, y_max, z_min, z_max) -> list of int\n\nIndices of the cells "
          "whose box overlaps the given one.");
}

// --- universes ------------------------------------------------------------------

void bind_universes(system_class& cls) {
  cls.def(
      "get_universe",
      [](System& s, int32_t universe_id) {
        return reading(s, [&](vexo_system_t* sys) {
          // The universe number is looked up first, and the position it returns is what
          // vexo_universe_get needs.
          int index = vexo_universe_find(sys, universe_id);
          if (index < 0) {
            // -1 is also the answer when the index could not be built.
            if (!vexo_system_query_cache_ready(sys, VEXO_QUERY_CACHE_UNIVERSES)) raise_library_error(PyExc_RuntimeError);
            raise(PyExc_KeyError, format("Universe %d not found", universe_id));
          }
          int32_t id = 0;
          size_t cell_count = 0;
          vexo_bbox_t box;
          // index is known to be non-negative here, so the cast to size_t keeps its value.
          if (vexo_universe_get(sys, (size_t)index, &id, &cell_count, &box) != 0) raise_library_error(PyExc_RuntimeError);
          py::dict d;
          d["universe_id"] = id;
          d["cell_count"] = cell_count;
          d["bbox"] = bbox_tuple(box);
          return d;
        });
      },
      py::arg("universe_id"),
      "get_universe(universe_id) -> dict\n\nKeys universe_id, cell_count and bbox (the union of its cells' "
      "boxes).");
}

// --- surfaces -------------------------------------------------------------------

void bind_surfaces(system_class& cls) {
  cls.def(
         "get_surface_nodes",
         [](System& s, long long surface_index) {
           return reading(s, [&](vexo_system_t* sys) {
             // The range is checked here, before the cast, so a negative index becomes an
             // IndexError instead of wrapping to a huge size_t.
             if (surface_index < 0 || (unsigned long long)surface_index >= vexo_surface_count(sys))
               raise(PyExc_IndexError, format("Surface index %lld out of range", surface_index));
             // Null pointers for the outputs this method does not need. Only the two half-space
             // nodes are requested.
             vexo_node_id_t pos = VEXO_INVALID_ID, neg = VEXO_INVALID_ID;
             if (vexo_surface_get(sys, (size_t)surface_index, nullptr, nullptr, &pos, &neg, nullptr) != 0)
               raise_library_error(PyExc_RuntimeError);
             return py::make_tuple(pos, neg);
           });
         },
         py::arg("surface_index"),
         "get_surface_nodes(surface_index) -> (pos_node, neg_node)\n\nThe surface's two half-space nodes.")
      .def(
          "surface_find",
          [](System& s, int32_t surface_id) -> py::object {
            // Like cell_find: a negative index becomes None.
            int index = reading(s, [&](vexo_system_t* sys) { return vexo_surface_find(sys, surface_id); });
            return index < 0 ? py::object(py::none()) : py::object(py::int_(index));
          },
          py::arg("surface_id"), "surface_find(surface_id) -> int or None\n\nThe surface's index.")
      .def(
          "surface_node",
          [](System& s, int32_t surface_id, int sense) -> py::object {
            s.get();
            // The sense is validated before the lookup under reading, so a bad sense fails without
            // touching the geometry.
            sense_arg(sense);
            return reading(s, [&](vexo_system_t* sys) -> py::object {
              int index = vexo_surface_find(sys, surface_id);
              // An unknown surface number is answered with None, not an error. Only a failed
              // half-space lookup raises.
              if (index < 0) return py::none();
              vexo_node_id_t node = vexo_halfspace(sys, (size_t)index, sense);
              if (node == VEXO_INVALID_ID) raise_library_error(PyExc_RuntimeError);
              return py::int_(node);
            });
          },
          py::arg("surface_id"), py::arg("sense"),
          "surface_node(surface_id, sense) -> node_id or None\n\nThe half-space node of the numbered surface, "
          "sense -1 or +1; None when no surface has that number.")
      .def(
          "surface_id_at",
          [](System& s, long long idx) {
            return reading(s, [&](vexo_system_t* sys) {
              // The same bounds check as get_surface_nodes, made before the cast to size_t.
              if (idx < 0 || (unsigned long long)idx >= vexo_surface_count(sys))
                raise(PyExc_IndexError, "Surface index out of range");
              return vexo_surface_id_at(sys, (size_t)idx);
            });
          },
          py::arg("idx"), "surface_id_at(idx) -> int\n\nThe surface's number.")
      .def(
          "get_surface_ids",
          [](System& s) {
            return reading(s, [&](vexo_system_t* sys) {
              // The buffer is sized from the current surface count. The library's returned count,
              // not the vector size, decides how many ids are listed.
              std::vector<int32_t> ids(vexo_surface_count(sys));
              int n = vexo_get_surface_ids(sys, ids.data());
              if (n < 0) raise_library_error(PyExc_RuntimeError);
              py::list out;
              for (int i = 0; i < n; ++i) out.append(ids[i]);
              return out;
            });
          },
          "get_surface_ids() -> list of int\n\nEvery surface number in storage order.");
}

// --- nodes ----------------------------------------------------------------------

py::object node_or_none(vexo_node_id_t node) {
  // Maps the library's invalid id to None, so leaves and complements report missing operands as
  // None.
  return node == VEXO_INVALID_ID ? py::object(py::none()) : py::object(py::int_(node));
}

// Copies n doubles into a Python list. It is used for quadric coefficients and ARB corner
// coordinates.
py::list doubles(const double* values, size_t n) {
  py::list out;
  for (size_t i = 0; i < n; ++i) out.append(values[i]);
  return out;
}

// The record's fields by name, in record order. Plain conversion of the
// library's union; the names are those of the C records.
py::dict primitive_dict(vexo_primitive_type_t type, const vexo_primitive_data_t& p) {
  // Every result has a "type" key. The other keys depend on the kind, and an unrecognised kind
  // gets only "type".
  py::dict d;
  d["type"] = (int)type;
  // Reads as many consecutive doubles from the given field as there are names. For example, a
  // plane's four names take a, b, c and d in turn.
  auto put = [&](std::initializer_list<const char*> names, const double* values) {
    size_t i = 0;
    for (const char* name : names) d[name] = values[i++];
  };
  switch (type) {
    case VEXO_PRIMITIVE_PLANE: put({"a", "b", "c", "d"}, &p.plane.a); break;
    case VEXO_PRIMITIVE_SPHERE:
    // SPHERE and SPH share one record and one set of key names.
    case VEXO_PRIMITIVE_SPH: put({"center_x", "center_y", "center_z", "radius"}, &p.sphere.center_x); break;
    case VEXO_PRIMITIVE_CYLINDER_X: put({"center_y", "center_z", "radius"}, &p.cyl_x.center_y); break;
    case VEXO_PRIMITIVE_CYLINDER_Y: put({"center_x", "center_z", "radius"}, &p.cyl_y.center_x); break;
    case VEXO_PRIMITIVE_CYLINDER_Z: put({"center_x", "center_y", "radius"}, &p.cyl_z.center_x); break;
    case VEXO_PRIMITIVE_CONE_X:
    case VEXO_PRIMITIVE_CONE_Y:
    case VEXO_PRIMITIVE_CONE_Z:
      // All three cone kinds are read through the cone_x member of the union. sheet_selection is
      // added separately because it is not one of the doubles.
      put({"apex_x", "apex_y", "apex_z", "tan_angle_sq"}, &p.cone_x.apex_x);
      d["sheet_selection"] = p.cone_x.sheet_selection;
      break;
    case VEXO_PRIMITIVE_RPP: put({"min_x", "max_x", "min_y", "max_y", "min_z", "max_z"}, &p.box.min_x); break;
    // A quadric always has exactly 10 coefficients, listed in record order.
    case VEXO_PRIMITIVE_QUADRIC: d["coeffs"] = doubles(p.quadric.coeffs, 10); break;
    case VEXO_PRIMITIVE_TORUS_X:
    case VEXO_PRIMITIVE_TORUS_Y:
    case VEXO_PRIMITIVE_TORUS_Z:
      // The torus axis is stored as an int key, alongside the six doubles that follow.
      d["axis"] = (int)p.torus.axis;
      put({"center_x", "center_y", "center_z", "major_radius", "minor_radius", "axial_semiwidth_B"},
          &p.torus.center_x);
      break;
    case VEXO_PRIMITIVE_RCC:
      put({"base_x", "base_y", "base_z", "height_x", "height_y", "height_z", "radius"}, &p.rcc.base_x);
      break;
    case VEXO_PRIMITIVE_BOX:
      put({"corner_x", "corner_y", "corner_z", "v1_x", "v1_y", "v1_z", "v2_x", "v2_y", "v2_z", "v3_x", "v3_y",
           "v3_z"},
          &p.box_general.corner_x);
      break;
    case VEXO_PRIMITIVE_TRC:
      put({"base_x", "base_y", "base_z", "height_x", "height_y", "height_z", "base_radius", "top_radius"},
          &p.trc.base_x);
      break;
    case VEXO_PRIMITIVE_ELL:
      put({"v1_x", "v1_y", "v1_z", "v2_x", "v2_y", "v2_z", "major_axis_len"}, &p.ell.v1_x);
      break;
    case VEXO_PRIMITIVE_REC:
      put({"base_x", "base_y", "base_z", "height_x", "height_y", "height_z", "axis1_x", "axis1_y", "axis1_z",
           "axis2_x", "axis2_y", "axis2_z"},
          &p.rec.base_x);
      break;
    case VEXO_PRIMITIVE_WED:
      put({"vertex_x", "vertex_y", "vertex_z", "v1_x", "v1_y", "v1_z", "v2_x", "v2_y", "v2_z", "v3_x", "v3_y",
           "v3_z"},
          &p.wed.vertex_x);
      break;
    case VEXO_PRIMITIVE_RHP:
      put({"base_x", "base_y", "base_z", "height_x", "height_y", "height_z", "r1_x", "r1_y", "r1_z", "r2_x",
           "r2_y", "r2_z", "r3_x", "r3_y", "r3_z"},
          &p.rhp.base_x);
      break;
    case VEXO_PRIMITIVE_ARB: {
      py::list corners, faces;
      // At most 8 corners and 6 faces are converted whatever the record's counts say. The counts
      // themselves are still reported unchanged below.
      for (int i = 0; i < p.arb.num_corners && i < 8; ++i) corners.append(doubles(p.arb.corners[i], 3));
      for (int i = 0; i < p.arb.num_faces && i < 6; ++i) {
        const int32_t* f = p.arb.faces[i];
        faces.append(py::make_tuple(f[0], f[1], f[2], f[3]));
      }
      d["corners"] = corners;
      d["faces"] = faces;
      d["num_corners"] = p.arb.num_corners;
      d["num_faces"] = p.arb.num_faces;
      break;
    }
    // Kinds without a case, including any added later, produce a dict holding only "type".
    default: break;
  }
  return d;
}

// The tree under `root` as nested tuples. Iterative, so a degenerate deep
// tree cannot exhaust the C stack, and memoised by node id, so subtrees
// shared by several operations are converted once and shared as objects (a
// chain of unions over one repeated operand stays linear).
py::object node_tree(const vexo_system_t* sys, vexo_node_id_t root) {
  // Depth-first conversion driven by an explicit stack. done holds finished tuples by node id, and
  // open holds nodes whose operands have been pushed. Trace for node 5 = union of leaves 2 and 3:
  // push 5; on the first visit mark it open and push 2 and 3; convert 3, then 2; on the second
  // visit build (1, done[2], done[3]).
  std::unordered_map<vexo_node_id_t, py::object> done;
  std::unordered_set<vexo_node_id_t> open;  // operands pushed, result pending
  std::vector<vexo_node_id_t> stack{root};
  while (!stack.empty()) {
    const vexo_node_id_t node = stack.back();
    // A node already converted, whether through another parent or pushed twice, is dropped without
    // work. This makes shared subtrees cost one conversion.
    if (done.count(node)) {
      stack.pop_back();
      continue;
    }
    const int op = vexo_node_operation(sys, node);
    if (op == VEXO_OP_PRIMITIVE) {
      // A leaf is (0, surface number, sense), matching the node_tree docstring. Leaves are never
      // marked open.
      done[node] = py::make_tuple(0, vexo_node_surface_id(sys, node), vexo_node_sense(sys, node));
      stack.pop_back();
      continue;
    }
    const bool unary = op == VEXO_OP_COMPLEMENT;
    const vexo_node_id_t left = vexo_node_left(sys, node);
    const vexo_node_id_t right = unary ? VEXO_INVALID_ID : vexo_node_right(sys, node);
    // insert succeeds only on a node's first visit. A second visit finds it present and falls
    // through to building the result.
    if (open.insert(node).second) {
      for (vexo_node_id_t operand : {left, right}) {
        if (unary && operand == right) continue;
        // Each operand is checked against the system's node count before use. An id past the end
        // stops the walk with a RuntimeError.
        if (operand >= sys->nodes.count)
          raise(PyExc_RuntimeError, format("Node %u has an invalid operand", (unsigned)node));
        // An operand still open is an ancestor: the "tree" loops.
        if (open.count(operand)) raise(PyExc_RuntimeError, format("Node %u is part of a cycle", (unsigned)node));
        // Finished operands are not pushed again. Their converted objects are reused as they are.
        if (!done.count(operand)) stack.push_back(operand);
      }
      continue;
    }
    // Back on top: everything pushed above it has been converted.
    if (unary)
      done[node] = py::make_tuple(op, done[left]);
    else
      done[node] = py::make_tuple(op, done[left], done[right]);
    // The node leaves open once its tuple exists. A later reference to it from elsewhere in the
    // graph is then a shared operand, not a cycle.
    open.erase(node);
    stack.pop_back();
  }
  // The root is always finished when the stack empties, since it is the first node pushed and the
  // last popped.
  return done[root];
}

// Wraps a single-node accessor as a method taking a Python integer. existing_node_arg validates
// the id before fn is called.
template <class R, R (*fn)(const vexo_system_t*, vexo_node_id_t)>
R node_field(System& s, long long node_id) {
  return reading(s, [&](vexo_system_t* sys) { return fn(sys, existing_node_arg(sys, node_id)); });
}

void bind_nodes(system_class& cls) {
  // The node accessors read one field each and leave validation to node_field. node_primitive_data
  // and node_tree build larger results from the same validated id.
  cls.def("node_operation", &node_field<int, vexo_node_operation>, py::arg("node_id"),
          "node_operation(node_id) -> int\n\n0 primitive, 1 union, 2 intersection, 3 difference, 4 complement.")
      .def(
          "node_left",
          [](System& s, long long node_id) { return node_or_none(node_field<vexo_node_id_t, vexo_node_left>(s, node_id)); },
          py::arg("node_id"), "node_left(node_id) -> int or None\n\nThe left (or only) operand; None for a leaf.")
      .def(
          "node_right",
          [](System& s, long long node_id) {
            return node_or_none(node_field<vexo_node_id_t, vexo_node_right>(s, node_id));
          },
          py::arg("node_id"), "node_right(node_id) -> int or None\n\nThe right operand; None for leaves and complements.")
      .def(
          "node_primitive_type",
          [](System& s, long long node_id) { return (int)node_field<vexo_primitive_type_t, vexo_node_primitive_type>(s, node_id); },
          py::arg("node_id"), "node_primitive_type(node_id) -> int\n\nThe leaf's PRIMITIVE_* kind; 0 for operations.")
      .def(
          "node_primitive_id",
          [](System& s, long long node_id) {
            // The primitive id goes through node_or_none, so an operation node, which has no
            // primitive, comes back as None.
            return node_or_none(node_field<vexo_primitive_id_t, vexo_node_primitive_id>(s, node_id));
          },
          py::arg("node_id"), "node_primitive_id(node_id) -> int or None\n\nThe leaf's primitive; None for operations.")
      .def("node_sense", &node_field<int, vexo_node_sense>, py::arg("node_id"),
           "node_sense(node_id) -> int\n\nThe leaf's sense, +1 or -1; 0 for operations.")
      .def("node_surface_id", &node_field<int32_t, vexo_node_surface_id>, py::arg("node_id"),
           "node_surface_id(node_id) -> int\n\nThe leaf's surface number; 0 for operations and unnumbered leaves.")
      .def(
          "node_primitive_data",
          [](System& s, long long node_id) {
            return reading(s, [&](vexo_system_t* sys) {
              // The node is validated once and reused for both the data call and the type call
              // that follow.
              vexo_node_id_t node = existing_node_arg(sys, node_id);
              vexo_primitive_data_t data;
              if (vexo_node_primitive_data(sys, node, &data) != 0) raise_library_error(PyExc_RuntimeError);
              // The dict's keys are chosen by the node's primitive type, so data and type must
              // describe the same node.
              return primitive_dict(vexo_node_primitive_type(sys, node), data);
            });
          },
          py::arg("node_id"),
          "node_primitive_data(node_id) -> dict\n\nThe leaf's primitive record: key type (a PRIMITIVE_* value) "
          "and the kind's own fields.")
      .def(
          "node_tree",
          [](System& s, long long node_id) {
            // Converts the whole subtree under one validated node, raising on invalid operands or
            // cycles instead of looping forever.
            return reading(s, [&](vexo_system_t* sys) { return node_tree(sys, existing_node_arg(sys, node_id)); });
          },
          py::arg("node_id"),
          "node_tree(node_id) -> tuple\n\nThe tree as nested tuples: a leaf is (0, surface_id, sense), a complement "
          "(4, child), any other operation (op, left, right).");
}

}  // namespace

// Registers all five groups of inspection methods on the same class.
void bind_inspect(system_class& cls) {
  bind_point_queries(cls);
  bind_cells(cls);
  bind_universes(cls);
  bind_surfaces(cls);
  bind_nodes(cls);
}

}  // namespace vexopy
