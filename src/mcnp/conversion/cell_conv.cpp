// MCNP cell cards as cells: the cards and their parameter text, cell
// parameters given as data cards, LIKE n BUT, cell complements, TRCL,
// lattice geometry and the vacuum boundary, in the order the conversion
// pipeline runs them.
#include "cell_conv.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "arena.h"
#include "bbox.h"
#include "cell_conv.hpp"
#include "geom_parser.h"
#include "mcnp_conversion.hpp"
#include "mcnp_lexer.h"
#include "mcnp_lexer.hpp"
#include "vexo_cell_complement.h"
#include "vexo_cell_complement.hpp"
#include "vexo_error.h"
#include "vexo_interrupt.h"
#include "vexo_log.h"
#include "vexo_materials.h"
#include "vexo_materials.hpp"
#include "vexo_public_api.h"
#include "vexo_transform.h"
#include "vexo_universe.h"
#include "vexo_universe.hpp"

namespace vexo {
namespace {

// Boltzmann's constant in MeV/K (CODATA 2018): TMP is kT in MeV.
constexpr double k_boltzmann_mev = 8.617333262e-11;
// Box extents at or beyond this count as unbounded (the infinite box is
// +-1e10, complements +-1e6).
constexpr double k_unbounded = 1e5;
// sqrt(3)/2: row spacing of a hexagonal lattice per unit pitch.
constexpr double k_hex_row = 0.8660254037844386;

// Formats the message once into a buffer of VEXO_ERROR_MESSAGE_SIZE, truncating longer text. It
// records the text as the error detail under `code` and logs it. It always returns false, so a
// failing step can end with `return fail(...)`.
bool fail(int code, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
bool fail(int code, const char* fmt, ...) {
  char text[VEXO_ERROR_MESSAGE_SIZE];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  // The formatted text is passed through "%s", so a percent sign that came from a cell's text is
  // not read again as a conversion.
  vexo_set_error_detail(code, "%s", text);
  VEXO_LOG_ERROR("%s", text);
  return false;
}

// Wraps the error recorded by a failed step under a message naming the cell.
bool fail_wrapped(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
bool fail_wrapped(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  wrap_error_v(0, fmt, ap);
  va_end(ap);
  return false;
}

// True when mcnp_parse_integer accepts the word; the value itself is thrown away. The data-card
// path uses it to demand integer entries for U, LAT, NONU and BFLCL.
bool word_is_int(const std::string& w) {
  int32_t v = 0;
  return mcnp_parse_integer(w.data(), w.size(), &v) != 0;
}


// Replaces dst's lattice fill array with a private malloc'd copy of src's. The old array is freed
// first, so dst ends with no array when src has none. On allocation failure it returns false and
// leaves dst with no array and count 0, not with its old one.
bool copy_fill_array(vexo_cell_params_t* dst, const vexo_cell_params_t& src) {
  std::free(dst->lat_fill);
  dst->lat_fill = nullptr;
  dst->lat_fill_count = 0;
  if (src.lat_fill && src.lat_fill_count) {
    dst->lat_fill = static_cast<int32_t*>(std::malloc(src.lat_fill_count * sizeof(int32_t)));
    if (!dst->lat_fill) return false;
    std::memcpy(dst->lat_fill, src.lat_fill, src.lat_fill_count * sizeof(int32_t));
    dst->lat_fill_count = src.lat_fill_count;
  }
  return true;
}

// Copies into `dst` every value that `src` gives and, with `only_missing`,
// that `dst` does not give itself. False when memory runs out.
bool merge_params(vexo_cell_params_t* dst, const vexo_cell_params_t& src, bool only_missing) {
// A field moves when src gives it, unless only_missing is set and dst already gives its own. The
// flag is then set on dst. Example: with only_missing true, a dst that has IMP:N=2 keeps it
// against the template's IMP:N=1; with only_missing false it takes 1.
#define VEXO_TAKE(flag, ...)                    \
  if (src.flag && !(only_missing && dst->flag)) { \
    __VA_ARGS__;                                  \
    dst->flag = 1;                                \
  }
  VEXO_TAKE(has_imp_n, dst->imp_n = src.imp_n)
  VEXO_TAKE(has_imp_p, dst->imp_p = src.imp_p)
  VEXO_TAKE(has_imp_e, dst->imp_e = src.imp_e)
  VEXO_TAKE(has_vol, dst->vol = src.vol)
  VEXO_TAKE(has_tmp, dst->tmp = src.tmp)
  VEXO_TAKE(has_pwt, dst->pwt = src.pwt)
  VEXO_TAKE(has_nonu, dst->nonu = src.nonu)
  VEXO_TAKE(has_pd, dst->pd = src.pd)
  VEXO_TAKE(has_elpt, dst->elpt = src.elpt)
  VEXO_TAKE(has_unc, dst->unc = src.unc)
  VEXO_TAKE(has_bflcl, dst->bflcl = src.bflcl)
  VEXO_TAKE(has_universe, dst->universe_id = src.universe_id)
  VEXO_TAKE(has_lat, dst->lat_type = src.lat_type)
  VEXO_TAKE(has_mat, dst->material_id = src.material_id)
  VEXO_TAKE(has_rho, dst->density = src.density)
  VEXO_TAKE(has_trcl, dst->trcl = src.trcl; dst->trcl_inline = src.trcl_inline; dst->trcl_degrees = src.trcl_degrees;
            dst->trcl_count = src.trcl_count; std::memcpy(dst->trcl_data, src.trcl_data, sizeof dst->trcl_data))
#undef VEXO_TAKE
  if (src.has_fill && !(only_missing && dst->has_fill)) {
    // FILL is copied outside the macro because its universe, transformation fields, dims, array
    // flag and heap array must travel together, so the fill does not mix two sources.
    dst->fill_universe = src.fill_universe;
    dst->fill_transform = src.fill_transform;
    dst->fill_transform_inline = src.fill_transform_inline;
    dst->fill_transform_degrees = src.fill_transform_degrees;
    dst->fill_transform_count = src.fill_transform_count;
    std::memcpy(dst->fill_transform_data, src.fill_transform_data, sizeof dst->fill_transform_data);
    std::memcpy(dst->lat_fill_dims, src.lat_fill_dims, sizeof dst->lat_fill_dims);
    dst->lat_fill_is_array = src.lat_fill_is_array;
    // has_fill is set only after the array copy succeeds. A false return leaves dst's other fill
    // fields overwritten but its array empty.
    if (!copy_fill_array(dst, src)) return false;
    dst->has_fill = 1;
  }
  return true;
}

// One cell card on its way through the pipeline.
struct conv_cell {
  // The card this entry came from. It is non-null for every entry, since read_card is the only
  // thing that adds entries.
  const mcnp_cell_t* card = nullptr;
  int32_t id = 0;
  int line = 0;
  size_t index = 0;               // in the system's cell array
  // Card, BUT list, data cards, inherited. Held apart: the passes over
  // every cell stream the small fields, not the large parameter record.
  std::unique_ptr<vexo_cell_params_t> p = std::make_unique<vexo_cell_params_t>();
  int32_t like_of = 0;            // template number of a LIKE cell
  vexo_node_id_t desc = VEXO_INVALID_ID;  // region as written (before TRCL)
  int32_t owner = 0;              // cell whose recorded #n the description holds
  // Working copies of the card's material number and density. For a LIKE cell they are zeroed in
  // read_card and later taken from the BUT list or the template in resolve_like.
  int32_t material_id = 0;
  double density = 0.0;
  int32_t trcl_id = 0;            // registered transformation of the TRCL
  bool single_lattice = false;    // LAT with FILL=u: every element holds u
  int mark = 0;                   // depth-first state: 0 new, 1 open, 2 done
};

// Runs the cell cards through conversion in a fixed order: read_card for every card, then
// apply_data_cards, resolve_likes, apply_all, finalize_all, lattice_geometry, check_universes and
// detect_vacuum_boundaries. Each step relies on what the earlier ones set in sys_ and cells_. The
// `mark` field is reused by resolve_like and finalize and is reset to 0 between them.
class cell_pipeline {
 public:
  cell_pipeline(vexo_system_t* sys, mcnp_model_t* model) : sys_(sys), model_(model) {}
  // Each entry's parameter record may own a heap fill array. It is released here, and the
  // unique_ptr then frees the record itself.
  ~cell_pipeline() {
    for (conv_cell& c : cells_) vexo_cell_params_free(c.p.get());
  }

  void reserve(size_t n) { cells_.reserve(n); }
  bool read_card(const mcnp_cell_t* card);
  bool apply_data_cards(const mcnp_context_t* ctx);
  bool resolve_likes();
  bool apply_all();
  bool finalize_all();
  bool lattice_geometry();
  bool check_universes();
  void detect_vacuum_boundaries();

  std::vector<conv_cell>& cells() { return cells_; }

 private:
  vexo_system_t* sys_;
  mcnp_model_t* model_;
  std::vector<conv_cell> cells_;
  // Cell number -> position in cells_ (not the cell's index in the system). It is filled by
  // read_card only after the cell was added.
  std::unordered_map<int32_t, size_t> by_id_;
  // Referencing cell number -> indices into sys_->cell_refs. It is built once at the start of
  // finalize_all and keyed by the number that each `#n` was recorded under.
  std::unordered_map<int32_t, std::vector<size_t>> refs_by_owner_;
  // Material number -> index, filled on first use: a scan per cell would
  // make decks with a material per cell quadratic.
  std::unordered_map<int32_t, int> material_index_;
  // Lattice cell index -> the axes along which its element is unbounded.
  std::unordered_map<size_t, std::array<bool, 3>> unbounded_;
  int material_for(int32_t number);

  bool resolve_like(size_t i);
  bool apply(conv_cell& c);
  bool apply_lattice(conv_cell& c, vexo_cell_entry_t& cell);
  bool finalize(size_t i);
  bool expand_single_lattice(conv_cell& c);
  bool container_box(int32_t universe, vexo_bbox_t* box) const;
  conv_cell* find(int32_t id) {
    auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : &cells_[it->second];
  }
};

// Adds one card: it parses the region, the parameters and a BUT list, then adds a cell to the
// system. Every failure records an error naming the cell and line. An entry left in cells_ after a
// failure is freed by the destructor.
bool cell_pipeline::read_card(const mcnp_cell_t* card) {
  // Stored first, so that the destructor frees what its parameters hold.
  conv_cell& c = cells_.emplace_back();
  c.card = card;
  c.id = card->cell_id;
  c.line = card->line;
  c.owner = card->cell_id;
  c.material_id = card->material_id;
  c.density = card->density;
  // The duplicate test runs after the entry is stored, so its parameters are still freed. by_id_
  // keeps pointing at the first cell of that number.
  if (by_id_.count(c.id)) {
    VEXO_LOG_ERROR("Cell %d (line %d) repeats the number of the cell on line %d", c.id, c.line,
                   cells_[by_id_[c.id]].line);
    return fail(VEXO_ERR_INVALID_ID, "Duplicate cell IDs");
  }
  int like = 0;
  const char* but = nullptr;
  // For a LIKE n BUT card this yields VEXO_GEOM_LIKE_PENDING and sets `like` to n and `but` to the
  // text of the BUT list. Otherwise it returns the region's root node.
  c.desc = parse_mcnp_geometry_with_like(sys_, card->geometry_definition, c.id, &like, &but);
  if (c.desc == VEXO_INVALID_ID)
    return fail_wrapped("Failed to parse geometry for cell %d (line %d)", c.id, c.line);
  // A LIKE cell has no region of its own until resolve_like gives it the template's. Its material
  // and density are cleared so that only the BUT list or the template can supply them.
  if (c.desc == VEXO_GEOM_LIKE_PENDING) {
    c.desc = VEXO_INVALID_ID;
    c.like_of = like;
    c.material_id = 0;
    c.density = 0.0;
  }
  // parse_cell_parameters reports problems through the record's `problem` text, not its return
  // value, so the text is tested right after the call.
  parse_cell_parameters(card->parameters, c.p.get(), c.id);
  if (c.p->problem[0]) return fail(VEXO_ERR_PARSE_ERROR, "Cell %d (line %d): %s", c.id, c.line, c.p->problem);
  if (but && *but) {
    vexo_cell_params_t extra;
    parse_cell_parameters(but, &extra, c.id);
    // The BUT values override the card's own (only_missing false). The merge is attempted only
    // when the BUT text parsed without a problem.
    bool ok = extra.problem[0] == '\0' && merge_params(c.p.get(), extra, false);
    // The problem text is copied before the temporary record is freed, so the message can still be
    // built from it.
    std::string problem = extra.problem;
    vexo_cell_params_free(&extra);
    if (!ok)
      return fail(problem.empty() ? VEXO_ERR_OUT_OF_MEMORY : VEXO_ERR_PARSE_ERROR, "Cell %d (line %d): %s", c.id,
                  c.line, problem.empty() ? "out of memory" : problem.c_str());
  }
  // The cell enters the system with material index -1 and density 0. apply() sets the real values
  // later. For a pending LIKE cell the root passed here is VEXO_INVALID_ID.
  int index = vexo_add_cell_with_id(sys_, c.id, c.desc, -1, 0.0, 0);
  if (index < 0) return fail_wrapped("Failed to convert cell %d (line %d)", c.id, c.line);
  c.index = (size_t)index;
  by_id_[c.id] = cells_.size() - 1;
  sys_->stats.cells_converted++;
  return true;
}

// Cell parameters given as data cards: one entry per cell card, in card
// order, nJ skipping cells.
bool cell_pipeline::apply_data_cards(const mcnp_context_t* ctx) {
  // MCNP cell data cards: IMP, U, FILL, LAT, TRCL, VOL, PWT, TMP/TMP1, NONU and BFLCL, each
  // optionally starred. Any other data card is skipped.
  for (size_t d = 0; d < ctx->data_card_count; ++d) {
    const mcnp_data_card_t* card = ctx->data_cards[d];
    std::string name;
    for (const char* q = card->name; q && *q; ++q) name += lower(*q);
    // A leading '*' (as in *FILL or *TRCL) is kept apart and put back into the per-cell text,
    // where it marks the angles as degrees.
    const bool star = !name.empty() && name[0] == '*';
    if (star) name.erase(0, 1);
    enum { none, imp, u, fill, lat, trcl, vol, pwt, tmp, nonu, bflcl } kind = none;
    // Any "imp:" name, whatever particle letters follow, goes to the importance parser, which
    // reads the letters itself.
    if (name.compare(0, 4, "imp:") == 0) kind = imp;
    else if (name == "u") kind = u;
    else if (name == "fill") kind = fill;
    else if (name == "lat") kind = lat;
    else if (name == "trcl") kind = trcl;
    else if (name == "vol") kind = vol;
    else if (name == "pwt") kind = pwt;
    else if (name == "tmp" || name == "tmp1") kind = tmp;
    else if (name == "nonu") kind = nonu;
    else if (name == "bflcl") kind = bflcl;
    if (kind == none) continue;
    std::string upper = card->name;
    for (char& ch : upper) ch = (char)std::toupper((unsigned char)ch);

    // Entries: a word each, a parenthesised transformation belonging to the
    // FILL entry before it.
    arena_t arena;
    if (!arena_init_with_size(&arena, 4096)) return fail(VEXO_ERR_OUT_OF_MEMORY, "%s data card: out of memory", upper.c_str());
    // The shorthand (nR, nI, nJ, xM and so on) is expanded in an arena private to this card before
    // the entries are split. The arena is freed on every path out of the loop.
    const char* text = mcnp_expand_shorthand(&arena, card->definition ? card->definition : "");
    if (!text) {
      arena_free(&arena);
      return fail_wrapped("%s data card (line %d)", upper.c_str(), card->line);
    }
    std::vector<std::string> entries;
    // The text is split into entries. A parenthesised group joins the entry before it. Example for
    // FILL: "1 2 (0 0 5) j 3" gives "1", "2 (0 0 5)", "j", "3".
    for (const char* q = text; *q;) {
      while (*q && is_blank_char(*q)) ++q;
      if (!*q) break;
      const char* b = q;
      if (*q == '(') {
        while (*q && *q != ')') ++q;
        if (*q) ++q;
        // A parenthesised group is only allowed after a FILL entry. Anywhere else, or at the very
        // start, the card is refused. At most 40 characters of the group are quoted in the
        // message.
        if (entries.empty() || kind != fill) {
          arena_free(&arena);
          return fail(VEXO_ERR_PARSE_ERROR, "%s data card (line %d): unexpected transformation '%.*s'",
                      upper.c_str(), card->line, (int)std::min<size_t>(q - b, 40), b);
        }
        // The group is appended after a blank, so that "fill=2 (0 0 5)" reparses as a universe
        // followed by its transformation.
        entries.back() += " " + std::string(b, q);
        continue;
      }
      while (*q && !is_blank_char(*q) && *q != '(') ++q;
      entries.push_back(std::string(b, q));
    }
    arena_free(&arena);
    // VOL NO: no volumes computed; the entries still follow.
    if (kind == vol && !entries.empty() && (entries[0] == "no" || entries[0] == "NO" || entries[0] == "No"))
      entries.erase(entries.begin());
    // Fewer entries than cells is accepted, and the remaining cells keep what they have; more
    // entries than cells is refused.
    if (entries.size() > cells_.size())
      return fail(VEXO_ERR_PARSE_ERROR, "%s data card (line %d): %zu entries for %zu cells", upper.c_str(),
                  card->line, entries.size(), cells_.size());
    // The k-th entry belongs to the k-th cell card in deck order, not to the cell numbered k.
    for (size_t k = 0; k < entries.size(); ++k) {
      const std::string& e = entries[k];
      if (e == "j" || e == "J") continue;
      conv_cell& c = cells_[k];
      vexo_cell_params_t given;
      std::string text_for_cell;
      // Each entry is rebuilt as the cell-card text "keyword=value", so the same parameter reader
      // judges data-card values and card values alike.
      switch (kind) {
        case imp: text_for_cell = name + "=" + e; break;
        case u: text_for_cell = "u=" + e; break;
        case fill: text_for_cell = std::string(star ? "*" : "") + "fill=" + e; break;
        case lat: text_for_cell = "lat=" + e; break;
        case trcl: text_for_cell = std::string(star ? "*" : "") + "trcl=" + e; break;
        case vol: text_for_cell = "vol=" + e; break;
        case pwt: text_for_cell = "pwt=" + e; break;
        case tmp: text_for_cell = "tmp=" + e; break;
        case nonu: text_for_cell = "nonu=" + e; break;
        default: text_for_cell = "bflcl=" + e; break;
      }
      // Values the cell card already gives cannot come twice.
      parse_cell_parameters(text_for_cell.c_str(), &given, c.id);
      bool valid = given.problem[0] == '\0';
      // A value that both the cell card and the data card give is refused rather than letting
      // either one win.
      bool conflict = (given.has_imp_n && c.p->has_imp_n) || (given.has_imp_p && c.p->has_imp_p) ||
                      (given.has_imp_e && c.p->has_imp_e) || (given.has_universe && c.p->has_universe) ||
                      (given.has_fill && c.p->has_fill) || (given.has_lat && c.p->has_lat) ||
                      (given.has_trcl && c.p->has_trcl) || (given.has_vol && c.p->has_vol) ||
                      (given.has_pwt && c.p->has_pwt) || (given.has_tmp && c.p->has_tmp) ||
                      (given.has_nonu && c.p->has_nonu) || (given.has_bflcl && c.p->has_bflcl);
      // `read` is false when the reader found no value in the text, for example when the keyword
      // did not match. Without this check such an entry would pass silently.
      bool read = given.has_imp_n || given.has_imp_p || given.has_imp_e || given.has_universe || given.has_fill ||
                  given.has_lat || given.has_trcl || given.has_vol || given.has_pwt || given.has_tmp ||
                  given.has_nonu || given.has_bflcl;
      bool number_ok = true;
      // Integer-valued cards need an integer word, and FILL and TRCL are checked by the reader
      // itself. The rest must be numbers, since the reader stores 0 with the flag set for an
      // unreadable real.
      if (kind == u || kind == lat || kind == nonu || kind == bflcl) number_ok = word_is_int(e);
      else if (kind != fill && kind != trcl) number_ok = mcnp_parse_number(e.data(), e.size(), nullptr) != 0;
      std::string problem = given.problem;
      bool ok = valid && read && number_ok && !conflict && merge_params(c.p.get(), given, false);
      vexo_cell_params_free(&given);
      if (!ok) {
        if (conflict)
          return fail(VEXO_ERR_PARSE_ERROR, "%s data card (line %d): cell %d gives this value on its card too",
                      upper.c_str(), card->line, c.id);
        return fail(VEXO_ERR_PARSE_ERROR, "%s data card (line %d): entry %zu '%.40s' for cell %d cannot be used%s%s",
                    upper.c_str(), card->line, k + 1, e.c_str(), c.id, problem.empty() ? "" : ": ",
                    problem.c_str());
      }
    }
    VEXO_LOG_INFO("Applied %s data card (line %d) to %zu cells", upper.c_str(), card->line, entries.size());
  }
  return true;
}


// Resolves every pending LIKE cell in card order. resolve_like resolves templates first, so chains
// work in any order. The marks are reset to 0 afterwards because finalize reuses them.
bool cell_pipeline::resolve_likes() {
  int resolved = 0;
  for (size_t i = 0; i < cells_.size(); ++i) {
    if (cells_[i].like_of == 0 || cells_[i].desc != VEXO_INVALID_ID) continue;
    if (!resolve_like(i)) return false;
    ++resolved;
  }
  for (conv_cell& c : cells_) c.mark = 0;
  if (resolved) VEXO_LOG_INFO("Resolved %d LIKE BUT cells", resolved);
  return true;
}

// A LIKE cell is its template as written (before the template's own TRCL,
// which the copy inherits unless its BUT list replaces it) with every
// parameter the BUT list and the data cards do not give. Templates are
// resolved first, wherever they stand in the deck.
bool cell_pipeline::resolve_like(size_t i) {
  conv_cell& c = cells_[i];
  // An entry that already has a region, or that is not a LIKE cell, ends the recursion. A template
  // that is a plain cell therefore returns at once.
  if (c.desc != VEXO_INVALID_ID || c.like_of == 0) return true;
  // Mark 1 means the cell is on the chain being resolved right now. Example: cell 5 LIKE 6 and
  // cell 6 LIKE 5 reach cell 5 again while it is still marked 1.
  if (c.mark == 1)
    return fail(VEXO_ERR_PARSE_ERROR, "Cell %d (line %d): LIKE chain through cell %d refers back to itself", c.id,
                c.line, c.like_of);
  auto it = by_id_.find(c.like_of);
  if (it == by_id_.end())
    return fail(VEXO_ERR_PARSE_ERROR, "Cell %d (line %d): LIKE references unknown cell %d", c.id, c.line, c.like_of);
  c.mark = 1;
  if (!resolve_like(it->second)) return false;
  conv_cell& cell = cells_[i];  // stable: the vector does not grow here
  const conv_cell& t = cells_[it->second];
  cell.mark = 2;
  // The copy shares the template's region node as written. finalize later moves it by the copy's
  // own TRCL, which merge_params below takes from the template unless the BUT list gave one.
  cell.desc = t.desc;
  // Complements inside a shared description were recorded under the template's number, so finalize
  // looks them up under this owner.
  cell.owner = t.owner;
  // A MAT or RHO in the BUT list wins; otherwise the template's card values are used. A void
  // result (material 0) forces the density to 0.
  cell.material_id = cell.p->has_mat ? cell.p->material_id : t.material_id;
  cell.density = cell.p->has_rho ? cell.p->density : t.density;
  if (cell.material_id == 0) cell.density = 0.0;
  // Only the values that the BUT list and the data cards left unset are taken from the template
  // (only_missing true).
  if (!merge_params(cell.p.get(), *t.p, true)) return fail(VEXO_ERR_OUT_OF_MEMORY, "Cell %d: out of memory", cell.id);
  // The flag is cleared here. apply_lattice sets it again when the merged parameters describe a
  // LAT with a single-universe FILL.
  cell.single_lattice = false;
  sys_->cells.data[cell.index].root_node_id = cell.desc;
  VEXO_LOG_DEBUG("Cell %d: Resolved LIKE %d (new root node %u, mat=%d, dens=%.4g)", cell.id, cell.like_of,
                 (unsigned)cell.desc, (int)cell.material_id, cell.density);
  return true;
}

// Looks up a material number in a map built on first use. Scanning from the last material to the
// first lets the lowest index win for a repeated number. With no materials at all the map stays
// empty and the scan repeats on each call.
int cell_pipeline::material_for(int32_t number) {
  if (material_index_.empty())
    for (size_t m = sys_->materials.count; m-- > 0;) material_index_[sys_->materials.data[m].material_id] = (int)m;
  auto it = material_index_.find(number);
  return it == material_index_.end() ? -1 : it->second;
}

bool cell_pipeline::apply_all() {
  for (conv_cell& c : cells_)
    if (!apply(c)) return false;
  return true;
}

// Registers an inline transformation of a FILL or TRCL; its number.
bool register_inline(vexo_system_t* sys, const double* data, int count, bool degrees, int32_t* id) {
  int32_t number = vexo_add_inline_transform(sys, data, count, degrees);
  if (number <= 0) return false;
  *id = number;
  return true;
}

bool cell_pipeline::apply(conv_cell& c) {
  const vexo_cell_params_t& p = *c.p;
  // The pointer into the cell array is fetched again after each call that adds to the system
  // (add_new_material, register_inline). A reallocation of the array could otherwise leave it
  // dangling.
  vexo_cell_entry_t* cell = &sys_->cells.data[c.index];
  // Material: the deck's M card, or an empty material of that number.
  int material_index = -1;
  // Material 0 is void and keeps index -1. A number with no M card gets an empty material, which
  // is also entered in the map so that later cells reuse it.
  if (c.material_id != 0) {
    material_index = material_for(c.material_id);
    if (material_index < 0) {
      VEXO_LOG_WARN("Cell %d (line %d): material M%d has no M card; an empty material is made", c.id, c.line,
                    (int)c.material_id);
      material_index = add_new_material(sys_, c.material_id);
      if (material_index < 0) return fail_wrapped("Cell %d (line %d)", c.id, c.line);
      material_index_[c.material_id] = material_index;
      cell = &sys_->cells.data[c.index];
    }
  }
  cell->material_index = material_index;
  cell->material_id = c.material_id;
  // A negative density on the card is a mass density, and a positive one is an atom density. Only
  // the sign is kept as a flag; the magnitude is stored.
  cell->is_mass_density = c.density < 0;
  cell->density = std::fabs(c.density);
  cell->universe_id = p.has_universe ? p.universe_id : 0;
  if (p.has_tmp) {
    cell->has_temperature = 1;
    // TMP is kT in MeV, so dividing by k gives kelvin. Example: TMP=2.53e-8 gives about 293.6 K.
    cell->temperature = p.tmp / k_boltzmann_mev;
  }

  int32_t fill_transform = 0;
  // Only a plain FILL=u is handled here. A FILL array belongs to the lattice code. A lattice with
  // FILL=u sets fill_universe here as well as the one-element array in apply_lattice.
  if (p.has_fill && !p.lat_fill_is_array) {
    cell->fill_universe = p.fill_universe;
    // An inline transformation becomes a new registered TR, and its number is stored. A numbered
    // TR only has to exist. The value 0 leaves the fill untransformed.
    if (p.fill_transform_inline && p.fill_transform_count > 0) {
      if (!register_inline(sys_, p.fill_transform_data, p.fill_transform_count, p.fill_transform_degrees != 0,
                           &fill_transform))
        return fail_wrapped("Cell %d (line %d): invalid inline FILL transform", c.id, c.line);
      cell = &sys_->cells.data[c.index];
    } else if (p.fill_transform > 0) {
      if (!vexo_get_transform(sys_, p.fill_transform))
        return fail(VEXO_ERR_PARSE_ERROR, "Cell %d (line %d): FILL transformation TR%d is not defined", c.id, c.line,
                    p.fill_transform);
      fill_transform = p.fill_transform;
    }
    cell->fill_transform = fill_transform;
  }

  // The TRCL is only registered or checked here, into c.trcl_id. The region is moved later by
  // finalize, once complements can be resolved. A trcl_id of 0 means no move.
  if (p.has_trcl) {
    if (p.trcl_inline && p.trcl_count > 0) {
      if (!register_inline(sys_, p.trcl_data, p.trcl_count, p.trcl_degrees != 0, &c.trcl_id))
        return fail_wrapped("Cell %d (line %d): invalid inline TRCL transform", c.id, c.line);
      cell = &sys_->cells.data[c.index];
    } else if (p.trcl > 0) {
      if (!vexo_get_transform(sys_, p.trcl))
        return fail(VEXO_ERR_PARSE_ERROR, "Cell %d (line %d): TRCL=%d references unknown transform", c.id, c.line,
                    p.trcl);
      c.trcl_id = p.trcl;
    }
  }

  if (!apply_lattice(c, *cell)) return false;

  if (c.card) {
    if (c.card->comments && vexo_cell_set_comment(sys_, c.index, c.card->comments) != 0) return false;
    if (c.card->inline_comment && vexo_cell_set_inline_comment(sys_, c.index, c.card->inline_comment) != 0)
      return false;
  }

  // The model keeps the card's parameters for writing the deck back. Its trcl holds the registered
  // number, which for an inline TRCL is the one created above.
  if (mcnp_cell_params_t* r = mcnp_cell_params(model_, c.index)) {
    r->imp_n = p.imp_n, r->imp_p = p.imp_p, r->imp_e = p.imp_e;
    r->vol = p.vol, r->tmp = p.tmp, r->pwt = p.pwt, r->nonu = p.nonu, r->pd = p.pd, r->elpt = p.elpt;
    r->unc = p.unc, r->bflcl = p.bflcl;
    r->has_imp_n = p.has_imp_n, r->has_imp_p = p.has_imp_p, r->has_imp_e = p.has_imp_e;
    r->has_vol = p.has_vol, r->has_tmp = p.has_tmp, r->has_pwt = p.has_pwt, r->has_nonu = p.has_nonu;
    r->has_pd = p.has_pd, r->has_elpt = p.has_elpt, r->has_unc = p.has_unc, r->has_bflcl = p.has_bflcl;
    r->fill_transform_inline = p.fill_transform_inline;
    r->fill_transform_degrees = p.fill_transform_degrees;
    r->fill_transform_count = p.fill_transform_count;
    std::memcpy(r->fill_transform_data, p.fill_transform_data, sizeof r->fill_transform_data);
    r->has_trcl = p.has_trcl;
    r->trcl = c.trcl_id;
    r->trcl_degrees = p.trcl_degrees;
    r->trcl_inline = p.trcl_inline;
    r->trcl_count = p.trcl_count;
    std::memcpy(r->trcl_data, p.trcl_data, sizeof r->trcl_data);
    r->like_cell_id = 0;  // resolved
    // These flags stay set only on LIKE cells whose own parameters (the BUT list or the data
    // cards) gave MAT= or RHO=. They record what the copy overrides.
    r->has_mat = c.like_of != 0 && p.has_mat;
    r->has_rho = c.like_of != 0 && p.has_rho;
  }
  std::string suffix;
  if (p.has_universe) suffix += " U=" + std::to_string(p.universe_id);
  if (p.has_fill && !p.lat_fill_is_array)
    suffix += (p.fill_transform_degrees ? " *FILL=" : " FILL=") + std::to_string(p.fill_universe);
  if (fill_transform > 0)
    suffix += (p.fill_transform_inline ? " (inline -> TR" : " (TR") + std::to_string(fill_transform) + ")";
  VEXO_LOG_INFO("Converted cell %d to CSG tree (root node %u)%s", c.id, (unsigned)c.desc, suffix.c_str());
  return true;
}

// Lattice type and fill array, stored as the system's lattices are: k
// fastest, i slowest (the deck lists i fastest). Pitch and lower-left
// corner come later, from the cell's region.
bool cell_pipeline::apply_lattice(conv_cell& c, vexo_cell_entry_t& cell) {
  const vexo_cell_params_t& p = *c.p;
  // LAT=0 counts as no lattice. A FILL array is then an error, because its elements would have
  // nothing to index.
  const bool lattice = p.has_lat && p.lat_type != 0;
  if (!lattice) {
    if (p.has_fill && p.lat_fill_is_array)
      return fail(VEXO_ERR_PARSE_ERROR, "Cell %d (line %d): FILL array on a cell without LAT", c.id, c.line);
    return true;
  }
  if (p.lat_type != 1 && p.lat_type != 2)
    return fail(VEXO_ERR_PARSE_ERROR, "Cell %d (line %d): LAT=%d is neither 1 (hexahedral) nor 2 (hexagonal)", c.id,
                c.line, p.lat_type);
  // LAT without FILL only warns and leaves the cell an ordinary cell.
  if (!p.has_fill) {
    VEXO_LOG_WARN("Cell %d (line %d): LAT=%d without FILL; the cell is not a lattice", c.id, c.line, p.lat_type);
    return true;
  }
  std::vector<int32_t> stored;
  int32_t dims[6] = {0, 0, 0, 0, 0, 0};
  if (p.lat_fill_is_array) {
    std::memcpy(dims, p.lat_fill_dims, sizeof dims);
    // Counts are taken in long long, so that ranges near the 32-bit limits cannot overflow.
    // Example: -2:2 0:0 0:0 needs 5 entries, and exactly that many must be given.
    const long long ni = (long long)dims[1] - dims[0] + 1, nj = (long long)dims[3] - dims[2] + 1,
                    nk = (long long)dims[5] - dims[4] + 1;
    const long long need = ni * nj * nk;
    if ((long long)p.lat_fill_count != need)
      return fail(VEXO_ERR_PARSE_ERROR,
                  "Cell %d (line %d): FILL array holds %zu universes, its ranges %d:%d %d:%d %d:%d need %lld", c.id,
                  c.line, p.lat_fill_count, dims[0], dims[1], dims[2], dims[3], dims[4], dims[5], need);
    // The deck's indices follow the order of the cell's surfaces; the
    // system's run along its own axes. A turned or mirrored hexagonal
    // numbering covers a sheared set of elements: the rest stay empty.
    const int32_t orientation = p.lat_type == 2 && c.desc < sys_->nodes.count
                                    ? mcnp_hex_orientation(vexo_get_bbox(sys_, c.desc))
                                    : VEXO_HEX_ORIENT_DEFAULT;
    const mcnp_lattice_index_map map = mcnp_lattice_index_map_of(sys_, c.desc, p.lat_type, orientation);
    if (!map.complete)
      VEXO_LOG_WARN("Cell %d (line %d): the lattice's surfaces are not planes facing its neighbours along the axes; "
                    "its elements are numbered along x, y and z",
                    c.id, c.line);
    int64_t lo[3], hi[3];
    // The system range is the box around the mapped corners of the deck's range. A sheared
    // hexagonal map makes it larger than the deck's count, so the size cap applies to the mapped
    // total.
    map.system_range(dims, lo, hi);
    long long n[3], total = 1;
    for (int a = 0; a < 3; ++a) {
      if (lo[a] < INT32_MIN || hi[a] > INT32_MAX)
        return fail(VEXO_ERR_PARSE_ERROR, "Cell %d (line %d): lattice indices out of range", c.id, c.line);
      n[a] = hi[a] - lo[a] + 1;
      total *= n[a];
    }
    if (total > VEXO_MAX_LATTICE_FILL)
      return fail(VEXO_ERR_PARSE_ERROR, "Cell %d (line %d): lattice of %lld elements is larger than %d", c.id, c.line,
                  total, VEXO_MAX_LATTICE_FILL);
    // Elements that the map's box covers but no deck entry reaches keep 0, which means empty.
    stored.assign((size_t)total, 0);
    size_t own = 0;
    for (long long k = 0; k < nk; ++k)
      for (long long j = 0; j < nj; ++j)
        for (long long i = 0; i < ni; ++i) {
          // The deck lists i fastest: entry (k nj + j) ni + i. Example: with ni=3 and nj=2,
          // element (1,1,0) is entry 4.
          int32_t u = p.lat_fill[(size_t)((k * nj + j) * ni + i)];
          // An element filled with the lattice's own universe holds the
          // lattice cell's own material: it has no universe to enter.
          if (u == cell.universe_id && u != 0) u = 0, ++own;
          const int64_t deck[3] = {dims[0] + i, dims[2] + j, dims[4] + k};
          int64_t d[3];
          map.to_system(deck, d);
          // The system stores k fastest. Example: for n = {3,2,1} and an offset from lo of
          // (1,1,0), the position is (1·2 + 1)·1 + 0 = 3.
          stored[(size_t)(((d[0] - lo[0]) * n[1] + (d[1] - lo[1])) * n[2] + (d[2] - lo[2]))] = u;
        }
    // From here on the dims are the system's range, matching the stored array's layout.
    for (int a = 0; a < 3; ++a) dims[2 * a] = (int32_t)lo[a], dims[2 * a + 1] = (int32_t)hi[a];
    if (own)
      VEXO_LOG_INFO("Cell %d: %zu lattice elements name the lattice's own universe %d and are left empty", c.id, own,
                    (int)cell.universe_id);
  } else {
    // FILL=u on a lattice becomes a one-element array at 0:0 0:0 0:0. lattice_geometry later
    // widens it to every element its containers reach.
    if (p.fill_universe <= 0)
      return fail(VEXO_ERR_PARSE_ERROR, "Cell %d (line %d): lattice FILL=%d names no universe", c.id, c.line,
                  p.fill_universe);
    stored.push_back(p.fill_universe);
    c.single_lattice = true;
  }
  // The array is copied to malloc'd memory because the cell owns it and frees it with free. Any
  // earlier array is released first. Pitch and lower-left are set in lattice_geometry.
  auto* array = static_cast<int32_t*>(std::malloc(stored.size() * sizeof(int32_t)));
  if (!array) return fail(VEXO_ERR_OUT_OF_MEMORY, "Cell %d: out of memory for the lattice", c.id);
  std::memcpy(array, stored.data(), stored.size() * sizeof(int32_t));
  std::free(cell.lat_fill);
  cell.lat_fill = array;
  cell.lat_fill_count = stored.size();
  cell.lat_type = p.lat_type;
  std::memcpy(cell.lat_fill_dims, dims, sizeof dims);
  return true;
}

// The fill placement of cell `index` composed with its TRCL matrix,
// registered as an inline transformation that becomes the cell's
// fill_transform; the model's record keeps the TR number the card wrote.
bool compose_fill(vexo_system_t* sys, mcnp_model_t* model, size_t index, const vexo_matrix_t& trcl, int line) {
  // The reference into the cell array is read only before register_inline. The final write goes
  // through sys->cells.data again, since that call may move the array.
  vexo_cell_entry_t& cell = sys->cells.data[index];
  const int id = cell.mc_cell_id;
  const int32_t written = cell.fill_transform;
  vexo_matrix_t fill, placed;
  vexo_matrix_identity(&fill);
  if (written > 0) {
    const vexo_transform_t* f = vexo_get_transform(sys, written);
    // A FILL transformation that is missing or not invertible fails here. Without a written TR the
    // fill's own placement is the identity.
    if (!f || !vexo_matrix_from_mcnp(&fill, f->cosines, f->value_count, false))
      return fail(VEXO_ERR_PARSE_ERROR, "Cell %d (line %d): FILL transformation TR%d cannot be used", id, line,
                  (int)written);
  }
  // Composes trcl ∘ fill: a point of the filled universe is placed by the FILL transformation
  // first and then moved by the TRCL.
  vexo_matrix_multiply(&placed, &trcl, &fill);
  const double* m = placed.m;
  // TR order: displacement, then R column by column.
  const double values[12] = {m[3], m[7], m[11], m[0], m[4], m[8], m[1], m[5], m[9], m[2], m[6], m[10]};
  int32_t composed = 0;
  if (!register_inline(sys, values, 12, false, &composed))
    return fail_wrapped("Cell %d (line %d): FILL placed by TRCL", id, line);
  if (mcnp_cell_params_t* r = mcnp_cell_params(model, index))
    r->fill_transform_written = r->fill_transform_inline ? 0 : written;
  sys->cells.data[index].fill_transform = composed;
  return true;
}

bool cell_pipeline::finalize_all() {
  // The complement references are indexed once by referencing cell, so each finalize call sees
  // only its own references instead of scanning them all.
  for (size_t r = 0; r < sys_->cell_refs.count; ++r)
    refs_by_owner_[sys_->cell_refs.data[r].referencing_cell_id].push_back(r);
  int moved = 0;
  for (size_t i = 0; i < cells_.size(); ++i) {
    if (vexo_interrupted())
      return fail(VEXO_ERR_INTERRUPTED, "MCNP conversion interrupted");
    if (!finalize(i)) return false;
    // A cell counts as moved when it has a TRCL with a registered number, whether finalize reached
    // it from this loop or earlier through a complement.
    if (cells_[i].p->has_trcl && cells_[i].trcl_id > 0) ++moved;
  }
  if (sys_->cell_refs.count) VEXO_LOG_INFO("Resolved %zu cell complement references", sys_->cell_refs.count);
  if (moved) VEXO_LOG_INFO("Applied TRCL transforms to %d cells", moved);
  // Roots were replaced, so every query cache built over the old trees is dropped.
  vexo_system_invalidate_query_caches(sys_, VEXO_QUERY_CACHE_ALL);
  return true;
}

// The final region of a cell: its description with every `#n` given cell
// n's final region (moved or copied as it ends up), then moved by its own
// TRCL. Depth-first, so complements see what they refer to in its last
// form; a complement that leads back to the cell itself is refused.
bool cell_pipeline::finalize(size_t i) {
  // Mark 2 means the cell is finished, and mark 1 means it is open on the current path of
  // complements.
  if (cells_[i].mark == 2) return true;
  cells_[i].mark = 1;
  // References are looked up under the owner, which for a LIKE copy is its template. The copy's
  // shared placeholders are then set to the same final operands again.
  auto refs = refs_by_owner_.find(cells_[i].owner);
  if (refs != refs_by_owner_.end()) {
    for (size_t r : refs->second) {
      const vexo_cell_ref_t ref = sys_->cell_refs.data[r];
      auto it = by_id_.find(ref.referenced_cell_id);
      const conv_cell& c = cells_[i];
      if (it == by_id_.end())
        return fail(VEXO_ERR_PARSE_ERROR, "Cell %d (line %d): #%d refers to a cell that does not exist", c.id, c.line,
                    (int)ref.referenced_cell_id);
      // Example: if cell 1 holds #2 and cell 2 holds #1, finalising 1 opens it, reaches 2, and
      // finds 1 still open.
      if (cells_[it->second].mark == 1)
        return fail(VEXO_ERR_PARSE_ERROR, "Cell %d (line %d): complement #%d refers back to cell %d", c.id, c.line,
                    (int)ref.referenced_cell_id, c.id);
      // The referenced cell is finalised first, so the complement takes its root after its own
      // TRCL has moved it.
      if (!finalize(it->second)) return false;
      vexo_node_id_t operand = sys_->cells.data[cells_[it->second].index].root_node_id;
      set_cell_complement_operand_unchecked(sys_, ref.placeholder_node, operand);
      VEXO_LOG_INFO("Resolved cell complement: #%d -> node %u (complement of node %u)", (int)ref.referenced_cell_id,
                    (unsigned)ref.placeholder_node, (unsigned)operand);
    }
  }
  conv_cell& c = cells_[i];
  vexo_cell_entry_t& cell = sys_->cells.data[c.index];
  // The root is reset to the region as written before any move, so a cell finalised twice cannot
  // be moved twice.
  cell.root_node_id = c.desc;
  if (c.p->has_trcl && c.trcl_id > 0) {
    const vexo_transform_t* tr = vexo_get_transform(sys_, c.trcl_id);
    vexo_matrix_t m;
    if (!tr) return fail(VEXO_ERR_PARSE_ERROR, "Cell %d: TRCL=%d references unknown transform", c.id, c.trcl_id);
    if (!vexo_matrix_from_mcnp(&m, tr->cosines, tr->value_count, false))
      return fail(VEXO_ERR_PARSE_ERROR, c.p->trcl_inline ? "Cell %d: inline TRCL is not invertible" : "Cell %d: TRCL=%d is not invertible",
                  c.id, c.trcl_id);
    // The region is cloned with each primitive moved by the TRCL matrix. The written tree stays in
    // the system and is remembered in original_root_node_id.
    vexo_node_id_t moved = vexo_clone_tree_transformed(sys_, c.desc, &m, nullptr, nullptr, 0);
    vexo_cell_entry_t& again = sys_->cells.data[c.index];
    if (moved == VEXO_INVALID_ID) {
      // On failure the cell is left with its written region as root and no original, so it does
      // not look moved.
      again.original_root_node_id = VEXO_INVALID_ID;
      return fail_wrapped("Cell %d (line %d): Failed to apply TRCL transform", c.id, c.line);
    }
    // The written root is kept for LIKE copies (written_root) and for measuring a lattice's
    // universe offset before the move.
    again.original_root_node_id = c.desc;
    again.root_node_id = moved;
    // A TRCL moves what the cell holds with it: the fill is placed by the
    // TRCL after the FILL's own transformation.
    if (again.fill_universe > 0 && !(again.lat_type != 0 && again.lat_fill) &&
        !compose_fill(sys_, model_, c.index, m, c.line))
      return false;
    // Only the region is moved for a lattice. The element axes stay as lattice_geometry derives
    // them from the moved box, so a TRCL with a rotation (more than three values) is only warned
    // about.
    if (again.lat_type != 0 && again.lat_fill && tr->value_count > 3)
      VEXO_LOG_WARN("Cell %d (line %d): the rotation of its TRCL does not turn the lattice's elements", c.id, c.line);
    VEXO_LOG_DEBUG("Cell %d: Applied TRCL transform (new root node %u)", c.id, (unsigned)moved);
  }
  c.mark = 2;
  return true;
}

// True for a non-empty interval shorter than k_unbounded whose lower end lies within ±k_unbounded.
// Example: [0, 2] is finite, while the infinite box's [-1e10, 1e10] is not. Because of `hi >= lo`,
// an empty box (min above max) or NaN is not finite either.
bool finite_extent(double lo, double hi) { return hi >= lo && hi - lo < k_unbounded && std::fabs(lo) < k_unbounded; }

// Pitch and lower-left corner of every lattice from the box of its region
// (element (0, 0, 0)); lattices given as FILL=u are then widened to cover
// their containers.
bool cell_pipeline::lattice_geometry() {
  for (conv_cell& c : cells_) {
    vexo_cell_entry_t& cell = sys_->cells.data[c.index];
    if (cell.lat_type == 0 || !cell.lat_fill) continue;
    // The box of the cell's region, after any TRCL, is taken as element (0,0,0).
    vexo_bbox_t b = vexo_get_bbox(sys_, cell.root_node_id);
    const double lo[3] = {b.min_x, b.min_y, b.min_z}, hi[3] = {b.max_x, b.max_y, b.max_z};
    const int32_t* d = cell.lat_fill_dims;
    double pitch[3], ll[3];
    for (int a = 0; a < 3; ++a) {
      if (finite_extent(lo[a], hi[a])) {
        // Example: an x extent of [-1, 1] with i range -2:2 gives pitch 2 and lower-left -1 +
        // (-2)·2 = -5, so element -2 spans [-5, -3] and element 0 spans [-1, 1].
        pitch[a] = hi[a] - lo[a];
        ll[a] = lo[a] + (double)d[2 * a] * pitch[a];
      } else {
        // Unbounded: one element along this axis, centred on the origin.
        pitch[a] = 1.0;
        ll[a] = -0.5;
        // The axis is recorded as unbounded so that container_box leaves boxes of this lattice's
        // elements unbounded along it.
        unbounded_[c.index][a] = true;
      }
    }
    int32_t orientation = VEXO_HEX_ORIENT_DEFAULT;
    if (cell.lat_type == 2) {
      // A hexagonal pitch is the flat-to-flat width. It is taken across x by default, and across y
      // for VEXO_HEX_ORIENT_X, whose neighbours lie along y. The element's centre is put at the
      // origin in x and y.
      orientation = mcnp_hex_orientation(b);
      if (orientation == VEXO_HEX_ORIENT_X) pitch[0] = pitch[1];
      ll[0] = ll[1] = 0.0;
      if (!finite_extent(lo[0], hi[0]) && !finite_extent(lo[1], hi[1]))
        return fail(VEXO_ERR_PARSE_ERROR, "Cell %d (line %d): hexagonal lattice element has no finite width", c.id,
                    c.line);
    }
    for (int a = 0; a < 3; ++a) {
      // Example: for a rectangular lattice with j range 0:0 the y axis is unused, so an unbounded
      // y extent is accepted there.
      const bool used = a == 0 || (a == 1 ? cell.lat_type != 2 && d[3] > d[2] : d[5] > d[4]);
      if (used && !finite_extent(lo[a], hi[a]) && !(cell.lat_type == 2 && a == 0))
        return fail(VEXO_ERR_PARSE_ERROR, "Cell %d (line %d): lattice element has no finite extent along %c", c.id,
                    c.line, "xyz"[a]);
    }
    if (cell.lat_type == 2)
      for (int a = 0; a < 2; ++a)
        if (finite_extent(lo[a], hi[a]) && std::fabs(0.5 * (lo[a] + hi[a])) > 1e-9 * pitch[0])
          VEXO_LOG_WARN("Cell %d (line %d): hexagonal lattice element (0,0) is centred at %c = %g, not 0; its "
                        "elements are placed about the origin",
                        c.id, c.line, "xyz"[a], 0.5 * (lo[a] + hi[a]));
    // Measured on the region as written: a TRCL moves the lattice's frame,
    // universes and all.
    double offset[3];
    // The offset is measured on the region as written when a TRCL moved the root.
    mcnp_lattice_universe_offset(cell, c.desc == cell.root_node_id ? b : vexo_get_bbox(sys_, c.desc), offset);
    // A separate copy is passed, so the source does not alias the array the call replaces in the
    // cell.
    std::vector<int32_t> fill(cell.lat_fill, cell.lat_fill + cell.lat_fill_count);
    int32_t dims[6];
    std::memcpy(dims, d, sizeof dims);
    if (vexo_cell_set_lattice(sys_, c.index, cell.lat_type, dims, pitch, ll, fill.data(), fill.size()) != 0)
      return fail_wrapped("Cell %d (line %d)", c.id, c.line);
    // The orientation is set only when it differs from the default, and after
    // vexo_cell_set_lattice, which keeps the existing orientation and offset.
    if (orientation != VEXO_HEX_ORIENT_DEFAULT) vexo_cell_set_lattice_orientation(sys_, c.index, orientation);
    vexo_cell_set_lattice_universe_offset(sys_, c.index, offset);
    VEXO_LOG_DEBUG("Lattice cell %d: pitch=(%.4f, %.4f, %.4f) lower_left=(%.4f, %.4f, %.4f)", c.id, pitch[0],
                   pitch[1], pitch[2], ll[0], ll[1], ll[2]);
  }
  // Single-universe lattices are widened only after every lattice has its pitch, because
  // container_box reads the pitch of other lattices.
  for (conv_cell& c : cells_)
    if (c.single_lattice && !expand_single_lattice(c)) return false;
  return true;
}

// The box, in the frame of universe `universe`, of every place that holds
// it: filled cells (through their fill transformation) and lattice elements
// (an element's box about its universe's origin). False when nothing bounded holds it.
bool cell_pipeline::container_box(int32_t universe, vexo_bbox_t* box) const {
  // A universe may be held in several places, so the box is the union over all holders. `any`
  // tells whether at least one was found; on false *box is the empty box.
  vexo_bbox_t all = vexo_bbox_empty();
  bool any = false;
  for (size_t i = 0; i < sys_->cells.count; ++i) {
    const vexo_cell_entry_t& k = sys_->cells.data[i];
    vexo_bbox_t b;
    if (k.lat_type != 0 && k.lat_fill) {
      bool holds = false;
      for (size_t e = 0; e < k.lat_fill_count && !holds; ++e) holds = k.lat_fill[e] == universe;
      if (!holds) continue;
      const double* pt = k.lat_pitch;
      if (k.lat_type == 2) {
        // A hexagon of width p reaches p / sqrt(3) from its centre.
        double r = pt[0] / std::sqrt(3.0);
        b = {-r, r, -r, r, -0.5 * pt[2], 0.5 * pt[2]};
      } else {
        b = {-0.5 * pt[0], 0.5 * pt[0], -0.5 * pt[1], 0.5 * pt[1], -0.5 * pt[2], 0.5 * pt[2]};
      }
      // Measured from where the element's universe has its origin.
      const double* shift = k.lat_universe_offset;
      // The universe's origin lies at the centre plus the offset, so the element's box seen from
      // that origin is shifted by minus the offset. Example: pitch 2 and offset 1 give x in [-2,
      // 0].
      b = {b.min_x - shift[0], b.max_x - shift[0], b.min_y - shift[1],
           b.max_y - shift[1], b.min_z - shift[2], b.max_z - shift[2]};
      if (k.lat_type == 2 && k.lat_fill_dims[5] == k.lat_fill_dims[4]) {
        // A single hexagonal layer holds its universes at z = 0: they reach
        // as far along z as the element's region.
        const vexo_bbox_t region = vexo_get_bbox(sys_, k.root_node_id);
        b.min_z = region.min_z, b.max_z = region.max_z;
      }
      // An axis along which the element is unbounded leaves it unbounded.
      auto open = unbounded_.find(i);
      if (open != unbounded_.end()) {
        // Only a rectangular lattice is widened along y. A hexagonal element is bounded in x and y
        // by its hexagon.
        if (open->second[1] && k.lat_type != 2) b.min_y = -1e10, b.max_y = 1e10;
        if (open->second[2]) b.min_z = -1e10, b.max_z = 1e10;
      }
    } else if (k.fill_universe == universe && k.root_node_id != VEXO_INVALID_ID) {
      vexo_bbox_t outer = vexo_get_bbox(sys_, k.root_node_id);
      vexo_bbox_t tight;
      // A finite region box is tightened to the tree's actual extent with tolerance 1e-6. A failed
      // tightening keeps the loose box.
      if (finite_extent(outer.min_x, outer.max_x) && finite_extent(outer.min_y, outer.max_y) &&
          finite_extent(outer.min_z, outer.max_z) &&
          vexo_tighten_tree_bbox(sys_, k.root_node_id, &outer, 1e-6, &tight) == 0)
        outer = tight;
      b = outer;
      if (k.fill_transform > 0) {
        // Corners taken back into the filled universe's frame.
        const vexo_transform_t* tr = vexo_get_transform(sys_, k.fill_transform);
        vexo_matrix_t m;
        // A fill transformation that cannot be used makes the whole call false, and the lattice
        // then keeps only element 0.
        if (!tr || !vexo_matrix_from_mcnp(&m, tr->cosines, tr->value_count, false)) return false;
        b = vexo_bbox_empty();
        // The eight corners are taken back through the inverse fill transformation, and the box of
        // their images encloses the rotated box.
        for (int corner = 0; corner < 8; ++corner) {
          double x = corner & 1 ? outer.max_x : outer.min_x, y = corner & 2 ? outer.max_y : outer.min_y,
                 z = corner & 4 ? outer.max_z : outer.min_z;
          vexo_matrix_transform_point_inverse(&m, &x, &y, &z);
          b.min_x = std::min(b.min_x, x), b.max_x = std::max(b.max_x, x);
          b.min_y = std::min(b.min_y, y), b.max_y = std::max(b.max_y, y);
          b.min_z = std::min(b.min_z, z), b.max_z = std::max(b.max_z, z);
        }
      }
    } else {
      continue;
    }
    all = vexo_bbox_union(&all, &b);
    any = true;
  }
  *box = all;
  return any;
}

// LAT with FILL=u fills every element with u, as far as the lattice
// reaches. The elements that its containers can reach are listed.
bool cell_pipeline::expand_single_lattice(conv_cell& c) {
  // The entry is copied by value because vexo_cell_set_lattice rewrites the cell's arrays while
  // pitch and lower-left are still read from here.
  vexo_cell_entry_t cell = sys_->cells.data[c.index];
  const int32_t u = cell.lat_fill[0];
  vexo_bbox_t box;
  // Universe 0 is held by nothing, so its lattice has no container to cover.
  if (cell.universe_id == 0 || !container_box(cell.universe_id, &box)) {
    VEXO_LOG_WARN("Cell %d (line %d): lattice FILL=%d has no bounded container; only element (0,0,0) is kept", c.id,
                  c.line, (int)u);
    return true;
  }
  const double lo[3] = {box.min_x, box.min_y, box.min_z}, hi[3] = {box.max_x, box.max_y, box.max_z};
  const double* pitch = cell.lat_pitch;
  double ll[3] = {cell.lat_lower_left[0], cell.lat_lower_left[1], cell.lat_lower_left[2]};
  int64_t range[6] = {0, 0, 0, 0, 0, 0};
  // The element range along an axis covering [lo, hi], with one spare element on each side.
  // Example: lo = -3, hi = 3, origin -1 and step 2 give floor(-1) - 1 = -2 to floor(2) + 1 = 3.
  auto span = [&](int a, double origin, double step) {
    if (!finite_extent(lo[a], hi[a])) return false;
    range[2 * a] = (int64_t)std::floor((lo[a] - origin) / step) - 1;
    range[2 * a + 1] = (int64_t)std::floor((hi[a] - origin) / step) + 1;
    return true;
  };
  bool bounded = true;
  vexo_bbox_t element = vexo_get_bbox(sys_, cell.root_node_id);
  const double el_lo[3] = {element.min_x, element.min_y, element.min_z};
  if (cell.lat_type == 2) {
    const double p = pitch[0], row = p * k_hex_row;
    if (cell.lat_hex_orientation == VEXO_HEX_ORIENT_X) {
      bounded = span(0, 0.0, row) && finite_extent(lo[1], hi[1]);
      if (bounded) {
        // With VEXO_HEX_ORIENT_X, element rows step along x by p√3/2 and the centre's y is j p + i
        // p/2. The lowest j pairs lo_y with the largest i. Example: p = 2, i in -3:3, lo_y = -5
        // gives floor((-5 - 3)/2) - 1 = -5.
        range[2] = (int64_t)std::floor((lo[1] - 0.5 * p * (double)range[1]) / p) - 1;
        range[3] = (int64_t)std::floor((hi[1] - 0.5 * p * (double)range[0]) / p) + 1;
      }
    } else {
      bounded = span(1, 0.0, row) && finite_extent(lo[0], hi[0]);
      if (bounded) {
        // The default orientation is the same with x and y exchanged: rows step along y, and x = i
        // p + j p/2 sets the i range from the extreme j values.
        range[0] = (int64_t)std::floor((lo[0] - 0.5 * p * (double)range[3]) / p) - 1;
        range[1] = (int64_t)std::floor((hi[0] - 0.5 * p * (double)range[2]) / p) + 1;
      }
    }
    // Layers along z are counted from the element region's lower z, as for rectangular lattices.
    if (finite_extent(element.min_z, element.max_z)) span(2, el_lo[2], pitch[2]);
  } else {
    for (int a = 0; a < 3 && bounded; ++a) {
      const bool element_bounded = finite_extent(el_lo[a], el_lo[a] + pitch[a]) &&
                                   finite_extent(el_lo[a], a == 0 ? element.max_x : a == 1 ? element.max_y : element.max_z);
      // An axis along which element 0 is unbounded stays at range 0:0 with its single unbounded
      // element.
      if (!element_bounded) continue;  // one element, unbounded along this axis
      if (!span(a, el_lo[a], pitch[a])) bounded = a != 0 ? true : false;
    }
  }
  // The product of the range lengths. A range left 0:0 contributes 1.
  long long count = 1;
  for (int a = 0; a < 3; ++a) count *= (long long)(range[2 * a + 1] - range[2 * a] + 1);
  if (!bounded || count <= 0 || count > VEXO_MAX_LATTICE_FILL) {
    VEXO_LOG_WARN("Cell %d (line %d): lattice FILL=%d reaches too far (%lld elements); only element (0,0,0) is kept",
                  c.id, c.line, (int)u, count);
    return true;
  }
  int32_t dims[6];
  for (int k = 0; k < 6; ++k) dims[k] = (int32_t)range[k];
  if (cell.lat_type != 2)
    for (int a = 0; a < 3; ++a)
      if (dims[2 * a] != 0 || dims[2 * a + 1] != 0) ll[a] = el_lo[a] + (double)dims[2 * a] * pitch[a];
  if (cell.lat_type == 2 && (dims[4] != 0 || dims[5] != 0)) ll[2] = el_lo[2] + (double)dims[4] * pitch[2];
  // Every listed element holds u, which is the meaning of FILL=u on a lattice.
  std::vector<int32_t> fill((size_t)count, u);
  if (vexo_cell_set_lattice(sys_, c.index, cell.lat_type, dims, pitch, ll, fill.data(), fill.size()) != 0)
    return fail_wrapped("Cell %d (line %d)", c.id, c.line);
  VEXO_LOG_INFO("Cell %d: lattice FILL=%d listed over %d:%d %d:%d %d:%d (%lld elements)", c.id, (int)u, dims[0],
                dims[1], dims[2], dims[3], dims[4], dims[5], count);
  return true;
}

// Every universe a cell fills must have cells, and no universe may hold
// itself; the message names the first cell at fault.
bool cell_pipeline::check_universes() {
  std::unordered_map<int32_t, bool> present;
  // The set of universes to which at least one cell belongs, including universe 0.
  for (size_t i = 0; i < sys_->cells.count; ++i) present[sys_->cells.data[i].universe_id] = true;
  for (const conv_cell& c : cells_) {
    const vexo_cell_entry_t& cell = sys_->cells.data[c.index];
    if (cell.lat_type != 0 && cell.lat_fill) {
      // An element number <= 0 is an empty element and needs no universe.
      for (size_t e = 0; e < cell.lat_fill_count; ++e)
        if (cell.lat_fill[e] > 0 && !present.count(cell.lat_fill[e]))
          return fail(VEXO_ERR_PARSE_ERROR, "Cell %d (line %d): FILL names universe %d, which no cell belongs to", c.id,
                      c.line, (int)cell.lat_fill[e]);
    } else if (cell.fill_universe > 0 && !present.count(cell.fill_universe)) {
      return fail(VEXO_ERR_PARSE_ERROR, "Cell %d (line %d): FILL names universe %d, which no cell belongs to", c.id,
                  c.line, (int)cell.fill_universe);
    }
  }
  // Building the universe index also refuses cyclic fills and malformed lattices, so those errors
  // are reported here under a deck-level message.
  if (vexo_system_prepare_query_caches(sys_, VEXO_QUERY_CACHE_UNIVERSES) != 0)
    return fail_wrapped("Universes of the deck cannot be used");
  return true;
}

// Surface numbers on the outer cell's own boundary: its leaves, but not
// those inside a `#n`, whose surfaces belong to another cell and may lie
// deep inside the model.
void own_surfaces(const vexo_system_t* sys, vexo_node_id_t root, std::vector<int32_t>* out) {
  // Nodes standing for a `#n` are flagged so that the walk below stops at them.
  std::vector<bool> placeholder(sys->nodes.count, false);
  for (size_t r = 0; r < sys->cell_refs.count; ++r)
    if (sys->cell_refs.data[r].placeholder_node < sys->nodes.count)
      placeholder[sys->cell_refs.data[r].placeholder_node] = true;
  // Subtrees may be shared, so each node is visited once.
  std::vector<bool> seen(sys->nodes.count, false);
  std::vector<vexo_node_id_t> stack{root};
  while (!stack.empty()) {
    vexo_node_id_t id = stack.back();
    stack.pop_back();
    if (id >= sys->nodes.count || seen[id] || placeholder[id]) continue;
    seen[id] = true;
    const vexo_node_t& n = sys->nodes.data[id];
    // The low byte of type_and_flags holds the node's operation.
    const unsigned op = n.type_and_flags & 0xFFu;
    if (op == VEXO_OP_PRIMITIVE) {
      if (n.data.primitive.mc_surface_id > 0) out->push_back(n.data.primitive.mc_surface_id);
      continue;
    }
    stack.push_back(n.data.op.left);
    // A complement has only a left operand.
    if (op != VEXO_OP_COMPLEMENT) stack.push_back(n.data.op.right);
  }
}

void cell_pipeline::detect_vacuum_boundaries() {
  VEXO_LOG_INFO("Detecting vacuum boundaries...");
  int found[6];
  // Each slot receives the index of the cell found at one far point along +x, -x, +y, -y, +z, -z,
  // or a negative value when no cell holds it.
  mcnp_cells_at_infinity(sys_, found);
  int graveyard = -1;
  // A void cell at infinity with IMP:N=0 is preferred. Failing that, the first void cell found in
  // probe order is used.
  for (int k = 0; k < 6 && graveyard < 0; ++k) {
    if (found[k] < 0 || sys_->cells.data[found[k]].material_id != 0) continue;
    const mcnp_cell_params_t* r = mcnp_cell_params_const(model_, (size_t)found[k]);
    if (r && r->has_imp_n && r->imp_n == 0.0) graveyard = found[k];
  }
  for (int k = 0; k < 6 && graveyard < 0; ++k)
    if (found[k] >= 0 && sys_->cells.data[found[k]].material_id == 0) {
      graveyard = found[k];
      VEXO_LOG_DEBUG("Using void cell %d at infinity as graveyard (no explicit IMP:N=0)",
                     (int)sys_->cells.data[graveyard].mc_cell_id);
    }
  if (graveyard < 0) {
    VEXO_LOG_DEBUG("No graveyard cell found at infinity");
    return;
  }
  const vexo_cell_entry_t& g = sys_->cells.data[graveyard];
  VEXO_LOG_INFO("Detected graveyard cell %d", (int)g.mc_cell_id);
  std::vector<int32_t> numbers;
  own_surfaces(sys_, g.root_node_id, &numbers);
  if (numbers.empty()) {
    VEXO_LOG_WARN("Graveyard cell has no surfaces");
    return;
  }
  // The numbers are sorted and deduplicated for the binary search below.
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  int marked = 0;
  for (size_t s = 0; s < sys_->surfaces.count; ++s) {
    vexo_surface_entry_t& e = sys_->surfaces.data[s];
    // Only transmissive surfaces become vacuum. A surface already marked with another boundary
    // type keeps it.
    if (e.boundary_type != VEXO_BOUNDARY_TRANSMISSIVE ||
        !std::binary_search(numbers.begin(), numbers.end(), e.mc_surface_id))
      continue;
    e.boundary_type = VEXO_BOUNDARY_VACUUM;
    VEXO_LOG_DEBUG("Marked surface %d as vacuum boundary", (int)e.mc_surface_id);
    ++marked;
  }
  VEXO_LOG_INFO("Marked %d surfaces as vacuum boundaries", marked);
  if (marked) VEXO_LOG_INFO("Marked %d vacuum boundary surfaces", marked);
}

}  // namespace

// Where each element's universe has its origin, relative to the element's centre: minus the centre
// of element 0's box on rectangular axes. Example: an x extent of [0, 2] gives -1, so element 0
// holds its universe at x = 0 and element 1 at x = 2. Hexagonal x and y, a single hexagonal layer,
// and unbounded axes get 0.
void mcnp_lattice_universe_offset(const vexo_cell_entry_t& cell, const vexo_bbox_t& element_box, double offset[3]) {
  const double lo[3] = {element_box.min_x, element_box.min_y, element_box.min_z};
  const double hi[3] = {element_box.max_x, element_box.max_y, element_box.max_z};
  const int32_t* d = cell.lat_fill_dims;
  for (int a = 0; a < 3; ++a) {
    const bool centred = cell.lat_type == 2 && !(a == 2 && d[5] > d[4]);
    offset[a] = centred || !finite_extent(lo[a], hi[a]) ? 0.0 : -0.5 * (lo[a] + hi[a]);
  }
}

// Each probe point lies far out along one axis. `found` receives the result of
// vexo_identify_cell_at_point for each point, in the order +x, -x, +y, -y, +z, -z.
void mcnp_cells_at_infinity(vexo_system_t* sys, int found[6]) {
  static const double far = 990000.0;
  static const double points[6][3] = {{far, 0, 0}, {-far, 0, 0}, {0, far, 0}, {0, -far, 0}, {0, 0, far}, {0, 0, -far}};
  for (int k = 0; k < 6; ++k) found[k] = vexo_identify_cell_at_point(sys, points[k][0], points[k][1], points[k][2]);
}

namespace {

// The leaves of the top intersection of `root`, left to right (a left fold
// as the geometry parser builds it, but any nesting of intersections is
// walked), at most `limit` of them.
std::vector<vexo_node_id_t> top_leaves(const vexo_system_t* sys, vexo_node_id_t root, size_t limit) {
  // Right is pushed before left, so the left operand is popped first and the leaves come out left
  // to right.
  std::vector<vexo_node_id_t> leaves, stack{root};
  while (!stack.empty() && leaves.size() < limit) {
    vexo_node_id_t id = stack.back();
    stack.pop_back();
    // An id outside the node array stops the walk with what was collected so far.
    if (id >= sys->nodes.count) break;
    const vexo_node_t& n = sys->nodes.data[id];
    if ((n.type_and_flags & 0xFFu) == VEXO_OP_INTERSECTION) {
      stack.push_back(n.data.op.right);
      stack.push_back(n.data.op.left);
    } else {
      leaves.push_back(id);
    }
  }
  return leaves;
}

// Unit direction from element 0 towards the element beyond this leaf: the
// cell lies on the side of the leaf's effective sense. False for a leaf
// that is not a plane.
bool beyond_direction(const vexo_system_t* sys, vexo_node_id_t leaf_id, double dir[3]) {
  // The cell lies on the negative side of a·x + b·y + c·z for sense -1, so the neighbour beyond
  // the plane lies along +n. dir = -sense·n/|n|. An inverted leaf flips the sense first.
  const vexo_node_t& leaf = sys->nodes.data[leaf_id];
  if ((leaf.type_and_flags & 0xFFu) != VEXO_OP_PRIMITIVE) return false;
  const vexo_primitive_id_t pid = leaf.data.primitive.primitive_id;
  if (pid >= sys->primitives.count || sys->primitives.data[pid].type != VEXO_PRIMITIVE_PLANE) return false;
  const vexo_plane_data_t& pl = sys->primitives.data[pid].data.plane;
  const double len = std::sqrt(pl.a * pl.a + pl.b * pl.b + pl.c * pl.c);
  // A plane with a zero or NaN normal has no direction.
  if (!(len > 0.0)) return false;
  int sense = leaf.data.primitive.sense < 0 ? -1 : 1;
  if (leaf.data.primitive.inverted) sense = -sense;
  dir[0] = -sense * pl.a / len, dir[1] = -sense * pl.b / len, dir[2] = -sense * pl.c / len;
  return true;
}

// The system's index step for a neighbour in direction `dir`, or false
// when `dir` points to no neighbour of such a lattice.
bool index_step(const double dir[3], int32_t lat_type, int32_t orientation, bool along_z, int step[3]) {
  step[0] = step[1] = step[2] = 0;
  constexpr double k_aligned = 0.999;
  // A rectangular lattice, or the z axis of a hexagonal one, needs `dir` within 0.999 of a
  // coordinate axis. A hexagonal lattice accepts only z on this path.
  if (along_z || lat_type != 2) {
    for (int a = 0; a < 3; ++a)
      if (std::fabs(dir[a]) > k_aligned) {
        if (lat_type == 2 && a != 2) return false;
        step[a] = dir[a] > 0 ? 1 : -1;
        return true;
      }
    return false;
  }
  // Hexagonal neighbours lie every 60 degrees, from 0 degrees (default
  // orientation) or 30 degrees (VEXO_HEX_ORIENT_X), in this order.
  static const int k_steps[6][2] = {{1, 0}, {0, 1}, {-1, 1}, {-1, 0}, {0, -1}, {1, -1}};
  // A hexagonal x or y surface must face nearly horizontally.
  if (std::fabs(dir[2]) > 1.0 - k_aligned) return false;
  const double base = orientation == VEXO_HEX_ORIENT_X ? 30.0 : 0.0;
  // The angle is measured in 60-degree turns from the orientation's base. Example: with the
  // default orientation, dir at 60 degrees gives one turn, step (0, 1), whose centre (p/2, p√3/2)
  // lies at 60 degrees.
  const double turns = (std::atan2(dir[1], dir[0]) * 180.0 / std::numbers::pi - base) / 60.0;
  const double nearest = std::round(turns);
  if (std::fabs(turns - nearest) > 0.01) return false;
  // Negative turns wrap into 0..5. Example: -60 degrees gives -1 and then k = 5, which is step (1,
  // -1).
  const int k = (((int)nearest % 6) + 6) % 6;
  step[0] = k_steps[k][0], step[1] = k_steps[k][1];
  return true;
}

// Integer inverse of a 3x3 matrix with determinant +-1; false otherwise.
bool invert_unimodular(const int m[3][3], int inv[3][3]) {
  // The determinant is expanded along the first row.
  const long long det = (long long)m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                        (long long)m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                        (long long)m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (det != 1 && det != -1) return false;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Cofactor of (c, r), transposed into (r, c).
      const int r0 = (c + 1) % 3, r1 = (c + 2) % 3, c0 = (r + 1) % 3, c1 = (r + 2) % 3;
      // The cyclic choice of rows and columns gives signed cofactors directly. With det ±1, the
      // adjugate divided by det equals the adjugate times det, so the inverse stays integral.
      inv[r][c] = (int)((m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) * det);
    }
  return true;
}

void apply(const int m[3][3], const int64_t v[3], int64_t out[3]) {
  // The int entries are promoted to int64 with v, so products of large lattice indices do not
  // overflow 32 bits.
  for (int r = 0; r < 3; ++r) out[r] = m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2];
}

// The box covering the corners of the ranges `dims` mapped by `m`: a
// linear map takes a box's extremes to its corners.
void mapped_range(const int m[3][3], const int32_t dims[6], int64_t lo[3], int64_t hi[3]) {
  // The bounds start at the int64 extremes, so the first corner sets both.
  for (int a = 0; a < 3; ++a) lo[a] = INT64_MAX, hi[a] = INT64_MIN;
  for (int corner = 0; corner < 8; ++corner) {
    const int64_t v[3] = {dims[corner & 1 ? 1 : 0], dims[corner & 2 ? 3 : 2], dims[corner & 4 ? 5 : 4]};
    int64_t out[3];
    apply(m, v, out);
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], out[a]), hi[a] = std::max(hi[a], out[a]);
  }
}

}  // namespace

