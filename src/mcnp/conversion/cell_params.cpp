// The parameter text of MCNP cell cards: IMP, U, FILL (universe, its
// transformation, or a lattice array), LAT, TRCL, VOL, TMP and the rest.
#include "cell_conv.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "arena.h"
#include "mcnp_lexer.h"
#include "mcnp_lexer.hpp"
#include "vexo_error.h"
#include "vexo_log.h"

namespace vexo {
namespace {

// Thirteen is the longest transformation list: a displacement, up to nine rotation entries and the
// M flag.
constexpr int k_max_transform_values = 13;

// The keywords whose repetition is tracked; kw_count sizes both the name table and
// param_reader::seen_, so entries here and in k_keyword_names must stay in the same order.
enum keyword {
  kw_imp_n, kw_imp_p, kw_imp_e, kw_u, kw_fill, kw_lat, kw_vol, kw_tmp, kw_pwt, kw_nonu, kw_pd, kw_elpt, kw_unc,
  kw_bflcl, kw_trcl, kw_mat, kw_rho, kw_count
};
const char* const k_keyword_names[kw_count] = {"IMP:N", "IMP:P", "IMP:E", "U",    "FILL", "LAT",   "VOL", "TMP", "PWT",
                                               "NONU",  "PD",    "ELPT",  "UNC",  "BFLCL", "TRCL", "MAT", "RHO"};

bool blank(char c) { return is_blank_char(c); }

bool word_is_number(const std::string& w) { return mcnp_parse_number(w.data(), w.size(), nullptr) != 0; }

// A number written as an integer (no point, no exponent): a TR number
// rather than a displacement.
bool word_is_integer(const std::string& w) {
  int32_t v = 0;
  return mcnp_parse_integer(w.data(), w.size(), &v) != 0;
}

// nR, nI, nILOG, nJ, xM: entry shorthand, which a FILL array may use.
bool word_is_shorthand(const std::string& w) {
  // Counts the leading digits, then looks at the lowercased rest: "3r", "r" and "2ilog" are
  // shorthand. Digits alone leave an empty rest and are not shorthand. For "2m", the rest is "m"
  // and the word before the 'm' is the number "2", so it counts; a bare "m" does not.
  size_t d = 0;
  while (d < w.size() && is_digit(w[d])) ++d;
  std::string rest;
  for (size_t k = d; k < w.size(); ++k) rest += lower(w[k]);
  if (rest == "r" || rest == "i" || rest == "j" || rest == "ilog") return true;
  return rest.empty() ? false : (lower(w.back()) == 'm' && word_is_number(w.substr(0, w.size() - 1)));
}

class param_reader {
 public:
  // text must not be NULL (strlen); parse_cell_parameters returns before constructing a reader for
  // NULL or empty text.
  param_reader(const char* text, vexo_cell_params_t* p, int cell) : s_(text), n_(std::strlen(text)), p_(p), cell_(cell) {}

  // Each pass either consumes a keyword with its value or skips one whole word, so i_ always
  // advances and unknown words are passed over.
  void run() {
    while (true) {
      skip_blanks();
      if (i_ >= n_) return;
      if (!keyword_at()) skip_word();
    }
  }

 private:
  const char* s_;
  size_t n_;
  size_t i_ = 0;
  vexo_cell_params_t* p_;
  int cell_;
  // Indexed by keyword, so a second occurrence of the same keyword logs the "specified multiple
  // times" warning in mark().
  bool seen_[kw_count] = {};

  // Keeps only the first problem of a card; the message is cut to fit the 160-byte field.
  void problem(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (p_->problem[0]) return;  // the first one is reported
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(p_->problem, sizeof p_->problem, fmt, ap);
    va_end(ap);
  }

