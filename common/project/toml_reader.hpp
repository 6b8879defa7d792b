#pragma once
// Strict reading of TOML documents into typed records, shared by the project
// file and the standard-library manifest. The document is first turned into
// a small tree of our own (tables keep their keys in file order, every key
// and value keeps its position) so that the TOML library stays inside one
// .cpp file and errors are always reported at the first offender in the file.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kez::project {

// A span of the document: lines and columns count from 1, columns in
// characters; the end is exclusive. Line 0 means "no position".
struct TomlPosition {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_column = 0;

  bool known() const { return line != 0; }
};

struct TomlEntry;

struct TomlValue {
  enum class Kind : std::uint8_t { String, Integer, Float, Boolean, Date, Time, DateTime, Array, Table };

  Kind kind = Kind::Table;
  TomlPosition position;
  // The string's content for strings; the written form of dates and times.
  std::string text;
  std::int64_t integer = 0;
  double floating = 0;
  bool boolean = false;
  std::vector<TomlValue> items;     // arrays, in file order
  std::vector<TomlEntry> entries;   // tables, in file order of their keys
};

struct TomlEntry {
  std::string key;
  TomlPosition key_position;
  TomlValue value;
};

// One error of the reader: the message, where it is in the document (when
// known) and the keys leading to the value (used when there is no position).
struct TomlError {
  std::string message;
  TomlPosition position;
  std::vector<std::string> key_path;
};

// Keys leading from the document root to the value being read.
using TomlKeyPath = std::vector<std::string>;

// Parses the text (UTF-8) into a tree; syntax errors, duplicate keys and
// keys nested beyond a fixed depth are errors with a position.
std::expected<TomlValue, TomlError> parse_toml_document(std::string_view text);

// The whole report: five lines with the position, the source line and carets
// under the offender, then the message; or the message alone (plus an
// "in `a.b`" line when the key path is known) for errors without position.
std::string render_toml_report(std::string_view text, const TomlError& error);

// "string \"x\"", "integer `1`", "boolean `true`", "sequence", "map", ...
std::string describe_toml_value(const TomlValue& value);

TomlError toml_invalid_type(const TomlValue& value, std::string_view expected, const TomlKeyPath& path);

// "one of `a`, `b`, `c`" for three or more keys, "`a` or `b`" for two.
std::string toml_expected_keys(std::span<const std::string_view> keys);

// Walks a table as a record with the given key list: keys in file order, an
// unknown key fails at the key, a non-table fails with "expected struct
// <name>". `read_field(index, value, path)` reads one field. Returns the
// indexes of the keys seen, so the caller can default or require the rest.
template <typename ReadField>
std::expected<std::vector<bool>, TomlError> read_toml_record(const TomlValue& value, std::string_view struct_name,
                                                             std::span<const std::string_view> keys,
                                                             const TomlKeyPath& path, ReadField&& read_field);

// A required field missing from a record, at the table's own position.
TomlError toml_missing_field(const TomlValue& table, std::string_view key, const TomlKeyPath& path);

std::expected<std::string, TomlError> read_toml_string(const TomlValue& value, const TomlKeyPath& path);
std::expected<std::vector<std::string>, TomlError> read_toml_string_list(const TomlValue& value,
                                                                         const TomlKeyPath& path);
std::expected<std::map<std::string, std::string>, TomlError> read_toml_string_map(const TomlValue& value,
                                                                                  const TomlKeyPath& path);
// An unsigned 32-bit integer.
std::expected<std::uint32_t, TomlError> read_toml_u32(const TomlValue& value, const TomlKeyPath& path);

TomlKeyPath toml_child_path(const TomlKeyPath& path, std::string_view key);

template <typename ReadField>
std::expected<std::vector<bool>, TomlError> read_toml_record(const TomlValue& value, std::string_view struct_name,
                                                             std::span<const std::string_view> keys,
                                                             const TomlKeyPath& path, ReadField&& read_field) {
  if (value.kind != TomlValue::Kind::Table) {
    return std::unexpected(toml_invalid_type(value, std::string("struct ").append(struct_name), path));
  }
  std::vector<bool> seen(keys.size(), false);
  for (const TomlEntry& entry : value.entries) {
    std::size_t index = 0;
    while (index < keys.size() && keys[index] != entry.key) ++index;
    if (index == keys.size()) {
      return std::unexpected(TomlError{
          "unknown field `" + entry.key + "`, expected " + toml_expected_keys(keys), entry.key_position,
          toml_child_path(path, entry.key)});
    }
    if (seen[index]) {
      return std::unexpected(
          TomlError{"duplicate field `" + entry.key + "`", entry.key_position, toml_child_path(path, entry.key)});
    }
    seen[index] = true;
    if (auto failed = read_field(index, entry.value, toml_child_path(path, entry.key))) {
      return std::unexpected(std::move(*failed));
    }
  }
  return seen;
}

}  // namespace kez::project
