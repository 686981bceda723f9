// The MCNP deck reader. The deck is mapped read-only and read line by line
// in place; a card's physical lines are joined into one logical card in a
// per-card scratch arena, split into words there, and stored as records in
// the context's persistent arena. Nothing is allocated per character.
#include "mcnp_parser.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "compat.h"
#include "mcnp_lexer.h"
#include "mcnp_lexer.hpp"
#include "vexo_error.h"
#include "vexo_hashmap.hpp"
#include "vexo_interrupt.hpp"
#include "vexo_log.h"

namespace vexo {
namespace {

// mcnp_context_create stores this text as the title, and read_title replaces it when the deck has
// a title line.
constexpr const char* k_placeholder_title = "Default Title Card - To be replaced by parser";
// First sizes of the three scratch buffers (card_, comments_, pending_). They are allocated again
// after every scratch reset, and each buffer doubles from there as a card needs more room.
constexpr size_t k_card_initial = 256;
constexpr size_t k_comment_initial = 128;
constexpr size_t k_pending_initial = 64;
// parse_cell_card and parse_surface_card reject any token of this many characters or more, so a
// token of at most 127 characters passes.
constexpr size_t k_token_limit = 128;  // longest number token is 127 characters
// Record pointer arrays start at 64 slots and double each time they fill: 64, 128, 256 and so on.
constexpr size_t k_first_array_capacity = 64;
constexpr size_t k_first_map_capacity = 64;
// fail shows at most this many characters of the card, then "..." when more follow; the preview
// buffer has room for those three dots and the NUL.
constexpr size_t k_preview_chars = 40;
// Tab stops every 8 columns, as MCNP expands tabs in the input.
constexpr int k_tab_width = 8;
// Columns 1-5 blank make a continuation line.
constexpr int k_continuation_columns = 5;
// run checks for an interrupt only once every 1024 cards, for example after card 1024 and after
// card 2048, so the poll costs almost nothing per card.
constexpr unsigned k_interrupt_poll_cards = 1024;

// ---------------------------------------------------------------------------
// Lines of the mapped text

struct Line {
  // Both pointers point into the mapped text, and the line is not NUL-terminated, so every scan of
  // a Line is bounded by end.
  const char* begin;
  const char* end;  // excludes the '\n'
  int number;       // 1-based
};

// Blank within one line: everything is_blank_char accepts but the newline.
inline bool is_line_blank(char c) { return c != '\n' && is_blank_char(c); }

// Returns l.end when the line holds only blanks, which is how is_blank_line recognises such a
// line.
const char* first_nonblank(const Line& l) {
  const char* p = l.begin;
  while (p < l.end && is_line_blank(*p)) ++p;
  return p;
}

// Walks back from end past blanks but never before begin, so an all-blank range comes back empty
// with end == begin.
const char* trimmed_end(const char* begin, const char* end) {
  while (end > begin && is_line_blank(end[-1])) --end;
  return end;
}

// An empty line, or one holding only blanks or a lone '\r' as in a CRLF file, counts as blank; a
// blank line ends a card and the block around it.
bool is_blank_line(const Line& l) { return first_nonblank(l) == l.end; }

// A `c` or `C` as the first non-blank character followed by a blank or the
// end of the line, or a line holding only a `$` comment.
bool is_comment_line(const Line& l) {
  const char* p = first_nonblank(l);
  if (p == l.end) return false;
  // A line whose first non-blank is '$' is all comment. "c shield" and a lone "c" are comments,
  // but "cx" and "c1" are not.
  if (*p == '$') return true;
  return (*p == 'c' || *p == 'C') && (p + 1 == l.end || is_line_blank(p[1]));
}

// Column count of the leading blanks, tabs advancing to the next stop.
int leading_columns(const Line& l) {
  // For example, "  \t" gives 2 and then (2/8+1)*8 = 8, while three spaces give 3. Only the
  // comparison with five columns matters, so the count stops once it reaches five.
  int col = 0;
  for (const char* p = l.begin; p < l.end; ++p) {
    if (*p == ' ')
      ++col;
    else if (*p == '\t')
      col = (col / k_tab_width + 1) * k_tab_width;
    else
      break;
    if (col >= k_continuation_columns) break;
  }
  return col;
}

// A view into text that is not NUL-terminated: a start pointer and a length, with no copy made.
struct Word {
  const char* p;
  size_t n;
};

// Up to `max` blank-separated words of [b, e), stopping at a '$'.
size_t split_words(const char* b, const char* e, Word* out, size_t max) {
  // A '$' stops the scan even inside a word, so "12 0 -1$note" gives "12", "0" and "-1". Words
  // beyond `max` are never looked at.
  size_t count = 0;
  const char* p = b;
  while (count < max) {
    while (p < e && is_line_blank(*p)) ++p;
    if (p == e || *p == '$') break;
    const char* s = p;
    while (p < e && !is_line_blank(*p) && *p != '$') ++p;
    out[count++] = {s, (size_t)(p - s)};
  }
  return count;
}

// A case-insensitive whole-word match: "LIKE" and "Like" match "like", but "likes" does not.
bool word_is(const char* p, size_t n, const char* word) {
  size_t wn = std::strlen(word);
  return n == wn && vexo_strncasecmp(p, word, n) == 0;
}

// Only the first strlen(prefix) characters are compared, so "MESSAGE: hello" starts with
// "message:".
bool starts_with_ci(const char* p, size_t n, const char* prefix) {
  size_t pn = std::strlen(prefix);
  return n >= pn && vexo_strncasecmp(p, prefix, pn) == 0;
}

// ---------------------------------------------------------------------------
// Text buffers in the scratch arena

struct ScratchText {
  // Every block lives in the scratch arena. arena_reset invalidates data, so init must run again
  // after each reset, which reset_scratch does.
  arena_t* arena = nullptr;
  char* data = nullptr;
  size_t len = 0;
  size_t cap = 0;

