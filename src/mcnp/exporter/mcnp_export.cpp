// The MCNP deck writer: cells, surfaces, materials, mixtures and TR cards of
// a geometry system, streamed through the export context's output.
#include "mcnp_export.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bbox.h"
#include "cell_conv.hpp"
#include "mcnp_str.h"
#include "str_builder.h"
#include "vexo_error.h"
#include "vexo_export.hpp"
#include "vexo_interrupt.hpp"
#include "vexo_log.h"
#include "vexo_macrobody.h"
#include "vexo_materials.h"
#include "vexo_mcnp.h"
#include "vexo_transform.h"

namespace vexo {
namespace {

// Boltzmann constant in MeV/K (CODATA 2018: 8.617333262e-5 eV/K); MCNP's
// TMP keyword takes kT in MeV.
constexpr double k_boltzmann_mev = 8.617333262e-11;
// Mnemonic choice: a normal or centre within this of an axis or the origin
// counts as on it.
constexpr double k_axis_tol = 1e-10;
constexpr double k_cone_axis_tol = 1e-12;
// Guards the recursive expression writer against corrupt (cyclic) trees.
constexpr int k_max_expr_depth = 100000;

enum expr_context_t { CONTEXT_TOP = 0, CONTEXT_UNION = 1, CONTEXT_INTERSECTION = 2 };

// One surface card the deck can refer to: a surface record, or a leaf that
// carries a number no record has.
struct card_t {
  int32_t number;
  vexo_primitive_id_t prim;
  int8_t inverted;  // orientation of the written card relative to the stored primitive
  int entry;        // surface record index, or -1 for a leaf card
  vexo_node_id_t node;
};

bool near(double v, double target, double tol) { return std::fabs(v - target) <= tol; }

class mcnp_writer {
 public:
  mcnp_writer(vexo_system_t* sys, export_context_t* ctx)
      : sys_(sys), ctx_(ctx), model_(static_cast<const mcnp_model_t*>(ctx->module_data)) {}
  ~mcnp_writer() { str_builder_destroy(&out_); }

  int run();

 private:
  // --- output ---------------------------------------------------------
  void emit(mcnp_str_t* s) {
    size_t n = mcnp_str_finish(s);
    if (mcnp_str_error(s)) {
      builder_failed_ = true;
      return;
    }
    str_builder_write(&out_, mcnp_str_get(s), n);
    str_builder_putc(&out_, '\n');
  }
  void comment_lines(std::initializer_list<const char*> texts) {
    mcnp_str_reset(&card_);
    for (const char* t : texts) mcnp_str_comment(&card_, t);
    emit(&card_);
  }
  void blank_line() { str_builder_putc(&out_, '\n'); }

  // Number text: magnitudes below the configured zero threshold are 0, and
  // everything else reads back exactly.
  std::string num(double v) const {
    if (std::fabs(v) < sys_->config.zero_threshold) v = 0.0;
    char text[40];
    mcnp_format_number(v, text, sizeof text);
    return text;
  }
  void put_num(mcnp_str_t* s, double v) {
    mcnp_str_putc(s, ' ');
    mcnp_str_token(s, num(v).c_str());
  }
  // Nuclide fractions skip the zero threshold: it is meant for coefficients
  // with rounding noise, while decks use fractions such as 1e-15 on purpose
  // (trace placeholders), and a material whose fractions all became 0 would
  // be refused by the codes that read it.
  void put_fraction(mcnp_str_t* s, double v) {
    char text[40];
    mcnp_format_number(v, text, sizeof text);
    mcnp_str_putc(s, ' ');
    mcnp_str_token(s, text);
  }
  // A cell parameter: a blank (unless the line is fresh) and an unbreakable
  // keyword=value token, or text that may break at its blanks.
  void param(const std::string& text, bool breakable = false) {
    const str_builder_t& sb = card_.sb;
    if (sb.len > 0 && sb.buf[sb.len - 1] != ' ' && sb.buf[sb.len - 1] != '\n') mcnp_str_putc(&card_, ' ');
    if (breakable)
      mcnp_str_puts(&card_, text.c_str());
    else
      mcnp_str_token(&card_, text.c_str());
  }

  // --- preparation ------------------------------------------------------
  bool prepare();
  void find_outer_void_cells();
  void restore_lattice_trcl(size_t index);
  void build_cards();
  const card_t* resolve(const vexo_node_t& leaf) const;
  int leaf_sign(const vexo_node_t& leaf, const card_t& c) const;

  // --- cells ------------------------------------------------------------
  bool write_expr(vexo_node_id_t id, expr_context_t context, int depth);
  void write_cell(size_t index);
  void write_cell_comments(const char* comments);
  std::string transform_values(const vexo_transform_t* tr) const;
  // How a FILL or TRCL names its transformation: values in parentheses, or
  // a number (which then needs a TR card).
  struct transform_text {
    std::string text;
    bool is_number;
  };
  transform_text transform_ref(int32_t number, const double* raw, int raw_count);
  void write_lattice_fill(const vexo_cell_entry_t& cell, vexo_node_id_t root);
  bool keeps_degrees(const vexo_transform_t* registered, int is_inline, int degrees, int count) const;
  std::string raw_values(const double* values, int count) const;

  // --- surfaces ---------------------------------------------------------
  bool write_surface_card(const card_t& c);
  bool write_primitive(vexo_primitive_type_t type, const vexo_primitive_data_t& d, bool negated);

  // --- data -------------------------------------------------------------
  void write_materials();
  void write_mixtures();
  void write_transforms();
  void nuclide_comment(const vexo_material_t& m, size_t k, std::string& out) const;

  vexo_system_t* sys_;
  export_context_t* ctx_;
  const mcnp_model_t* model_;
  str_builder_t out_{};
  mcnp_str_t card_{};
  mcnp_str_t expr_{};
  bool builder_failed_ = false;

