// Small builders shared by the CSG tests: a system handle and signed leaves
// over spheres, planes and cylinders, and a log capture.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vexo.h"

namespace csg_test {

struct system_deleter {
  void operator()(vexo_system_t* s) const { vexo_system_destroy(s); }
};
using system_ptr = std::unique_ptr<vexo_system_t, system_deleter>;

inline system_ptr make_system() { return system_ptr(vexo_system_create()); }

// The `sense` side of the surface as written (-1: f <= 0). Deduplication may
// store the primitive negated; the leaf's inverted flag then compensates.
inline vexo_node_id_t add_leaf(vexo_system_t* sys, vexo_primitive_type_t type, vexo_primitive_data_t data,
                               int sense) {
  int8_t inverted = 0;
  vexo_primitive_id_t p = vexo_get_or_create_primitive(sys, type, &data, &inverted);
  if (p == VEXO_INVALID_ID) return VEXO_INVALID_ID;
  return vexo_add_primitive_node(sys, p, (int8_t)sense, inverted, 0);
}

inline vexo_node_id_t sphere(vexo_system_t* sys, double cx, double cy, double cz, double r, int sense = -1) {
  vexo_primitive_data_t d{};
  d.sphere = {cx, cy, cz, r};
  return add_leaf(sys, VEXO_PRIMITIVE_SPHERE, d, sense);
}

// a x + b y + c z + d = 0
inline vexo_node_id_t plane(vexo_system_t* sys, double a, double b, double c, double d, int sense) {
  vexo_primitive_data_t p{};
  p.plane = {a, b, c, d};
  return add_leaf(sys, VEXO_PRIMITIVE_PLANE, p, sense);
}

inline vexo_node_id_t cylinder_z(vexo_system_t* sys, double cx, double cy, double r, int sense = -1) {
  vexo_primitive_data_t d{};
  d.cyl_z = {cx, cy, r};
  return add_leaf(sys, VEXO_PRIMITIVE_CYLINDER_Z, d, sense);
}

inline vexo_node_id_t cylinder_x(vexo_system_t* sys, double cy, double cz, double r, int sense = -1) {
  vexo_primitive_data_t d{};
  d.cyl_x = {cy, cz, r};
  return add_leaf(sys, VEXO_PRIMITIVE_CYLINDER_X, d, sense);
}

// The axis-aligned box [x0,x1] x [y0,y1] x [z0,z1] as six planes.
inline vexo_node_id_t slab_box(vexo_system_t* sys, double x0, double x1, double y0, double y1, double z0,
                               double z1) {
  const vexo_node_id_t ids[6] = {plane(sys, 1, 0, 0, -x0, +1), plane(sys, 1, 0, 0, -x1, -1),
                                 plane(sys, 0, 1, 0, -y0, +1), plane(sys, 0, 1, 0, -y1, -1),
                                 plane(sys, 0, 0, 1, -z0, +1), plane(sys, 0, 0, 1, -z1, -1)};
  return vexo_create_intersection_many(sys, ids, 6);
}

// Collects log lines at or above `level` while alive.
class log_capture {
 public:
  explicit log_capture(int level) : old_level_(vexo_log_get_level()) {
    vexo_log_set_level(level);
    vexo_log_set_callback(&log_capture::on_line, this);
  }
  ~log_capture() {
    vexo_log_set_callback(nullptr, nullptr);
    vexo_log_set_level(old_level_);
  }
  log_capture(const log_capture&) = delete;
  log_capture& operator=(const log_capture&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  bool contains(const std::string& text) const {
    for (const auto& l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  static void on_line(int, const char*, int, const char* message, void* self) {
    static_cast<log_capture*>(self)->lines_.emplace_back(message);
  }
  int old_level_;
  std::vector<std::string> lines_;
};

}  // namespace csg_test
