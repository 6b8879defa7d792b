#include "compiler/codegen/bundle.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "compiler/ast/walk.hpp"
#include "compiler/lua_ir/lua_check.hpp"
#include "compiler/parser/parser.hpp"

namespace kez::codegen {
namespace {

using DefKind = backend_layout::ProgramNames::DefKind;

// A root file with functions, extern blocks and top-level statements,
// given the identities a resolver would: a definition per function and
// extern function, a local per parameter and `let`, targets by name.
struct BundleProgram {
  std::unique_ptr<ast::Program> program;
  ProgramFacts facts;
  ImplFacts impls;
  BundleInput input;
  std::map<std::string, std::uint32_t> defs;

  struct Resolve : ast::Visitor {
    BundleProgram& p;
    std::vector<std::pair<std::string, std::uint32_t>> scope;
    std::uint32_t module = 0;
    explicit Resolve(BundleProgram& bp) : p(bp) {}
    void bind(const std::string& name, const token::SourceRange& range) {
      const auto id = static_cast<std::uint32_t>(p.facts.names.locals.size());
      p.facts.names.locals.push_back({id, name, module});
      p.facts.binding_sites[binding_key(range)] = id;
      scope.emplace_back(name, id);
    }
    bool expr(const ast::Expr& e) override {
      if (auto* path = std::get_if<ast::ExprKind::Path>(&e.kind)) {
        TargetRef target = TargetRef::error();
        const std::string& name = path->segments.back();
        bool found = false;
        for (auto it = scope.rbegin(); it != scope.rend() && path->segments.size() == 1; ++it) {
          if (it->first == name) {
            target = TargetRef::local(hir::LocalId{it->second});
            found = true;
            break;
          }
        }
        if (!found)
          if (auto d = p.defs.find(name); d != p.defs.end()) target = TargetRef::def(hir::DefId{d->second});
        p.facts.expr_targets[e.id] = target;
        return false;
      }
      if (std::holds_alternative<ast::ExprKind::Binary>(e.kind)) p.facts.types.primitive_op_exprs.insert(e.id);
      return ast::expr_children(e, *this);
    }
    bool block(const ast::Block& b) override {
      const std::size_t mark = scope.size();
      for (const auto& s : b.stmts) {
        if (ast::stmt_children(s, *this)) return true;
        if (auto* let = std::get_if<ast::Stmt::Let>(&s)) bind(let->name, let->name_range);
      }
      if (b.tail) expr(*b.tail);
      scope.resize(mark);
      return false;
    }
    bool pattern(const ast::Pattern& pat) override { return ast::pattern_children(pat, *this); }
  };

  explicit BundleProgram(const std::string& source) {
    auto parsed = parser::parse_with_semantic_file_and_budget(source, 0, parser::kFileTokenBudget, parser::kFileNestingBudget);
    if (!parsed) {
      ADD_FAILURE() << parser::to_string(parsed.error());
      return;
    }
    program = std::make_unique<ast::Program>(std::move(*parsed));
    facts.names.modules.push_back({0, {}, std::nullopt, true, false});
    facts.rules = builtins::CodegenRules::default_rules();
  }

  std::uint32_t define(const std::string& name, DefKind kind, bool is_pub, std::uint32_t module) {
    const auto id = static_cast<std::uint32_t>(facts.names.definitions.size());
    backend_layout::ProgramNames::Definition d;
    d.id = id;
    d.name = name;
    d.kind = kind;
    d.is_public = is_pub;
    d.module = module;
    if (kind == DefKind::ExternFunction) d.extern_id = id;
    facts.names.definitions.push_back(d);
    defs[name] = id;
    return id;
  }

  void define_items(const std::vector<ast::Item>& items, std::uint32_t module) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (auto* fn = std::get_if<ast::FnDecl>(&items[i])) {
        impls.item_defs[{module, i}] = define(fn->name, DefKind::Function, fn->is_pub, module);
      } else if (auto* st = std::get_if<ast::Item::Struct>(&items[i])) {
        impls.item_defs[{module, i}] = define(st->name, DefKind::Struct, st->is_pub, module);
      } else if (auto* en = std::get_if<ast::Item::Enum>(&items[i])) {
        impls.item_defs[{module, i}] = define(en->name, DefKind::Enum, en->is_pub, module);
      } else if (auto* block = std::get_if<ast::Item::Extern>(&items[i])) {
        for (std::size_t j = 0; j < block->functions.size(); ++j)
          input.extern_functions[{module, i, j}] =
              define(block->functions[j].name, DefKind::ExternFunction, false, module);
      }
    }
  }

