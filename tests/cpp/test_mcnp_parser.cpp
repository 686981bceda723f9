// The MCNP deck reader: cards, blocks, continuation, comments, records, and
// every deck of the test corpus.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "mcnp_lexer.h"
#include "mcnp_parser.h"
#include "vexo_error.h"
#include "vexo_interrupt.h"
#include "vexo_log.h"
#include "vexo_test_support.hpp"

namespace {

// Lets a std::unique_ptr free a parse context through mcnp_context_destroy.
struct ContextDeleter {
  void operator()(mcnp_context_t* c) const { mcnp_context_destroy(c); }
};
using Context = std::unique_ptr<mcnp_context_t, ContextDeleter>;

// Corpus decks live under the mcnp directory of the test data.
std::string deck_path(const char* name) { return std::string(VEXO_TESTDATA_DIR) + "/mcnp/" + name; }

// Reads a deck that must be accepted.
Context read_ok(const std::string& text) {
  // mcnp_parse_string returns 1 on success. On failure the Context comes back empty, so callers
  // still ASSERT_TRUE before using it.
  mcnp_context_t* ctx = nullptr;
  EXPECT_EQ(mcnp_parse_string(text.data(), text.size(), &ctx), 1) << vexo_get_error_detail() << "\n" << text;
  return Context(ctx);
}

// Reads a deck that must be refused; returns the message.
std::string read_fails(const std::string& text, int code) {
  // The pointer starts as its own address, a value that is not null. The later EXPECT_EQ therefore
  // proves the reader writes null on failure instead of leaving the variable untouched.
  mcnp_context_t* ctx = reinterpret_cast<mcnp_context_t*>(&ctx);  // must be reset to NULL
  // Clears any earlier detail, so a message left over from an earlier call cannot satisfy the
  // checks below.
  vexo_clear_error_detail();
  EXPECT_EQ(mcnp_parse_string(text.data(), text.size(), &ctx), 0) << text;
  EXPECT_EQ(ctx, nullptr);
  EXPECT_EQ(vexo_get_last_error(), code) << vexo_get_error_detail();
  return vexo_get_error_detail();
}

// Splits on whitespace, so texts that differ only in spacing compare equal. Null gives an empty
// list.
std::vector<std::string> words(const char* s) {
  std::vector<std::string> out;
  if (!s) return out;
  std::istringstream in(s);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Maps null to "<null>", so optional fields can be compared with EXPECT_EQ and printed when they
// differ.
std::string str(const char* s) { return s ? s : "<null>"; }

// Quiet logs: error decks are expected here.
class McnpParser : public vexo_test::quiet_log_test {};

TEST_F(McnpParser, CellCardFields) {
  auto ctx = read_ok("title\n1 0 -1 imp:n=1 $ inner \n2 3 -2.5 1 -2 (3:4) #1 u=2 vol=5\n");
  ASSERT_TRUE(ctx);
  EXPECT_STREQ(ctx->title_card, "title");
  ASSERT_EQ(ctx->cell_count, 2u);
  const mcnp_cell_t* c1 = ctx->cells[0];
  EXPECT_EQ(c1->cell_id, 1);
  EXPECT_EQ(c1->material_id, 0);
  EXPECT_EQ(c1->density, 0.0);
  EXPECT_STREQ(c1->geometry_definition, "-1");
  EXPECT_STREQ(c1->parameters, "imp:n=1");
  EXPECT_STREQ(c1->inline_comment, "inner");
  EXPECT_EQ(c1->line, 2);
  const mcnp_cell_t* c2 = ctx->cells[1];
  EXPECT_EQ(c2->material_id, 3);
  EXPECT_DOUBLE_EQ(c2->density, -2.5);
  EXPECT_STREQ(c2->geometry_definition, "1 -2 (3:4) #1");
  EXPECT_STREQ(c2->parameters, "u=2 vol=5");
  EXPECT_EQ(c2->inline_comment, nullptr);
  EXPECT_EQ(c2->comments, nullptr);
}

// In each case the geometry ends at the first word that is not part of a geometry expression. The
// expected values also show that LIKE is stored in upper case, while BUT keeps the case it was
// written in.
TEST_F(McnpParser, ParametersStartAtTheFirstWord) {
  // Keywords separated from their values by blanks belong to the parameters,
  // as do *TRCL and *FILL; a cell without parameters has none.
  struct Case {
    const char* card;
    const char* geometry;
    const char* parameters;
  } const cases[] = {
      {"1 0 -1 2 u 3 imp:n 1", "-1 2", "u 3 imp:n 1"},
      {"1 0 -1 *trcl=(0 0 1 30 60 90)", "-1", "*trcl=(0 0 1 30 60 90)"},
      {"1 0 -1 *FILL=2 (0 0 0 30 60 90)", "-1", "*FILL=2 (0 0 0 30 60 90)"},
      {"1 0 -1 fill 3", "-1", "fill 3"},
      {"1 0 -1 : 2 #(3 -4)", "-1 : 2 #(3 -4)", nullptr},
      {"1 0 IMP:N=0", nullptr, "IMP:N=0"},
      {"2 LIKE 1 BUT mat=3 rho=-2.0", "LIKE 1 BUT", "mat=3 rho=-2.0"},
      {"2 like 1 but trcl=(1 0 0)", "LIKE 1 but", "trcl=(1 0 0)"},
      {"2 Like 1 But", "LIKE 1 But", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.card);
    auto ctx = read_ok(std::string("t\n") + c.card + "\n");
    ASSERT_TRUE(ctx);
    ASSERT_EQ(ctx->cell_count, 1u);
    EXPECT_EQ(str(ctx->cells[0]->geometry_definition), str(c.geometry));
    EXPECT_EQ(str(ctx->cells[0]->parameters), str(c.parameters));
  }
  // A LIKE ... BUT cell reads no material or density fields of its own, so both stay 0.
  auto like = read_ok("t\n2 LIKE 1 BUT mat=3 rho=-2.0\n");
  EXPECT_EQ(like->cells[0]->material_id, 0);
  EXPECT_EQ(like->cells[0]->density, 0.0);
}

// Leading blank lines are skipped; the first line with text becomes the title, trimmed of blanks
// and CR, even though it looks like a comment.
TEST_F(McnpParser, TitleIsTheFirstLineWhateverItHolds) {
  auto ctx = read_ok("\n\n  c this comment is the title  \r\n1 0 -1\n");
  ASSERT_TRUE(ctx);
  EXPECT_STREQ(ctx->title_card, "c this comment is the title");
  EXPECT_EQ(ctx->cell_count, 1u);
  EXPECT_EQ(ctx->message, nullptr);
}

// The MESSAGE block runs up to the first blank line and keeps its newlines and indentation; the
// title comes on the line after that blank line.
TEST_F(McnpParser, MessageBlockPrecedesTheTitle) {
  auto ctx = read_ok("MESSAGE: xsdir=x1\n  more options\n\nThe Title\n1 0 -1\n\n1 so 1\n");
  ASSERT_TRUE(ctx);
  EXPECT_STREQ(ctx->title_card, "The Title");
  EXPECT_STREQ(ctx->message, "MESSAGE: xsdir=x1\n  more options\n");
  ASSERT_EQ(ctx->cell_count, 1u);
  ASSERT_EQ(ctx->surface_count, 1u);

  // Lower case and CRLF; a "message:" line after the title is no message.
  auto crlf = read_ok("message: a\r\n\r\nTitle\r\n1 0 -1\r\n");
  EXPECT_STREQ(crlf->title_card, "Title");
  auto late = read_ok("Title\nc message: not a block\n1 0 -1\n");
  EXPECT_EQ(late->message, nullptr);
  EXPECT_EQ(late->cell_count, 1u);

  std::string msg = read_fails("MESSAGE: never ends\nmore\n", VEXO_ERR_PARSE_ERROR);
  EXPECT_NE(msg.find("line 1"), std::string::npos) << msg;
  EXPECT_NE(msg.find("MESSAGE"), std::string::npos) << msg;
  msg = read_fails("MESSAGE: x\n\n\n", VEXO_ERR_PARSE_ERROR);
  EXPECT_NE(msg.find("no title card"), std::string::npos) << msg;
}

TEST_F(McnpParser, ContinuationLines) {
  struct Case {
    const char* deck;
    const char* geometry;
    const char* parameters;
  } const cases[] = {
      // '&' continues onto a line starting in column 1
      {"t\n1 0 -1 &\n2 imp:n=1\n", "-1 2", "imp:n=1"},
      // five leading blanks continue without '&'
      {"t\n1 0 -1\n     2 imp:n=1\n", "-1 2", "imp:n=1"},
      // a tab reaches column 9: a continuation too
      {"t\n1 0 -1\n\timp:n=1\n", "-1", "imp:n=1"},
      {"t\n1 0 -1\n  \t2\n", "-1 2", nullptr},
      // '&' before a '$' comment still continues
      {"t\n1 0 -1 & $ note\n2\n", "-1 2", nullptr},
      // an '&' inside the comment does not
      {"t\n1 0 -1 $ a & b\n     2\n", "-1 2", nullptr},
      // comment lines between a card and its continuation are skipped
      {"t\n1 0 -1 &\nc between\n2\n", "-1 2", nullptr},
      {"t\n1 0 -1\nc between\n     2\n", "-1 2", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck);
    auto ctx = read_ok(c.deck);
    ASSERT_TRUE(ctx);
    ASSERT_EQ(ctx->cell_count, 1u);
    EXPECT_EQ(str(ctx->cells[0]->geometry_definition), str(c.geometry));
    EXPECT_EQ(str(ctx->cells[0]->parameters), str(c.parameters));
  }
}

// When a card spans lines, the '$' comment of its last line wins ("second", trimmed). Cell 3's
// continuation line has none, so its "kept" comment is lost and the result is null.
TEST_F(McnpParser, InlineCommentComesFromTheLastLine) {
  auto ctx = read_ok("t\n1 0 -1 $ first\n     2 $  second  \n3 0 1 $ kept\n     -4\n");
  ASSERT_EQ(ctx->cell_count, 2u);
  EXPECT_STREQ(ctx->cells[0]->inline_comment, "second");
  EXPECT_EQ(ctx->cells[1]->inline_comment, nullptr);
}

TEST_F(McnpParser, BlankLinesEndBlocks) {
  // A line of blanks, however many, ends the block; the card after it is the
  // first card of the next block, not a continuation and not lost.
  const char* separators[] = {"", "   ", "        ", "\t", "     \r"};
  for (const char* sep : separators) {
    SCOPED_TRACE(std::string("separator '") + sep + "'");
    // Builds three blocks split by the separator line, so every block must end up with exactly one
    // card.
    std::string deck = std::string("t\n1 0 -1\n") + sep + "\n1 so 1\n" + sep + "\nm1 1001 1\n";
    auto ctx = read_ok(deck);
    ASSERT_TRUE(ctx);
    ASSERT_EQ(ctx->cell_count, 1u);
    EXPECT_STREQ(ctx->cells[0]->geometry_definition, "-1");
    ASSERT_EQ(ctx->surface_count, 1u);
    EXPECT_STREQ(ctx->surfaces[0]->mnemonic, "so");
    EXPECT_STREQ(ctx->surfaces[0]->coefficients_str, "1");
    ASSERT_EQ(ctx->material_count, 1u);
  }
  // A dangling '&' does not swallow the block separator.
  auto amp = read_ok("t\n1 0 -1 &\n\n1 so 1\n");
  ASSERT_EQ(amp->cell_count, 1u);
  EXPECT_STREQ(amp->cells[0]->geometry_definition, "-1");
  EXPECT_EQ(amp->surface_count, 1u);
}

// m1 goes to the materials and the blank line after it ends the data block. The notes line and m2
// are never read, so both counts stay low.
TEST_F(McnpParser, NothingIsReadAfterTheDataBlock) {
  auto ctx = read_ok("t\n1 0 -1\n\n1 so 1\n\nm1 1001 1\n\nnotes: m2 8016 1\nm2 8016 1\n");
  EXPECT_EQ(ctx->material_count, 1u);
  EXPECT_EQ(ctx->data_card_count, 0u);
}

TEST_F(McnpParser, ShortIndentContinuesOnlyWhenNoCardCouldStart) {
  // A line indented by one to four columns is a card for MCNP. It is read as
  // a continuation only when it cannot be a card of its block here.
  auto ctx = read_ok(
      "t\n"
      "1 0 -1 fill=1\n"
      "2 0 -2 lat=1 fill=0:1 0:1 0:0\n"
      "    1 1\n"          // would repeat cell 1
      "    1 2\n"          // would repeat cell 1 again
      "3 0 #1 #2\n"
      "    #4 #5\n"        // no cell number
      "4 0 1\n"
      "  5 0 2\n"          // a genuine card indented two columns
      "    fill=3\n"       // no cell number
      "\n"
      "1 so 1\n"
      "  2 so 2\n"         // a genuine surface card
      "  1.5 2\n"          // no surface card shape
      "\n"
      "m1 1001 1\n"
      "   8016 2\n");      // a data card name starts with a letter
  ASSERT_TRUE(ctx);
  ASSERT_EQ(ctx->cell_count, 5u);
  // The two "    1 ..." lines would repeat cell 1's number, so they join cell 2's fill array
  // instead of starting cards.
  EXPECT_EQ(words(ctx->cells[1]->parameters),
            (std::vector<std::string>{"lat=1", "fill=0:1", "0:1", "0:0", "1", "1", "1", "2"}));
  EXPECT_STREQ(ctx->cells[2]->geometry_definition, "#1 #2 #4 #5");
  // "  5 0 2" can start a cell, so it becomes cell 5. The "fill=3" line cannot, so it joins cell
  // 5's parameters.
  EXPECT_EQ(ctx->cells[4]->cell_id, 5);
  EXPECT_STREQ(ctx->cells[4]->parameters, "fill=3");
  ASSERT_EQ(ctx->surface_count, 2u);
  // "  2 so 2" has the shape of a surface card and becomes surface 2. "  1.5 2" does not, so it
  // continues surface 2.
  EXPECT_STREQ(ctx->surfaces[1]->coefficients_str, "2 1.5 2");
  ASSERT_EQ(ctx->material_count, 1u);
  EXPECT_STREQ(ctx->materials[0]->definition, "1001 1 8016 2");
}

// Comment lines gather until the next cell starts and are kept with it. A comment between a card
// and its '&' continuation is dropped, and "   c" with three leading blanks still counts as a
// comment.
TEST_F(McnpParser, CommentsAttachToTheNextCell) {
  auto ctx = read_ok(
      "t\n"
      "c before one\n"
      "C   also before one\n"
      "1 0 -1\n"
      "c after one\n"
      "2 0 1 &\n"
      "c dropped: between card and continuation\n"
      "  -3\n"
      "   c indented comment\n"
      "3 0 2\n");
  ASSERT_TRUE(ctx);
  ASSERT_EQ(ctx->cell_count, 3u);
  EXPECT_STREQ(ctx->cells[0]->comments, "c before one\nC   also before one\n");
  EXPECT_STREQ(ctx->cells[1]->comments, "c after one\n");
  EXPECT_STREQ(ctx->cells[1]->geometry_definition, "1 -3");
  EXPECT_STREQ(ctx->cells[2]->comments, "c indented comment\n");
}

TEST_F(McnpParser, CommentLineFormsRecognised) {
  struct Case {
    const char* line;
    bool comment;
  } const cases[] = {
      {"c", true}, {"C", true}, {"c text", true}, {"c\ttext", true}, {"  c text", true},
      {"$ only a dollar comment", true}, {"cz 5", false}, {"c/z 1 2 3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // In the data block a comment line adds no card; any other line does.
    auto ctx = read_ok(std::string("t\n1 0 -1\n\n1 px 0\n\n") + c.line + "\nmode n\n");
    ASSERT_TRUE(ctx);
    // For example, "cz 5" is not a comment, so it gives the data cards cz and mode; a comment line
    // leaves only mode.
    EXPECT_EQ(ctx->data_card_count, c.comment ? 1u : 2u);
  }
}

// A leading '*' marks a reflective surface and '+' a white one. A negative second number names a
// periodic partner (7), a positive one a transformation (2), and 0 neither. The mnemonic keeps its
// case, a tab inside the coefficients becomes one blank while runs of blanks stay, and a card
// without coefficients stores null.
TEST_F(McnpParser, SurfaceCards) {
  struct Case {
    const char* card;
    int id;
    mcnp_boundary_type_t boundary;
    int transform;
    int periodic;
    const char* mnemonic;
    const char* coefficients;
  } const cases[] = {
      {"*5 px 3", 5, SURFACE_REFLECTIVE, 0, 0, "px", "3"},
      {"+5 px 3", 5, SURFACE_WHITE, 0, 0, "px", "3"},
      {"5 -7 px 3", 5, SURFACE_PERIODIC, 0, 7, "px", "3"},
      {"5 2 px 3", 5, SURFACE_TRANSMISSIVE, 2, 0, "px", "3"},
      {"5 0 PX 3", 5, SURFACE_TRANSMISSIVE, 0, 0, "PX", "3"},
      {"12 C/Z  1.0\t2.0   3.0", 12, SURFACE_TRANSMISSIVE, 0, 0, "C/Z", "1.0 2.0   3.0"},
      {"99999999 so 1", 99999999, SURFACE_TRANSMISSIVE, 0, 0, "so", "1"},
      {"7 rpp", 7, SURFACE_TRANSMISSIVE, 0, 0, "rpp", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.card);
    auto ctx = read_ok(std::string("t\n1 0 -1\n\n") + c.card + "\n");
    ASSERT_TRUE(ctx);
    ASSERT_EQ(ctx->surface_count, 1u);
    const mcnp_surface_t* s = ctx->surfaces[0];
    EXPECT_EQ(s->surface_id, c.id);
    EXPECT_EQ(s->boundary_type, c.boundary);
    EXPECT_EQ(s->transform_id, c.transform);
    EXPECT_EQ(s->periodic_surface_id, c.periodic);
    EXPECT_STREQ(s->mnemonic, c.mnemonic);
    EXPECT_EQ(str(s->coefficients_str), str(c.coefficients));
    EXPECT_EQ(s->comments, nullptr);
  }
}

// Only M cards numbered above 0 become materials, and M22's five-blank continuation joins its
// definition. *tr3 and TR4 become transformations; M0 and trcl, which carries no number, stay as
// plain data cards.
TEST_F(McnpParser, DataCards) {
  auto ctx = read_ok(
      "t\n1 0 -1\n\n1 so 1\n\n"
      "m1 1001.80c 2 8016.80c 1\n"
      "mt1 lwtr.10t\n"
      "M0 nlib=80c\n"
      "*tr3 0 0 0 30 60 90\n"
      "TR4 1 2 3\n"
      "trcl 1 2\n"
      "M22\n"
      "     26000 1\n"
      "mode n p\n");
  ASSERT_TRUE(ctx);
  ASSERT_EQ(ctx->material_count, 2u);
  EXPECT_EQ(ctx->materials[0]->material_id, 1);
  EXPECT_STREQ(ctx->materials[0]->definition, "1001.80c 2 8016.80c 1");
  EXPECT_EQ(ctx->materials[1]->material_id, 22);
  EXPECT_STREQ(ctx->materials[1]->definition, "26000 1");
  ASSERT_EQ(ctx->transform_count, 2u);
  EXPECT_EQ(ctx->transforms[0]->transform_id, 3);
  EXPECT_EQ(ctx->transforms[0]->is_star, 1);
  EXPECT_STREQ(ctx->transforms[0]->definition, "0 0 0 30 60 90");
  EXPECT_EQ(ctx->transforms[1]->transform_id, 4);
  EXPECT_EQ(ctx->transforms[1]->is_star, 0);
  // Everything else is kept as written, in order.
  std::vector<std::string> names;
  for (size_t i = 0; i < ctx->data_card_count; ++i) names.push_back(ctx->data_cards[i]->name);
  EXPECT_EQ(names, (std::vector<std::string>{"mt1", "M0", "trcl", "mode"}));
  EXPECT_STREQ(ctx->data_cards[1]->definition, "nlib=80c");
  EXPECT_STREQ(ctx->data_cards[3]->definition, "n p");
}

TEST_F(McnpParser, LargeUserNumbersUseMapsNotArrays) {
  auto ctx = read_ok(
      "t\n99999999 7 -1.0 -99999999\n2 0 99999999\n\n"
      "99999999 2147483 so 1\n*1 px 0\n\n"
      "m99999999 1001 1\n*tr2147483 0 0 0\nm5 8016 1\n");
  ASSERT_TRUE(ctx);
  ASSERT_NE(mcnp_context_find_cell(ctx.get(), 99999999), nullptr);
  EXPECT_EQ(mcnp_context_find_cell(ctx.get(), 99999999)->material_id, 7);
  EXPECT_EQ(mcnp_context_find_cell(ctx.get(), 2)->line, 3);
  EXPECT_EQ(mcnp_context_find_cell(ctx.get(), 3), nullptr);
  ASSERT_NE(mcnp_context_find_surface(ctx.get(), 99999999), nullptr);
  EXPECT_EQ(mcnp_context_find_surface(ctx.get(), 99999999)->transform_id, 2147483);
  EXPECT_EQ(mcnp_context_find_surface(ctx.get(), 1)->boundary_type, SURFACE_REFLECTIVE);
  ASSERT_NE(mcnp_context_find_material(ctx.get(), 99999999), nullptr);
  EXPECT_EQ(mcnp_context_find_material(ctx.get(), 5)->line, 10);
  ASSERT_NE(mcnp_context_find_transform(ctx.get(), 2147483), nullptr);
  EXPECT_EQ(mcnp_context_find_transform(ctx.get(), 2147483)->is_star, 1);
  EXPECT_EQ(mcnp_context_find_material(nullptr, 1), nullptr);
  // The records of this deck fit in the first block of the persistent arena:
  // nothing was sized by the numbers.
  EXPECT_EQ(arena_total_allocated(&ctx->arena), (size_t)ARENA_DEFAULT_BLOCK_SIZE);
  // The cell map stays at 4096 bytes or less even with an id of 99999999, so its size does not
  // follow the numbers.
  EXPECT_LE(ctx->cell_map.capacity * sizeof(vexo_int_map_entry_t), 4096u);
}

// Both cards with the same number are kept in order; lookup by number returns the first.
TEST_F(McnpParser, RepeatedNumbersKeepEveryCardAndFindTheFirst) {
  auto ctx = read_ok("t\n1 0 -1\n1 0 -2\n\n1 so 1\n1 so 2\n");
  ASSERT_EQ(ctx->cell_count, 2u);
  EXPECT_STREQ(mcnp_context_find_cell(ctx.get(), 1)->geometry_definition, "-1");
  ASSERT_EQ(ctx->surface_count, 2u);
  EXPECT_STREQ(mcnp_context_find_surface(ctx.get(), 1)->coefficients_str, "1");
}

TEST_F(McnpParser, MalformedDecksNameTheCard) {
  struct Case {
    const char* deck;
    int line;
    const char* text;     // part of the message
    const char* preview;  // start of the card as quoted
  } const cases[] = {
      {"t\n1 0 -1\nabc 0 1\n", 3, "cell number", "'abc 0 1'"},
      {"t\n0 0 -1\n", 2, "cell number", "'0 0 -1'"},
      {"t\n-4 0 -1\n", 2, "cell number", "'-4 0 -1'"},
      {"t\n1\n", 2, "Cell 1: missing material ID", "'1'"},
      {"t\n1 2\n", 2, "Cell 1: missing density for material 2", "'1 2'"},
      {"t\n1 -2 -1 1\n", 2, "material must be", "'1 -2 -1 1'"},
      {"t\n1 2 x1 1\n", 2, "density is not a number", "'1 2 x1 1'"},
      {"t\n1 like but\n", 2, "LIKE must be followed", "'1 like but'"},
      {"t\n1 0 -1\n\nx so 1\n", 4, "surface number", "'x so 1'"},
      {"t\n1 0 -1\n\n*\n", 4, "Surface card: invalid surface ID token (len=0)", "'*'"},
      {"t\n1 0 -1\n\n5\n", 4, "Surface 5: missing type mnemonic", "'5'"},
      {"t\n1 0 -1\n\n5 3\n", 4, "Surface 5: missing type mnemonic", "'5 3'"},
      {"t\n1 0 -1\n\n5 1.5 2\n", 4, "is not a surface type", "'5 1.5 2'"},
      {"t\n1 0 -1\n\n5 -2147483648 px 1\n", 4, "out of range", "'5 -2147483648 px 1'"},
      {"t\n1 0 -1\n\n1 so 1\n\ntr0 1 2 3\n", 6, "transformation number", "'tr0 1 2 3'"},
      {"t\n1 0 -1\n\n1 so 1\n\nm99999999999 1001 1\n", 6, "material number", "'m99999999999 1001 1'"},
      // "c$": no blank after the c, so no comment line but a card "c"
      {"t\n1 0 -1\nc$ x\n", 3, "cell number", "'c'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck);
    // Each message must name the card's line, followed by ':', and quote the start of the card.
    std::string msg = read_fails(c.deck, VEXO_ERR_PARSE_ERROR);
    EXPECT_NE(msg.find(c.text), std::string::npos) << msg;
    EXPECT_NE(msg.find("line " + std::to_string(c.line) + ":"), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.preview), std::string::npos) << msg;
  }
}

// Number fields of 200 digits are refused, and each message names the field. The third message
// also shows the preview cut short.
TEST_F(McnpParser, LongTokensAreRefused) {
  std::string long_number(200, '1');
  std::string msg = read_fails("t\n" + long_number + " 0 -1\n", VEXO_ERR_PARSE_ERROR);
  EXPECT_NE(msg.find("Cell card: token too long (200)"), std::string::npos) << msg;
  msg = read_fails("t\n1 " + long_number + " -1\n", VEXO_ERR_PARSE_ERROR);
  EXPECT_NE(msg.find("Cell 1: material token too long (200)"), std::string::npos) << msg;
  msg = read_fails("t\n1 1 " + long_number + " -1\n", VEXO_ERR_PARSE_ERROR);
  EXPECT_NE(msg.find("Cell 1: density token too long (200)"), std::string::npos) << msg;
  // The preview is cut to the first characters.
  EXPECT_NE(msg.find("...'"), std::string::npos) << msg;
  // Long words that are not numbers are no problem, nor are long lines.
  std::string long_line = "t\n1 0 -1 " + std::string(100000, ' ') + "imp:n=1\n\n1 so 1\n\nm1 1001.80c " +
                          std::string(5000, '2') + ".5\n";
  auto ctx = read_ok(long_line);
  ASSERT_TRUE(ctx);
  EXPECT_STREQ(ctx->cells[0]->parameters, "imp:n=1");
  // "1001.80c " is 9 characters and the number after it is 5000 twos plus ".5", which makes 5002.
  EXPECT_EQ(std::strlen(ctx->materials[0]->definition), 9u + 5002u);
}

// READ cards are refused as unsupported in any block, and a line with '#' in the first columns is
// refused as vertical format. The message begins with the function name.
TEST_F(McnpParser, UnsupportedInputIsRefusedByName) {
  std::string msg = read_fails("t\n1 0 -1\nREAD FILE=cells.i\n", VEXO_ERR_UNSUPPORTED);
  EXPECT_EQ(msg.rfind("mcnp_parse_string: READ cards", 0), 0u) << msg;
  EXPECT_NE(msg.find("line 3: 'READ FILE=cells.i'"), std::string::npos) << msg;
  msg = read_fails("t\n1 0 -1\n\n1 so 1\n\nread file=mats noecho\n", VEXO_ERR_UNSUPPORTED);
  EXPECT_NE(msg.find("line 6"), std::string::npos) << msg;
  msg = read_fails("t\n1 0 -1\n\n1 so 1\n\n#  imp:n\n   1  1\n", VEXO_ERR_UNSUPPORTED);
  EXPECT_NE(msg.find("vertical input format"), std::string::npos) << msg;
  EXPECT_NE(msg.find("line 6"), std::string::npos) << msg;
}

// The same deck written with CRLF, with tabs, and with UTF-8 text must give the same records as
// the LF version. Materials are compared word by word, because tabs can change their spacing.
TEST_F(McnpParser, CrlfTabsAndUtf8ReadLikePlainText) {
  auto lf = read_ok("t\n1 1 -2.0 -1\n     imp:n=1 $ x\n\n1 so 1\n\nm1 1001 1\n");
  auto crlf = read_ok("t\r\n1 1 -2.0 -1\r\n     imp:n=1 $ x\r\n\r\n1 so 1\r\n\r\nm1 1001 1\r\n");
  auto tabs = read_ok("t\n1\t1\t-2.0\t-1\n\timp:n=1\t$ x\n\n1\tso\t1\n\t\nm1\t1001 1\n");
  auto utf8 = read_ok("t \xC3\xA9\nc \xE2\x9C\x93 comment\n1 1 -2.0 -1\n     imp:n=1 $ x\n\n1 so 1\n\nm1 1001 1\n");
  for (const Context* c : {&crlf, &tabs, &utf8}) {
    ASSERT_TRUE(*c);
    const mcnp_context_t* ctx = c->get();
    ASSERT_EQ(ctx->cell_count, 1u);
    EXPECT_STREQ(ctx->cells[0]->geometry_definition, lf->cells[0]->geometry_definition);
    EXPECT_STREQ(ctx->cells[0]->parameters, lf->cells[0]->parameters);
    EXPECT_STREQ(ctx->cells[0]->inline_comment, "x");
    ASSERT_EQ(ctx->surface_count, 1u);
    EXPECT_STREQ(ctx->surfaces[0]->coefficients_str, "1");
    ASSERT_EQ(ctx->material_count, 1u);
    EXPECT_EQ(words(ctx->materials[0]->definition), words(lf->materials[0]->definition));
  }
  // The UTF-8 bytes of a comment line are kept unchanged.
  EXPECT_STREQ(utf8->cells[0]->comments, "c \xE2\x9C\x93 comment\n");
}

TEST_F(McnpParser, BinaryAndEmptyInput) {
  std::string nul("t\n1 0 -1\n\0\n", 11);
  std::string msg = read_fails(nul, VEXO_ERR_PARSE_ERROR);
  EXPECT_NE(msg.find("line 3: NUL byte"), std::string::npos) << msg;
  msg = read_fails("   \n\n \r\n", VEXO_ERR_PARSE_ERROR);
  EXPECT_NE(msg.find("deck is empty"), std::string::npos) << msg;
  // A deck that ends right after its title has no cards, and that is no
  // reading error.
  auto title_only = read_ok("only a title");
  ASSERT_TRUE(title_only);
  EXPECT_STREQ(title_only->title_card, "only a title");
  EXPECT_EQ(title_only->cell_count, 0u);
}

TEST_F(McnpParser, LongDecksStopWhenInterrupted) {
  std::string deck = "t\n";
  for (int i = 1; i <= 5000; ++i) deck += std::to_string(i) + " 0 -" + std::to_string(i) + "\n";
  // The interrupt is set before the read starts. It must be cleared again, or the second read of
  // the same 5000-cell deck would fail too.
  vexo_interrupt();
  read_fails(deck, VEXO_ERR_INTERRUPTED);
  vexo_clear_interrupt();
  auto ctx = read_ok(deck);
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->cell_count, 5000u);
}

TEST_F(McnpParser, ContextLifecycle) {
  // A context created with no file name carries a placeholder title and zero counts, and its
  // scratch arena already holds MCNP_SCRATCH_ARENA_SIZE.
  mcnp_context_t* ctx = mcnp_context_create(nullptr);
  ASSERT_NE(ctx, nullptr);
  EXPECT_STREQ(ctx->title_card, "Default Title Card - To be replaced by parser");
  EXPECT_EQ(ctx->source_filename, nullptr);
  EXPECT_EQ(ctx->parse_time, 0);
  EXPECT_EQ(ctx->cell_count, 0u);
  EXPECT_EQ(arena_total_allocated(&ctx->scratch), (size_t)MCNP_SCRATCH_ARENA_SIZE);
  mcnp_context_destroy(ctx);
  mcnp_context_destroy(nullptr);
}

TEST_F(McnpParser, FileErrors) {
  mcnp_context_t* ctx = nullptr;
  EXPECT_EQ(mcnp_parse_file("/nonexistent/deck.i", &ctx), 0);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_FILE_NOT_FOUND);
  EXPECT_STREQ(vexo_get_error_detail(), "ERROR: Could not open or map file: /nonexistent/deck.i");
  // The test data directory can be opened but not read as a deck: FILE_READ, with the output
  // pointer left null.
  EXPECT_EQ(mcnp_parse_file(VEXO_TESTDATA_DIR, &ctx), 0);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_FILE_READ);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_EQ(mcnp_parse_file(nullptr, &ctx), 0);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
  EXPECT_EQ(mcnp_parse_string("t\n", 0, nullptr), 0);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);

  // An empty file maps to nothing and reads as an empty deck.
  char path[] = "/tmp/vexo_empty_deck_XXXXXX";
  // mkstemp creates an empty file and opens it; the descriptor is closed right away because only
  // the path is needed.
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(mcnp_parse_file(path, &ctx), 0);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_PARSE_ERROR);
  EXPECT_NE(std::string(vexo_get_error_detail()).find("mcnp_parse_file: line 1: deck is empty"), std::string::npos)
      << vexo_get_error_detail();
  std::remove(path);
}

