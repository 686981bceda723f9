// Column-aware MCNP line writer.
#include "mcnp_str.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vexo {
namespace {

constexpr size_t k_printf_limit = 256;

bool usable(const mcnp_str_t* s) { return s && !s->sb.error; }

// Appends raw characters and keeps the column in step.
bool raw(mcnp_str_t* s, const char* text, size_t n) {
  if (!str_builder_write(&s->sb, text, n)) return false;
  for (size_t i = 0; i < n; ++i) s->col = text[i] == '\n' ? 1 : s->col + 1;
  return true;
}

bool continuation(mcnp_str_t* s) {
  char line[1 + MCNP_STR_MAX_INDENT];
  line[0] = '\n';
  int indent = s->cont_indent;
  for (int i = 0; i < indent; ++i) line[1 + i] = ' ';
  return raw(s, line, 1 + (size_t)indent);
}

// True while the line holds nothing beyond the continuation indent.
bool line_empty(const mcnp_str_t* s) { return s->col <= s->cont_indent + 1; }

// col + n, saturating so that an unwrapped writer cannot overflow.
long long col_after(const mcnp_str_t* s, size_t n) { return (long long)s->col + (long long)n; }

bool put_piece(mcnp_str_t* s, const char* piece, size_t n) {
  if (col_after(s, n) > s->max_col && !line_empty(s)) {
    // The blank before the break is not left dangling at the line's end.
    if (s->sb.len > 0 && s->sb.buf[s->sb.len - 1] == ' ') s->sb.buf[--s->sb.len] = '\0';
    if (!continuation(s)) return false;
  }
  return raw(s, piece, n);
}

}  // namespace
}  // namespace vexo

using namespace vexo;

extern "C" {

bool mcnp_str_init(mcnp_str_t* s, arena_t* arena, size_t initial_capacity, int max_col, int cont_indent) {
  if (!s) return false;
  std::memset(s, 0, sizeof *s);
  str_builder_init(&s->sb, arena, initial_capacity);
  s->col = 1;
  s->max_col = max_col;
  s->cont_indent = cont_indent < 0 ? 0 : cont_indent > MCNP_STR_MAX_INDENT ? MCNP_STR_MAX_INDENT : cont_indent;
  if (!arena) s->sb.error = true;
  return arena != nullptr;
}

bool mcnp_str_init_unwrapped(mcnp_str_t* s, arena_t* arena, size_t initial_capacity) {
  return mcnp_str_init(s, arena, initial_capacity, INT32_MAX, 0);
}

bool mcnp_str_reset(mcnp_str_t* s) {
  if (!s) return false;
  str_builder_reset(&s->sb);
  s->col = 1;
  return true;
}

bool mcnp_str_newline(mcnp_str_t* s) { return usable(s) && continuation(s); }

bool mcnp_str_end_line(mcnp_str_t* s) {
  if (!usable(s)) return false;
  if (s->col == 1) return true;
  if (line_empty(s)) {
    // Take the bare indent back rather than leave a line of blanks, which a
    // reader would take as the continuation of the card before it.
    size_t blanks = (size_t)(s->col - 1);
    bool all_blank = s->sb.len >= blanks;
    for (size_t i = 0; all_blank && i < blanks; ++i) all_blank = s->sb.buf[s->sb.len - 1 - i] == ' ';
    if (all_blank) {
      s->sb.len -= blanks;
      s->sb.buf[s->sb.len] = '\0';
      s->col = 1;
      // The newline before the indent now ends the line, unless the indent
      // was all the text there was.
      if (s->sb.len == 0 || s->sb.buf[s->sb.len - 1] == '\n') return true;
    }
  }
  return raw(s, "\n", 1);
}

bool mcnp_str_putc(mcnp_str_t* s, char c) {
  if (!usable(s)) return false;
  if (s->col >= s->max_col) {
    if (c == ' ') return continuation(s);
    if (c == ':') return raw(s, ":", 1) && continuation(s);
  }
  return raw(s, &c, 1);
}

bool mcnp_str_token(mcnp_str_t* s, const char* token) {
  if (!usable(s)) return false;
  if (!token || !*token) return true;
  return put_piece(s, token, std::strlen(token));
}

bool mcnp_str_puts(mcnp_str_t* s, const char* str) {
  if (!usable(s)) return false;
  if (!str) return true;
  const char* p = str;
  while (*p) {
    if (*p == ' ') {
      if (!mcnp_str_putc(s, ' ')) return false;
      ++p;
      continue;
    }
    // A piece runs to the next blank, or ends just after a ':'.
    const char* end = p;
    while (*end && *end != ' ') {
      if (*end++ == ':') break;
    }
    if (!put_piece(s, p, (size_t)(end - p))) return false;
    p = end;
  }
  return true;
}

bool mcnp_str_printf(mcnp_str_t* s, const char* fmt, ...) {
  if (!usable(s) || !fmt) return false;
  char text[k_printf_limit];
  va_list args;
  va_start(args, fmt);
  int n = std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  if (n < 0 || (size_t)n >= sizeof text) {
    s->sb.error = true;
    return false;
  }
  return mcnp_str_puts(s, text);
}

bool mcnp_str_int(mcnp_str_t* s, int v) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", v);
  return mcnp_str_token(s, text);
}

