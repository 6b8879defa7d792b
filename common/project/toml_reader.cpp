#include "common/project/toml_reader.hpp"

#include "common/project/project.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

#include <toml++/toml.h>

namespace kez::project {
namespace {

// The TOML library nests a table per dotted-key segment and tears the tables
// down recursively, so a key with tens of thousands of segments would exhaust
// the stack. No real document needs more than a handful; refuse long chains
// before the library sees them.
constexpr std::uint32_t kMaxKeySegments = 128;

bool is_bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

using text::is_continuation_byte;

// Columns of the library's text that an escape moved: at most one escape per
// line (each follows a line-ending backslash), keyed by line.
struct EscapedColumn {
  std::uint32_t column = 0;  // the escaped character's column in the document
  std::uint32_t shift = 0;   // characters the escape adds
};
using EscapedColumns = std::map<std::uint32_t, EscapedColumn>;

// What the library is given, and what the scan found before it.
struct PreparedText {
  // The document up to the stop (or whole) with the escapes applied; when
  // empty, the library reads the document's own first `library_size` bytes.
  std::string rewritten;
  std::size_t library_size = 0;
  EscapedColumns escaped;
  // An error the library must not see: reported unless the library fails
  // earlier in the text. A deep key is reported without parsing at all.
  std::optional<TomlError> stop;
  bool parse = true;
};

char hex_digit(std::uint32_t value) { return "0123456789abcdef"[value & 0xF]; }

std::string shown_character(char32_t c) {
  // C1 controls would act on the terminal that shows the report.
  if (c < 0xA0) return std::string("\\u{") + hex_digit(c >> 4) + hex_digit(c) + "}";
  std::string out;
  text::append_utf8(out, c);
  return out;
}

// One walk over the document before the library sees it, knowing where
// TOML's strings and comments are. It does two things the library cannot be
// trusted with:
// - A key of more than kMaxKeySegments dot-joined segments is refused. The
//   walk over-approximates what a key is (a float such as 1.5 is a chain of
//   two), which only matters for texts no one writes.
// - The library tests characters beyond ASCII for being blank through a table
//   that, for many ordinary letters (U+00A1 to U+0499 among them), reaches
//   code it marks unreachable: undefined behaviour. It does so for such a
//   character outside strings and comments, after a backslash in a multi-line
//   basic string, and as the first character after a line-ending backslash.
//   The first two are errors in any TOML document, so the library gets the
//   text before the offender and the offender is reported unless the library
//   fails earlier; the last is valid, and the character reaches the library
//   as the equivalent \u escape.
inline constexpr std::string_view kOutside = "unexpected character '{}' outside a string or comment";

class Prescan {
 public:
  explicit Prescan(std::string_view text) : text_(text) {}

  PreparedText run() {
    // The library skips a byte-order mark and does not count it as a column.
    if (text_.starts_with("\xEF\xBB\xBF")) i_ = 3;
    while (i_ < text_.size() && !out_.stop) step();
    std::size_t end = out_.stop ? stop_at_ : text_.size();
    if (copied_ > 0) {
      out_.rewritten.append(text_.substr(copied_, end - copied_));
      out_.library_size = out_.rewritten.size();
    } else {
      out_.library_size = end;
    }
    return std::move(out_);
  }

 private:
  void advance(std::size_t count) {
    for (std::size_t k = 0; k < count && i_ < text_.size(); ++k, ++i_) {
      if (text_[i_] == '\n') {
        ++line_;
        column_ = 1;
      } else if (!is_continuation_byte(text_[i_])) {
        ++column_;
      }
    }
  }

  bool at(std::string_view s) const { return text_.substr(i_, s.size()) == s; }
  bool at_non_ascii() const { return i_ < text_.size() && static_cast<unsigned char>(text_[i_]) >= 0x80; }
  bool at_blank(std::size_t offset) const { return text_[offset] == ' ' || text_[offset] == '\t'; }

  // Stops the walk at the character at i_ (not ASCII) with `message`, where
  // "{}" stands for the character. Malformed UTF-8 is left to the library,
  // whose reader refuses it before any test of the character.
  bool offend(std::string_view message) {
    text::Decoded decoded = text::decode_utf8(text_, i_);
    if (!decoded.valid) return false;
    std::string shown(message);
    std::size_t hole = shown.find("{}");
    if (hole != std::string::npos) shown.replace(hole, 2, shown_character(decoded.code_point));
    out_.stop = TomlError{std::move(shown), {line_, column_, line_, column_ + 1}, {}};
    stop_at_ = i_;
    return true;
  }

