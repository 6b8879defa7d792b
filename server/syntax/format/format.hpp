#pragma once
// Whole-document formatting: the only entry point of the formatter.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kez::format {

// The text formatted within `width` characters per line where the layout
// allows, ending in exactly one newline (the empty text gives "\n"). A text
// that does not parse, nests too deeply, or whose formatting would change
// any significant token or comment is returned unchanged, byte for byte.
// Line ends come out as "\n", except inside tokens that span lines (block
// comments, strings, Lua blocks), which keep their own.
std::string format_str_width(std::string_view text, std::size_t width);

// Why a text came back unchanged.
enum class Fallback : std::uint8_t {
  None,         // formatted
  TooLarge,     // beyond the lexer's text limit
  SyntaxError,  // the text does not parse
  TooDeep,      // nested past the formatter's limit
  Unsafe,       // the formatted text would not say the same (the safety net)
};

struct Formatted {
  std::string text;
  Fallback fallback = Fallback::None;
};

// `format_str_width`, telling why the text was kept as written, if it was.
Formatted format_document(std::string_view text, std::size_t width);

// The safety net: whether `output` says what `input` says. Their tokens
// must agree one for one, ignoring white space, `;` and `,`; their comments
// must have the same texts in the same order; `output` must parse without
// errors into a tree of the same shape, with the same blocks ending in a
// value. `input` must parse without errors.
bool same_program(std::string_view input, std::string_view output);

}  // namespace kez::format