// system index = m · deck index.
void mcnp_lattice_index_map::to_system(const int64_t deck[3], int64_t out[3]) const { apply(m, deck, out); }
void mcnp_lattice_index_map::system_range(const int32_t deck_dims[6], int64_t lo[3], int64_t hi[3]) const {
  mapped_range(m, deck_dims, lo, hi);
}
// The same corner mapping through the inverse, from system ranges back to deck ranges.
void mcnp_lattice_index_map::deck_range(const int32_t system_dims[6], int64_t lo[3], int64_t hi[3]) const {
  mapped_range(inv, system_dims, lo, hi);
}

int32_t mcnp_hex_orientation(const vexo_bbox_t& b) {
  const bool x_finite = finite_extent(b.min_x, b.max_x), y_finite = finite_extent(b.min_y, b.max_y);
  // A regular hexagon with flats across y is 2/√3 ≈ 1.155 times wider along x than along y.
  // Example: x 2.31 wide and y 2 wide gives VEXO_HEX_ORIENT_X. A y extent within 1% of x, or an
  // unbounded y, keeps the default.
  const bool flats_across_y = y_finite && (!x_finite || b.max_y - b.min_y < (b.max_x - b.min_x) * 0.99);
  return flats_across_y ? VEXO_HEX_ORIENT_X : VEXO_HEX_ORIENT_DEFAULT;
}

