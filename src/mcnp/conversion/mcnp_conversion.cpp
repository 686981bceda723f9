// The MCNP conversion pipeline: a parsed deck into a geometry system.
#include "mcnp_conversion.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "arena.h"
#include "cell_conv.hpp"
#include "compat.h"
#include "mcnp_conversion.hpp"
#include "mcnp_lexer.h"
#include "mcnp_lexer.hpp"
#include "surface_conv.h"
#include "vexo_error.h"
#include "vexo_interrupt.h"
#include "vexo_log.h"
#include "vexo_materials.h"
#include "vexo_materials.hpp"
#include "vexo_transform.h"
#include "vexo_vec_impl.hpp"

namespace vexo {

void wrap_error_v(int code, const char* fmt, va_list ap) {
  std::string reason = vexo_get_error_detail();
  if (code == 0) code = vexo_get_last_error() ? vexo_get_last_error() : VEXO_ERR_PARSE_ERROR;
  char head[VEXO_ERROR_MESSAGE_SIZE];
  std::vsnprintf(head, sizeof head, fmt, ap);
  vexo_set_error_detail(code, "%s: %s", head, reason.c_str());
  VEXO_LOG_ERROR("%s", vexo_get_error_detail());
}

void wrap_error(int code, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  wrap_error_v(code, fmt, ap);
  va_end(ap);
}

namespace {

// A TR card holds a displacement, up to nine rotation entries and M.
constexpr int k_max_transform_values = 13;
// Library suffixes such as "80c" or "710nc"; longer ones are cut.
constexpr size_t k_max_suffix = 15;

struct Word {
  const char* p;
  size_t n;
};

std::vector<Word> split(const char* text) {
  std::vector<Word> words;
  const char* cursor = text;
  const char* w = nullptr;
  for (size_t n; (n = mcnp_lexer_get_next_token(&cursor, &w)) > 0;) words.push_back({w, n});
  return words;
}

bool all_numbers(const std::vector<Word>& words) {
  for (const Word& w : words)
    if (!mcnp_parse_number(w.p, w.n, nullptr)) return false;
  return true;
}

// Maximal runs of characters other than blank, tab, '(', ')' and ':'.
size_t count_tokens(const char* s) {
  size_t n = 0;
  bool in = false;
  for (; s && *s; ++s) {
    bool sep = *s == ' ' || *s == '\t' || *s == '(' || *s == ')' || *s == ':';
    if (!sep && !in) ++n;
    in = !sep;
  }
  return n;
}

bool convert_transform(const mcnp_transform_t* t, vexo_system_t* sys, arena_t* scratch) {
  const char* text = t->definition ? t->definition : "";
  std::vector<Word> words = split(text);
  if (!all_numbers(words)) {
    // nR, nI, xM and the like; what is still not a number is refused below.
    const char* expanded = mcnp_expand_shorthand(scratch, text);
    if (!expanded) {
      wrap_error(0, "Failed to convert transform TR%d (line %d)", t->transform_id, t->line);
      return false;
    }
    words = split(expanded);
  }
  double values[k_max_transform_values];
  int count = 0;
  for (const Word& w : words) {
    double v = 0.0;
    if (!mcnp_parse_number(w.p, w.n, &v)) {
      vexo_set_error_detail(VEXO_ERR_PARSE_ERROR, "Failed to convert transform TR%d (line %d): '%.*s' is not a number",
                            t->transform_id, t->line, (int)(w.n > 32 ? 32 : w.n), w.p);
      VEXO_LOG_ERROR("%s", vexo_get_error_detail());
      return false;
    }
    if (count == k_max_transform_values) {
      vexo_set_error_detail(VEXO_ERR_PARSE_ERROR,
                            "Failed to convert transform TR%d (line %d): more than %d values", t->transform_id,
                            t->line, k_max_transform_values);
      VEXO_LOG_ERROR("%s", vexo_get_error_detail());
      return false;
    }
    values[count++] = v;
  }
  if (count < 3) {
    vexo_set_error_detail(VEXO_ERR_PARSE_ERROR,
                          "Failed to convert transform TR%d (line %d): expected 3 to 13 values, got %d",
                          t->transform_id, t->line, count);
    VEXO_LOG_ERROR("%s", vexo_get_error_detail());
    return false;
  }
  // The star stays with the values: *TR rotation entries are angles.
  if (vexo_add_transform(sys, t->transform_id, values, count, t->is_star != 0) != 0) {
    wrap_error(0, "Failed to convert transform TR%d (line %d)", t->transform_id, t->line);
    return false;
  }
  return true;
}

// nR, nI, nILOG or nJ (n optional): the shorthand a ZAID list may use.
bool has_list_shorthand(const std::vector<Word>& words) {
  for (const Word& w : words) {
    size_t d = 0;
    while (d < w.n && is_digit(w.p[d])) ++d;
    size_t rest = w.n - d;
    char c = rest == 1 ? lower(w.p[d]) : '\0';
    if (c == 'r' || c == 'i' || c == 'j' || (rest == 4 && vexo_strncasecmp(w.p + d, "ilog", 4) == 0)) return true;
  }
  return false;
}

// A word the shorthand expansion would read as "x times the entry before".
bool has_multiply_lookalike(const std::vector<Word>& words) {
  for (const Word& w : words)
    if (w.n >= 2 && lower(w.p[w.n - 1]) == 'm' && mcnp_parse_number(w.p, w.n - 1, nullptr)) return true;
  return false;
}

// A material keyword (NLIB=, PLIB=, GAS=, ...) and its value: "k=v",
// "k= v", "k =v" or "k = v". Returns the number of words taken.
size_t keyword_words(const std::vector<Word>& w, size_t i) {
  const Word& k = w[i];
  const char* eq = static_cast<const char*>(std::memchr(k.p, '=', k.n));
  if (eq) return eq + 1 < k.p + k.n ? 1 : (i + 1 < w.size() ? 2 : 1);
  if (i + 1 < w.size() && w[i + 1].p[0] == '=') return w[i + 1].n > 1 ? 2 : (i + 2 < w.size() ? 3 : 2);
  return 1;
}

// ZAID-fraction pairs of an M card into material `index`. Keywords may
// stand anywhere (decks put PLIB= between pairs) and are passed over.
void parse_material_definition(vexo_system_t* sys, size_t index, const mcnp_material_t* m, arena_t* scratch) {
  const char* text = m->definition ? m->definition : "";
  std::vector<Word> w = split(text);
  if (has_list_shorthand(w)) {
    // A multigroup library suffix ("1001.50m") reads as the xM shorthand, so
    // such a card is taken as written.
    if (has_multiply_lookalike(w))
      VEXO_LOG_WARN("M%d (line %d): entry shorthand next to a library ending in 'm'; reading the entries as written",
                    m->material_id, m->line);
    else if (const char* expanded = mcnp_expand_shorthand(scratch, text))
      w = split(expanded);
    else
      VEXO_LOG_WARN("M%d: %s; reading the entries as written", m->material_id, vexo_get_error_detail());
  }
  bool weight = false, ok = true;
  size_t added = 0;
  for (size_t i = 0; i < w.size();) {
    const Word& z = w[i];
    if (is_letter(z.p[0])) {
      i += keyword_words(w, i);
      continue;
    }
    size_t d = 0;
    int64_t zaid = 0;
    while (d < z.n && is_digit(z.p[d]) && zaid <= INT32_MAX) zaid = zaid * 10 + (z.p[d++] - '0');
    char suffix[k_max_suffix + 1] = "";
    bool well_formed = d > 0 && zaid <= INT32_MAX;
    if (well_formed && d < z.n) {
      if (z.p[d] != '.') {
        well_formed = false;
      } else {
        size_t len = z.n - d - 1 < k_max_suffix ? z.n - d - 1 : k_max_suffix;
        std::memcpy(suffix, z.p + d + 1, len);
        suffix[len] = '\0';
      }
    }
    if (!well_formed) {
      VEXO_LOG_WARN("M%d (line %d): '%.*s' is neither a ZAID nor a keyword; skipped", m->material_id, m->line,
                    (int)(z.n > 32 ? 32 : z.n), z.p);
      ok = false;
      ++i;
      continue;
    }
    if (zaid == 0) break;
    double fraction = 0.0;
    if (i + 1 >= w.size() || !mcnp_parse_number(w[i + 1].p, w[i + 1].n, &fraction)) {
      VEXO_LOG_WARN("M%d (line %d): ZAID %lld has no fraction; dropped", m->material_id, m->line, (long long)zaid);
      ok = false;
      ++i;
      continue;
    }
    if (fraction < 0.0) {
      weight = true;
      fraction = -fraction;
    }
    if (vexo_material_add_nuclide(sys, index, (int32_t)zaid, suffix[0] ? suffix : nullptr, fraction) != 0)
      ok = false;
    else
      ++added;
    i += 2;
  }
  if (weight) vexo_material_set_weight_fraction(sys, index, true);
  if (!ok || added == 0) VEXO_LOG_WARN("Warning: Failed to parse material M%d definition", m->material_id);
  VEXO_LOG_INFO("Converted material M%d: %zu nuclides (%s fractions)", m->material_id, added,
                weight ? "weight" : "atom");
}

}  // namespace

void mcnp_reserve_for_deck(const mcnp_context_t* ctx, vexo_system_t* sys) {
  size_t tokens = 0;
  for (size_t i = 0; i < ctx->cell_count; ++i) tokens += count_tokens(ctx->cells[i]->geometry_definition);
  // Two leaves per surface besides the geometry's own nodes, and the form
  // in plain surfaces of each macrobody (up to 8 faces: a leaf per face and
  // per complemented face, and the operations joining them), so that the
  // node array is not copied over and over while surfaces convert.
  size_t bodies = 0;
  for (size_t i = 0; i < ctx->surface_count; ++i) {
    const char* m = ctx->surfaces[i]->mnemonic;
    static const char* const kinds[] = {"rpp", "box", "rcc", "sph", "trc", "wed", "rhp", "hex", "arb"};
    for (const char* k : kinds)
      if (m && vexo_strcasecmp(m, k) == 0) ++bodies;
  }
  size_t nodes = 2 * tokens + 2 * ctx->surface_count + 32 * bodies;
  vec_reserve(sys->nodes, nodes);
  vec_reserve(sys->surfaces, ctx->surface_count);
  vec_reserve(sys->primitives, ctx->surface_count);
  vec_reserve(sys->cells, ctx->cell_count);
  vec_reserve(sys->transforms, ctx->transform_count);
  vec_reserve(sys->materials, ctx->material_count);
  VEXO_LOG_DEBUG("Reserved: %zu nodes for %zu cells", nodes, ctx->cell_count);
}

bool mcnp_convert_transforms(const mcnp_context_t* ctx, vexo_system_t* sys) {
  VEXO_LOG_INFO("Converting transforms...");
  arena_t scratch;
  if (!arena_init_with_size(&scratch, 4096)) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "mcnp_convert_to_model: out of memory for transforms");
    return false;
  }
  bool ok = true;
  for (size_t i = 0; ok && i < ctx->transform_count; ++i) {
    const mcnp_transform_t* t = ctx->transforms[i];
    if (mcnp_context_find_transform(ctx, t->transform_id) != t)
      VEXO_LOG_WARN("Duplicate transform TR%d (line %d): replaces the earlier card", t->transform_id, t->line);
    ok = convert_transform(t, sys, &scratch);
    arena_reset(&scratch);
  }
  arena_free(&scratch);
  if (ok) vexo_finalize_transform_ids(sys);
  return ok;
}

