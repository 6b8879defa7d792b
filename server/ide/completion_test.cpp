// The completion engine: the ranking and duplicate rule, the typed-prefix
// filter, the token lookup, member and path completion, and the signature
// lines of definitions, over small workspaces with "$0" at the cursor.
#include "server/ide/completion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/ide/host.hpp"
#include "server/ide/ide_test_support.hpp"

namespace kez::ide {
namespace {

using analysis::FileId;
using test::kProject;

using Fixture = test::CursorFixture;
using test::cursor_fixture;
using test::find;
using test::labels;

// Overload for cases that need a single file: the source becomes file 1 at the workspace root. The
// inner braces build a one-element list of file specs, so the call reaches the list overload
// brought in by the using-declaration and does not recurse into this one.
Fixture cursor_fixture(std::string source) { return cursor_fixture({{1, "/w/main.kez", std::move(source)}}); }

// Selects which candidate source `complete` runs: the one for names after a dot, or the one for
// names after `::`. The caller states it, so a case tests that source even where the whole engine
// would have chosen another.
enum class Source { Member, Path };

// Runs one source by itself, without the choice between sources that `completions` makes, so
// expected lists hold that source's candidates and nothing mixed in from scope. An absent context
// gives an empty list, the same answer as a source that found nothing.
std::vector<CompletionItem> complete(const Fixture& f, Source source) {
  const std::optional<CompletionContext> context = completion::completion_context(f.analysis, f.position);
  if (!context) return {};
  std::vector<CompletionItem> items =
      source == Source::Member ? completion::member_completions(*context) : completion::path_completions(*context);
  // Called directly, a source has not been through the engine's last step, so the typed-prefix
  // filter is applied here. It edits `items` in place and needs the whole text, because
  // `prefix_range` is a range of offsets into that text.
  completion::filter_by_prefix(items, *context->text, context->prefix_range);
  return items;
}

// Flattens the insert variant into one string for comparison. The leading word names the form, so
// plain text "f" and a snippet "f" stay distinguishable, and "-" means the item carries no insert
// at all.
std::string insert_text(const CompletionItem& item) {
  if (!item.insert) return "-";
  if (const auto* plain = std::get_if<CompletionInsert::PlainText>(&item.insert->value)) return "plain " + plain->text;
  if (const auto* snippet = std::get_if<CompletionInsert::Snippet>(&item.insert->value)) {
    return "snippet " + snippet->text;
  }
  // Plain text and snippet have been ruled out above, so a callable is what remains. `std::get`
  // throws if the variant ever holds something else, which would make the test fail instead of
  // printing a wrong form.
  const auto& callable = std::get<CompletionInsert::Callable>(item.insert->value);
  std::string out = "call " + callable.name + "(";
  // Parameters are joined with "|" rather than a comma, because a parameter's own text may contain
  // commas, as in `HashMap<String, i64>`. For {"a", "b"} the loop appends "a" and then "|b",
  // giving "call f(a|b)".
  for (std::size_t i = 0; i < callable.params.size(); ++i) out += (i ? "|" : "") + callable.params[i];
  return out + ")";
}

// "label kind score detail insert", one line per item in answer order.
std::vector<std::string> render(const std::vector<CompletionItem>& items) {
  std::vector<std::string> out;
  for (const CompletionItem& item : items) {
    // The kind is printed as its enum number, so expected strings depend on the order of
    // `CompletionKind`: 0 is a keyword, 2 a local, 4 a function, 5 a method. Inserting an
    // enumerator before these changes the expected lines throughout. The score is the computed
    // one, flags included, not `base_score`.
    out.push_back(item.label + " " + std::to_string(static_cast<int>(item.kind)) + " " +
                  std::to_string(item.score()) + " " + item.detail.value_or("-") + " " + insert_text(item));
  }
  return out;
}

// Builds a bare candidate for the ranking and filter tests. No flags are set, so its `score()`
// equals the given base; the default kind makes it a function, which prints as 4 in expected
// strings.
CompletionItem item(std::string label, std::uint8_t score, CompletionKind kind = CompletionKind::Function) {
  CompletionItem out = CompletionItem::make(std::move(label), kind);
  out.base_score = score;
  return out;
}

// ---- score, ranking and duplicates

TEST(CompletionItem, ScoreAddsFlagsAndDemotionStopsAtZero) {
  // Exact match, local and same module together add 15 to 90. Item `c` below sets the compatible
  // flag as well and gains 20, so a compatible type is worth 5.
  CompletionItem a = item("a", 90);
  a.exact_type_match = a.local_value = a.same_module = true;
  EXPECT_EQ(a.score(), 105);
  // 10 plus 5 for the compatible type is 15, and the demotion takes away at least that much. The
  // result stops at 0 instead of going negative or wrapping round.
  CompletionItem b = item("b", 10);
  b.compatible_type = true;
  b.demoted = true;
  EXPECT_EQ(b.score(), 0);
  // 255 is the largest base a `uint8_t` can hold. Adding 20 gives 275, which would come out as 19
  // if the sum were kept in one byte, and the best candidate would then sink to the bottom.
  CompletionItem c = item("c", 255);
  c.exact_type_match = c.compatible_type = c.local_value = c.same_module = true;
  EXPECT_EQ(c.score(), 275) << "the score is wider than the base";
}

TEST(CompletionItem, NormalizeOrdersByScoreThenLabelThenKindThenDetail) {
  // Each tie is broken by the next key. "Beta" precedes "same" because labels compare with case,
  // upper case first, and "val" precedes "value" as its prefix. The two "value" items differ only
  // in kind, the three "same" items only in detail, where an absent detail comes first. Such
  // differences also keep them from counting as duplicates, so all nine remain.
  std::vector<CompletionItem> items = {
      item("zeta", 90),
      item("value", 50, CompletionKind::Local),
      item("value", 50, CompletionKind::Keyword),
      item("val", 50),
      item("alpha", 40),
      item("Beta", 50),
      item("same", 50).with_detail("b"),
      item("same", 50).with_detail("a"),
      item("same", 50),
  };
  CompletionItem::normalize(items);
  std::vector<std::string> out;
  for (const CompletionItem& i : items) {
    out.push_back(i.label + "/" + std::to_string(static_cast<int>(i.kind)) + "/" + i.detail.value_or("-"));
  }
  EXPECT_EQ(out, (std::vector<std::string>{"zeta/4/-", "Beta/4/-", "same/4/-", "same/4/a", "same/4/b", "val/4/-",
                                           "value/0/-", "value/2/-", "alpha/4/-"}));
}

// With score, label, kind and detail equal, the insert decides: none, then plain text, snippet,
// callable, and within one form its contents. The input is the exact reverse of the expected
// answer, so a sort that treated these items as equal and left them in place would fail. All six
// survive, so the insert is part of what makes two items duplicates.
TEST(CompletionItem, InsertFormsOrderPlainSnippetCallable) {
  std::vector<CompletionItem> items = {
      item("f", 50).with_insert(CompletionInsert::callable("f", {"a", "b"})),
      item("f", 50).with_insert(CompletionInsert::callable("f", {"a"})),
      item("f", 50).with_insert(CompletionInsert::snippet("f($0)")),
      item("f", 50).with_insert(CompletionInsert::plain("g")),
      item("f", 50).with_insert(CompletionInsert::plain("f")),
      item("f", 50),
  };
  CompletionItem::normalize(items);
  std::vector<std::string> out;
  for (const CompletionItem& i : items) out.push_back(insert_text(i));
  EXPECT_EQ(out, (std::vector<std::string>{"-", "plain f", "plain g", "snippet f($0)", "call f(a)", "call f(a|b)"}));
}

// `plain` and `targeted` count as one item even though their documentation differs. The copy with
// a resolve target wins although it was added second, and it takes nothing over from the loser:
// its documentation stays empty. A different replace range makes a separate item, ranked after the
// one without a range.
TEST(CompletionItem, DuplicateWithResolveTargetIsKept) {
  CompletionItem plain = item("print", 85).with_documentation("other docs");
  CompletionItem targeted = item("print", 85);
  targeted.resolve_target = CompletionResolveTarget{3, 8, FileId(2)};
  CompletionItem different_range = item("print", 85);
  different_range.replace_range = core::TextRange(1, 2);
  std::vector<CompletionItem> items = {plain, targeted, different_range};
  CompletionItem::normalize(items);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].resolve_target, targeted.resolve_target);
  EXPECT_FALSE(items[0].documentation);
  EXPECT_EQ(items[1].replace_range, different_range.replace_range);
}