  void begin_segment() {
    if (after_segment_) dots_ = 0;
    after_segment_ = true;
  }

  // Whether a quote here starts a string depends on what the library expects:
  // it reads a value that does not start with a quote (a number, a date, a
  // word) up to the next blank, comma, bracket, brace or comment, quotes and
  // all, and tests each of its characters.
  enum class Expect : std::uint8_t { Key, Value, AfterValue };

  bool in_array() const { return !open_.empty() && open_.back() == '['; }

  void close(char closing) {
    if (!open_.empty() && open_.back() == (closing == ']' ? '[' : '{')) open_.pop_back();
    expect_ = Expect::AfterValue;
    advance(1);
  }

  void step() {
    char c = text_[i_];
    if (c == '#') {
      while (i_ < text_.size() && text_[i_] != '\n') advance(1);
      end_segments();
    } else if (c == '\n') {
      if (open_.empty()) expect_ = Expect::Key;
      end_segments();
      advance(1);
    } else if (at_blank(i_) || c == '\r') {
      advance(1);
    } else if (expect_ == Expect::Key) {
      key_step(c);
    } else if (expect_ == Expect::Value && (c == '"' || c == '\'')) {
      string(c);
      expect_ = Expect::AfterValue;
    } else if (expect_ == Expect::Value && (c == '[' || c == '{')) {
      open_.push_back(c);
      expect_ = c == '[' ? Expect::Value : Expect::Key;
      advance(1);
    } else if (c == ']' || c == '}') {
      close(c);
    } else if (c == ',' && expect_ == Expect::AfterValue) {
      expect_ = in_array() ? Expect::Value : Expect::Key;
      advance(1);
    } else {
      value_word();
    }
  }

  void key_step(char c) {
    if (c == '"' || c == '\'') {
      begin_segment();
      string(c);
    } else if (is_bare_key_char(c)) {
      begin_segment();
      while (i_ < text_.size() && is_bare_key_char(text_[i_])) advance(1);
    } else if (c == '.' && after_segment_) {
      if (++dots_ >= kMaxKeySegments) {
        out_.stop = TomlError{"key has more than " + std::to_string(kMaxKeySegments) + " dotted parts",
                              {line_, column_, line_, column_ + 1},
                              {}};
        out_.parse = false;
        stop_at_ = i_;
        return;
      }
      after_segment_ = false;
      advance(1);
    } else if (c == '=') {
      end_segments();
      expect_ = Expect::Value;
      advance(1);
    } else if (c == ']' || c == '}') {
      end_segments();
      close(c);
    } else {
      end_segments();
      if (at_non_ascii() && offend(kOutside)) return;
      advance(1);  // the brackets of a table header, or a fault the library reports
    }
  }

  // A value not started by a quote, or whatever follows a value on its line.
  void value_word() {
    while (i_ < text_.size()) {
      char c = text_[i_];
      if (at_blank(i_) || c == '\r' || c == '\n' || c == ',' || c == ']' || c == '}' || c == '#') break;
      if (at_non_ascii() && offend(kOutside)) return;
      advance(1);
    }
    expect_ = Expect::AfterValue;
  }

  void end_segments() {
    dots_ = 0;
    after_segment_ = false;
  }

  static std::string_view triple(char quote) { return quote == '"' ? "\"\"\"" : "'''"; }

  void string(char quote) {
    if (at(triple(quote))) {
      multi_line_string(quote);
    } else {
      single_line_string(quote);
    }
  }

  void single_line_string(char quote) {
    advance(1);
    while (i_ < text_.size() && text_[i_] != '\n') {
      if (quote == '"' && text_[i_] == '\\' && i_ + 1 < text_.size() && text_[i_ + 1] != '\n') {
        advance(2);
        continue;
      }
      advance(1);
      if (text_[i_ - 1] == quote) return;
    }
  }