bool mcnp_convert_surfaces(const mcnp_context_t* ctx, vexo_system_t* sys) {
  VEXO_LOG_INFO("Converting surfaces...");
  for (size_t i = 0; i < ctx->surface_count; ++i) {
    if (vexo_interrupted()) {
      vexo_set_error_detail(VEXO_ERR_INTERRUPTED, "MCNP conversion interrupted");
      VEXO_LOG_ERROR("MCNP conversion interrupted");
      return false;
    }
    const mcnp_surface_t* s = ctx->surfaces[i];
    // The deck's number map holds the first card of each number.
    if (mcnp_context_find_surface(ctx, s->surface_id) != s) {
      VEXO_LOG_WARN("Duplicate surface id=%d, skipping", s->surface_id);
      continue;
    }
    if (vexo_convert_surface(sys, s) != 0) {
      wrap_error(0, "Failed to convert surface %d (line %d)", s->surface_id, s->line);
      return false;
    }
  }
  return vexo_build_surface_lookup(sys) == 0;
}

void mcnp_convert_materials(const mcnp_context_t* ctx, vexo_system_t* sys) {
  VEXO_LOG_INFO("Converting materials...");
  arena_t scratch;
  bool have_scratch = arena_init_with_size(&scratch, 4096);
  for (size_t i = 0; i < ctx->material_count; ++i) {
    const mcnp_material_t* m = ctx->materials[i];
    if (mcnp_context_find_material(ctx, m->material_id) != m) {
      // Adding it would give it another number: the cells name the first.
      VEXO_LOG_WARN("Duplicate material M%d (line %d), skipping", m->material_id, m->line);
      continue;
    }
    VEXO_LOG_INFO("Converting material M%d", m->material_id);
    // The deck's number map keeps one card per number, and the system has
    // no materials before this stage: no need to search it for each card.
    int index = m->material_id > 0 && m->material_id != INT32_MAX ? vexo::add_new_material(sys, m->material_id)
                                                                   : vexo_add_material(sys, m->material_id);
    if (index < 0) {
      VEXO_LOG_WARN("Warning: Failed to convert material M%d", m->material_id);
      continue;
    }
    VEXO_LOG_INFO("Material count: %zu", sys->materials.count);
    if (have_scratch) {
      parse_material_definition(sys, (size_t)index, m, &scratch);
      arena_reset(&scratch);
    } else {
      VEXO_LOG_WARN("Warning: Failed to parse material M%d definition", m->material_id);
    }
  }
  if (have_scratch) arena_free(&scratch);
}