  bool init(arena_t* a, size_t initial) {
    arena = a;
    len = 0;
    data = static_cast<char*>(arena_alloc_align(a, initial, 1));
    cap = data ? initial : 0;
    return data != nullptr;
  }
  // Room for `extra` more bytes and the NUL. The outgrown block stays in the
  // arena until the next reset.
  bool reserve(size_t extra) {
    // For example, len 60, cap 64 and extra 10 need 71 bytes, so the block doubles from 64 to 128.
    // Returns false instead of letting the size overflow.
    if (len + extra + 1 <= cap) return true;
    size_t want = cap ? cap : 64;
    while (want < len + extra + 1) {
      if (want > SIZE_MAX / 2) return false;
      want *= 2;
    }
    auto* grown = static_cast<char*>(arena_alloc_align(arena, want, 1));
    if (!grown) return false;
    if (len) std::memcpy(grown, data, len);
    data = grown;
    cap = want;
    return true;
  }
  // Keeps the text NUL-terminated after each append, so data can be handed straight to C string
  // code.
  bool append(const char* s, size_t n) {
    if (!reserve(n)) return false;
    std::memcpy(data + len, s, n);
    len += n;
    data[len] = '\0';
    return true;
  }
  bool push(char c) { return append(&c, 1); }
  void clear() {
    len = 0;
    if (data) data[0] = '\0';
  }
  // Only ' ' is trimmed. This is enough because append_piece writes every blank as a space before
  // calling it.
  void trim_trailing_blanks() {
    while (len > 0 && data[len - 1] == ' ') --len;
    if (data) data[len] = '\0';
  }
};

// ---------------------------------------------------------------------------
// Records

template <class T>
bool ensure_capacity(arena_t* arena, T**& items, size_t count, size_t& capacity) {
  // The array grows only when it is full (count == capacity). The old block stays in the arena, so
  // pointers to the records themselves stay valid.
  if (count < capacity) return true;
  size_t grown_cap = capacity == 0 ? k_first_array_capacity : capacity * 2;
  T** grown = grown_cap > SIZE_MAX / sizeof(T*)
                  ? nullptr
                  : static_cast<T**>(arena_alloc(arena, grown_cap * sizeof(T*)));
  if (!grown) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "Out of memory growing array (capacity %zu)", grown_cap);
    return false;
  }
  if (count) std::memcpy(grown, items, count * sizeof(T*));
  items = grown;
  capacity = grown_cap;
  return true;
}

// Copies [s, s + n) into the persistent arena; NULL for an empty text (the
// records keep absent strings as NULL). `ok` turns false when memory ran out.
char* keep_text(arena_t* arena, const char* s, size_t n, bool& ok) {
  // `ok` is only ever set to false, never back to true, so a caller can chain several copies and
  // test once. Empty text gives NULL, not "".
  if (n == 0) return nullptr;
  auto* copy = static_cast<char*>(arena_alloc_align(arena, n + 1, 1));
  if (!copy) {
    ok = false;
    return nullptr;
  }
  std::memcpy(copy, s, n);
  copy[n] = '\0';
  return copy;
}

// ---------------------------------------------------------------------------
// The reader

class Reader {
 public:
  // data need not be NUL-terminated: every line scan is bounded by size, and only the card_ copy
  // is used as a C string.
  Reader(const char* fn, const char* data, size_t size, mcnp_context_t* ctx)
      : fn_(fn), data_(data), size_(size), ctx_(ctx) {}

  bool run();

 private:
  // Lines
  bool at_end() const { return pos_ >= size_; }
  // Reads the next line without advancing. The last line may lack a '\n', in which case it ends at
  // data_ + size_.
  Line peek() const {
    const char* b = data_ + pos_;
    auto* nl = static_cast<const char*>(std::memchr(b, '\n', size_ - pos_));
    return {b, nl ? nl : data_ + size_, line_no_};
  }
  // Must be given the line just peeked, because pos_ is set from l.end. It steps past the newline,
  // if any, and counts one line.
  void consume(const Line& l) {
    pos_ = (size_t)(l.end - data_);
    if (pos_ < size_) ++pos_;  // the '\n'
    ++line_no_;
  }

  // Steps
  bool read_title(const Line& l);
  bool read_message_block();
  bool read_card(const Line& first);
  bool append_piece(const char* begin, const char* end);
  bool lenient_continuation(const Line& l);
  int32_t current_card_number();
  bool finish_card();
  void end_block();
  bool add_comment_line(ScratchText& buf, const Line& l);

  bool parse_card();
  bool parse_cell_card(const char* text);
  bool parse_surface_card(const char* text);
  bool parse_data_card(const char* text);

  bool reset_scratch(const char* carry, size_t carry_len);
  bool fail(int code, const char* fmt, ...) VEXO_PRINTF(3, 4);
  bool fail_at_line(int code, int line, const char* fmt, ...) VEXO_PRINTF(4, 5);
  bool out_of_memory(const char* what);
  bool remember(vexo_int_map_t& map, int32_t key, size_t index);
  template <class T>
  bool append_record(T**& items, size_t& count, size_t& capacity, T* item, vexo_int_map_t* map, int32_t number);

  const char* fn_;
  const char* data_;
  size_t size_;
  mcnp_context_t* ctx_;
  // pos_ is the byte offset of the next unread line, and line_no_ is that line's 1-based number.
  size_t pos_ = 0;
  int line_no_ = 1;
  parser_state_t state_ = STATE_TITLE_CARD;
  // Makes the "message:" test apply only to the first non-blank line of the deck.
  bool message_checked_ = false;

  // card_ holds the joined text of the current card. comments_ holds comment lines seen before it
  // in the cell block. pending_ holds comment lines met after the card's first line, which may
  // become the next card's comments.
  ScratchText card_, comments_, pending_;
  // Set by append_piece for each physical line, so after a continued card it refers to the '$'
  // text of the last line only.
  const char* inline_begin_ = nullptr;  // text after the last '$', in the mapping
  const char* inline_end_ = nullptr;
  // Number of the first physical line of the current card; it is used in error messages and stored
  // in each record.
  int card_line_ = 0;
  unsigned cards_read_ = 0;
};

// Always returns false, so callers write `return fail(...)`. The detail is written once with the
// card's line number and a preview of the card text.
bool Reader::fail(int code, const char* fmt, ...) {
  char detail[160];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(detail, sizeof detail, fmt, ap);
  va_end(ap);

  // The start of the card, printable ASCII only so that the message stays
  // valid text whatever bytes the deck holds.
  char preview[k_preview_chars + 4];
  size_t n = 0;
  // card_.data is null until the first init, and the preview then comes out empty.
  const char* text = card_.data ? card_.data : "";
  while (*text == ' ') ++text;
  for (; n < k_preview_chars && text[n]; ++n) {
    unsigned char c = (unsigned char)text[n];
    preview[n] = (c >= 0x20 && c < 0x7f) ? (char)c : '?';
  }
  if (text[n]) preview[n++] = '.', preview[n++] = '.', preview[n++] = '.';
  preview[n] = '\0';

  vexo_set_error_detail(code, "%s (line %d: '%s')", detail, card_line_, preview);
  VEXO_LOG_ERROR("%s", vexo_get_error_detail());
  VEXO_LOG_ERROR("ERROR: Parsing failed on logical line starting near line %d.", card_line_);
  return false;
}

