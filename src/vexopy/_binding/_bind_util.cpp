#include "_bind_util.hpp"

#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <unordered_set>

namespace vexopy {

namespace {

// Every constructed System, so that get() recognises one (see there).
std::mutex g_live_mutex;
std::unordered_set<const System*> g_live;

}  // namespace

System::System(vexo_system_t* s, bool owns) : sys(s), owns_sys(owns) {
  std::lock_guard<std::mutex> hold(g_live_mutex);
  g_live.insert(this);
}

System::~System() {
  {
    std::lock_guard<std::mutex> hold(g_live_mutex);
    g_live.erase(this);
  }
  // A call in progress holds a reference to this object, so nobody should
  // hold the lock here; taking it anyway turns a reference-counting slip
  // into a wait instead of a free under a running query.
  with_lock<std::unique_lock<std::shared_mutex>>(lock, [&] {
    if (owns_sys) vexo_destroy(sys);
    sys = nullptr;
  });
}

vexo_system_t* System::get() const {
  bool constructed;
  {
    std::lock_guard<std::mutex> hold(g_live_mutex);
    constructed = g_live.count(this) != 0;
  }
  if (!constructed || !sys) raise(PyExc_RuntimeError, "System not initialized");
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

std::string format(const char* fmt, ...) {
  char buffer[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

namespace {

size_t index_arg(long long index, size_t count, const char* fmt) {
  if (index < 0 || (unsigned long long)index >= count) raise(PyExc_IndexError, format(fmt, (int)index));
  return (size_t)index;
}

}  // namespace

size_t cell_index_arg(const vexo_system_t* sys, long long index) {
  return index_arg(index, vexo_cell_count(sys), "Cell index %d out of range");
}

size_t material_index_arg(const vexo_system_t* sys, long long index) {
  return index_arg(index, vexo_material_count(sys), "Material index %d out of range");
}

size_t mixture_index_arg(const vexo_system_t* sys, long long index) {
  return index_arg(index, vexo_mixture_count(sys), "Mixture index %d out of range");
}

vexo_node_id_t node_arg(long long node) {
  return node < 0 || node > (long long)UINT32_MAX ? VEXO_INVALID_ID : (vexo_node_id_t)node;
}

vexo_node_id_t existing_node_arg(const vexo_system_t* sys, long long node) {
  if (node < 0 || (unsigned long long)node >= sys->nodes.count) raise(PyExc_IndexError, format("Node %lld out of range", node));
  return (vexo_node_id_t)node;
}

int sense_arg(int sense) {
  if (sense != -1 && sense != 1) raise(PyExc_ValueError, "sense must be -1 or +1");
  return sense;
}

py::tuple bbox_tuple(const vexo_bbox_t& b) {
  return py::make_tuple(b.min_x, b.max_x, b.min_y, b.max_y, b.min_z, b.max_z);
}

std::string path_arg(const py::object& path) {
  return py::bytes(py::module_::import("os").attr("fsencode")(path));
}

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