TEST(CompletionItem, DuplicatesAcrossScoresKeepTheBetterRanked) {
  // The key ignores the score, so the copies are not neighbours after sorting.
  std::vector<CompletionItem> items = {item("x", 40), item("m", 60), item("x", 80)};
  // Sorting gives x at 80, m at 60, x at 40. Dropping only adjacent equals would leave both copies
  // of x, so the duplicate check has to remember keys across the whole list; the first copy met is
  // the better ranked one.
  CompletionItem::normalize(items);
  EXPECT_EQ(labels(items), (std::vector<std::string>{"x", "m"}));
  EXPECT_EQ(items[0].base_score, 80);
}

// ---- the typed-prefix filter

TEST(CompletionFilter, PrefixTable) {
  struct Case {
    std::string text;       // the prefix is the whole text
    std::vector<std::string> kept;
  };
  // A label is kept when the typed letters occur in it in order, gaps allowed, whatever their
  // case. "gtv" fits get_value (g, t, v) but not value_get, where no v follows the g; "vg" is the
  // mirror case. "get_values" fails for want of an s. An empty prefix and one made of digits
  // filter nothing.
  const std::vector<Case> cases = {
      {"", {"get_value", "value_get", "Σx"}},
      {"12", {"get_value", "value_get", "Σx"}},
      {"gtv", {"get_value"}},
      {"GV", {"get_value"}},
      {"vg", {"value_get"}},
      {"x", {"Σx"}},
      {"get_values", {}},
  };
  for (const Case& c : cases) {
    std::vector<CompletionItem> items = {item("get_value", 50), item("value_get", 50), item("Σx", 50)};
    // Ranges count bytes, as `size()` does, so 0 to `size()` covers the whole text. For the empty
    // text this is an empty range, the state right after a dot or a blank.
    completion::filter_by_prefix(items, c.text, core::TextRange(0, static_cast<std::uint32_t>(c.text.size())));
    EXPECT_EQ(labels(items), c.kept) << c.text;
  }
}

// When `filter_text` is set it is matched in place of the label: "vli" occurs in order in
// "value.if", while ".if" has no v and would be dropped. "other" has no filter text and is judged
// by its label.
TEST(CompletionFilter, FilterTextKeepsAndRangesPastTheTextFilterNothing) {
  CompletionItem filtered = item(".if", 85);
  filtered.filter_text = "value.if";
  std::vector<CompletionItem> items = {filtered, item("other", 50)};
  completion::filter_by_prefix(items, "vli", core::TextRange(0, 3));
  EXPECT_EQ(labels(items), (std::vector<std::string>{".if"}));

  items = {item("a", 1), item("b", 1)};
  // The range ends at 5 in a text of 2 bytes, so no prefix can be read from it. Both items stay,
  // though neither label contains a z.
  completion::filter_by_prefix(items, "zz", core::TextRange(0, 5));
  EXPECT_EQ(items.size(), 2u);
}

// The label's first letter takes three bytes in UTF-8, and lowering only ASCII would leave it
// unmatched by the typed k. The literal is split in two because a hex escape takes in every hex
// digit after it, and the e of "elvin" is one.
TEST(CompletionFilter, LabelsAreLowerCasedInFull) {
  // U+212A KELVIN SIGN lower-cases to an ASCII "k".
  std::vector<CompletionItem> items = {item("\xE2\x84\xAA" "elvin", 50), item("celsius", 50)};
  completion::filter_by_prefix(items, "ke", core::TextRange(0, 2));
  EXPECT_EQ(labels(items), (std::vector<std::string>{"\xE2\x84\xAA" "elvin"}));
}

// ---- tokens and the context

TEST(CompletionContext, TokenAndPrefixAtTheCursor) {
  struct Case {
    const char* source;
    const char* token;
    const char* prefix;
  };
  // At a boundary between two tokens the name wins, on whichever side it lies: `b` over the dot
  // before it, `foo` over the parenthesis after it. The prefix is only the part of the token left
  // of the cursor, so `fo$0o` gives token "foo" and prefix "fo". Punctuation such as `::` can be
  // the token but never a prefix here, while a number counts as one.
  const std::vector<Case> cases = {
      {"fn f() { a.$0b }", "b", ""},
      {"fn f() { a.b$0 }", "b", "b"},
      {"fn f() { a?.$0b }", "b", ""},
      {"fn f() { fo$0o }", "foo", "fo"},
      {"fn f() { foo$0() }", "foo", "foo"},
      {"fn f() { x$0 }", "x", "x"},
      {"fn f() { m::$0 }", "::", ""},
      {"fn f() { 12$0 }", "12", "12"},
  };
  for (const Case& c : cases) {
    const Fixture f = cursor_fixture(c.source);
    const auto context = completion::completion_context(f.analysis, f.position);
    ASSERT_TRUE(context) << c.source;
    // Asserted before the comparison because the next line dereferences the token, and a context
    // can exist without one.
    ASSERT_TRUE(context->token) << c.source;
    EXPECT_EQ(context->token->text(), c.token) << c.source;
    EXPECT_EQ(context->prefix(), c.prefix) << c.source;
  }
}