  std::vector<size_t> exported_;  // cell indices in cell order
  std::vector<vexo_node_id_t> roots_;
  std::unordered_set<int32_t> exported_numbers_;
  std::vector<card_t> cards_;
  std::unordered_map<int32_t, size_t> by_number_;
  std::vector<int64_t> canon_;    // primitive -> card index, or -1
  std::vector<uint8_t> has_form_; // primitive -> its records carry an expanded form
  std::unordered_map<vexo_node_id_t, int32_t> complement_refs_;
  std::set<int32_t> referenced_transforms_;
  std::set<size_t> outer_void_;  // void cells of universe 0 at infinity
  std::unordered_map<size_t, std::array<double, 3>> lattice_trcl_;  // cell index -> TRCL translation to write
  size_t failed_cells_ = 0;
  int32_t first_failed_cell_ = 0;
  size_t failed_surfaces_ = 0;
};

// ---------------------------------------------------------------------------
// Preparation

bool mcnp_writer::prepare() {
  if (ctx_->surface_policy == VEXO_EMIT_SURFACES && vexo_expand_macrobodies_tree_level(sys_, ctx_) < 0) {
    if (vexo_get_last_error() != VEXO_ERR_INTERRUPTED)
      vexo_set_error_detail(VEXO_ERR_EXPORT_FAILED, "export_mcnp: Tree-level macrobody expansion failed");
    VEXO_LOG_ERROR("Tree-level macrobody expansion failed");
    return false;
  }
  if (vexo_assign_missing_surface_ids(sys_, ctx_) < 0) return false;
  if (ctx_->deduplicate && vexo_build_canonical_surface_map(ctx_, sys_) < 0) return false;

  vexo_int_map_t depths{};
  for (size_t i = 0; i < sys_->cells.count; ++i) {
    const vexo_cell_entry_t& c = sys_->cells.data[i];
    if (!vexo_should_export_cell(sys_, &c, ctx_->universe_depth, &depths)) continue;
    exported_.push_back(i);
    exported_numbers_.insert(c.mc_cell_id);
  }
  vexo_export_depth_cache_free(&depths);

  roots_.resize(sys_->cells.count, VEXO_INVALID_ID);
  for (size_t i : exported_) {
    const vexo_cell_entry_t& c = sys_->cells.data[i];
    const mcnp_cell_params_t* p = mcnp_cell_params_const(model_, i);
    bool has_trcl = p && p->has_trcl && (p->trcl != 0 || (p->trcl_inline && p->trcl_count > 0));
    roots_[i] = export_root(*sys_, c, has_trcl && ctx_->trcl_export_mode == VEXO_TRCL_EXPORT_PRESERVE);
    if (roots_[i] == c.root_node_id) restore_lattice_trcl(i);
  }
  for (size_t i = 0; i < sys_->cell_refs.count; ++i) {
    const vexo_cell_ref_t& r = sys_->cell_refs.data[i];
    complement_refs_.emplace(r.placeholder_node, r.referenced_cell_id);
  }
  find_outer_void_cells();
  build_cards();
  return true;
}

// A lattice cell moved by a TRCL that is not written (baking, or a system
// without its deck's cell parameters) would, written as moved, have its
// universes placed about the moved region. When the move was a translation
// it is written as the region before the move with that translation as an
// inline TRCL, which moves the universes with it.
void mcnp_writer::restore_lattice_trcl(size_t index) {
  const vexo_cell_entry_t& c = sys_->cells.data[index];
  if (c.lat_type == 0 || !c.lat_fill || c.original_root_node_id >= sys_->nodes.count) return;
  const vexo_bbox_t moved = vexo_get_bbox(sys_, c.root_node_id);
  const vexo_bbox_t written = vexo_get_bbox(sys_, c.original_root_node_id);
  double expected[3];
  mcnp_lattice_universe_offset(c, written, expected);
  const double lo[2][3] = {{moved.min_x, moved.min_y, moved.min_z}, {written.min_x, written.min_y, written.min_z}};
  const double hi[2][3] = {{moved.max_x, moved.max_y, moved.max_z}, {written.max_x, written.max_y, written.max_z}};
  std::array<double, 3> shift{};
  bool moved_at_all = false;
  for (int a = 0; a < 3; ++a) {
    const double tol = 1e-9 * std::max(1.0, std::fabs(c.lat_pitch[a]));
    if (std::fabs(expected[a] - c.lat_universe_offset[a]) > tol) return;  // not placed by MCNP's rule
    const bool bounded = std::fabs(lo[1][a]) < 1e29 && std::fabs(hi[1][a]) < 1e29;
    if (!bounded) continue;
    shift[a] = lo[0][a] - lo[1][a];
    if (!(std::fabs(hi[0][a] - hi[1][a] - shift[a]) <= tol)) return;  // not a translation
    moved_at_all = moved_at_all || std::fabs(shift[a]) > tol;
  }
  if (!moved_at_all) return;
  roots_[index] = c.original_root_node_id;
  lattice_trcl_[index] = shift;
}

void mcnp_writer::find_outer_void_cells() {
  int found[6];
  mcnp_cells_at_infinity(sys_, found);
  for (int cell : found)
    if (cell >= 0 && sys_->cells.data[cell].material_id == 0 && sys_->cells.data[cell].universe_id == 0)
      outer_void_.insert((size_t)cell);
}

void mcnp_writer::build_cards() {
  const size_t prim_count = sys_->primitives.count;
  canon_.assign(prim_count, -1);
  has_form_.assign(prim_count, 0);
  for (size_t i = 0; i < sys_->surfaces.count; ++i) {
    const vexo_surface_entry_t& s = sys_->surfaces.data[i];
    if (s.primitive_id >= prim_count) continue;
    if (s.expanded_neg_node != VEXO_INVALID_ID && s.expanded_neg_node < sys_->nodes.count)
      has_form_[s.primitive_id] = 1;
    if (s.mc_surface_id <= 0) continue;
    if (by_number_.count(s.mc_surface_id)) {
      VEXO_LOG_WARN("Surface %d appears more than once; writing the first", (int)s.mc_surface_id);
      continue;
    }
    vexo_node_id_t leaf = s.pos_node < sys_->nodes.count ? s.pos_node : s.neg_node;
    // A record with both leaves keeps the orientation its surface was
    // given; a synthetic one (no negative leaf) has none worth keeping and
    // is written in the stored orientation (PX -0.63, not P -1 0 0 0.63).
    int8_t inv = leaf < sys_->nodes.count && s.neg_node < sys_->nodes.count
                     ? sys_->nodes.data[leaf].data.primitive.inverted
                     : 0;
    by_number_[s.mc_surface_id] = cards_.size();
    cards_.push_back({s.mc_surface_id, s.primitive_id, inv, (int)i, leaf});
    int64_t& c = canon_[s.primitive_id];
    if (c < 0 || cards_[(size_t)c].number > s.mc_surface_id) c = (int64_t)cards_.size() - 1;
  }
  // Leaves whose number no record carries get cards of their own, in node
  // order.
  std::vector<vexo_node_id_t> leaf_cards;
  std::unordered_map<int32_t, vexo_node_id_t> first_leaf;
  std::vector<vexo_node_id_t> stack;
  std::vector<uint8_t> seen(sys_->nodes.count, 0);
  for (size_t i : exported_) {
    if (roots_[i] >= sys_->nodes.count) continue;
    stack.push_back(roots_[i]);
    while (!stack.empty()) {
      vexo_node_id_t id = stack.back();
      stack.pop_back();
      if (id >= sys_->nodes.count || seen[id]) continue;
      seen[id] = 1;
      const vexo_node_t& n = sys_->nodes.data[id];
      vexo_operation_t op = VEXO_NODE_OP(&n);
      if (op != VEXO_OP_PRIMITIVE) {
        stack.push_back(n.data.op.left);
        if (op != VEXO_OP_COMPLEMENT) stack.push_back(n.data.op.right);
        continue;
      }
      int32_t number = n.data.primitive.mc_surface_id;
      if (number <= 0 || by_number_.count(number)) continue;
      auto it = first_leaf.find(number);
      if (it == first_leaf.end() || it->second > id) first_leaf[number] = id;
    }
  }
  for (const auto& kv : first_leaf) leaf_cards.push_back(kv.second);
  std::sort(leaf_cards.begin(), leaf_cards.end());
  for (vexo_node_id_t id : leaf_cards) {
    const vexo_node_t& n = sys_->nodes.data[id];
    vexo_primitive_id_t prim = n.data.primitive.primitive_id;
    if (prim >= prim_count) continue;
    by_number_[n.data.primitive.mc_surface_id] = cards_.size();
    cards_.push_back({n.data.primitive.mc_surface_id, prim, 0, -1, id});
    int64_t& c = canon_[prim];
    if (c < 0) c = (int64_t)cards_.size() - 1;
  }
}

const card_t* mcnp_writer::resolve(const vexo_node_t& leaf) const {
  vexo_primitive_id_t prim = leaf.data.primitive.primitive_id;
  if (prim >= canon_.size()) return nullptr;
  if (!ctx_->deduplicate) {
    auto it = by_number_.find(leaf.data.primitive.mc_surface_id);
    if (it != by_number_.end() && cards_[it->second].prim == prim) return &cards_[it->second];
  }
  // With deduplication every leaf goes to its primitive's canonical card;
  // without, a leaf whose number names another primitive's card (numbers
  // copied by a merge, say) still finds one over its own primitive.
  return canon_[prim] >= 0 ? &cards_[(size_t)canon_[prim]] : nullptr;
}

// The sign with which `leaf` refers to card `c`: its effective sense
// relative to the stored primitive, flipped when the card is written
// negated. Only planes are ever written negated.
int mcnp_writer::leaf_sign(const vexo_node_t& leaf, const card_t& c) const {
  int effective = leaf.data.primitive.inverted ? -leaf.data.primitive.sense : leaf.data.primitive.sense;
  bool negated = c.inverted && sys_->primitives.data[c.prim].type == VEXO_PRIMITIVE_PLANE;
  return negated ? -effective : effective;
}

// ---------------------------------------------------------------------------
// Cell expressions

bool mcnp_writer::write_expr(vexo_node_id_t id, expr_context_t context, int depth) {
  if (id >= sys_->nodes.count || depth > k_max_expr_depth) return false;
  const vexo_node_t n = sys_->nodes.data[id];
  mcnp_str_t* s = &expr_;
  char text[32];
  switch (VEXO_NODE_OP(&n)) {
    case VEXO_OP_PRIMITIVE: {
      const card_t* c = resolve(n);
      if (!c) {
        VEXO_LOG_WARN("No surface ID for node %u (prim_id=%u)", id, n.data.primitive.primitive_id);
        return false;
      }
      int sign = leaf_sign(n, *c);
      const macrobody_decomposition_t* d =
          ctx_->surface_policy == VEXO_EMIT_SURFACES ? find_decomposition(ctx_, c->number) : nullptr;
      if (d) {
        mcnp_str_puts(s, sign >= 0 ? "#(" : "(");
        for (size_t k = 0; k < d->surface_count; ++k) {
          std::snprintf(text, sizeof text, "%s%d", k ? " " : "", d->surfaces[k].sense < 0 ? -d->surfaces[k].surface_id
                                                                                         : d->surfaces[k].surface_id);
          mcnp_str_puts(s, text);
        }
        return mcnp_str_puts(s, ")");
      }
      std::snprintf(text, sizeof text, "%d", sign < 0 ? -c->number : c->number);
      return mcnp_str_puts(s, text);
    }
    case VEXO_OP_UNION: {
      bool wrap = context == CONTEXT_INTERSECTION;
      if (wrap) mcnp_str_puts(s, "(");
      if (!write_expr(n.data.op.left, CONTEXT_UNION, depth + 1)) return false;
      mcnp_str_puts(s, ":");
      if (!write_expr(n.data.op.right, CONTEXT_UNION, depth + 1)) return false;
      return !wrap || mcnp_str_puts(s, ")");
    }
    case VEXO_OP_INTERSECTION: {
      bool wrap = context == CONTEXT_UNION;
      if (wrap) mcnp_str_puts(s, "(");
      if (!write_expr(n.data.op.left, CONTEXT_INTERSECTION, depth + 1)) return false;
      mcnp_str_puts(s, " ");
      if (!write_expr(n.data.op.right, CONTEXT_INTERSECTION, depth + 1)) return false;
      return !wrap || mcnp_str_puts(s, ")");
    }
    case VEXO_OP_DIFFERENCE: {
      if (!write_expr(n.data.op.left, CONTEXT_INTERSECTION, depth + 1)) return false;
      vexo_node_id_t r = n.data.op.right;
      bool leaf = r < sys_->nodes.count && VEXO_NODE_OP(&sys_->nodes.data[r]) == VEXO_OP_PRIMITIVE;
      mcnp_str_puts(s, leaf ? " #(" : " #((");
      if (!write_expr(r, CONTEXT_TOP, depth + 1)) return false;
      return mcnp_str_puts(s, leaf ? ")" : "))");
    }
    case VEXO_OP_COMPLEMENT: {
      auto ref = complement_refs_.find(id);
      if (ref != complement_refs_.end() && ref->second >= 0 && exported_numbers_.count(ref->second)) {
        std::snprintf(text, sizeof text, "#%d", (int)ref->second);
        return mcnp_str_puts(s, text);
      }
      vexo_node_id_t operand = n.data.op.left;
      if (operand >= sys_->nodes.count) return false;
      const vexo_node_t o = sys_->nodes.data[operand];
      if (VEXO_NODE_OP(&o) == VEXO_OP_PRIMITIVE) {
        const card_t* c = resolve(o);
        if (!c) {
          VEXO_LOG_WARN("No surface ID for node %u (prim_id=%u)", operand, o.data.primitive.primitive_id);
          return false;
        }
        std::snprintf(text, sizeof text, "%d", leaf_sign(o, *c) < 0 ? c->number : -c->number);
        return mcnp_str_puts(s, text);
      }
      mcnp_str_puts(s, "#(");
      if (!write_expr(operand, CONTEXT_TOP, depth + 1)) return false;
      return mcnp_str_puts(s, ")");
    }
    default:
      VEXO_LOG_WARN("Unknown operation type %d at node %u", (int)VEXO_NODE_OP(&n), id);
      return false;
  }
}

// ---------------------------------------------------------------------------
// Cell cards

void mcnp_writer::write_cell_comments(const char* comments) {
  if (!comments || !*comments) return;
  const char* p = comments;
  while (*p) {
    const char* eol = std::strchr(p, '\n');
    std::string line(p, eol ? (size_t)(eol - p) : std::strlen(p));
    p = eol ? eol + 1 : p + line.size();
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    size_t lead = line.find_first_not_of(" \t");
    // A blank line here would end the cell block; it becomes an empty
    // comment line.
    if (lead == std::string::npos) {
      mcnp_str_comment(&card_, nullptr);
      continue;
    }
    line.erase(0, lead);
    bool is_comment = (line[0] == 'c' || line[0] == 'C') && (line.size() == 1 || line[1] == ' ' || line[1] == '\t');
    if (is_comment && (long long)line.size() <= (long long)card_.max_col - 1) {
      // Short enough to stay as written: puts breaks nothing that fits.
      mcnp_str_end_line(&card_);
      mcnp_str_puts(&card_, line.c_str());
      continue;
    }
    mcnp_str_comment(&card_, is_comment ? line.c_str() + 1 : line.c_str());
  }
  mcnp_str_end_line(&card_);
}

std::string mcnp_writer::transform_values(const vexo_transform_t* tr) const {
  std::string text = "(";
  for (int k = 0; k < tr->value_count && k < 12; ++k) {
    if (k) text += ' ';
    text += num(tr->data[k]);
  }
  return text + ")";
}

// How a FILL or TRCL refers to transformation `number`: inline when this
// mode writes it inline, else by number. `raw` holds the values recorded for
// an inline transformation the system does not know.
mcnp_writer::transform_text mcnp_writer::transform_ref(int32_t number, const double* raw, int raw_count) {
  const vexo_transform_t* tr = number > 0 ? vexo_get_transform(sys_, number) : nullptr;
  if (tr && tr->value_count > 0) {
    bool inline_form = ctx_->transform_export_mode == VEXO_TR_EXPORT_INLINE ||
                       (ctx_->transform_export_mode == VEXO_TR_EXPORT_ORIGINAL && tr->from_inline);
    if (inline_form) return {transform_values(tr), false};
  } else if (raw && raw_count > 0) {
    std::string text = "(";
    for (int k = 0; k < raw_count && k < 13; ++k) {
      if (k) text += ' ';
      text += num(raw[k]);
    }
    return {text + ")", false};
  } else if (number > 0) {
    VEXO_LOG_WARN("Transformation TR%d is referred to but not defined", (int)number);
  }
  referenced_transforms_.insert(number);
  return {std::to_string(number), true};
}

// An inline transformation given in degrees (*FILL, *TRCL) goes back with
// its star and its angles when it is written inline at all: the registered
// record holds cosines, which would lose the star.
bool mcnp_writer::keeps_degrees(const vexo_transform_t* registered, int is_inline, int degrees, int count) const {
  if (!is_inline || !degrees || count <= 0 || ctx_->transform_export_mode == VEXO_TR_EXPORT_CARDS) return false;
  return registered == nullptr || registered->from_inline || ctx_->transform_export_mode == VEXO_TR_EXPORT_INLINE;
}

std::string mcnp_writer::raw_values(const double* values, int count) const {
  std::string text = "(";
  for (int k = 0; k < count && k < 13; ++k) {
    if (k) text += ' ';
    text += num(values[k]);
  }
  return text + ")";
}

void mcnp_writer::write_lattice_fill(const vexo_cell_entry_t& cell, vexo_node_id_t root) {
  const int32_t* d = cell.lat_fill_dims;
  const long long ni = (long long)d[1] - d[0] + 1, nj = (long long)d[3] - d[2] + 1, nk = (long long)d[5] - d[4] + 1;
  if (ni < 1 || nj < 1 || nk < 1) {
    VEXO_LOG_WARN("Cell %d: lattice fill ranges %d:%d %d:%d %d:%d are empty; FILL array not written",
                  (int)cell.mc_cell_id, d[0], d[1], d[2], d[3], d[4], d[5]);
    return;
  }
  // A reader puts each element's universe where MCNP does, measured from
  // the region written here; a lattice built with other offsets is moved.
  double expected[3];
  mcnp_lattice_universe_offset(cell, vexo_get_bbox(sys_, root), expected);
  for (int a = 0; a < 3; ++a)
    if (std::fabs(expected[a] - cell.lat_universe_offset[a]) > 1e-9 * std::max(1.0, std::fabs(cell.lat_pitch[a])))
      VEXO_LOG_WARN("Cell %d: lattice universes sit %g from where MCNP places them along %c; the deck moves them",
                    (int)cell.mc_cell_id, cell.lat_universe_offset[a] - expected[a], "xyz"[a]);
  // The deck counts elements from the lattice cell's surfaces in the order
  // they are written: its ranges cover the stored ones, mapped.
  const mcnp_lattice_index_map map =
      mcnp_lattice_index_map_of(sys_, root, cell.lat_type, cell.lat_hex_orientation);
  int64_t lo[3], hi[3];
  map.deck_range(d, lo, hi);
  char text[96];
  // All three ranges always: a reader fills missing ones with 0:0, which
  // would move a lattice whose j or k range is a single non-zero index.
  std::snprintf(text, sizeof text, "FILL=%lld:%lld", (long long)lo[0], (long long)hi[0]);
  param(text);
  std::snprintf(text, sizeof text, "%lld:%lld", (long long)lo[1], (long long)hi[1]);
  param(text);
  std::snprintf(text, sizeof text, "%lld:%lld", (long long)lo[2], (long long)hi[2]);
  param(text);
  // Stored with k fastest and i slowest; the deck lists i fastest.
  size_t missing = 0;
  for (int64_t k = lo[2]; k <= hi[2]; ++k)
    for (int64_t j = lo[1]; j <= hi[1]; ++j)
      for (int64_t i = lo[0]; i <= hi[0]; ++i) {
        const int64_t deck[3] = {i, j, k};
        int64_t s[3];
        map.to_system(deck, s);
        int32_t u = 0;
        if (s[0] >= d[0] && s[0] <= d[1] && s[1] >= d[2] && s[1] <= d[3] && s[2] >= d[4] && s[2] <= d[5]) {
          const long long pos = ((s[0] - d[0]) * nj + (s[1] - d[2])) * nk + (s[2] - d[4]);
          if (pos < (long long)cell.lat_fill_count)
            u = cell.lat_fill[pos];
          else
            ++missing;
        }
        // An empty element is, in a deck, one filled with the lattice's own
        // universe: it holds the lattice cell's own material.
        if (u <= 0 && cell.universe_id > 0) u = cell.universe_id;
        param(std::to_string(u));
      }
  if (missing)
    VEXO_LOG_WARN("Cell %d: lattice fill array holds %zu of %lld entries; the rest are written as 0",
                  (int)cell.mc_cell_id, cell.lat_fill_count, ni * nj * nk);
}

void mcnp_writer::write_cell(size_t index) {
  const vexo_cell_entry_t cell = sys_->cells.data[index];
  const mcnp_cell_params_t* p = mcnp_cell_params_const(model_, index);

  mcnp_str_reset(&expr_);
  if (!write_expr(roots_[index], CONTEXT_TOP, 0) || mcnp_str_error(&expr_)) {
    vexo_set_error_detail(VEXO_ERR_EXPORT_FAILED, "export_mcnp: Error converting cell %d to expression",
                          (int)cell.mc_cell_id);
    VEXO_LOG_ERROR("Error converting cell %d to expression", (int)cell.mc_cell_id);
    if (failed_cells_++ == 0) first_failed_cell_ = cell.mc_cell_id;
    return;
  }

  mcnp_str_reset(&card_);
  write_cell_comments(cell.comments);

  // An inline comment that no line of the card could hold goes before the
  // card as comment lines rather than past column 80.
  std::string inline_text = cell.inline_comment ? cell.inline_comment : "";
  std::replace(inline_text.begin(), inline_text.end(), '\n', ' ');
  while (!inline_text.empty() && inline_text.back() == ' ') inline_text.pop_back();
  if ((long long)inline_text.size() + 2 + card_.cont_indent + 1 > card_.max_col) {
    mcnp_str_comment(&card_, inline_text.c_str());
    mcnp_str_end_line(&card_);
    inline_text.clear();
  }

  char text[96];
  std::snprintf(text, sizeof text, "%d", (int)cell.mc_cell_id);
  mcnp_str_token(&card_, text);
  if (cell.material_id != 0) {
    std::snprintf(text, sizeof text, "%d", (int)cell.material_id);
    param(text);
    param(num(cell.is_mass_density ? -cell.density : cell.density));
    if (cell.is_mass_density && cell.density == 0.0) VEXO_LOG_WARN("Cell %d: mass density 0", (int)cell.mc_cell_id);
  } else {
    param("0");
  }
  mcnp_str_putc(&card_, ' ');
  mcnp_str_puts(&card_, mcnp_str_get(&expr_));
  // Parameters always begin on a continuation line.
  mcnp_str_newline(&card_);

  // Without a recorded importance a cell is 1, but the void cell outside
  // the model is 0: a deck whose outer cell kept importance 1 would track
  // particles to infinity.
  const double default_importance = outer_void_.count(index) ? 0.0 : 1.0;
  param("IMP:N=" + num(p && p->has_imp_n ? p->imp_n : default_importance));
  param("IMP:P=" + num(p && p->has_imp_p ? p->imp_p : default_importance));
  if (p && p->has_imp_e) param("IMP:E=" + num(p->imp_e));
  if (p && p->has_vol) param("VOL=" + num(p->vol));
  if (p && p->has_tmp)
    param("TMP=" + num(p->tmp));
  else if (cell.has_temperature)
    param("TMP=" + num(cell.temperature * k_boltzmann_mev));
  if (p && p->has_pwt) param("PWT=" + num(p->pwt));
  if (p && p->has_nonu) param("NONU=" + std::to_string(p->nonu));
  if (p && p->has_pd) param("PD=" + num(p->pd));
  if (p && p->has_elpt) param("ELPT=" + num(p->elpt));
  if (p && p->has_unc) param("UNC=" + std::to_string(p->unc));
  if (p && p->has_bflcl) param("BFLCL=" + std::to_string(p->bflcl));
  if (cell.universe_id != 0) param("U=" + std::to_string(cell.universe_id));

  const bool has_array = cell.lat_fill && cell.lat_fill_count > 0;
  // A lattice given as FILL=u keeps u as its fill universe and holds it in
  // every element of an array the reader widened to cover its container
  // (or in the one element (0,0,0) when it could not). It goes back as
  // FILL=u, which keeps its transformation and lets a reader widen it again;
  // listing the widened array would turn it into a different card.
  const bool trivial_array =
      has_array && cell.fill_universe != 0 &&
      std::all_of(cell.lat_fill, cell.lat_fill + cell.lat_fill_count,
                  [&](int32_t u) { return u == cell.fill_universe; });
  if (cell.lat_type != 0) param("LAT=" + std::to_string(cell.lat_type));
  if (has_array && !trivial_array) {
    if (cell.fill_universe != 0 && cell.fill_universe != cell.lat_fill[0])
      VEXO_LOG_WARN("Cell %d: FILL=%d is not written beside the lattice fill array", (int)cell.mc_cell_id,
                    (int)cell.fill_universe);
    write_lattice_fill(cell, roots_[index]);
  } else if (cell.fill_universe != 0) {
    std::string fill = "FILL=" + std::to_string(cell.fill_universe);
    // A kept TRCL moves the fill on reading: the card's own FILL
    // transformation is written, not the placement composed with the TRCL.
    const bool moved_fill = p && p->has_trcl && cell.original_root_node_id < sys_->nodes.count;
    const bool card_form = moved_fill && !(ctx_->trcl_export_mode == VEXO_TRCL_EXPORT_BAKE);
    int32_t fill_tr = card_form ? (p->fill_transform_inline ? 0 : p->fill_transform_written) : cell.fill_transform;
    bool raw = fill_tr == 0 && p && p->fill_transform_inline && p->fill_transform_count > 0 && (card_form || !moved_fill);
    const vexo_transform_t* registered = cell.fill_transform > 0 ? vexo_get_transform(sys_, cell.fill_transform) : nullptr;
    if ((card_form || !moved_fill) &&
        keeps_degrees(registered, p ? p->fill_transform_inline : 0, p ? p->fill_transform_degrees : 0,
                      p ? p->fill_transform_count : 0)) {
      // Angles as the deck gave them, under the star that says so.
      fill = "*" + fill + " " + raw_values(p->fill_transform_data, p->fill_transform_count);
    } else if (fill_tr != 0 || raw) {
      transform_text ref =
          transform_ref(fill_tr, raw ? p->fill_transform_data : nullptr, raw ? p->fill_transform_count : 0);
      // Registered transformations hold cosines; only raw recorded values
      // can still be angles.
      if (raw && p->fill_transform_degrees) fill = "*" + fill;
      fill += ref.is_number ? " (" + ref.text + ")" : " " + ref.text;
    }
    param(fill, true);
  }

  const bool has_trcl = p && p->has_trcl && (p->trcl != 0 || (p->trcl_inline && p->trcl_count > 0));
  // Baking writes the transformed region; a cell whose region was never
  // transformed (no pre-TRCL root kept) keeps its TRCL instead.
  const bool baked = ctx_->trcl_export_mode == VEXO_TRCL_EXPORT_BAKE && cell.original_root_node_id < sys_->nodes.count;
  if (has_trcl && !baked) {
    const vexo_transform_t* registered = vexo_get_transform(sys_, p->trcl);
    bool raw = registered == nullptr && p->trcl_inline && p->trcl_count > 0;
    if (keeps_degrees(registered, p->trcl_inline, p->trcl_degrees, p->trcl_count)) {
      param("*TRCL=" + raw_values(p->trcl_data, p->trcl_count), true);
    } else {
      transform_text ref = transform_ref(p->trcl, raw ? p->trcl_data : nullptr, raw ? p->trcl_count : 0);
      param(std::string(raw && p->trcl_degrees ? "*TRCL=" : "TRCL=") + ref.text, true);
    }
  }

  if (auto moved = lattice_trcl_.find(index); moved != lattice_trcl_.end())
    param("TRCL=(" + num(moved->second[0]) + " " + num(moved->second[1]) + " " + num(moved->second[2]) + ")", true);

  if (!inline_text.empty()) {
    if ((long long)card_.col + 3 + (long long)inline_text.size() > card_.max_col) {
      // A continuation line that holds only the comment.
      mcnp_str_newline(&card_);
      mcnp_str_puts(&card_, ("$ " + inline_text).c_str());
    } else {
      mcnp_str_inline_comment(&card_, inline_text.c_str());
    }
  }
  emit(&card_);
  ++ctx_->cells_written;
}

// ---------------------------------------------------------------------------
// Surface cards

bool mcnp_writer::write_primitive(vexo_primitive_type_t type, const vexo_primitive_data_t& d, bool negated) {
  mcnp_str_t* s = &card_;
  auto mn = [&](const char* m) {
    mcnp_str_putc(s, ' ');
    mcnp_str_token(s, m);
  };
  auto vals = [&](std::initializer_list<double> v) {
    for (double x : v) put_num(s, x);
  };
  switch (type) {
    case VEXO_PRIMITIVE_PLANE: {
      double a = d.plane.a, b = d.plane.b, c = d.plane.c, D = -d.plane.d;
      if (negated) {
        a = -a;
        b = -b;
        c = -c;
        D = d.plane.d;
      }
      if (near(a, 1, k_axis_tol) && near(b, 0, k_axis_tol) && near(c, 0, k_axis_tol))
        mn("PX"), vals({D});
      else if (near(a, 0, k_axis_tol) && near(b, 1, k_axis_tol) && near(c, 0, k_axis_tol))
        mn("PY"), vals({D});
      else if (near(a, 0, k_axis_tol) && near(b, 0, k_axis_tol) && near(c, 1, k_axis_tol))
        mn("PZ"), vals({D});
      else
        mn("P"), vals({a, b, c, D});
      return true;
    }
    case VEXO_PRIMITIVE_SPHERE: {
      const auto& q = d.sphere;
      if (near(q.center_x, 0, k_axis_tol) && near(q.center_y, 0, k_axis_tol) && near(q.center_z, 0, k_axis_tol))
        mn("SO"), vals({q.radius});
      else
        mn("S"), vals({q.center_x, q.center_y, q.center_z, q.radius});
      return true;
    }
    case VEXO_PRIMITIVE_CYLINDER_X:
      if (near(d.cyl_x.center_y, 0, k_axis_tol) && near(d.cyl_x.center_z, 0, k_axis_tol))
        mn("CX"), vals({d.cyl_x.radius});
      else
        mn("C/X"), vals({d.cyl_x.center_y, d.cyl_x.center_z, d.cyl_x.radius});
      return true;
    case VEXO_PRIMITIVE_CYLINDER_Y:
      if (near(d.cyl_y.center_x, 0, k_axis_tol) && near(d.cyl_y.center_z, 0, k_axis_tol))
        mn("CY"), vals({d.cyl_y.radius});
      else
        mn("C/Y"), vals({d.cyl_y.center_x, d.cyl_y.center_z, d.cyl_y.radius});
      return true;
    case VEXO_PRIMITIVE_CYLINDER_Z:
      if (near(d.cyl_z.center_x, 0, k_axis_tol) && near(d.cyl_z.center_y, 0, k_axis_tol))
        mn("CZ"), vals({d.cyl_z.radius});
      else
        mn("C/Z"), vals({d.cyl_z.center_x, d.cyl_z.center_y, d.cyl_z.radius});
      return true;
    case VEXO_PRIMITIVE_CONE_X:
    case VEXO_PRIMITIVE_CONE_Y:
    case VEXO_PRIMITIVE_CONE_Z: {
      const auto& k = d.cone_x;
      int axis = type - VEXO_PRIMITIVE_CONE_X;
      double apex[3] = {k.apex_x, k.apex_y, k.apex_z};
      bool on_axis = true;
      for (int i = 0; i < 3; ++i)
        if (i != axis && !near(apex[i], 0, k_cone_axis_tol)) on_axis = false;
      static const char* const on[3] = {"KX", "KY", "KZ"};
      static const char* const off[3] = {"K/X", "K/Y", "K/Z"};
      if (on_axis)
        mn(on[axis]), vals({apex[axis], k.tan_angle_sq});
      else
        mn(off[axis]), vals({k.apex_x, k.apex_y, k.apex_z, k.tan_angle_sq});
      if (k.sheet_selection != 0) {
        mcnp_str_putc(s, ' ');
        mcnp_str_int(s, k.sheet_selection > 0 ? 1 : -1);
      }
      return true;
    }
    case VEXO_PRIMITIVE_RPP: {
      const auto& b = d.box;
      mn("RPP"), vals({b.min_x, b.max_x, b.min_y, b.max_y, b.min_z, b.max_z});
      return true;
    }
    case VEXO_PRIMITIVE_QUADRIC:
      mn("GQ");
      for (double x : d.quadric.coeffs) put_num(s, x);
      return true;
    case VEXO_PRIMITIVE_TORUS_X:
    case VEXO_PRIMITIVE_TORUS_Y:
    case VEXO_PRIMITIVE_TORUS_Z: {
      static const char* const m[3] = {"TX", "TY", "TZ"};
      const auto& t = d.torus;
      mn(m[type - VEXO_PRIMITIVE_TORUS_X]);
      vals({t.center_x, t.center_y, t.center_z, t.major_radius, t.axial_semiwidth_B, t.minor_radius});
      return true;
    }
    case VEXO_PRIMITIVE_RCC: {
      const auto& r = d.rcc;
      mn("RCC"), vals({r.base_x, r.base_y, r.base_z, r.height_x, r.height_y, r.height_z, r.radius});
      return true;
    }
    case VEXO_PRIMITIVE_BOX: {
      const auto& b = d.box_general;
      mn("BOX"), vals({b.corner_x, b.corner_y, b.corner_z, b.v1_x, b.v1_y, b.v1_z, b.v2_x, b.v2_y, b.v2_z, b.v3_x,
                       b.v3_y, b.v3_z});
      return true;
    }
    case VEXO_PRIMITIVE_SPH:
      mn("SPH"), vals({d.sph.center_x, d.sph.center_y, d.sph.center_z, d.sph.radius});
      return true;
    case VEXO_PRIMITIVE_TRC: {
      const auto& t = d.trc;
      mn("TRC"), vals({t.base_x, t.base_y, t.base_z, t.height_x, t.height_y, t.height_z, t.base_radius, t.top_radius});
      return true;
    }
    case VEXO_PRIMITIVE_ELL: {
      // The foci and Rm, the semi-major axis: half the record's sum of the
      // distances to the foci.
      const auto& e = d.ell;
      mn("ELL"), vals({e.v1_x, e.v1_y, e.v1_z, e.v2_x, e.v2_y, e.v2_z, 0.5 * e.major_axis_len});
      return true;
    }
    case VEXO_PRIMITIVE_REC: {
      const auto& r = d.rec;
      mn("REC"), vals({r.base_x, r.base_y, r.base_z, r.height_x, r.height_y, r.height_z, r.axis1_x, r.axis1_y,
                       r.axis1_z, r.axis2_x, r.axis2_y, r.axis2_z});
      return true;
    }
    case VEXO_PRIMITIVE_WED: {
      const auto& w = d.wed;
      mn("WED"), vals({w.vertex_x, w.vertex_y, w.vertex_z, w.v1_x, w.v1_y, w.v1_z, w.v2_x, w.v2_y, w.v2_z, w.v3_x,
                       w.v3_y, w.v3_z});
      return true;
    }
    case VEXO_PRIMITIVE_RHP: {
      const auto& r = d.rhp;
      mn("RHP"), vals({r.base_x, r.base_y, r.base_z, r.height_x, r.height_y, r.height_z, r.r1_x, r.r1_y, r.r1_z,
                       r.r2_x, r.r2_y, r.r2_z, r.r3_x, r.r3_y, r.r3_z});
      return true;
    }
    case VEXO_PRIMITIVE_ARB: {
      // The card always holds eight corners and six four-digit face codes
      // (abcd = corner numbers, 0 for an unused place or face).
      const auto& a = d.arb;
      mn("ARB");
      for (int c = 0; c < 8; ++c)
        for (int k = 0; k < 3; ++k) put_num(s, c < a.num_corners ? a.corners[c][k] : 0.0);
      for (int f = 0; f < 6; ++f) {
        int code = 0;
        if (f < a.num_faces)
          for (int k = 0; k < 4; ++k) {
            int corner = a.faces[f][k];
            code = code * 10 + (corner >= 0 && corner <= 9 ? corner : 0);
          }
        mcnp_str_putc(s, ' ');
        mcnp_str_int(s, code);
      }
      return true;
    }
    default:
      VEXO_LOG_WARN("Unknown primitive type %d", (int)type);
      return false;
  }
}

bool mcnp_writer::write_surface_card(const card_t& c) {
  const vexo_primitive_entry_t& prim = sys_->primitives.data[c.prim];
  vexo_primitive_type_t type = prim.type;
  vexo_primitive_data_t data = prim.data;
  int32_t tr_number = 0;
  const vexo_surface_entry_t* s = c.entry >= 0 ? &sys_->surfaces.data[c.entry] : nullptr;
  if (s && s->transform_id != 0) {
    if (s->transform_applied) {
      // The stored data carry the transformation: take it back out so the
      // card can name its TR, as the deck did.
      const vexo_transform_t* tr = vexo_get_transform(sys_, s->transform_id);
      vexo_primitive_type_t local_type;
      vexo_primitive_data_t local;
      if (tr && vexo_apply_inverse_transform_to_primitive(tr, type, &data, &local_type, &local)) {
        type = local_type;
        data = local;
        tr_number = s->transform_id;
      }
    } else {
      tr_number = s->transform_id;
    }
  }

  mcnp_str_reset(&card_);
  std::string head;
  if (s && s->boundary_type == VEXO_BOUNDARY_REFLECTIVE) head = "*";
  if (s && s->boundary_type == VEXO_BOUNDARY_WHITE) head = "+";
  head += std::to_string(c.number);
  mcnp_str_token(&card_, head.c_str());
  if (s && s->boundary_type == VEXO_BOUNDARY_PERIODIC && s->periodic_surface_id != 0) {
    mcnp_str_putc(&card_, ' ');
    mcnp_str_int(&card_, -std::abs(s->periodic_surface_id));
  } else if (tr_number != 0) {
    mcnp_str_putc(&card_, ' ');
    mcnp_str_int(&card_, tr_number);
    referenced_transforms_.insert(tr_number);
  }
  if (!write_primitive(type, data, c.inverted != 0)) return false;
  emit(&card_);
  ++ctx_->surfaces_written;
  return true;
}

// ---------------------------------------------------------------------------
// Materials, mixtures, transformations

void mcnp_writer::nuclide_comment(const vexo_material_t& m, size_t k, std::string& out) const {
  auto split = [](int32_t zaid, int* z, int* a) {
    if (zaid > 100000) zaid /= 10;
    *z = zaid / 1000;
    *a = zaid % 1000;
  };
  auto mass_of = [](const vexo_element_t* el, int a) {
    for (size_t i = 0; i < el->isotope_count; ++i)
      if (el->isotopes[i].mass_number == a) return el->isotopes[i].atomic_mass;
    return a > 0 ? (double)a : el->standard_atomic_weight;
  };
  int z, a;
  split(m.nuclides.data[k].zaid, &z, &a);
  const vexo_element_t* el = vexo_get_element(z);
  if (!el) return;
  // Weight share of this nuclide among its element's nuclides here.
  double own = 0, total = 0;
  for (size_t i = 0; i < m.nuclides.count; ++i) {
    int zi, ai;
    split(m.nuclides.data[i].zaid, &zi, &ai);
    if (zi != z) continue;
    double f = std::fabs(m.nuclides.data[i].fraction);
    double w = m.is_weight_fraction ? f : f * mass_of(el, ai);
    total += w;
    if (i == k) own = w;
  }
  double abundance = 0;
  for (size_t i = 0; i < el->isotope_count; ++i)
    if (el->isotopes[i].mass_number == a) abundance = el->isotopes[i].abundance;
  char symbol[8] = {0};
  for (size_t i = 0; i < sizeof el->symbol && el->symbol[i]; ++i)
    symbol[i] = (char)std::toupper((unsigned char)el->symbol[i]);
  char text[96];
  std::snprintf(text, sizeof text, "%s %d WEIGHT(%%) %7.4f AB(%%) %6.2f", symbol, a,
                total > 0 ? 100.0 * own / total : 0.0, 100.0 * abundance);
  out = text;
}

void mcnp_writer::write_materials() {
  for (size_t mi = 0; mi < sys_->materials.count; ++mi) {
    const vexo_material_t& m = sys_->materials.data[mi];
    if (m.nuclides.count == 0 && m.elements.count == 0) {
      VEXO_LOG_WARN("Material M%d has no composition; no M card written", (int)m.material_id);
      continue;
    }
    mcnp_str_reset(&card_);
    mcnp_str_token(&card_, ("M" + std::to_string(m.material_id)).c_str());
    bool first = true;
    // The sign carries the fraction kind: negative for weight fractions.
    auto entry = [&](int32_t zaid, const char* library, double fraction, const std::string& note) {
      if (!first) mcnp_str_newline(&card_);
      std::string id = std::to_string(zaid);
      if (library && *library) id += std::string(".") + library;
      if (first) mcnp_str_putc(&card_, ' ');
      mcnp_str_token(&card_, id.c_str());
      put_fraction(&card_, m.is_weight_fraction ? -std::fabs(fraction) : std::fabs(fraction));
      if (!note.empty() && (long long)card_.col + 3 + (long long)note.size() <= card_.max_col)
        mcnp_str_inline_comment(&card_, note.c_str());
      first = false;
    };
    std::string note;
    for (size_t k = 0; k < m.nuclides.count; ++k) {
      note.clear();
      nuclide_comment(m, k, note);
      entry(m.nuclides.data[k].zaid, m.nuclides.data[k].library, m.nuclides.data[k].fraction, note);
    }
    // Natural elements as the ZAID Z000.
    for (size_t k = 0; k < m.elements.count; ++k)
      entry(m.elements.data[k].atomic_number * 1000, m.elements.data[k].library, m.elements.data[k].fraction, "");
    emit(&card_);
    if (m.thermal_laws.count) {
      mcnp_str_reset(&card_);
      mcnp_str_token(&card_, ("MT" + std::to_string(m.material_id)).c_str());
      for (size_t k = 0; k < m.thermal_laws.count; ++k) {
        if (!m.thermal_laws.data[k].identifier || !*m.thermal_laws.data[k].identifier) continue;
        mcnp_str_putc(&card_, ' ');
        mcnp_str_token(&card_, m.thermal_laws.data[k].identifier);
      }
      emit(&card_);
    }
  }
}

void mcnp_writer::write_mixtures() {
  char text[96];
  for (size_t xi = 0; xi < sys_->mixtures.count; ++xi) {
    const vexo_mixture_t& x = sys_->mixtures.data[xi];
    if (vexo_find_material_by_id(sys_, x.mixture_id) >= 0) {
      VEXO_LOG_WARN("Mixture M%d: a material has the same number; mixture card not written", (int)x.mixture_id);
      continue;
    }
    std::vector<const vexo_material_t*> parts(x.components.count, nullptr);
    size_t nuclides = 0;
    for (size_t k = 0; k < x.components.count; ++k) {
      int mi = vexo_find_material_by_id(sys_, x.components.data[k].material_id);
      if (mi < 0) {
        VEXO_LOG_WARN("Mixture M%d: component M%d not found, skipping", (int)x.mixture_id,
                      (int)x.components.data[k].material_id);
        continue;
      }
      parts[k] = &sys_->materials.data[mi];
      nuclides += parts[k]->nuclides.count + parts[k]->elements.count;
    }
    if (nuclides == 0) {
      VEXO_LOG_WARN("Mixture M%d has no nuclides; no M card written", (int)x.mixture_id);
      continue;
    }
    mcnp_str_reset(&card_);
    if (x.name && *x.name) mcnp_str_comment(&card_, x.name);
    std::snprintf(text, sizeof text, "Mixture M%d:", (int)x.mixture_id);
    mcnp_str_comment(&card_, text);
    for (size_t k = 0; k < x.components.count; ++k) {
      std::snprintf(text, sizeof text, "  %.4g of M%d", x.components.data[k].fraction,
                    (int)x.components.data[k].material_id);
      mcnp_str_comment(&card_, text);
    }
    mcnp_str_end_line(&card_);
    mcnp_str_token(&card_, ("M" + std::to_string(x.mixture_id)).c_str());
    bool first = true;
    for (size_t k = 0; k < x.components.count; ++k) {
      const vexo_material_t* m = parts[k];
      if (!m) continue;
      // Nuclides, then natural elements as Z000.
      for (size_t n = 0; n < m->nuclides.count + m->elements.count; ++n) {
        const bool element = n >= m->nuclides.count;
        const int32_t nuc_zaid = element ? m->elements.data[n - m->nuclides.count].atomic_number * 1000
                                         : m->nuclides.data[n].zaid;
        const char* library = element ? m->elements.data[n - m->nuclides.count].library : m->nuclides.data[n].library;
        const double fraction =
            element ? m->elements.data[n - m->nuclides.count].fraction : m->nuclides.data[n].fraction;
        if (!first) mcnp_str_newline(&card_);
        std::string id = std::to_string(nuc_zaid);
        if (library && *library) id += std::string(".") + library;
        if (first) mcnp_str_putc(&card_, ' ');
        mcnp_str_token(&card_, id.c_str());
        double f = std::fabs(fraction * x.components.data[k].fraction);
        put_fraction(&card_, m->is_weight_fraction ? -f : f);
        int zaid = nuc_zaid > 100000 ? nuc_zaid / 10 : nuc_zaid;
        const vexo_element_t* el = vexo_get_element(zaid / 1000);
        if (el) {
          std::snprintf(text, sizeof text, "%s %d from M%d", el->symbol, zaid % 1000, (int)m->material_id);
          if ((long long)card_.col + 3 + (long long)std::strlen(text) <= card_.max_col)
            mcnp_str_inline_comment(&card_, text);
        }
        first = false;
      }
    }
    emit(&card_);
  }
}

void mcnp_writer::write_transforms() {
  for (size_t i = 0; i < sys_->transforms.count; ++i) {
    const vexo_transform_t& tr = sys_->transforms.data[i];
    bool write = false;
    switch (ctx_->transform_export_mode) {
      case VEXO_TR_EXPORT_CARDS: write = true; break;
      case VEXO_TR_EXPORT_INLINE: write = false; break;
      default: write = !tr.from_inline; break;
    }
    // Whatever the mode, a transformation the deck names by number needs
    // its card.
    if (referenced_transforms_.count(tr.transform_id)) write = true;
    if (!write) continue;
    mcnp_str_reset(&card_);
    mcnp_str_token(&card_, ((tr.degrees ? "*TR" : "TR") + std::to_string(tr.transform_id)).c_str());
    for (int k = 0; k < tr.value_count && k < 12; ++k) put_num(&card_, tr.data[k]);
    emit(&card_);
    ++ctx_->transforms_written;
  }
}

// ---------------------------------------------------------------------------
// The deck

int mcnp_writer::run() {
  str_builder_init_stream(&out_, STR_BUILDER_STREAM_BUFFER, ctx_->out);
  int max_col = ctx_->mcnp_max_col, indent = ctx_->mcnp_cont_indent;
  // MCNP takes a line as a continuation only when it starts with at least
  // five blanks; a narrower indent would turn continuations into new cards.
  if (indent < 5 || indent > MCNP_STR_MAX_INDENT) {
    VEXO_LOG_WARN("export_mcnp: continuation indent %d is not 5 or 6; using 5", indent);
    indent = 5;
  }
  if (max_col < indent + 24) {
    VEXO_LOG_WARN("export_mcnp: line width %d is too narrow; using 80", max_col);
    max_col = 80;
  }
  if (!mcnp_str_init(&card_, &ctx_->arena, 1024, max_col, indent) || !mcnp_str_init_unwrapped(&expr_, &ctx_->arena, 1024)) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "export_mcnp: out of memory");
    return -1;
  }

