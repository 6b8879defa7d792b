#pragma once
// Test support: parses Kez top-level statements, gives every name the
// target a small scoped resolver finds for it, fills the type facts the
// snippets need, and lowers the statements into printed Lua. Only what the
// tests need of resolution and typing: bindings shadow by source order,
// definitions and builtins are looked up by their "::" path text.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "compiler/codegen/codegen.hpp"
#include "compiler/ast/walk.hpp"
#include "compiler/lua_ir/lua_check.hpp"
#include "compiler/lua_ir/printer.hpp"
#include "compiler/parser/parser.hpp"

namespace kez::codegen::testing {

using DefKind = backend_layout::ProgramNames::DefKind;

inline constexpr std::uint32_t kStdFile(std::size_t index) { return 0xFFFFFFFFu - static_cast<std::uint32_t>(index); }
// Positions of the standard declaration files in the manifest.
inline constexpr std::size_t kFmtFile = 1, kHashmapFile = 2, kIterFile = 3, kOptionFile = 4, kResultFile = 5,
                             kStringFile = 6, kVecFile = 7;

inline RuntimeModule std_binding(std::string export_name, bool module_dispatch) {
  return RuntimeModule{"kez_std", export_name, export_name, 2, module_dispatch};
}

inline StandardMetadata embedded_metadata() {
  StandardMetadata m;
  const std::pair<const char*, std::pair<std::size_t, bool>> rows[] = {
      {"fmt", {kFmtFile, true}},        {"map", {kHashmapFile, false}}, {"iter", {kIterFile, false}},
      {"result", {kResultFile, false}}, {"string", {kStringFile, true}}, {"vec", {kVecFile, false}},
  };
  const char* names[] = {"std::fmt", "std::hashmap", "std::iter", "std::result", "std::string", "std::vec"};
  for (std::size_t i = 0; i < 6; ++i) {
    RuntimeModule binding = std_binding(rows[i].first, rows[i].second.second);
    m.modules.emplace(names[i], binding);
    m.by_declaration_file.emplace(kStdFile(rows[i].second.first), binding);
  }
  m.runtime_helpers.emplace("number", std_binding("number", false));
  return m;
}

class Fixture {
 public:
  Fixture() {
    facts.names.modules.push_back({0, {}, std::nullopt, true, false});
    facts.names.modules.push_back({1, {"__kez_builtin"}, 0, false, true});
    facts.standard = embedded_metadata();
    facts.rules = builtins::CodegenRules::default_rules();
    global("Some", TargetRef::builtin_id(core::BuiltinId::Some));
    global("None", TargetRef::builtin_id(core::BuiltinId::None));
    global("Ok", TargetRef::builtin_id(core::BuiltinId::Ok));
    global("Err", TargetRef::builtin_id(core::BuiltinId::Err));
    const std::pair<const char*, LanguageItem> items[] = {
        {"unwrap", LanguageItem::OptionUnwrap},     {"expect", LanguageItem::OptionExpect},
        {"unwrap_or", LanguageItem::OptionUnwrapOr}, {"is_some", LanguageItem::OptionIsSome},
        {"is_none", LanguageItem::OptionIsNone},     {"map", LanguageItem::OptionMap},
    };
    for (const auto& [name, item] : items) {
      const std::uint32_t id = define(name, DefKind::Method, 1, std::nullopt, kStdFile(kOptionFile));
      facts.language_items.emplace(id, item);
      option_methods[name] = id;
    }
    const std::pair<const char*, LanguageItem> result_items[] = {
        {"unwrap", LanguageItem::ResultUnwrap}, {"unwrap_or", LanguageItem::ResultUnwrapOr},
        {"is_ok", LanguageItem::ResultIsOk},     {"map", LanguageItem::ResultMap},
    };
    for (const auto& [name, item] : result_items) {
      const std::uint32_t id = define(name, DefKind::Method, 1, std::nullopt, kStdFile(kResultFile));
      facts.language_items.emplace(id, item);
      result_methods[name] = id;
    }
    for (const char* name : {"len", "is_empty", "trim", "clone", "contains"}) {
      string_methods[name] = define(name, DefKind::Method, 1, std::nullopt, kStdFile(kStringFile));
    }
    for (const char* name : {"push", "len"}) {
      vec_methods[name] = define(name, DefKind::Method, 1, std::nullopt, kStdFile(kVecFile));
    }
    const std::uint32_t format = define("format", DefKind::ExternFunction, 1, std::nullopt, kStdFile(kFmtFile));
    facts.names.definitions[format].extern_id = 0;
    global("format", TargetRef::extern_fn(hir::ExternId{0}));
  }

