// The fixed vocabulary of scope completion: keywords and their snippets,
// the pattern-loop snippets, built-in and standard types, the Option and
// Result constructors and the standard functions. The groups are asked
// directly on a real context with the position flags set by the test, and
// through the whole engine where the position decides the flags.
#include "server/ide/completion_keywords.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/analysis/std_library.hpp"
#include "server/ide/completion.hpp"
#include "server/ide/host.hpp"
#include "server/ide/ide_test_support.hpp"

namespace kez::ide::completion {
namespace {

using analysis::FileId;
using test::kProject;
using test::find;
using test::labels;

// Keeps the host next to the snapshot taken from it, so both last as long as the test uses the
// position.
struct Fixture {
  AnalysisHost host;
  Analysis analysis;
  ProjectPosition position;
};

// `$0` in the source marks the cursor; the helper hands back the text and the cursor's offset. The
// text becomes file 0, the only file of the host, and the position names that same file. The
// snapshot is taken before the host is moved into the result.
Fixture fixture(std::string_view source) {
  const test::Marked cursor = test::marked(source);
  AnalysisHost host = test::host_with({{0, "/w/main.kez", cursor.text}});
  Analysis analysis = host.snapshot();
  return Fixture{std::move(host), std::move(analysis), ProjectPosition{FileId(0), cursor.offset, kProject}};
}

// For presence checks only; tests that look at an item's contents call `find` and use the pointer.
bool has(const std::vector<CompletionItem>& items, std::string_view label) { return find(items, label) != nullptr; }

// What one group appends, with the position flags given.
struct Group {
  // The defaults describe a plain statement position with no label taken, so a test names only
  // what differs.
  bool type_position = false;
  bool expression_start = false;
  std::vector<std::string> claimed_before = {};
};

// Calls one group without the engine. The flags come from `group`, not from where the cursor
// stands, so a test can combine a source with a position it wouldn't really have. The source still
// counts for what is read from the context, such as the token before the cursor and whether it
// lies in a method body.
template <class Run>
std::vector<CompletionItem> run_group(std::string_view source, const Group& group, Run run) {
  const Fixture f = fixture(source);
  const auto context = completion_context(f.analysis, f.position);
  // The fatal gtest assertions return without a value and can't be used in a function that returns
  // a vector. Hence the non-fatal check followed by an explicit return.
  EXPECT_TRUE(context);
  if (!context) return {};
  // Initialised by position: the fourth and fifth members take the flags. Reordering the members
  // of `ScopeCompletions` would send the flags elsewhere, and two swapped booleans would still
  // compile.
  ScopeCompletions state{*context, {}, {}, group.type_position, group.expression_start, false, {}};
  // Plays the part of sources that ran earlier; the result of `claim` is of no interest here.
  for (const std::string& label : group.claimed_before) state.claim(label);
  run(state);
  return state.items;
}

// Written out by hand in the order of `KEYWORDS`, all 28 of them, so that the table is checked
// against something other than itself. A keyword added, removed or moved there has to be changed
// here too, along with the counts in the tests below.
const std::vector<std::string> kAllKeywords = {
    "fn",    "let",  "mut",  "if",   "else",   "while", "loop",   "for",   "in",   "return",
    "break", "continue", "match", "struct", "enum", "trait", "impl", "mod", "pub", "use",
    "as",    "extern", "where", "type", "move", "self", "true", "false"};

// Runs the keyword group four times: with no flags, at an expression start, in a type position,
// and with two labels already claimed.
TEST(KeywordCandidates, AllInTableOrderItemKeywordsLeftOutAtAnExpressionStartNoneInATypePosition) {
  const auto all = run_group("fn f() { $0 }", {}, keyword_candidates);
  EXPECT_EQ(labels(all), kAllKeywords);
  for (const CompletionItem& item : all) {
    EXPECT_EQ(item.kind, CompletionKind::Keyword) << item.label;
    EXPECT_EQ(item.base_score, 50) << item.label;
    // Holds for `self` as well, because the source is a free function; inside a method its
    // `local_value` would be true.
    EXPECT_FALSE(item.local_value || item.same_module || item.exact_type_match || item.compatible_type) << item.label;
  }

  const auto at_start = run_group("fn f() { $0 }", {.expression_start = true}, keyword_candidates);
  std::vector<std::string> expected;
  for (const std::string& keyword : kAllKeywords) {
    // The ten item-level keywords are listed again instead of being read from `item_level`, so a
    // wrong flag in the table makes the comparison fail.
    const bool item_level = keyword == "fn" || keyword == "struct" || keyword == "enum" || keyword == "impl" ||
                            keyword == "trait" || keyword == "mod" || keyword == "pub" || keyword == "use" ||
                            keyword == "extern" || keyword == "type";
    if (!item_level) expected.push_back(keyword);
  }
  EXPECT_EQ(labels(at_start), expected);
  // 28 keywords less the ten that begin items.
  EXPECT_EQ(at_start.size(), 18u);

  EXPECT_TRUE(run_group("fn f() { $0 }", {.type_position = true}, keyword_candidates).empty());

  // A label an earlier source produced is not offered again.
  const auto after_local = run_group("fn f() { $0 }", {.claimed_before = {"match", "self"}}, keyword_candidates);
  EXPECT_FALSE(has(after_local, "match"));
  EXPECT_FALSE(has(after_local, "self"));
  // 28 less the two claimed labels.
  EXPECT_EQ(after_local.size(), 26u);
}

// Checks samples of both forms: a keyword with a snippet has the ellipsis detail and an insert,
// one without has `keyword` and the word as its detail and no insert.
TEST(KeywordCandidates, SnippetKeywordsShowTheirFormOthersTheirWord) {
  struct Case {
    const char* label;
    const char* detail;
    std::optional<std::string> snippet;
  };
  const Case cases[] = {
      {"fn", "fn \u2026 (snippet)", "fn ${1:name}(${2:params}) -> ${3:Ret} {\n    $0\n}"},
      {"let", "let \u2026 (snippet)", "let ${1:name} = ${2:expr};"},
      {"for", "for \u2026 (snippet)", "for ${1:item} in ${2:iter} {\n    $0\n}"},
      {"struct", "struct \u2026 (snippet)", "struct ${1:Name} {\n    ${2:fields}\n}"},
      {"mod", "mod \u2026 (snippet)", "mod ${1:name} {\n    $0\n}"},
      {"return", "keyword return", std::nullopt},
      {"where", "keyword where", std::nullopt},
      {"false", "keyword false", std::nullopt},
  };
  const auto items = run_group("fn f() { $0 }", {}, keyword_candidates);
  for (const Case& c : cases) {
    const CompletionItem* item = find(items, c.label);
    ASSERT_TRUE(item) << c.label;
    EXPECT_EQ(item->detail, std::optional<std::string>(c.detail)) << c.label;
    if (c.snippet) {
      // Compares the whole insert, so its being a snippet counts as well as its text.
      EXPECT_EQ(item->insert, std::optional(CompletionInsert::snippet(*c.snippet))) << c.label;
    } else {
      EXPECT_FALSE(item->insert) << c.label;
    }
  }
  // Counts over the table itself, since the cases above cover only some entries. The twelve are
  // `fn`, `let`, `if`, `while`, `loop`, `for`, `match`, `struct`, `enum`, `trait`, `impl` and
  // `mod`.
  int with_snippet = 0;
  for (const KeywordEntry& entry : KEYWORDS) with_snippet += entry.snippet ? 1 : 0;
  EXPECT_EQ(with_snippet, 12);
}

// No flag is set here; the difference comes from the context alone, which reports a method body
// for the first source and not for the second.
TEST(KeywordCandidates, SelfRanksAsALocalInsideAMethodOnly) {
  struct Case {
    const char* source;
    std::uint8_t score;
    bool local_value;
  };
  const Case cases[] = {
      {"struct P {}\nimpl P {\n    fn m(&self) { $0 }\n}", 96, true},
      {"fn free() { $0 }", 50, false},
  };
  for (const Case& c : cases) {
    const auto items = run_group(c.source, {}, keyword_candidates);
    const CompletionItem* self = find(items, "self");
    ASSERT_TRUE(self) << c.source;
    EXPECT_EQ(self->base_score, c.score) << c.source;
    EXPECT_EQ(self->local_value, c.local_value) << c.source;
  }
}

// Runs with the type flag off and on and expects the same result, because this group doesn't look
// at the position.
TEST(PatternLoopSnippets, BothInEveryPositionAt51) {
  for (const bool type_position : {false, true}) {
    const auto items = run_group("fn f() { $0 }", {.type_position = type_position}, pattern_loop_snippets);
    // Fatal, because the lines below index the first two items.
    ASSERT_EQ(labels(items), (std::vector<std::string>{"if let", "while let"}));
    EXPECT_EQ(items[0].detail, std::optional<std::string>("if let \u2026 (snippet)"));
    EXPECT_EQ(items[0].insert, std::optional(CompletionInsert::snippet("if let ${1:pattern} = ${2:expr} {\n    $0\n}")));
    EXPECT_EQ(items[1].insert,
              std::optional(CompletionInsert::snippet("while let ${1:pattern} = ${2:expr} {\n    $0\n}")));
    for (const CompletionItem& item : items) {
      EXPECT_EQ(item.base_score, 51);
      EXPECT_EQ(item.kind, CompletionKind::Keyword);
    }
  }
}

// Runs the same source with the type flag off and on. The flag may change the scores, 40 against
// 90, but neither the set of types nor their order.
TEST(TypeCandidates, BuiltinTypesFirstThenStandardTypesScoredByPosition) {
  const auto elsewhere = run_group("fn f() { $0 }", {}, type_candidates);
  const auto typed = run_group("fn f() { $0 }", {.type_position = true}, type_candidates);
  // Guards the `begin() + 5` below, which would run past the end of a shorter list.
  ASSERT_GE(elsewhere.size(), 5u);
  const std::vector<std::string> order = labels(elsewhere);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 5),
            (std::vector<std::string>{"i64", "f64", "bool", "str", "Box"}));
  // Equal order is also what lets the loop below compare both lists by index.
  EXPECT_EQ(labels(elsewhere), labels(typed));
  for (std::size_t i = 0; i < elsewhere.size(); ++i) {
    EXPECT_EQ(elsewhere[i].kind, CompletionKind::BuiltinType) << elsewhere[i].label;
    EXPECT_EQ(elsewhere[i].base_score, 40) << elsewhere[i].label;
    EXPECT_EQ(typed[i].base_score, 90) << typed[i].label;
  }

