// The System type: lifecycle, configuration and counts.
#include <cstddef>

#include "_bind_util.hpp"

namespace vexopy {
namespace {

// The fields of vexo_config_t as the dict that get_config returns.
struct config_field {
  const char* name;
  enum { real, integer, flag } kind;
  size_t offset;
};

#define VEXO_FIELD(name, kind) {#name, config_field::kind, offsetof(vexo_config_t, name)}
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
  auto base = reinterpret_cast<const char*>(&config);
  for (const auto& f : k_config_fields) {
    const char* at = base + f.offset;
    switch (f.kind) {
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
  for (auto item : d) {
    std::string key = py::str(item.first);
    const config_field* field = nullptr;
    for (const auto& f : k_config_fields)
      if (key == f.name) field = &f;
    if (!field) raise(PyExc_KeyError, "Unknown configuration key '" + key + "'");
    char* at = base + field->offset;
    switch (field->kind) {
      case config_field::real: *reinterpret_cast<double*>(at) = item.second.cast<double>(); break;
      case config_field::integer: *reinterpret_cast<int*>(at) = item.second.cast<int>(); break;
      case config_field::flag: *reinterpret_cast<bool*>(at) = item.second.cast<bool>(); break;
    }
  }
}

void write_config(vexo_system_t* sys, const vexo_config_t& config) {
  if (vexo_set_config(sys, &config) != 0) raise_library_error(PyExc_ValueError);
}

}  // namespace

void bind_core(py::module_& m) {
  py::class_<System>(m, "System", "A geometry system: cells, surfaces, universes and materials.")
      .def(py::init([] {
             vexo_system_t* sys = vexo_create();
             if (!sys) raise_library_error(PyExc_MemoryError);
             return new System(sys, true);
           }),
           "System()\n\nAn empty geometry system.")
      .def_property_readonly(
          "cell_count", [](System& s) { return reading(s, [](vexo_system_t* sys) { return sys->cells.count; }); })
      .def_property_readonly(
          "surface_count",
          [](System& s) { return reading(s, [](vexo_system_t* sys) { return sys->surfaces.count; }); })
      .def_property_readonly(
          "universe_count",
          [](System& s) { return reading(s, [](vexo_system_t* sys) { return sys->universes.count; }); })
      .def(
          "reset", [](System& s) { editing(s, [](vexo_system_t* sys) { vexo_reset(sys); }); },
          "reset()\n\nEmpties the system, keeping its configuration.")
      .def(
          "get_config",
          [](System& s) { return reading(s, [](vexo_system_t* sys) { return config_to_dict(vexo_get_config(sys)); }); },
          "get_config() -> dict")
      .def(
          "set_config",
          [](System& s, const py::dict& d) {
            editing(s, [&](vexo_system_t* sys) {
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
              config.log_level = enabled ? VEXO_LOG_LEVEL_INFO : VEXO_LOG_LEVEL_WARN;
              write_config(sys, config);
            });
          },
          py::arg("enabled"), "set_verbose(enabled)");
}

}  // namespace vexopy
