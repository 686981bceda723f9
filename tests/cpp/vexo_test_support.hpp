// Small fixtures shared by the C++ tests.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexo.h"

namespace vexo_test {

struct system_deleter {
  void operator()(vexo_system_t* sys) const { vexo_system_destroy(sys); }
};
using system_ptr = std::unique_ptr<vexo_system_t, system_deleter>;

inline system_ptr make_system() { return system_ptr(vexo_system_create()); }

// Silences the log for each test (decks and models meant to fail log
// errors) and starts it with the interruption flag clear.
class quiet_log_test : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_level_ = vexo_log_get_level();
    vexo_log_set_level(VEXO_LOG_LEVEL_NONE);
    vexo_clear_interrupt();
  }
  void TearDown() override { vexo_log_set_level(saved_level_); }

 private:
  int saved_level_ = 0;
};

// Names of the files in a directory of the test data, sorted.
inline std::vector<std::string> testdata_files(const std::string& subdir) {
  std::vector<std::string> names;
  const std::string dir = std::string(VEXO_TESTDATA_DIR) + "/" + subdir;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Captures log lines through the callback target for the life of the object
// and restores the stderr target and the previous level afterwards.
class log_capture {
 public:
  explicit log_capture(int level = VEXO_LOG_LEVEL_TRACE) : saved_level_(vexo_log_get_level()) {
    vexo_log_set_level(level);
    vexo_log_set_callback(&log_capture::on_line, this);
  }
  ~log_capture() {
    vexo_log_set_callback(nullptr, nullptr);
    vexo_log_set_level(saved_level_);
  }
  log_capture(const log_capture&) = delete;
  log_capture& operator=(const log_capture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Number of captured lines that contain `text`.
  size_t count(const std::string& text) const {
    size_t n = 0;
    for (const auto& line : lines())
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }

 private:
  static void on_line(int, const char*, int, const char* message, void* self) {
    auto* capture = static_cast<log_capture*>(self);
    std::lock_guard<std::mutex> lock(capture->mutex_);
    capture->lines_.emplace_back(message);
  }
  int saved_level_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A leaf over a new sphere primitive; returns {inside node, outside node}.
inline std::pair<vexo_node_id_t, vexo_node_id_t> sphere_leaves(vexo_system_t* sys, double x, double y, double z,
                                                               double r, int32_t surface_id) {
  vexo_primitive_data_t d{};
  d.sphere = {x, y, z, r};
  int8_t inverted = 0;
  vexo_primitive_id_t p = vexo_get_or_create_primitive(sys, VEXO_PRIMITIVE_SPHERE, &d, &inverted);
  return {vexo_add_primitive_node(sys, p, -1, inverted, surface_id),
          vexo_add_primitive_node(sys, p, +1, inverted, surface_id)};
}

}  // namespace vexo_test