  void multi_line_string(char quote) {
    const std::string_view closing = triple(quote);
    advance(3);
    while (i_ < text_.size()) {
      if (at(closing)) {
        // Up to two quotes of the content may stand right before the closing three.
        std::size_t run = 0;
        while (run < 5 && i_ + run < text_.size() && text_[i_ + run] == quote) ++run;
        advance(run);
        return;
      }
      if (quote == '"' && text_[i_] == '\\') {
        if (!escape_in_multi_line()) return;
        continue;
      }
      advance(1);
    }
  }

  // At a backslash in a multi-line basic string. False when the walk stops.
  bool escape_in_multi_line() {
    advance(1);
    if (at_non_ascii()) return !offend("unknown escape sequence '\\{}'");
    std::size_t blank = i_;
    while (blank < text_.size() && at_blank(blank)) ++blank;
    bool line_ending = blank < text_.size() && (text_[blank] == '\n' || text_.substr(blank, 2) == "\r\n");
    if (!line_ending) {
      if (blank == i_) {
        advance(1);  // an ordinary escape such as \n or \"
        return true;
      }
      advance(blank - i_);
      return !(at_non_ascii() && offend("line-ending backslashes must be the last non-whitespace character on the line"));
    }
    while (i_ < text_.size() && (at_blank(i_) || text_[i_] == '\n' || at("\r\n"))) advance(1);
    if (at_non_ascii()) escape_character();
    return true;
  }

  void escape_character() {
    text::Decoded decoded = text::decode_utf8(text_, i_);
    if (!decoded.valid) return;
    out_.rewritten.append(text_.substr(copied_, i_ - copied_));
    bool wide = decoded.code_point > 0xFFFF;
    out_.rewritten += wide ? "\\U" : "\\u";
    for (int shift = wide ? 28 : 12; shift >= 0; shift -= 4) out_.rewritten += hex_digit(decoded.code_point >> shift);
    out_.escaped[line_] = EscapedColumn{column_, wide ? 9u : 5u};
    advance(decoded.length);
    copied_ = i_;
  }

