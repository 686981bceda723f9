// The _vexo extension module: one C call per method, over the public headers.
#include <pybind11/pybind11.h>

#include "vexo.h"

namespace py = pybind11;

PYBIND11_MODULE(_vexo, m) {
  m.doc() = "Native core of vexopy";
  m.def("version", &vexo_version, "Library version, e.g. \"0.1.0\".");
}