  const CompletionItem* i64 = find(elsewhere, "i64");
  EXPECT_EQ(i64->detail, std::optional<std::string>("i64 (built-in type)"));
  EXPECT_FALSE(i64->insert);
  const CompletionItem* box = find(elsewhere, "Box");
  EXPECT_EQ(box->detail, std::optional<std::string>("Box<T> (built-in type)"));
  EXPECT_EQ(box->insert, std::optional(CompletionInsert::snippet("Box<${1:T}>$0")));

  // Two generic parameters: both shown, two numbered placeholders, then the
  // final cursor position.
  const CompletionItem* map = find(elsewhere, "HashMap");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->detail, std::optional<std::string>("HashMap<K, V> (standard type)"));
  EXPECT_EQ(map->insert, std::optional(CompletionInsert::snippet("HashMap<${1:K}, ${2:V}>$0")));
  // The expected names come from the library, so a type added to it is checked without editing
  // this test. Generic types are only checked for presence in this loop; `HashMap` above stands
  // for their form.
  const auto library = analysis::valid_standard_library(analysis::standard_library());
  for (const analysis::StdType& type : library->types()) {
    const CompletionItem* item = find(elsewhere, type.name);
    ASSERT_TRUE(item) << type.name;
    if (type.generics.empty()) {
      EXPECT_EQ(item->detail, std::optional<std::string>(type.name + " (standard type)"));
      EXPECT_FALSE(item->insert) << type.name;
    }
  }
}