  std::string_view text_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  std::uint32_t column_ = 1;
  std::uint32_t dots_ = 0;
  bool after_segment_ = false;
  Expect expect_ = Expect::Key;
  std::vector<char> open_;  // the arrays and inline tables around the walk
  std::size_t copied_ = 0;  // bytes of the document already in out_.rewritten
  std::size_t stop_at_ = 0;
  PreparedText out_;
};

// The document's column for a column of the library's text.
std::uint32_t document_column(const EscapedColumns& escaped, std::uint32_t line, std::uint32_t column) {
  auto found = escaped.find(line);
  if (found == escaped.end() || column <= found->second.column) return column;
  return std::max(found->second.column, column - found->second.shift);
}

TomlPosition position_of(const toml::source_region& region, const EscapedColumns& escaped) {
  return {region.begin.line, document_column(escaped, region.begin.line, region.begin.column), region.end.line,
          document_column(escaped, region.end.line, region.end.column)};
}

bool position_less(const TomlPosition& a, const TomlPosition& b) {
  // Entries without a position go last, in their library order.
  if (a.known() != b.known()) return a.known();
  if (a.line != b.line) return a.line < b.line;
  return a.column < b.column;
}

std::string date_text(const auto& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

TomlValue convert(const toml::node& node, const EscapedColumns& escaped);

TomlValue convert_table(const toml::table& table, const EscapedColumns& escaped) {
  TomlValue out;
  out.kind = TomlValue::Kind::Table;
  out.position = position_of(table.source(), escaped);
  out.entries.reserve(table.size());
  for (const auto& [key, child] : table) {
    out.entries.push_back(TomlEntry{std::string(key.str()), position_of(key.source(), escaped), convert(child, escaped)});
  }
  // The library orders keys by name; reports must name the first offender
  // in the file, so put the keys back in the order they were written.
  std::stable_sort(out.entries.begin(), out.entries.end(),
                   [](const TomlEntry& a, const TomlEntry& b) { return position_less(a.key_position, b.key_position); });
  return out;
}

// Depth is bounded: the library refuses values nested deeper than 256 and
// the scan before parsing bounds dotted keys, so this recursion stays shallow.
TomlValue convert(const toml::node& node, const EscapedColumns& escaped) {
  if (const auto* table = node.as_table()) return convert_table(*table, escaped);
  TomlValue out;
  out.position = position_of(node.source(), escaped);
  if (const auto* array = node.as_array()) {
    out.kind = TomlValue::Kind::Array;
    out.items.reserve(array->size());
    for (const auto& item : *array) out.items.push_back(convert(item, escaped));
  } else if (const auto* text = node.as_string()) {
    out.kind = TomlValue::Kind::String;
    out.text = text->get();
  } else if (const auto* integer = node.as_integer()) {
    out.kind = TomlValue::Kind::Integer;
    out.integer = integer->get();
  } else if (const auto* floating = node.as_floating_point()) {
    out.kind = TomlValue::Kind::Float;
    out.floating = floating->get();
  } else if (const auto* boolean = node.as_boolean()) {
    out.kind = TomlValue::Kind::Boolean;
    out.boolean = boolean->get();
  } else if (const auto* date = node.as_date()) {
    out.kind = TomlValue::Kind::Date;
    out.text = date_text(date->get());
  } else if (const auto* time = node.as_time()) {
    out.kind = TomlValue::Kind::Time;
    out.text = date_text(time->get());
  } else if (const auto* date_time = node.as_date_time()) {
    out.kind = TomlValue::Kind::DateTime;
    out.text = date_text(date_time->get());
  }
  return out;
}

// Byte offset of the start of line `line` (from 1), or npos.
std::size_t line_start(std::string_view text, std::uint32_t line) {
  std::size_t offset = 0;
  for (std::uint32_t current = 1; current < line; ++current) {
    offset = text.find('\n', offset);
    if (offset == std::string_view::npos) return offset;
    ++offset;
  }
  return offset;
}

std::string_view line_text(std::string_view text, std::uint32_t line) {
  std::size_t start = line_start(text, line);
  if (start == std::string_view::npos || start > text.size()) return {};
  std::size_t end = text.find('\n', start);
  std::string_view result = text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
  if (!result.empty() && result.back() == '\r') result.remove_suffix(1);
  // The reader does not count a byte-order mark as a column.
  if (line == 1 && result.starts_with("\xEF\xBB\xBF")) result.remove_prefix(3);
  return result;
}

std::uint32_t char_count(std::string_view text) {
  std::uint32_t count = 0;
  for (char c : text) count += is_continuation_byte(c) ? 0 : 1;
  return count;
}

// Byte offset of character column `column` (from 1) within `line`.
std::size_t byte_of_column(std::string_view line, std::uint32_t column) {
  std::size_t offset = 0;
  for (std::uint32_t current = 1; current < column && offset < line.size();) {
    ++offset;
    while (offset < line.size() && is_continuation_byte(line[offset])) ++offset;
    ++current;
  }
  return offset;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The library reports a repeated key at the value after it, or at the start
// of a repeated table header, and names it in a form that garbles quoted
// keys. Find the key as written on that line so the report shows it.
std::optional<TomlError> duplicate_key_error(std::string_view text, const TomlPosition& at, bool header) {
  std::string_view line = line_text(text, at.line);
  std::size_t key_begin = 0;
  std::size_t key_end = 0;
  if (header) {
    std::size_t open = byte_of_column(line, at.column);
    while (open < line.size() && (line[open] == '[' || is_blank(line[open]))) ++open;
    std::size_t close = line.find(']', open);
    if (close == std::string_view::npos) return std::nullopt;
    key_begin = open;
    key_end = close;
  } else {
    std::size_t p = byte_of_column(line, at.column);
    while (p > 0 && is_blank(line[p - 1])) --p;
    if (p == 0 || line[p - 1] != '=') return std::nullopt;
    --p;
    while (p > 0 && is_blank(line[p - 1])) --p;
    key_end = p;
    while (p > 0 && line[p - 1] != '{' && line[p - 1] != ',') --p;
    while (p < key_end && is_blank(line[p])) ++p;
    key_begin = p;
  }
  while (key_end > key_begin && is_blank(line[key_end - 1])) --key_end;
  if (key_end <= key_begin) return std::nullopt;
  std::string_view key = line.substr(key_begin, key_end - key_begin);
  std::uint32_t column = char_count(line.substr(0, key_begin)) + 1;
  return TomlError{"duplicate key `" + std::string(key) + "`",
                   {at.line, column, at.line, column + char_count(key)},
                   {}};
}

TomlError syntax_error(std::string_view text, const toml::parse_error& error, const EscapedColumns& escaped) {
  TomlPosition at = position_of(error.source(), escaped);
  std::string_view description = error.description();
  if (description.find("cannot redefine existing") != std::string_view::npos) {
    bool header = description.find("table header") != std::string_view::npos;
    if (auto duplicate = duplicate_key_error(text, at, header)) return std::move(*duplicate);
  }
  at.end_line = at.line;
  at.end_column = at.column + 1;
  // Our messages start in lower case; so does the library's, once adjusted.
  std::string message(description);
  if (!message.empty() && message[0] >= 'A' && message[0] <= 'Z') message[0] = static_cast<char>(message[0] - 'A' + 'a');
  return TomlError{std::move(message), at, {}};
}

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, end);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u{";
          if (static_cast<unsigned char>(c) >= 0x10) out += kHex[static_cast<unsigned char>(c) >> 4];
          out += kHex[c & 0xF];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::expected<TomlValue, TomlError> parse_toml_document(std::string_view text) {
  PreparedText prepared = Prescan(text).run();
  if (!prepared.parse) return std::unexpected(std::move(*prepared.stop));
  std::string_view library_text =
      prepared.rewritten.empty() ? text.substr(0, prepared.library_size) : std::string_view(prepared.rewritten);
  try {
    toml::table table = toml::parse(library_text);
    if (prepared.stop) return std::unexpected(std::move(*prepared.stop));
    TomlValue root = convert_table(table, prepared.escaped);
    // The root has no position of its own: errors about it have none.
    root.position = {};
    return root;
  } catch (const toml::parse_error& error) {
    TomlError found = syntax_error(text, error, prepared.escaped);
    // The library read only the text before the offender: an error it found
    // at the offender or after it (the end of its text) is the offender's.
    if (prepared.stop && !position_less(found.position, prepared.stop->position)) {
      return std::unexpected(std::move(*prepared.stop));
    }
    return std::unexpected(std::move(found));
  } catch (const std::exception& error) {
    return std::unexpected(TomlError{std::string("cannot read the document: ") + error.what(), {}, {}});
  }
}

namespace {

constexpr std::uint32_t kLongestShownLine = 80;  // characters of the source line in a report
constexpr std::uint32_t kShownBeforeError = 30;  // of them, at most this many before the error

}  // namespace

std::string render_toml_report(std::string_view text, const TomlError& error) {
  if (!error.position.known()) {
    std::string report = error.message + "\n";
    if (!error.key_path.empty()) {
      report += "in `";
      for (std::size_t i = 0; i < error.key_path.size(); ++i) {
        if (i > 0) report += '.';
        report += error.key_path[i];
      }
      report += "`\n";
    }
    return report;
  }
  const TomlPosition& at = error.position;
  // The report is text; a line holding invalid UTF-8 is shown repaired.
  std::string line = lossy_utf8(line_text(text, at.line));
  std::string number = std::to_string(at.line);
  std::string gutter(number.size() + 1, ' ');
  std::uint32_t line_chars = char_count(line);
  std::uint32_t to_line_end = line_chars >= at.column ? line_chars - at.column + 1 : 0;
  std::uint32_t carets = to_line_end;
  if (at.end_line == at.line && at.end_column > at.column) carets = std::min(carets, at.end_column - at.column);

  // A long line (a generated file, a list of hundreds of paths) is shown
  // as a window around the error, marked "..." where it is cut, so that
  // the report stays a few lines of a terminal's width. The header keeps
  // the real column.
  std::uint32_t first = 1;  // column of the first character shown
  std::string before, after;
  if (line_chars > kLongestShownLine) {
    first = at.column > kShownBeforeError ? at.column - kShownBeforeError : 1;
    first = std::min(first, line_chars - kLongestShownLine + 1);
    const std::uint32_t end = first + kLongestShownLine;  // column after the last one shown
    if (first > 1) before = "...";
    if (end <= line_chars) after = "...";
    const std::size_t from = byte_of_column(line, first);
    line = line.substr(from, byte_of_column(line, end) - from);
    if (at.column < end) carets = std::min(carets, end - at.column);
  }
  carets = std::max<std::uint32_t>(carets, 1);
  const std::uint32_t indent = 1 + static_cast<std::uint32_t>(before.size()) + (at.column - first);

  std::string report = "TOML parse error at line " + number + ", column " + std::to_string(at.column) + "\n";
  report += gutter + "|\n";
  report += number + " | " + before + line + after + "\n";
  report += gutter + "|" + std::string(indent, ' ') + std::string(carets, '^') + "\n";
  report += error.message + "\n";
  return report;
}

std::string describe_toml_value(const TomlValue& value) {
  switch (value.kind) {
    case TomlValue::Kind::String: return "string " + quote_text(value.text);
    case TomlValue::Kind::Integer: return "integer `" + std::to_string(value.integer) + "`";
    case TomlValue::Kind::Float: return "floating point `" + float_text(value.floating) + "`";
    case TomlValue::Kind::Boolean: return std::string("boolean `") + (value.boolean ? "true" : "false") + "`";
    case TomlValue::Kind::Date: return "date `" + value.text + "`";
    case TomlValue::Kind::Time: return "time `" + value.text + "`";
    case TomlValue::Kind::DateTime: return "date-time `" + value.text + "`";
    case TomlValue::Kind::Array: return "sequence";
    case TomlValue::Kind::Table: return "map";
  }
  return "value";
}

TomlError toml_invalid_type(const TomlValue& value, std::string_view expected, const TomlKeyPath& path) {
  return TomlError{"invalid type: " + describe_toml_value(value) + ", expected " + std::string(expected),
                   value.position, path};
}

std::string toml_expected_keys(std::span<const std::string_view> keys) {
  auto ticked = [](std::string_view key) { return "`" + std::string(key) + "`"; };
  if (keys.empty()) return "nothing";
  if (keys.size() == 1) return ticked(keys[0]);
  if (keys.size() == 2) return ticked(keys[0]) + " or " + ticked(keys[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += ticked(keys[i]);
  }
  return out;
}

TomlError toml_missing_field(const TomlValue& table, std::string_view key, const TomlKeyPath& path) {
  return TomlError{"missing field `" + std::string(key) + "`", table.position, path};
}

TomlKeyPath toml_child_path(const TomlKeyPath& path, std::string_view key) {
  TomlKeyPath child = path;
  child.emplace_back(key);
  return child;
}

std::expected<std::string, TomlError> read_toml_string(const TomlValue& value, const TomlKeyPath& path) {
  if (value.kind != TomlValue::Kind::String) return std::unexpected(toml_invalid_type(value, "a string", path));
  return value.text;
}

std::expected<std::vector<std::string>, TomlError> read_toml_string_list(const TomlValue& value,
                                                                         const TomlKeyPath& path) {
  if (value.kind != TomlValue::Kind::Array) return std::unexpected(toml_invalid_type(value, "a sequence", path));
  std::vector<std::string> out;
  out.reserve(value.items.size());
  for (const TomlValue& item : value.items) {
    auto text = read_toml_string(item, path);
    if (!text) return std::unexpected(std::move(text.error()));
    out.push_back(std::move(*text));
  }
  return out;
}

std::expected<std::map<std::string, std::string>, TomlError> read_toml_string_map(const TomlValue& value,
                                                                                  const TomlKeyPath& path) {
  if (value.kind != TomlValue::Kind::Table) return std::unexpected(toml_invalid_type(value, "a map", path));
  std::map<std::string, std::string> out;
  for (const TomlEntry& entry : value.entries) {
    auto text = read_toml_string(entry.value, toml_child_path(path, entry.key));
    if (!text) return std::unexpected(std::move(text.error()));
    out.emplace(entry.key, std::move(*text));
  }
  return out;
}

std::expected<std::uint32_t, TomlError> read_toml_u32(const TomlValue& value, const TomlKeyPath& path) {
  if (value.kind != TomlValue::Kind::Integer) return std::unexpected(toml_invalid_type(value, "u32", path));
  if (value.integer < 0 || value.integer > 0xFFFFFFFFll) {
    return std::unexpected(
        TomlError{"invalid value: integer `" + std::to_string(value.integer) + "`, expected u32", value.position, path});
  }
  return static_cast<std::uint32_t>(value.integer);
}

}  // namespace kez::project