// ---------------------------------------------------------------------------
// The corpus

// Counts cards the way a short grep/awk script would, independently of the
// reader: blocks are split at blank lines; a line is a comment when a c
// stands in columns 1-5 followed by a blank (or a '$' is its first
// non-blank), a continuation when columns 1-5 are blank (tabs to multiples
// of 8) or the previous card line ended in '&' before any '$'; every other
// line starts a card. Materials are "m<n>" cards with n > 0 in the third
// block, transformations "tr<n>" and "*tr<n>".
struct Counts {
  // Card counts of one deck. The operators let EXPECT_EQ compare two of them and print both when
  // they differ.
  size_t cells = 0, surfaces = 0, materials = 0, transforms = 0;
  bool operator==(const Counts& o) const {
    return cells == o.cells && surfaces == o.surfaces && materials == o.materials && transforms == o.transforms;
  }
};

std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << "{cells " << c.cells << ", surfaces " << c.surfaces << ", materials " << c.materials << ", TR "
            << c.transforms << "}";
}

// Reads a deck line by line, with no help from the reader, and counts its cell, surface, material
// and transformation cards.
Counts count_cards_by_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) {
    // A CRLF line keeps its CR after getline; removing it lets the regexes treat both line endings
    // alike.
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
  }
  static const std::regex blank(R"(^[ \t\r]*$)");
  // At most four blanks or tabs, then c or C, then nothing or a blank followed by anything: this
  // makes "c" a comment but not "cz". A line whose first non-blank is '$' is also a comment.
  static const std::regex comment(R"(^[ \t]{0,4}[cC]([ \t].*)?$|^[ \t]*\$.*$)");
  static const std::regex message(R"(^[ \t]*[mM][eE][sS][sS][aA][gG][eE]:.*)");
  // An M card with a number above 0, leading zeros allowed, so M0 never counts as a material.
  static const std::regex material(R"(^[mM]0*[1-9][0-9]*$)");
  static const std::regex transform(R"(^\*?[tT][rR][0-9]+$)");
  // Counts leading blank columns: a blank adds one, and a tab moves to the next multiple of 8, so
  // three blanks and a tab give 8.
  auto columns = [](const std::string& l) {
    int col = 0;
    for (char ch : l) {
      if (ch == ' ') ++col;
      else if (ch == '\t') col = (col / 8 + 1) * 8;
      else break;
    }
    return col;
  };

  size_t i = 0;
  while (i < lines.size() && std::regex_match(lines[i], blank)) ++i;
  // Skips a MESSAGE block up to its blank line, then any further blank lines, so the next line is
  // the title.
  if (i < lines.size() && std::regex_match(lines[i], message)) {
    while (i < lines.size() && !std::regex_match(lines[i], blank)) ++i;
    ++i;
    while (i < lines.size() && std::regex_match(lines[i], blank)) ++i;
  }
  ++i;  // the title
  Counts c;
  int block = 0;
  bool ampersand = false;
  // Blank lines close blocks; after the third, the rest of the file is not counted.
  for (; i < lines.size() && block < 3; ++i) {
    const std::string& l = lines[i];
    if (std::regex_match(l, blank)) {
      ++block;
      ampersand = false;
      continue;
    }
    if (std::regex_match(l, comment)) continue;
    // Drops any '$' comment and the blanks that end the line before testing for a closing '&'.
    std::string code = l.substr(0, l.find('$'));
    code.erase(code.find_last_not_of(" \t") + 1);
    // A line continues the card when the previous card line ended in '&' or it has at least 5
    // leading blank columns. The '&' state is updated either way, so a continuation line can
    // itself continue onto the next.
    bool continued = ampersand || columns(l) >= 5;
    ampersand = !code.empty() && code.back() == '&';
    if (continued) continue;
    std::istringstream first(code);
    std::string name;
    // Only the first word is matched against the material and transformation patterns in the data
    // block.
    first >> name;
    if (block == 0) ++c.cells;
    if (block == 1) ++c.surfaces;
    if (block == 2 && std::regex_match(name, material)) ++c.materials;
    if (block == 2 && std::regex_match(name, transform)) ++c.transforms;
  }
  return c;
}