  void skip_blanks() {
    while (i_ < n_ && blank(s_[i_])) ++i_;
  }
  void skip_word() {
    while (i_ < n_ && !blank(s_[i_])) ++i_;
  }
  // A case-insensitive prefix match with no check for a word boundary: at("tmp") also matches
  // "TMP1=", which to_value then handles.
  bool at(const char* kw) const {
    size_t k = std::strlen(kw);
    if (i_ + k > n_) return false;
    for (size_t j = 0; j < k; ++j)
      if (lower(s_[i_ + j]) != lower(kw[j])) return false;
    return true;
  }
  void mark(keyword k) {
    if (seen_[k]) VEXO_LOG_WARN("Cell %d: %s specified multiple times, using last value", cell_, k_keyword_names[k]);
    seen_[k] = true;
  }
  // After a keyword: a designator glued to it ("TMP1=", "ELPT:N=") is
  // passed over when an '=' ends it; then blanks, one '=' and blanks.
  void to_value() {
    // Looks ahead over the glued designator. Only when it stops at '=' does i_ jump there.
    // "TMP1=5" reaches the '=', while for "FILL 5" j stops at once on the blank and i_ is
    // unchanged.
    size_t j = i_;
    while (j < n_ && !blank(s_[j]) && s_[j] != '=' && s_[j] != '(') ++j;
    if (j < n_ && s_[j] == '=') i_ = j;
    skip_blanks();
    if (i_ < n_ && s_[i_] == '=') ++i_;
    skip_blanks();
  }
  // One value word: up to a blank or a parenthesis.
  std::string value_word() {
    size_t b = i_;
    while (i_ < n_ && !blank(s_[i_]) && s_[i_] != '(' && s_[i_] != ')') ++i_;
    return std::string(s_ + b, i_ - b);
  }
  bool read_double(double* out, keyword k) {
    to_value();
    std::string w = value_word();
    if (mcnp_parse_number(w.data(), w.size(), out)) return true;
    VEXO_LOG_WARN("Cell %d: invalid value for %s parameter", cell_, k_keyword_names[k] + 0);
    return false;
  }
  // The int32 parse is tried first; a whole-valued real such as "3.0" is then accepted, bounded so
  // the cast to int stays in range. Anything else only warns, and the caller decides what to
  // store.
  bool read_int(int* out, keyword k) {
    to_value();
    std::string w = value_word();
    int32_t v = 0;
    double d = 0;
    if (mcnp_parse_integer(w.data(), w.size(), &v)) {
      *out = v;
      return true;
    }
    // "1.0" where an integer belongs
    if (mcnp_parse_number(w.data(), w.size(), &d) && d == std::floor(d) && std::fabs(d) < 2147483647.0) {
      *out = (int)d;
      return true;
    }
    VEXO_LOG_WARN("Cell %d: invalid value for %s parameter", cell_, k_keyword_names[k]);
    return false;
  }

  // The words between '(' (at i_) and its ')'; false when it never closes.
  bool paren_words(std::vector<std::string>* words) {
    ++i_;
    while (true) {
      skip_blanks();
      if (i_ >= n_) return false;
      if (s_[i_] == ')') {
        ++i_;
        return true;
      }
      size_t b = i_;
      while (i_ < n_ && !blank(s_[i_]) && s_[i_] != ')' && s_[i_] != '(') ++i_;
      if (i_ == b) return false;  // a nested '('
      words->push_back(std::string(s_ + b, i_ - b));
    }
  }

  // A transformation in parentheses after a FILL universe or TRCL: one
  // integer is a TR number, otherwise the values themselves.
  bool transform_list(const char* what, int min_inline, int* number, int* count, double* data) {
    std::vector<std::string> words;
    size_t start = i_;
    if (!paren_words(&words)) {
      problem("%s transformation starting '%.24s' has no closing ')'", what, s_ + start);
      return false;
    }
    if (words.size() == 1 && word_is_integer(words[0])) {
      *number = std::atoi(words[0].c_str());
      *count = 0;
      return true;
    }
    if ((int)words.size() < min_inline || (int)words.size() > k_max_transform_values) {
      // The message prints up to 40 characters from just inside the '(' so the reader sees the
      // list as written.
      problem("%s transformation (%.40s) holds %zu values: expected a TR number or %d to %d values", what,
              s_ + start + 1, words.size(), min_inline, k_max_transform_values);
      return false;
    }
    for (size_t k = 0; k < words.size(); ++k)
      if (!mcnp_parse_number(words[k].data(), words[k].size(), &data[k])) {
        problem("%s transformation value '%.32s' is not a number", what, words[k].c_str());
        return false;
      }
    *number = 0;
    *count = (int)words.size();
    return true;
  }

