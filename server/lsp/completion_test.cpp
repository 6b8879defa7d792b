/*
 * Checks the conversion of engine items first, on items built by hand and compared as JSON, so
 * that absent keys count as much as present ones. A table of good and bad data then goes through
 * the resolve parser. The last two tests open real documents in a harness and send both requests,
 * with the resolve test sending back the items that completion returned.
 */
#include "server/lsp/completion.hpp"

#include <gtest/gtest.h>

#include <string>

#include "server/lsp/server_test_support.hpp"

namespace kez::lsp {
namespace {

using ide::CompletionInsert;
using ide::CompletionKind;

// The index is built from the same string the result holds, so offsets and text cannot disagree.
IndexedText indexed(std::string text) {
  auto shared = std::make_shared<const std::string>(std::move(text));
  return IndexedText{shared, std::make_shared<const syntax::LineIndex>(*shared)};
}

ide::CompletionItem item(std::string label, CompletionKind kind) {
  return ide::CompletionItem::make(std::move(label), kind);
}

// The default text serves the cases where no range points into it. Going through to_json lets a
// test see which keys are written at all.
Json converted(const ide::CompletionItem& item, std::string text = "fn main() {}\n") {
  return to_json(completion_to_lsp(item, indexed(std::move(text))));
}

TEST(CompletionToLsp, InsertTextsByForm) {
  struct Case {
    std::optional<CompletionInsert> insert;
    // Null here and in the format stands for a key that must be absent.
    Json insert_text;
    Json format;
  };
  const Case cases[] = {
      {CompletionInsert::callable("f", {"a", "b"}), "f(${1:a}, ${2:b})$0", 2},
      {CompletionInsert::callable("f", {}), "f($0)", 2},
      {CompletionInsert::callable("len", {"n: i64"}), "len(${1:n: i64})$0", 2},
      {CompletionInsert::snippet("if ${1:cond} {\n    $0\n}"), "if ${1:cond} {\n    $0\n}", 2},
      {CompletionInsert::plain("x"), "x", 1},
      {std::nullopt, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    ide::CompletionItem candidate = item("f", CompletionKind::Function);
    candidate.insert = c.insert;
    const Json out = converted(candidate);
    // A missing key yields the null default. Plain indexing would not do, since the object is
    // const and the JSON library leaves a missing key undefined there.
    EXPECT_EQ(out.value("insertText", Json()), c.insert_text) << out.dump();
    EXPECT_EQ(out.value("insertTextFormat", Json()), c.format) << out.dump();
  }
  // Numbering goes on from the given start, so 2 makes the first placeholder 3.
  EXPECT_EQ(snippet_placeholders({"a", "b"}, 2), (std::vector<std::string>{"${3:a}", "${4:b}"}));
}

TEST(CompletionToLsp, SortTextFromTheScore) {
  // Each row sets the base score and the flags, and the key shows the score that came out. Base 85
  // in the same module gives "11", a score of 88, so that flag is worth 3; base 80 with a
  // compatible type and a local value gives "12", a score of 87, so those two add 7 together.
  struct Case {
    std::uint8_t base;
    bool exact;
    bool compatible;
    bool local;
    bool same_module;
    bool demoted;
    const char* sort_text;
  };
  // Base score, then the exact, compatible, local, same-module and demoted
  // flags.
  const Case cases[] = {
      {95, false, false, false, false, false, "04_count"},
      {0, false, false, false, false, false, "99_count"},
      {120, false, false, false, false, false, "00_count"},
      {99, false, false, false, false, false, "00_count"},
      {90, true, false, false, false, false, "00_count"},
      {85, false, false, false, true, false, "11_count"},
      {80, false, true, true, false, false, "12_count"},
      {15, false, false, false, false, true, "99_count"},
      {250, true, true, true, true, false, "00_count"},
  };
  // The rows with bases 99 and 120 sit on and past the clamp and share the prefix "00". The
  // demoted row with base 15 gives "99", so its score has dropped to 0 and has not wrapped below
  // it.
  for (const Case& c : cases) {
    ide::CompletionItem candidate = item("count", CompletionKind::Local);
    candidate.base_score = c.base;
    candidate.exact_type_match = c.exact;
    candidate.compatible_type = c.compatible;
    candidate.local_value = c.local;
    candidate.same_module = c.same_module;
    candidate.demoted = c.demoted;
    EXPECT_EQ(converted(candidate)["sortText"], c.sort_text) << int(c.base);
  }
}

TEST(CompletionToLsp, KindsAndLabelDetails) {
  struct Case {
    CompletionKind kind;
    std::optional<std::string> detail;
    std::uint32_t protocol_kind;
    Json label_details;  // null: absent
  };
  // Some kinds share a protocol number: local and parameter 6, annotation and trait 8, struct and
  // built-in type 22, type alias and type parameter 25. The description is what tells them apart.
  // An impl has no description, so without a detail it has no label details either.
  const Case cases[] = {
      {CompletionKind::Keyword, "keyword return", 14, {{"detail", " keyword return"}, {"description", "keyword"}}},
      {CompletionKind::Annotation, "annotation a()", 8, {{"detail", ": annotation a()"}, {"description", "annotation"}}},
      {CompletionKind::Local, "x: i64", 6, {{"detail", ": x: i64"}, {"description", "local"}}},
      {CompletionKind::Parameter, std::nullopt, 6, {{"description", "parameter"}}},
      {CompletionKind::Function, "D", 3, {{"detail", " D"}, {"description", "fn"}}},
      {CompletionKind::Method, "D", 2, {{"detail", " D"}, {"description", "method"}}},
      {CompletionKind::Field, "D", 5, {{"detail", ": D"}, {"description", "field"}}},
      {CompletionKind::Struct, "D", 22, {{"detail", ": D"}, {"description", "struct"}}},
      {CompletionKind::Enum, "D", 13, {{"detail", ": D"}, {"description", "enum"}}},
      {CompletionKind::Variant, "D", 20, {{"detail", ": D"}, {"description", "variant"}}},
      {CompletionKind::Trait, "D", 8, {{"detail", ": D"}, {"description", "trait"}}},
      {CompletionKind::Impl, std::nullopt, 7, nullptr},
      {CompletionKind::Impl, "D", 7, {{"detail", " D"}}},
      {CompletionKind::Module, "D", 9, {{"detail", ": D"}, {"description", "module"}}},
      {CompletionKind::TypeAlias, "D", 25, {{"detail", ": D"}, {"description", "type alias"}}},
      {CompletionKind::BuiltinType, "i64 (built-in type)", 22,
       {{"detail", ": i64 (built-in type)"}, {"description", "built-in type"}}},
      {CompletionKind::TypeParameter, "T: Speak", 25, {{"detail", ": T: Speak"}, {"description", "type parameter"}}},
  };
  for (const Case& c : cases) {
    ide::CompletionItem candidate = item("a", c.kind);
    candidate.detail = c.detail;
    const Json out = converted(candidate);
    EXPECT_EQ(out["kind"], c.protocol_kind) << out.dump();
    EXPECT_EQ(out.value("labelDetails", Json()), c.label_details) << out.dump();
    // The detail is sent inside the label details only, never as the item's top-level key.
    EXPECT_FALSE(out.contains("detail")) << out.dump();
  }
}

TEST(CompletionToLsp, WhatOnlySomeItemsCarry) {
  ide::CompletionItem plain = item("x", CompletionKind::Field);
  // Comparing the complete object also proves that nothing else is written for a bare item. Its
  // score of 0 gives the prefix 99.
  EXPECT_EQ(converted(plain),
            Json::parse(R"({"label":"x","kind":5,"labelDetails":{"description":"field"},"sortText":"99_x"})"));

  ide::CompletionItem full = item("old", CompletionKind::Function);
  full.deprecated = true;
  full.documentation = "Does *it*.";
  full.filter_text = "legacy";
  // The members are start, end and file, in that order, which is not the order of the keys in the
  // JSON.
  full.resolve_target = ide::CompletionResolveTarget{4, 7, FileId(3)};
  const Json out = converted(full);
  EXPECT_EQ(out["deprecated"], true);
  EXPECT_EQ(out["tags"], Json::array({1}));
  EXPECT_EQ(out["documentation"], Json::parse(R"({"kind":"markdown","value":"Does *it*."})"));
  EXPECT_EQ(out["filterText"], "legacy");
  // The dump is compared as text, so the order of the keys counts as well; the JSON library's
  // default object keeps them sorted by name.
  EXPECT_EQ(out["data"].dump(), R"({"end":7,"file_id":3,"start":4})");
  for (const char* never : {"detail", "preselect", "insertTextMode", "commitCharacters", "command"}) {
    EXPECT_FALSE(out.contains(never)) << never;
  }
}

TEST(CompletionToLsp, TextEditOverTheReplaceRangeWhenItFitsTheText) {
  const std::string text = "fn main() {\n    p.fo\n}\n";  // "fo" at 18..20
  ide::CompletionItem named = item("foo", CompletionKind::Field);
  named.replace_range = core::TextRange(18, 20);
  EXPECT_EQ(converted(named, text)["textEdit"],
            Json::parse(R"({"range":{"start":{"line":1,"character":6},"end":{"line":1,"character":8}},
                            "newText":"foo"})"));
  // With no insert form the label is the edit's new text, and no insert text is sent.
  EXPECT_FALSE(converted(named, text).contains("insertText"));

  ide::CompletionItem call = item("len", CompletionKind::Method);
  call.insert = CompletionInsert::callable("len", {"n: i64"});
  call.replace_range = core::TextRange(18, 20);
  EXPECT_EQ(converted(call, text)["textEdit"]["newText"], "len(${1:n: i64})$0");

  // Past the end of the text: no edit at all, the insert text still.
  for (const core::TextRange range : {core::TextRange(18, 25), core::TextRange(24, 24), core::TextRange(23, 23)}) {
    call.replace_range = range;
    const Json out = converted(call, text);
    // The text is 23 bytes long. The range 23..23 is an insertion at its very end and keeps its
    // edit, while 24..24 and 18..25 reach past it and lose theirs.
    EXPECT_EQ(out.contains("textEdit"), range.end <= text.size()) << range.start << ".." << range.end;
    EXPECT_EQ(out["insertText"], "len(${1:n: i64})$0");
  }
}

// A postfix snippet replaces its receiver and dot. The engine keeps the
// item's own edit on the cursor's line and deletes the receiver's earlier
// lines through an edit of its own; both reach the client.
TEST(CompletionToLsp, PostfixEditsRemoveTheReceiverAndItsDot) {
  // "foo" starts at offset 16, its last line at 21, and the cursor stands at 32, just after the
  // dot. The item's own edit covers 21..32 and the deletion 16..21, so the two touch but do not
  // overlap, as the protocol demands of additional edits.
  const std::string text = "fn main() {\n    foo(\n        1).\n}\n";
  const auto start = static_cast<std::uint32_t>(text.find("foo"));
  const auto line_start = static_cast<std::uint32_t>(text.find("        1)."));
  const auto cursor = static_cast<std::uint32_t>(text.find(").") + 2);
  ide::CompletionItem postfix = item(".if", CompletionKind::Keyword);
  postfix.insert = CompletionInsert::snippet("if foo(\n        1) { $0 }");
  postfix.replace_range = core::TextRange(line_start, cursor);
  postfix.additional_edits.push_back(ide::TextEdit{core::TextRange(start, line_start), ""});
  const Json out = converted(postfix, text);
  EXPECT_EQ(out["textEdit"], Json::parse(R"({"range":{"start":{"line":2,"character":0},"end":{"line":2,"character":11}},
                                              "newText":"if foo(\n        1) { $0 }"})"));
  EXPECT_EQ(out["additionalTextEdits"], Json::parse(R"([{"range":{"start":{"line":1,"character":4},
                                                                  "end":{"line":2,"character":0}},"newText":""}])"));