// For errors not tied to a card, such as a NUL byte or a missing title: the message carries fn_
// and an explicit line number instead of a card preview.
bool Reader::fail_at_line(int code, int line, const char* fmt, ...) {
  char detail[200];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(detail, sizeof detail, fmt, ap);
  va_end(ap);
  vexo_set_error_detail(code, "%s: line %d: %s", fn_, line, detail);
  VEXO_LOG_ERROR("%s", vexo_get_error_detail());
  return false;
}

bool Reader::out_of_memory(const char* what) {
  return fail(VEXO_ERR_OUT_OF_MEMORY, "%s", what);
}

// When a number repeats, the map keeps the first record's position, but append_record still adds
// the later record to the array. The map stores int32 positions, which is why the index must not
// pass INT32_MAX.
bool Reader::remember(vexo_int_map_t& map, int32_t key, size_t index) {
  if (int_map_get(map, key) >= 0) return true;  // the first card of a number wins
  if (index > (size_t)INT32_MAX || !int_map_put(map, key, (int32_t)index))
    return out_of_memory("Out of memory growing array (capacity of the number map)");
  return true;
}

// Appends a record to its array and, with a map, indexes it by number.
template <class T>
bool Reader::append_record(T**& items, size_t& count, size_t& capacity, T* item, vexo_int_map_t* map,
                           int32_t number) {
  // ensure_capacity has already set an error detail; fail rewrites it with the card's line and
  // preview.
  if (!ensure_capacity(&ctx_->arena, items, count, capacity))
    return fail(VEXO_ERR_OUT_OF_MEMORY, "%s", vexo_get_error_detail());
  items[count] = item;
  if (map && !remember(*map, number, count)) return false;
  ++count;
  return true;
}

// arena_reset frees every earlier scratch block, so the three buffers are rebuilt from nothing.
// `carry` must not point into the scratch arena, or the reset would free it before the copy.
bool Reader::reset_scratch(const char* carry, size_t carry_len) {
  arena_reset(&ctx_->scratch);
  if (!card_.init(&ctx_->scratch, k_card_initial) || !comments_.init(&ctx_->scratch, k_comment_initial) ||
      !pending_.init(&ctx_->scratch, k_pending_initial))
    return out_of_memory("Out of memory for the card buffers");
  if (carry_len && !comments_.append(carry, carry_len)) return out_of_memory("Out of memory for comments");
  return true;
}

// Returns true when the deck was read to its end or past its data block; otherwise an error detail
// has been set or logged.
bool Reader::run() {
  if (!reset_scratch(nullptr, 0)) return false;

  if (const void* nul = std::memchr(data_, '\0', size_)) {
    int line = 1;
    for (const char* p = data_; p < static_cast<const char*>(nul); ++p) line += *p == '\n';
    return fail_at_line(VEXO_ERR_PARSE_ERROR, line, "NUL byte in the deck (not a text file?)");
  }
  // A UTF-8 byte-order mark is no part of the title.
  if (size_ >= 3 && std::memcmp(data_, "\xEF\xBB\xBF", 3) == 0) pos_ = 3;

  // The blocks follow a fixed order: title, then cells, then surfaces, then data, then done. Each
  // blank line moves one step forward through end_block.
  while (!at_end() && state_ != STATE_DONE) {
    Line l = peek();
    if (state_ == STATE_TITLE_CARD) {
      if (!read_title(l)) return false;
      continue;
    }
    // A blank line is consumed here, not in read_card, which only stops at it.
    if (is_blank_line(l)) {
      consume(l);
      end_block();
      continue;
    }
    if (is_comment_line(l)) {
      consume(l);
      // Comment lines are kept only in the cell block; in the surface and data blocks they are
      // dropped.
      if (state_ == STATE_CELL_BLOCK && !add_comment_line(comments_, l))
        return out_of_memory("Out of memory for comments");
      continue;
    }
    // Order matters: read_card fills card_, parse_card copies what it needs into the persistent
    // arena, and only then may finish_card reset the scratch arena.
    if (!read_card(l) || !parse_card() || !finish_card()) return false;
    if (++cards_read_ % k_interrupt_poll_cards == 0 && interrupted_now()) {
      VEXO_LOG_ERROR("ERROR: Parsing failed on logical line starting near line %d.", card_line_);
      return false;
    }
  }

  // The state is still at the title when the deck held only blank lines, or a MESSAGE block with
  // nothing after it.
  if (state_ == STATE_TITLE_CARD) {
    if (ctx_->message)
      return fail_at_line(VEXO_ERR_PARSE_ERROR, line_no_, "no title card after the MESSAGE block");
    return fail_at_line(VEXO_ERR_PARSE_ERROR, line_no_, "deck is empty (no title card)");
  }
  // After the blank line that ends the data block, the rest of the file is skipped.
  if (state_ == STATE_DONE && !at_end())
    VEXO_LOG_DEBUG("Ignoring the text after the data block from line %d on", line_no_);
  VEXO_LOG_INFO("Parsing complete. Cells: %zu, Surfaces: %zu, Materials: %zu", ctx_->cell_count,
                ctx_->surface_count, ctx_->material_count);
  return true;
}

bool Reader::read_title(const Line& l) {
  // Blank lines before the title are skipped, so the title is the first non-blank line.
  if (is_blank_line(l)) {
    consume(l);
    return true;
  }
  const char* b = first_nonblank(l);
  const char* e = trimmed_end(b, l.end);
  if (!message_checked_) {
    message_checked_ = true;
    // The MESSAGE line is not consumed here, so the message text includes it. The state stays at
    // the title, so the next call to read_title takes the following line as the title.
    if (starts_with_ci(b, (size_t)(e - b), "message:")) return read_message_block();
  }
  bool ok = true;
  ctx_->title_card = keep_text(&ctx_->arena, b, (size_t)(e - b), ok);
  if (!ok) return out_of_memory("Out of memory for the title");
  consume(l);
  state_ = STATE_CELL_BLOCK;
  return true;
}

