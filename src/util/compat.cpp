/*
 * Provides string duplication, ASCII case-insensitive comparison, temporary-file creation and
 * directory listing on top of the C library and POSIX calls. vexo_dir wraps a DIR stream so
 * callers only hold an opaque handle.
 */
#include "compat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

struct vexo_dir {
  DIR* stream;
};

namespace {

// Folds only ASCII A-Z to lower case; every other byte is returned unchanged.
int fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

}  // namespace

extern "C" {

char* vexo_strdup(const char* s) {
  if (!s) return nullptr;
  size_t n = std::strlen(s) + 1;
  auto* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, s, n);
  return copy;
}

FILE* vexo_tmpfile(char* path_out) {
  if (!path_out) return nullptr;
  std::strcpy(path_out, "/tmp/vexo_XXXXXX");
  // mkstemp replaces the six X characters in place, so path_out must hold the 17-byte template.
  int fd = mkstemp(path_out);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "w");
  if (!f) {
    // When fdopen fails, the descriptor is closed and the file removed, so no file is left behind.
    close(fd);
    std::remove(path_out);
  }
  return f;
}

int vexo_strcasecmp(const char* a, const char* b) {
  // (size_t)-1 serves as an unbounded length; the loop ends at the first difference or shared NUL.
  return vexo_strncasecmp(a, b, (size_t)-1);
}

int vexo_strncasecmp(const char* a, const char* b, size_t n) {
  if (n == 0) return 0;
  if (!a || !b) return (a == b) ? 0 : (a ? 1 : -1);
  for (size_t i = 0; i < n; ++i) {
    int ca = fold((unsigned char)a[i]), cb = fold((unsigned char)b[i]);
    if (ca != cb) return ca - cb;
    // Equal bytes that are both NUL mean both strings ended together.
    if (ca == 0) return 0;
  }
  return 0;
}

vexo_dir_t* vexo_dir_open(const char* path) {
  if (!path) return nullptr;
  DIR* stream = opendir(path);
  if (!stream) return nullptr;
  auto* dir = static_cast<vexo_dir_t*>(std::malloc(sizeof(vexo_dir_t)));
  if (!dir) {
    closedir(stream);
    return nullptr;
  }
  dir->stream = stream;
  return dir;
}

const char* vexo_dir_next(vexo_dir_t* dir) {
  if (!dir) return nullptr;
  struct dirent* entry = readdir(dir->stream);
  return entry ? entry->d_name : nullptr;
}

void vexo_dir_close(vexo_dir_t* dir) {
  if (!dir) return;
  closedir(dir->stream);
  std::free(dir);
}

}  // extern "C"