mcnp_lattice_index_map mcnp_lattice_index_map_of(const vexo_system_t* sys, vexo_node_id_t root, int32_t lat_type,
                                                 int32_t hex_orientation) {
  // The fallback is the identity map with complete false, which the caller reads as elements
  // numbered along x, y and z.
  mcnp_lattice_index_map map{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, false};
  const bool hex = lat_type == 2;
  // A rectangular lattice uses six leaves, a pair per axis. A hexagonal one uses eight: six sides,
  // then the two z planes.
  const std::vector<vexo_node_id_t> leaves = top_leaves(sys, root, hex ? 8 : 6);
  int m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int axis = 0; axis < 3; ++axis) {
    // The first leaf of each pair faces the neighbour at +1 along that deck axis: leaves 0, 2, 4
    // for rectangular lattices, and 0, 2, 6 for hexagonal ones.
    const size_t leaf = hex ? (axis == 2 ? 6 : 2 * (size_t)axis) : 2 * (size_t)axis;
    double dir[3];
    int step[3];
    // No surface there (a lattice without that axis) or no plane (a
    // macrobody, numbered by its facets along the axes): the axis stays.
    if (leaf >= leaves.size() || !beyond_direction(sys, leaves[leaf], dir)) continue;
    // A facing that matches no neighbour direction abandons the mapping and returns the identity
    // fallback.
    if (!index_step(dir, lat_type, hex_orientation, axis == 2, step)) return map;
    // Column `axis` of m is the system step of one deck step along that axis.
    for (int r = 0; r < 3; ++r) m[r][axis] = step[r];
  }
  int inv[3][3];
  // The map must be one-to-one on integer indices, so m must have an integral inverse.
  if (!invert_unimodular(m, inv)) return map;
  map.complete = true;
  std::memcpy(map.m, m, sizeof m);
  std::memcpy(map.inv, inv, sizeof inv);
  return map;
}