// The optional message block runs from the MESSAGE: line to the first blank
// line; the title card follows it.
bool Reader::read_message_block() {
  // The block's first line is kept for the error reported when no blank line ends the block.
  int first = line_no_;
  std::string text;
  try {
    while (!at_end()) {
      Line l = peek();
      consume(l);
      // The blank line that ends the block is consumed and does not count as the title.
      if (is_blank_line(l)) {
        bool ok = true;
        ctx_->message = keep_text(&ctx_->arena, text.data(), text.size(), ok);
        if (!ok) return out_of_memory("Out of memory for the message block");
        return true;
      }
      // Each line keeps its leading blanks, loses its trailing ones, and gets a '\n'. std::string
      // may throw bad_alloc, which the catch below turns into an error.
      text.append(l.begin, trimmed_end(l.begin, l.end));
      text.push_back('\n');
    }
  } catch (const std::bad_alloc&) {
    return out_of_memory("Out of memory for the message block");
  }
  return fail_at_line(VEXO_ERR_PARSE_ERROR, first, "MESSAGE block is not ended by a blank line");
}

// Trims both ends and keeps the comment marker, so "  c  shield  " is stored as "c  shield\n".
bool Reader::add_comment_line(ScratchText& buf, const Line& l) {
  const char* b = first_nonblank(l);
  const char* e = trimmed_end(b, l.end);
  return buf.append(b, (size_t)(e - b)) && buf.push('\n');
}

// Clearing both buffers keeps comments written before a blank line from attaching to the first
// card of the next block.
void Reader::end_block() {
  switch (state_) {
    case STATE_CELL_BLOCK: state_ = STATE_SURFACE_BLOCK; break;
    case STATE_SURFACE_BLOCK: state_ = STATE_DATA_BLOCK; break;
    // MCNP reads nothing after the blank line that ends the data block.
    case STATE_DATA_BLOCK: state_ = STATE_DONE; break;
    default: break;
  }
  comments_.clear();
  pending_.clear();
}

// Appends one physical line's card text (up to its '$') with every blank
// written as a space, and remembers the text after the '$'.
bool Reader::append_piece(const char* begin, const char* end) {
  // Only the first '$' of the piece counts; any later '$' is part of the inline comment.
  auto* dollar = static_cast<const char*>(std::memchr(begin, '$', (size_t)(end - begin)));
  if (dollar) {
    inline_begin_ = dollar + 1;
    inline_end_ = end;
  } else {
    inline_begin_ = inline_end_ = nullptr;
  }
  const char* text_end = trimmed_end(begin, dollar ? dollar : end);
  size_t n = (size_t)(text_end - begin);
  if (!card_.reserve(n)) return false;
  char* out = card_.data + card_.len;
  // Tabs, carriage returns and other blanks become ' ', so later scans of card_ only need to test
  // for a space.
  for (size_t i = 0; i < n; ++i) out[i] = is_line_blank(begin[i]) ? ' ' : begin[i];
  card_.len += n;
  card_.data[card_.len] = '\0';
  // When the piece adds no text, for example a continuation line holding only "$ note", this also
  // removes the separating space pushed by read_card, so a trailing '&' stays the last character.
  card_.trim_trailing_blanks();
  return true;
}

// Returns the number of the card being joined in card_, or 0 when it cannot be read. Card numbers
// must be at least 1, so 0 never matches.
int32_t Reader::current_card_number() {
  Word w[1];
  if (split_words(card_.data, card_.data + card_.len, w, 1) == 0) return 0;
  const char* p = w[0].p;
  size_t n = w[0].n;
  // Only a surface number carries a '*' or '+' boundary prefix, which is dropped here.
  if (state_ == STATE_SURFACE_BLOCK && n > 0 && (*p == '*' || *p == '+')) ++p, --n;
  int32_t id = 0;
  return mcnp_parse_integer(p, n, &id) ? id : 0;
}

// A line indented by one to four columns is, for MCNP, a new card. Some
// decks in circulation indent continuation lines that little. Such a line is
// read as a continuation only when it could not be a card of this block: it
// does not have the shape of one, or it repeats the number of a card already
// read here (a deck MCNP would refuse either way).
bool Reader::lenient_continuation(const Line& l) {
  // A line indented by one to four columns is, for MCNP, a new card.
  Word w[3];
  size_t n = split_words(l.begin, l.end, w, 3);
  if (n == 0) return false;
  int32_t id = 0;
  switch (state_) {
    case STATE_CELL_BLOCK: {
      // For example, in the cell block "  -2 3" cannot start a card because its first word is not
      // a positive integer, so it continues the current card. "  5 0 -1" has the shape of a card.
      if (!mcnp_parse_integer(w[0].p, w[0].n, &id) || id <= 0 || n < 2) return true;
      int32_t mat = 0;
      bool like = word_is(w[1].p, w[1].n, "like");
      if (!like && (!mcnp_parse_integer(w[1].p, w[1].n, &mat) || mat < 0)) return true;
      if (!like && mat != 0 && (n < 3 || !mcnp_parse_number(w[2].p, w[2].n, nullptr))) return true;
      // A card-shaped line still continues the card when its number was already read in this
      // block, or when it equals the number of the card in progress, which is not yet in the map.
      return int_map_get(ctx_->cell_map, id) >= 0 || id == current_card_number();
    }
    case STATE_SURFACE_BLOCK: {
      const char* p = w[0].p;
      size_t len = w[0].n;
      if (*p == '*' || *p == '+') ++p, --len;
      if (!mcnp_parse_integer(p, len, &id) || id <= 0 || n < 2) return true;
      // An integer in the second word is a transform or periodic number, and in that case the type
      // mnemonic is the third word.
      size_t m = mcnp_parse_integer(w[1].p, w[1].n, nullptr) ? 2 : 1;
      if (m >= n || !is_letter(w[m].p[0])) return true;
      return int_map_get(ctx_->surface_map, id) >= 0 || id == current_card_number();
    }
    case STATE_DATA_BLOCK:
      // In the data block a card starts with a letter, or with '*' and a letter. Anything else,
      // such as "  1 2 3", continues the card.
      return !(is_letter(w[0].p[0]) || (w[0].p[0] == '*' && w[0].n > 1 && is_letter(w[0].p[1])));
    default:
      return false;
  }
}