// The two flags are independent facts about the place of the cursor: whether a type is being
// written there, and whether the function around it belongs to an impl. A field's declared type
// sets the first only, a method's body the second only, and the body of a free function leaves the
// second unset.
TEST(CompletionContext, TypeSyntaxAndMethodBodyFlags) {
  {
    const Fixture f = cursor_fixture("struct P { x: i$0 }");
    const auto context = completion::completion_context(f.analysis, f.position);
    ASSERT_TRUE(context);
    EXPECT_TRUE(context->in_type_syntax);
    EXPECT_FALSE(context->in_method_body);
  }
  {
    // The cursor is in the method while a free function follows it, so the flag has to come from
    // the function around the cursor and not from whichever one the file holds last.
    const Fixture f = cursor_fixture("struct P {}\nimpl P { fn get(&self) -> i64 { $0 1 } }\nfn main() { 2 }");
    const auto context = completion::completion_context(f.analysis, f.position);
    ASSERT_TRUE(context);
    EXPECT_FALSE(context->in_type_syntax);
    EXPECT_TRUE(context->in_method_body);
  }
  {
    const Fixture f = cursor_fixture("fn main() { $0 }");
    const auto context = completion::completion_context(f.analysis, f.position);
    ASSERT_TRUE(context);
    EXPECT_FALSE(context->in_method_body);
  }
}

// The context keeps both positions: `cursor` is limited to the end of the text, so it can index
// into it, while `offset` stays as the caller gave it. The text here is 13 bytes long once the
// marker is gone, so a request at 53 yields cursor 13 and offset 53.
TEST(CompletionContext, CursorPastTheTextIsClamped) {
  Fixture f = cursor_fixture("fn main() { }$0");
  f.position.offset += 40;
  const auto context = completion::completion_context(f.analysis, f.position);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->cursor, f.text.size());
  EXPECT_EQ(context->offset, f.text.size() + 40);
}

// ---- receivers

TEST(InferDotReceiver, ReceiverTable) {
  struct Case {
    const char* source;
    const char* expected;  // the type's display form, or "none"
  };
  // The cursor may stand before, inside or after the member name without changing the receiver.
  // `?.` looks through the Option and gives P, while a plain dot on the same value gives
  // `Option<P>` itself. Parentheses around the receiver do not matter.
  const std::vector<Case> cases = {
      {"struct P { x: i64 }\nfn f(p: P) { p.$0 }", "P"},
      {"struct P { x: i64 }\nfn f(p: P) { p.x$0 }", "P"},
      {"struct P { x: i64 }\nfn f(p: P) { p.$0x }", "P"},
      {"struct P { x: i64 }\nfn f(o: Option<P>) { o?.$0 }", "P"},
      {"struct P { x: i64 }\nfn f(o: Option<P>) { o.$0 }", "Option<P>"},
      {"fn f(v: Vec<i64>) { v.len().$0 }", "i64"},
      {"fn f(s: String) { (s).$0 }", "String"},
      {"fn f() { let x = 1; x$0 }", "none"},
      {"fn f() { nothing.$0 }", "?"},
      // The last function of the file still being typed: its range ends at
      // the dot, before the cursor.
      {"struct P { x: i64 }\nfn f(p: P) {\n    p.$0", "P"},
      {"struct P { x: i64 }\nfn f(p: P) {\n    p.$0\n", "P"},
      {"struct P { x: i64 }\nfn f(p: P) {\n    let n = p.x.$0", "i64"},
  };
  for (const Case& c : cases) {
    const Fixture f = cursor_fixture(c.source);
    const auto data = semantic_query_data(f.analysis, f.position);
    ASSERT_TRUE(data) << c.source;
    const auto ty = completion::infer_dot_receiver(f.analysis, *data->def_map, f.position.file, f.position.offset);
    // An absent result and an unknown type are different answers. "none" means there is no dot to
    // complete after, as in `x$0`; "?" means there is a receiver but its type could not be found,
    // as with the undefined `nothing`.
    EXPECT_EQ(ty ? ty->to_string() : "none", c.expected) << c.source;
  }
}

// ---- member completion

constexpr const char* kPoint =
    "struct Point { x: i64, y: f64 }\n"
    "impl Point {\n"
    "  fn len(&self, n: i64) -> i64 { n }\n"
    "  fn grow(&mut self) {}\n"
    "  fn origin() -> Point { Point { x: 0, y: 0.0 } }\n"
    "}\n";

// Fields and methods share one score, so they interleave by label, and the postfix snippets follow
// five points lower. `self` appears in the detail but not in the inserted call: `len(&self, n:
// i64)` inserts only `n: i64`. Fields carry no insert, so their label is what gets written.
// `origin` is missing because it takes no `self`.
TEST(MemberCompletion, FieldsMethodsThenPostfixSnippets) {
  const Fixture f = cursor_fixture(std::string(kPoint) + "fn main() { let x = Point::origin(); x.$0 }");
  EXPECT_EQ(render(complete(f, Source::Member)),
            (std::vector<std::string>{
                "grow 5 90 fn grow(&mut self) -> () call grow()",
                "len 5 90 fn len(&self, n: i64) -> i64 call len(n: i64)",
                "x 6 90 i64 -",
                "y 6 90 f64 -",
                ".if 0 85 if expr { … } snippet if x { $0 }",
                ".match 0 85 match expr { … } snippet match x { $0 }",
                ".not 0 85 !expr snippet !x",
                ".ref 0 85 &expr snippet &x",
                ".while 0 85 while expr { … } snippet while x { $0 }",
            }));
}

TEST(MemberCompletion, FieldsAndMethodsPointAtTheirDeclarations) {
  const Fixture f = cursor_fixture(std::string(kPoint) + "fn main() { let x = Point::origin(); x.$0 }");
  const std::vector<CompletionItem> items = complete(f, Source::Member);
  for (const char* label : {"x", "len"}) {
    const CompletionItem* member = find(items, label);
    ASSERT_NE(member, nullptr) << label;
    ASSERT_TRUE(member->resolve_target) << label;
    // The target's range spans just the declared name, not the whole declaration, so cutting it
    // out of the source must give back the label.
    EXPECT_EQ(f.text.substr(member->resolve_target->start, member->resolve_target->end - member->resolve_target->start),
              label);
  }
  EXPECT_FALSE(find(items, "origin")) << "an associated function is not a member after a dot";
}