  // A child module of the root read from `source` (file id `file`), placed
  // at the front of the root's chunk order as discovery places it.
  void add_module(const std::string& name, const std::string& source, std::uint32_t file, bool is_pub) {
    auto parsed = parser::parse_with_semantic_file_and_budget(source, file, parser::kFileTokenBudget, parser::kFileNestingBudget);
    ASSERT_TRUE(parsed.has_value()) << parser::to_string(parsed.error());
    ast::Item::Module module;
    module.name = name;
    module.items = std::move(parsed->items);
    module.body = std::move(parsed->body);
    module.chunks = std::move(parsed->chunks);
    module.file_backed = true;
    module.is_pub = is_pub;
    const auto id = static_cast<std::uint32_t>(facts.names.modules.size());
    facts.names.modules.push_back({id, {name}, 0, true, false});
    const std::size_t index = program->items.size();
    impls.item_modules[{0, index}] = id;
    program->items.push_back(std::move(module));
    program->chunks.insert(program->chunks.begin(), ast::ChunkEntry::Item{index});
    modules.emplace_back(index, id);
  }
  std::vector<std::pair<std::size_t, std::uint32_t>> modules;
  bool resolved = false;

  void resolve_all() {
    if (resolved) return;
    resolved = true;
    define_items(program->items, 0);
    for (auto [index, id] : modules) define_items(std::get<ast::Item::Module>(program->items[index]).items, id);
    Resolve resolve(*this);
    auto functions = [&](const std::vector<ast::Item>& items) {
      for (const auto& item : items) {
        if (auto* fn = std::get_if<ast::FnDecl>(&item)) {
          for (const auto& param : fn->params) resolve.bind(param.name, param.name_range);
          resolve.block(fn->body);
          resolve.scope.clear();
        }
      }
    };
    functions(program->items);
    resolve.block(program->body);
    for (auto [index, id] : modules) {
      const auto& module = std::get<ast::Item::Module>(program->items[index]);
      resolve.module = id;
      functions(module.items);
      resolve.block(module.body);
      resolve.module = 0;
    }
    input.program = program.get();
    input.impls = &impls;
  }

  std::expected<JoinedLua, std::string> generate(const std::vector<std::filesystem::path>& paths = {}) {
    resolve_all();
    Codegen cg(facts, backend_layout::BackendLayout::bundle(facts.names), 0, false);
    cg.note_raw_lua(program->body);
    auto generated = generate_bundle(cg, input, paths);
    if (!generated) return std::unexpected(std::move(generated.error().message));
    return JoinedLua{generated->text.str(), generated->mappings.to_vector()};
  }
};

const std::string kBanner(kBundleBanner);

