#pragma once
// Test support for lowering top-level statements: the snippet, with the Kez
// declarations it uses, goes through the real front end (discovery, the
// standard declarations of common/resources/std, resolution, type checking)
// into the generator's facts exactly as in kezc. The tests then lower its
// statements one by one and print the Lua, or run it under the standard
// runtime.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "compiler/ast/walk.hpp"
#include "compiler/codegen/bundle.hpp"
#include "compiler/codegen/codegen.hpp"
#include "compiler/codegen/from_typed.hpp"
#include "compiler/codegen/lower_impl.hpp"
#include "compiler/hir/front_end_test_support.hpp"
#include "compiler/lua_ir/lua_check.hpp"
#include "compiler/lua_ir/printer.hpp"
#include "compiler/typeck/tc.hpp"
#include "tests/support/paths.hpp"

namespace kez::codegen::testing {

class Fixture {
 public:
  // Items the snippets use (functions, types, impls). They follow the
  // statements in the file, so offsets and lines of the snippet are those
  // of the file.
  std::string declarations;

  // Lowers the statements; answers the printed body.
  std::string lower(const std::string& source) {
    if (!prepare(source)) return {};
    lower_statements();
    return print();
  }

  // Lowers the prepared top-level statements one by one, as top-level
  // code is. Every local counts as read, so each `let` shows how its
  // initialiser lowers; the dropping of unread lets is tested through
  // `lower_main`.
  void lower_statements() {
    for (const auto& l : facts.names.locals) codegen->local_uses.emplace(l.id, 1);
    codegen->substitutions.emplace_back();
    for (const auto& stmt : program->body.stmts) codegen->lower_stmt(stmt);
    codegen->substitutions.pop_back();
  }

  // Takes the statements through the front end and the checker and builds
  // the generator state without lowering anything. A snippet the front end
  // or the checker refuses fails the test.
  bool prepare(const std::string& source) {
    const std::string text = declarations.empty() ? source : source + "\n" + declarations;
    auto front = hir::testing::front_end(text);
    if (!front) {
      ADD_FAILURE() << "front end: " << front.error() << "\n" << text;
      return false;
    }
    program = std::make_unique<ast::Program>(std::move(front->program));
    hir = std::make_unique<hir::ResolvedHir>(std::move(front->hir));
    if (!hir->diagnostics.empty()) {
      ADD_FAILURE() << "resolver diagnostic " << static_cast<int>(hir->diagnostics[0].code) << "\n" << text;
      return false;
    }
    auto checked = typeck::check_resolved_diagnostics(*program, *hir);
    if (!checked) {
      ADD_FAILURE() << "type error: " << checked.error().at(0).message << "\n" << text;
      return false;
    }
    info = std::make_unique<typeck::TypeInfo>(std::move(*checked));
    facts = facts_from_checked(*hir, *info, builtins::CodegenRules::default_rules());
    codegen = std::make_unique<Codegen>(facts, backend_layout::BackendLayout::bundle(facts.names),
                                        facts.names.root_module, false);
    // Which types carry their table as metatable, as the bundle decides.
    std::unordered_set<std::uint32_t> metatable_types;
    collect_metatable_types(program->items, facts.names.root_module, impl_facts_of(*hir), metatable_types);
    codegen->metatable_types.insert(metatable_types.begin(), metatable_types.end());
    codegen->note_raw_lua(program->body);
    if (on_prepared) on_prepared();
    return true;
  }

  // Prints what the builder received; the builder starts afresh.
  std::string print() {
    lua_ir::Block block = std::exchange(codegen->builder, lua_ir::Builder()).finish();
    return lua_ir::print_with_source_map(block).text;
  }

  // The initialiser of the `index`-th top-level statement, a `let`.
  const ast::Expr& let_init(std::size_t index) const {
    return std::get<ast::Stmt::Let>(program->body.stmts.at(index)).init;
  }

  // The id of the first local named `name`, or a failed test.
  std::uint32_t local(std::string_view name) const {
    for (const auto& l : facts.names.locals) {
      if (l.name == name) return l.id;
    }
    ADD_FAILURE() << "no local " << name;
    return 0;
  }

  // The id of the first definition of the root module named `name`, or a
  // failed test.
  std::uint32_t def(std::string_view name) const {
    for (const auto& d : facts.names.definitions) {
      if (d.name == name && d.module == facts.names.root_module) return d.id;
    }
    ADD_FAILURE() << "no definition " << name;
    return 0;
  }

  // The first item of the snippet's own (the standard library's module is
  // the first item of every program).
  const ast::Item& first_item() const {
    for (const ast::Item& item : program->items) {
      auto* module = std::get_if<ast::Item::Module>(&item);
      if (module == nullptr || module->name != "__kez_builtin") return item;
    }
    ADD_FAILURE() << "the program has no item of its own";
    return program->items.at(0);
  }

  // The file head the drivers write for the imports the body registered.
  std::string head() const {
    std::string out;
    if (!codegen) return out;  // the snippet was refused
    if (codegen->uses_table_create) out += "local tbcreate = table.create\n";
    for (const auto& [package, import] : codegen->runtime_imports) {
      out += "local " + import.alias + " = require(" + lua_ir::lua_string(package) + ")\n";
      for (const auto& [exported, local] : import.members) {
        out += "local " + local + " = " + lua_ir::lua_member(import.alias, exported) + "\n";
      }
    }
    return out;
  }

  // Lowers and runs the statements with the standard runtime; answers the
  // printed output, or nullopt without lua5.4.
  std::optional<std::string> run(const std::string& source) {
    if (!prepare(source)) return "";
    lower_statements();
    const std::string body = print();
    const std::string lua = head() + body;
    const std::string args = std::string("-e \"package.path='") + test_support::source_dir().string() +
                             "/common/resources/std/?.lua;'..package.path; "
                             "table.create = table.create or function() return {} end\"";
    auto ran = lua_ir::testing::run_on_text("lua5.4", args, lua);
    if (!ran) return std::nullopt;
    if (ran->status != 0) ADD_FAILURE() << "lua failed:\n" << ran->output << "\n---\n" << lua;
    return ran->output;
  }

  // Runs after the generator state is built, before lowering: tests change
  // facts here to reach states the checker never hands over.
  std::function<void()> on_prepared;
  ProgramFacts facts;
  std::unique_ptr<ast::Program> program;
  std::unique_ptr<hir::ResolvedHir> hir;
  std::unique_ptr<typeck::TypeInfo> info;
  std::unique_ptr<Codegen> codegen;
};

}  // namespace kez::codegen::testing
