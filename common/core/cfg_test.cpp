/*
 * Checks condition conversion, evaluation and attribute expansion, mostly through tables of
 * labelled cases. Small builders assemble the input records, and the `dump` overloads turn
 * resulting attributes back into text so that a whole list is compared as one string. Both tables
 * run against the configuration from `sample_options`, which makes `debug` and `net` true and
 * `release` false. A row with an error text must fail with exactly that message; the other rows
 * must succeed and then have their result compared.
 */
#include "common/core/cfg.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace kez::core {
namespace {

// Small builders so that cases read like the attributes they stand for.
MetaValue str(std::string s) { return {MetaValue::String{std::move(s)}}; }
MetaValue boolean(bool b) { return {MetaValue::Bool{b}}; }
MetaValue integer(std::int64_t i) { return {MetaValue::Int{i}}; }
MetaValue path(std::string p) { return {MetaValue::Path{std::move(p)}}; }
MetaItem word(std::string n) { return {MetaItem::Word{std::move(n)}}; }
MetaItem nv(std::string n, MetaValue v) { return {MetaItem::NameValue{std::move(n), std::move(v)}}; }
MetaItem list(std::string n, std::vector<MetaItem> items) {
  return {MetaItem::List{std::move(n), std::move(items)}};
}
MetaItem lit(MetaValue v) { return {MetaItem::Literal{std::move(v)}}; }
Attribute attr(std::string n, std::vector<MetaItem> args = {}) { return {std::move(n), std::move(args)}; }

std::string dump(const MetaValue& v);
std::string dump(const MetaItem& m);

// Strings are printed in quotes so that the text "1" and the integer 1 stay apart in a comparison.
// Lists recurse through this same overload.
std::string dump(const MetaValue& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, MetaValue::String>) return "\"" + x.text + "\"";
        else if constexpr (std::is_same_v<T, MetaValue::Bool>) return x.value ? "true" : "false";
        else if constexpr (std::is_same_v<T, MetaValue::Int>) return std::to_string(x.value);
        else if constexpr (std::is_same_v<T, MetaValue::Float>) return x.text;
        else if constexpr (std::is_same_v<T, MetaValue::Path>) return x.text;
        else {
          std::string s = "[";
          // The separator goes before every element but the first, so two integers print as [1, 2]
          // and an empty list as [].
          for (std::size_t i = 0; i < x.items.size(); ++i) s += (i ? ", " : "") + dump(x.items[i]);
          return s + "]";
        }
      },
      v.kind);
}

// The `lit ` prefix keeps a literal apart from a word: the literal true prints as `lit true`, a
// word named true as `true`. The expected strings in the expansion table depend on this format.
std::string dump(const MetaItem& m) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, MetaItem::Word>) return x.name;
        else if constexpr (std::is_same_v<T, MetaItem::NameValue>) return x.name + " = " + dump(x.value);
        else if constexpr (std::is_same_v<T, MetaItem::List>) {
          std::string s = x.name + "(";
          for (std::size_t i = 0; i < x.items.size(); ++i) s += (i ? ", " : "") + dump(x.items[i]);
          return s + ")";
        } else return "lit " + dump(x.value);
      },
      m.kind);
}

// "a; b(x); d(d = 1)": one entry per attribute, arguments in parentheses.
std::string dump(const std::vector<Attribute>& attrs) {
  std::string s;
  for (const Attribute& a : attrs) {
    if (!s.empty()) s += "; ";
    s += a.name;
    // No parentheses are printed for an empty argument list, because a bare name and a name with
    // no arguments are the same `Attribute` record.
    if (a.args.empty()) continue;
    s += "(";
    for (std::size_t i = 0; i < a.args.size(); ++i) s += (i ? ", " : "") + dump(a.args[i]);
    s += ")";
  }
  return s;
}