TEST(Bundle, WholeFilesRunUnderLua) {
  struct Case {
    const char* name;
    std::string source;
    std::string expected_lua;
    std::string expected_output;
  };
  const Case cases[] = {
      {"callee first, mutual recursion shares one declaration, no exports",
       "extern \"lua\" { fn print(x: i64); }\n"
       "fn main() { print(util(20)); print(if is_even(7) { 1 } else { 0 }); }\n"
       "fn util(x: i64) -> i64 { x + 1 }\n"
       "fn is_even(n: i64) -> bool { if n == 0 { true } else { is_odd(n - 1) } }\n"
       "fn is_odd(n: i64) -> bool { if n == 0 { false } else { is_even(n - 1) } }\n"
       "main();\n",
       kBanner +
           "\n"
           "local print = assert(_G[\"print\"], \"missing Lua extern `print`\")\n"
           "\n"
           "---@return integer\n"
           "local function util(x)\n"
           "    return x + 1\n"
           "end\n"
           "\n"
           "local is_even, is_odd\n"
           "\n"
           "---@return boolean\n"
           "function is_even(n)\n"
           "    if n == 0 then\n"
           "        return true\n"
           "    else\n"
           "        return is_odd(n - 1)\n"
           "    end\n"
           "end\n"
           "\n"
           "---@return boolean\n"
           "function is_odd(n)\n"
           "    if n == 0 then\n"
           "        return false\n"
           "    else\n"
           "        return is_even(n - 1)\n"
           "    end\n"
           "end\n"
           "\n"
           "local function main()\n"
           "    print(util(20))\n"
           "    do\n"
           "        local __t1\n"
           "        if is_even(7) then\n"
           "            __t1 = 1\n"
           "        else\n"
           "            __t1 = 0\n"
           "        end\n"
           "        print(__t1)\n"
           "    end\n"
           "end\n"
           "main()\n",
       "21\n0\n"},
      {"top-level lets and calls in source order with exports returned",
       "extern \"lua\" { fn print(x: i64); }\n"
       "pub fn double(x: i64) -> i64 { x * 2 }\n"
       "let a = double(4);\n"
       "\n"
       "print(a + 1);\n",
       kBanner +
           "\n"
           "local print = assert(_G[\"print\"], \"missing Lua extern `print`\")\n"
           "\n"
           "---@return integer\n"
           "local function double(x)\n"
           "    return x * 2\n"
           "end\n"
           "local a = double(4)\n"
           "\n"
           "print(a + 1)\n"
           "\n"
           "return {\n"
           "    double = double,\n"
           "}\n",
       "9\n"},
  };
  for (const auto& c : cases) {
    BundleProgram p(c.source);
    auto out = p.generate();
    ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error();
    EXPECT_EQ(out->text, c.expected_lua) << c.name;
    for (const auto& m : out->mappings) {
      EXPECT_GE(m.generated_start, kBanner.size()) << c.name;
      EXPECT_LE(m.generated_end, out->text.size()) << c.name;
    }
    auto run = lua_ir::testing::lua_run(out->text);
    ASSERT_TRUE(run) << "could not run lua5.4";
    EXPECT_EQ(run->status, 0) << c.name << "\n" << run->output << "\n" << out->text;
    EXPECT_EQ(run->output, c.expected_output) << c.name << "\n" << out->text;
  }
}

TEST(Bundle, ExportsOnlyWhenPresent) {
  BundleProgram with("pub fn answer() -> i64 { 42 }\nfn hidden() -> i64 { 1 }\n");
  auto out = with.generate();
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->text.ends_with("\nreturn {\n    answer = answer,\n}\n")) << out->text;
  auto run = lua_ir::testing::lua_run(out->text + "");
  ASSERT_TRUE(run) << "could not run lua5.4";
  EXPECT_EQ(run->status, 0) << run->output;

  BundleProgram without("fn hidden() -> i64 { 1 }\n");
  out = without.generate();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->text.find("return {"), std::string::npos) << out->text;
}

