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

}  // namespace

void bind_io(py::module_& m, system_class& cls) {
  (void)cls;
  m.def("load_mcnp", &load_mcnp, py::arg("filename"),
        "load_mcnp(filename) -> System\n\nReads an MCNP deck (interruptible). Raises IOError \"Failed to load "
        "<path>: <reason>\".");
  m.def("load_mcnp_string", &load_mcnp_string, py::arg("input"),
        "load_mcnp_string(input) -> System\n\nReads an MCNP deck from a string (interruptible). Raises ValueError "
        "\"Failed to parse MCNP input: <reason>\".");
}

}  // namespace vexopy