// Numbers get 88 after `+`, `-`, `*` and `/` whatever the type flag says, and the other types keep
// the score of their position.
TEST(TypeCandidates, NumbersRankHigherAfterAnArithmeticOperator) {
  struct Case {
    const char* source;
    bool type_position;
    std::uint8_t number_score;
    std::uint8_t other_score;
  };
  // The first three cases differ in the token at the cursor: whitespace after the operator, the
  // operator itself, and a half-typed name. The fourth sets the type flag by hand, which shows 88
  // replacing 90 for numbers while the others stay at 90. The last two use operators outside the
  // arithmetic set, so nothing is raised.
  const Case cases[] = {
      {"fn f() { let a = 1 + $0 }", false, 88, 40},
      {"fn f() { let a = 1 +$0 }", false, 88, 40},
      {"fn f() { let a = 1 * i$0 }", false, 88, 40},
      {"fn f() { let a = 1 / $0 }", true, 88, 90},
      {"fn f() { let a = 1 - $0 }", false, 88, 40},
      {"fn f() { let a = 1 % $0 }", false, 40, 40},
      {"fn f() { let a = 1 == $0 }", false, 40, 40},
  };
  for (const Case& c : cases) {
    const auto items = run_group(c.source, {.type_position = c.type_position}, type_candidates);
    for (const char* label : {"i64", "f64"}) {
      ASSERT_TRUE(has(items, label)) << c.source;
      EXPECT_EQ(find(items, label)->base_score, c.number_score) << c.source << " " << label;
    }
    // Shows that the raise is confined to the two number types and doesn't spread to the rest of
    // the built-in ones.
    for (const char* label : {"bool", "str", "Box"}) {
      EXPECT_EQ(find(items, label)->base_score, c.other_score) << c.source << " " << label;
    }
  }
}