TEST(Bundle, SearchPathAndDeclarationFiles) {
  BundleProgram p("fn f() {}\n");
  auto bad = p.generate({"ok", "x;y"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Lua search directory cannot contain `;`: x;y");

  auto good = p.generate({"lib"});
  ASSERT_TRUE(good.has_value());
  EXPECT_TRUE(good->text.starts_with(kBanner + "package.path = \"lib/?.lua\" .. \";\" .. package.path\n\n"))
      << good->text;

  p.program->declaration = true;
  auto declaration = p.generate({"lib"});
  ASSERT_TRUE(declaration.has_value());
  EXPECT_EQ(declaration->text, kBanner + "package.path = \"lib/?.lua\" .. \";\" .. package.path\n");
  EXPECT_TRUE(declaration->mappings.empty());
}

TEST(Bundle, MainChunkBeyondLuaLocalLimitIsAnError) {
  auto functions = [](int n) {
    std::string source;
    for (int i = 0; i < n; ++i) source += "fn f" + std::to_string(i) + "() {}\n";
    return source;
  };
  BundleProgram fits(functions(static_cast<int>(kLuaLocalLimit)));
  auto ok = fits.generate();
  ASSERT_TRUE(ok.has_value()) << ok.error();
  auto check = lua_ir::testing::luac_parse(ok->text);
  ASSERT_TRUE(check) << "could not run luac5.4";
  EXPECT_EQ(check->status, 0) << check->output;

  BundleProgram too_many(functions(static_cast<int>(kLuaLocalLimit) + 1));
  auto failed = too_many.generate();
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("201 locals"), std::string::npos) << failed.error();
}


TEST(BundleModules, TablesBodiesAndInitialisationInOrder) {
  BundleProgram p(
      "extern \"lua\" { fn print(x: i64); }\n"
      "fn show(x: i64) { print(x); }\n"
      "let a = 1;\n"
      "show(a + m::twice(20));\n");
  p.add_module("m",
               "pub fn twice(x: i64) -> i64 { x * 2 }\n"
               "fn helper() -> i64 { 7 }\n"
               "let a = helper();\n"
               "show(a);\n",
               1, true);
  auto out = p.generate();
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->text,
            "-- Generated by kezc (Kez -> Lua 5.5). Do not edit by hand.\n"
            "local tbcreate = table.create\n"
            "\n"
            "---@class m\n"
            "local m = tbcreate(0, 2)\n"
            "local print = assert(_G[\"print\"], \"missing Lua extern `print`\")\n"
            "\n"
            "local function show(x)\n"
            "    print(x)\n"
            "end\n"
            "\n"
            "---@return integer\n"
            "function m.twice(x__local)\n"
            "    return x__local * 2\n"
            "end\n"
            "\n"
            "---@return integer\n"
            "function m.helper()\n"
            "    return 7\n"
            "end\n"
            "do\n"
            "    local a__local = m.helper()\n"
            "    show(a__local)\n"
            "end\n"
            "local a = 1\n"
            "show(a + m.twice(20))\n"
            "\n"
            "return {\n"
            "    m = m,\n"
            "}\n")
      << out->text;
  auto run = lua_ir::testing::lua_run(out->text);
  ASSERT_TRUE(run) << "could not run lua5.4";
  EXPECT_EQ(run->status, 0) << run->output;
  // Every top-level statement maps its Lua text back to its source.
  const std::string call = "show(a + m.twice(20))\n";
  const std::size_t at = out->text.find(call);
  ASSERT_NE(at, std::string::npos);
  bool mapped = false;
  for (const auto& mapping : out->mappings) {
    if (mapping.generated_start != at) continue;
    mapped = true;
    EXPECT_EQ(mapping.generated_end, at + call.size());
    EXPECT_EQ(mapping.source.file, 0u);
    EXPECT_EQ(mapping.source.line, 4u);
  }
  EXPECT_TRUE(mapped);
  const std::string module_let = "    local a__local = m.helper()\n";
  const std::size_t module_at = out->text.find(module_let);
  ASSERT_NE(module_at, std::string::npos);
  mapped = false;
  for (const auto& mapping : out->mappings)
    if (mapping.generated_start == module_at && mapping.source.line == 3u) mapped = true;
  EXPECT_TRUE(mapped) << [&] {
    std::string all;
    for (const auto& m : out->mappings)
      all += std::to_string(m.generated_start) + "-" + std::to_string(m.generated_end) + " f" +
             std::to_string(m.source.file) + " l" + std::to_string(m.source.line) + "\n";
    return all + "module let at " + std::to_string(module_at);
  }();
  // The module's statements run first, at its item's place in the chunk
  // order, and its `a` is its own.
  EXPECT_EQ(run->output, "7\n41\n");
}


TEST(BundleTypeTables, WhichTypesGetTablesAndHowLarge) {
  BundleProgram p(
      "struct Hidden { x: i64 }\n"
      "pub enum Shown { A, B }\n"
      "struct Vec2 { x: i64, y: i64 }\n"
      "impl Add for Vec2 { fn add(self, o: Vec2) -> Vec2 { self } }\n"
      "impl Vec2 { fn len(self) -> i64 { 0 } }\n");
  p.resolve_all();
  const std::uint32_t vec2 = p.defs.at("Vec2");
  p.define("add", DefKind::Method, false, 0);
  p.facts.names.definitions.back().owner = vec2;
  p.define("len", DefKind::Method, false, 0);
  p.facts.names.definitions.back().owner = vec2;
  p.impls.impl_targets[{0, 3}] = {ImplTarget::Kind::BuiltinTrait, vec2, 0, core::BuiltinTrait::Add};
  p.impls.impl_targets[{0, 4}] = {ImplTarget::Kind::Inherent, vec2, 0, std::nullopt};

  Codegen cg(p.facts, backend_layout::BackendLayout::bundle(p.facts.names), 0, false);
  cg.metatable_types.insert(vec2);
  // "__index", the two method names and the metamethod of `add`.
  EXPECT_EQ(type_table_record_capacity(cg, p.input, vec2), 4u);
  EXPECT_EQ(type_table_record_capacity(cg, p.input, p.defs.at("Shown")), 0u);
  EXPECT_EQ(type_table_record_capacity(cg, p.input, p.defs.at("Hidden")), 0u);
}