bool mcnp_str_double(mcnp_str_t* s, double value, int precision) {
  char text[64];
  int n = std::snprintf(text, sizeof text, "%.*g", precision, value);
  if (n < 0 || (size_t)n >= sizeof text) {
    if (s) s->sb.error = true;
    return false;
  }
  return mcnp_str_token(s, text);
}

int mcnp_format_number(double value, char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  if (value == 0.0) value = 0.0;  // no "-0"
  int n = std::snprintf(buf, size, "%.16g", value);
  // 16 digits are not always enough to name a double uniquely; 17 are.
  if (n > 0 && std::isfinite(value) && std::strtod(buf, nullptr) != value)
    n = std::snprintf(buf, size, "%.17g", value);
  return n < 0 ? 0 : n;
}

bool mcnp_str_number(mcnp_str_t* s, double value) {
  char text[40];
  mcnp_format_number(value, text, sizeof text);
  return mcnp_str_token(s, text);
}

bool mcnp_str_comment(mcnp_str_t* s, const char* text) {
  if (!usable(s)) return false;
  if (!mcnp_str_end_line(s)) return false;
  if (!text || !*text) return raw(s, "c", 1);
  // Room for a word after "c " on a line of at most max_col - 1 characters.
  const long long room = (long long)s->max_col - 3 > 1 ? (long long)s->max_col - 3 : 1;
  const char* p = text;
  bool first_line = true;
  for (;;) {
    const char* eol = std::strchr(p, '\n');
    const char* end = eol ? eol : p + std::strlen(p);
    if (!first_line && !raw(s, "\n", 1)) return false;
    first_line = false;
    if (!raw(s, "c", 1)) return false;
    bool has_word = false;
    const char* w = p;
    while (w < end) {
      while (w < end && (*w == ' ' || *w == '\t' || *w == '\r')) ++w;
      if (w >= end) break;
      const char* we = w;
      while (we < end && *we != ' ' && *we != '\t' && *we != '\r') ++we;
      size_t len = (size_t)(we - w);
      while (len > 0) {
        size_t take = (long long)len > room ? (size_t)room : len;
        if (has_word && col_after(s, take + 1) > s->max_col) {
          if (!raw(s, "\nc", 2)) return false;
        }
        if (!raw(s, " ", 1) || !raw(s, w, take)) return false;
        has_word = true;
        w += take;
        len -= take;
      }
      w = we;
    }
    if (!eol || eol[1] == '\0') break;  // a final newline adds no empty line
    p = eol + 1;
  }
  return true;
}

bool mcnp_str_inline_comment(mcnp_str_t* s, const char* text) {
  if (!usable(s)) return false;
  if (!text || !*text) return true;
  return raw(s, " $ ", 3) && raw(s, text, std::strlen(text));
}

size_t mcnp_str_finish(mcnp_str_t* s) { return s ? str_builder_finish(&s->sb) : 0; }

bool mcnp_str_error(const mcnp_str_t* s) { return !s || s->sb.error; }

const char* mcnp_str_get(mcnp_str_t* s) {
  if (!s) return nullptr;
  const char* text = str_builder_get(&s->sb);
  return text ? text : "";
}

bool mcnp_str_write(mcnp_str_t* s, FILE* out) {
  if (!usable(s) || !out) return false;
  size_t n = mcnp_str_finish(s);
  const char* text = mcnp_str_get(s);
  if (n && std::fwrite(text, 1, n, out) != n) return false;
  return std::fputc('\n', out) != EOF;
}

}  // extern "C"