  // Without its main edit the deletion would leave a snippet-less hole.
  postfix.replace_range = core::TextRange(line_start, static_cast<std::uint32_t>(text.size() + 1));
  EXPECT_FALSE(converted(postfix, text).contains("additionalTextEdits"));
}

TEST(CompletionToLsp, ImportGoesAfterTheLastUseLine) {
  struct Case {
    std::string text;
    std::uint32_t line;
  };
  const Case cases[] = {
      {"use a::b;\r\nfn main() {}\r\n", 1},
      {"// c\n\nfn main() {}\n", 2},
      {"use a::b;", 0},  // the insertion point is the text's end, on line 0
      {"", 0},
  };
  for (const Case& c : cases) {
    ide::CompletionItem candidate = item("clamp", CompletionKind::Function);
    candidate.import_text = "use util::clamp;";
    const Json out = converted(candidate, c.text);
    const Json at = {{"line", c.line}, {"character", 0}};
    // The newline after the import is added by the conversion; the engine's import text has none.
    EXPECT_EQ(out["additionalTextEdits"],
              Json::array({{{"range", {{"start", at}, {"end", at}}}, {"newText", "use util::clamp;\n"}}}))
        << c.text;
  }
}

TEST(ResolveData, AllThreeNonNegativeIntegersInOrder) {
  struct Case {
    const char* data;
    // None marks data that must be refused; start and end then play no part.
    std::optional<std::uint32_t> file;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
  };
  // The large numbers lie just above 2 to the 32nd, which is 4294967296: 4294967301 leaves 5,
  // 4294967298 leaves 2 and 4294967297 leaves 1. An empty range such as 4..4 is accepted, and only
  // a start beyond the end is refused.
  const Case cases[] = {
      {R"({"end":7,"file_id":3,"start":4})", 3, 4, 7},
      {R"({"end":4,"file_id":0,"start":4})", 0, 4, 4},
      // Only the low 32 bits count.
      {R"({"end":4294967301,"file_id":4294967298,"start":4294967297})", 2, 1, 5},
      {R"({"end":7,"file_id":3,"start":-1})", std::nullopt},
      {R"({"end":7,"file_id":3,"start":4.0})", std::nullopt},
      {R"({"end":7,"file_id":"3","start":4})", std::nullopt},
      {R"({"end":7,"start":4})", std::nullopt},
      {R"({"end":3,"file_id":3,"start":4})", std::nullopt},  // inverted
      {R"([7,3,4])", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_resolve_data(Json::parse(c.data));
    ASSERT_EQ(parsed.has_value(), c.file.has_value()) << c.data;
    // A refused row has no values to compare.
    if (!parsed) continue;
    EXPECT_EQ(parsed->first, FileId(*c.file)) << c.data;
    EXPECT_EQ(parsed->second.start, c.start) << c.data;
    EXPECT_EQ(parsed->second.end, c.end) << c.data;
  }
}

// Puts the cursor right after the first occurrence of the needle, which must occur in the text.
// The character is a count of bytes since the last newline, which matches the protocol's count
// only while that line is ASCII.
Json position_params(const std::string& uri, const std::string& text, std::string_view needle) {
  const std::size_t at = text.find(needle) + needle.size();
  std::uint32_t line = 0;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      // The line begins after the newline, so for the needle "    a." at the start of a line the
      // character is 6.
      line_start = i + 1;
    }
  }
  return {{"textDocument", {{"uri", uri}}},
          {"position", {{"line", line}, {"character", static_cast<std::uint32_t>(at - line_start)}}}};
}