// Converts every cell card of the deck into the model's system, in the pipeline order. Returns
// false with the error recorded at the first failing step, or when interrupted while reading
// cards.
bool mcnp_convert_all_cells(const mcnp_context_t* ctx, mcnp_model_t* model) {
  vexo_system_t* sys = model->sys;
  cell_pipeline pipe(sys, model);
  pipe.reserve(ctx->cell_count);
  for (size_t i = 0; i < ctx->cell_count; ++i) {
    if (vexo_interrupted()) return fail(VEXO_ERR_INTERRUPTED, "MCNP conversion interrupted");
    if (!pipe.read_card(ctx->cells[i])) return false;
  }
  if (!pipe.apply_data_cards(ctx)) return false;
  VEXO_LOG_INFO("Resolving LIKE BUT cells...");
  if (!pipe.resolve_likes() || !pipe.apply_all()) return false;
  if (sys->cell_refs.count) VEXO_LOG_INFO("Resolving cell complement references...");
  VEXO_LOG_INFO("Applying TRCL transforms...");
  if (!pipe.finalize_all() || !pipe.lattice_geometry() || !pipe.check_universes()) return false;
  pipe.detect_vacuum_boundaries();
  return true;
}

}  // namespace vexo

using namespace vexo;

extern "C" {

// Converts one card through a pipeline of its own. Complements, TRCL and lattice geometry are left
// to the separate calls (vexo_resolve_like_cells, vexo_apply_trcl_transforms).
vexo_node_id_t vexo_convert_cell(vexo_system_t* sys, const mcnp_cell_t* cell, mcnp_model_t* model) {
  if (!sys || !cell) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_convert_cell: NULL argument");
    return VEXO_INVALID_ID;
  }
  try {
    cell_pipeline pipe(sys, model);
    if (!pipe.read_card(cell)) return VEXO_INVALID_ID;
    conv_cell& c = pipe.cells().back();
    if (c.like_of != 0) {
      // What the BUT list gives is applied now; the rest comes from the
      // template in vexo_resolve_like_cells.
      c.material_id = c.p->has_mat ? c.p->material_id : 0;
      c.density = c.p->has_rho ? c.p->density : 0.0;
      if (!pipe.apply_all()) return VEXO_INVALID_ID;
      if (mcnp_cell_params_t* r = mcnp_cell_params(model, c.index)) {
        r->like_cell_id = c.like_of;
        r->has_mat = c.p->has_mat;
        r->has_rho = c.p->has_rho;
      }
      VEXO_LOG_INFO("Registered cell %d LIKE %d (pending resolution)", c.id, c.like_of);
      return VEXO_CELL_LIKE_PENDING;
    }
    if (!pipe.apply_all()) return VEXO_INVALID_ID;
    return c.desc;
  } catch (const std::bad_alloc&) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_convert_cell: out of memory");
    return VEXO_INVALID_ID;
  }
}