  // A definition; registered for lookup under `path` when one is given.
  std::uint32_t define(std::string name, DefKind kind, std::uint32_t module = 0,
                       std::optional<std::uint32_t> owner = std::nullopt, std::optional<std::uint32_t> file = {}) {
    const auto id = static_cast<std::uint32_t>(facts.names.definitions.size());
    backend_layout::ProgramNames::Definition d;
    d.id = id;
    d.name = std::move(name);
    d.kind = kind;
    d.owner = owner;
    d.module = module;
    d.is_public = true;
    facts.names.definitions.push_back(d);
    facts.def_files[id] = file.value_or(0);
    return id;
  }
  void global(const std::string& path, TargetRef target) { globals[path] = target; }

  std::uint32_t function(const std::string& name) {
    const auto id = define(name, DefKind::Function);
    global(name, TargetRef::def(hir::DefId{id}));
    return id;
  }
  std::uint32_t enumeration(const std::string& name, bool with_impls,
                            std::vector<std::pair<std::string, VariantShape>> variants) {
    const auto id = define(name, DefKind::Enum);
    global(name, TargetRef::def(hir::DefId{id}));
    if (with_impls) metatable_types.insert(id);
    for (const auto& [v, shape] : variants) {
      const auto vid = define(v, DefKind::Variant, 0, id);
      facts.variant_shapes[vid] = shape;
      global(name + "::" + v, TargetRef::def(hir::DefId{vid}));
    }
    return id;
  }
  std::uint32_t structure(const std::string& name, bool with_impls) {
    const auto id = define(name, DefKind::Struct);
    global(name, TargetRef::def(hir::DefId{id}));
    if (with_impls) metatable_types.insert(id);
    return id;
  }

  // Type facts the snippets rely on: locals holding Options, Strings, and
  // containers of a kind.
  std::set<std::string> option_locals;
  std::set<std::string> string_locals;
  std::set<std::string> vec_locals;
  std::map<std::string, ContainsKind> containers;
  // Locals whose values are known non-negative while lowering.
  std::set<std::string> nonnegative;
  // Method name -> user dispatch for calls on any receiver.
  std::map<std::string, UserMethodDispatch> user_methods;

  // Parses, resolves and lowers the statements; answers the printed body.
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

