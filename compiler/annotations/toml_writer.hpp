#pragma once
// A small TOML writer with a fixed layout, so metadata output is stable.
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace kez::annotations {

struct TomlValue {
  enum class Kind : std::uint8_t { String, Integer, Float, Boolean, Array, Table };
  Kind kind = Kind::Table;
  std::string string;
  std::int64_t integer = 0;
  double number = 0;
  bool boolean = false;
  std::vector<TomlValue> items;                          // Array
  std::vector<std::pair<std::string, TomlValue>> keys;   // Table, in writing order

  // The destructor is defined after the record is complete: clang would
  // otherwise need the pair in `keys` complete while it is still being read.
  TomlValue() = default;
  TomlValue(const TomlValue&) = default;
  TomlValue(TomlValue&&) noexcept = default;
  TomlValue& operator=(const TomlValue&) = default;
  TomlValue& operator=(TomlValue&&) noexcept = default;
  ~TomlValue();

  static TomlValue str(std::string s) { TomlValue v; v.kind = Kind::String; v.string = std::move(s); return v; }
  static TomlValue integer_value(std::int64_t i) { TomlValue v; v.kind = Kind::Integer; v.integer = i; return v; }
  static TomlValue float_value(double d) { TomlValue v; v.kind = Kind::Float; v.number = d; return v; }
  static TomlValue boolean_value(bool b) { TomlValue v; v.kind = Kind::Boolean; v.boolean = b; return v; }
  static TomlValue array() { TomlValue v; v.kind = Kind::Array; return v; }
  static TomlValue table() { return TomlValue{}; }
};

inline TomlValue::~TomlValue() = default;

// Writes a root table. Fails on a non-finite float or a mixed array of tables.
std::expected<std::string, std::string> write_toml(const TomlValue& root);

std::string toml_quote(std::string_view text);

}  // namespace kez::annotations
