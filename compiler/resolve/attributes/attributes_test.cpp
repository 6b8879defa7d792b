// cfg filtering of one file's items and members, over hand-built trees so
// the attribute shapes are exactly the ones under test.
#include "compiler/resolve/attributes/attributes.hpp"

#include "common/core/large_stack.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kez::attributes {
namespace {

using core::Attribute;
using core::MetaItem;
using core::MetaValue;

// A bare name such as `on`. Used as a condition it is looked up among the flags, not among the
// keys.
MetaItem word(std::string name) { return MetaItem{MetaItem::Word{std::move(name)}}; }
// A pair such as `feature = "fast"`, with the value held as a string.
MetaItem key_value(std::string key, std::string value) {
  return MetaItem{MetaItem::NameValue{std::move(key), MetaValue{MetaValue::String{std::move(value)}}}};
}
// A name with arguments, such as `not(on)` or `cfg_attr`-style nesting; the combinators `all`,
// `any` and `not` are built with it.
MetaItem list(std::string name, std::vector<MetaItem> items) {
  return MetaItem{MetaItem::List{std::move(name), std::move(items)}};
}
// The condition is the attribute's single argument, as in `#[cfg(on)]`.
Attribute cfg(MetaItem condition) { return Attribute{"cfg", {std::move(condition)}}; }
Attribute plain(std::string name) { return Attribute{std::move(name), {}}; }
// `#[cfg(any(feature = 1))]`: an integer value is no valid condition.
Attribute malformed_cfg() {
  return cfg(list("any", {MetaItem{MetaItem::NameValue{"feature", MetaValue{MetaValue::Int{1}}}}}));
}

// Sets the name and attributes only, which is enough here because functions have no members to
// filter.
ast::Item function(std::string name, std::vector<Attribute> attributes = {}) {
  ast::FnDecl fn;
  fn.name = std::move(name);
  fn.attributes = std::move(attributes);
  return ast::Item{std::move(fn)};
}

// Kinds not listed come out as "?", so a wrong kind shows up as a failed name comparison.
std::string name_of(const ast::Item& item) {
  if (auto* fn = std::get_if<ast::Item::Fn>(&item)) return fn->name;
  if (auto* s = std::get_if<ast::Item::Struct>(&item)) return s->name;
  if (auto* e = std::get_if<ast::Item::Enum>(&item)) return e->name;
  if (auto* m = std::get_if<ast::Item::Module>(&item)) return m->name;
  return "?";
}

// The chunk order as text: "i0 s0 i1" for item 0, statement 0, item 1.
std::string chunks_text(const std::vector<ast::ChunkEntry>& chunks) {
  std::string out;
  for (const ast::ChunkEntry& entry : chunks) {
    if (!out.empty()) out += ' ';
    if (auto* item = std::get_if<ast::ChunkEntry::Item>(&entry)) {
      out += "i" + std::to_string(item->index);
    } else {
      out += "s" + std::to_string(std::get<ast::ChunkEntry::Stmt>(entry).index);
    }
  }
  return out;
}

// A key may be given more than once: the two `feature` values used further down must both stay
// visible to conditions.
core::CfgOptions options_with(std::vector<std::string> flags,
                              std::vector<std::pair<std::string, std::string>> values = {}) {
  core::CfgOptions options;
  for (auto& flag : flags) options.flags.insert(flag);
  for (auto& [key, value] : values) options.insert_value(key, value);
  return options;
}

TEST(FilterScope, DropsInactiveItemsAndRewritesChunks) {
  // fn a; stmt 0; fn b (off); stmt 1; fn c; fn d (off)
  std::vector<ast::Item> items;
  items.push_back(function("a"));
  items.push_back(function("b", {cfg(word("off"))}));
  items.push_back(function("c", {cfg(word("on"))}));
  // `on` is set, so its negation switches d off, whereas b is off because its flag is missing.
  items.push_back(function("d", {cfg(list("not", {word("on")}))}));
  std::vector<ast::ChunkEntry> chunks = {ast::ChunkEntry::Item{0}, ast::ChunkEntry::Stmt{0},
                                         ast::ChunkEntry::Item{1}, ast::ChunkEntry::Stmt{1},
                                         ast::ChunkEntry::Item{2}, ast::ChunkEntry::Item{3}};
  // Checked with ASSERT because the lists are only meaningful when no error came back.
  ASSERT_EQ(filter_scope(items, chunks, options_with({"on"})), std::nullopt);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(name_of(items[0]), "a");
  EXPECT_EQ(name_of(items[1]), "c");
  // The survivors' attributes no longer hold the `cfg`.
  EXPECT_TRUE(items[0].attributes().empty());
  EXPECT_TRUE(items[1].attributes().empty());
  // The order was "i0 s0 i1 s1 i2 i3". Entries 1 and 3 go with their items, item 2 is now item 1,
  // and both statements keep their place and number.
  EXPECT_EQ(chunks_text(chunks), "i0 s0 s1 i1");
}

TEST(FilterScope, ChunkEntriesOutsideTheItemListAreDropped) {
  std::vector<ast::Item> items;
  items.push_back(function("a"));
  // Index 5 lies outside a list of one item, so it must be dropped without reading past the index
  // table.
  std::vector<ast::ChunkEntry> chunks = {ast::ChunkEntry::Item{5}, ast::ChunkEntry::Item{0},
                                         ast::ChunkEntry::Stmt{0}};
  ASSERT_EQ(filter_scope(items, chunks, {}), std::nullopt);
  EXPECT_EQ(chunks_text(chunks), "i0 s0");
}

TEST(FilterScope, ConditionsAgainstFlagsKeysAndFeatures) {
  struct Case {
    const char* name;
    std::vector<Attribute> attributes;
    bool active;
  };
  // `debug` exists only as a flag and `os` only as a key, which lets the cases below show that the
  // two are kept apart.
  const core::CfgOptions options =
      options_with({"debug"}, {{"feature", "fast"}, {"feature", "net"}, {"os", "linux"}});
  // Several `cfg` attributes on one item must all hold. In the last case `x` is unset but `debug`
  // is set, so `any` holds; `slow` is not among the features, so `not` holds, and with both true
  // `all` keeps the item.
  const Case cases[] = {
      {"no attributes", {}, true},
      {"flag on", {cfg(word("debug"))}, true},
      {"flag off", {cfg(word("release"))}, false},
      {"feature present", {cfg(key_value("feature", "fast"))}, true},
      {"second feature present", {cfg(key_value("feature", "net"))}, true},
      {"feature absent", {cfg(key_value("feature", "slow"))}, false},
      {"key is not a flag", {cfg(word("os"))}, false},
      {"flag is not a key", {cfg(key_value("debug", "debug"))}, false},
      {"two conditions both hold", {cfg(word("debug")), cfg(key_value("os", "linux"))}, true},
      {"two conditions, one fails", {cfg(word("debug")), cfg(key_value("os", "mac"))}, false},
      {"all/any/not", {cfg(list("all", {list("any", {word("x"), word("debug")}),
                                         list("not", {key_value("feature", "slow")})}))},
       true},
  };
  for (const Case& c : cases) {
    std::vector<ast::Item> items;
    items.push_back(function("f", c.attributes));
    // One item with one chunk entry, so both lists must end with one element or none, together.
    std::vector<ast::ChunkEntry> chunks = {ast::ChunkEntry::Item{0}};
    ASSERT_EQ(filter_scope(items, chunks, options), std::nullopt) << c.name;
    EXPECT_EQ(items.size(), c.active ? 1u : 0u) << c.name;
    EXPECT_EQ(chunks.size(), c.active ? 1u : 0u) << c.name;
  }
}

TEST(FilterScope, CfgAttrExpandsInPlace) {
  const core::CfgOptions options = options_with({"on"});
  std::vector<ast::Item> items;
  // The first `cfg_attr` holds and is replaced by its two attributes, in order, at its own
  // position. The second fails and leaves nothing behind, so "last" directly follows "cold".
  items.push_back(function(
      "f", {plain("first"), Attribute{"cfg_attr", {word("on"), word("inline"), word("cold")}},
            Attribute{"cfg_attr", {word("off"), word("never")}}, plain("last")}));
  std::vector<ast::ChunkEntry> chunks = {ast::ChunkEntry::Item{0}};
  ASSERT_EQ(filter_scope(items, chunks, options), std::nullopt);
  ASSERT_EQ(items.size(), 1u);
  std::vector<std::string> names;
  for (const Attribute& a : items[0].attributes()) names.push_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{"first", "inline", "cold", "last"}));
}