  // No banner comments follow the title: a reader attaches every comment
  // line before the first cell card to that cell, so they would come back
  // as part of its comments and grow with every load and write.
  mcnp_str_reset(&card_);
  mcnp_str_puts(&card_, "MCNP Input - Exported by CSG Library");
  emit(&card_);

  if (!prepare()) {
    str_builder_flush(&out_);
    return -1;
  }

  for (size_t i : exported_) {
    if (interrupted_now()) {
      str_builder_flush(&out_);
      return -1;
    }
    write_cell(i);
  }

  blank_line();
  comment_lines({"Surface Cards", nullptr});
  for (size_t ci = 0; ci < cards_.size(); ++ci) {
    if (interrupted_now()) {
      str_builder_flush(&out_);
      return -1;
    }
    const card_t& c = cards_[ci];
    if (ctx_->deduplicate && canon_[c.prim] != (int64_t)ci) continue;
    if (c.entry < 0) continue;  // leaf cards come after the decompositions
    vexo_primitive_type_t type = sys_->primitives.data[c.prim].type;
    // Replaced by their component surfaces; bodies without an expansion
    // (ELL, REC) are still referred to and keep their cards.
    if (ctx_->surface_policy == VEXO_EMIT_SURFACES && is_macrobody(type) && has_form_[c.prim]) continue;
    if (!write_surface_card(c)) ++failed_surfaces_;
  }