// kezc refuses a call of an inherent method without `pub` outside the
// impl's module and the modules nested in it, after a dot and by path;
// fields have no such rule, and trait methods go with their trait.
TEST(MemberCompletion, PrivateMethodsOnlyWhereKezcLetsThemBeCalled) {
  // The file path makes this module `a::b`. `hidden` and `made` lack `pub`, as does the field `x`,
  // so one type shows the rule for methods beside its absence for fields.
  const std::vector<test::FileSpec> workspace = {
      {2, "/w/a/b.kez",
       "pub struct S { x: i64, pub y: i64 }\n"
       "pub trait Show { fn show(&self) -> String; }\n"
       "impl S {\n  fn hidden(&self) -> i64 { 1 }\n  pub fn shown(&self) -> i64 { 2 }\n"
       "  fn made() -> S { S { x: 1, y: 2 } }\n  pub fn make() -> S { S { x: 1, y: 2 } }\n}\n"
       "impl Show for S { fn show(&self) -> String { \"s\" } }\n"
       "pub fn mk() -> S { S { x: 1, y: 2 } }\n"},
  };
  struct Case {
    const char* name;
    test::FileSpec file;
    Source source;
    std::vector<std::string> expected;
  };
  // The cases numbered 3 put the cursor in `a::b::c`, a module nested in the one that holds the
  // impl, and there the private names join the list. From the root only the `pub` ones remain. By
  // path the split is also by `self`: `made` and `make` are offered, while `hidden` and `shown`
  // belong after a dot.
  const std::vector<Case> cases = {
      {"from the root", {1, "/w/main.kez", "fn main() { let s = a::b::mk(); s.$0 }"}, Source::Member,
       {"show", "shown", "x", "y", ".if", ".match", ".not", ".ref", ".while"}},
      {"from the impl's own module", {3, "/w/a/b/c.kez", "fn f() { let s = a::b::mk(); s.$0 }"}, Source::Member,
       {"hidden", "show", "shown", "x", "y", ".if", ".match", ".not", ".ref", ".while"}},
      {"by path from the root", {1, "/w/main.kez", "fn main() { a::b::S::$0 }"}, Source::Path, {"make"}},
      {"by path from a nested module", {3, "/w/a/b/c.kez", "fn f() { a::b::S::$0 }"}, Source::Path,
       {"made", "make"}},
  };
  for (const Case& c : cases) {
    // The first file is the project's entry.
    std::vector<test::FileSpec> files;
    // A case whose cursor file is not file 1 needs an entry put in front of it. A case that brings
    // its own main file must not get a second file with the same id and path.
    if (c.file.id != 1) files.push_back({1, "/w/main.kez", "fn main() {}"});
    files.push_back(c.file);
    files.insert(files.end(), workspace.begin(), workspace.end());
    const Fixture f = cursor_fixture(files);
    EXPECT_EQ(labels(complete(f, c.source)), c.expected) << c.name;
  }
}

TEST(MemberCompletion, PostfixReplacesTheReceiverAndTheTypedName) {
  const Fixture f = cursor_fixture(std::string(kPoint) + "fn main() { let point = Point::origin(); point.if$0 }");
  const std::vector<CompletionItem> items = complete(f, Source::Member);
  const CompletionItem* postfix = find(items, ".if");
  ASSERT_NE(postfix, nullptr);
  EXPECT_EQ(insert_text(*postfix), "snippet if point { $0 }");
  // The replaced text is the receiver, the dot and the typed name together, because the snippet
  // repeats the receiver: `point.if` becomes `if point { … }`. The filter text has to start with
  // the receiver too, since it stands for everything in that range and the label ".if" alone would
  // not match "point.if". One edit does it all, so no additional edits are needed.
  ASSERT_TRUE(postfix->replace_range);
  EXPECT_EQ(f.text.substr(postfix->replace_range->start, postfix->replace_range->length()), "point.if");
  EXPECT_EQ(postfix->filter_text, "point.if");
  EXPECT_TRUE(postfix->additional_edits.empty());

  // Applying the edit leaves no `point.` behind.
  std::string edited = f.text;
  edited.replace(postfix->replace_range->start, postfix->replace_range->length(), "if point { }");
  EXPECT_NE(edited.find("{ let point = Point::origin(); if point { } }"), std::string::npos) << edited;
}

// With the receiver on an earlier line the work is split in two. The main edit replaces only the
// typed "wh", and an additional edit deletes the receiver, the line break, the indentation and the
// dot. The two ranges touch but do not overlap, so both can be applied to the same text. As only
// the typed name is replaced, no filter text is needed.
TEST(MemberCompletion, ReceiverOnEarlierLinesIsRemovedByItsOwnEdit) {
  const Fixture f = cursor_fixture(std::string(kPoint) + "fn main() {\n  Point::origin()\n    .wh$0\n}");
  const std::vector<CompletionItem> items = complete(f, Source::Member);
  const CompletionItem* postfix = find(items, ".while");
  ASSERT_NE(postfix, nullptr);
  EXPECT_EQ(insert_text(*postfix), "snippet while Point::origin() { $0 }");
  ASSERT_TRUE(postfix->replace_range);
  EXPECT_EQ(f.text.substr(postfix->replace_range->start, postfix->replace_range->length()), "wh");
  ASSERT_EQ(postfix->additional_edits.size(), 1u);
  const TextEdit& removal = postfix->additional_edits[0];
  EXPECT_EQ(f.text.substr(removal.range.start, removal.range.length()), "Point::origin()\n    .");
  EXPECT_EQ(removal.new_text, "");
  EXPECT_FALSE(postfix->filter_text);
}

TEST(MemberCompletion, OptionalAccessOffersTheInnerMembers) {
  const Fixture f = cursor_fixture(std::string(kPoint) + "fn main(a: Option<Point>) { a?.$0 }");
  const std::vector<CompletionItem> items = complete(f, Source::Member);
  EXPECT_TRUE(find(items, "x"));
  EXPECT_TRUE(find(items, "len"));
  ASSERT_TRUE(find(items, ".not"));
  // The receiver's text is taken without the `?` of the access, so the snippet negates `a` itself
  // and reads `!a`, not `!a?`.
  EXPECT_EQ(insert_text(*find(items, ".not")), "snippet !a");
}

// `nothing` is not defined, so `q` has an unknown type. That suppresses the postfix snippets as
// well, even though they depend only on the receiver's text and not on its members.
TEST(MemberCompletion, UnknownReceiverGivesNothing) {
  const Fixture f = cursor_fixture("fn main() { let q = nothing; q.$0 }");
  EXPECT_TRUE(complete(f, Source::Member).empty());
}

// The filter covers the postfix snippets as well as the members. Only `grow` contains a g followed
// by an r, and neither the receiver `x` nor any snippet name has a g.
TEST(MemberCompletion, TypedPrefixNarrowsMembers) {
  const Fixture f = cursor_fixture(std::string(kPoint) + "fn main() { let x = Point::origin(); x.gr$0 }");
  EXPECT_EQ(labels(complete(f, Source::Member)), (std::vector<std::string>{"grow"}));
}

