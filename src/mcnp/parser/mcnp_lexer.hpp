// Character classes shared by the MCNP reader modules. Bytes above 0x7f
// (UTF-8 in comments) are ordinary characters: never blanks, letters or
// digits, so the C <ctype.h> functions and their locale are not needed.
#pragma once

namespace vexo {

// Blank as MCNP input treats it: space, tab, newline, vertical tab, form
// feed, and a carriage return (so CRLF lines read like LF lines).
inline bool is_blank_char(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

}  // namespace vexo