// Gives struct fields f0, f1 and so on, one per line, so that a struct's size sets the number of
// items completion returns.
std::string fields(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "    f" + std::to_string(i) + ": i64,\n";
  return out;
}

TEST(CompletionRequest, PlainArrayUpToAHundredItemsThenAnIncompleteList) {
  testing::TempDir dir;
  testing::Harness h;
  // The fields of each struct and the five postfix snippets.
  const std::string text = "struct A {\n" + fields(95) + "}\nstruct B {\n" + fields(96) +
                           "}\nfn one(a: A) {\n    a.\n}\nfn other(b: B) {\n    b.\n}\n";
  h.open(dir.uri("a.kez"), text);
  const Json hundred = result_of(h, "textDocument/completion", position_params(dir.uri("a.kez"), text, "    a."));
  ASSERT_TRUE(hundred.is_array()) << hundred.dump().substr(0, 200);
  // 95 fields and 5 snippets make exactly 100, the largest answer sent as a bare array. The other
  // struct has one field more, and its 101 items arrive in full inside the incomplete list.
  EXPECT_EQ(hundred.size(), 100u);
  const Json more = result_of(h, "textDocument/completion", position_params(dir.uri("a.kez"), text, "    b."));
  ASSERT_TRUE(more.is_object());
  EXPECT_EQ(more["isIncomplete"], true);
  EXPECT_EQ(more["items"].size(), 101u);
  // The prefix 09 stands for a score of 90.
  EXPECT_EQ(more["items"][0]["sortText"], "09_f0");

  // A document the server does not know gives an empty array, where the lens request would give
  // null.
  EXPECT_EQ(result_of(h, "textDocument/completion", position_params(dir.uri("unknown.kez"), text, "    a.")),
            Json::array());
  testing::expect_invalid_params(h, "textDocument/completion", {{"textDocument", {{"uri", 1}}}},
                                  "invalid completion params: textDocument/completion: ");
}