  // Only peeks, leaving i_ unchanged. An optional sign, digits, optional blanks, then ':' mark a
  // range. "-2 :3" qualifies, "5" does not.
  bool looks_like_range() const {
    size_t j = i_;
    if (j < n_ && (s_[j] == '-' || s_[j] == '+')) ++j;
    size_t d = j;
    while (j < n_ && is_digit(s_[j])) ++j;
    if (j == d) return false;
    while (j < n_ && blank(s_[j])) ++j;
    return j < n_ && s_[j] == ':';
  }
  // Takes everything up to ':' as the low bound, trims its trailing blanks, and reads the high
  // bound as the next value word.
  bool read_range(int* lo, int* hi) {
    size_t b = i_;
    while (i_ < n_ && s_[i_] != ':') ++i_;
    std::string a(s_ + b, i_ - b);
    while (!a.empty() && blank(a.back())) a.pop_back();
    ++i_;  // ':'
    skip_blanks();
    std::string c = value_word();
    int32_t x = 0, y = 0;
    if (!mcnp_parse_integer(a.data(), a.size(), &x) || !mcnp_parse_integer(c.data(), c.size(), &y)) {
      problem("FILL range '%s:%s' is not two integers", a.c_str(), c.c_str());
      return false;
    }
    *lo = x, *hi = y;
    return true;
  }

  // Reads up to three ranges. A missing j or k range stays 0:0 from the reset, so it counts as
  // length 1. Example: "0:2 0:1" gives 3*2*1 = 6 expected elements. The product is capped as it
  // grows; this function does not compare it with the number of entries.
  void fill_array() {
    int* d = p_->lat_fill_dims;
    for (int r = 0; r < 3; ++r) {
      skip_blanks();
      // The first range is always read, because fill() only comes here after looks_like_range
      // succeeded.
      if (r > 0 && !looks_like_range()) break;
      if (!read_range(&d[2 * r], &d[2 * r + 1])) return;
    }
    long long count = 1;
    for (int r = 0; r < 3; ++r) {
      long long len = (long long)d[2 * r + 1] - d[2 * r] + 1;
      if (len < 1) {
        problem("FILL range %d:%d is empty", d[2 * r], d[2 * r + 1]);
        return;
      }
      count *= len;
      if (count > VEXO_MAX_LATTICE_FILL) {
        problem("FILL array of more than %d elements", VEXO_MAX_LATTICE_FILL);
        return;
      }
    }
    // The entries run to the next keyword (a word beginning with a letter
    // that is not shorthand) or the end.
    std::string list;
    bool shorthand = false;
    size_t entries = 0;
    while (true) {
      skip_blanks();
      if (i_ >= n_) break;
      if (s_[i_] == '(') {
        problem("per-element lattice transformation after FILL entry %zu is not supported", entries);
        return;
      }
      size_t b = i_;
      std::string w = value_word();
      if (w.empty()) {  // a stray ')'
        problem("unexpected '%c' in the FILL array", s_[i_]);
        return;
      }
      if (!word_is_integer(w)) {
        if (word_is_shorthand(w)) {
          shorthand = true;
        } else if (is_letter(w[0]) || w[0] == '*') {
          // The word belongs to the next keyword, so i_ is rewound to its start for run() to read
          // it.
          i_ = b;  // the next keyword
          break;
        } else {
          problem("FILL entry '%.32s' is not a universe number", w.c_str());
          return;
        }
      }
      list += w;
      list += ' ';
      ++entries;
    }
    // Shorthand is expanded into a scratch arena of about twice the list's size. The result is
    // copied into list before the arena is freed.
    if (shorthand) {
      arena_t arena;
      if (!arena_init_with_size(&arena, list.size() * 2 + 64)) {
        problem("out of memory expanding the FILL array");
        return;
      }
      const char* expanded = mcnp_expand_shorthand(&arena, list.c_str());
      if (!expanded) {
        problem("FILL array: %s", vexo_get_error_detail());
        arena_free(&arena);
        return;
      }
      list = expanded;
      arena_free(&arena);
    }
    std::vector<int32_t> values;
    const char* cursor = list.c_str();
    const char* w = nullptr;
    // After expansion every token must be an integer universe number.
    for (size_t len; (len = mcnp_lexer_get_next_token(&cursor, &w)) > 0;) {
      int32_t v = 0;
      if (!mcnp_parse_integer(w, len, &v)) {
        problem("FILL entry '%.*s' is not a universe number", (int)(len > 32 ? 32 : len), w);
        return;
      }
      // Expansion can produce more entries than were written (a large nR), so the count is bounded
      // again here.
      if (values.size() >= (size_t)VEXO_MAX_LATTICE_FILL) {
        problem("FILL array of more than %d entries", VEXO_MAX_LATTICE_FILL);
        return;
      }
      values.push_back(v);
    }
    // A repeated FILL replaces any earlier array instead of leaking it.
    std::free(p_->lat_fill);
    p_->lat_fill = nullptr;
    p_->lat_fill_count = 0;
    if (!values.empty()) {
      p_->lat_fill = static_cast<int32_t*>(std::malloc(values.size() * sizeof(int32_t)));
      if (!p_->lat_fill) {
        problem("out of memory for %zu FILL entries", values.size());
        return;
      }
      std::memcpy(p_->lat_fill, values.data(), values.size() * sizeof(int32_t));
    }
    p_->lat_fill_count = values.size();
    p_->lat_fill_is_array = 1;
    p_->has_fill = 1;
  }