TEST(MemberCompletion, StandardMethodsShowTypesWithoutNames) {
  const Fixture f = cursor_fixture("fn main(v: Vec<i64>) { v.$0 }");
  const std::vector<CompletionItem> items = complete(f, Source::Member);
  const CompletionItem* push = find(items, "push");
  ASSERT_NE(push, nullptr);
  EXPECT_EQ(push->kind, CompletionKind::Method);
  // The type parameter of `Vec` is filled in from the receiver, so `Vec<i64>` shows `push(&mut
  // self, i64)`, where the path `Vec::` shows T. Library methods have no parameter names to offer,
  // so the type takes their place in the inserted call. No file of the workspace declares them,
  // hence no resolve target.
  EXPECT_EQ(push->detail, "fn push(&mut self, i64) -> ()");
  EXPECT_EQ(insert_text(*push), "call push(i64)");
  EXPECT_FALSE(push->resolve_target);
}

// Member completion at the cursor: each `render` line of `present` is
// offered, and no candidate carries a label of `absent`.
struct MemberOffers {
  const char* source;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};
void expect_member_offers(const std::vector<MemberOffers>& cases) {
  for (const MemberOffers& c : cases) {
    const std::vector<std::string> shown = render(complete(cursor_fixture(c.source), Source::Member));
    for (const std::string& line : c.present) {
      EXPECT_NE(std::find(shown.begin(), shown.end(), line), shown.end()) << c.source << ": " << line;
    }
    // `present` is compared by whole rendered lines, but `absent` by label alone, the part before
    // the first space, so a name is caught whatever its kind, score or detail. An entry of
    // `absent` must therefore be a bare label without spaces.
    for (const std::string& label : c.absent) {
      for (const std::string& line : shown) EXPECT_NE(line.substr(0, line.find(' ')), label) << c.source;
    }
  }
}

// A String answers Lua's string functions besides its declared methods,
// and nothing else does; the scalars answer the `to_string` kezc renders.
TEST(MemberCompletion, StringsOfferLuasStringFunctionsAndScalarsToString) {
  // The two groups differ in score and insert. Declared methods such as `len` and `trim` score 90
  // and insert a call; Lua's functions score 88, and as their parameters are shown only as `...`,
  // they insert a snippet that leaves the cursor between the parentheses. A result type that is
  // not known prints as "?", as for `find`.
  const std::vector<MemberOffers> cases = {
      {"fn main(s: String) { s.$0 }",
       {"upper 5 88 fn upper(self, ...) -> String snippet upper($0)",
        "find 5 88 fn find(self, ...) -> ? snippet find($0)", "len 5 90 fn len(&self) -> i64 call len()"},
       {}},
      {"fn main() { \"kez\".su$0 }", {"sub 5 88 fn sub(self, ...) -> String snippet sub($0)"}, {}},
      // The result of one goes on as a String.
      {"fn main(s: String) { s.upper().$0 }", {"rep 5 88 fn rep(self, ...) -> String snippet rep($0)"}, {}},
      {"fn main(s: String) { s.reverse().tr$0 }", {"trim 5 90 fn trim(&self) -> String call trim()"}, {}},
      {"fn main(n: i64) { n.$0 }", {"to_string 5 90 fn to_string(&self) -> String call to_string()"},
       {"upper", "sub"}},
      {"fn main(x: f64, b: bool) { b.$0 }", {"to_string 5 90 fn to_string(&self) -> String call to_string()"}, {}},
      {"fn main() { 42.to_string().$0 }", {"upper 5 88 fn upper(self, ...) -> String snippet upper($0)"}, {}},
      {"fn main(s: String) { s.$0 }", {"to_string 5 90 fn to_string(&self) -> String call to_string()"}, {}},
      {"fn main(v: Vec<String>) { v.$0 }", {}, {"upper", "sub"}},
  };
  expect_member_offers(cases);
}

// The standard library's structs offer their fields as a program's do,
// and the chain after one goes on; a program's struct of the same name
// offers its own.
TEST(MemberCompletion, StandardStructFieldsAndTheChainsAfterThem) {
  // Unknown parts travel along a chain without ending it: `args` is `HashMap<String, ?>`, so `get`
  // gives `Option<?>` and `unwrap` gives "?". Iterating or indexing the `Vec` that
  // `Annotations::find` returns yields an entry, whose fields are then offered. After "ar" the
  // field `annotation` is gone because it has no r.
  const std::vector<MemberOffers> cases = {
      {"fn describe(entry: AnnotationEntry) { entry.$0 }",
       {"annotation 6 90 String -", "args 6 90 HashMap<String, ?> -", "target 6 90 AnnotationTarget -"},
       {"find", "load"}},
      {"fn describe(entry: AnnotationEntry) { entry.ar$0 }", {"args 6 90 HashMap<String, ?> -"}, {"annotation"}},
      {"fn describe(entry: AnnotationEntry) { entry.args.$0 }",
       {"contains_key 5 90 fn contains_key(&self, String) -> bool call contains_key(String)",
        "get 5 90 fn get(&self, String) -> Option<?> call get(String)"},
       {"args"}},
      {"fn describe(entry: AnnotationEntry) { entry.args.get(\"path\").$0 }",
       {"unwrap 5 90 fn unwrap(self) -> ? call unwrap()", "is_some 5 90 fn is_some(self) -> bool call is_some()"},
       {}},
      {"fn describe(entry: AnnotationEntry) { entry.target.$0 }",
       {"kind 6 90 String -", "module 6 90 String -", "path 6 90 Vec<String> -"},
       {"args"}},
      {"fn describe(entry: AnnotationEntry) { entry.target.path.$0 }",
       {"len 5 90 fn len(&self) -> i64 call len()"}, {}},
      {"fn main() { for entry in Annotations::find(\"Route\") { entry.$0 } }",
       {"args 6 90 HashMap<String, ?> -"}, {}},
      {"fn main() { let again = Annotations::find(\"Route\"); again[1].$0 }",
       {"args 6 90 HashMap<String, ?> -"}, {}},
      {"struct AnnotationEntry { mine: i64 }\nfn describe(entry: AnnotationEntry) { entry.$0 }",
       {"mine 6 90 i64 -"}, {"args", "target"}},
  };
  expect_member_offers(cases);
}

// ---- path completion