namespace {

// The region as written of a cell: before its TRCL when it has one.
vexo_node_id_t written_root(const vexo_cell_entry_t& c) {
  return c.original_root_node_id != VEXO_INVALID_ID ? c.original_root_node_id : c.root_node_id;
}

// The record-based counterpart of resolve_like: it works from system cells and model records. mark
// holds 0 (new), 1 (on the chain) or 2 (done) per cell index.
bool resolve_like_record(vexo_system_t* sys, mcnp_model_t* model, size_t i, std::vector<int>& mark) {
  mcnp_cell_params_t* r = mcnp_cell_params(model, i);
  vexo_cell_entry_t* cell = &sys->cells.data[i];
  // Cells without a pending template, or that already have a root, end the recursion.
  if (!r || r->like_cell_id == 0 || cell->root_node_id != VEXO_INVALID_ID) return true;
  const int32_t id = cell->mc_cell_id, like = r->like_cell_id;
  if (mark[i] == 1)
    return fail(VEXO_ERR_PARSE_ERROR, "Cell %d: LIKE chain through cell %d refers back to itself", id, like);
  int t = vexo_find_cell_by_id(sys, like);
  if (t < 0) return fail(VEXO_ERR_PARSE_ERROR, "Cell %d: LIKE references unknown cell %d", id, like);
  mark[i] = 1;
  if (!resolve_like_record(sys, model, (size_t)t, mark)) return false;
  mark[i] = 2;
  cell = &sys->cells.data[i];
  r = mcnp_cell_params(model, i);
  const vexo_cell_entry_t& tc = sys->cells.data[t];
  const mcnp_cell_params_t* tr = mcnp_cell_params_const(model, (size_t)t);
  // The copy takes the template's region before the template's TRCL. A TRCL inherited below is
  // applied later by vexo_apply_trcl_transforms.
  cell->root_node_id = written_root(tc);
  if (!r->has_mat) cell->material_id = tc.material_id, cell->material_index = tc.material_index;
  if (!r->has_rho) cell->density = tc.density, cell->is_mass_density = tc.is_mass_density;
  if (cell->universe_id == 0) cell->universe_id = tc.universe_id;
  // Fill and transformation are inherited only when the copy has neither a fill nor a lattice of
  // its own.
  if (cell->fill_universe == 0 && cell->lat_type == 0) {
    cell->fill_universe = tc.fill_universe;
    cell->fill_transform = tc.fill_transform;
  }
  // A template's lattice is copied whole: array, dims, pitch, lower-left, offset and orientation.
  // The copy's earlier array is freed only after the new one is allocated.
  if (cell->lat_type == 0 && tc.lat_type != 0 && tc.lat_fill) {
    auto* array = static_cast<int32_t*>(std::malloc(tc.lat_fill_count * sizeof(int32_t)));
    if (!array) return fail(VEXO_ERR_OUT_OF_MEMORY, "Cell %d: out of memory", id);
    std::memcpy(array, tc.lat_fill, tc.lat_fill_count * sizeof(int32_t));
    std::free(cell->lat_fill);
    cell->lat_fill = array;
    cell->lat_fill_count = tc.lat_fill_count;
    cell->lat_type = tc.lat_type;
    std::memcpy(cell->lat_fill_dims, tc.lat_fill_dims, sizeof cell->lat_fill_dims);
    std::memcpy(cell->lat_pitch, tc.lat_pitch, sizeof cell->lat_pitch);
    std::memcpy(cell->lat_lower_left, tc.lat_lower_left, sizeof cell->lat_lower_left);
    std::memcpy(cell->lat_universe_offset, tc.lat_universe_offset, sizeof cell->lat_universe_offset);
    cell->lat_hex_orientation = tc.lat_hex_orientation;
  }
  if (!cell->has_temperature && tc.has_temperature) cell->has_temperature = 1, cell->temperature = tc.temperature;
  // Model parameters the copy lacks are taken from the template's record, including its TRCL,
  // whose values are copied for vexo_apply_trcl_transforms.
  if (tr) {
    if (!r->has_imp_n && tr->has_imp_n) r->imp_n = tr->imp_n, r->has_imp_n = 1;
    if (!r->has_imp_p && tr->has_imp_p) r->imp_p = tr->imp_p, r->has_imp_p = 1;
    if (!r->has_imp_e && tr->has_imp_e) r->imp_e = tr->imp_e, r->has_imp_e = 1;
    if (!r->has_vol && tr->has_vol) r->vol = tr->vol, r->has_vol = 1;
    if (!r->has_tmp && tr->has_tmp) r->tmp = tr->tmp, r->has_tmp = 1;
    if (!r->has_pwt && tr->has_pwt) r->pwt = tr->pwt, r->has_pwt = 1;
    if (!r->has_trcl && tr->has_trcl) {
      r->has_trcl = 1, r->trcl = tr->trcl, r->trcl_inline = tr->trcl_inline, r->trcl_degrees = tr->trcl_degrees;
      r->trcl_count = tr->trcl_count;
      std::memcpy(r->trcl_data, tr->trcl_data, sizeof r->trcl_data);
    }
  }
  r->like_cell_id = 0;
  vexo_system_invalidate_query_caches(sys, VEXO_QUERY_CACHE_ALL);
  return true;
}

}  // namespace