TEST(FilterScope, MalformedConditionFailsEvenOnAnInactiveItem) {
  // The malformed condition stands after one that already switched the
  // item off, and on an item after the one that fails.
  for (int position = 0; position < 2; ++position) {
    std::vector<ast::Item> items;
    std::vector<Attribute> attributes = {cfg(word("off")), plain("doc")};
    // The offset is 0 or 2: in front of `cfg(off)`, or at the end behind `doc`. In the second
    // position the item is already known to be inactive when the malformed condition is reached.
    attributes.insert(attributes.begin() + position * 2, malformed_cfg());
    // An active item in front, so the error has to come from a later turn of the loop.
    items.push_back(function("a"));
    items.push_back(function("b", attributes));
    std::vector<ast::ChunkEntry> chunks = {ast::ChunkEntry::Item{0}, ast::ChunkEntry::Item{1}};
    // With empty options `off` is not set, so b would be dropped if its conditions were all well
    // formed.
    auto error = filter_scope(items, chunks, {});
    ASSERT_TRUE(error.has_value()) << position;
    // The message comes from the condition evaluator and is passed on unchanged.
    EXPECT_EQ(*error, "cfg conditions only accept flags, string key/value pairs, and booleans");
  }
}

// One item of each kind that has filtered members, apart from modules, which have a test of their
// own. Most lists pair a survivor with a member switched off by `off`.
TEST(FilterScope, MembersOfEveryKind) {
  const core::CfgOptions options = options_with({"on"});
  // The filter reads only a field's attributes; the type is filled in with Unit so that the field
  // is complete.
  auto field = [](std::string name, std::vector<Attribute> attributes) {
    ast::Field f;
    f.name = std::move(name);
    f.attributes = std::move(attributes);
    f.ty = ast::Type{ast::Type::Unit{}};
    return f;
  };
  std::vector<ast::Item> items;

  ast::Item::Struct s;
  s.name = "S";
  s.fields = {field("kept", {cfg(word("on"))}), field("gone", {cfg(word("off"))})};
  items.push_back(ast::Item{std::move(s)});

  ast::Item::Enum e;
  e.name = "E";
  ast::Variant unit{"Unit", {}, std::nullopt, ast::VariantKind{ast::VariantKind::Unit{}}, {}};
  ast::Variant gone{"Gone", {cfg(word("off"))}, std::nullopt,
                    ast::VariantKind{ast::VariantKind::Unit{}}, {}};
  // Needs filtering on two levels: the variant itself is active, and its field `y` must then be
  // dropped from inside it.
  ast::Variant shaped{"Shaped", {cfg(word("on"))}, std::nullopt,
                      ast::VariantKind{ast::VariantKind::Struct{
                          {field("x", {}), field("y", {cfg(word("off"))})}}}, {}};
  e.variants = {unit, gone, shaped};
  items.push_back(ast::Item{std::move(e)});

  ast::Item::Impl impl;
  impl.self_type = "S";
  ast::FnDecl kept_method;
  kept_method.name = "kept";
  ast::FnDecl gone_method;
  gone_method.name = "gone";
  gone_method.attributes = {cfg(word("off"))};
  impl.methods = {kept_method, gone_method};
  items.push_back(ast::Item{std::move(impl)});

  ast::TraitDecl trait;
  trait.name = "T";
  ast::TraitMethod t1;
  t1.name = "kept";
  // Checks that a surviving member gets its expanded list written back: the `cfg_attr` must turn
  // into a plain `marker`.
  t1.attributes = {Attribute{"cfg_attr", {word("on"), word("marker")}}};
  ast::TraitMethod t2;
  t2.name = "gone";
  t2.attributes = {cfg(word("off"))};
  trait.methods = {t1, t2};
  items.push_back(ast::Item{std::move(trait)});

  ast::Item::Extern ext;
  ast::ExternFn x1;
  x1.name = "print";
  ast::ExternFn x2;
  x2.name = "gone";
  x2.attributes = {cfg(word("off"))};
  ext.functions = {x1, x2};
  items.push_back(ast::Item{std::move(ext)});

  std::vector<ast::ChunkEntry> chunks;
  // One entry per item in order, all valid, so nothing here depends on renumbering.
  for (std::size_t i = 0; i < items.size(); ++i) chunks.push_back(ast::ChunkEntry::Item{i});
  ASSERT_EQ(filter_scope(items, chunks, options), std::nullopt);
  // The items carry no attributes themselves, so all five stay and the indexes below follow the
  // order they were added in.
  ASSERT_EQ(items.size(), 5u);

  auto& fs = std::get<ast::Item::Struct>(items[0]).fields;
  ASSERT_EQ(fs.size(), 1u);
  EXPECT_EQ(fs[0].name, "kept");
  // A condition that holds is used up by the expansion and does not stay on the field.
  EXPECT_TRUE(fs[0].attributes.empty());

  auto& vs = std::get<ast::Item::Enum>(items[1]).variants;
  ASSERT_EQ(vs.size(), 2u);
  EXPECT_EQ(vs[0].name, "Unit");
  // "Gone" stood between the two survivors, so this also shows that the order is kept.
  EXPECT_EQ(vs[1].name, "Shaped");
  auto& shaped_fields = std::get<ast::VariantKind::Struct>(vs[1].kind).fields;
  ASSERT_EQ(shaped_fields.size(), 1u);
  EXPECT_EQ(shaped_fields[0].name, "x");

  auto& ms = std::get<ast::Item::Impl>(items[2]).methods;
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].name, "kept");

  auto& ts = std::get<ast::Item::Trait>(items[3]).methods;
  ASSERT_EQ(ts.size(), 1u);
  ASSERT_EQ(ts[0].attributes.size(), 1u);
  EXPECT_EQ(ts[0].attributes[0].name, "marker");

  auto& xs = std::get<ast::Item::Extern>(items[4]).functions;
  ASSERT_EQ(xs.size(), 1u);
  EXPECT_EQ(xs[0].name, "print");
}

