#include "_bind_util.hpp"

#include <csignal>
#include <mutex>

namespace vexopy {

System::~System() {
  if (owns_sys) vexo_destroy(sys);
}

vexo_system_t* System::get() const {
  if (!sys) raise(PyExc_RuntimeError, "System not initialized");
  return sys;
}

void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type ? type : PyExc_RuntimeError, message.c_str());
  throw py::error_already_set();
}

void raise_library_error(PyObject* type, const std::string& message) {
  // Only right after a failure does the record describe this call.
  switch (vexo_get_last_error()) {
    case VEXO_ERR_INTERRUPTED: type = PyExc_KeyboardInterrupt; break;
    case VEXO_ERR_OUT_OF_MEMORY: type = PyExc_MemoryError; break;
    default: break;
  }
  raise(type, message);
}

void raise_library_error(PyObject* type) { raise_library_error(type, vexo_error()); }

namespace {

std::mutex g_sigint_mutex;
int g_sigint_depth = 0;
struct sigaction g_previous_sigint;

void on_sigint(int) { vexo_interrupt(); }

bool on_main_thread() {
  // The interpreter's own notion of the main thread (kept for the life of
  // the process: the handle is deliberately never released).
  static const py::handle main = py::module_::import("threading").attr("main_thread")().release();
  return py::module_::import("threading").attr("current_thread")().is(main);
}

}  // namespace

sigint_scope::sigint_scope() {
  if (!on_main_thread()) return;
  std::lock_guard<std::mutex> hold(g_sigint_mutex);
  if (g_sigint_depth++ == 0) {
    vexo_clear_interrupt();
    struct sigaction action {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &g_previous_sigint);
  }
  installed_ = true;
}

sigint_scope::~sigint_scope() {
  if (!installed_) return;
  std::lock_guard<std::mutex> hold(g_sigint_mutex);
  if (--g_sigint_depth == 0) {
    sigaction(SIGINT, &g_previous_sigint, nullptr);
  }
}

bool sigint_scope::interrupted() const {
  bool stopped = vexo_interrupted();
  std::lock_guard<std::mutex> hold(g_sigint_mutex);
  // The flag is shared: clear it only once no other installed scope can
  // still be stopping because of it.
  if (g_sigint_depth <= (installed_ ? 1 : 0)) vexo_clear_interrupt();
  return stopped;
}

}  // namespace vexopy
