// MCNP cell geometry: tokens, precedence, parentheses, complements, #n
// placeholders, LIKE n BUT, refusals, and points classified against the
// trees of a few cells.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geom_lexer.h"
#include "geom_parser.h"
#include "mcnp_conv_fixture.hpp"
#include "vexo_cell_complement.h"

namespace {

using mcnp_test::convert_surfaces;

// The fixture converts one shared surface deck before each test, and every parse resolves its
// surface numbers against that system. Surfaces 6 and 9 are left out, so a reference to 6 must
// fail as unknown.
class GeomParser : public mcnp_test::quiet_test {
 protected:
  // Planes x = 1 ... x = 8 and a sphere 99 (the numbers in the cases).
  void SetUp() override {
    mcnp_test::quiet_test::SetUp();
    // Surface 10 exists, so "10.1" can only lex as a number and never as a surface reference.
    conv_ = convert_surfaces("1 px 1\n2 px 2\n3 px 3\n4 px 4\n5 px 5\n7 px 7\n8 px 8\n10 px 10\n99 so 1");
    ASSERT_TRUE(conv_.ok) << vexo_get_error_detail();
    sys_ = conv_.sys.get();
  }

  // The tree as text: +n / -n for leaves, & | ~ for the operations, #n for
  // an unresolved cell complement.
  std::string render(vexo_node_id_t id) const {
    // An id without a node renders as "?", so a bad child shows up inside the text instead of
    // crashing the comparison.
    const vexo_node_t* n = vexo_get_node(sys_, id);
    if (!n) return "?";
    switch (VEXO_NODE_OP(n)) {
      case VEXO_OP_PRIMITIVE: {
        // The sense is printed as stored on the leaf. An enclosing complement stays a separate "~"
        // and is not folded into its leaves' signs.
        int effective = n->data.primitive.sense;  // as written: the leaf's own sense
        return (effective < 0 ? "-" : "+") + std::to_string(n->data.primitive.mc_surface_id);
      }
      case VEXO_OP_UNION: return "(" + render(n->data.op.left) + " | " + render(n->data.op.right) + ")";
      case VEXO_OP_INTERSECTION: return "(" + render(n->data.op.left) + " & " + render(n->data.op.right) + ")";
      case VEXO_OP_COMPLEMENT:
        // A complement without an operand is a #n placeholder. Its cell number is found by
        // scanning cell_refs for this node, and "#?" means no record points at it.
        if (n->data.op.left == VEXO_INVALID_ID) {
          for (size_t i = 0; i < sys_->cell_refs.count; ++i)
            if (sys_->cell_refs.data[i].placeholder_node == id)
              return "#" + std::to_string(sys_->cell_refs.data[i].referenced_cell_id);
          return "#?";
        }
        return "~" + render(n->data.op.left);
      default: return "?";
    }
  }

  // The default cell 9 is the number the failure messages expect. Clearing the detail first keeps
  // a message from an earlier parse from satisfying a later check.
  vexo_node_id_t parse(const char* text, int cell = 9) {
    vexo_clear_error_detail();
    return parse_mcnp_geometry_with_like(sys_, text, cell, nullptr, nullptr);
  }

