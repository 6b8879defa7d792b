/*
 * Pins down the value types that the IDE layer hands to its callers: the semantic token legend,
 * tokens, references, source changes, type hints and documentation. The normalize and edit tests
 * are tables: each row carries a name, an input and the exact expected result, and a loop runs the
 * code under test on every row. Small helpers build the records, so a row shows little more than
 * numbers. Only the edit test needs a host, because whether a file may be edited is looked up in
 * an analysis snapshot; the other tests work on plain values.
 */
#include "server/ide/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/ide/host.hpp"
#include "server/ide/ide_test_support.hpp"

namespace kez::ide {
namespace {

// The rows that sort across files rely on kA having the smaller id, so its entries come before
// those of kB.
constexpr FileId kA{1};
constexpr FileId kB{2};

// Takes the type before the modifiers, while SemanticToken is initialised with the modifiers
// before the type. Both are std::uint8_t, so a swap would still compile and only show as wrong
// numbers in the tables.
SemanticToken token(FileId file, std::uint32_t start, std::uint32_t end, std::uint8_t type, std::uint8_t modifiers) {
  return SemanticToken{core::TextRange(start, end), file, modifiers, type};
}

ReferenceResult reference(FileId file, std::uint32_t start, std::uint32_t end, ReferenceKind kind) {
  return ReferenceResult{core::TextRange(start, end), file, kind};
}

// Order is part of the contract: a client decodes a token's type as an index into the first list
// and its modifiers as bits numbered by the second. Type 9 is therefore "variable", and modifier
// value 32, bit 5, is "mutable". Inserting a name in the middle would shift the meaning of every
// later one.
TEST(Legend, TypesAndModifiersInAnnouncedOrder) {
  const std::vector<std::string> types(kSemanticTokenTypes.begin(), kSemanticTokenTypes.end());
  EXPECT_EQ(types, (std::vector<std::string>{"namespace", "type", "struct", "enum", "interface", "function",
                                              "method", "property", "enumMember", "variable", "parameter",
                                              "macro", "keyword", "string", "number", "comment", "operator"}));
  const std::vector<std::string> modifiers(kSemanticTokenModifiers.begin(), kSemanticTokenModifiers.end());
  EXPECT_EQ(modifiers, (std::vector<std::string>{"declaration", "readonly", "static", "defaultLibrary", "unused",
                                                  "mutable", "inactive"}));
}

// Tokens merge only when file, range and type all agree, and their modifier bits are then or-ed
// together. In the row of three duplicates, 1, 2 and 64 become 67. Tokens that differ only in type
// both stay, with the lower type number first.
TEST(SemanticTokenNormalize, SortsMergesModifiersAndKeepsDistinctTypes) {
  struct Case {
    const char* name;
    std::vector<SemanticToken> input;
    std::vector<SemanticToken> expected;
  };
  const std::vector<Case> cases = {
      {"declaration and mutable bits of one range and type merge",
       {token(kA, 4, 5, 9, 0b000001), token(kA, 4, 5, 9, 0b100000)},
       {token(kA, 4, 5, 9, 0b100001)}},
      {"two types on one range both stay, ordered by type",
       {token(kA, 4, 5, 10, 1), token(kA, 4, 5, 9, 1)},
       {token(kA, 4, 5, 9, 1), token(kA, 4, 5, 10, 1)}},
      {"order by file, start, end",
       {token(kB, 0, 1, 12, 0), token(kA, 7, 9, 12, 0), token(kA, 7, 8, 12, 0), token(kA, 2, 3, 14, 0)},
       {token(kA, 2, 3, 14, 0), token(kA, 7, 8, 12, 0), token(kA, 7, 9, 12, 0), token(kB, 0, 1, 12, 0)}},
      {"same range in two files stays apart",
       {token(kB, 0, 3, 9, 1), token(kA, 0, 3, 9, 32)},
       {token(kA, 0, 3, 9, 32), token(kB, 0, 3, 9, 1)}},
      {"three duplicates fold into one", {token(kA, 0, 3, 9, 1), token(kA, 0, 3, 9, 2), token(kA, 0, 3, 9, 64)},
       {token(kA, 0, 3, 9, 67)}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    // normalize works in place and the table is const, so each row is copied first.
    std::vector<SemanticToken> tokens = c.input;
    SemanticToken::normalize(tokens);
    EXPECT_EQ(tokens, c.expected) << c.name;
  }
}

// Among references to the same range of one file a single one survives: a declaration wins over a
// write, and a write over a read. Only exact ranges compete, so in the last row the two reads of
// 5..6 become one while the write of 5..7 stays beside them.
TEST(ReferenceResultNormalize, KeepsTheStrongestKindPerRange) {
  using K = ReferenceKind;
  struct Case {
    const char* name;
    std::vector<ReferenceResult> input;
    std::vector<ReferenceResult> expected;
  };
  const std::vector<Case> cases = {
      {"declaration beats a read of the same range",
       {reference(kA, 3, 4, K::Read), reference(kA, 3, 4, K::Declaration)},
       {reference(kA, 3, 4, K::Declaration)}},
      {"write beats a read", {reference(kA, 3, 4, K::Read), reference(kA, 3, 4, K::Write)},
       {reference(kA, 3, 4, K::Write)}},
      {"declaration beats a write", {reference(kA, 3, 4, K::Write), reference(kA, 3, 4, K::Declaration)},
       {reference(kA, 3, 4, K::Declaration)}},
      {"different ranges and files all stay, sorted",
       {reference(kB, 0, 1, K::Read), reference(kA, 5, 6, K::Read), reference(kA, 5, 7, K::Write),
        reference(kA, 5, 6, K::Read)},
       {reference(kA, 5, 6, K::Read), reference(kA, 5, 7, K::Write), reference(kB, 0, 1, K::Read)}},
  };
  for (const Case& c : cases) {
    std::vector<ReferenceResult> references = c.input;
    ReferenceResult::normalize(references);
    EXPECT_EQ(references, c.expected) << c.name;
  }
}

TEST(SourceChangeFromEdits, AcceptsOrRefusesEditSets) {
  // File 1 and 2 are editable, file 7 lies in the read-only library root;
  // file 9 is unknown and counts as writable.
  const AnalysisHost host = test::host_with(
      {{1, "/w/main.kez", "fn main() {}"}, {2, "/w/b.kez", ""}, {7, "/lib/l.kezi", "", analysis::kDeclarationFile}});
  const Analysis analysis = host.snapshot();
  // Pairs the edit with its file, the flat form in which from_edits takes its input; file_edit
  // below builds the grouped form it returns.
  auto edit = [](std::uint32_t file, std::uint32_t start, std::uint32_t end, const char* text) {
    return std::pair<FileId, TextEdit>{FileId(file), TextEdit{core::TextRange(start, end), text}};
  };
  auto file_edit = [](std::uint32_t file, std::vector<TextEdit> edits) { return FileEdit{FileId(file), std::move(edits)}; };
  auto range = [](std::uint32_t start, std::uint32_t end) { return core::TextRange(start, end); };
  using Overlap = RenameError::OverlappingEdits;
  using ReadOnly = RenameError::ReadOnlyFile;
  struct Case {
    const char* name;
    std::vector<std::pair<FileId, TextEdit>> edits;
    // Holds either the grouped change or the precise error, so a row also fixes which ranges and
    // files a refusal reports.
    std::expected<SourceChange, RenameError> expected;
  };
  // Ranges are half-open: 0..3 and 3..5 only touch and are accepted, as is an insertion at 6 after
  // a replacement of 2..6. An insertion at 2 shares its start with 2..6 and is refused, as are two
  // different insertions at one offset. An overlap names the edit that sorts first as its first
  // range, whatever the input order. Offsets are not held against the text: file 2 is empty, yet
  // an edit of 0..1 in it is accepted.
  const std::vector<Case> cases = {
      {"adjacent replacements", {edit(1, 3, 5, "b"), edit(1, 0, 3, "a")},
       SourceChange{{file_edit(1, {{range(0, 3), "a"}, {range(3, 5), "b"}})}}},
      {"insertion at the start of a replaced range", {edit(1, 2, 6, "x"), edit(1, 2, 2, "y")},
       std::unexpected(RenameError{Overlap{range(2, 2), FileId(1), range(2, 6), FileId(1)}})},
      {"insertion at the end of a replaced range", {edit(1, 6, 6, "y"), edit(1, 2, 6, "x")},
       SourceChange{{file_edit(1, {{range(2, 6), "x"}, {range(6, 6), "y"}})}}},
      {"insertion inside a replaced range", {edit(1, 2, 6, "x"), edit(1, 4, 4, "y")},
       std::unexpected(RenameError{Overlap{range(2, 6), FileId(1), range(4, 4), FileId(1)}})},
      {"two insertions at one offset", {edit(1, 4, 4, "b"), edit(1, 4, 4, "a")},
       std::unexpected(RenameError{Overlap{range(4, 4), FileId(1), range(4, 4), FileId(1)}})},
      {"crossing replacements", {edit(1, 0, 4, "a"), edit(1, 3, 8, "b")},
       std::unexpected(RenameError{Overlap{range(0, 4), FileId(1), range(3, 8), FileId(1)}})},
      {"identical edits collapse", {edit(1, 0, 3, "a"), edit(2, 1, 1, "z"), edit(1, 0, 3, "a")},
       SourceChange{{file_edit(1, {{range(0, 3), "a"}}), file_edit(2, {{range(1, 1), "z"}})}}},
      {"one range with two texts overlaps", {edit(1, 0, 3, "b"), edit(1, 0, 3, "a")},
       std::unexpected(RenameError{Overlap{range(0, 3), FileId(1), range(0, 3), FileId(1)}})},
      {"read-only file even when not first", {edit(1, 0, 3, "a"), edit(2, 0, 0, "b"), edit(7, 5, 6, "c")},
       std::unexpected(RenameError{ReadOnly{range(5, 6), FileId(7)}})},
      {"read-only file before a later overlap", {edit(7, 5, 6, "c"), edit(9, 0, 3, "a"), edit(9, 1, 2, "b")},
       std::unexpected(RenameError{ReadOnly{range(5, 6), FileId(7)}})},
      {"unknown file counts as writable", {edit(9, 0, 0, "x")}, SourceChange{{file_edit(9, {{range(0, 0), "x"}})}}},
      {"files in ascending order", {edit(2, 0, 1, "b"), edit(1, 0, 1, "a")},
       SourceChange{{file_edit(1, {{range(0, 1), "a"}}), file_edit(2, {{range(0, 1), "b"}})}}},
      {"empty list", {}, SourceChange{}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SourceChange::from_edits(c.edits, analysis), c.expected) << c.name;
  }
}

TEST(TypeHint, LabelPartsReplacedOnlyByANonEmptyList) {
  TypeHint hint = TypeHint::make(kA, 12, "Vec<i64>");
  // ASSERT rather than EXPECT, because the next line indexes the list and must not run if it is
  // empty.
  ASSERT_EQ(hint.label_parts.size(), 1u);
  EXPECT_EQ(hint.label_parts[0], TypeHintLabelPart::make("Vec<i64>"));
  EXPECT_EQ(hint.label, "Vec<i64>");
  EXPECT_EQ(hint.offset, 12u);

  // The hint is moved into the call and the result assigned back, so it holds a value again for
  // the checks below. An empty list leaves the single part that make created from the whole label.
  hint = std::move(hint).with_label_parts({});
  ASSERT_EQ(hint.label_parts.size(), 1u);
  EXPECT_EQ(hint.label_parts[0].text, "Vec<i64>");

  TypeHintLabelPart vec = TypeHintLabelPart::make("Vec");
  vec.target = TypeHintTarget{TypeHintTarget::Standard{"std/vec.kezi", core::TextRange(3, 6)}};
  hint = std::move(hint).with_label_parts({vec, TypeHintLabelPart::make("<i64>")});
  ASSERT_EQ(hint.label_parts.size(), 2u);
  EXPECT_EQ(hint.label_parts[0], vec);
  // The two parts join to "Vec<i64>", so label and parts still spell the same text.
  EXPECT_EQ(hint.label, "Vec<i64>");
}

TEST(Documentation, ReplacesAnEarlierValue) {
  // The hover already carries "old", while the tooltip below starts without documentation, so both
  // replacing and first setting are covered.
  HoverResult hover{"fn f()", std::nullopt, std::string("old"), core::TextRange(0, 1), kA};
  hover = std::move(hover).with_documentation("new");
  EXPECT_EQ(hover.documentation, "new");
  TypeHintTooltip tip = TypeHintTooltip{"fn g()", std::string("m"), std::nullopt}.with_documentation("doc");
  EXPECT_EQ(tip.documentation, "doc");
  // Setting the documentation must leave the neighbouring optional text as it was.
  EXPECT_EQ(tip.context, "m");
}

}  // namespace
}  // namespace kez::ide