// Returns the number of LIKE cells resolved from its loop, or -1 with the error recorded. mark is
// indexed by cell position in the system.
int vexo_resolve_like_cells(vexo_system_t* sys, mcnp_model_t* model) {
  if (!sys || !model) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_resolve_like_cells: NULL argument");
    return -1;
  }
  try {
    std::vector<int> mark(sys->cells.count, 0);
    int resolved = 0;
    for (size_t i = 0; i < sys->cells.count; ++i) {
      const mcnp_cell_params_t* r = mcnp_cell_params_const(model, i);
      if (!r || r->like_cell_id == 0 || sys->cells.data[i].root_node_id != VEXO_INVALID_ID) continue;
      if (!resolve_like_record(sys, model, i, mark)) return -1;
      ++resolved;
    }
    if (resolved) VEXO_LOG_INFO("Resolved %d LIKE BUT cells", resolved);
    return resolved;
  } catch (const std::bad_alloc&) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_resolve_like_cells: out of memory");
    return -1;
  }
}

// Moves each cell that has a TRCL once. A cell whose original_root_node_id is already set counts
// as moved and is skipped, so a second call moves nothing again. Returns the number moved, or -1.
int vexo_apply_trcl_transforms(vexo_system_t* sys, mcnp_model_t* model) {
  if (!sys || !model) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_apply_trcl_transforms: NULL argument");
    return -1;
  }
  int moved = 0;
  for (size_t i = 0; i < sys->cells.count; ++i) {
    const mcnp_cell_params_t* r = mcnp_cell_params_const(model, i);
    vexo_cell_entry_t& cell = sys->cells.data[i];
    if (!r || !r->has_trcl || cell.root_node_id == VEXO_INVALID_ID || cell.original_root_node_id != VEXO_INVALID_ID)
      continue;
    const int32_t id = cell.mc_cell_id;
    vexo_matrix_t m;
    if (r->trcl > 0) {
      const vexo_transform_t* tr = vexo_get_transform(sys, r->trcl);
      // fail() records the error and the comma operator turns the call into the -1 the C interface
      // returns.
      if (!tr) return fail(VEXO_ERR_PARSE_ERROR, "Cell %d: TRCL=%d references unknown transform", id, r->trcl), -1;
      if (!vexo_matrix_from_mcnp(&m, tr->cosines, tr->value_count, false))
        return fail(VEXO_ERR_PARSE_ERROR, "Cell %d: TRCL=%d is not invertible", id, r->trcl), -1;
    } else if (r->trcl_inline && r->trcl_count > 0) {
      double values[12];
      int count = 0;
      if (vexo_normalize_mcnp_transform_values(r->trcl_data, r->trcl_count, r->trcl_degrees != 0, values, &count) != 0 ||
          !vexo_matrix_from_mcnp(&m, values, count, false))
        return fail(VEXO_ERR_PARSE_ERROR, "Cell %d: inline TRCL is not invertible", id), -1;
    } else {
      continue;
    }
    const vexo_node_id_t written = cell.root_node_id;
    vexo_node_id_t root = vexo_clone_tree_transformed(sys, written, &m, nullptr, nullptr, 0);
    if (root == VEXO_INVALID_ID) return fail_wrapped("Cell %d: Failed to apply TRCL transform", id), -1;
    sys->cells.data[i].original_root_node_id = written;
    sys->cells.data[i].root_node_id = root;
    const vexo_cell_entry_t& moved_cell = sys->cells.data[i];
    if (moved_cell.fill_universe > 0 && !(moved_cell.lat_type != 0 && moved_cell.lat_fill) &&
        !compose_fill(sys, model, i, m, 0))
      return -1;
    ++moved;
  }
  if (moved) {
    vexo_system_invalidate_query_caches(sys, VEXO_QUERY_CACHE_ALL);
    VEXO_LOG_INFO("Applied TRCL transforms to %d cells", moved);
  }
  return moved;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// The parameter text of a cell card

