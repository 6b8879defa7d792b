#pragma once
// Lua's string library as a Kez String reaches it: a String is a Lua string,
// so `s.upper()` is Lua's `string.upper(s)`. The compiler and the language
// server both type these calls, and must agree on which names they are and
// what they give.
#include <algorithm>
#include <array>
#include <string_view>

namespace kez::core {

inline constexpr std::array<std::string_view, 16> kLuaStringFunctions = {
    "byte", "char", "find", "format", "gmatch", "gsub", "len",     "lower",
    "match", "pack", "packsize", "rep", "reverse", "sub", "unpack", "upper",
};

constexpr bool is_lua_string_function(std::string_view name) {
  return std::ranges::find(kLuaStringFunctions, name) != kLuaStringFunctions.end();
}

// What a Lua string function gives when its one result is certain; the
// others (`find`, `gsub`, `match`, ...) may give several values or nil.
enum class LuaStringResult { Unknown, Integer, String };

constexpr LuaStringResult lua_string_result(std::string_view name) {
  if (name == "len") return LuaStringResult::Integer;
  if (name == "lower" || name == "upper" || name == "rep" || name == "reverse" || name == "sub" ||
      name == "format" || name == "char") {
    return LuaStringResult::String;
  }
  return LuaStringResult::Unknown;
}

// The same in a type model, the compiler's or the server's: each has the
// three types by these names.
template <class Ty>
Ty lua_string_result_type(std::string_view name) {
  switch (lua_string_result(name)) {
    case LuaStringResult::Integer: return Ty::i64();
    case LuaStringResult::String: return Ty::string();
    case LuaStringResult::Unknown: break;
  }
  return Ty::unknown();
}

}  // namespace kez::core