// A module's own definitions; its enums' variants are named through their
// enum (kezc refuses `m::Red`, in a path as in an import), and come after
// `m::Color::`.
TEST(PathCompletion, ModuleDefinitionsWithoutTheirEnumsVariants) {
  const Fixture f = cursor_fixture({{1, "/w/main.kez", "fn main() { m::$0 }"},
                             {2, "/w/m.kez",
                              "/// Docs of helper.\npub fn helper(a: i64) -> bool { true }\n"
                              "pub enum Color { Red, Rgb(i64, i64, i64) }\nstruct Point { x: i64 }\n"}});
  // Named through its module, `helper` is offered without an insert, so only the name is written,
  // while an associated function named through its type brings a call. `Red` and `Rgb` do not
  // appear beside `Color`.
  EXPECT_EQ(render(complete(f, Source::Path)),
            (std::vector<std::string>{
                "Color 8 80 enum Color -",
                // Point is private to m: kezc refuses `m::Point` here.
                "helper 4 80 fn helper(i64) -> bool -",
            }));
  const std::vector<CompletionItem> items = complete(f, Source::Path);
  ASSERT_TRUE(find(items, "helper"));
  EXPECT_EQ(find(items, "helper")->documentation, "Docs of helper.");
  EXPECT_FALSE(find(items, "helper")->replace_range) << "an empty prefix leaves replace ranges absent";
}

// All three functions are in reach, and the typed "fo" drops `bar`, which has no f. The candidates
// that remain each carry the typed name as their replace range, so accepting one overwrites "fo"
// instead of adding to it.
TEST(PathCompletion, TypedNameIsTheReplaceRange) {
  const Fixture f = cursor_fixture({{1, "/w/main.kez", "fn main() { m::fo$0 }"},
                             {2, "/w/m.kez", "pub fn foo() {}\npub fn bar() {}\npub fn fob() {}\n"}});
  const std::vector<CompletionItem> items = complete(f, Source::Path);
  EXPECT_EQ(labels(items), (std::vector<std::string>{"fob", "foo"}));
  for (const CompletionItem& i : items) {
    ASSERT_TRUE(i.replace_range);
    EXPECT_EQ(f.text.substr(i.replace_range->start, i.replace_range->length()), "fo");
  }
}

// Each name of an import's braced list continues the path before the
// list, as a name after its `::` would.
TEST(PathCompletion, ImportListsContinueTheirPath) {
  const std::vector<test::FileSpec> workspace = {
      {2, "/w/colors.kez", "pub enum Color { Red, Green }\npub fn mix() {}\n"},
  };
  struct Case {
    const char* main;
    std::vector<std::string> expected;
  };
  // A name already in the list is still offered: after `{Red, ` both variants come back. With `G$0
  // as Go` the prefix is the G before the alias, so `Green` fits and `Red` does not. In the last
  // two cases the brace or comma belongs to a parameter list and an array.
  const std::vector<Case> cases = {
      {"use colors::{$0};", {"Color", "mix"}},
      {"use colors::{mix, C$0};", {"Color"}},
      {"use colors::Color::{Red, $0};", {"Green", "Red"}},
      {"use colors::Color::{Red, G$0 as Go};", {"Green"}},
      // Outside an import a brace or a comma continues no path.
      {"fn f(a: i64, $0) {}", {}},
      {"fn main() { colors::Color::Red; let v = [1, $0]; }", {}},
  };
  for (const Case& c : cases) {
    const Fixture f = test::main_file_fixture(c.main, workspace);
    EXPECT_EQ(labels(complete(f, Source::Path)), c.expected) << c.main;
    // The whole engine is compared only where a path is being continued. Where this source has
    // nothing to say the engine may still answer with names in scope, so its list need not be
    // empty there.
    if (!c.expected.empty()) {
      EXPECT_EQ(labels(completion::completions(f.analysis, f.position)), c.expected) << c.main;
    }
  }
}

// A path offers what kezc lets the cursor's module reach: a private item
// only from its own module and those nested in it; extern functions are
// public whatever they say.
TEST(PathCompletion, PrivateItemsOnlyWhereTheyAreInReach) {
  const std::vector<test::FileSpec> workspace = {
      {2, "/w/a.kez",
       "pub fn open() {}\nfn shut() {}\nenum Hidden { H }\npub enum Shown { S }\n"
       "extern \"lua\" { fn raw(); }\n"},
      {3, "/w/a/b.kez", "fn deep() {}\npub fn wide() {}\n"},
  };
  struct Case {
    std::vector<test::FileSpec> files;
    std::vector<std::string> expected;
  };
  // Seen from the root, `shut` and `Hidden` are left out, while `raw` stays although it is written
  // without `pub`. The third case puts the cursor in `a::c`, nested in `a`, so the private items
  // appear, and with them the module `c` itself. Nested modules are listed beside the definitions.
  const std::vector<Case> cases = {
      {{{1, "/w/main.kez", "fn main() { a::$0 }"}}, {"Shown", "b", "open", "raw"}},
      {{{1, "/w/main.kez", "use a::$0;"}}, {"Shown", "b", "open", "raw"}},
      {{{1, "/w/main.kez", "fn main() {}"}, {4, "/w/a/c.kez", "fn f() { a::$0 }"}},
       {"Hidden", "Shown", "b", "c", "open", "raw", "shut"}},
      {{{1, "/w/main.kez", "fn main() { a::b::$0 }"}}, {"wide"}},
  };
  for (const Case& c : cases) {
    std::vector<test::FileSpec> files = c.files;
    // The case's own files go first, because the first one is the project's entry. In every case
    // the file with the cursor is the last of `c.files`, which is why the failure message prints
    // that one.
    files.insert(files.end(), workspace.begin(), workspace.end());
    const Fixture f = cursor_fixture(files);
    EXPECT_EQ(labels(complete(f, Source::Path)), c.expected) << c.files.back().text;
  }
}

TEST(PathCompletion, NestedModulesAndWhatIsNoModule) {
  const std::vector<test::FileSpec> workspace = {
      {2, "/w/a.kez", "pub enum Kind { One }\n"},
      {3, "/w/a/b.kez", "pub fn deep() {}\n"},
  };
  struct Case {
    const char* main;
    std::vector<std::string> expected;
  };
  // The path is followed segment by segment: a nested module and an enum each hold names, but the
  // variant `One` holds none. An unknown first segment and a bare `::` with nothing before it give
  // an empty list rather than falling back to names in scope.
  const std::vector<Case> cases = {
      {"fn main() { a::b::$0 }", {"deep"}},
      {"fn main() { a::Kind::$0 }", {"One"}},
      {"fn main() { a::Kind::One::$0 }", {}},
      {"fn main() { nowhere::$0 }", {}},
      {"fn main() { ::$0 }", {}},
  };
  for (const Case& c : cases) {
    const Fixture f = test::main_file_fixture(c.main, workspace);
    EXPECT_EQ(labels(complete(f, Source::Path)), c.expected) << c.main;
  }
}