// On return, card_ holds the card with its pieces joined by single spaces, and every line read so
// far has been consumed.
bool Reader::read_card(const Line& first) {
  card_.clear();
  card_line_ = first.number;
  if (!append_piece(first.begin, first.end)) return out_of_memory("Out of memory for the card text");
  consume(first);

  while (!at_end()) {
    Line l = peek();
    // The blank line is left unconsumed for run, which ends the block with it.
    if (is_blank_line(l)) break;  // ends the card and the block
    if (is_comment_line(l)) {
      consume(l);
      // Comment lines met while joining a card go to pending_; they become the next card's
      // comments unless a continuation follows.
      if (state_ == STATE_CELL_BLOCK && !add_comment_line(pending_, l))
        return out_of_memory("Out of memory for comments");
      continue;
    }
    bool continued = false;
    // A trailing '&' continues the card into the next line whatever that line's indentation. For
    // example, "1 0 -1 &" becomes "1 0 -1" and is joined to the next line.
    if (card_.len > 0 && card_.data[card_.len - 1] == '&') {
      --card_.len;
      card_.trim_trailing_blanks();
      continued = true;
    } else {
      // Five or more leading columns, with tabs counted to their stop, make the line a
      // continuation.
      int cols = leading_columns(l);
      if (cols >= k_continuation_columns) {
        continued = true;
      } else if (cols > 0 && lenient_continuation(l)) {
        VEXO_LOG_WARN("line %d: indented by fewer than five columns but cannot start a card here; "
                      "read as a continuation of the card on line %d",
                      l.number, card_line_);
        continued = true;
      }
    }
    if (!continued) break;
    pending_.clear();  // comments between a card and its continuation are dropped
    // The continuation's leading blanks are dropped, and one space separates it from the text
    // before it.
    if (!card_.push(' ') || !append_piece(first_nonblank(l), l.end))
      return out_of_memory("Out of memory for the card text");
    consume(l);
  }

  // A '&' on the card's last line has nothing after it to join, so it is removed; the warning
  // names the line just consumed.
  if (card_.len > 0 && card_.data[card_.len - 1] == '&') {
    VEXO_LOG_WARN("line %d: '&' continues the card into a blank line or the end of the deck; ignored",
                  line_no_ - 1);
    --card_.len;
    card_.trim_trailing_blanks();
  }
  return true;
}

// pending_ lives in the scratch arena that reset_scratch is about to free, so it is first copied
// to the stack, or to the heap when it holds 4096 bytes or more.
bool Reader::finish_card() {
  // The comments read after this card belong to the next one; they survive
  // the scratch reset through a copy.
  if (pending_.len < 4096) {
    char carry[4096];
    size_t n = pending_.len;
    if (n) std::memcpy(carry, pending_.data, n);
    return reset_scratch(carry, n);
  }
  char* carry = static_cast<char*>(std::malloc(pending_.len));
  if (!carry) return out_of_memory("Out of memory for comments");
  size_t n = pending_.len;
  std::memcpy(carry, pending_.data, n);
  bool ok = reset_scratch(carry, n);
  std::free(carry);
  return ok;
}

// Leading spaces are skipped first, so the first character tested is the card's first non-blank
// one.
bool Reader::parse_card() {
  const char* text = card_.data;
  while (*text == ' ') ++text;

  // Vertical input puts a '#' in columns 1-5 and lists entries down the page.
  if (*text == '#')
    return fail(VEXO_ERR_UNSUPPORTED, "%s: vertical input format ('#' in columns 1-5) is not supported", fn_);
  const char* cursor = text;
  const char* w = nullptr;
  // A READ card is recognised by its first token, compared without regard to case.
  size_t n = mcnp_lexer_get_next_token(&cursor, &w);
  if (n > 0 && word_is(w, n, "read"))
    return fail(VEXO_ERR_UNSUPPORTED, "%s: READ cards (input taken from other files) are not supported", fn_);

  switch (state_) {
    case STATE_CELL_BLOCK: return parse_cell_card(text);
    case STATE_SURFACE_BLOCK: return parse_surface_card(text);
    case STATE_DATA_BLOCK: return parse_data_card(text);
    default: return true;
  }
}

// The first word that starts the cell parameters: one of the known keywords,
// or any word beginning with a letter (or '*' and a letter, as *TRCL and
// *FILL), since geometry holds only numbers, signs, '#', ':' and parentheses.
// This also catches keywords separated from their value by a blank ("u 3").
bool starts_parameters(const char* w, size_t n) {
  // For example, "imp:n=1", "u=3" and "*trcl" start the parameters, while "-1", "#5" and "(2:3)"
  // stay in the geometry.
  if (mcnp_lexer_is_parameter_keyword(w, n)) return true;
  return is_letter(w[0]) || (w[0] == '*' && n > 1 && is_letter(w[1]));
}

// Joins the words of [from, to) with single blanks after `prefix`, into the
// persistent arena; NULL when nothing results.
char* join_words(arena_t* arena, const char* prefix, const char* from, const char* to, bool& ok) {
  // For example, with prefix "LIKE" and source "2 but" (5 characters), need is 4+1+5 = 10 and the
  // result is "LIKE 2 but". With an empty prefix no space comes before the first word.
  size_t len = std::strlen(prefix);
  // Words and the blanks between them never outgrow their source text; one
  // more blank may follow the prefix.
  size_t need = len + 1 + (size_t)(to - from);
  auto* out = static_cast<char*>(arena_alloc_align(arena, need + 1, 1));
  if (!out) {
    ok = false;
    return nullptr;
  }
  std::memcpy(out, prefix, len);
  const char* cursor = from;
  const char* w = nullptr;
  while (cursor < to) {
    size_t n = mcnp_lexer_get_next_token(&cursor, &w);
    // The lexer scans the NUL-terminated card text, so it can return a word lying past `to`; the
    // test stops before any word at or beyond the split.
    if (n == 0 || w >= to) break;
    if (len) out[len++] = ' ';
    std::memcpy(out + len, w, n);
    len += n;
  }
  out[len] = '\0';
  return len ? out : nullptr;
}

