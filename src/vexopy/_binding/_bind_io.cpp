// Reading and writing models: MCNP decks.
#include "_bind_util.hpp"

namespace vexopy {
namespace {

// The loaded model's system, detached from its wrapper and owned by a new
// System; the wrapper (and its MCNP-only cell data) goes.
System* adopt_model(mcnp_model_t* model) {
  vexo_system_t* sys = model->sys;
  model->owns_sys = 0;
  mcnp_model_destroy(model);
  return new System(sys, true);
}

void discard_model(mcnp_model_t*& model) {
  mcnp_model_destroy(model);
  model = nullptr;
}

System* load_mcnp(const py::object& filename) {
  const std::string path = path_arg(filename);
  mcnp_model_t* model = interruptible([&] { return mcnp_load(path.c_str()); }, discard_model);
  if (!model) raise_library_error(PyExc_IOError, "Failed to load " + path + ": " + vexo_error());
  return adopt_model(model);
}

System* load_mcnp_string(const std::string& input) {
  // The length is passed, so the text is not cut at an embedded NUL.
  mcnp_model_t* model =
      interruptible([&] { return mcnp_load_string(input.data(), input.size()); }, discard_model);
  if (!model) raise_library_error(PyExc_ValueError, std::string("Failed to parse MCNP input: ") + vexo_error());
  return adopt_model(model);
}

void export_mcnp(System& s, const py::object& filename, bool deduplicate, int universe_depth, int fill_depth) {
  s.get();
  const std::string path = path_arg(filename);
  enum { written, bad_settings, failed };
  int outcome = interruptible([&] {
    // Writing may add surface records and rewrite regions.
    std::unique_lock<std::shared_mutex> hold(s.lock);
    const vexo_config_t saved = vexo_get_config(s.sys);
    vexo_config_t config = saved;
    config.dedup = deduplicate;
    config.universe_depth = universe_depth;
    config.fill_depth = fill_depth;
    if (vexo_set_config(s.sys, &config) != 0) return (int)bad_settings;
    int rc = mcnp_export_system(s.sys, path.c_str());
    // The caller's settings come back whatever happened; restoring a record
    // that was accepted before cannot fail, and success leaves the error
    // record of a failed write alone.
    vexo_set_config(s.sys, &saved);
    return rc == 0 ? (int)written : (int)failed;
  });
  if (outcome == bad_settings) raise_library_error(PyExc_ValueError);
  if (outcome == failed) raise_library_error(PyExc_IOError, "Failed to export to " + path + ": " + vexo_error());
}

}  // namespace

void bind_io(py::module_& m, system_class& cls) {
  cls.def("export_mcnp", &export_mcnp, py::arg("filename"), py::arg("deduplicate") = true,
          py::arg("universe_depth") = -1, py::arg("fill_depth") = 0,
          "export_mcnp(filename, deduplicate=True, universe_depth=-1, fill_depth=0)\n\nWrites the system as an "
          "MCNP deck (interruptible); the configuration is left as it was. Raises IOError \"Failed to export to "
          "<path>: <reason>\".");
  m.def("load_mcnp", &load_mcnp, py::arg("filename"),
        "load_mcnp(filename) -> System\n\nReads an MCNP deck (interruptible). Raises IOError \"Failed to load "
        "<path>: <reason>\".");
  m.def("load_mcnp_string", &load_mcnp_string, py::arg("input"),
        "load_mcnp_string(input) -> System\n\nReads an MCNP deck from a string (interruptible). Raises ValueError "
        "\"Failed to parse MCNP input: <reason>\".");
}

}  // namespace vexopy