  mcnp_test::converted conv_;
  vexo_system_t* sys_ = nullptr;
};

TEST_F(GeomParser, LexerTokens) {
  // "#  7" and "- 5" allow spaces after the sign. The "$" comment and the "c note" after -8
  // produce no tokens. Keywords take their "=value" with them, except that after "rho=" the "-1"
  // comes back as a surface reference.
  const char* text = "#  7 - 5 (10.1:+3) # like BUT fill=1 u=2 mat=3 rho=-1 imp:n=1 & $ comment\n -8 c note\n 2";
  const geometry_token_type_t want[] = {
      GEOM_TOKEN_CELL_REF,   GEOM_TOKEN_SURFACE_REF, GEOM_TOKEN_LPAREN,   GEOM_TOKEN_NUMBER,
      GEOM_TOKEN_UNION,      GEOM_TOKEN_SURFACE_REF, GEOM_TOKEN_RPAREN,   GEOM_TOKEN_COMPLEMENT,
      GEOM_TOKEN_LIKE,       GEOM_TOKEN_BUT,         GEOM_TOKEN_FILL,     GEOM_TOKEN_UNIVERSE,
      // "rho=" ends at the sign: the value is a token of its own.
      GEOM_TOKEN_MATERIAL,   GEOM_TOKEN_DENSITY,     GEOM_TOKEN_SURFACE_REF, GEOM_TOKEN_IMPORTANCE,
      GEOM_TOKEN_INTERSECTION,
      GEOM_TOKEN_SURFACE_REF, GEOM_TOKEN_SURFACE_REF, GEOM_TOKEN_END};
  geometry_lexer_t lx;
  geom_lexer_init(&lx, text, sys_);
  // A lexer that has not been given a cell reports -1 for the current cell.
  EXPECT_EQ(lx.current_cell_id, -1);
  std::vector<geometry_token_t> got;
  for (size_t i = 0; i < sizeof want / sizeof want[0]; ++i) {
    // Each token is copied out of the returned pointer before the next call, so that all values
    // can be checked afterwards. Index 17 is -8 and index 18 is 2, just before the end token.
    got.push_back(*geom_lexer_next_token(&lx));
    EXPECT_EQ(got.back().type, want[i]) << "token " << i;
  }
  EXPECT_EQ(got[0].value.cell_id, 7);
  EXPECT_EQ(got[1].value.surface_id, 5);
  EXPECT_TRUE(got[1].negative);
  EXPECT_DOUBLE_EQ(got[3].value.number, 10.1);
  EXPECT_EQ(got[5].value.surface_id, 3);
  EXPECT_FALSE(got[5].negative);
  EXPECT_EQ(got[17].value.surface_id, 8);
  EXPECT_TRUE(got[17].negative);
  EXPECT_EQ(got[18].value.surface_id, 2);

  // Numbers of 32 characters, or too large for a surface, are error tokens.
  for (const char* bad : {"12345678901234567890123456789012", "99999999999", "#99999999999"}) {
    geom_lexer_init(&lx, bad, sys_);
    EXPECT_EQ(geom_lexer_next_token(&lx)->type, GEOM_TOKEN_ERROR) << bad;
    EXPECT_STREQ(lx.error_msg, "Invalid number at position 0");
    EXPECT_EQ(lx.parse_errors, 0);
  }
}

// Juxtaposition (intersection) binds tighter than ':' (union), and both group to the left. "1 : 2
// 3" gives +1 | (+2 & +3). A '#' complements only the group that follows it: in "# (1 : 2) 3" the
// 3 stays outside the complement.
TEST_F(GeomParser, PrecedenceParenthesesAndComplements) {
  struct Case {
    const char* text;
    const char* tree;
  } const cases[] = {
      {"1 -2 : 3", "((+1 & -2) | +3)"},
      {"-1 (2 : 3)", "(-1 & (+2 | +3))"},
      {"1 2 3", "((+1 & +2) & +3)"},
      {"1 : 2 : 3", "((+1 | +2) | +3)"},
      {"1 : 2 3", "(+1 | (+2 & +3))"},
      {"(1 : 2) 3", "((+1 | +2) & +3)"},
      {"((1))", "+1"},
      {"- 5", "-5"},
      {"+5", "+5"},
      {"#(1 -2)", "~(+1 & -2)"},
      {"# (1 : 2) 3", "(~(+1 | +2) & +3)"},
      {"1 #(2 : -3) -4", "((+1 & ~(+2 | -3)) & -4)"},
      {"##1", "~#1"},
      {"1 -2 $ note", "(+1 & -2)"},
      {"1\n   -2:\n 3", "((+1 & -2) | +3)"},
      {"1 c note\n 2", "(+1 & +2)"},
      // Cell keywords met in the text are passed over with their value.
      {"1 imp:n 1 -2 u=3", "(+1 & -2)"},
      {"-1 #7 : # 8", "((-1 & #7) | #8)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    vexo_node_id_t root = parse(c.text);
    ASSERT_NE(root, VEXO_INVALID_ID) << vexo_get_error_detail();
    // The rendered text shows the exact shape of the tree, so a change in grouping or
    // associativity fails here even when it would classify points alike.
    EXPECT_EQ(render(root), c.tree);
  }
}

// A lone reference resolves to the surface's existing leaf: pos_node for "5" and "+5", neg_node
// for "-5".
TEST_F(GeomParser, SurfaceReferencesAreTheSurfaceLeaves) {
  const vexo_surface_entry_t* s5 = nullptr;
  for (size_t i = 0; i < sys_->surfaces.count; ++i)
    if (sys_->surfaces.data[i].mc_surface_id == 5) s5 = &sys_->surfaces.data[i];
  ASSERT_NE(s5, nullptr);
  EXPECT_EQ(parse("-5"), s5->neg_node);
  EXPECT_EQ(parse("5"), s5->pos_node);
  // The node count is taken after the first parses, so the check shows that a repeated reference
  // also allocates nothing.
  size_t nodes = sys_->nodes.count;
  EXPECT_EQ(parse("+5"), s5->pos_node);
  EXPECT_EQ(sys_->nodes.count, nodes);  // a lone reference makes no node
}

// Cell 42 refers to cells 7 and 8. Each #n becomes a complement with no operand, material 0 and a
// box of plus or minus 1e30. It is recorded in cell_refs in text order, together with the cell
// that refers to it.
TEST_F(GeomParser, CellComplementsArePlaceholders) {
  vexo_node_id_t root = parse("1 #7 : #  8", 42);
  ASSERT_NE(root, VEXO_INVALID_ID) << vexo_get_error_detail();
  ASSERT_EQ(sys_->cell_refs.count, 2u);
  const int32_t referenced[2] = {7, 8};
  for (size_t i = 0; i < 2; ++i) {
    const vexo_cell_ref_t& r = sys_->cell_refs.data[i];
    EXPECT_EQ(r.referenced_cell_id, referenced[i]);
    EXPECT_EQ(r.referencing_cell_id, 42);
    const vexo_node_t* n = vexo_get_node(sys_, r.placeholder_node);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(VEXO_NODE_OP(n), VEXO_OP_COMPLEMENT);
    EXPECT_EQ(n->material_id, 0u);
    EXPECT_EQ(n->data.op.left, VEXO_INVALID_ID);
    EXPECT_EQ(n->bbox.min_x, -1e30);
    EXPECT_EQ(n->bbox.max_z, 1e30);
  }
  EXPECT_EQ(render(root), "((+1 & #7) | #8)");

  // Freeing the references empties the array and releases its storage. A null system is accepted
  // there. Recording with a null system returns VEXO_INVALID_ID with VEXO_ERR_NULL_ARG.
  vexo_free_cell_refs(sys_);
  EXPECT_EQ(sys_->cell_refs.count, 0u);
  EXPECT_EQ(sys_->cell_refs.capacity, 0u);
  EXPECT_EQ(sys_->cell_refs.data, nullptr);
  vexo_free_cell_refs(nullptr);
  EXPECT_EQ(vexo_record_cell_complement(nullptr, 1, 2), VEXO_INVALID_ID);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
}

// LIKE n BUT is reported through the two outputs and VEXO_GEOM_LIKE_PENDING without adding nodes.
// The clause is the text after BUT, and it is empty when nothing follows or when BUT is absent, as
// in "LIKE 5".
TEST_F(GeomParser, LikeButIsReportedNotBuilt) {
  struct Case {
    const char* text;
    int like;
    const char* clause;
  } const cases[] = {
      {"LIKE 4 BUT", 4, ""},
      {"like 12 but mat=3 rho=-2.0", 12, "mat=3 rho=-2.0"},
      {"LIKE 5", 5, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int like = -1;
    const char* clause = "unset";
    size_t nodes = sys_->nodes.count;
    EXPECT_EQ(parse_mcnp_geometry_with_like(sys_, c.text, 3, &like, &clause), VEXO_GEOM_LIKE_PENDING);
    EXPECT_EQ(like, c.like);
    ASSERT_NE(clause, nullptr);
    EXPECT_STREQ(clause, c.clause);
    EXPECT_EQ(sys_->nodes.count, nodes);
  }
  // The outputs are cleared for an ordinary cell.
  int like = -1;
  const char* clause = "unset";
  // For an ordinary geometry the outputs are reset to 0 and null rather than left at their
  // sentinel values.
  EXPECT_NE(parse_mcnp_geometry_with_like(sys_, "1", 3, &like, &clause), VEXO_INVALID_ID);
  EXPECT_EQ(like, 0);
  EXPECT_EQ(clause, nullptr);
}

// Every case returns VEXO_INVALID_ID with VEXO_ERR_PARSE_ERROR, and the message is matched as a
// substring. Empty text, unbalanced parentheses and bodies with no meaningful content fail a
// syntax check before parsing. The parser's messages give the 0-based position: in "1 -2 abc 3",
// 'abc' starts at 5.
TEST_F(GeomParser, MalformedTextFailsTheCellNamingIt) {
  struct Case {
    const char* text;
    const char* message;  // part of the recorded message after the cell
  } const cases[] = {
      // Bad tokens fail the cell instead of cutting the expression short.
      {"1 -2 abc 3", "Parse errors in cell 9: unexpected 'abc' at position 5"},
      {"1 -2 & 3", "Parse errors in cell 9: unexpected '&' at position 5"},
      {"1 -", "Parse errors in cell 9: unexpected '-' at position 2"},
      {"1 : : 2", "Parse errors in cell 9: unexpected ':' at position 4"},
      {"1 :", "Parse errors in cell 9: expression ends where a surface, '#' or '(' is expected"},
      {"#", "Parse errors in cell 9: expression ends where"},
      {"1 BUT", "Parse errors in cell 9: unexpected 'BUT'"},
      {"(1) ()", "Parse errors in cell 9: unexpected ')' at position 5"},
      {"1 \xC3\xA9", "Parse errors in cell 9: unexpected '?' at position 2"},
      // Numbers are not operands; facets of macrobodies are not supported.
      {"-10.1", "Parse errors in cell 9: macrobody facet reference -10.1 at position 0 is not supported"},
      {"1 2.3", "Parse errors in cell 9: macrobody facet reference 2.3 at position 2 is not supported"},
      {"1 1e5", "Parse errors in cell 9: 1e5 at position 2 is not a surface number"},
      {"1 12345678901234567890123456789012", "Parse errors in cell 9: Invalid number at position 2"},
      {"1 99 6", "Parse errors in cell 9: Unknown surface 6 in cell 9"},
      {"LIKE BUT", "Parse errors in cell 9: unexpected 'BUT' at position 5 where a cell number after LIKE"},
      {"LIKE 4 5", "Parse errors in cell 9: unexpected '5' at position 7 where BUT is expected"},
      {"1 LIKE 4 BUT", "Parse errors in cell 9: unexpected 'LIKE' at position 2"},
      {"(LIKE 4 BUT)", "Parse errors in cell 9: LIKE at position 1 does not begin the geometry"},
      {"$ only a comment", "Parse errors in cell 9: geometry holds only comments"},
      // Checked before parsing.
      {"", "Geometry syntax error in cell 9: Empty geometry expression"},
      {"1 (2", "Geometry syntax error in cell 9: Unmatched opening parenthesis (1 unclosed)"},
      {"1 2)", "Geometry syntax error in cell 9: Unmatched closing parenthesis at position 3"},
      {"( ) $", "Geometry syntax error in cell 9: No meaningful content in geometry expression"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse(c.text), VEXO_INVALID_ID);
    EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_PARSE_ERROR);
    EXPECT_NE(std::string(vexo_get_error_detail()).find(c.message), std::string::npos) << vexo_get_error_detail();
  }
  // Null text counts as a parse error, while a null system is a null-argument error.
  EXPECT_EQ(parse_mcnp_geometry_with_like(sys_, nullptr, 9, nullptr, nullptr), VEXO_INVALID_ID);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_PARSE_ERROR);
  EXPECT_EQ(parse_mcnp_geometry_with_like(nullptr, "1", 9, nullptr, nullptr), VEXO_INVALID_ID);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
}

// Exactly VEXO_GEOM_MAX_DEPTH nested parentheses still parse, and one more level is rejected with
// a message that names 500. A chain of 100000 '#' before one surface must also come back as a
// parse error.
TEST_F(GeomParser, NestingIsBounded) {
  std::string deep(VEXO_GEOM_MAX_DEPTH, '(');
  deep += "1" + std::string(VEXO_GEOM_MAX_DEPTH, ')');
  EXPECT_NE(parse(deep.c_str()), VEXO_INVALID_ID) << vexo_get_error_detail();
  std::string deeper(VEXO_GEOM_MAX_DEPTH + 1, '(');
  deeper += "1" + std::string(VEXO_GEOM_MAX_DEPTH + 1, ')');
  EXPECT_EQ(parse(deeper.c_str()), VEXO_INVALID_ID);
  EXPECT_NE(std::string(vexo_get_error_detail()).find("nest deeper than 500"), std::string::npos);
  std::string hashes(100000, '#');
  hashes += "1";
  EXPECT_EQ(parse(hashes.c_str()), VEXO_INVALID_ID);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_PARSE_ERROR);
}

