#pragma once
// Literals as Lua reads them, so that the compiler and the language server
// refuse the same ones: the escapes and numerals Lua's own lexer refuses
// (literals are copied into the generated Lua as written), and the value a
// literal map key always stands for (Lua stores a table constructor's
// fields in no fixed order, so a key written twice could keep either
// value).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kez::text {

// The first escape of a quoted string literal that Lua's lexer refuses, as
// written (`\q`, `\x4`, `\300`, `\u{110000000}`), or nothing.
std::optional<std::string> invalid_string_escape(std::string_view quoted);
// Whether a float literal's text, separators removed, is a numeral Lua
// reads.
bool lua_float_literal(std::string_view text);
// The refusals of both, as the compiler and the editor word them.
std::string refused_escape_message(std::string_view escape);
std::string refused_float_message(std::string_view text);

enum class LiteralKey : std::uint8_t { String, Bool, Int, Float };

// The bytes a quoted literal stands for, read as Lua reads its escapes; or
// nothing, for an escape not read here (the literal is then left out of
// the comparison, never wrongly equated).
std::optional<std::string> lua_string_bytes(std::string_view quoted);

// The table key a literal gives, told apart by kind: a float with an
// integer's value is that integer's key in Lua, so `1` and `1.0` are one
// key. `text` is the literal as written (a string with its quotes, a bool
// as `true`/`false`); `negated` is a `-` written before it. Nothing for a
// literal whose value is not read here.
std::optional<std::string> constant_map_key(LiteralKey kind, std::string_view text, bool negated);

// The key as the program writes it, for messages.
std::string written_map_key(LiteralKey kind, std::string_view text, bool negated);

// The refusal of a key written again; `first_line` counts from 1.
std::string repeated_map_key_message(std::string_view written, std::uint32_t first_line);

}  // namespace kez::text