// Fields are read in card order: the number, then the material or LIKE, then the density when the
// material is not 0. After that the geometry is split from the parameters.
bool Reader::parse_cell_card(const char* text) {
  const char* cursor = text;
  const char* w = nullptr;
  size_t n = mcnp_lexer_get_next_token(&cursor, &w);
  if (n == 0) return fail(VEXO_ERR_PARSE_ERROR, "Truncated cell card: no cell ID");
  if (n >= k_token_limit) return fail(VEXO_ERR_PARSE_ERROR, "Cell card: token too long (%zu)", n);
  int32_t id = 0;
  if (!mcnp_parse_integer(w, n, &id) || id <= 0)
    return fail(VEXO_ERR_PARSE_ERROR, "%s: cell number must be an integer from 1 to 2147483647, not '%.*s'", fn_,
                (int)n, w);

  n = mcnp_lexer_get_next_token(&cursor, &w);
  if (n == 0) return fail(VEXO_ERR_PARSE_ERROR, "Cell %d: missing material ID", id);
  if (n >= k_token_limit) return fail(VEXO_ERR_PARSE_ERROR, "Cell %d: material token too long (%zu)", id, n);
  // A LIKE cell has no material or density of its own, so both stay 0.
  bool like = word_is(w, n, "like");
  int32_t mat = 0;
  double density = 0.0;
  if (!like) {
    if (!mcnp_parse_integer(w, n, &mat) || mat < 0)
      return fail(VEXO_ERR_PARSE_ERROR, "%s: cell %d: material must be a number of 0 or more, not '%.*s'", fn_, id,
                  (int)n, w);
    // Material 0 marks a void cell, which has no density word.
    if (mat != 0) {
      n = mcnp_lexer_get_next_token(&cursor, &w);
      if (n == 0) return fail(VEXO_ERR_PARSE_ERROR, "Cell %d: missing density for material %d", id, mat);
      if (n >= k_token_limit)
        return fail(VEXO_ERR_PARSE_ERROR, "Cell %d: density token too long (%zu)", id, n);
      if (!mcnp_parse_number(w, n, &density))
        return fail(VEXO_ERR_PARSE_ERROR, "%s: cell %d: density is not a number: '%.*s'", fn_, id, (int)n, w);
    }
  }

  // Geometry runs from here to the first parameter word. In a LIKE cell the
  // template number and BUT belong to the geometry text.
  const char* geometry_begin = cursor;
  const char* split = nullptr;
  const char* scan = cursor;
  // The template number and an optional BUT are stepped over in the scan. Otherwise BUT, which
  // begins with a letter, would be taken as the start of the parameters.
  if (like) {
    n = mcnp_lexer_get_next_token(&scan, &w);
    int32_t tmpl = 0;
    if (n == 0 || !mcnp_parse_integer(w, n, &tmpl) || tmpl <= 0)
      return fail(VEXO_ERR_PARSE_ERROR, "%s: cell %d: LIKE must be followed by a cell number", fn_, id);
    const char* after = scan;
    n = mcnp_lexer_get_next_token(&after, &w);
    if (n > 0 && word_is(w, n, "but")) scan = after;
  }
  while (!split) {
    n = mcnp_lexer_get_next_token(&scan, &w);
    if (n == 0) break;
    if (starts_parameters(w, n)) split = w;
  }
  const char* card_end = card_.data + card_.len;
  // When there are no parameters, the split is at the card's end and the parameter text comes out
  // NULL.
  if (!split) split = card_end;

  auto* cell = static_cast<mcnp_cell_t*>(arena_alloc(&ctx_->arena, sizeof(mcnp_cell_t)));
  if (!cell) return out_of_memory("Out of memory allocating cell");
  bool ok = true;
  cell->cell_id = id;
  cell->material_id = mat;
  cell->density = density;
  cell->line = card_line_;
  // For example, "10 1 -2.7 -1 2 imp:n=1" gives the geometry "-1 2" and the parameters "imp:n=1".
  // "11 like 10 but mat=2" gives the geometry "LIKE 10 but" and the parameters "mat=2".
  cell->geometry_definition = join_words(&ctx_->arena, like ? "LIKE" : "", geometry_begin, split, ok);
  cell->parameters = join_words(&ctx_->arena, "", split, card_end, ok);
  // comments_ holds the comments carried over from after the previous card together with the
  // cell-block comment lines read before this card.
  cell->comments = keep_text(&ctx_->arena, comments_.data, comments_.len, ok);
  // Only the '$' text of the card's last physical line is kept, trimmed at both ends; an empty
  // remainder gives NULL.
  if (inline_begin_) {
    const char* b = inline_begin_;
    while (b < inline_end_ && is_line_blank(*b)) ++b;
    cell->inline_comment = keep_text(&ctx_->arena, b, (size_t)(trimmed_end(b, inline_end_) - b), ok);
  }
  if (!ok) return out_of_memory("Out of memory allocating cell");
  return append_record(ctx_->cells, ctx_->cell_count, ctx_->cell_capacity, cell, &ctx_->cell_map, id);
}

bool Reader::parse_surface_card(const char* text) {
  const char* cursor = text;
  const char* w = nullptr;
  size_t n = mcnp_lexer_get_next_token(&cursor, &w);
  if (n == 0) return fail(VEXO_ERR_PARSE_ERROR, "Truncated surface card: no surface ID");
  mcnp_boundary_type_t boundary = SURFACE_TRANSMISSIVE;
  // A '*' prefix makes the surface reflective and a '+' prefix makes it white; without a prefix it
  // stays transmissive.
  if (*w == '*' || *w == '+') {
    boundary = *w == '*' ? SURFACE_REFLECTIVE : SURFACE_WHITE;
    ++w, --n;
  }
  if (n == 0 || n >= k_token_limit)
    return fail(VEXO_ERR_PARSE_ERROR, "Surface card: invalid surface ID token (len=%zu)", n);
  int32_t id = 0;
  if (!mcnp_parse_integer(w, n, &id) || id <= 0)
    return fail(VEXO_ERR_PARSE_ERROR, "%s: surface number must be an integer from 1 to 2147483647, not '%.*s'",
                fn_, (int)n, w);

  int32_t transform = 0, periodic = 0;
  n = mcnp_lexer_get_next_token(&cursor, &w);
  if (n >= k_token_limit) return fail(VEXO_ERR_PARSE_ERROR, "Surface %d: token too long (%zu)", id, n);
  int32_t v = 0;
  // An optional integer before the mnemonic: a positive value is a transform number, a negative
  // value names a periodic partner by its magnitude, and 0 sets neither.
  if (n > 0 && mcnp_parse_integer(w, n, &v)) {
    // -INT32_MIN has no int32 value, so the negation below could not hold it.
    if (v == INT32_MIN)
      return fail(VEXO_ERR_PARSE_ERROR, "%s: surface %d: periodic partner '%.*s' is out of range", fn_, id,
                  (int)n, w);
    if (v > 0) {
      transform = v;
    } else if (v < 0) {
      boundary = SURFACE_PERIODIC;
      periodic = -v;
    }
    n = mcnp_lexer_get_next_token(&cursor, &w);
  }
  if (n == 0) return fail(VEXO_ERR_PARSE_ERROR, "Surface %d: missing type mnemonic", id);
  if (!is_letter(*w))
    return fail(VEXO_ERR_PARSE_ERROR, "%s: surface %d: '%.*s' is not a surface type", fn_, id,
                (int)(n > 40 ? 40 : n), w);

  auto* surf = static_cast<mcnp_surface_t*>(arena_alloc(&ctx_->arena, sizeof(mcnp_surface_t)));
  if (!surf) return out_of_memory("Out of memory allocating surface");
  bool ok = true;
  surf->surface_id = id;
  surf->boundary_type = boundary;
  surf->transform_id = transform;
  surf->periodic_surface_id = periodic;
  surf->line = card_line_;
  surf->mnemonic = keep_text(&ctx_->arena, w, n, ok);
  while (*cursor == ' ') ++cursor;
  surf->coefficients_str = keep_text(&ctx_->arena, cursor, std::strlen(cursor), ok);
  if (!ok) return out_of_memory("Out of memory for surface line copy");
  return append_record(ctx_->surfaces, ctx_->surface_count, ctx_->surface_capacity, surf, &ctx_->surface_map, id);
}