TEST(BundleTypeTables, ModuleTableCountsPublishedNamesThatDiffer) {
  BundleProgram p("fn main() {}\n");
  p.add_module("m", "pub fn end() {}\nfn g() {}\nstruct Private { x: i64 }\n", 1, true);
  p.resolve_all();
  Codegen cg(p.facts, backend_layout::BackendLayout::bundle(p.facts.names), 0, false);
  const auto& module = std::get<ast::Item::Module>(p.program->items.back());
  // `end` lives under its Lua-safe name and is also published as "end";
  // the private struct without methods has no table.
  const std::uint32_t n = module_table_record_capacity(cg, p.input, module, 1);
  EXPECT_EQ(n, 3u);
}


TEST(BundleTypeTables, GeneratedTablesAndPublishedKeywordNames) {
  BundleProgram p("struct Hidden { x: i64 }\npub enum Shown { A, B }\n");
  p.add_module("m", "pub fn end() -> i64 { 5 }\n", 1, true);
  auto out = p.generate();
  ASSERT_TRUE(out.has_value()) << out.error();
  // A private struct without methods is documented but has no table; the
  // keyword-named function is reachable under its source name.
  EXPECT_EQ(out->text,
            "-- Generated by kezc (Kez -> Lua 5.5). Do not edit by hand.\n"
            "local tbcreate = table.create\n"
            "\n"
            "---@class Hidden\n"
            "---@field x integer\n"
            "---@class Shown\n"
            "local Shown = {}\n"
            "\n"
            "---@class m\n"
            "local m = tbcreate(0, 2)\n"
            "\n"
            "---@return integer\n"
            "function m.__kez_user_656e64()\n"
            "    return 5\n"
            "end\n"
            "m[\"end\"] = m.__kez_user_656e64\n"
            "\n"
            "return {\n"
            "    Shown = Shown,\n"
            "    m = m,\n"
            "}\n")
      << out->text;
  const std::string text = out->text;
  auto run = lua_ir::testing::lua_run("local exports = (function()\n" + text.substr(text.find('\n') + 1) +
                                      "end)()\nprint(exports.m[\"end\"](), type(exports.Shown))\n");
  ASSERT_TRUE(run) << "could not run lua5.4";
  EXPECT_EQ(run->status, 0) << run->output;
  EXPECT_EQ(run->output, "5\ttable\n");
}


TEST(TypeToEmmyLua, WrittenTypes) {
  struct Case {
    const char* type;
    const char* expected;
  };
  const Case cases[] = {
      {"Option<Vec<i64>>", "integer[]|nil"}, {"fn(i64) -> bool", "fun(integer): boolean"},
      {"(i64, String)", "[integer, string]"}, {"&mut f64", "number"},
      {"HashMap<String, i64>", "table"},    {"Vec", "table"},
      {"Option", "any|nil"},                {"Result<i64, String>", "table"},
      {"()", "nil"},                         {"Point", "Point"},
      {"fn()", "fun(): nil"},               {"&str", "string"},
      // Every scalar, and names one letter off them, which are user types.
      {"i8", "integer"}, {"u8", "integer"}, {"i16", "integer"}, {"i32", "integer"}, {"i64", "integer"},
      {"u16", "integer"}, {"u32", "integer"}, {"u64", "integer"}, {"isize", "integer"}, {"usize", "integer"},
      {"f32", "number"}, {"f64", "number"}, {"String", "string"}, {"bool", "boolean"},
      {"i128", "i128"}, {"i6", "i6"}, {"Str", "Str"}, {"strs", "strs"}, {"bool8", "bool8"}, {"f", "f"},
  };
  for (const auto& c : cases) {
    BundleProgram p(std::string("struct S { f: ") + c.type + " }\n");
    ASSERT_TRUE(p.program != nullptr) << c.type;
    const auto& s = std::get<ast::Item::Struct>(p.program->items.at(0));
    EXPECT_EQ(type_to_emmylua(s.fields.at(0).ty), c.expected) << c.type;
  }
}


// A top-level `let` read only by an embedded Lua block must stay a real
// local of that name.
TEST(BundleRawLua, TopLevelLetReadByLuaBlock) {
  BundleProgram p("fn triple(x: i64) -> i64 { x * 3 }\nlet value = triple(14);\nlua! { print(value) }\n");
  auto out = p.generate();
  ASSERT_TRUE(out.has_value()) << out.error();
  auto run = lua_ir::testing::lua_run(out->text);
  ASSERT_TRUE(run) << "could not run lua5.4";
  EXPECT_EQ(run->output, "42\n") << out->text;
}

}  // namespace
}  // namespace kez::codegen