TEST(FilterScope, MalformedMemberConditionFailsTheItem) {
  ast::Item::Struct s;
  s.name = "S";
  ast::Field f;
  f.name = "f";
  f.attributes = {malformed_cfg()};
  f.ty = ast::Type{ast::Type::Unit{}};
  s.fields = {f};
  std::vector<ast::Item> items;
  items.push_back(ast::Item{std::move(s)});
  std::vector<ast::ChunkEntry> chunks = {ast::ChunkEntry::Item{0}};
  // The struct has no attributes and is active, so the error arises in its field list and has to
  // be carried up through the item to the caller.
  auto error = filter_scope(items, chunks, {});
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, "cfg conditions only accept flags, string key/value pairs, and booleans");
}

TEST(FilterScope, ModuleItemsAreFilteredRecursively) {
  ast::Item::Module inner;
  inner.name = "inner";
  inner.items.push_back(function("kept"));
  inner.items.push_back(function("gone", {cfg(word("off"))}));
  inner.items.push_back(function("last"));
  // The statement stands between two item entries, so the result shows both the dropped entry and
  // the renumbered one around it.
  inner.chunks = {ast::ChunkEntry::Item{0}, ast::ChunkEntry::Item{1}, ast::ChunkEntry::Stmt{0},
                  ast::ChunkEntry::Item{2}};
  std::vector<ast::Item> items;
  items.push_back(ast::Item{std::move(inner)});
  std::vector<ast::ChunkEntry> chunks = {ast::ChunkEntry::Item{0}};
  // No flags are set, so `cfg(off)` fails and the items without attributes stay.
  ASSERT_EQ(filter_scope(items, chunks, {}), std::nullopt);
  auto& module = std::get<ast::Item::Module>(items[0]);
  ASSERT_EQ(module.items.size(), 2u);
  EXPECT_EQ(name_of(module.items[1]), "last");
  // Inner item 2 is now item 1, and the entry of the dropped item 1 is gone. The outer list plays
  // no part in this numbering.
  EXPECT_EQ(chunks_text(module.chunks), "i0 s0 i1");
}

