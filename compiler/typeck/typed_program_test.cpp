/*
 * Checks the lookups of a typed program: the per-expression facts in TypeInfo, the lint test on
 * diagnostics, and the queries that turn a resolved position into a definition or a module.
 * Fixture builds one small program whose item list and resolution tables agree, and tests either
 * read it as it stands or break a table before asking. A lookup without a usable entry ends the
 * process, so those cases run as death tests and match the printed message. Definition ids and
 * item positions follow from insertion order in the Fixture constructor, and the literal numbers
 * in the tests depend on that order.
 */
#include "compiler/typeck/typed_program.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kez::typeck {
namespace {

using hir::DefId;
using hir::DefKind;
using hir::ModuleId;
using hir::ResolvedTarget;

TEST(TypeInfoQueries, AnswerFromTheirOwnTable) {
  TypeInfo info;
  // a and b share file 0, while a and c share local number 1, so a table keyed by only half of the
  // id would fail one of the rows below.
  const ast::ExprId a{0, 1}, b{0, 2}, c{3, 1};
  // With nothing inserted, the flag query answers false and contains_kind answers kNoContainsKind;
  // an unknown id is not an error here.
  EXPECT_FALSE(info.is_int_div(a));
  EXPECT_EQ(info.contains_kind(a), kNoContainsKind);

  info.int_div_exprs.insert(a);
  info.int_rem_exprs.insert(b);
  info.str_concat_exprs.insert(c);
  // b sits in both the remainder and the string method table, so a hit in one table must not hide
  // or imply a hit in another.
  info.str_method_exprs.insert(b);
  info.contains_kinds[a] = ContainsKind::Vec;
  info.contains_kinds[b] = ContainsKind::HashMap;
  info.contains_kinds[c] = ContainsKind::Iterator;

  struct Case {
    ast::ExprId id;
    bool div, rem, concat, str_method;
    // The raw number of the ContainsKind stored for the id: Vec is 0, HashMap 1 and Iterator 3.
    // Zero is therefore a real answer and does not mean absent.
    std::uint8_t contains;
  };
  const std::vector<Case> cases = {
      {a, true, false, false, false, 0},
      {b, false, true, false, true, 1},
      {c, false, false, true, false, 3},
      // Same local number in another file is another expression.
      {ast::ExprId{1, 1}, false, false, false, false, kNoContainsKind},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(info.is_int_div(k.id), k.div) << k.id.file << "/" << k.id.local;
    EXPECT_EQ(info.is_int_rem(k.id), k.rem) << k.id.file << "/" << k.id.local;
    EXPECT_EQ(info.is_str_concat(k.id), k.concat) << k.id.file << "/" << k.id.local;
    EXPECT_EQ(info.is_str_method(k.id), k.str_method) << k.id.file << "/" << k.id.local;
    EXPECT_EQ(info.contains_kind(k.id), k.contains) << k.id.file << "/" << k.id.local;
  }
  // String is the kind that no row above stores, so its number is pinned separately.
  EXPECT_EQ(static_cast<int>(ContainsKind::String), 2);
}

TEST(TypeInfoQueries, LintCodesAreThreeHundredToThreeHundredFive) {
  struct Case {
    core::DiagnosticCode code;
    bool lint;
  };
  const std::vector<Case> cases = {
      {core::DiagnosticCode::LintUnusedVariable, true},
      {core::DiagnosticCode::LintUnsafeTableMutation, true},
      {core::DiagnosticCode::LintInfiniteLoop, true},
      {core::DiagnosticCode::TypeMismatch, false},
      {core::DiagnosticCode::TypeInvalidOptionalChain, false},
      {core::DiagnosticCode::HostProjectInvalid, false},
  };
  for (const auto& c : cases) {
    // The message text is the same for each row, so the code alone decides the answer. A failure
    // prints the code as a number, which can be compared with the lint range.
    EXPECT_EQ(is_lint(hir::Diag::bare(c.code, "x")), c.lint) << static_cast<int>(c.code);
  }
}

// A program of root items with their resolved entries filled in, so each
// death case removes or changes exactly one entry.
struct Fixture {
  TypedProgram typed;
  std::vector<ast::Item> items;