namespace vexo {
namespace {

// transform_list accepts at most this many values in parentheses, and its buffers are sized by it.
constexpr int k_max_transform_values = 13;

// The enum indexes seen_ and k_keyword_names, so both must keep the same order.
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
  size_t d = 0;
  while (d < w.size() && is_digit(w[d])) ++d;
  std::string rest;
  for (size_t k = d; k < w.size(); ++k) rest += lower(w[k]);
  if (rest == "r" || rest == "i" || rest == "j" || rest == "ilog") return true;
  return rest.empty() ? false : (lower(w.back()) == 'm' && word_is_number(w.substr(0, w.size() - 1)));
}

// Walks the parameter text once, left to right. A recognised keyword reads its value, and any
// other word is skipped. Results go into the caller's record, and only the first problem found is
// kept in its problem text.
class param_reader {
 public:
  param_reader(const char* text, vexo_cell_params_t* p, int cell) : s_(text), n_(std::strlen(text)), p_(p), cell_(cell) {}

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
  bool seen_[kw_count] = {};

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
  // A case-insensitive prefix test at the cursor, with no word boundary. Longer keywords must
  // therefore be tried before the shorter ones they begin with ("*fill" before "fill").
  bool at(const char* kw) const {
    size_t k = std::strlen(kw);
    if (i_ + k > n_) return false;
    for (size_t j = 0; j < k; ++j)
      if (lower(s_[i_ + j]) != lower(kw[j])) return false;
    return true;
  }
  // A repeated keyword only warns. Its later value overwrites the earlier one.
  void mark(keyword k) {
    if (seen_[k]) VEXO_LOG_WARN("Cell %d: %s specified multiple times, using last value", cell_, k_keyword_names[k]);
    seen_[k] = true;
  }
  // After a keyword: a designator glued to it ("TMP1=", "ELPT:N=") is
  // passed over when an '=' ends it; then blanks, one '=' and blanks.
  void to_value() {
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
  // An integral real within int range is accepted too. Example: "1.0" gives 1, while "1.5" is
  // refused with a warning and *out untouched.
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

  // True for an optional sign and digits followed, after blanks, by ':'. Example: "-2:2" or "0
  // :1".
  bool looks_like_range() const {
    size_t j = i_;
    if (j < n_ && (s_[j] == '-' || s_[j] == '+')) ++j;
    size_t d = j;
    while (j < n_ && is_digit(s_[j])) ++j;
    if (j == d) return false;
    while (j < n_ && blank(s_[j])) ++j;
    return j < n_ && s_[j] == ':';
  }
  // The part before ':' is trimmed of trailing blanks, and blanks after ':' are skipped. Example:
  // "-2 : 2" gives -2 and 2.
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

  // Reads up to three ranges, then the entries. Ranges not given stay 0:0 from the record's
  // zeroing. Example: "0:1 0:1 1 2 3 4" gives four entries for a 2×2×1 lattice. The entry count is
  // checked against the ranges in apply_lattice.
  void fill_array() {
    int* d = p_->lat_fill_dims;
    for (int r = 0; r < 3; ++r) {
      skip_blanks();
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
      // The cap is checked after each multiplication, so the product cannot overflow before the
      // test.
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
      // A word that is not an integer is shorthand, the start of the next keyword (a letter or
      // '*'), or an error.
      if (!word_is_integer(w)) {
        if (word_is_shorthand(w)) {
          shorthand = true;
        } else if (is_letter(w[0]) || w[0] == '*') {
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
    if (shorthand) {
      arena_t arena;
      if (!arena_init_with_size(&arena, list.size() * 2 + 64)) {
        problem("out of memory expanding the FILL array");
        return;
      }
      // Shorthand is expanded over the whole list at once, since a repeat such as "3r" needs the
      // entry before it.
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
    for (size_t len; (len = mcnp_lexer_get_next_token(&cursor, &w)) > 0;) {
      int32_t v = 0;
      if (!mcnp_parse_integer(w, len, &v)) {
        problem("FILL entry '%.*s' is not a universe number", (int)(len > 32 ? 32 : len), w);
        return;
      }
      // The cap applies again after expansion, because shorthand can multiply the entries.
      if (values.size() >= (size_t)VEXO_MAX_LATTICE_FILL) {
        problem("FILL array of more than %d entries", VEXO_MAX_LATTICE_FILL);
        return;
      }
      values.push_back(v);
    }
    std::free(p_->lat_fill);
    p_->lat_fill = nullptr;
    p_->lat_fill_count = 0;
    // An empty list leaves no array and count 0; apply_lattice then refuses it against the ranges.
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

  void fill(bool degrees) {
    mark(kw_fill);
    to_value();
    // The degrees flag is stored whether a FILL array or a single universe follows.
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
    // A repeated FILL clears the transformation of an earlier one, so it cannot carry over to the
    // new universe.
    p_->fill_universe = u;
    p_->fill_transform = 0;
    p_->fill_transform_inline = 0;
    p_->fill_transform_count = 0;
    p_->has_fill = 1;
    skip_blanks();
    if (i_ < n_ && s_[i_] == '(') {
      int number = 0, count = 0;
      double data[k_max_transform_values] = {};
      // A bad transformation leaves has_fill set with the problem recorded, and callers refuse the
      // record on its problem text.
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

  void trcl(bool degrees) {
    mark(kw_trcl);
    to_value();
    // has_trcl is set before the value is read. A failed read leaves a problem text and trcl 0.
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

  // Every particle letter before '=' receives the same value. Example: "imp:n,p=1" sets both IMP:N
  // and IMP:P to 1. Messages name IMP:N whichever letters were given.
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
    // U needs a boundary after it, so that "unc" and other words beginning with u are not taken
    // for it.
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
      // "*trcl" and "trcl" both go to the transformation reader; the star marks degrees.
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
            // An unreadable integer still counts as given, with value 0. The MAT case is the
            // table's last entry.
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
          // An unreadable real is stored as 0 with its flag set, so the keyword still counts as
          // given.
          if (!ok) v = 0;
          switch (r.k) {
            case kw_vol: p_->vol = v, p_->has_vol = 1; break;
            case kw_tmp: p_->tmp = v, p_->has_tmp = 1; break;
            case kw_pwt: p_->pwt = v, p_->has_pwt = 1; break;
            case kw_pd: p_->pd = v, p_->has_pd = 1; break;
            case kw_elpt: p_->elpt = v, p_->has_elpt = 1; break;
            default: p_->density = v, p_->has_rho = 1; break;
          }
          return true;
        }
    }
    // Not a keyword: run() skips the word.
    return false;
  }
};

}  // namespace
}  // namespace vexo

extern "C" {

// Zeroes the record and sets every importance to 1 before reading, so the record must not own an
// array the caller still needs. It returns 0 whenever out_params is given; problems, including
// running out of memory, appear only in out_params->problem. Free the record with
// vexo_cell_params_free afterwards, since a fill array may be held even when a problem is
// reported.
int parse_cell_parameters(const char* params_str, vexo_cell_params_t* out_params, int cell_id) {
  if (!out_params) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "parse_cell_parameters: out_params is NULL");
    return -1;
  }
  std::memset(out_params, 0, sizeof *out_params);
  out_params->imp_n = out_params->imp_p = out_params->imp_e = 1.0;
  if (!params_str || !*params_str) return 0;
  try {
    vexo::param_reader(params_str, out_params, cell_id).run();
  } catch (const std::bad_alloc&) {
    std::snprintf(out_params->problem, sizeof out_params->problem, "out of memory reading the parameters");
  }
  return 0;
}

// The fill array is the record's only heap memory. After this call the record holds no array and
// may be passed to parse_cell_parameters again.
void vexo_cell_params_free(vexo_cell_params_t* params) {
  if (!params) return;
  std::free(params->lat_fill);
  params->lat_fill = nullptr;
  params->lat_fill_count = 0;
}

}  // extern "C"