bool mcnp_convert_cells(const mcnp_context_t* ctx, mcnp_model_t* model) {
  return mcnp_convert_all_cells(ctx, model);
}

}  // namespace vexo

extern "C" {

mcnp_model_t* mcnp_convert_to_model(const char* filename) {
  if (!filename) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "mcnp_convert_to_model: filename is NULL");
    return nullptr;
  }
  mcnp_context_t* ctx = nullptr;
  if (!mcnp_parse_file(filename, &ctx)) {
    // The reader's record names the line; it stays as the error.
    VEXO_LOG_ERROR("Failed to parse MCNP file: %s", filename);
    return nullptr;
  }
  VEXO_LOG_DEBUG("Parsed MCNP file: %zu surfaces, %zu cells, %zu materials", ctx->surface_count, ctx->cell_count,
                 ctx->material_count);
  mcnp_model_t* model = nullptr;
  bool ok = false;
  try {
    vexo_system_t* sys = vexo_system_create();
    if (!sys) {
      vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "Failed to create CSG system");
      VEXO_LOG_ERROR("Failed to create CSG system");
    } else if (!(model = mcnp_model_wrap(sys))) {
      vexo_system_destroy(sys);
    } else {
      model->owns_sys = 1;
      ok = mcnp_model_reserve_params(model, ctx->cell_count) == 0;
      if (ok) {
        vexo::mcnp_reserve_for_deck(ctx, sys);
        ok = vexo::mcnp_convert_transforms(ctx, sys) && vexo::mcnp_convert_surfaces(ctx, sys);
      }
      if (ok) {
        vexo::mcnp_convert_materials(ctx, sys);
        VEXO_LOG_INFO("Converting cells...");
        ok = vexo::mcnp_convert_cells(ctx, model);
      }
      if (ok) vexo_system_print_stats(sys);
    }
  } catch (const std::bad_alloc&) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "mcnp_convert_to_model: out of memory");
    ok = false;
  }
  mcnp_context_destroy(ctx);
  if (!ok) {
    mcnp_model_destroy(model);
    return nullptr;
  }
  return model;
}

}  // extern "C"