  // degrees is stored before the form is known, so *FILL marks degrees even for an array. On an
  // unreadable universe only a warning is given, and earlier FILL values remain.
  void fill(bool degrees) {
    mark(kw_fill);
    to_value();
    p_->fill_transform_degrees = degrees;
    if (looks_like_range()) {
      fill_array();
      return;
    }
    std::string w = value_word();
    int32_t u = 0;
    if (!mcnp_parse_integer(w.data(), w.size(), &u)) {
      VEXO_LOG_WARN("Cell %d: invalid value for FILL parameter", cell_);
      return;
    }
    // The transformation fields are cleared first. A failed parenthesised list then leaves the
    // universe with no transformation and a problem recorded.
    p_->fill_universe = u;
    p_->fill_transform = 0;
    p_->fill_transform_inline = 0;
    p_->fill_transform_count = 0;
    p_->has_fill = 1;
    skip_blanks();
    if (i_ < n_ && s_[i_] == '(') {
      int number = 0, count = 0;
      double data[k_max_transform_values] = {};
      if (!transform_list("FILL", 3, &number, &count, data)) return;
      if (count == 0) {
        p_->fill_transform = number;
      } else {
        p_->fill_transform_inline = 1;
        p_->fill_transform_count = count;
        std::memcpy(p_->fill_transform_data, data, sizeof data);
      }
    }
  }

  // has_trcl is set and the fields are cleared before the value is read. An unreadable value
  // therefore still leaves a TRCL record with number 0 and the problem text set.
  void trcl(bool degrees) {
    mark(kw_trcl);
    to_value();
    p_->has_trcl = 1;
    p_->trcl_degrees = degrees;
    p_->trcl = 0;
    p_->trcl_inline = 0;
    p_->trcl_count = 0;
    if (i_ < n_ && s_[i_] == '(') {
      int number = 0, count = 0;
      double data[k_max_transform_values] = {};
      if (!transform_list("TRCL", 1, &number, &count, data)) return;
      if (count == 0) {
        p_->trcl = number;
      } else {
        p_->trcl_inline = 1;
        p_->trcl_count = count;
        std::memcpy(p_->trcl_data, data, sizeof data);
      }
      return;
    }
    std::string w = value_word();
    int32_t v = 0;
    if (!mcnp_parse_integer(w.data(), w.size(), &v)) {
      problem("TRCL value '%.32s' is neither a TR number nor a list in parentheses", w.c_str());
      return;
    }
    p_->trcl = v;
  }

  // Collects particle letters up to '=' or a blank: "IMP:N,P=2" sets both the n and p importances
  // to 2. Letters other than n, p and e are ignored. If the value cannot be read, the flags are
  // marked as seen but no importance changes.
  void importance() {
    bool n = false, p = false, e = false;
    while (i_ < n_ && !blank(s_[i_]) && s_[i_] != '=') {
      char c = lower(s_[i_++]);
      n |= c == 'n';
      p |= c == 'p';
      e |= c == 'e';
    }
    double v = 0.0;
    if (n) mark(kw_imp_n);
    if (p) mark(kw_imp_p);
    if (e) mark(kw_imp_e);
    if (!read_double(&v, kw_imp_n)) return;
    if (n) p_->imp_n = v, p_->has_imp_n = 1;
    if (p) p_->imp_p = v, p_->has_imp_p = 1;
    if (e) p_->imp_e = v, p_->has_imp_e = 1;
  }