// The number after a card name such as "m12" or "*tr3": true when the rest
// of the name is all digits, with the value (or -1 when it overflows).
bool name_number(const char* p, size_t n, int64_t* out) {
  // For example, "12" gives 12, "12a" and "" give false, and a run of digits too long for
  // mcnp_parse_integer gives -1.
  if (n == 0) return false;
  for (size_t i = 0; i < n; ++i)
    if (!is_digit(p[i])) return false;
  int32_t v = 0;
  *out = mcnp_parse_integer(p, n, &v) ? v : -1;
  return true;
}

bool Reader::parse_data_card(const char* text) {
  const char* cursor = text;
  const char* w = nullptr;
  size_t n = mcnp_lexer_get_next_token(&cursor, &w);
  // A card with no token stores nothing.
  if (n == 0) return true;
  while (*cursor == ' ') ++cursor;
  const char* rest = cursor;
  size_t rest_len = std::strlen(rest);
  bool ok = true;
  int64_t number = 0;

  bool star = *w == '*';
  // For example, "m12" becomes material 12. "m0", "mt1" and "*m1" are not materials and fall
  // through to the later checks.
  if (!star && n > 1 && lower(w[0]) == 'm' && name_number(w + 1, n - 1, &number) && number != 0) {
    // M0 holds default library settings, not a material.
    if (number < 0)
      return fail(VEXO_ERR_PARSE_ERROR, "%s: material number of '%.*s' is out of range", fn_, (int)n, w);
    auto* mat = static_cast<mcnp_material_t*>(arena_alloc(&ctx_->arena, sizeof(mcnp_material_t)));
    if (!mat) return out_of_memory("Out of memory allocating material");
    mat->material_id = (int)number;
    mat->line = card_line_;
    mat->definition = keep_text(&ctx_->arena, rest, rest_len, ok);
    if (!ok) return out_of_memory("Out of memory allocating material");
    return append_record(ctx_->materials, ctx_->material_count, ctx_->material_capacity, mat, &ctx_->material_map,
                         (int32_t)number);
  }
  size_t skip = star ? 1 : 0;
  // "tr3" and "*tr3" are transforms. Requiring more than two characters after any '*' ensures at
  // least one digit follows "tr".
  if (n > skip + 2 && starts_with_ci(w + skip, n - skip, "tr") && name_number(w + skip + 2, n - skip - 2, &number)) {
    // Catches "tr0" as well as the -1 that name_number gives on overflow.
    if (number <= 0)
      return fail(VEXO_ERR_PARSE_ERROR, "%s: transformation number of '%.*s' must be from 1 to 2147483647", fn_,
                  (int)n, w);
    auto* tr = static_cast<mcnp_transform_t*>(arena_alloc(&ctx_->arena, sizeof(mcnp_transform_t)));
    if (!tr) return out_of_memory("Out of memory allocating transform");
    tr->transform_id = (int)number;
    tr->is_star = star ? 1 : 0;
    tr->line = card_line_;
    tr->definition = keep_text(&ctx_->arena, rest, rest_len, ok);
    if (!ok) return out_of_memory("Out of memory allocating transform");
    return append_record(ctx_->transforms, ctx_->transform_count, ctx_->transform_capacity, tr, &ctx_->transform_map,
                         (int32_t)number);
  }

  // Any other card is kept under its name as written, with no number map, so it can only be found
  // through the array.
  auto* card = static_cast<mcnp_data_card_t*>(arena_alloc(&ctx_->arena, sizeof(mcnp_data_card_t)));
  if (!card) return out_of_memory("Out of memory allocating data card");
  card->line = card_line_;
  card->name = keep_text(&ctx_->arena, w, n, ok);
  card->definition = keep_text(&ctx_->arena, rest, rest_len, ok);
  if (!ok) return out_of_memory("Out of memory allocating data card");
  return append_record(ctx_->data_cards, ctx_->data_card_count, ctx_->data_card_capacity, card, nullptr, 0);
}

// ---------------------------------------------------------------------------
// Mapping

// 0, or the errno of the failing step.
int map_file(const char* filename, mapped_file_t* mf) {
  *mf = mapped_file_t{nullptr, 0, -1};
  // Returns 0 on success, or the errno of the step that failed, after closing the descriptor.
  int fd = ::open(filename, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  int err = 0;
  // A directory is reported as EISDIR; any other non-regular file, such as a pipe, as EINVAL.
  if (::fstat(fd, &st) != 0)
    err = errno;
  else if (S_ISDIR(st.st_mode))
    err = EISDIR;
  else if (!S_ISREG(st.st_mode) || st.st_size < 0)
    err = EINVAL;
  if (err) {
    ::close(fd);
    return err;
  }
  mf->fd = fd;
  mf->size = (size_t)st.st_size;
  // An empty file keeps its descriptor but has no content; read_deck then reads "" as the deck.
  if (mf->size == 0) return 0;  // mmap refuses length 0; an empty file reads as an empty deck
  // The mapping is read-only and private, so writes to the file by others need not show in this
  // copy.
  void* p = ::mmap(nullptr, mf->size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) {
    err = errno;
    ::close(fd);
    *mf = mapped_file_t{nullptr, 0, -1};
    return err;
  }
  (void)::posix_madvise(p, mf->size, POSIX_MADV_SEQUENTIAL);
  mf->content = static_cast<const char*>(p);
  return 0;
}

// Both parts are checked separately, which covers a zero-size file that has a descriptor but no
// mapping.
void unmap_file(mapped_file_t* mf) {
  if (mf->content) ::munmap(const_cast<char*>(mf->content), mf->size);
  if (mf->fd >= 0) ::close(mf->fd);
  *mf = mapped_file_t{nullptr, 0, -1};
}

// `fn` labels error messages, and `name` becomes the context's source file name. On failure the
// context is destroyed and *out is left unchanged.
bool read_deck(const char* fn, const char* name, const char* data, size_t size, mcnp_context_t** out) {
  mcnp_context_t* ctx = mcnp_context_create(name);
  if (!ctx) return false;
  bool ok;
  try {
    Reader reader(fn, data ? data : "", size, ctx);
    ok = reader.run();
  } catch (const std::bad_alloc&) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s: out of memory", fn);
    ok = false;
  }
  if (!ok) {
    mcnp_context_destroy(ctx);
    return false;
  }
  *out = ctx;
  return true;
}

}  // namespace