Counts counts_of(const mcnp_context_t* ctx) {
  Counts c;
  c.cells = ctx->cell_count;
  c.surfaces = ctx->surface_count;
  c.materials = ctx->material_count;
  c.transforms = ctx->transform_count;
  return c;
}

const char* const k_corpus[] = {
    "adapter_tinkertoy.mcnp",
    "csg2csg_spheres.i",
    "hfir_core_v4.mcnp",
    "hoogenboom_martin_mc_performance.i",
    "icsbep_heu-comp-inter-003_case-6.i",
    "icsbep_heu-met-fast-001_case-1.i",
    "icsbep_heu-met-fast-026_c-11.i",
    "icsbep_leu-comp-therm-008_case-1.i",
    "icsbep_mix-comp-therm-002_pnl-31.i",
    "icsbep_pu-met-fast-003_case-103.i",
    "icsbep_u233-comp-therm-001_case-3.i",
    "montepy_all_surfaces.imcnp",
    "montepy_big_model.imcnp",
    "montepy_complement_edge.imcnp",
    "montepy_crlf.imcnp",
    "montepy_fusion_tokamak_tori.imcnp",
    "montepy_long_lines.imcnp",
    "montepy_paren_groups.imcnp",
    "montepy_tabs.imcnp",
    "montepy_unicode.imcnp",
    "montepy_universe_data_block.imcnp",
    "montepy_universe_lattice.imcnp",
    "montepy_w17x17_full_height.imcnp",
    "pymcnp_hex_lattice_planes.inp",
    "pymcnp_hex_lattice_rhp.inp",
    "pymcnp_lattice_fill_transform.inp",
    "pymcnp_nested_lattice_like_but.inp",
    "pymcnp_pwrlat_like_but.inp",
};