// `net` is present twice, as a flag and as a value of `feature`, while `debug` is only a flag and
// `feature` only a key. The rows that mix up the two name spaces rely on that. `feature` holds two
// values so that a lookup beyond a single value per key is covered. Adding `release`, `gui` or
// `os` here would turn expected results around.
CfgOptions sample_options() {
  CfgOptions o;
  o.flags.insert("debug");
  o.flags.insert("net");
  o.insert_value("feature", "net");
  o.insert_value("feature", "json");
  o.insert_value("target", "lua");
  return o;
}

// In rows with an error text `expected` is not read, since the loop moves on before evaluating;
// the false there is only a filler.
struct ConditionCase {
  const char* label;
  MetaItem condition;
  // Either the expected truth value or, when non-empty, the error message.
  bool expected;
  // Compared in full, so rewording a message in the implementation means changing it here as well.
  std::string error;
};

// The rows cover conversion and evaluation together. The row `any(true, x = 1)` shows their order:
// evaluation alone would stop at the true literal, yet the row expects an error, because every
// child is converted before `matches` runs. Rows with nested `not` check the parity: two around
// `debug` give true, three give false.
TEST(CfgCondition, ConvertsAndEvaluatesAgainstOptions) {
  // Spelled out here because the constant with this text sits in an unnamed namespace of the
  // implementation and cannot be reached from this test.
  const std::string only = "cfg conditions only accept flags, string key/value pairs, and booleans";
  const std::vector<ConditionCase> cases = {
      {"flag on", word("debug"), true, ""},
      {"flag off", word("release"), false, ""},
      {"flag is not a key", word("feature"), false, ""},
      {"key is not a flag", nv("debug", str("x")), false, ""},
      {"key value held", nv("feature", str("net")), true, ""},
      {"second value of key", nv("feature", str("json")), true, ""},
      {"key value absent", nv("feature", str("gui")), false, ""},
      {"unknown key", nv("os", str("linux")), false, ""},
      {"name = true is the flag", nv("debug", boolean(true)), true, ""},
      {"name = false negates the flag", nv("debug", boolean(false)), false, ""},
      {"name = false of absent flag", nv("release", boolean(false)), true, ""},
      {"name = integer", nv("debug", integer(1)), false, only},
      {"name = path", nv("debug", path("a::b")), false, only},
      {"bare string literal", lit(str("debug")), false, only},
      {"bare integer literal", lit(integer(1)), false, only},
      {"literal true", lit(boolean(true)), true, ""},
      {"literal false", lit(boolean(false)), false, ""},
      {"empty all", list("all", {}), true, ""},
      {"empty any", list("any", {}), false, ""},
      {"not of empty all", list("not", {list("all", {})}), false, ""},
      {"not not", list("not", {list("not", {word("debug")})}), true, ""},
      {"triple not", list("not", {list("not", {list("not", {word("debug")})})}), false, ""},
      {"not inside all applies there", list("all", {list("not", {word("release")}), word("net")}), true, ""},
      {"all stops at false", list("all", {word("debug"), word("release")}), false, ""},
      {"any finds true", list("any", {word("release"), nv("target", str("lua"))}), true, ""},
      {"not with no items", list("not", {}), false, "not requires exactly one condition"},
      {"not with two items", list("not", {word("a"), word("b")}), false, "not requires exactly one condition"},
      {"converted whole before evaluation", list("any", {lit(boolean(true)), nv("x", integer(1))}), false, only},
      {"error inside all", list("all", {word("a"), list("xor", {})}), false,
       "unsupported cfg predicate `xor`; expected all, any, or not"},
      {"capitalised predicate", list("Any", {word("debug")}), false,
       "unsupported cfg predicate `Any`; expected all, any, or not"},
      {"upper-case predicate", list("NOT", {word("debug")}), false,
       "unsupported cfg predicate `NOT`; expected all, any, or not"},
  };
  const CfgOptions options = sample_options();
  for (const ConditionCase& c : cases) {
    // All rows fail on the same source lines, so the label is what tells which row a failure
    // belongs to.
    SCOPED_TRACE(c.label);
    auto expr = cfg_expr(c.condition);
    if (!c.error.empty()) {
      // An ASSERT rather than an EXPECT, since calling `error()` on a result that holds a value is
      // undefined. It leaves the whole test, so the rows after the failing one are not run.
      ASSERT_FALSE(expr.has_value());
      EXPECT_EQ(expr.error().message, c.error);
      continue;
    }
    // Guards the dereference below in the same way, and prints the unexpected message when
    // conversion fails.
    ASSERT_TRUE(expr.has_value()) << expr.error().message;
    EXPECT_EQ(options.matches(*expr), c.expected);
  }
}