TEST(CompletionResolve, AddsTheDocumentationOfTheNamedDeclarationOnly) {
  testing::TempDir dir;
  testing::Harness h;
  const std::string text = "struct P {\n    /// Across.\n    x: i64,\n    y: i64,\n}\nfn main(p: P) {\n    p.\n}\n";
  h.open(dir.uri("a.kez"), text);
  const Json items = result_of(h, "textDocument/completion", position_params(dir.uri("a.kez"), text, "    p."));
  Json x;
  Json y;
  for (const Json& item : items) {
    if (item["label"] == "x") x = item;
    if (item["label"] == "y") y = item;
  }
  ASSERT_TRUE(x.contains("data")) << items.dump();
  // The data holds the byte offset of the field's name, not of its doc comment.
  EXPECT_EQ(x["data"]["start"], text.find("x: i64"));

  // Apart from the documentation the answer must equal the item that was sent, so the remaining
  // keys have to survive the round trip through the server.
  Json documented = x;
  documented["documentation"] = {{"kind", "markdown"}, {"value", "Across."}};
  EXPECT_EQ(result_of(h, "completionItem/resolve", x), documented);

  // Each variant stops resolve at a different step. The negative and the inverted start are
  // refused by the parser, start 0 is well formed but matches no name, and file 999 belongs to no
  // project.
  Json stale_start = x;
  stale_start["data"]["start"] = -1;
  Json inverted = x;
  inverted["data"]["start"] = x["data"]["end"].get<std::uint32_t>() + 1;
  Json elsewhere = x;
  elsewhere["data"]["start"] = 0;
  Json unknown_file = x;
  unknown_file["data"]["file_id"] = 999;
  Json already = x;
  // Existing documentation is kept although the data names a documented field, and it stays a
  // plain string.
  already["documentation"] = "kept";
  // The field y is unchanged for another reason: its declaration has no documentation to add.
  for (const Json& unchanged : {y, stale_start, inverted, elsewhere, unknown_file, already}) {
    EXPECT_EQ(result_of(h, "completionItem/resolve", unchanged), unchanged) << unchanged.dump();
  }
  // An item without a label is rejected while its params are read, before resolve runs.
  testing::expect_invalid_params(h, "completionItem/resolve", Json{{"kind", 1}}, "invalid resolve params: ");
}

}  // namespace
}  // namespace kez::lsp