// Decks whose continuation lines are indented by four columns only; the
// line counter above cannot know them, so their counts come from reading
// the files by hand.
const char* const k_short_indent[] = {"pymcnp_nested_lattice_like_but.inp", "pymcnp_pwrlat_like_but.inp"};

// Each corpus deck must read with a real title, cells and surfaces. Apart from the short-indent
// decks, its counts must equal the line counter's.
TEST_F(McnpParser, CorpusDecksAreReadWithExactCounts) {
  size_t compared = 0;
  for (const char* name : k_corpus) {
    SCOPED_TRACE(name);
    mcnp_context_t* raw = nullptr;
    ASSERT_EQ(mcnp_parse_file(deck_path(name).c_str(), &raw), 1) << vexo_get_error_detail();
    Context ctx(raw);
    EXPECT_STRNE(ctx->title_card, "Default Title Card - To be replaced by parser");
    EXPECT_GT(ctx->cell_count, 0u);
    EXPECT_GT(ctx->surface_count, 0u);
    if (std::find_if(std::begin(k_short_indent), std::end(k_short_indent),
                     [&](const char* s) { return std::strcmp(s, name) == 0; }) != std::end(k_short_indent))
      continue;
    EXPECT_EQ(counts_of(ctx.get()), count_cards_by_lines(deck_path(name)));
    ++compared;
  }
  // Guards against the skip list growing until hardly any deck is checked.
  EXPECT_GE(compared, 8u);
}