// The check returns false and writes its message into the caller's buffer. Null text with a null
// buffer just returns false. A body of "$$", which is only comments, has no meaningful content.
TEST_F(GeomParser, SyntaxCheck) {
  char msg[64];
  EXPECT_TRUE(validate_geometry_syntax("1 (2 : 3)", msg, sizeof msg));
  EXPECT_FALSE(validate_geometry_syntax("((1)", msg, sizeof msg));
  EXPECT_STREQ(msg, "Unmatched opening parenthesis (1 unclosed)");
  EXPECT_FALSE(validate_geometry_syntax("1 2)", msg, sizeof msg));
  EXPECT_STREQ(msg, "Unmatched closing parenthesis at position 3");
  EXPECT_FALSE(validate_geometry_syntax(nullptr, nullptr, 0));
  EXPECT_FALSE(validate_geometry_syntax("$$", msg, sizeof msg));
  EXPECT_STREQ(msg, "No meaningful content in geometry expression");
}

// Points against the trees of a few cells over a sphere, a plane, a
// cylinder and a second plane; the inside of each cell is worked out from
// its expression by hand.
TEST_F(GeomParser, CellsClassifyPoints) {
  // The deck is a sphere of radius 5 at the origin, the plane z = 0, a z-axis cylinder of radius 2
  // and the plane x = 1. For example, (3, 0, 1) lies in the ball (9 + 1 < 25), above the plane and
  // outside the cylinder, so "-1 (-2 : 3)" holds it.
  auto conv = convert_surfaces("1 so 5\n2 pz 0\n3 cz 2\n4 px 1");
  ASSERT_TRUE(conv.ok) << vexo_get_error_detail();
  vexo_system_t* sys = conv.sys.get();
  struct Point {
    double x, y, z;
  };
  struct Cell {
    const char* text;
    std::vector<Point> inside, outside;
  } const cells[] = {
      // Upper half of the ball.
      {"-1 2", {{0, 0, 1}, {3, 0, 3}}, {{0, 0, -1}, {0, 0, 6}}},
      // The ball without the part of the cylinder above the plane.
      {"-1 (-2 : 3)", {{0, 0, -1}, {3, 0, 1}}, {{0, 0, 1}, {0, 0, 6}}},
      // The same region written with a complement.
      {"-1 #(2 -3)", {{0, 0, -1}, {3, 0, 1}}, {{0, 0, 1}, {0, 0, 6}}},
      // Inside the cylinder or left of x = 1.
      {"-3 : -4", {{0, 0, 100}, {-10, -10, 0}}, {{3, 0, 0}}},
      // Right of x = 1 inside the cylinder above the plane within the ball.
      {"-1 2 -3 4", {{1.5, 0, 1}}, {{0.5, 0, 1}, {1.5, 0, -1}, {2.5, 0, 1}}},
  };
  for (const Cell& c : cells) {
    SCOPED_TRACE(c.text);
    // Each tree is parsed into the new system and then evaluated directly with
    // vexo_contains_point; no cell is added for it.
    vexo_node_id_t root = parse_mcnp_geometry_with_like(sys, c.text, 1, nullptr, nullptr);
    ASSERT_NE(root, VEXO_INVALID_ID) << vexo_get_error_detail();
    for (const Point& p : c.inside)
      EXPECT_TRUE(vexo_contains_point(sys, root, p.x, p.y, p.z)) << p.x << ' ' << p.y << ' ' << p.z;
    for (const Point& p : c.outside)
      EXPECT_FALSE(vexo_contains_point(sys, root, p.x, p.y, p.z)) << p.x << ' ' << p.y << ' ' << p.z;
  }
}

}  // namespace
