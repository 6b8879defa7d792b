/*
 * Checks the document printer by building small trees with the Doc factories and comparing what
 * print returns at a given width, byte for byte. The first table covers layout: when a group stays
 * flat, where indentation goes, and when suffixes and trailing spaces are written or dropped. The
 * other tests look at the tree itself through children, kind and has_hardline, at flush_suffixes
 * on its own, and at copying and very deep nesting. The cases share no mutable state, so they can
 * be reordered or extended freely.
 */
#include "server/syntax/format/doc.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kez::format {
namespace {

Doc T(std::string s) { return Doc::text(std::move(s)); }
Doc cat(std::vector<Doc> docs) { return Doc::concat(std::move(docs)); }

struct PrintCase {
  std::string name;
  Doc doc;
  // Counted in characters, not bytes: the two-byte letter cases need 4 columns for 8 bytes of
  // text.
  std::size_t width;
  std::string expected;
};

TEST(Printer, LaysOutDocuments) {
  // Flat, this is `a b`, three columns wide, so width 3 keeps it on one line and width 2 breaks
  // it. Several cases below reuse it with other text around it.
  const Doc a_line_b = Doc::group(cat({T("a"), Doc::line(), T("b")}));
  // A call-like group: `f(` soft break, args, trailing comma when broken, `)`.
  const Doc call = Doc::group(cat({T("f("), Doc::nest(cat({Doc::soft_line(), T("x,"), Doc::line(), T("y"),
                                                            Doc::if_break(T(","), Doc::nil())})),
                                   Doc::soft_line(), T(")")}));
  const std::vector<PrintCase> cases = {
      {"group fits", a_line_b, 80, "a b"},
      {"group breaks", a_line_b, 2, "a\nb"},
      {"text reaching the width exactly fits", a_line_b, 3, "a b"},
      {"hard line breaks its group",
       Doc::group(cat({T("a"), Doc::line(), T("b"), Doc::hard_line(), T("c")})),
       80,
       "a\nb\nc"},
      {"nested group decided on its own",
       Doc::group(cat({T("a"), Doc::line(), Doc::group(cat({T("b"), Doc::line(), T("c")})), Doc::hard_line()})),
       80,
       "a\nb c\n"},
      {"hard line in the break doc of an IfBreak does not break",
       Doc::group(cat({T("a"), Doc::line(), Doc::if_break(Doc::hard_line(), T("b"))})),
       80,
       "a b"},
      {"hard line in the flat doc of an IfBreak breaks",
       Doc::group(cat({T("a"), Doc::line(), Doc::if_break(T("b"), Doc::hard_line())})),
       80,
       "a\nb"},
      {"if-break flat", call, 80, "f(x, y)"},
      {"if-break broken", call, 5, "f(\n    x,\n    y,\n)"},
      // The group fits alone, but the text that follows it on the same line
      // does not.
      {"rest of the line counts", cat({a_line_b, T("cccc")}), 6, "a\nbcccc"},
      // The rest is looked at only up to the next line break the document
      // takes: here a Line of the broken root.
      {"fits test stops at a break of the parent", cat({a_line_b, Doc::line(), T("cccccccccc")}), 4, "a b\ncccccccccc"},
      {"top-level line is a newline", cat({T("a"), Doc::line(), T("b")}), 80, "a\nb"},
      {"top-level soft line is a newline", cat({T("a"), Doc::soft_line(), T("b")}), 80, "a\nb"},
      {"nest indents", Doc::nest(cat({Doc::hard_line(), T("x")})), 80, "\n    x"},
      {"empty line keeps no indentation", Doc::nest(cat({T("a"), Doc::hard_line(), Doc::hard_line(), T("x")})), 80,
       "a\n\n    x"},
      {"line suffix at the end of the line",
       cat({T("a"), Doc::line_suffix(" // c"), T(";"), Doc::hard_line(), T("b")}),
       80,
       "a; // c\nb"},
      {"suffixes in arrival order without separators",
       cat({T("a"), Doc::line_suffix(" // one"), Doc::line_suffix("/* two */"), Doc::hard_line(), T("b")}),
       80,
       "a // one/* two */\nb"},
      {"suffix flushed at the end", cat({T("a"), Doc::line_suffix(" // end")}), 80, "a // end"},
      {"suffix takes no width", Doc::group(cat({T("a"), Doc::line_suffix(" // a long comment"), Doc::line(), T("b")})),
       3, "a b // a long comment"},
      {"suffix loses its trailing spaces", cat({T("a"), Doc::line_suffix(" // c  "), Doc::hard_line(), T("b")}), 80,
       "a // c\nb"},
      {"trailing spaces removed", cat({T("a   "), Doc::hard_line(), T("b "), Doc::hard_line()}), 80, "a\nb\n"},
      {"tabs stay", cat({T("a\t"), Doc::hard_line(), T("b")}), 80, "a\t\nb"},
      // Four characters in eight bytes: fits in width 4 (group of 2 + space + 1).
      {"two-byte letter counts one", Doc::group(cat({T("\xC3\xA9\xC3\xA9"), Doc::line(), T("\xC3\xA9")})), 4,
       "\xC3\xA9\xC3\xA9 \xC3\xA9"},
      {"two-byte letters that do not fit", Doc::group(cat({T("\xC3\xA9\xC3\xA9"), Doc::line(), T("\xC3\xA9")})), 3,
       "\xC3\xA9\xC3\xA9\n\xC3\xA9"},
      // A text holding a newline still adds all its characters to the column.
      {"newline inside a text counts", cat({T("/* a\n b */"), Doc::group(cat({T("x"), Doc::line(), T("y")}))}), 12,
       "/* a\n b */x\ny"},
      {"nil prints nothing", cat({Doc::nil(), T("a"), Doc::nil()}), 80, "a"},
      {"group column past the width", cat({T("abcdef"), Doc::group(cat({Doc::soft_line(), T("x")}))}), 3, "abcdef\nx"},
  };
  // The case name goes into the failure message because the expected strings alone rarely show
  // which rule failed. A mismatch does not stop the loop, so one run reports all failing cases.
  for (const PrintCase& c : cases) EXPECT_EQ(print(c.doc, c.width), c.expected) << c.name;
}

TEST(Doc, JoinPutsTheSeparatorBetweenNeighbours) {
  const auto join = [](std::vector<std::string> items) {
    std::vector<Doc> docs;
    for (std::string& s : items) docs.push_back(Doc::text(std::move(s)));
    return Doc::join(Doc::text(", "), std::move(docs));
  };
  EXPECT_EQ(print(join({"a", "b", "c"}), 80), "a, b, c");
  // Three items and the two separators between them make five children; there is no separator
  // before the first or after the last.
  EXPECT_EQ(join({"a", "b", "c"}).children().size(), 5u);
  EXPECT_EQ(print(join({"a"}), 80), "a");
  // One item, or none, still comes back wrapped in a Concat, so code that reads children() needs
  // no special case for short lists.
  EXPECT_EQ(join({"a"}).kind(), Doc::Kind::Concat);
  EXPECT_EQ(join({}).kind(), Doc::Kind::Concat);
  EXPECT_TRUE(join({}).children().empty());
}

// The rule mirrors the printer: a hard line counts if laying the document out flat would reach it.
// That is why the flat doc of an if-break counts and its break doc does not, since the break doc
// is used when the group is already broken. A newline character inside a text or a suffix is plain
// content and does not count.
TEST(Doc, HasHardlineFollowsTheRule) {
  struct Case {
    std::string name;
    Doc doc;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"hard line", Doc::hard_line(), true},
      {"line", Doc::line(), false},
      {"text with a newline", Doc::text("a\nb"), false},
      {"concat", cat({T("a"), Doc::hard_line()}), true},
      {"nest", Doc::nest(cat({Doc::hard_line()})), true},
      {"group", Doc::group(Doc::nest(Doc::hard_line())), true},
      {"if-break, break doc only", Doc::if_break(Doc::hard_line(), Doc::nil()), false},
      {"if-break, flat doc", Doc::if_break(Doc::nil(), Doc::hard_line()), true},
      {"suffix", Doc::line_suffix("\n"), false},
      {"join separator", Doc::join(Doc::hard_line(), {T("a"), T("b")}), true},
      {"join separator, one doc", Doc::join(Doc::hard_line(), {T("a")}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(Doc::has_hardline(c.doc), c.expected) << c.name;
}

TEST(Doc, FlushSuffixesAppendsInOrderAndEmpties) {
  std::string out = "x";
  std::vector<std::string> pending = {" a", " b"};
  flush_suffixes(out, pending);
  // The strings are appended as they are, with nothing put between them: the spaces seen here come
  // from the suffixes themselves.
  EXPECT_EQ(out, "x a b");
  EXPECT_TRUE(pending.empty());
}

// A copy keeps printing the same after the original is replaced.
TEST(Doc, CopyOutlivesTheOriginal) {
  Doc original = Doc::group(cat({T("a"), Doc::line(), T("b")}));
  Doc copy = original;
  original = Doc::nil();
  // Width 1 is too narrow for `a b`, so the newline shows that the copy still holds the group with
  // its line, not just the letters.
  EXPECT_EQ(print(copy, 1), "a\nb");
  EXPECT_EQ(print(original, 1), "");
}

// Deep documents print and are freed without deep recursion.
TEST(Doc, DeepDocumentsNeedNoCallDepth) {
  constexpr int depth = 100000;
  Doc doc = T("x");
  // Each round wraps the previous document in a Concat inside a Group, so the nesting grows by two
  // nodes per round. There is no line in it, so the width of 10 cannot change the output.
  for (int i = 0; i < depth; ++i) doc = Doc::group(cat({T("("), std::move(doc), T(")")}));
  const std::string printed = print(doc, 10);
  EXPECT_EQ(printed.size(), static_cast<std::size_t>(2 * depth + 1));
  // The opening parentheses fill indexes 0 to depth - 1 and `x` sits at index depth, so three
  // characters from depth - 1 show the innermost pair.
  EXPECT_EQ(printed.substr(depth - 1, 3), "(x)");
}

}  // namespace
}  // namespace kez::format