  // The position of an item in `items` is the index used in the table keys below, so inserting an
  // item in the middle shifts the keys and the expected messages after it.
  Fixture() {
    auto& h = typed.hir;
    h.root_module = ModuleId{0};
    // Module 0 is the root and module 1 is the body of `mod m`.
    h.modules.resize(2);
    auto def = [&](std::string name, DefKind kind) {
      // The id is the list's size before the push, so ids count up from 0 in call order: main is
      // 0, E 1, A 2, B 3, T 4, t 5, go 6, f 7, g 8, inner 9 and S 10.
      DefId id{static_cast<std::uint32_t>(h.defs.size())};
      h.defs.push_back(hir::DefData{std::move(name), kind, id, ModuleId{0}, false});
      return id;
    };
    // 0 fn main, 1 enum E { A, B }, 2 trait T { fn t(); }, 3 impl E, 4 extern { f, g },
    // 5 mod m { fn inner }, 6 use, 7 struct S
    ast::Item::Fn main_fn;
    main_fn.name = "main";
    items.emplace_back(std::move(main_fn));
    ast::Item::Enum e;
    e.name = "E";
    // The variants stay default-constructed, as do the methods and extern functions below: the
    // slot tables are keyed by position, so their number is what matters.
    e.variants.resize(2);
    items.emplace_back(std::move(e));
    ast::Item::Trait t;
    t.name = "T";
    t.methods.resize(1);
    items.emplace_back(std::move(t));
    ast::Item::Impl impl;
    impl.self_type = "E";
    impl.methods.resize(1);
    items.emplace_back(std::move(impl));
    ast::Item::Extern ext;
    ext.functions.resize(2);
    items.emplace_back(std::move(ext));
    ast::Item::Module m;
    m.name = "m";
    ast::Item::Fn inner;
    inner.name = "inner";
    m.items.emplace_back(std::move(inner));
    items.emplace_back(std::move(m));
    // The `use` at position 6 gets no entry in any table, and validation must still accept the
    // program. The "missing item" case relies on this gap.
    items.emplace_back(ast::Item::Use{});
    ast::Item::Struct s;
    s.name = "S";
    items.emplace_back(std::move(s));

    DefId main_id = def("main", DefKind::plain(DefKind::Tag::Function));
    DefId e_id = def("E", DefKind::plain(DefKind::Tag::Enum));
    DefId a_id = def("A", DefKind::variant(e_id, hir::VariantShape::Unit));
    DefId b_id = def("B", DefKind::variant(e_id, hir::VariantShape::Unit));
    DefId t_id = def("T", DefKind::plain(DefKind::Tag::Trait));
    DefId tm_id = def("t", DefKind::trait_method(t_id));
    DefId im_id = def("go", DefKind::method(e_id));
    DefId f_id = def("f", DefKind::extern_function(hir::ExternId{0}));
    DefId g_id = def("g", DefKind::extern_function(hir::ExternId{1}));
    DefId inner_id = def("inner", DefKind::plain(DefKind::Tag::Function));
    DefId s_id = def("S", DefKind::plain(DefKind::Tag::Struct));

    h.item_targets[{ModuleId{0}, 0}] = ResolvedTarget::def(main_id);
    h.item_targets[{ModuleId{0}, 1}] = ResolvedTarget::def(e_id);
    h.variant_slots[{e_id, 0}] = a_id;
    h.variant_slots[{e_id, 1}] = b_id;
    h.item_targets[{ModuleId{0}, 2}] = ResolvedTarget::def(t_id);
    h.trait_method_slots[{t_id, 0}] = tm_id;
    // An impl is recorded in `impls` instead of `item_targets`, and its methods are found by
    // module, item position and method position.
    h.impls[{ModuleId{0}, 3}] = hir::ImplTarget{std::nullopt, e_id};
    h.impl_method_slots[{ModuleId{0}, 3, 0}] = im_id;
    // The extern block has no target of its own; its functions are keyed one by one, with the last
    // number counting inside the block.
    h.extern_slots[{ModuleId{0}, 4, 0}] = f_id;
    h.extern_slots[{ModuleId{0}, 4, 1}] = g_id;
    // Item 5 resolves to a module instead of a definition, and positions inside that module start
    // again from 0.
    h.item_targets[{ModuleId{0}, 5}] = ResolvedTarget::module(ModuleId{1});
    h.item_targets[{ModuleId{1}, 0}] = ResolvedTarget::def(inner_id);
    h.item_targets[{ModuleId{0}, 7}] = ResolvedTarget::def(s_id);
  }
};

TEST(TypedProgramLookups, ConsistentProgramAnswers) {
  Fixture f;
  // Validation reports by stopping the process, so simply returning is the success being tested.
  // An empty item list has nothing to check and must pass as well.
  f.typed.validate_items(ModuleId{0}, f.items);
  f.typed.validate_items(ModuleId{0}, {});
  EXPECT_EQ(f.typed.item_definition(ModuleId{0}, 0), DefId{0});
  EXPECT_EQ(f.typed.child_module(ModuleId{0}, 5), ModuleId{1});
  EXPECT_EQ(f.typed.extern_function(ModuleId{0}, 4, 1), DefId{8});
  EXPECT_EQ(f.typed.implementation_method(ModuleId{0}, 3, 0), DefId{6});
  // The fixture holds no expression targets, so this test adds the one it reads back.
  f.typed.hir.expr_targets[ast::ExprId{0, 4}] = ResolvedTarget::local(hir::LocalId{2});
  EXPECT_EQ(f.typed.expression_target(ast::ExprId{0, 4}), ResolvedTarget::local(hir::LocalId{2}));
}

TEST(TypedProgramLookupsDeathTest, BrokenTablesStopWithTheirMessage) {
  struct Case {
    std::string name;
    std::function<void(Fixture&)> run;
    // Matched as a regular expression, which is why the parentheses and braces of the printed ids
    // are escaped in the rows.
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing item", [](Fixture& f) { f.typed.item_definition(ModuleId{0}, 6); },
       "typed item ModuleId\\(0\\)/6 has no resolved target"},
      {"error target",
       [](Fixture& f) {
         // An entry that exists but holds the error target must stop with the same message as an
         // absent one.
         f.typed.hir.item_targets[{ModuleId{0}, 0}] = ResolvedTarget::error();
         f.typed.item_definition(ModuleId{0}, 0);
       },
       "typed item ModuleId\\(0\\)/0 has no resolved target"},
      {"module is no definition", [](Fixture& f) { f.typed.item_definition(ModuleId{0}, 5); },
       "typed item ModuleId\\(0\\)/5 is not a definition"},
      {"definition is no module", [](Fixture& f) { f.typed.child_module(ModuleId{0}, 0); },
       "typed item ModuleId\\(0\\)/0 is not a module"},
      {"extern", [](Fixture& f) { f.typed.extern_function(ModuleId{0}, 4, 2); },
       "typed extern ModuleId\\(0\\)/4/2 has no definition"},
      {"impl method", [](Fixture& f) { f.typed.implementation_method(ModuleId{0}, 3, 1); },
       "typed impl method ModuleId\\(0\\)/3/1 has no definition"},
      {"expression", [](Fixture& f) { f.typed.expression_target(ast::ExprId{2, 9}); },
       "typed expression ExprId \\{ file: 2, local: 9 \\} has no resolved target"},
      {"error expression",
       [](Fixture& f) {
         f.typed.hir.expr_targets[ast::ExprId{0, 1}] = ResolvedTarget::error();
         f.typed.expression_target(ast::ExprId{0, 1});
       },
       "typed expression ExprId \\{ file: 0, local: 1 \\} has no resolved target"},
      // validate_items, one missing entry each.
      {"variant",
       [](Fixture& f) {
         // Removes B but leaves A in slot 0, so the message must name slot 1.
         f.typed.hir.variant_slots.erase({DefId{1}, 1});
         f.typed.validate_items(ModuleId{0}, f.items);
       },
       "typed enum variant DefId\\(1\\)/1 has no definition"},
      {"trait method",
       [](Fixture& f) {
         f.typed.hir.trait_method_slots.clear();
         f.typed.validate_items(ModuleId{0}, f.items);
       },
       "typed trait method DefId\\(4\\)/0 has no definition"},
      {"impl",
       [](Fixture& f) {
         // The impl's method slot is left in place, so the missing impl target itself has to be
         // noticed.
         f.typed.hir.impls.clear();
         f.typed.validate_items(ModuleId{0}, f.items);
       },
       "typed impl ModuleId\\(0\\)/3 has no resolved target"},
      {"impl slot",
       [](Fixture& f) {
         // Here the impl target remains and its method slot is gone, the reverse of the case
         // above.
         f.typed.hir.impl_method_slots.clear();
         f.typed.validate_items(ModuleId{0}, f.items);
       },
       "typed impl method ModuleId\\(0\\)/3/0 has no definition"},
      {"extern slot",
       [](Fixture& f) {
         f.typed.hir.extern_slots.erase({ModuleId{0}, 4, 1});
         f.typed.validate_items(ModuleId{0}, f.items);
       },
       "typed extern ModuleId\\(0\\)/4/1 has no definition"},
      // The child module is validated before the struct that follows it.
      {"child before sibling",
       [](Fixture& f) {
         // Two entries are missing and the first one reached ends the process, so the message
         // reveals the order: 1/0 must be reported and not 0/7.
         f.typed.hir.item_targets.erase({ModuleId{1}, 0});
         f.typed.hir.item_targets.erase({ModuleId{0}, 7});
         f.typed.validate_items(ModuleId{0}, f.items);
       },
       "typed item ModuleId\\(1\\)/0 has no resolved target"},
      {"struct",
       [](Fixture& f) {
         // Position 6 has no target either, but it is a `use`; the message must therefore name 7.
         f.typed.hir.item_targets.erase({ModuleId{0}, 7});
         f.typed.validate_items(ModuleId{0}, f.items);
       },
       "typed item ModuleId\\(0\\)/7 has no resolved target"},
  };
  // In this style the child process runs the test binary again up to the death statement instead
  // of continuing from a bare fork. Google Test restores flags after a test, so each test that
  // wants the style sets it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto& c : cases) {
    // The fixture is built inside the statement, so each case starts from intact tables and its
    // damage stays in the child process.
    EXPECT_DEATH(
        {
          Fixture f;
          c.run(f);
        },
        c.message)
        << c.name;
  }
}