// A segment before `::` is read as kezc reads one that more segments
// follow: a module before a type of its name, never a function or a value,
// and, first in a body's path, an import of the name before both. An
// import's own path and a written type's are read without the imports.
TEST(PathCompletion, LeadingSegmentsAsKezcReadsThemBesideNamesakes) {
  const std::vector<test::FileSpec> workspace = {
      {2, "/w/util.kez", "pub fn helper() {}\npub struct Pin {}\n"},
      {3, "/w/geom.kez", "pub fn gadget() {}\n"},
  };
  struct Case {
    const char* main;
    std::vector<std::string> expected;
  };
  // The module `util` exports Pin and helper, `geom` exports gadget, so the answer shows which
  // reading was taken. A function, struct or enum called util gives way to the module, and the
  // enum's variant A never appears. The alias wins in a body, even with a function util beside it,
  // but in the parameter's type and in the second import `util` is the module again.
  const std::vector<Case> cases = {
      {"fn util() -> i64 { 1 }\nfn main() { util::h$0 }", {"helper"}},
      {"fn util() -> i64 { 1 }\nfn main() { util::$0 }", {"Pin", "helper"}},
      {"struct util { n: i64 }\nfn main() { util::$0 }", {"Pin", "helper"}},
      {"enum util { A }\nfn main() { util::$0 }", {"Pin", "helper"}},
      {"use geom as util;\nfn main() { util::$0 }", {"gadget"}},
      {"use geom as util;\nfn main() { util::$0 }\nfn util() {}", {"gadget"}},
      {"use geom as util;\nfn f(p: util::$0) {}", {"Pin", "helper"}},
      {"use geom as util;\nuse util::$0;", {"Pin", "helper"}},
  };
  for (const Case& c : cases) {
    const Fixture f = test::main_file_fixture(c.main, workspace);
    EXPECT_EQ(labels(complete(f, Source::Path)), c.expected) << c.main;
    // Checked against the whole engine too, so that a namesake in scope cannot divert it from path
    // completion or add candidates of its own.
    EXPECT_EQ(labels(completion::completions(f.analysis, f.position)), c.expected) << c.main;
  }
  // A function of a standard type's name hides no standard type: kezc
  // reads `Vec::new()` beside `fn Vec` as the standard one.
  const Fixture f = cursor_fixture("fn Vec() {}\nfn main() { Vec::$0 }");
  EXPECT_TRUE(find(complete(f, Source::Path), "new"));
}

// A path that ends in a type names what its type holds: an enum's
// variants, and the associated functions of an enum or a struct. Methods
// that take `self` are not called through the type's path.
TEST(PathCompletion, TypesOfferVariantsAndAssociatedFunctions) {
  const std::string decls =
      "enum Color { Red, Rgb(i64, i64, i64) }\n"
      "impl Color { fn named(name: String) -> Color { Color::Red }\n fn dim(&self) -> Color { Color::Red } }\n"
      "struct P { x: i64 }\n"
      "impl P { fn origin() -> P { P { x: 0 } }\n fn len(&self) -> i64 { 1 } }\n";
  struct Case {
    const char* name;
    std::vector<test::FileSpec> files;
    std::vector<std::string> expected;
  };
  // Program types and library types differ in what follows the variants and associated functions,
  // which score 85. A program's methods with `self`, such as `dim` and `len`, are left out, while
  // the library's are listed at 80 without an insert. No value fixes the type parameters, so
  // details keep T and E. In a pattern `Result::` offers only its variants; in a body the same
  // path offers methods as well.
  const std::vector<Case> cases = {
      {"an enum",
       {{1, "/w/main.kez", decls + "fn main() { Color::$0 }"}},
       {"Red 9 85 Color -", "Rgb 9 85 fn(i64, i64, i64) -> Color -",
        "named 4 85 fn named(name: String) -> Color call named(name: String)"}},
      {"a typed name narrows them",
       {{1, "/w/main.kez", decls + "fn main() { Color::R$0 }"}},
       {"Red 9 85 Color -", "Rgb 9 85 fn(i64, i64, i64) -> Color -"}},
      {"a struct", {{1, "/w/main.kez", decls + "fn main() { P::$0 }"}}, {"origin 4 85 fn origin() -> P call origin()"}},
      {"an enum of another module, by path",
       {{1, "/w/main.kez", "fn main() { geo::Shape::$0 }"}, {2, "/w/geo.kez", "pub enum Shape { Dot, Line(i64) }\n"}},
       {"Dot 9 85 Shape -", "Line 9 85 fn(i64) -> Shape -"}},
      {"an imported enum",
       {{1, "/w/main.kez", "use geo::Shape;\nfn main() { Shape::$0 }"},
        {2, "/w/geo.kez", "pub enum Shape { Dot, Line(i64) }\n"}},
       {"Dot 9 85 Shape -", "Line 9 85 fn(i64) -> Shape -"}},
      // Named by path, a trait impl's function is as visible as its own
      // `pub` makes it, whatever its trait's.
      {"a trait impl's private function, outside its module",
       {{1, "/w/main.kez", "fn main() { zoo::Animal::$0 }"},
        {2, "/w/zoo.kez",
         "pub trait Maker { fn make() -> Animal; }\npub struct Animal {}\n"
         "impl Maker for Animal { fn make() -> Animal { Animal {} } }\n"
         "impl Animal { pub fn open() -> Animal { Animal {} } }\n"}},
       {"open 4 85 fn open() -> Animal call open()"}},
      {"a function names nothing", {{1, "/w/main.kez", decls + "fn main() { main::$0 }"}}, {}},
      // The standard library's types are no definitions of the program,
      // yet their paths name what they hold just as the program's do.
      {"the standard Option",
       {{1, "/w/main.kez", "fn main() { Option::$0 }"}},
       {"None 9 85 Option<T> -", "Some 9 85 fn(T) -> Option<T> -"}},
      {"the standard Result in a pattern",
       {{1, "/w/main.kez", "fn f(r: Result<i64, String>) -> i64 { match r { Result::$0 } }"}},
       {"Err 9 85 fn(E) -> Result<T, E> -", "Ok 9 85 fn(T) -> Result<T, E> -"}},
      // Their methods are values there (`let len = Vec::len;`), named
      // without a call, except those that exist only as calls.
      {"a standard struct's associated function and methods",
       {{1, "/w/main.kez", "fn main() { Vec::$0 }"}},
       {"new 4 85 fn new() -> Vec<T> call new()", "contains 5 80 fn contains(&self, T) -> bool -",
        "first 5 80 fn first(&self) -> Option<T> -", "get 5 80 fn get(&self, i64) -> Option<T> -",
        "into_iter 5 80 fn into_iter(self) -> Iterator<T> -", "iter 5 80 fn iter(&self) -> Iterator<T> -",
        "last 5 80 fn last(&self) -> Option<T> -", "len 5 80 fn len(&self) -> i64 -",
        "pop 5 80 fn pop(&mut self) -> Option<T> -", "push 5 80 fn push(&mut self, T) -> () -",
        "set 5 80 fn set(&mut self, i64, T) -> () -"}},
      {"a standard result's methods, but not map",
       {{1, "/w/main.kez", "fn main() { Result::$0 }"}},
       {"Err 9 85 fn(E) -> Result<T, E> -", "Ok 9 85 fn(T) -> Result<T, E> -",
        "expect 5 80 fn expect(self, String) -> T -", "is_err 5 80 fn is_err(self) -> bool -",
        "is_ok 5 80 fn is_ok(self) -> bool -", "unwrap 5 80 fn unwrap(self) -> T -",
        "unwrap_or 5 80 fn unwrap_or(self, T) -> T -"}},
      {"a standard type no built-in type stands for",
       {{1, "/w/main.kez", "fn main() { Annotations::$0 }"}},
       {"find 4 85 fn find(String) -> Vec<AnnotationEntry> call find(String)",
        "load 4 85 fn load(AnnotationEntry) -> Box call load(AnnotationEntry)"}},
      {"a program's own Option hides the standard one",
       {{1, "/w/main.kez", "enum Option { Yes, No }\nfn main() { Option::$0 }"}},
       {"No 9 85 Option -", "Yes 9 85 Option -"}},
      {"a standard name after a module names nothing of the standard library",
       {{1, "/w/main.kez", "fn main() { geo::Option::$0 }"}, {2, "/w/geo.kez", "pub fn f() {}\n"}},
       {}},
  };
  for (const Case& c : cases) {
    const Fixture f = cursor_fixture(c.files);
    EXPECT_EQ(render(complete(f, Source::Path)), c.expected) << c.name;
    // The whole engine takes `::` to path completion.
    EXPECT_EQ(labels(completion::completions(f.analysis, f.position)), labels(complete(f, Source::Path))) << c.name;
  }
  const Fixture f = cursor_fixture(decls + "fn main() { Color::$0 }");
  const std::vector<CompletionItem> items = complete(f, Source::Path);
  // `find` returns a pointer and the target is optional, so both are checked before the next line
  // reads through them. The targets must land on the names: the text at the start of each one
  // spells `Rgb` and `named`.
  ASSERT_TRUE(find(items, "Rgb") && find(items, "Rgb")->resolve_target);
  EXPECT_EQ(f.text.substr(find(items, "Rgb")->resolve_target->start, 3), "Rgb");
  ASSERT_TRUE(find(items, "named") && find(items, "named")->resolve_target);
  EXPECT_EQ(f.text.substr(find(items, "named")->resolve_target->start, 5), "named");
}

