/*
 * Appends text to a buffer in one of two modes. In arena mode the buffer grows through fresh arena
 * allocations. In stream mode a malloc'd buffer is written out to a FILE whenever it runs out of
 * room, and grows only when a single append exceeds it. Every append goes through reserve, which
 * keeps room for a trailing NUL. Any failure sets the sticky error flag, after which appends
 * return false until str_builder_reset.
 */
#include "str_builder.h"

#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool fail(str_builder_t* sb) {
  sb->error = true;
  return false;
}

// Doubles `capacity` (from `start` when 0) until it holds `need` bytes;
// returns 0 on overflow.
size_t grown_capacity(size_t capacity, size_t start, size_t need) {
  size_t c = capacity ? capacity : start;
  while (c < need) {
    if (c > SIZE_MAX / 2) return 0;
    c *= 2;
  }
  return c;
}

// Makes room for n more characters and their NUL.
bool reserve(str_builder_t* sb, size_t n) {
  if (sb->error) return false;
  // Guards len + n + 1 against size_t overflow.
  if (n > SIZE_MAX - sb->len - 1) return fail(sb);
  if (sb->len + n + 1 <= sb->capacity) return true;

  if (!sb->stream) {
    if (!sb->arena) return fail(sb);
    // Arena growth starts from double the current capacity (256 when empty): capacity 256 with len
    // 200 and n 100 needs 301 and gets 512.
    size_t cap = grown_capacity(sb->capacity ? sb->capacity * 2 : 0, 256, sb->len + n + 1);
    if (cap == 0) return fail(sb);
    auto* buf = static_cast<char*>(arena_alloc_align(sb->arena, cap, 8));
    if (!buf) return fail(sb);
    if (sb->buf && sb->len) std::memcpy(buf, sb->buf, sb->len);
    buf[sb->len] = '\0';
    sb->buf = buf;  // the old buffer stays behind in the arena
    sb->capacity = cap;
    return true;
  }

  // Stream mode first writes out what is buffered, so the buffer only has to hold the new append.
  if (sb->len > 0) {
    if (std::fwrite(sb->buf, 1, sb->len, sb->stream) != sb->len) return fail(sb);
    sb->len = 0;
    sb->buf[0] = '\0';
  }
  // Example: capacity 64 and n 100 doubles to 128 with realloc.
  if (n + 1 > sb->capacity) {
    size_t cap = grown_capacity(sb->capacity, 1, n + 1);
    if (cap == 0) return fail(sb);
    auto* buf = static_cast<char*>(std::realloc(sb->buf, cap));
    if (!buf) return fail(sb);
    sb->buf = buf;
    sb->capacity = cap;
  }
  return true;
}

}  // namespace

extern "C" {

void str_builder_init(str_builder_t* sb, arena_t* arena, size_t initial_capacity) {
  if (!sb) return;
  *sb = str_builder_t{};
  sb->arena = arena;
  // Without an arena or initial capacity, buf stays NULL until the first write allocates it.
  if (initial_capacity > 0 && arena) {
    sb->buf = static_cast<char*>(arena_alloc_align(arena, initial_capacity, 8));
    if (sb->buf) sb->capacity = initial_capacity;
  }
}

void str_builder_init_stream(str_builder_t* sb, size_t buf_size, FILE* stream) {
  if (!sb) return;
  *sb = str_builder_t{};
  sb->stream = stream;
  // A zero-sized buffer could never grow by doubling.
  if (buf_size == 0 || !stream) {
    sb->error = true;
    return;
  }
  sb->buf = static_cast<char*>(std::malloc(buf_size));
  if (!sb->buf) {
    sb->error = true;
    return;
  }
  sb->buf[0] = '\0';
  sb->capacity = buf_size;
}

bool str_builder_write(str_builder_t* sb, const char* data, size_t n) {
  if (!sb) return false;
  if (sb->error) return false;
  if (!data || n == 0) return true;
  if (!reserve(sb, n)) return false;
  std::memcpy(sb->buf + sb->len, data, n);
  sb->len += n;
  sb->buf[sb->len] = '\0';
  return true;
}

bool str_builder_putc(str_builder_t* sb, char c) { return str_builder_write(sb, &c, 1); }

bool str_builder_puts(str_builder_t* sb, const char* str) {
  if (!sb) return false;
  if (sb->error) return false;
  return !str || !*str || str_builder_write(sb, str, std::strlen(str));
}

bool str_builder_int(str_builder_t* sb, int value) { return str_builder_printf(sb, "%d", value); }

bool str_builder_double(str_builder_t* sb, double value, int precision) {
  char text[64];
  int n = std::snprintf(text, sizeof text, "%.*g", precision, value);
  if (n < 0) return false;
  return str_builder_write(sb, text, (size_t)n < sizeof text ? (size_t)n : sizeof text - 1);
}

bool str_builder_printf(str_builder_t* sb, const char* fmt, ...) {
  if (!sb || !fmt) return false;
  if (sb->error) return false;
  va_list args, again;
  va_start(args, fmt);
  va_copy(again, args);
  // The first pass only measures the length; va_copy keeps a second list because this pass
  // consumes args.
  int n = std::vsnprintf(nullptr, 0, fmt, args);
  bool ok = n >= 0 && reserve(sb, (size_t)n);
  if (ok) {
    // Formats directly into the reserved space after the current text.
    int written = std::vsnprintf(sb->buf + sb->len, sb->capacity - sb->len, fmt, again);
    ok = written >= 0 && written <= n;
    if (ok) sb->len += (size_t)written;
    sb->buf[sb->len] = '\0';
  }
  va_end(again);
  va_end(args);
  // A formatting failure is a failed append like any other: it is sticky.
  if (!ok) sb->error = true;
  return ok;
}

size_t str_builder_finish(str_builder_t* sb) {
  if (!sb) return 0;
  // A NUL is written only when it fits inside the buffer.
  if (sb->buf && sb->len < sb->capacity) sb->buf[sb->len] = '\0';
  return sb->len;
}

const char* str_builder_get(str_builder_t* sb) {
  if (!sb) return nullptr;
  str_builder_finish(sb);
  return sb->buf;
}

bool str_builder_error(const str_builder_t* sb) { return !sb || sb->error; }

bool str_builder_flush(str_builder_t* sb) {
  if (!sb) return false;
  // Only stream mode writes anything; arena mode just reports the error state.
  if (sb->stream && !sb->error && sb->len > 0) {
    if (std::fwrite(sb->buf, 1, sb->len, sb->stream) != sb->len)
      sb->error = true;
    else
      sb->len = 0;
    // fflush runs only after a successful write, so a failed write is not masked.
    if (!sb->error && std::fflush(sb->stream) != 0) sb->error = true;
  }
  return !sb->error;
}

void str_builder_reset(str_builder_t* sb) {
  if (!sb) return;
  sb->len = 0;
  sb->error = false;
  if (sb->buf && sb->capacity) sb->buf[0] = '\0';
}

void str_builder_destroy(str_builder_t* sb) {
  // Only the stream-mode buffer is freed here; arena buffers belong to the arena.
  if (!sb || !sb->stream) return;
  std::free(sb->buf);
  sb->buf = nullptr;
  sb->capacity = 0;
  sb->len = 0;
}

}  // extern "C"
