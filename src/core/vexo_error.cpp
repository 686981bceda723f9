/*
 * Keeps a per-thread error record of a code and a formatted message, written by both setters
 * through record() and read by getters that fall back to static text when the message is empty.
 * Codes index k_error_texts directly.
 */
#include "vexo_error.h"

#include <cstdarg>
#include <cstdio>

namespace {

thread_local int g_last_error = 0;
thread_local char g_error_message[VEXO_ERROR_MESSAGE_SIZE] = "";

// Indexed by code, so entries must stay in the order of vexo_error_t, from 0 upward.
const char* const k_error_texts[] = {
    "Success",
    "NULL argument",
    "Invalid ID",
    "Invalid argument",
    "Invalid state",
    "Out of memory",
    "File not found",
    "File read error",
    "File write error",
    "Parse error",
    "Unsupported feature",
    "Unsupported surface type",
    "Export failed",
    "Not implemented",
    "Operation interrupted",
    "Not found",
    "Empty",
    "Buffer overflow",
};

void record(int code, const char* fmt, va_list args) {
  g_last_error = code;
  // A NULL fmt empties the message, so the detail getter then falls back to the code's text.
  if (!fmt) {
    g_error_message[0] = '\0';
    return;
  }
  // vsnprintf truncates to the buffer and always terminates it.
  std::vsnprintf(g_error_message, sizeof g_error_message, fmt, args);
}

}  // namespace

extern "C" {

void vexo_set_error(int code, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  record(code, fmt, args);
  va_end(args);
}

void vexo_set_error_detail(int code, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  record(code, fmt, args);
  va_end(args);
}

int vexo_get_last_error(void) { return g_last_error; }

const char* vexo_get_error_detail(void) {
  // For example, after vexo_set_error(5, NULL) this returns "Out of memory".
  return g_error_message[0] ? g_error_message : vexo_error_string(g_last_error);
}

// Unlike vexo_get_error_detail, this never consults the code.
const char* vexo_get_error(void) { return g_error_message[0] ? g_error_message : "No error"; }

void vexo_clear_error_detail(void) {
  g_last_error = 0;
  g_error_message[0] = '\0';
}

const char* vexo_error_string(int code) {
  const int count = (int)(sizeof k_error_texts / sizeof k_error_texts[0]);
  // Negative or past-the-end codes, such as 18, give "Unknown error".
  return (code >= 0 && code < count) ? k_error_texts[code] : "Unknown error";
}

const char* vexo_error(void) { return vexo_get_error_detail(); }
int vexo_error_code(void) { return vexo_get_last_error(); }
void vexo_error_clear(void) { vexo_clear_error_detail(); }

}  // extern "C"