// The ids come out as Show 0, show 1, other 2, A 3, B 4, then the copies: A's other 5, B's show 6
// and A's show 7.
TEST(TypedProgramLookups, InheritedMethodIsTheOwnersCopy) {
  TypedProgram typed;
  auto& h = typed.hir;
  auto def = [&](std::string name, DefKind kind) {
    DefId id{static_cast<std::uint32_t>(h.defs.size())};
    h.defs.push_back(hir::DefData{std::move(name), kind, id, ModuleId{0}, false});
    return id;
  };
  DefId trait = def("Show", DefKind::plain(DefKind::Tag::Trait));
  DefId show = def("show", DefKind::trait_method(trait));
  DefId other = def("other", DefKind::trait_method(trait));
  DefId a = def("A", DefKind::plain(DefKind::Tag::Struct));
  DefId b = def("B", DefKind::plain(DefKind::Tag::Struct));
  DefId a_other = def("other", DefKind::method(a));
  DefId b_show = def("show", DefKind::method(b));
  DefId a_show = def("show", DefKind::method(a));
  // The table maps a type's copy to the trait method it came from, while the query goes the other
  // way, from owner and trait method to the copy. Both parts must match: show has copies 6 and 7,
  // and A owns copies 5 and 7.
  h.inherited_methods[a_other] = other;
  h.inherited_methods[b_show] = show;
  h.inherited_methods[a_show] = show;

  // B's copy of show has the lower id, so returning the first copy of show would give 6 instead of
  // 7.
  EXPECT_EQ(typed.inherited_method(a, show), a_show);
  EXPECT_EQ(typed.inherited_method(b, show), b_show);
  EXPECT_EQ(typed.inherited_method(a, other), a_other);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // B has no copy of other, although A has one; the lookup must stop and not hand out A's.
  EXPECT_DEATH(typed.inherited_method(b, other), "trait method DefId\\(2\\) has no inherited definition for DefId\\(4\\)");
}

}  // namespace
}  // namespace kez::typeck
