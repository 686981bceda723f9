/*
 * Formats library log messages and routes them under one process-wide configuration.
 * vexo_log_write drops any message above the configured level and formats the caller's text into a
 * fixed buffer. If a callback is set, it hands that text to the callback unchanged. Otherwise it
 * adds an optional timestamp, level tag and source location and writes one flushed line to the
 * chosen stream. The setters change g_config directly, and vexo_log_set_level also copies the
 * level into g_vexo_log_level so the header's vexo_log_enabled macro agrees with it.
 */
#include "vexo_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

extern "C" {
int g_vexo_log_level = VEXO_LOG_LEVEL_WARN;
}

namespace {

// Starts at WARN on stderr with only the level tag shown; timestamp and location stay off until
// enabled.
vexo_log_config_t g_config = {
    VEXO_LOG_LEVEL_WARN, VEXO_LOG_TARGET_STDERR, nullptr, nullptr, nullptr, 0, 1, 0,
};

// Both tables are indexed by level 0-5; vexo_log_write clamps the level to TRACE before indexing
// either one.
const char* const k_level_names[] = {"NONE", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
const char* const k_level_colours[] = {"", "\x1b[31m", "\x1b[33m", "\x1b[32m", "\x1b[36m", "\x1b[35m"};
const char* const k_colour_reset = "\x1b[0m";

FILE* choose_stream() {
  switch (g_config.target) {
    case VEXO_LOG_TARGET_STDOUT: return stdout;
    case VEXO_LOG_TARGET_FILE: return g_config.file ? g_config.file : stderr;
    default: return stderr;
  }
}

// Colour only on the standard streams, and only when they are terminals.
bool use_colour(FILE* stream) {
  if (stream == stdout) return isatty(1);
  if (stream == stderr) return isatty(2);
  if (stream == stdin) return isatty(0);
  return false;
}

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Appends one formatted piece to line[*used..], or skips it when it would
// not fit in the rest of the buffer.
void append_piece(char* line, size_t size, size_t* used, const char* fmt, ...) VEXO_PRINTF(4, 5);
void append_piece(char* line, size_t size, size_t* used, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // vsnprintf returns the length the whole piece needed. If that does not fit the space left, the
  // partial write is cut back at *used. For example, with 6 bytes left a 10-character piece leaves
  // the text unchanged.
  int n = std::vsnprintf(line + *used, size - *used, fmt, args);
  va_end(args);
  if (n >= 0 && (size_t)n < size - *used)
    *used += (size_t)n;
  else
    line[*used] = '\0';
}

}  // namespace

extern "C" {

void vexo_log_write(int level, const char* file, int line, const char* fmt, ...) {
  // For example, at the default WARN an INFO (3) message returns here before any formatting work.
  if (level <= VEXO_LOG_LEVEL_NONE || level > (int)g_config.level || !fmt) return;
  if (level > VEXO_LOG_LEVEL_TRACE) level = VEXO_LOG_LEVEL_TRACE;

  char message[2048];
  va_list args;
  va_start(args, fmt);
  // Longer messages are truncated to 2047 characters plus the terminator.
  std::vsnprintf(message, sizeof message, fmt, args);
  va_end(args);

  // The callback gets only the formatted message, with no timestamp or level prefix, and an empty
  // string when no file name was given.
  if (g_config.target == VEXO_LOG_TARGET_CALLBACK && g_config.callback) {
    g_config.callback(level, file ? file : "", line, message, g_config.callback_data);
    return;
  }

  FILE* stream = choose_stream();
  const bool colour = use_colour(stream);
  char text[4096];
  size_t used = 0;
  text[0] = '\0';
  if (g_config.show_timestamp) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    append_piece(text, sizeof text, &used, "[%02d:%02d:%02d] ", local.tm_hour, local.tm_min, local.tm_sec);
  }
  if (g_config.show_level) {
    if (colour)
      append_piece(text, sizeof text, &used, "%s[%-5s]%s ", k_level_colours[level], k_level_names[level],
                   k_colour_reset);
    else
      append_piece(text, sizeof text, &used, "[%-5s] ", k_level_names[level]);
  }
  if (g_config.show_location && file && level >= VEXO_LOG_LEVEL_DEBUG)
    append_piece(text, sizeof text, &used, "(%s:%d) ", base_name(file), line);
  append_piece(text, sizeof text, &used, "%s\n", message);

  std::fputs(text, stream);
  std::fflush(stream);
}

void vexo_log_set_level(int level) {
  g_config.level = (vexo_log_level_t)level;
  g_vexo_log_level = level;
}

int vexo_log_get_level(void) { return (int)g_config.level; }

void vexo_log_set_file(FILE* file) {
  g_config.file = file;
  g_config.target = file ? VEXO_LOG_TARGET_FILE : VEXO_LOG_TARGET_STDERR;
}

void vexo_log_set_callback(vexo_log_callback_t cb, void* user_data) {
  g_config.callback = cb;
  g_config.callback_data = cb ? user_data : nullptr;
  g_config.target = cb ? VEXO_LOG_TARGET_CALLBACK : VEXO_LOG_TARGET_STDERR;
}

void vexo_log_show_timestamp(int enable) { g_config.show_timestamp = enable; }
void vexo_log_show_location(int enable) { g_config.show_location = enable; }

}  // extern "C"