// The results are dereferenced without a check, which is valid because all of these conditions
// convert: a word, a string pair, a `not` with one item and a boolean. With no flags set, `debug`
// is false and so its negation is true.
TEST(CfgCondition, EmptyOptionsHoldNothingButLiterals) {
  const CfgOptions empty;
  EXPECT_FALSE(empty.matches(*cfg_expr(word("debug"))));
  EXPECT_FALSE(empty.matches(*cfg_expr(nv("feature", str("net")))));
  EXPECT_TRUE(empty.matches(*cfg_expr(list("not", {word("debug")}))));
  EXPECT_TRUE(empty.matches(*cfg_expr(lit(boolean(true)))));
}

// `insert_value` takes its key by value, so `key` can be passed twice although the callee moves
// from its parameter. Three inserts, one of them a duplicate, leave one key with two values and do
// not touch the flags.
TEST(CfgOptions, InsertValueKeepsOneCopyPerValue) {
  CfgOptions o;
  std::string key = "feature";
  o.insert_value(key, "net");
  o.insert_value("feature", std::string("net"));
  o.insert_value(key, "json");
  ASSERT_EQ(o.values.size(), 1u);
  EXPECT_EQ(o.values.at("feature"), (std::set<std::string>{"json", "net"}));
  EXPECT_TRUE(o.flags.empty());
}

TEST(CfgOptions, EqualityComparesFlagsAndEveryValueSet) {
  CfgOptions base;
  base.flags.insert("debug");
  base.insert_value("feature", "net");
  base.insert_value("feature", "json");

  // Filled in the reverse order of `base`. The sets and the map keep their contents sorted, so the
  // order of insertion does not affect equality.
  CfgOptions same;
  same.insert_value("feature", "json");
  same.insert_value("feature", "net");
  same.flags.insert("debug");
  EXPECT_EQ(base, same);

  // Each variant differs from `base` in one respect: another flag, one value less under the same
  // key, or `debug` moved from the flags to the keys. The last one would go unnoticed if the two
  // containers were not compared separately.
  CfgOptions other_flag = base;
  other_flag.flags = {"release"};
  CfgOptions fewer_values = base;
  fewer_values.values["feature"].erase("json");
  CfgOptions flag_as_key = base;
  flag_as_key.flags.clear();
  flag_as_key.insert_value("debug", "");
  const CfgOptions empty;
  // The element type is written out because the pointers differ: `&empty` points to a const object
  // and the others do not, so a plain braced list could not deduce a common type.
  for (const CfgOptions* different : std::initializer_list<const CfgOptions*>{&other_flag, &fewer_values, &flag_as_key, &empty}) {
    EXPECT_NE(base, *different);
  }
}

TEST(CfgOptions, LongNegationChainEvaluates) {
  // A chain far deeper than any recursion-friendly depth: negations are
  // peeled in a loop.
  CfgExpr e{CfgExpr::Flag{"debug"}};
  // Each turn moves the current chain into a new heap node and makes `e` its negation. The count
  // is odd on purpose for the check below: 200001 inversions of a true flag give false, whereas an
  // even count would give true.
  for (int i = 0; i < 200001; ++i) e = CfgExpr{CfgExpr::Not{std::make_unique<CfgExpr>(std::move(e))}};
  CfgOptions o;
  o.flags.insert("debug");
  EXPECT_FALSE(o.matches(e));
  // Release the chain from the bottom so the test itself does not recurse.
  while (auto* n = std::get_if<CfgExpr::Not>(&e.kind)) {
    // The child is moved into a local first, because assigning to `e` destroys the node that owns
    // it. After the move that node holds an empty pointer, so each turn frees a single level.
    // Leaving the chain to its destructor would nest one call per level.
    CfgExpr inner = std::move(*n->inner);
    e = std::move(inner);
  }
}

