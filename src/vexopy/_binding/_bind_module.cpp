// The module frame: initialisation, constants, the logging bridge and the
// library-wide functions.
#include <cstring>

#include "_bind_util.hpp"

namespace vexopy {
namespace {

// The "vexopy" logger; a strong reference dropped at interpreter exit.
PyObject* g_logger = nullptr;

// Python logging levels of the library's levels NONE..TRACE.
constexpr int k_python_levels[] = {100, 40, 30, 20, 10, 5};

// Maps a Python logging level to the library level whose Python level is the nearest one at or
// below it. For example, 25 lies between INFO's 20 and WARN's 30 and gives INFO, while anything
// under 10, such as 5, gives TRACE.
int library_level_of(int python_level) {
  if (python_level > 99) return VEXO_LOG_LEVEL_NONE;
  if (python_level > 39) return VEXO_LOG_LEVEL_ERROR;
  if (python_level > 29) return VEXO_LOG_LEVEL_WARN;
  if (python_level > 19) return VEXO_LOG_LEVEL_INFO;
  if (python_level >= 10) return VEXO_LOG_LEVEL_DEBUG;
  return VEXO_LOG_LEVEL_TRACE;
}

// Only '/' is searched, so a path that uses backslashes comes back whole.
const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Library log callback: may run on any thread, with or without the
// interpreter lock, so it takes the lock itself and never lets a Python
// error escape (nor disturbs one already pending).
void log_to_python(int level, const char* file, int line, const char* message, void*) {
  // Returns at once after detach_logging or during interpreter teardown, before the interpreter
  // lock is touched.
  if (!g_logger || !Py_IsInitialized()) return;
  PyGILState_STATE gil = PyGILState_Ensure();
  PyObject *type, *value, *traceback;
  // Any exception already pending is set aside so the logger call runs cleanly, and is restored at
  // the end.
  PyErr_Fetch(&type, &value, &traceback);
  std::string text;
  const char* method = "debug";
  if (level > VEXO_LOG_LEVEL_INFO && file && *file) {
    text = "[" + std::string(base_name(file)) + ":" + std::to_string(line) + "] " + message;
  } else {
    text = message;
    static const char* const k_methods[] = {"debug", "error", "warning", "info"};
    // The table is indexed by the level itself; levels outside ERROR..INFO, and deeper levels
    // without a file, stay on "debug".
    if (level >= VEXO_LOG_LEVEL_ERROR && level <= VEXO_LOG_LEVEL_INFO) method = k_methods[level];
  }
  // Deck text may carry any bytes: decode leniently rather than lose the line.
  if (PyObject* str = PyUnicode_DecodeUTF8(text.data(), (Py_ssize_t)text.size(), "replace")) {
    // The result is discarded, and any exception the logger raises is wiped by the PyErr_Clear
    // that follows.
    PyObject* result = PyObject_CallMethod(g_logger, method, "O", str);
    Py_XDECREF(result);
    Py_DECREF(str);
  }
  // Clears anything left by the logger call or a failed decode, so only the earlier error is put
  // back.
  PyErr_Clear();
  PyErr_Restore(type, value, traceback);
  PyGILState_Release(gil);
}

// The callback is unhooked before the logger reference is dropped, so log_to_python never sees a
// live callback with a freed logger.
void detach_logging() {
  vexo_log_set_callback(nullptr, nullptr);
  Py_CLEAR(g_logger);
}

// The logger is fetched once and kept; later calls only reinstall the callback and push the
// logger's level into the library.
void enable_logging() {
  if (!g_logger) {
    try {
      g_logger = py::module_::import("logging").attr("getLogger")("vexopy").release().ptr();
    } catch (py::error_already_set&) {
      raise(PyExc_RuntimeError, "Failed to initialize Python logging integration");
    }
  }
  vexo_log_set_callback(log_to_python, nullptr);
  sync_log_level();
}

void set_log_level(int level) {
  if (level < VEXO_LOG_LEVEL_NONE || level > VEXO_LOG_LEVEL_TRACE) raise(PyExc_ValueError, "Invalid log level (must be 0-5)");
  // With a logger, the level lives on it and get_log_level reads it back; without one, only the
  // library's filter changes.
  if (g_logger) py::handle(g_logger).attr("setLevel")(k_python_levels[level]);
  vexo_log_set_level(level);
}

int get_log_level() {
  // Reports WARN when there is no logger or when reading its level fails.
  if (!g_logger) return VEXO_LOG_LEVEL_WARN;
  try {
    return library_level_of(py::handle(g_logger).attr("getEffectiveLevel")().cast<int>());
  } catch (py::error_already_set&) {
    return VEXO_LOG_LEVEL_WARN;
  }
}

}  // namespace

// Copies the logger's effective level, including levels set from Python code, into the library so
// it filters messages before calling back.
void sync_log_level() {
  if (g_logger) vexo_log_set_level(get_log_level());
}

void bind_module(py::module_& m) {
  m.attr("NODE_INVALID") = py::int_((unsigned long)VEXO_INVALID_ID);
  m.attr("MATERIAL_NONE") = 0;
  const char* const log_names[] = {"LOG_NONE", "LOG_ERROR", "LOG_WARN", "LOG_INFO", "LOG_DEBUG", "LOG_TRACE"};
  // The constants equal library level numbers 0..5, which is the range set_log_level accepts.
  for (int i = 0; i <= VEXO_LOG_LEVEL_TRACE; ++i) m.attr(log_names[i]) = i;
  const char* const op_names[] = {"VEXO_OP_PRIMITIVE", "VEXO_OP_UNION", "VEXO_OP_INTERSECTION",
                                  "VEXO_OP_DIFFERENCE", "VEXO_OP_COMPLEMENT"};
  for (int i = 0; i <= VEXO_OP_COMPLEMENT; ++i) m.attr(op_names[i]) = i;
  const char* const primitive_names[] = {
      "PLANE", "SPHERE", "CYLINDER_X", "CYLINDER_Y", "CYLINDER_Z", "CONE_X", "CONE_Y", "CONE_Z",
      "RPP",   "QUADRIC", "TORUS_X", "TORUS_Y", "TORUS_Z", "RCC", "BOX", "SPH",
      "TRC",   "ELL", "REC", "WED", "RHP", "ARB"};
  // Primitive constants start at 1, so PRIMITIVE_PLANE is 1; the name table must hold at least
  // VEXO_PRIMITIVE_TYPE_COUNT entries.
  for (int i = 0; i < VEXO_PRIMITIVE_TYPE_COUNT; ++i)
    m.attr(("PRIMITIVE_" + std::string(primitive_names[i])).c_str()) = i + 1;
  m.attr("VERSION_MAJOR") = 0;
  m.attr("VERSION_MINOR") = 1;
  m.attr("VERSION_PATCH") = 0;

  m.def("version", &vexo_version, "version() -> str\n\nThe library version, \"0.1.0\".");
  m.def(
      "get_error",
      []() -> py::object {
        const char* detail = vexo_get_error();
        // Returns None only when the code is VEXO_OK and the detail is the "No error" text; an OK
        // code with any other detail still returns it.
        if (vexo_get_last_error() == VEXO_OK && std::strcmp(detail, "No error") == 0) return py::none();
        return py::str(vexo_error());
      },
      "get_error() -> str or None\n\nThe library's last error detail on this thread, or None.");
  m.def("clear_error", &vexo_error_clear, "clear_error()\n\nEmpties the library's error record.");
  m.def("set_log_level", &set_log_level, py::arg("level"),
        "set_log_level(level)\n\nSets the \"vexopy\" logger's level from a library level 0 (none) to 5 (trace).");
  m.def("get_log_level", &get_log_level, "get_log_level() -> int\n\nThe \"vexopy\" logger's effective level as 0-5.");
  m.def("enable_logging", &enable_logging, "enable_logging()\n\nRoutes the library log to the \"vexopy\" logger.");
  // Unlike detach_logging, this keeps g_logger, so enable_logging can reattach without importing
  // logging again.
  m.def(
      "disable_logging", [] { vexo_log_set_callback(nullptr, nullptr); },
      "disable_logging()\n\nReturns the library log to standard error.");

  // Logging is wired up at import, and the logger's current level is copied into the library here.
  enable_logging();
  // Detach before the interpreter goes away: the callback must never run
  // against a finalised interpreter.
  py::module_::import("atexit").attr("register")(py::cpp_function(&detach_logging));
}

}  // namespace vexopy

PYBIND11_MODULE(_vexo, m) {
  m.doc() =
      "Native core of vexopy.\n\n"
      "The library's log is routed to the Python logging module under the logger name \"vexopy\"; "
      "this routing is on from import (disable_logging() returns it to standard error).";
  // Every docstring starts with the signature users call it by.
  pybind11::options options;
  // The generated signatures are turned off because each docstring supplies its own first line.
  options.disable_function_signatures();
  // bind_core returns the System class that the next three binders extend; bind_io also takes the
  // module for its load functions.
  auto system = vexopy::bind_core(m);
  vexopy::bind_geometry(system);
  vexopy::bind_inspect(system);
  vexopy::bind_io(m, system);
  vexopy::bind_module(m);
}
