// Shared machinery of the extension module: the System object and its lock,
// the error mapping, and the protocol around long, interruptible calls.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "vexo.h"

namespace vexopy {

namespace py = pybind11;

// A geometry system seen from Python. Calls that release the interpreter
// lock could otherwise race with an edit, reset or free of the same system
// from another Python thread, so every method takes `lock`: queries share
// it, edits take it exclusively.
struct System {
  vexo_system_t* sys = nullptr;
  bool owns_sys = true;
  std::shared_mutex lock;

  System(vexo_system_t* s, bool owns);
  System(const System&) = delete;
  System& operator=(const System&) = delete;
  ~System();

  // The system, or RuntimeError("System not initialized"). Call it before
  // touching any other member: an object made by System.__new__ without
  // __init__ reaches the methods as raw, unconstructed memory, which only
  // the registry of constructed objects behind get() can tell apart.
  vexo_system_t* get() const;
};

// Raises `type` (RuntimeError when null) with `message`.
[[noreturn]] void raise(PyObject* type, const std::string& message);
// Raises after a library call reported failure: `type` with `message` (the
// library's error detail by default), except that a recorded interruption
// becomes KeyboardInterrupt and an allocation failure MemoryError.
[[noreturn]] void raise_library_error(PyObject* type, const std::string& message);
[[noreturn]] void raise_library_error(PyObject* type = nullptr);

// printf-style formatting into a std::string (messages of raised errors).
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Index arguments are checked against the library's counts before the call
// (IndexError with the message the library's users know).
size_t cell_index_arg(const vexo_system_t* sys, long long index);
size_t material_index_arg(const vexo_system_t* sys, long long index);
size_t mixture_index_arg(const vexo_system_t* sys, long long index);
// Node ids arrive as Python integers; anything outside uint32 is no node.
vexo_node_id_t node_arg(long long node);
// A node id the system has, or IndexError.
vexo_node_id_t existing_node_arg(const vexo_system_t* sys, long long node);
// A half-space sense: -1 or +1, ValueError otherwise.
int sense_arg(int sense);

// bbox tuples are always (xmin, xmax, ymin, ymax, zmin, zmax).
py::tuple bbox_tuple(const vexo_bbox_t& box);

// A filesystem path argument (str or os.PathLike) as bytes for the library.
std::string path_arg(const py::object& path);

// Runs f() with `lock` held. The lock is taken with the interpreter lock
// released, so a thread waiting here never blocks one that needs the
// interpreter (a log callback) to finish its call.
template <class Lock, class F>
auto with_lock(std::shared_mutex& mutex, F&& f) {
  Lock held(mutex, std::defer_lock);
  if (!held.try_lock()) {
    py::gil_scoped_release release;
    held.lock();
  }
  return f();
}

template <class F>
auto reading(System& self, F&& f) {
  self.get();
  return with_lock<std::shared_lock<std::shared_mutex>>(self.lock, [&] { return f(self.sys); });
}

template <class F>
auto editing(System& self, F&& f) {
  self.get();
  return with_lock<std::unique_lock<std::shared_mutex>>(self.lock, [&] { return f(self.sys); });
}

// Runs f(target_sys, source_sys) with `target` held exclusively and `source`
// shared. Two threads merging a into b and b into a must not deadlock, so
// the locks are taken in one global (address) order once waiting is needed;
// a system read into itself takes its lock once.
template <class F>
auto editing_with_source(System& target, System& source, F&& f) {
  target.get();
  source.get();
  if (&target == &source) return editing(target, [&](vexo_system_t* sys) { return f(sys, sys); });
  std::unique_lock<std::shared_mutex> write(target.lock, std::defer_lock);
  std::shared_lock<std::shared_mutex> read(source.lock, std::defer_lock);
  bool held = write.try_lock();
  if (held && !read.try_lock()) {
    write.unlock();
    held = false;
  }
  if (!held) {
    py::gil_scoped_release release;
    if (&target.lock < &source.lock) {
      write.lock();
      read.lock();
    } else {
      read.lock();
      write.lock();
    }
  }
  return f(target.sys, source.sys);
}

// Brings the library's log level in line with the "vexopy" logger's
// effective level, so records Python would drop are never formatted.
void sync_log_level();

// Installs the library's SIGINT handler for the duration of a long call:
// only on the main thread, nested calls share one installation, and the
// previous handler is always restored.
class sigint_scope {
 public:
  sigint_scope();
  ~sigint_scope();
  sigint_scope(const sigint_scope&) = delete;
  sigint_scope& operator=(const sigint_scope&) = delete;
  // Whether an interruption arrived; the flag is cleared when the last
  // nested scope ends.
  bool interrupted() const;

 private:
  bool installed_ = false;
};

// Runs the long call f() with the interpreter lock released and Ctrl-C
// turned into the library's interruption flag; raises KeyboardInterrupt when
// it was interrupted, after handing a result that arrived anyway to
// `discard`. f() takes any System lock itself (it runs without the
// interpreter lock, so waiting there blocks nobody).
template <class F, class Discard>
auto interruptible(F&& f, Discard&& discard) {
  sync_log_level();
  using result_t = decltype(f());
  if constexpr (std::is_void_v<result_t>) {
    bool stopped;
    {
      sigint_scope scope;
      {
        py::gil_scoped_release release;
        f();
      }
      stopped = scope.interrupted();
    }
    if (stopped) raise(PyExc_KeyboardInterrupt, "Operation interrupted");
  } else {
    result_t result{};
    bool stopped;
    {
      sigint_scope scope;
      {
        py::gil_scoped_release release;
        result = f();
      }
      stopped = scope.interrupted();
    }
    if (stopped) {
      discard(result);
      raise(PyExc_KeyboardInterrupt, "Operation interrupted");
    }
    return result;
  }
}

template <class F>
auto interruptible(F&& f) {
  return interruptible(std::forward<F>(f), [](auto&) {});
}

// Registration of each family of the module.
using system_class = py::class_<System>;
void bind_module(py::module_& m);
system_class bind_core(py::module_& m);
void bind_geometry(system_class& cls);
void bind_inspect(system_class& cls);
void bind_io(py::module_& m, system_class& cls);

}  // namespace vexopy
