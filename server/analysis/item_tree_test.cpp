// Item trees: what each item kind lowers to, cfg filtering of items and
// members, impl headers, extern blocks and imports, and the fingerprint
// byte stream pinned by hashes of streams written out by hand.
#include "server/analysis/item_tree.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/core/fnv.hpp"
#include "server/syntax/parser.hpp"

namespace kez::analysis {
namespace {

// Keeps the tree and the parse it was lowered from together. Accessors such as `items()` return
// references into the tree, so a test that keeps such a reference binds the result of `lower` to a
// named local first; a temporary serves only where the value is used up within one expression.
struct Lowered {
  syntax::Parse parse;
  ItemTree tree;
};

Lowered lower(std::string_view text, const core::CfgOptions& cfg = {}) {
  // The tree has to be lowered before the return statement moves the parse away; after that move
  // `parse.root` would no longer be usable.
  syntax::Parse parse = syntax::parse_source_file(text);
  ItemTree tree = ItemTree::lower_with_cfg(parse.root, cfg);
  return Lowered{std::move(parse), std::move(tree)};
}

core::CfgOptions flags(std::initializer_list<std::string> names) {
  core::CfgOptions cfg;
  cfg.flags.insert(names.begin(), names.end());
  return cfg;
}

// "name/kind/visibility/function kind" per item, children in brackets:
// `S/2/0/0[a/3/0/0 b/3/1/0]`.
std::string outline(const std::vector<ItemTreeItem>& items) {
  std::string out;
  for (const ItemTreeItem& item : items) {
    // `out` is local to the call, so a nested call starts without a separator and its first child
    // follows the bracket directly, as in `S/2/0/0[a/3/0/0 b/3/1/0]`.
    if (!out.empty()) out += ' ';
    out += item.name() + "/" + std::to_string(static_cast<int>(item.kind())) + "/" +
           std::to_string(static_cast<int>(item.visibility())) + "/" +
           std::to_string(static_cast<int>(item.function_kind()));
    // Recursion covers the deepest nesting here, enum to record variant to field. An item without
    // children gets no brackets, so `struct S {}` and a struct whose fields are all inactive print
    // alike; expected outlines cannot tell them apart.
    if (!item.children().empty()) out += "[" + outline(item.children()) + "]";
  }
  return out;
}

// Writes imports in tree order, separated by spaces: path {a, c} with alias d becomes `a::c as d`.
// The alias part is left out when there is none, so an alias equal to the last path segment still
// shows.
std::string imports_text(const std::vector<Import>& imports) {
  std::string out;
  for (const Import& import : imports) {
    if (!out.empty()) out += ' ';
    for (std::size_t i = 0; i < import.path.size(); ++i) out += (i ? "::" : "") + import.path[i];
    if (import.alias) out += " as " + *import.alias;
  }
  return out;
}

// Keeps two kinds of nothing apart. `impl Point {}` has no trait reference at all and gives
// `<absent>`; `impl for Point {}` has one whose syntax is missing and gives `<missing>`.
std::string text_of(const std::optional<TypeRef>& type) {
  if (!type) return "<absent>";
  return type->syntax ? type->syntax->text : "<missing>";
}

TEST(ItemTree, LowersEachKindOfItem) {
  struct Case {
    std::string_view source;
    std::string_view outline;
    std::string_view imports;
  };
  const Case cases[] = {
      {"", "", ""},
      {"let x = 1; print(x);", "", ""},
      {"fn f() {} pub fn g() {}", "f/1/0/0 g/1/1/0", ""},
      {"annotation Route(path: String);", "Route/0/0/0", ""},
      {"pub struct S { a: i64, pub b: String }", "S/2/1/0[a/3/0/0 b/3/1/0]", ""},
      {"struct Unit;", "Unit/2/0/0", ""},
      // Variants take the enum's visibility; a record variant has fields.
      {"pub enum E { A, B(i64), C { pub x: i64 } }", "E/4/1/0[A/5/1/0 B/5/1/0 C/5/1/0[x/3/1/0]]", ""},
      {"trait T { fn req(&self); fn prov(&self) {} }", "T/6/0/0[req/8/1/1 prov/8/1/2]", ""},
      {"impl Show for Point { fn show(&self) {} pub fn f() {} }",
       "impl Show for Point/7/0/0[show/8/0/3 f/8/1/3]", ""},
      {"extern \"lua\" { fn print(s: String, ..); pub fn len(s: String) -> i64; }", "print/9/0/4 len/9/1/4", ""},
      {"fn a() {} extern { fn b(); } fn c() {}", "a/1/0/0 b/9/0/4 c/1/0/0", ""},
      {"pub use a::b as c;", "", "a::b as c"},
      {"use a::{b, c as d}; use e;", "", "a::b a::c as d e"},
      // Nameless items are left out with everything inside them.
      {"fn () {} struct { a: i64 } fn g() {}", "g/1/0/0", ""},
      {"trait T { fn (&self); fn ok(); }", "T/6/0/0[ok/8/1/1]", ""},
      // Nothing inside a body is an item.
      {"fn outer() { fn inner() {} }", "outer/1/0/0", ""},
  };
  for (const Case& c : cases) {
    // Both lists are compared for every source, so a row for an item also proves that it adds no
    // import, and a row for a `use` that it adds no item. The source is streamed out because a
    // failure inside the loop would otherwise not say which row it belongs to.
    const Lowered l = lower(c.source);
    EXPECT_EQ(outline(l.tree.items()), c.outline) << c.source;
    EXPECT_EQ(imports_text(l.tree.imports()), c.imports) << c.source;
  }
}

// Ranges are checked by cutting the source with them. The documentation line takes 10 bytes with
// its newline, so `add` spans bytes 10 to 41 and its name 17 to 20: the item range leaves the doc
// comment out but includes `pub`.
TEST(ItemTree, RangesNameRangesAndDocumentation) {
  const std::string_view source = "/// Adds.\npub fn add(a: i64) -> i64 { a }\nimpl Show for Point {}";
  const Lowered l = lower(source);
  ASSERT_EQ(l.tree.items().size(), 2u);
  const ItemTreeItem& add = l.tree.items()[0];
  // The marker and the space after it are stripped from the documentation text, and the line break
  // is not part of it.
  EXPECT_EQ(add.documentation(), "Adds.");
  EXPECT_EQ(source.substr(add.range().start, add.range().length()), "pub fn add(a: i64) -> i64 { a }");
  EXPECT_EQ(source.substr(add.name_range().start, add.name_range().length()), "add");
  // Imports belong to the tree; the list on an item stays empty.
  EXPECT_TRUE(add.imports().empty());

  const ItemTreeItem& impl = l.tree.items()[1];
  // The anchor of `impl Show for Point` is the self type's token, not the trait's, although the
  // item's name spells out both.
  EXPECT_EQ(source.substr(impl.name_range().start, impl.name_range().length()), "Point");
  EXPECT_EQ(impl.documentation(), std::nullopt);
}

TEST(ItemTree, ImplHeaders) {
  struct Case {
    std::string_view source;
    std::string_view name;
    std::string_view trait_ref;
    std::string_view self_ty;
  };
  const Case cases[] = {
      {"impl Show for Point { fn show(&self) {} }", "impl Show for Point", "Show", "Point"},
      {"impl Point {}", "impl Point", "<absent>", "Point"},
      {"impl<T> Wrapper<T> where T: Show { }", "impl Wrapper<T>", "<absent>", "Wrapper<T>"},
      {"impl<T: Show> a::Show for b::Wrapper<T> {}", "impl a::Show for b::Wrapper<T>", "a::Show", "b::Wrapper<T>"},
      {"impl for Point {}", "impl <missing> for Point", "<missing>", "Point"},
      // A `for` inside angle brackets does not split; the last one outside does.
      {"impl Show<for> for Point {}", "impl Show<for> for Point", "Show<for>", "Point"},
      {"impl A for B for C {}", "impl A for B for C", "A for B", "C"},
      // No boundary at all: the header runs to the last token.
      {"impl Show for Point", "impl Show for Point", "Show", "Point"},
  };
  for (const Case& c : cases) {
    const Lowered l = lower(c.source);
    ASSERT_EQ(l.tree.items().size(), 1u) << c.source;
    const ItemTreeItem& impl = l.tree.items()[0];
    EXPECT_EQ(impl.name(), c.name) << c.source;
    EXPECT_EQ(impl.kind(), ItemKind::Impl);
    // `std::get` throws when the signature holds another alternative, so a wrong signature kind
    // fails the test here instead of yielding wrong texts below.
    const auto& s = std::get<ImplSignature>(impl.signature().value);
    EXPECT_EQ(text_of(s.trait_ref), c.trait_ref) << c.source;
    EXPECT_EQ(text_of(s.self_ty), c.self_ty) << c.source;
  }

  // The comma before the brace is part of the case: a trailing comma in the `where` clause must
  // not add a second, empty predicate.
  const Lowered generic = lower("impl<T> Wrapper<T> where T: Show, { fn get(&self) -> T {} }");
  const auto& s = std::get<ImplSignature>(generic.tree.items()[0].signature().value);
  ASSERT_TRUE(s.generic_syntax);
  EXPECT_EQ(s.generic_syntax->text, "<T>");
  ASSERT_EQ(s.generics.size(), 1u);
  EXPECT_EQ(s.generics[0].name, "T");
  ASSERT_EQ(s.where_predicates.size(), 1u);
  // The signature text is rebuilt from tokens, not cut from the source: the space after the colon
  // in `T: Show` is gone. This is why respacing a signature leaves its fingerprint alone.
  EXPECT_EQ(s.where_predicates[0].syntax.text, "T:Show");
  EXPECT_EQ(outline(generic.tree.items()[0].children()), "get/8/0/3");

  // Without an identifier to anchor it the impl and its methods are left out.
  EXPECT_TRUE(lower("impl { fn f() {} }").tree.items().empty());
}

// Omitting the ABI string and writing an empty one are different: `extern { }` gives "C", while
// `extern "" { }` keeps the empty string.
TEST(ItemTree, ExternAbiAndVariadic) {
  struct Case {
    std::string_view source;
    std::string_view abi;
    bool variadic;
  };
  const Case cases[] = {
      {"extern \"lua\" { fn print(s: String, ..); }", "lua", true},
      {"extern { fn print(s: String); }", "C", false},
      {"extern \"\" { fn f(); }", "", false},
  };
  for (const Case& c : cases) {
    const Lowered l = lower(c.source);
    ASSERT_EQ(l.tree.items().size(), 1u) << c.source;
    const ItemTreeItem& f = l.tree.items()[0];
    EXPECT_EQ(f.kind(), ItemKind::ExternFunction);
    EXPECT_EQ(f.function_kind(), FunctionKind::Extern);
    const auto& s = std::get<CallableSignature>(f.signature().value);
    EXPECT_EQ(s.abi, std::string(c.abi)) << c.source;
    EXPECT_EQ(s.variadic, c.variadic) << c.source;
    EXPECT_EQ(s.receiver, std::nullopt);
  }
  const Lowered print = lower("extern \"lua\" { fn print(s: String, ..); }");
  const auto& s = std::get<CallableSignature>(print.tree.items()[0].signature().value);
  // The `..` is not a parameter. It sets `variadic` and leaves the list with `s` alone, so code
  // that counts parameters has to look at the flag as well.
  ASSERT_EQ(s.params.size(), 1u);
  EXPECT_EQ(s.params[0].name, "s");
}

TEST(ItemTree, SignatureVariantsByKind) {
  const Lowered l = lower(
      "annotation A(x: i64);\n"
      "struct S<T> { f: Vec<T> }\n"
      "enum E { U, T(i64, String), R { x: i64 } }\n");
  ASSERT_EQ(l.tree.items().size(), 3u);
  const auto& annotation = std::get<CallableSignature>(l.tree.items()[0].signature().value);
  ASSERT_EQ(annotation.params.size(), 1u);
  EXPECT_EQ(annotation.params[0].name, "x");
  // An annotation has no written return type, yet its signature carries "()" built from display
  // text, the same form the pinned stream of `fn f() {}` contains.
  EXPECT_EQ(annotation.return_type, TypeRef{SignatureSyntax::from_display("()")});
  EXPECT_FALSE(annotation.generic_syntax);

  const ItemTreeItem& s = l.tree.items()[1];
  // This is the number that follows the function kind in a struct's fingerprint stream, so
  // renumbering the alternatives would also break the pinned hashes below.
  EXPECT_EQ(s.signature().variant_number(), 2);
  EXPECT_EQ(text_of(std::get<TypeRef>(s.children()[0].signature().value)), "Vec<T>");

  const ItemTreeItem& e = l.tree.items()[2];
  ASSERT_EQ(e.children().size(), 3u);
  const auto& unit = std::get<VariantSignature>(e.children()[0].signature().value);
  const auto& tuple = std::get<VariantSignature>(e.children()[1].signature().value);
  const auto& record = std::get<VariantSignature>(e.children()[2].signature().value);
  EXPECT_EQ(unit.shape, VariantShape::Unit);
  EXPECT_TRUE(unit.fields.empty());
  EXPECT_EQ(tuple.shape, VariantShape::Tuple);
  // Tuple and record variants keep their fields in different places. `T(i64, String)` holds two
  // types in the signature and has no child items; `R { x: i64 }` has an empty `fields` list and a
  // child item `x`. A reader of variants must handle both.
  ASSERT_EQ(tuple.fields.size(), 2u);
  EXPECT_EQ(text_of(tuple.fields[1]), "String");
  EXPECT_EQ(record.shape, VariantShape::Record);
  EXPECT_TRUE(record.fields.empty());
  EXPECT_EQ(outline(e.children()[2].children()), "x/3/0/0");
}

TEST(ItemTree, CfgFiltersItemsAndMembers) {
  struct Case {
    std::string_view source;
    core::CfgOptions cfg;
    std::string_view outline;
  };
  const Case cases[] = {
      {"#[cfg(x)] fn f() {} fn g() {}", {}, "g/1/0/0"},
      {"#[cfg(x)] fn f() {} fn g() {}", flags({"x"}), "f/1/0/0 g/1/0/0"},
      {"#[cfg(not(x))] fn f() {}", flags({"x"}), ""},
      // A failing attribute keeps the item, even beside an inactive cfg.
      {"#[cfg(x)] #[cfg(y = -1)] fn f() {}", {}, "f/1/0/0"},
      // So does a cfg expansion error.
      {"#[cfg(x, y)] fn f() {}", {}, "f/1/0/0"},
      // cfg_attr counts through the cfg it expands to.
      {"#[cfg_attr(y, cfg(x))] fn f() {}", {}, "f/1/0/0"},
      {"#[cfg_attr(y, cfg(x))] fn f() {}", flags({"y"}), ""},
      {"#[cfg(x)] use a::b; #[cfg(x)] extern { fn e(); } #[cfg(x)] impl P {}", {}, ""},
      {"struct S { a: i64, #[cfg(x)] b: i64 }", {}, "S/2/0/0[a/3/0/0]"},
      {"enum E { A, #[cfg(x)] B, C { #[cfg(x)] y: i64, z: i64 } }", {}, "E/4/0/0[A/5/0/0 C/5/0/0[z/3/0/0]]"},
      {"trait T { #[cfg(x)] fn a(); fn b(); }", {}, "T/6/0/0[b/8/1/1]"},
      {"impl P { #[cfg(x)] fn a() {} fn b() {} }", {}, "impl P/7/0/0[b/8/0/3]"},
      {"extern { #[cfg(x)] fn a(); fn b(); }", {}, "b/9/0/4"},
  };
  // The two `cfg_attr` rows traced: without `y` the attribute expands to nothing and `f` stays;
  // with `y` it becomes `cfg(x)`, which is false because `x` is unset, and `f` goes.
  for (const Case& c : cases) {
    EXPECT_EQ(outline(lower(c.source, c.cfg).tree.items()), c.outline) << c.source;
  }
  // The table above compares items alone, and a `use` adds none whether active or not, so the
  // filtering of imports needs these two checks.
  EXPECT_TRUE(lower("#[cfg(x)] use a::b;").tree.imports().empty());
  EXPECT_EQ(imports_text(lower("#[cfg(x)] use a::b;", flags({"x"})).tree.imports()), "a::b");
}

TEST(ItemTree, AnInactiveMemberChangesItsParentsFingerprint) {
  const std::string_view sources[] = {
      "struct S { a: i64, #[cfg(x)] b: i64 }",
      "enum E { A, #[cfg(x)] B }",
      "enum E { C { #[cfg(x)] y: i64 } }",
      "trait T { #[cfg(x)] fn a(); }",
      "impl P { #[cfg(x)] fn a() {} }",
  };
  for (std::string_view source : sources) {
    // The attribute sits on a member, so the top-level item exists under both configurations and
    // its two fingerprints can be compared directly.
    const Lowered without = lower(source);
    const Lowered with = lower(source, flags({"x"}));
    ASSERT_EQ(without.tree.items().size(), 1u) << source;
    ASSERT_EQ(with.tree.items().size(), 1u) << source;
    // The parent's stream holds the number of children and an entry for each, so dropping one
    // changes the parent, and through the parent's fingerprint the whole tree.
    EXPECT_NE(without.tree.items()[0].fingerprint(), with.tree.items()[0].fingerprint()) << source;
    EXPECT_NE(without.tree.fingerprint(), with.tree.fingerprint()) << source;
  }
}

TEST(ItemTree, EditsAndFingerprints) {
  struct Case {
    std::string_view before;
    std::string_view after;
    // Applies to the tree and to every item in it, so a row must change either all of its items or
    // none.
    bool same_fingerprints;
    // Follows item equality, which includes ranges. `{ 2 }` is as long as `{ 1 }` and keeps the
    // items equal; `{ 10 }` moves the end of the range by one byte and does not.
    bool equal_items;
  };
  const Case cases[] = {
      // Moving a function down a line: same fingerprints, unequal items.
      {"fn f(a: i64) {}\nstruct S { x: i64 }", "\nfn f(a: i64) {}\nstruct S { x: i64 }", true, false},
      // A body edit that keeps its length changes nothing.
      {"fn f() { 1 }", "fn f() { 2 }", true, true},
      {"fn f() { 1 }", "fn f() { 10 }", true, false},
      {"fn f() {}", "pub fn f() {}", false, false},
      {"fn f() {}", "/// Doc.\nfn f() {}", false, false},
      {"fn f(a: i64) {}", "fn f(b: i64) {}", false, false},
      {"fn f(a: i64) {}", "fn f(a:i64) {}", true, false},
      {"struct S { x: i64 }", "struct S { x: f64 }", false, false},
      {"trait T { fn a(); }", "trait T { fn a() {} }", false, false},
      {"use a::b;", "use a::b as b;", false, true},
  };
  for (const Case& c : cases) {
    const Lowered before = lower(c.before);
    const Lowered after = lower(c.after);
    EXPECT_EQ(before.tree.fingerprint() == after.tree.fingerprint(), c.same_fingerprints) << c.after;
    // The loop below indexes both lists with one counter, so unequal sizes must stop the test
    // first.
    ASSERT_EQ(before.tree.items().size(), after.tree.items().size()) << c.after;
    // Stays true when there are no items to compare. The `use` row relies on this: its alias
    // changes the tree's fingerprint while both item lists are empty.
    bool equal = true;
    for (std::size_t i = 0; i < before.tree.items().size(); ++i) {
      const ItemTreeItem& b = before.tree.items()[i];
      const ItemTreeItem& a = after.tree.items()[i];
      EXPECT_EQ(b.fingerprint() == a.fingerprint(), c.same_fingerprints) << c.after;
      equal = equal && b == a;
    }
    EXPECT_EQ(equal, c.equal_items) << c.after;
  }
}

// ---- the byte stream, written out by hand

std::string le(std::uint64_t v) {
  std::string out;
  // Eight bytes, lowest first, whatever the byte order of the host: `le(258)` is 02 01 followed by
  // six zero bytes. Counts, enum values and presence marks all take this full width.
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}
// The closing 0xff byte cannot occur in UTF-8 text, so neighbouring strings cannot run together:
// "ab", "c" and "a", "bc" give different streams.
std::string str(std::string_view s) { return std::string(s) + '\xff'; }

Fingerprint hash_of(const std::string& stream) {
  // Both words hash the same stream from different start values; the second start value is the
  // first with its 32-bit halves swapped. The order of the words matters, since `pair` writes them
  // in this order into the parent's stream.
  return Fingerprint{{core::fnv1a64(stream, 0xcbf29ce484222325ull), core::fnv1a64(stream, 0x84222325cbf29ce4ull)}};
}

// A fingerprint enters another stream as a list of two numbers, length first, which makes 24
// bytes.
std::string pair(const Fingerprint& fp) { return le(2) + le(fp.words[0]) + le(fp.words[1]); }

// A tree of the given items and no imports.
Fingerprint tree_of(const std::vector<Fingerprint>& items) {
  // The leading zero is the import count, so a tree with imports needs its stream written out, as
  // the `use` case does. With no items this is 16 zero bytes, the stream of the empty file.
  std::string stream = le(0) + le(items.size());
  for (const Fingerprint& fp : items) stream += pair(fp);
  return hash_of(stream);
}

TEST(Fingerprint, EmptyFileIsTheHashOfTwoEmptyLists) {
  // The count constructor is needed because a literal of zero bytes would be read as an empty C
  // string.
  const std::string sixteen_zeros(16, '\0');
  const Fingerprint expected = hash_of(sixteen_zeros);
  EXPECT_EQ(lower("").tree.fingerprint(), expected);
  EXPECT_EQ(lower("// only a comment\nlet x = 1;").tree.fingerprint(), expected);
  EXPECT_NE(expected.words[0], expected.words[1]);
}

TEST(Fingerprint, PinnedStreams) {
  // fn f() {}: callable, no generics, no receiver, no params, "()" return.
  const std::string f_stream = str("f") + le(1) + le(0) + le(0) +  // name, kind, visibility, function kind
                               le(1) +                             // callable
                               le(0) + le(0) + le(0) + le(0) +     // generic syntax, generics, receiver, params
                               le(1) + str("()") + str("display:2:()") +  // return type
                               le(0) + std::string(1, '\0') + le(0) +     // where, variadic, abi
                               le(0) + le(0) + le(0);                     // documentation, imports, children
  // In these streams an optional value is 0, or 1 followed by the value, and a list is its length
  // followed by its elements. The variadic flag is the exception in width: a single byte. A change
  // to the layout must be repeated here by hand.
  const Lowered f = lower("fn f() {}");
  ASSERT_EQ(f.tree.items().size(), 1u);
  EXPECT_EQ(f.tree.items()[0].fingerprint(), hash_of(f_stream));
  EXPECT_EQ(f.tree.fingerprint(), tree_of({hash_of(f_stream)}));

  // A documented public method-like function with a receiver and a parameter.
  const std::string g_stream = str("g") + le(1) + le(1) + le(0) + le(1) + le(0) + le(0) +
                               le(1) + le(1) +                                       // receiver &self
                               le(1) + le(1) + str("x") + le(1) + str("i64") + str("30:3:i64;") +  // params
                               le(1) + str("bool") + str("30:4:bool;") +              // return type
                               le(0) + std::string(1, '\0') + le(0) +                 // where, variadic, abi
                               le(1) + str("Doc.") + le(0) + le(0);
  const Lowered g = lower("/// Doc.\npub fn g(&self, x: i64) -> bool {}");
  ASSERT_EQ(g.tree.items().size(), 1u);
  // In syntax keys such as `30:3:i64;` the middle number is the length of the token's text, 3 here
  // and 4 for `bool`.
  EXPECT_EQ(g.tree.items()[0].fingerprint(), hash_of(g_stream));

  // A struct hashes its field through the field's own fingerprint.
  const std::string x_stream = str("x") + le(3) + le(0) + le(0) + le(4) + le(1) + str("i64") + str("30:3:i64;") +
                               le(0) + le(0) + le(0);
  const std::string p_stream = str("P") + le(2) + le(0) + le(0) + le(2) + le(0) + le(0) + le(0) +  // aggregate
                               le(0) + le(0) +                                                    // doc, imports
                               le(1) + str("x") + le(3) + le(0) + le(0) + pair(hash_of(x_stream));
  const Lowered p = lower("struct P { x: i64 }");
  ASSERT_EQ(p.tree.items().size(), 1u);
  ASSERT_EQ(p.tree.items()[0].children().size(), 1u);
  // The field is checked before the struct because the struct's stream contains the field's hash:
  // if both fail, the cause lies in the field.
  EXPECT_EQ(p.tree.items()[0].children()[0].fingerprint(), hash_of(x_stream));
  EXPECT_EQ(p.tree.items()[0].fingerprint(), hash_of(p_stream));

  // Imports: path as a list of strings, alias as an optional string.
  const std::string use_stream = le(2) + le(2) + str("a") + str("b") + le(1) + str("c") +  //
                                 le(1) + str("d") + le(0) +                               //
                                 le(0);                                                   // no items
  // Imports come before items in the tree's stream: two imports, `a::b` as two strings with alias
  // `c`, then `d` as one string without alias, and last the item count of zero.
  EXPECT_EQ(lower("use a::b as c; use d;").tree.fingerprint(), hash_of(use_stream));

  // An impl: optional generic syntax, trait reference, self type.
  const std::string impl_stream = str("impl <missing> for P") + le(7) + le(0) + le(0) + le(3) +
                                  le(1) + str("<>") + str("47:1:<;49:1:>;") + le(0) +  // generics
                                  le(1) + le(0) +                                      // trait: present, missing
                                  le(1) + str("P") + str("30:1:P;") + le(0) +          // self, where
                                  le(0) + le(0) + le(0);
  const Lowered impl = lower("impl<> for P {}");
  ASSERT_EQ(impl.tree.items().size(), 1u);
  // `impl<>` has generic syntax but zero generics, and both facts enter the stream. The missing
  // trait is written as 1 then 0, whereas an impl without `for` would have a single 0 there, so
  // the two cannot collide.
  EXPECT_EQ(impl.tree.items()[0].fingerprint(), hash_of(impl_stream));

  // A variant: shape then field types.
  const std::string v_stream = str("V") + le(5) + le(0) + le(0) + le(5) + le(1) + le(1) + le(1) + str("i64") +
                               str("30:3:i64;") + le(0) + le(0) + le(0);
  const Lowered e = lower("enum E { V(i64) }");
  ASSERT_EQ(e.tree.items().size(), 1u);
  ASSERT_EQ(e.tree.items()[0].children().size(), 1u);
  // The variant's payload is shape 1 for a tuple, then one field whose type syntax is present.
  EXPECT_EQ(e.tree.items()[0].children()[0].fingerprint(), hash_of(v_stream));
}

}  // namespace
}  // namespace kez::analysis