TEST_F(McnpParser, CorpusDecksWithShortIndents) {
  // Counted by hand from the files: cells 1-28 and 50, eight surfaces, three
  // M cards; cells 1-13, fourteen surfaces, no M card.
  struct Case {
    const char* name;
    Counts counts;
  } const cases[] = {
      {"pymcnp_pwrlat_like_but.inp", {29, 8, 3, 0}},
      {"pymcnp_nested_lattice_like_but.inp", {13, 14, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mcnp_context_t* raw = nullptr;
    ASSERT_EQ(mcnp_parse_file(deck_path(c.name).c_str(), &raw), 1) << vexo_get_error_detail();
    Context ctx(raw);
    EXPECT_EQ(counts_of(ctx.get()), c.counts);
  }
  mcnp_context_t* raw = nullptr;
  ASSERT_EQ(mcnp_parse_file(deck_path("pymcnp_pwrlat_like_but.inp").c_str(), &raw), 1);
  Context pwr(raw);
  // The 7 x 7 fill array of cell 2 spans two indented lines: 49 universes.
  std::vector<std::string> p = words(mcnp_context_find_cell(pwr.get(), 2)->parameters);
  auto fill = std::find(p.begin(), p.end(), "fill=-3:3");
  ASSERT_NE(fill, p.end());
  // From "fill=-3:3" onward there are two more ranges and then 7 × 7 = 49 universes, so 3 + 49
  // words.
  EXPECT_EQ(p.end() - fill, 3 + 49);
  // Cell 4's complement list also runs over indented lines and ends up as a single geometry
  // string.
  EXPECT_STREQ(mcnp_context_find_cell(pwr.get(), 4)->geometry_definition,
               "#3 #5 #6 #7 #8 #9 #10 #11 #12 #13 #14 #15 #16 #17 #18 #19 #20 #21 #22 #23 #24 #25 #26 #27 #28");
}

TEST_F(McnpParser, CorpusRecordContents) {
  mcnp_context_t* raw = nullptr;
  ASSERT_EQ(mcnp_parse_file(deck_path("montepy_all_surfaces.imcnp").c_str(), &raw), 1) << vexo_get_error_detail();
  Context ctx(raw);
  // Read off the file: a MESSAGE block, then the title.
  EXPECT_STREQ(ctx->message, "MESSAGE: n=test.\niXr\n");
  EXPECT_STREQ(ctx->title_card, "MCNP Test Model for MOAA");
  const mcnp_cell_t* c1 = mcnp_context_find_cell(ctx.get(), 1);
  ASSERT_NE(c1, nullptr);
  EXPECT_EQ(c1->material_id, 1);
  EXPECT_EQ(c1->density, 20.0);
  EXPECT_STREQ(c1->geometry_definition, "-1000");
  EXPECT_STREQ(c1->parameters, "imp:n,p=1 U=350 trcl=5");  // third line starts with a tab
  EXPECT_STREQ(c1->comments, "C cells\nc # hidden vertical Do not touch\nc\n");
  // Cell 5's fill keeps its transformation in parentheses, blanks included.
  EXPECT_STREQ(mcnp_context_find_cell(ctx.get(), 5)->parameters, "imp:n,p=3 fill=350 (1 0 0 )");
  EXPECT_STREQ(mcnp_context_find_surface(ctx.get(), 2035)->coefficients_str,
               "0 0 0  1 0 0  1 1 0  0 1 0 0 0 1  1 0 1  1 1 1  0 1 1 1234 1265 2376 3487 4158 5678");
  EXPECT_EQ(words(mcnp_context_find_material(ctx.get(), 1)->definition),
            (std::vector<std::string>{"92235.80c", "5", "92238.80c", "95"}));
  EXPECT_EQ(words(mcnp_context_find_material(ctx.get(), 2)->definition),
            (std::vector<std::string>{"26054.80c", "5.85", "plib=", "80p", "26056", "91.75", "26057", "2.12",
                                      "26058.80c", "0.28"}));

  // raw is reused; ctx already owns the earlier context, so it is not leaked.
  ASSERT_EQ(mcnp_parse_file(deck_path("hfir_core_v4.mcnp").c_str(), &raw), 1) << vexo_get_error_detail();
  Context hfir(raw);
  // The first line is a title that looks like a commented message.
  EXPECT_STREQ(hfir->title_card, "$ MESSAGE:  xsdir=xsdir68");
  EXPECT_EQ(hfir->message, nullptr);
  const mcnp_transform_t* tr43 = mcnp_context_find_transform(hfir.get(), 43);
  ASSERT_NE(tr43, nullptr);
  EXPECT_EQ(tr43->is_star, 1);
  // The twelve values of the starred transformation are compared word by word.
  EXPECT_EQ(words(tr43->definition), (std::vector<std::string>{"23.09690", "-13.33500", "0.0", "-120", "-210", "90",
                                                                "-30", "-120", "90", "90", "90", "0"}));

  // The deck's material 1 uses the "3r" repeat of the shorthand.
  ASSERT_EQ(mcnp_parse_file(deck_path("montepy_complement_edge.imcnp").c_str(), &raw), 1);
  Context edge(raw);
  ASSERT_GT(edge->material_count, 0u);
}

// The message gives the function name, the reason, and the line with its quoted card, compared in
// full.
TEST_F(McnpParser, VerticalModeDeckIsRefusedNamingTheCard) {
  mcnp_context_t* ctx = nullptr;
  EXPECT_EQ(mcnp_parse_file(deck_path("montepy_vertical_mode.imcnp").c_str(), &ctx), 0);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_UNSUPPORTED);
  std::string msg = vexo_get_error_detail();
  EXPECT_EQ(msg, "mcnp_parse_file: vertical input format ('#' in columns 1-5) is not supported (line 3: '# 2 3')");
}

// Reading a file and reading its bytes as a string must give the same cells. Only the file read
// records source_filename.
TEST_F(McnpParser, StringAndFileReadAlike) {
  std::ifstream in(deck_path("icsbep_leu-comp-therm-008_case-1.i"), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  mcnp_context_t* from_file = nullptr;
  ASSERT_EQ(mcnp_parse_file(deck_path("icsbep_leu-comp-therm-008_case-1.i").c_str(), &from_file), 1);
  Context a(from_file);
  auto b = read_ok(text);
  ASSERT_EQ(a->cell_count, b->cell_count);
  for (size_t i = 0; i < a->cell_count; ++i) {
    EXPECT_STREQ(a->cells[i]->geometry_definition, b->cells[i]->geometry_definition);
    EXPECT_STREQ(a->cells[i]->parameters, b->cells[i]->parameters);
  }
  EXPECT_STREQ(a->source_filename, deck_path("icsbep_leu-comp-therm-008_case-1.i").c_str());
  EXPECT_EQ(b->source_filename, nullptr);
}

}  // namespace