  bool keyword_at() {
    if (at("imp:")) {
      i_ += 4;
      importance();
      return true;
    }
    // U must stand alone, followed by '=', a blank or the end, so that "UNC" reaches the table
    // below.
    if (lower(s_[i_]) == 'u' && (i_ + 1 == n_ || s_[i_ + 1] == '=' || blank(s_[i_ + 1]))) {
      ++i_;
      mark(kw_u);
      p_->has_universe = 1;
      int u = 0;
      if (!read_int(&u, kw_u)) u = 0;
      // A negative U only tells that the cell lies wholly inside its filler.
      p_->universe_id = u < 0 ? -u : u;
      return true;
    }
    // "*fill" must be tested before "fill" because both begin at the same position.
    if (at("*fill")) {
      i_ += 5;
      fill(true);
      return true;
    }
    if (at("fill")) {
      i_ += 4;
      fill(false);
      return true;
    }
    struct simple {
      const char* word;
      keyword k;
    } static const ints[] = {{"lat", kw_lat}, {"nonu", kw_nonu}, {"unc", kw_unc}, {"bflcl", kw_bflcl}, {"mat", kw_mat}};
    struct real {
      const char* word;
      keyword k;
    } static const reals[] = {{"vol", kw_vol}, {"tmp", kw_tmp}, {"pwt", kw_pwt}, {"pd", kw_pd}, {"elpt", kw_elpt},
                              {"rho", kw_rho}};
    // The table order: LAT VOL TMP PWT NONU PD ELPT UNC BFLCL *TRCL TRCL MAT RHO.
    for (const char* word : {"lat", "vol", "tmp", "pwt", "nonu", "pd", "elpt", "unc", "bflcl", "*trcl", "trcl", "mat",
                             "rho"}) {
      if (!at(word)) continue;
      i_ += std::strlen(word);
      if (word[0] == '*' || std::strcmp(word, "trcl") == 0) {
        trcl(word[0] == '*');
        return true;
      }
      for (const simple& s : ints)
        if (std::strcmp(s.word, word) == 0) {
          mark(s.k);
          int v = 0;
          bool ok = read_int(&v, s.k);
          switch (s.k) {
            // An unreadable integer stores 0 but still sets the has_ flag. The default branch can
            // only be MAT, the last entry of ints.
            case kw_lat: p_->lat_type = ok ? v : 0, p_->has_lat = 1; break;
            case kw_nonu: p_->nonu = ok ? v : 0, p_->has_nonu = 1; break;
            case kw_unc: p_->unc = ok ? v : 0, p_->has_unc = 1; break;
            case kw_bflcl: p_->bflcl = ok ? v : 0, p_->has_bflcl = 1; break;
            default: p_->material_id = ok ? v : 0, p_->has_mat = 1; break;
          }
          return true;
        }
      for (const real& r : reals)
        if (std::strcmp(r.word, word) == 0) {
          mark(r.k);
          double v = 0;
          bool ok = read_double(&v, r.k);
          if (!ok) v = 0;
          switch (r.k) {
            case kw_vol: p_->vol = v, p_->has_vol = 1; break;
            case kw_tmp: p_->tmp = v, p_->has_tmp = 1; break;
            case kw_pwt: p_->pwt = v, p_->has_pwt = 1; break;
            case kw_pd: p_->pd = v, p_->has_pd = 1; break;
            case kw_elpt: p_->elpt = v, p_->has_elpt = 1; break;
            // The default branch can only be RHO, the only remaining entry of reals.
            default: p_->density = v, p_->has_rho = 1; break;
          }
          return true;
        }
    }
    return false;
  }
};

}  // namespace
}  // namespace vexo

extern "C" {

int parse_cell_parameters(const char* params_str, vexo_cell_params_t* out_params, int cell_id) {
  if (!out_params) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "parse_cell_parameters: out_params is NULL");
    return -1;
  }
  // The record is zeroed without freeing lat_fill, so an array left from an earlier parse must be
  // released with vexo_cell_params_free first.
  std::memset(out_params, 0, sizeof *out_params);
  out_params->imp_n = out_params->imp_p = out_params->imp_e = 1.0;
  if (!params_str || !*params_str) return 0;
  try {
    // Problems in the text never change the return value: a caller has to inspect
    // out_params->problem.
    vexo::param_reader(params_str, out_params, cell_id).run();
  } catch (const std::bad_alloc&) {
    // Allocation failure overwrites whatever problem text was already recorded.
    std::snprintf(out_params->problem, sizeof out_params->problem, "out of memory reading the parameters");
  }
  return 0;
}

// Only the array is released; the other fields keep their values until the next parse resets them.
void vexo_cell_params_free(vexo_cell_params_t* params) {
  if (!params) return;
  std::free(params->lat_fill);
  params->lat_fill = nullptr;
  params->lat_fill_count = 0;
}

}  // extern "C"
