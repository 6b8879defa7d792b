/*
 * Checks the Lua text that codegen writes for `lua-result` extern blocks and for the doc lines of
 * structs and functions. The tests prepare a Kez source through a `Fixture`, call one codegen
 * method on its first item and compare what `print` gives. The extern tests go further: one runs
 * the wrapper against a host function written in Lua, the other has the text parsed by `luac`.
 * `bind_result_extern` takes a definition id that the fixture looks up by name, so the source has
 * to be prepared first.
 */
#include <gtest/gtest.h>

#include "compiler/codegen/lower_test_support.hpp"

namespace kez::codegen {
namespace {

using testing::Fixture;

// Prepares a program of items only and answers its first item.
const ast::Item& first_item(Fixture& f, const std::string& source) {
  EXPECT_TRUE(f.prepare(source));
  return f.first_item();
}

TEST(ResultExterns, WrapperTurnsTheLuaErrorConventionIntoResults) {
  Fixture f;
  const auto& item = first_item(
      f, "extern \"lua-result\" { fn read(path: String, mode: Result<String, String>) -> Result<String, String>; }");
  const auto& block = std::get<ast::Item::Extern>(item);
  f.codegen->bind_result_extern(block.functions.at(0), f.def("read"));
  const std::string lua = f.print();
  // Temporaries are numbered in the order they are asked for: `__t1` is the raw function, `__t2`
  // and `__t3` carry the split `mode`, `__t4` and `__t5` take the two answers.
  EXPECT_EQ(lua,
            "local __t1 = assert(_G[\"read\"], \"missing Lua extern `read`\")\n"
            "local function read(path, mode)\n"
            "    local __t2, __t3\n"
            "    if mode[1] then\n"
            "        __t2 = mode[2]\n"
            "    else\n"
            "        __t3 = mode[2]\n"
            "    end\n"
            "    local __t4, __t5 = __t1(path, __t2, __t3)\n"
            "    if __t5 ~= nil then\n"
            "        return result.err(__t5)\n"
            "    end\n"
            "    return result.ok(__t4)\n"
            "end\n");
  // The Lua side answers (nil, "boom") for a missing file and the text
  // otherwise; a Result argument arrives as a value and an error.
  const std::string host =
      "function read(path, ok, err) if path == 'missing' then return nil, 'boom' end "
      "return path .. ':' .. tostring(ok) .. ':' .. tostring(err) end\n";
  // The host defines a global `read`; the generated text captures it in `__t1` and shadows it with
  // a local `read`, so these calls go through the wrapper.
  const std::string probe =
      "local a = read('missing', result.ok('r'))\nprint(a[1], a[2])\n"
      "local b = read('f', result.err('x'))\nprint(b[1], b[2])\n";
  auto ran = testing::run_lua(f, host + lua + probe);
  ASSERT_TRUE(ran) << "could not run lua5.4";
  EXPECT_TRUE(ran->ok) << ran->output;
  // The first call gets `(nil, 'boom')` and becomes an error, with false in slot 1. In the second,
  // `result.err('x')` arrives as nil and `x`, so the host answers `f:nil:x`.
  EXPECT_EQ(ran->output, "false\tboom\ntrue\tf:nil:x\n");
}

TEST(ResultExterns, ParameterShapesAndPlaces) {
  struct Case {
    const char* name;
    const char* source;
    bool modular;
    const char* call_line;  // the line that calls the raw function
    const char* head_line;  // the wrapper's first line
  };
  const Case cases[] = {
      {"no parameters", "extern \"lua-result\" { fn now() -> Result<i64, String>; }", false,
       "    local __t2, __t3 = __t1()\n", "local function now()\n"},
      {"two results get a pair each", "extern \"lua-result\" { fn both(a: Result<i64, String>, b: Result<i64, String>) -> Result<i64, String>; }",
       false, "    local __t6, __t7 = __t1(__t2, __t3, __t4, __t5)\n", "local function both(a, b)\n"},
      {"an option passes through", "extern \"lua-result\" { fn opt(a: Option<i64>) -> Result<i64, String>; }", false,
       "    local __t2, __t3 = __t1(a)\n", "local function opt(a)\n"},
      {"a module file defines it on its place", "extern \"lua-result\" { fn now() -> Result<i64, String>; }", true,
       "    local __t2, __t3 = __t1()\n", "function now()\n"},
  };
  for (const auto& c : cases) {
    Fixture f;
    const std::string head = c.head_line;
    // The name is the text between the last space before `(` and the `(` itself: in `local
    // function now()` that is positions 15 to 17, `now`.
    const std::size_t start = head.rfind(' ', head.find('(')) + 1;
    const std::string name = head.substr(start, head.find('(') - start);
    const auto& item = first_item(f, c.source);
    // Set before binding, because `bind_result_extern` reads it to choose between a local function
    // and a path.
    f.codegen->modular = c.modular;
    f.codegen->bind_result_extern(std::get<ast::Item::Extern>(item).functions.at(0), f.def(name));
    const std::string lua = f.print();
    EXPECT_NE(lua.find(c.call_line), std::string::npos) << c.name << "\n" << lua;
    // The wrapper must start right after the first newline. Finding the text somewhere is not
    // enough, since `function now()` also occurs inside `local function now()`, six characters
    // further on.
    EXPECT_EQ(lua.find(c.head_line), lua.find('\n') + 1) << c.name << "\n" << lua;
    EXPECT_NE(lua.find("_G[\"" + name + "\"]"), std::string::npos) << c.name << "\n" << lua;
    auto parsed = lua_ir::testing::luac_parse(f.head() + lua);
    ASSERT_TRUE(parsed) << "could not run luac5.4";
    EXPECT_EQ(parsed->status, 0) << c.name << "\n" << parsed->output;
  }
}

TEST(LuaDocComments, StructAndFunctionLines) {
  struct Case {
    const char* source;
    const char* expected;
  };
  const Case cases[] = {
      {"struct Pair<A, B> { a: A, b: B }", "---@class Pair\n---@generic A, B\n"},
      {"struct Point { x: i64 }", "---@class Point\n"},
      {"fn id<T, U>(x: T) { }", "---@generic T, U\n"},
      {"fn plain(x: i64) { }", ""},
      {"fn count(v: Vec<String>) -> i64 { 0 }", "---@return integer\n"},
      {"fn name<T>(x: T) -> Option<String> { None }", "---@generic T\n---@return string|nil\n"},
      // Return types are spelled as field types are.
      {"fn table(x: i64) -> HashMap<String, i64> { HashMap::new() }", "---@return table\n"},
      {"fn parsed(x: i64) -> Result<i64, String> { Ok(x) }", "---@return table\n"},
      {"fn small(x: u8) -> u8 { x }", "---@return integer\n"},
      {"fn pick(f: fn(i64) -> bool) -> fn(i64) -> bool { f }", "---@return fun(integer): boolean\n"},
      {"fn nested(x: i64) -> Option<Vec<f64>> { None }", "---@return number[]|nil\n"},
  };
  for (const auto& c : cases) {
    Fixture f;
    const auto& item = first_item(f, c.source);
    if (const auto* fn = std::get_if<ast::Item::Fn>(&item)) {
      f.codegen->emit_fn_annotation(*fn);
    } else {
      f.codegen->emit_struct_annotation(item);
    }
    // The whole output is compared, so a function with neither generics nor a return type must
    // print nothing.
    EXPECT_EQ(f.print(), c.expected) << c.source;
  }
}

}  // namespace
}  // namespace kez::codegen