TEST(FilterScope, DeeplyNestedConditionsOnTheLargeStack) {
  // not(not(...(on)...)) with an even and an odd number of negations.
  for (int depth : {100'000, 100'001}) {
    // The nested condition is built, filtered and destroyed inside the lambda, so recursion over
    // its depth uses the large stack and not the test's own.
    bool kept = core::run_with_large_stack([depth] {
      MetaItem condition = word("on");
      for (int i = 0; i < depth; ++i) {
        // Built by moves: an initializer list would copy the whole chain.
        MetaItem::List negation{"not", {}};
        negation.items.push_back(std::move(condition));
        // Refills `condition`, which the line above left moved-from, with a value one level deeper
        // for the next turn.
        condition = MetaItem{std::move(negation)};
      }
      std::vector<ast::Item> items;
      // The braced list copies its element into the vector, so the whole chain is copied here;
      // that happens once per depth, not once per level.
      items.push_back(function("f", {cfg(std::move(condition))}));
      std::vector<ast::ChunkEntry> chunks = {ast::ChunkEntry::Item{0}};
      auto error = filter_scope(items, chunks, options_with({"on"}));
      // True only without an error and with both the item and its chunk entry still present.
      return !error && items.size() == 1 && chunks.size() == 1;
    });
    // Negations cancel in pairs: 100'000 of them leave `on`, which is set, so the function stays;
    // one more gives `not(on)`, and it is dropped.
    EXPECT_EQ(kept, depth % 2 == 0) << depth;
  }
}

TEST(ExpandActive, LeavesTheListUnchangedOnError) {
  std::vector<Attribute> attributes = {plain("keep"), malformed_cfg()};
  auto result = expand_active(attributes, {});
  ASSERT_FALSE(result.has_value());
  // The valid `keep` comes before the malformed condition, so the size also rules out a list cut
  // down to the part already expanded.
  EXPECT_EQ(attributes.size(), 2u);

  // An inactive member still gets its expanded list.
  std::vector<Attribute> inactive = {plain("keep"), cfg(word("off"))};
  auto off = expand_active(inactive, {});
  // Inactive is a successful result holding false, distinct from the error case above.
  ASSERT_TRUE(off.has_value());
  EXPECT_FALSE(*off);
  // The failed `cfg` is removed from the list just as one that holds would be, leaving only
  // `keep`.
  ASSERT_EQ(inactive.size(), 1u);
  EXPECT_EQ(inactive[0].name, "keep");
}

}  // namespace
}  // namespace kez::attributes
