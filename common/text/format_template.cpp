#include "common/text/format_template.hpp"

namespace kez::text {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The runtime's placeholder class: Lua's `[:%w%.%?]` in the C locale.
bool in_placeholder_class(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == ':' || c == '.' || c == '?';
}

// What a Rust-style spec after the colon may hold: fill, alignment, sign,
// flags, width, precision and kind. Narrow on purpose, so prose and data
// in braces (`{"a": 1}`, `{x: y}`) stay text.
bool in_spec_text(char c) {
  switch (c) {
    case '<':
    case '>':
    case '^':
    case '+':
    case '-':
    case '#':
    case '.':
    case '$':
    case '*':
    case '?':
    case '_': return true;
    default: return is_ascii_letter(c) || is_ascii_digit(c);
  }
}

bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!is_ascii_digit(c)) return false;
  }
  return !s.empty();
}

bool is_plain_name(std::string_view s) {
  if (s.empty() || !is_ascii_letter(s.front())) return false;
  for (char c : s) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c)) return false;
  }
  return true;
}

// `content` lies between the braces of a group the runtime fills.
PlaceholderFault placeholder_fault(std::string_view content) {
  if (content.empty() || content == ":?") return PlaceholderFault::None;
  const std::size_t colon = content.find(':');
  const std::string_view name = content.substr(0, colon);
  if (all_digits(name)) return PlaceholderFault::Position;
  if (is_plain_name(name)) return PlaceholderFault::Name;
  return PlaceholderFault::Spec;
}

// `content` lies between the braces of a group the runtime prints as text:
// a spec the class cannot hold, such as `{:>5}`, is still meant as one.
bool looks_like_spec(std::string_view content) {
  if (content.size() < 2 || content.front() != ':') return false;
  for (char c : content.substr(1)) {
    if (!in_spec_text(c)) return false;
  }
  return true;
}

std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

TemplateReading read_format_template(std::string_view bytes) {
  TemplateReading reading;
  std::size_t pos = 0;
  while (true) {
    const std::size_t brace = bytes.find_first_of("{}", pos);
    if (brace == std::string_view::npos) break;
    const char next = brace + 1 < bytes.size() ? bytes[brace + 1] : '\0';
    if (next == bytes[brace]) {
      pos = brace + 2;
      continue;
    }
    pos = brace + 1;
    if (bytes[brace] == '}') continue;
    std::size_t end = brace + 1;
    while (end < bytes.size() && in_placeholder_class(bytes[end])) ++end;
    if (end < bytes.size() && bytes[end] == '}') {
      const std::string_view content = bytes.substr(brace + 1, end - brace - 1);
      reading.braces.push_back({brace, end - brace + 1, true, placeholder_fault(content)});
      ++reading.placeholders;
      pos = end + 1;
      continue;
    }
    // Text; the runtime goes on after the brace itself, so a group found
    // here is only reported, never skipped over.
    const std::size_t close = bytes.find_first_of("{}", brace + 1);
    if (close != std::string_view::npos && bytes[close] == '}' &&
        looks_like_spec(bytes.substr(brace + 1, close - brace - 1))) {
      reading.braces.push_back({brace, close - brace + 1, false, PlaceholderFault::Spec});
    }
  }
  return reading;
}

std::string placeholder_fault_message(PlaceholderFault fault, std::string_view written) {
  const std::string shown = "`" + std::string(written) + "`";
  switch (fault) {
    case PlaceholderFault::Name:
      return "placeholder " + shown +
             " names a value, but placeholders take the arguments in order: write `{}` and pass the value";
    case PlaceholderFault::Position:
      return "placeholder " + shown + " gives a position, but placeholders take the arguments in order: write `{}`";
    case PlaceholderFault::Spec:
      return "placeholder " + shown +
             " has a width, precision or other format spec, which is not applied: only `{}` and `{:?}` are read";
    case PlaceholderFault::None: break;
  }
  return "placeholder " + shown + " is read as `{}`";
}

std::string placeholder_count_message(std::string_view function, std::size_t placeholders, std::size_t arguments) {
  return "template of `" + std::string(function) + "` has " + counted(placeholders, "placeholder", "placeholders") +
         " but " + counted(arguments, "argument is", "arguments are") + " given";
}

}  // namespace kez::text
