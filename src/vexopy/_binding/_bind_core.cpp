// The System type: lifecycle, configuration and counts.
#include <cstddef>

#include "_bind_util.hpp"

namespace vexopy {
namespace {

// The fields of vexo_config_t as the dict that get_config returns.
struct config_field {
  // Key in the dict returned and accepted; it equals the C field name because VEXO_FIELD
  // stringises it.
  const char* name;
  // Selects the C type read or written at the offset: real as double, integer as int, flag as
  // bool. Each entry's kind must match its field's declared type.
  enum { real, integer, flag } kind;
  size_t offset;
};

#define VEXO_FIELD(name, kind) {#name, config_field::kind, offsetof(vexo_config_t, name)}
// Nineteen fields with distinct names, so update_config finds at most one match per key. A
// vexo_config_t field left out here is neither returned by get_config nor settable through
// set_config.
const config_field k_config_fields[] = {
    VEXO_FIELD(abs_tol, real),           VEXO_FIELD(rel_tol, real),
    VEXO_FIELD(zero_threshold, real),    VEXO_FIELD(dedup, flag),
    VEXO_FIELD(log_level, integer),      VEXO_FIELD(export_materials, flag),
    VEXO_FIELD(export_transforms, flag), VEXO_FIELD(universe_depth, integer),
    VEXO_FIELD(fill_depth, integer),     VEXO_FIELD(void_max_depth, integer),
    VEXO_FIELD(void_min_size, real),     VEXO_FIELD(void_probes_per_axis, integer),
    VEXO_FIELD(merge_cell_weight, real), VEXO_FIELD(merge_surface_weight, real),
    VEXO_FIELD(merge_max_surfaces, integer), VEXO_FIELD(merge_min_cells, integer),
    VEXO_FIELD(merge_use_greedy, flag),  VEXO_FIELD(void_consolidate, integer),
    VEXO_FIELD(flatten_max_depth, integer),
};
#undef VEXO_FIELD

py::dict config_to_dict(const vexo_config_t& config) {
  py::dict d;
  // Each value is read at base plus the field's offset, through the pointer type its kind selects.
  auto base = reinterpret_cast<const char*>(&config);
  for (const auto& f : k_config_fields) {
    const char* at = base + f.offset;
    switch (f.kind) {
      // A real becomes a Python float, an integer a Python int and a flag a Python bool.
      case config_field::real: d[f.name] = *reinterpret_cast<const double*>(at); break;
      case config_field::integer: d[f.name] = *reinterpret_cast<const int*>(at); break;
      case config_field::flag: d[f.name] = *reinterpret_cast<const bool*>(at); break;
    }
  }
  return d;
}

// Overwrites the fields named in `d`; unknown keys are an error.
void update_config(vexo_config_t& config, const py::dict& d) {
  auto base = reinterpret_cast<char*>(&config);
  // In set_config this writes into a local copy, so a key or value that raises partway never
  // reaches the library; write_config runs only after the whole loop.
  for (auto item : d) {
    // py::str converts any key, so a non-string key is looked up by its string form; for example 1
    // becomes '1' and is then rejected as unknown.
    std::string key = py::str(item.first);
    const config_field* field = nullptr;
    // There is no break, so the last match would win, but the names are unique and at most one
    // matches.
    for (const auto& f : k_config_fields)
      if (key == f.name) field = &f;
    // The message quotes the key, for example Unknown configuration key 'tol'.
    if (!field) raise(PyExc_KeyError, "Unknown configuration key '" + key + "'");
    char* at = base + field->offset;
    switch (field->kind) {
      // item.second.cast raises a pybind11 cast error when the value cannot be converted to the
      // field's type.
      case config_field::real: *reinterpret_cast<double*>(at) = item.second.cast<double>(); break;
      case config_field::integer: *reinterpret_cast<int*>(at) = item.second.cast<int>(); break;
      case config_field::flag: *reinterpret_cast<bool*>(at) = item.second.cast<bool>(); break;
    }
  }
}

void write_config(vexo_system_t* sys, const vexo_config_t& config) {
  // Any non-zero result from vexo_set_config goes to raise_library_error as a ValueError.
  if (vexo_set_config(sys, &config) != 0) raise_library_error(PyExc_ValueError);
}

// A System that owns a system the library just created (clone, extraction),
// or the library's error.
System* adopt(vexo_system_t* sys) {
  // A null result goes to raise_library_error before any System is built.
  if (!sys) raise_library_error(PyExc_RuntimeError);
  return new System(sys, true);
}

// Numbering edits: 0 or -1 with the system unchanged.
void check_numbering(int rc) {
  // Used by the renumbering and offset edits; any non-zero code, not only -1, raises.
  if (rc != 0) raise_library_error(PyExc_RuntimeError);
}

}  // namespace

system_class bind_core(py::module_& m) {
  system_class cls(m, "System", "A geometry system: cells, surfaces, universes and materials.");
  // py::init with a factory: the pointer the lambda returns becomes the new Python object's
  // System.
  cls.def(py::init([] {
            // A failed vexo_create is reported as MemoryError, not the RuntimeError used
            // elsewhere.
            vexo_system_t* sys = vexo_create();
            if (!sys) raise_library_error(PyExc_MemoryError);
            return new System(sys, true);
          }),
          "System()\n\nAn empty geometry system.");

  // --- read-only properties ---------------------------------------------------
  cls.def_property_readonly(
         "cell_count", [](System& s) { return reading(s, [](vexo_system_t* sys) { return vexo_cell_count(sys); }); },
         "Number of cells.")
      .def_property_readonly(
          "surface_count",
          [](System& s) { return reading(s, [](vexo_system_t* sys) { return vexo_surface_count(sys); }); },
          "Number of registered surfaces.")
      .def_property_readonly(
          "universe_count",
          // Counting builds the universe index when it is missing; the cache
          // protocol makes that safe under a shared lock.
          [](System& s) { return reading(s, [](vexo_system_t* sys) { return vexo_universe_count(sys); }); },
          "Number of universes, universe 0 included.")
      .def_property_readonly(
          "spatial_index_instance_count",
          [](System& s) {
            return reading(s, [](vexo_system_t* sys) { return vexo_spatial_index_instance_count(sys); });
          },
          "Cell instances in the spatial index; 0 before build_spatial_index().");

  // --- configuration and diagnostics --------------------------------------
  cls.def(
         "get_config",
         [](System& s) { return reading(s, [](vexo_system_t* sys) { return config_to_dict(vexo_get_config(sys)); }); },
         "get_config() -> dict\n\nThe configuration, one key per field.")
      .def(
          "set_config",
          [](System& s, const py::dict& d) {
            editing(s, [&](vexo_system_t* sys) {
              // The whole configuration is read first, so keys absent from the dict keep their
              // current values; for example {'abs_tol': 1e-5} changes only abs_tol. Read, update
              // and write all happen inside one editing call.
              vexo_config_t config = vexo_get_config(sys);
              update_config(config, d);
              write_config(sys, config);
            });
          },
          py::arg("config"), "set_config(dict)\n\nOverwrites the configuration keys present in the dict.")
      .def(
          "set_tolerance",
          [](System& s, double abs_tol, double rel_tol, double zero_thresh) {
            editing(s, [&](vexo_system_t* sys) {
              // Same read-modify-write: only the three tolerance fields change, and the defaults
              // apply when Python omits arguments.
              vexo_config_t config = vexo_get_config(sys);
              config.abs_tol = abs_tol;
              config.rel_tol = rel_tol;
              config.zero_threshold = zero_thresh;
              write_config(sys, config);
            });
          },
          py::arg("abs_tol") = 1e-6, py::arg("rel_tol") = 1e-9, py::arg("zero_thresh") = 1e-10,
          "set_tolerance(abs_tol=1e-6, rel_tol=1e-9, zero_thresh=1e-10)")
      .def(
          "set_log_level",
          [](System& s, int level) {
            editing(s, [&](vexo_system_t* sys) {
              vexo_config_t config = vexo_get_config(sys);
              // The binding does not check the level; any int reaches vexo_set_config, which
              // decides whether to accept it.
              config.log_level = level;
              write_config(sys, config);
            });
          },
          py::arg("level"), "set_log_level(level)\n\nSets the configuration's log_level.")
      .def(
          "set_verbose",
          [](System& s, bool enabled) {
            editing(s, [&](vexo_system_t* sys) {
              vexo_config_t config = vexo_get_config(sys);
              // False does not restore an earlier level, it writes WARN; for example
              // set_log_level(5) followed by set_verbose(False) leaves 2.
              config.log_level = enabled ? VEXO_LOG_LEVEL_INFO : VEXO_LOG_LEVEL_WARN;
              write_config(sys, config);
            });
          },
          py::arg("enabled"), "set_verbose(enabled)\n\nSets the configuration's log_level to 3 (info) or 2 (warn).")
      .def(
          "validate", [](System& s) { return reading(s, [](vexo_system_t* sys) { return vexo_validate(sys); }); },
          "validate() -> int\n\nNumber of structural problems, each logged as a warning; 0 when sound.")
      .def(
          "print_summary",
          [](System& s) {
            reading(s, [](vexo_system_t* sys) {
              // sync_log_level runs first, inside the same reading call, before the summary is
              // logged.
              sync_log_level();
              vexo_print_summary(sys);
            });
          },
          "print_summary()\n\nLogs the counts of cells, surfaces, primitives, nodes, universes and transformations "
          "at INFO level.");

  // --- rewriting and numbering -----------------------------------------------
  cls.def(
         "renumber_cells",
         [](System& s, int32_t start_id) {
           // start_id is passed on as given; the library decides which values it accepts, and
           // check_numbering reports a refusal.
           editing(s, [&](vexo_system_t* sys) { check_numbering(vexo_renumber_cells(sys, start_id)); });
         },
         py::arg("start_id"), "renumber_cells(start_id)\n\nNumbers the cells start_id, start_id + 1, ... in order.")
      .def(
          "renumber_surfaces",
          [](System& s, int32_t start_id) {
            editing(s, [&](vexo_system_t* sys) { check_numbering(vexo_renumber_surfaces(sys, start_id)); });
          },
          py::arg("start_id"), "renumber_surfaces(start_id)\n\nNumbers the surfaces consecutively from start_id.")
      .def(
          "offset_cell_ids",
          [](System& s, int32_t offset) {
            editing(s, [&](vexo_system_t* sys) { check_numbering(vexo_offset_cell_ids(sys, offset)); });
          },
          py::arg("offset"), "offset_cell_ids(offset)\n\nAdds offset to every cell number.")
      .def(
          "offset_surface_ids",
          [](System& s, int32_t offset) {
            editing(s, [&](vexo_system_t* sys) { check_numbering(vexo_offset_surface_ids(sys, offset)); });
          },
          py::arg("offset"), "offset_surface_ids(offset)\n\nAdds offset to every surface number.")
      .def(
          "offset_material_ids",
          [](System& s, int32_t offset) {
            // The binding passes offset on without filtering any material numbers.
            editing(s, [&](vexo_system_t* sys) { check_numbering(vexo_offset_material_ids(sys, offset)); });
          },
          py::arg("offset"), "offset_material_ids(offset)\n\nAdds offset to every non-zero material number.")
      .def(
          "merge",
          [](System& s, System& other, int32_t id_offset) {
            return editing_with_source(s, other, [&](vexo_system_t* target, vexo_system_t* source) {
              // A negative result is an error; zero or more is the count of merged cells, which is
              // returned to Python.
              int merged = vexo_merge(target, source, id_offset);
              if (merged < 0) raise_library_error(PyExc_RuntimeError);
              return merged;
            });
          },
          py::arg("other"), py::arg("id_offset") = 0,
          "merge(other, id_offset=0) -> int\n\nAppends the other system's geometry, cell and surface numbers shifted "
          "by id_offset; returns the number of cells merged.")
      .def(
          "clone",
          [](System& s) { return reading(s, [](vexo_system_t* sys) { return adopt(vexo_clone(sys)); }); },
          "clone() -> System\n\nA deep copy.")
      .def(
          "reset", [](System& s) { editing(s, [](vexo_system_t* sys) { vexo_reset(sys); }); },
          "reset()\n\nEmpties the system, keeping its configuration.");

  // --- universes and acceleration --------------------------------------------
  cls.def(
         "build_universe_index",
         [](System& s) {
           // Rebuilding frees the index other queries may be reading.
           editing(s, [](vexo_system_t* sys) {
             if (vexo_build_universe_index(sys) != 0) raise_library_error(PyExc_RuntimeError);
           });
         },
         "build_universe_index()\n\nRebuilds the universe index.")
      .def(
          "build_spatial_index",
          [](System& s) {
            // s.get() is called before the lock is taken and outside interruptible.
            s.get();
            // The lock is taken and released inside the callable given to interruptible, so the
            // library error is raised after the lock has been dropped.
            int rc = interruptible([&] {
              // Preparing a cache is safe beside concurrent queries.
              std::shared_lock<std::shared_mutex> hold(s.lock);
              return vexo_build_spatial_index(s.sys);
            });
            // Only rc 0 counts as success; any other value raises.
            if (rc != 0) raise_library_error(PyExc_RuntimeError);
          },
          "build_spatial_index()\n\nBuilds the spatial index of cell instances (interruptible).")
      .def(
          "prepare_query_acceleration",
          [](System& s) {
            reading(s, [](vexo_system_t* sys) {
              // Runs under reading, as build_spatial_index does with its shared lock, so building
              // missing caches counts as a read.
              if (vexo_prepare_query_acceleration(sys) != 0) raise_library_error(PyExc_RuntimeError);
            });
          },
          "prepare_query_acceleration()\n\nBuilds every query cache that is missing.")
      .def(
          "flatten_universe",
          [](System& s, int32_t universe_id) {
            s.get();
            int rc = interruptible([&] {
              // Flattening rewrites the system in place, so unlike build_spatial_index it holds
              // the lock exclusively.
              std::unique_lock<std::shared_mutex> hold(s.lock);
              return vexo_flatten(s.sys, universe_id);
            });
            // Only a negative rc is failure; any non-negative rc, 0 included, goes back to Python
            // unchanged.
            if (rc < 0) raise_library_error(PyExc_RuntimeError);
            return rc;
          },
          py::arg("universe_id") = 0,
          "flatten_universe(universe_id=0) -> int\n\nFlattens the universe hierarchy below universe_id in place "
          "(interruptible).")
      .def(
          "extract_universe",
          [](System& s, int32_t universe_id) {
            // adopt wraps the extracted system while the source's reading call is still in
            // progress.
            return reading(s, [&](vexo_system_t* sys) { return adopt(vexo_extract_universe(sys, universe_id)); });
          },
          py::arg("universe_id"), "extract_universe(universe_id) -> System\n\nA new system of the universe's cells.")
      .def(
          "extract_region",
          [](System& s, double x_min, double x_max, double y_min, double y_max, double z_min, double z_max) {
            // Built before locking from the arguments in the order given and not checked here, so
            // x_min > x_max reaches the library as given.
            const vexo_bbox_t box{x_min, x_max, y_min, y_max, z_min, z_max};
            // &box points at the local, which lives until reading returns.
            return reading(s, [&](vexo_system_t* sys) { return adopt(vexo_extract_region(sys, &box)); });
          },
          py::arg("x_min"), py::arg("x_max"), py::arg("y_min"), py::arg("y_max"), py::arg("z_min"),
          py::arg("z_max"),
          "extract_region(x_min, x_max, y_min, y_max, z_min, z_max) -> System\n\nA new system of the cells whose "
          "box overlaps the given one.");
  return cls;
}

}  // namespace vexopy