// ---- definitions as candidates

TEST(DefinitionSignature, SignatureAndTypeTable) {
  // One source declares a definition for each row of the table, including the chunk that every
  // file has for its top level, so a single definition map serves all rows.
  const Fixture f = cursor_fixture(
      "struct Point { x: i64 }\n"
      "enum Shape<T> { Dot, Pair(T, T) }\n"
      "trait Area { fn area(&self) -> f64; }\n"
      "impl Point { fn scaled(&self, by: f64) -> Point { Point { x: 1 } } }\n"
      "fn make(a: i64, b: String) -> Point { Point { x: a } }\n"
      "annotation Tag(name: String)\n"
      "fn main() { $0 }");
  const auto data = semantic_query_data(f.analysis, f.position);
  ASSERT_TRUE(data);
  struct Case {
    const char* name;
    analysis::DefinitionKind kind;
    const char* signature;
    const char* ty;
  };
  using K = analysis::DefinitionKind;
  // Signatures list parameter types without names, and a method's leaves out `self`: `scaled`
  // reads `fn scaled(f64) -> Point`. The type is that of the value a use produces, so a function
  // or method gives its return type, and `Pair` gives `Shape<T>` although its signature is a
  // function's. Traits and annotations have a signature but no type, the chunk has neither.
  const std::vector<Case> cases = {
      {"Point", K::Struct, "struct Point", "Point"},
      {"x", K::Field, "x: i64", "i64"},
      {"Shape", K::Enum, "enum Shape", "Shape<T>"},
      {"Dot", K::Variant, "Dot: Shape<T>", "Shape<T>"},
      {"Pair", K::Variant, "Pair: fn(T, T) -> Shape<T>", "Shape<T>"},
      {"Area", K::Trait, "trait Area", "none"},
      {"scaled", K::Method, "fn scaled(f64) -> Point", "Point"},
      {"make", K::Function, "fn make(i64, String) -> Point", "Point"},
      {"Tag", K::Annotation, "annotation Tag", "none"},
      {"<chunk>", K::Chunk, "none", "none"},
  };
  for (const Case& c : cases) {
    const analysis::Definition* found = nullptr;
    for (const analysis::Definition& d : data->def_map->definitions()) {
      // Name and kind must both match, so a definition of another kind that shares the name cannot
      // stand in for the one the row means.
      if (d.name == c.name && d.kind == c.kind) found = &d;
    }
    ASSERT_NE(found, nullptr) << c.name;
    EXPECT_EQ(completion::definition_signature(*data->member_index, *found).value_or("none"), c.signature) << c.name;
    const auto ty = completion::definition_completion_ty(*data->member_index, *found);
    EXPECT_EQ(ty ? ty->to_string() : "none", c.ty) << c.name;
  }
}

TEST(DefinitionSignature, KindTable) {
  using K = analysis::DefinitionKind;
  // Several kinds do not map to their namesake. A method found as a definition becomes a Function,
  // whereas member completion after a dot offers methods as Method; an extern function also
  // becomes a Function, a chunk a Local and a type a TypeAlias.
  const std::vector<std::pair<K, CompletionKind>> cases = {
      {K::Chunk, CompletionKind::Local},       {K::Annotation, CompletionKind::Annotation},
      {K::Function, CompletionKind::Function}, {K::Struct, CompletionKind::Struct},
      {K::Field, CompletionKind::Field},       {K::Enum, CompletionKind::Enum},
      {K::Variant, CompletionKind::Variant},   {K::Trait, CompletionKind::Trait},
      {K::Impl, CompletionKind::Impl},         {K::Method, CompletionKind::Function},
      {K::ExternFunction, CompletionKind::Function}, {K::Module, CompletionKind::Module},
      {K::Type, CompletionKind::TypeAlias},
  };
  for (const auto& [kind, expected] : cases) {
    EXPECT_EQ(completion::definition_completion_kind(kind), expected) << static_cast<int>(kind);
  }
}

}  // namespace
}  // namespace kez::ide