// The record numbered `id` through its number -> position map, or null.
template <class Record>
Record* find_by_number(const vexo_int_map_t& map, Record* const* records, int32_t id) {
  // The map stores each record's position in the array, and a negative result means the number is
  // absent.
  const int32_t i = int_map_get(map, id);
  return i < 0 ? nullptr : records[i];
}

}  // namespace vexo

extern "C" {

// calloc starts every count, capacity and array at zero, so the record arrays begin empty and grow
// on their first append. On any failure, what was set up is released and NULL is returned with an
// out-of-memory detail.
mcnp_context_t* mcnp_context_create(const char* filename) {
  auto* ctx = static_cast<mcnp_context_t*>(std::calloc(1, sizeof(mcnp_context_t)));
  bool ok = ctx && arena_init(&ctx->arena) && arena_init_with_size(&ctx->scratch, MCNP_SCRATCH_ARENA_SIZE);
  if (ok) {
    ctx->title_card = arena_strdup(&ctx->arena, vexo::k_placeholder_title);
    ctx->source_filename = filename ? arena_strdup(&ctx->arena, filename) : nullptr;
    ok = ctx->title_card && (!filename || ctx->source_filename) &&
         vexo::int_map_init(ctx->cell_map, vexo::k_first_map_capacity) &&
         vexo::int_map_init(ctx->surface_map, vexo::k_first_map_capacity) &&
         vexo::int_map_init(ctx->material_map, vexo::k_first_map_capacity) &&
         vexo::int_map_init(ctx->transform_map, vexo::k_first_map_capacity);
  }
  if (!ok) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "mcnp_context_create: out of memory");
    if (ctx) {
      vexo::int_map_free(ctx->cell_map);
      vexo::int_map_free(ctx->surface_map);
      vexo::int_map_free(ctx->material_map);
      vexo::int_map_free(ctx->transform_map);
      arena_free(&ctx->arena);
      arena_free(&ctx->scratch);
      std::free(ctx);
    }
    return nullptr;
  }
  VEXO_LOG_INFO("Created MCNP context for file: %s", filename ? filename : "unknown");
  return ctx;
}

// Every record and string lives in ctx->arena, so freeing the arena frees them all. A null ctx is
// ignored.
void mcnp_context_destroy(mcnp_context_t* ctx) {
  if (!ctx) return;
  VEXO_LOG_INFO("Destroying MCNP context for file: %s", ctx->source_filename ? ctx->source_filename : "unknown");
  vexo::int_map_free(ctx->cell_map);
  vexo::int_map_free(ctx->surface_map);
  vexo::int_map_free(ctx->material_map);
  vexo::int_map_free(ctx->transform_map);
  arena_free(&ctx->arena);
  arena_free(&ctx->scratch);
  std::free(ctx);
}

// Returns 1 or 0. *out_context is set to NULL first, so it stays NULL whenever 0 is returned.
int mcnp_parse_file(const char* filename, mcnp_context_t** out_context) {
  if (out_context) *out_context = nullptr;
  if (!filename || !out_context) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "mcnp_parse_file: %s is NULL", filename ? "out_context" : "filename");
    return 0;
  }
  mapped_file_t mf;
  if (int err = vexo::map_file(filename, &mf)) {
    // Only a missing file is reported as FILE_NOT_FOUND; every other mapping failure is reported
    // as FILE_READ.
    vexo_set_error_detail(err == ENOENT ? VEXO_ERR_FILE_NOT_FOUND : VEXO_ERR_FILE_READ,
                          "ERROR: Could not open or map file: %s", filename);
    VEXO_LOG_ERROR("ERROR: Could not open or map file: %s", filename);
    return 0;
  }
  bool ok = vexo::read_deck("mcnp_parse_file", filename, mf.content, mf.size, out_context);
  // The mapping can be released at once because every record copies its text into the context's
  // arena.
  vexo::unmap_file(&mf);
  return ok ? 1 : 0;
}

int mcnp_parse_string(const char* input, size_t len, mcnp_context_t** out_context) {
  if (out_context) *out_context = nullptr;
  if (!input || !out_context) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "mcnp_parse_string: %s is NULL", input ? "out_context" : "input");
    return 0;
  }
  // A len of 0 means the input is NUL-terminated. With an explicit len, a NUL inside the range is
  // reported as a parse error.
  if (len == 0) len = std::strlen(input);
  return vexo::read_deck("mcnp_parse_string", nullptr, input, len, out_context) ? 1 : 0;
}

// A null context gives nullptr, as does a cell number the deck never defined.
mcnp_cell_t* mcnp_context_find_cell(const mcnp_context_t* ctx, int32_t cell_id) {
  return ctx ? vexo::find_by_number(ctx->cell_map, ctx->cells, cell_id) : nullptr;
}

mcnp_surface_t* mcnp_context_find_surface(const mcnp_context_t* ctx, int32_t surface_id) {
  return ctx ? vexo::find_by_number(ctx->surface_map, ctx->surfaces, surface_id) : nullptr;
}

mcnp_material_t* mcnp_context_find_material(const mcnp_context_t* ctx, int32_t material_id) {
  return ctx ? vexo::find_by_number(ctx->material_map, ctx->materials, material_id) : nullptr;
}

mcnp_transform_t* mcnp_context_find_transform(const mcnp_context_t* ctx, int32_t transform_id) {
  return ctx ? vexo::find_by_number(ctx->transform_map, ctx->transforms, transform_id) : nullptr;
}

}  // extern "C"