  // Parses and resolves the statements and builds the generator state
  // without lowering anything.
  bool prepare(const std::string& source) {
    auto parsed = parser::parse_with_semantic_file_and_budget(source, 0, parser::kFileTokenBudget, parser::kFileNestingBudget);
    if (!parsed) {
      ADD_FAILURE() << "parse error: " << parser::to_string(parsed.error()) << "\n" << source;
      return false;
    }
    program = std::make_unique<ast::Program>(std::move(*parsed));
    Resolver r{*this};
    r.block(program->body);
    codegen = std::make_unique<Codegen>(facts, backend_layout::BackendLayout::bundle(facts.names), 0, false);
    codegen->metatable_types.insert(metatable_types.begin(), metatable_types.end());
    for (const auto& name : nonnegative) {
      for (const auto& l : facts.names.locals)
        if (l.name == name) codegen->nonnegative_locals.push_back(l.id);
    }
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

  // The file head the drivers write for the imports the body registered.
  std::string head() const {
    std::string out;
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
    const std::string body = lower(source);
    const std::string lua = head() + body;
    const std::string args = std::string("-e \"package.path='") + KEZ_SOURCE_DIR +
                             "/common/resources/std/?.lua;'..package.path; "
                             "table.create = table.create or function() return {} end\"";
    auto ran = lua_ir::testing::run_on_text("lua5.4", args, lua);
    if (!ran) return std::nullopt;
    if (ran->status != 0) ADD_FAILURE() << "lua failed:\n" << ran->output << "\n---\n" << lua;
    return ran->output;
  }

  // Runs after resolution, before lowering: tests add facts here.
  std::function<void()> on_prepared;
  ProgramFacts facts;
  std::set<std::uint32_t> metatable_types;
  std::map<std::string, TargetRef> globals;
  std::map<std::string, std::uint32_t> option_methods, result_methods, string_methods, vec_methods;
  std::unique_ptr<ast::Program> program;
  std::unique_ptr<Codegen> codegen;

 private:
  struct Resolver : ast::Visitor {
    Fixture& f;
    std::vector<std::pair<std::string, std::uint32_t>> scope;
    explicit Resolver(Fixture& fx) : f(fx) {}

    std::uint32_t bind(const std::string& name, const token::SourceRange& range, bool is_mut) {
      const auto id = static_cast<std::uint32_t>(f.facts.names.locals.size());
      f.facts.names.locals.push_back({id, name, 0});
      f.facts.binding_sites[binding_key(range)] = id;
      if (is_mut) f.facts.mutable_locals.insert(id);
      scope.emplace_back(name, id);
      return id;
    }
    std::optional<std::uint32_t> lookup(const std::string& name) const {
      for (auto it = scope.rbegin(); it != scope.rend(); ++it)
        if (it->first == name) return it->second;
      return std::nullopt;
    }
    std::string local_name_of(const ast::Expr& e) const {
      auto* p = std::get_if<ast::ExprKind::Path>(&e.kind);
      return p && p->segments.size() == 1 ? p->segments[0] : std::string();
    }
    TargetRef global(const std::vector<std::string>& segments) const {
      std::string key;
      for (const auto& s : segments) key += (key.empty() ? "" : "::") + s;
      auto it = f.globals.find(key);
      return it == f.globals.end() ? TargetRef{} : it->second;
    }

    bool expr(const ast::Expr& e) override {
      using K = ast::ExprKind;
      auto& types = f.facts.types;
      if (auto* p = std::get_if<K::Path>(&e.kind)) {
        auto local = p->segments.size() == 1 ? lookup(p->segments[0]) : std::nullopt;
        f.facts.expr_targets[e.id] = local ? TargetRef::local(hir::LocalId{*local}) : global(p->segments);
        return false;
      }
      if (auto* s = std::get_if<K::StructLit>(&e.kind)) f.facts.expr_targets[e.id] = global(s->path);
      if (auto* b = std::get_if<K::Binary>(&e.kind)) {
        types.primitive_op_exprs.insert(e.id);
        const bool strings = std::holds_alternative<K::Str>(b->lhs->kind) ||
                             f.string_locals.contains(local_name_of(*b->lhs));
        if (b->op == ast::BinOp::Add && strings) types.str_concat_exprs.insert(e.id);
        if (b->op == ast::BinOp::Div && !strings) types.int_div_exprs.insert(e.id);
        if (b->op == ast::BinOp::Rem && !strings) types.int_rem_exprs.insert(e.id);
        if (b->op == ast::BinOp::In) {
          auto kind = f.containers.find(local_name_of(*b->rhs));
          if (kind != f.containers.end()) types.contains_kinds[e.id] = kind->second;
        }
      }
      if (std::holds_alternative<K::Unary>(e.kind)) types.primitive_op_exprs.insert(e.id);
      if (auto* t = std::get_if<K::Try>(&e.kind)) {
        if (!f.option_locals.contains(local_name_of(*t->inner))) types.result_try_exprs.insert(e.id);
      }
      if (auto* m = std::get_if<K::MethodCall>(&e.kind)) {
        const std::string receiver = local_name_of(*m->receiver);
        const std::map<std::string, std::uint32_t>* table = nullptr;
        if (f.option_locals.contains(receiver)) table = &f.option_methods;
        else if (f.string_locals.contains(receiver)) table = &f.string_methods;
        else if (f.vec_locals.contains(receiver)) table = &f.vec_methods;
        else if (!f.user_methods.contains(m->method)) table = &f.result_methods;
        if (table != nullptr) {
          auto it = table->find(m->method);
          if (it != table->end()) types.method_targets[e.id] = it->second;
          if (table == &f.string_methods) types.str_method_exprs.insert(e.id);
          if (table == &f.option_methods && m->method == "map") types.option_map_exprs.insert(e.id);
        }
        auto user = f.user_methods.find(m->method);
        if (user != f.user_methods.end()) types.user_method_dispatches[e.id] = user->second;
      }
      if (auto* c = std::get_if<K::Closure>(&e.kind)) {
        const std::size_t mark = scope.size();
        for (const auto& p : c->params) bind(p.name, p.name_range, false);
        if (auto* b = std::get_if<ast::ClosureBody::Block>(&c->body)) block(b->block);
        else expr(*std::get<ast::ClosureBody::Expr>(c->body).expr);
        scope.resize(mark);
        return false;
      }
      if (auto* m = std::get_if<K::Match>(&e.kind)) {
        expr(*m->scrutinee);
        for (const auto& arm : m->arms) {
          const std::size_t mark = scope.size();
          for (const auto& p : arm.patterns) pattern(p);
          if (arm.guard) expr(*arm.guard);
          expr(arm.body);
          scope.resize(mark);
        }
        return false;
      }
      if (auto* il = std::get_if<K::IfLet>(&e.kind)) {
        expr(*il->value);
        const std::size_t mark = scope.size();
        pattern(*il->pattern);
        block(il->then_block);
        scope.resize(mark);
        if (il->else_branch) {
          if (auto* b = std::get_if<ast::ElseBranch::Block>(&*il->else_branch)) block(b->block);
          else expr(std::get<ast::ElseBranch::If>(*il->else_branch).expr);
        }
        return false;
      }
      return ast::expr_children(e, *this);
    }
    bool block(const ast::Block& b) override {
      const std::size_t mark = scope.size();
      for (const auto& s : b.stmts) {
        if (auto* fr = std::get_if<ast::Stmt::For>(&s)) {
          expr(*fr->iterable);
          const std::size_t inner = scope.size();
          bind(fr->name, fr->name_range, false);
          block(fr->body);
          scope.resize(inner);
          continue;
        }
        if (auto* wl = std::get_if<ast::Stmt::WhileLet>(&s)) {
          expr(wl->value);
          const std::size_t inner = scope.size();
          pattern(*wl->pattern);
          block(wl->body);
          scope.resize(inner);
          continue;
        }
        ast::stmt_children(s, *this);
        if (auto* let = std::get_if<ast::Stmt::Let>(&s)) bind(let->name, let->name_range, let->is_mut);
      }
      if (b.tail) expr(*b.tail);
      // Top-level statements stay visible to later checks of the fixture.
      if (&b != &f.program->body) scope.resize(mark);
      return false;
    }
    bool pattern(const ast::Pattern& p) override {
      if (auto* b = std::get_if<ast::Pattern::Binding>(&p)) {
        bind(b->name, b->name_range, false);
        return false;
      }
      if (auto* x = std::get_if<ast::Pattern::Path>(&p)) f.facts.pattern_targets[x->id] = global(x->segments);
      if (auto* x = std::get_if<ast::Pattern::TupleStruct>(&p)) f.facts.pattern_targets[x->id] = global(x->path);
      if (auto* x = std::get_if<ast::Pattern::Struct>(&p)) f.facts.pattern_targets[x->id] = global(x->path);
      return ast::pattern_children(p, *this);
    }
  };
};

}  // namespace kez::codegen::testing
