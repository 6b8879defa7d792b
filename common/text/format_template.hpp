#pragma once
// How the runtime's `format` reads a template, for both programs: the
// compiler refuses a literal template whose placeholders would print
// something other than the program says, and the language server shows
// the same refusals while the file is edited.
//
// The runtime reads left to right: `{{` and `}}` stand for one brace, and a
// brace pair holding only colons, ASCII letters and digits, dots and
// question marks is a placeholder that takes the next argument. Any other
// brace is text. Only `{}` and `{:?}` print what they appear to say: the
// runtime applies no names, positions, widths or precisions.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kez::text {

enum class PlaceholderFault : unsigned char {
  None,
  // `{name}` or `{name:?}`: the runtime takes the next argument instead.
  Name,
  // `{0}`: read as the next argument, whatever the number.
  Position,
  // `{:.2}`, `{:5}`, `{:x}`, and text such as `{:>5}` that the runtime
  // prints as it stands: a format spec that is not applied.
  Spec,
};

struct TemplateBraces {
  // Byte offset of the opening brace in the template, and the length up to
  // and including the closing one.
  std::size_t offset = 0;
  std::size_t length = 0;
  // Whether the runtime hands it the next argument; false for text that
  // only looks like a placeholder.
  bool takes_argument = false;
  PlaceholderFault fault = PlaceholderFault::None;
};

struct TemplateReading {
  // The number of arguments the template takes.
  std::size_t placeholders = 0;
  // The groups that take an argument or carry a fault, in template order.
  std::vector<TemplateBraces> braces;
};

// Reads `bytes`, the template's value (escapes already decoded).
TemplateReading read_format_template(std::string_view bytes);

// The refusal of one faulty group; `written` is its text, braces included.
std::string placeholder_fault_message(PlaceholderFault fault, std::string_view written);

// The refusal of a template taking `placeholders` arguments given
// `arguments`; `function` is the callee as written.
std::string placeholder_count_message(std::string_view function, std::size_t placeholders, std::size_t arguments);

}  // namespace kez::text