  if (ctx_->decomposition_count) {
    comment_lines({nullptr, "Decomposed macrobody surfaces", nullptr});
    std::unordered_set<int32_t> done;
    for (size_t k = 0; k < ctx_->decomposition_count; ++k) {
      const macrobody_decomposition_t& d = ctx_->decompositions[k];
      for (size_t j = 0; j < d.surface_count; ++j) {
        int32_t number = d.surfaces[j].surface_id;
        if (!done.insert(number).second) continue;
        auto known = by_number_.find(number);
        if (known != by_number_.end()) continue;  // written with the surfaces
        for (size_t id = 0; id < sys_->nodes.count; ++id) {
          const vexo_node_t& n = sys_->nodes.data[id];
          if (VEXO_NODE_OP(&n) == VEXO_OP_PRIMITIVE && n.data.primitive.mc_surface_id == number) {
            card_t c{number, n.data.primitive.primitive_id, n.data.primitive.inverted, -1, (vexo_node_id_t)id};
            if (c.prim < sys_->primitives.count && !write_surface_card(c)) ++failed_surfaces_;
            break;
          }
        }
      }
    }
  }

  bool heading = false;
  for (size_t ci = 0; ci < cards_.size(); ++ci) {
    const card_t& c = cards_[ci];
    if (c.entry >= 0 || (ctx_->deduplicate && canon_[c.prim] != (int64_t)ci)) continue;
    if (!heading) {
      comment_lines({nullptr, "Expanded macrobody component surfaces", nullptr});
      heading = true;
    }
    if (!write_surface_card(c)) ++failed_surfaces_;
  }