// Covers the order of the two halves, the form of a constructor and of a function, and the two
// ways an entry is left out: a type position and a label already claimed.
TEST(LibraryValueCandidates, ConstructorsThenStandardFunctionsOutsideTypePositions) {
  const auto items = run_group("fn f() { $0 }", {}, library_value_candidates);
  // Fatal, since the loop below reads the first four items by index.
  ASSERT_GE(items.size(), 4u);
  struct Constructor {
    const char* label;
    const char* detail;
  };
  const Constructor constructors[] = {{"Some", "Some(value) -> Option<T>"},
                                      {"None", "None: Option<T>"},
                                      {"Ok", "Ok(value) -> Result<T, E>"},
                                      {"Err", "Err(error) -> Result<T, E>"}};
  // Comparing by index also proves that the constructors come before every standard function.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(items[i].label, constructors[i].label);
    EXPECT_EQ(items[i].detail, std::optional<std::string>(constructors[i].detail));
    EXPECT_EQ(items[i].kind, CompletionKind::Variant);
    EXPECT_EQ(items[i].base_score, 35);
    EXPECT_FALSE(items[i].insert);
  }

  const CompletionItem* print = find(items, "print");
  ASSERT_TRUE(print);
  EXPECT_EQ(print->kind, CompletionKind::Function);
  EXPECT_EQ(print->base_score, 35);
  // `print` is variadic: the dots appear in the signature shown, but the callable insert below has
  // only the one declared parameter, so no placeholder is made for them.
  EXPECT_EQ(print->detail, std::optional<std::string>("fn print(template: String, ...) -> ()"));
  EXPECT_EQ(print->insert, std::optional(CompletionInsert::callable("print", {"template: String"})));
  EXPECT_EQ(print->documentation, std::optional<std::string>("Print one formatted line."));
  const CompletionItem* todo = find(items, "todo");
  ASSERT_TRUE(todo);
  // A function without parameters still gets a callable insert, with an empty list, and not a
  // missing one.
  EXPECT_EQ(todo->insert, std::optional(CompletionInsert::callable("todo", {})));

  EXPECT_TRUE(run_group("fn f() { $0 }", {.type_position = true}, library_value_candidates).empty());
  const auto shadowed = run_group("fn f() { $0 }", {.claimed_before = {"Some", "print"}}, library_value_candidates);
  EXPECT_FALSE(has(shadowed, "Some"));
  EXPECT_FALSE(has(shadowed, "print"));
  // Claiming one constructor hides that one alone.
  EXPECT_TRUE(has(shadowed, "None"));
}