// `expected` and `active` are compared only when `error` is empty, so their values in failing rows
// carry no meaning.
struct ExpandCase {
  const char* label;
  std::vector<Attribute> input;
  std::string expected;  // dump of the surviving attributes
  bool active;
  std::string error;  // non-empty: the expected failure
};

// Numbered names make a lost, repeated or reordered attribute visible in the comparison. Each one
// costs a single step of the expansion limit.
std::vector<Attribute> plain(std::size_t n) {
  std::vector<Attribute> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(attr("p" + std::to_string(i)));
  return v;
}

// The first list is taken by value and extended, so the caller's list stays as it was, and calls
// can be nested to join three parts.
std::vector<Attribute> concat(std::vector<Attribute> a, const std::vector<Attribute>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// "p0; p1; ..." for n names with the prefix.
std::string names(const std::string& prefix, std::size_t n) {
  // Must produce the same format as `dump` does for attributes without arguments; for prefix p and
  // n = 3 that is `p0; p1; p2`.
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += (i ? "; " : "") + prefix + std::to_string(i);
  return s;
}

// cfg_attr(true, w0, ..., w{n-1})
Attribute cfg_attr_yielding(std::size_t n) {
  // The literal condition holds under any configuration, so the attribute always yields its
  // products. Expanding it costs n + 1 steps, one for itself and one for each product. With n = 0
  // it would be rejected for having no attribute to produce.
  std::vector<MetaItem> args{lit(boolean(true))};
  for (std::size_t i = 0; i < n; ++i) args.push_back(word("w" + std::to_string(i)));
  return attr("cfg_attr", std::move(args));
}

// The rows at the end pin the limit from both sides. 200 plain attributes, a `cfg_attr`, its 54
// products and one more make 200 + 1 + 54 + 1 = 256 steps and pass; 55 products make 257 and fail.
// 200 plain ones with 57 `cfg` attributes also reach 257, although a `cfg` leaves nothing in the
// output. In the nested row the inner products are put in front of `outer`, which in turn was put
// in front of `after`.
TEST(ExpandCfgAttributes, AppliesCfgAndCfgAttr) {
  const std::string limit = "cfg_attr expansion limit exceeded";
  const std::vector<ExpandCase> cases = {
      {"empty list", {}, "", true, ""},
      {"plain attributes unchanged",
       {attr("inline"), attr("doc", {lit(str("x"))}), attr("derive", {word("Debug"), word("Clone")})},
       "inline; doc(lit \"x\"); derive(Debug, Clone)", true, ""},
      {"true cfg dropped, item active", {attr("cfg", {word("debug")}), attr("a")}, "a", true, ""},
      {"false cfg makes inactive, later still collected",
       {attr("cfg", {word("release")}), attr("a"), attr("cfg", {word("debug")})}, "a", false, ""},
      {"false cfg does not stop later errors",
       {attr("cfg", {word("release")}), attr("cfg", {})}, "", false, "cfg requires exactly one condition"},
      {"cfg without argument", {attr("cfg")}, "", true, "cfg requires exactly one condition"},
      {"cfg with two arguments", {attr("cfg", {word("a"), word("b")})}, "", true,
       "cfg requires exactly one condition"},
      {"cfg with bad condition", {attr("cfg", {list("Any", {})})}, "", true,
       "unsupported cfg predicate `Any`; expected all, any, or not"},
      {"cfg_attr with only a condition", {attr("cfg_attr", {word("debug")})}, "", true,
       "cfg_attr requires a condition and at least one attribute"},
      {"cfg_attr without arguments", {attr("cfg_attr")}, "", true,
       "cfg_attr requires a condition and at least one attribute"},
      {"cfg_attr bad condition", {attr("cfg_attr", {nv("x", integer(3)), word("a")})}, "", true,
       "cfg conditions only accept flags, string key/value pairs, and booleans"},
      {"cfg_attr products in place and order",
       {attr("first"),
        attr("cfg_attr", {word("debug"), word("a"), list("b", {word("x")}), nv("d", integer(1))}),
        attr("last")},
       "first; a; b(x); d(d = 1); last", true, ""},
      {"false cfg_attr yields nothing and ignores literals",
       {attr("first"), attr("cfg_attr", {word("release"), word("a"), lit(integer(1))}), attr("last")},
       "first; last", true, ""},
      {"true cfg_attr with literal", {attr("cfg_attr", {word("debug"), word("a"), lit(integer(1))})}, "", true,
       "cfg_attr result must be an attribute, not a literal"},
      {"produced false cfg makes inactive",
       {attr("cfg_attr", {word("debug"), list("cfg", {word("release")}), word("a")})}, "a", false, ""},
      {"produced true cfg keeps active",
       {attr("cfg_attr", {word("debug"), list("cfg", {word("net")}), word("a")})}, "a", true, ""},
      {"nested cfg_attr expands before following attributes",
       {attr("cfg_attr", {word("debug"), list("cfg_attr", {word("net"), word("inner1"), word("inner2")}),
                          word("outer")}),
        attr("after")},
       "inner1; inner2; outer; after", true, ""},
      {"nested cfg_attr with false condition",
       {attr("cfg_attr", {word("debug"), list("cfg_attr", {word("release"), word("inner")}), word("outer")})},
       "outer", true, ""},
      {"produced cfg_attr is checked too",
       {attr("cfg_attr", {word("debug"), list("cfg_attr", {word("net")})})}, "", true,
       "cfg_attr requires a condition and at least one attribute"},
      {"key-value condition", {attr("cfg_attr", {nv("feature", str("json")), word("serde")})}, "serde", true, ""},
      {"name is compared exactly", {attr("CFG", {word("release")}), attr("Cfg_attr")},
       "CFG(release); Cfg_attr", true, ""},
      {"256 plain attributes pass", plain(256), names("p", 256), true, ""},
      {"257 plain attributes fail", plain(257), "", true, limit},
      {"cfg_attr with 255 products passes", {cfg_attr_yielding(255)}, names("w", 255), true, ""},
      {"cfg_attr with 256 products fails", {cfg_attr_yielding(256)}, "", true, limit},
      {"200 + cfg_attr(54) + 1 passes", concat(concat(plain(200), {cfg_attr_yielding(54)}), {attr("z")}),
       names("p", 200) + "; " + names("w", 54) + "; z", true, ""},
      {"200 + cfg_attr(55) + 1 fails", concat(concat(plain(200), {cfg_attr_yielding(55)}), {attr("z")}), "",
       true, limit},
      {"dropped cfg attributes count", concat(plain(200), std::vector<Attribute>(57, attr("cfg", {word("a")}))),
       "", true, limit},
  };
  const CfgOptions options = sample_options();
  for (const ExpandCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<Attribute> before = c.input;
    auto out = expand_cfg_attributes(c.input, options);
    EXPECT_EQ(c.input, before) << "input must not change";
    if (!c.error.empty()) {
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(out.has_value()) << out.error().message;
    // Checked together with the list because the two are independent: `cfg(release)` followed by
    // `a` makes the item inactive and still returns `a`.
    EXPECT_EQ(out->active, c.active);
    EXPECT_EQ(dump(out->attributes), c.expected);
  }
}

// The stream starts empty, so equality also shows that the operator adds no prefix, code or line
// break around the message.
TEST(CfgError, DisplaysMessageAlone) {
  std::ostringstream out;
  out << CfgError{"cfg requires exactly one condition"};
  EXPECT_EQ(out.str(), "cfg requires exactly one condition");
}

}  // namespace
}  // namespace kez::core