  blank_line();
  comment_lines({"Data Cards", nullptr, "Material Section", nullptr});
  write_materials();
  write_mixtures();
  comment_lines({"END Material Section", nullptr, "Transform Cards", nullptr});
  write_transforms();
  comment_lines({"END Transform Cards", nullptr});

  if (builder_failed_ || !str_builder_flush(&out_)) {
    vexo_set_error_detail(builder_failed_ ? VEXO_ERR_OUT_OF_MEMORY : VEXO_ERR_FILE_WRITE,
                          builder_failed_ ? "export_mcnp: out of memory while formatting a card"
                                          : "export_mcnp: writing the deck failed");
    return -1;
  }
  if (failed_cells_ || failed_surfaces_) {
    if (failed_cells_)
      vexo_set_error_detail(VEXO_ERR_EXPORT_FAILED,
                            "export_mcnp: %zu cells could not be written (first: cell %d); the deck is incomplete",
                            failed_cells_, (int)first_failed_cell_);
    else
      vexo_set_error_detail(VEXO_ERR_EXPORT_FAILED,
                            "export_mcnp: %zu surfaces could not be written; the deck is incomplete", failed_surfaces_);
    return -1;
  }
  return 0;
}

}  // namespace

int export_mcnp(vexo_system_t* sys, export_context_t* ctx) {
  if (!sys || !ctx || !ctx->out) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "export_mcnp: NULL argument");
    return -1;
  }
  try {
    mcnp_writer writer(sys, ctx);
    return writer.run();
  } catch (const std::bad_alloc&) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "export_mcnp: out of memory");
    return -1;
  }
}

}  // namespace vexo