// Through the whole engine: the position sets the flags.
TEST(KeywordCompletions, PositionsChooseTheVocabulary) {
  // An empty line in a block can begin an item as well as an expression, so the engine must not
  // set the expression-start flag here, and all 28 keywords appear.
  const Fixture empty_block = fixture("fn f() {\n    $0\n}");
  const auto block = completions(empty_block.analysis, empty_block.position);
  for (const std::string& keyword : kAllKeywords) EXPECT_TRUE(has(block, keyword)) << keyword;

  // After `x = ` only an expression can follow, so the keywords that begin items are gone. `let`
  // stays, as the table doesn't mark it item-level, and so does `self`, though this is a free
  // function.
  const Fixture assign = fixture("fn f() {\n    let mut x = 1;\n    x = $0\n}");
  const auto at_start = completions(assign.analysis, assign.position);
  EXPECT_EQ(find(at_start, "let")->base_score, 50);
  for (const char* absent : {"fn", "struct", "use", "pub", "type"}) EXPECT_FALSE(has(at_start, absent)) << absent;
  for (const char* present : {"let", "if", "while", "match", "return", "self", "true", "false"}) {
    EXPECT_TRUE(has(at_start, present)) << present;
  }

  // After `let v:` the engine must set the type flag. Keywords, constructors and standard
  // functions vanish, types score 90, and the two pattern-loop snippets remain at 51.
  const Fixture typed = fixture("fn f() {\n    let v: $0\n}");
  const auto in_type = completions(typed.analysis, typed.position);
  for (const std::string& keyword : kAllKeywords) EXPECT_FALSE(has(in_type, keyword)) << keyword;
  EXPECT_EQ(find(in_type, "if let")->base_score, 51);
  EXPECT_EQ(find(in_type, "while let")->base_score, 51);
  EXPECT_EQ(find(in_type, "i64")->base_score, 90);
  EXPECT_FALSE(has(in_type, "Some"));
  EXPECT_FALSE(has(in_type, "print"));
}

// `str` is a built-in type and `Some` a library constructor, so one local is tried against each of
// the two groups. This depends on the engine claiming the names of locals before the fixed
// vocabulary runs.
TEST(KeywordCompletions, ALocalNamedLikeAnEntryHidesIt) {
  const Fixture f = fixture("fn f() {\n    let str = 1;\n    let Some = 2;\n    $0\n}");
  const auto items = completions(f.analysis, f.position);
  for (const char* label : {"str", "Some"}) {
    const CompletionItem* item = find(items, label);
    ASSERT_TRUE(item) << label;
    EXPECT_EQ(item->kind, CompletionKind::Local) << label;
    // `find` gives one item, so it alone can't rule out a second entry with the same label; the
    // count does.
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [&](const CompletionItem& i) { return i.label == label; }),
              1)
        << label;
  }
}

}  // namespace
}  // namespace kez::ide::completion
