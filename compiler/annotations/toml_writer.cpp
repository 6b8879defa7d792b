/*
 * Turns a TomlValue tree into TOML text by appending to one string as it walks down. Each table is
 * written in two passes, plain keys and then sections, because TOML assigns a key to the last
 * header above it. Tables and non-empty arrays made up of tables become headed sections; the rest
 * goes on the right of `key =`. Errors travel up as std::unexpected, and write_toml then drops the
 * partial text.
 */
#include "compiler/annotations/toml_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace kez::annotations {
namespace {

// Says whether a key may stand without quotes. The ranges are spelled out to stay independent of
// the locale; `app::Route` fails on its colons, and an empty key must be quoted too.
bool bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (const char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string key_text(std::string_view key) { return bare_key(key) ? std::string(key) : toml_quote(key); }

bool is_table_array(const TomlValue& v) {
  // An empty array has to count as inline: as a section it would have no items to print and its
  // key would vanish, whereas inline it gives `[]`.
  if (v.kind != TomlValue::Kind::Array || v.items.empty()) return false;
  for (const auto& item : v.items)
    if (item.kind != TomlValue::Kind::Table) return false;
  return true;
}

bool is_section(const TomlValue& v) { return v.kind == TomlValue::Kind::Table || is_table_array(v); }

std::expected<void, std::string> inline_value(const TomlValue& v, std::string& out, bool top_level_array);

std::expected<void, std::string> float_text(double d, std::string& out) {
  if (!std::isfinite(d)) return std::unexpected("float value is not finite");
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string text(buf, end);
  // The shortest form of 3.0 is `3`, which TOML would read back as an integer, so it becomes
  // `3.0`. A form such as `1e+30` is already a float.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  out += text;
  return {};
}

std::expected<void, std::string> inline_value(const TomlValue& v, std::string& out, bool top_level_array) {
  switch (v.kind) {
    case TomlValue::Kind::String: out += toml_quote(v.string); return {};
    case TomlValue::Kind::Integer: out += std::to_string(v.integer); return {};
    case TomlValue::Kind::Float: return float_text(v.number, out);
    case TomlValue::Kind::Boolean: out += v.boolean ? "true" : "false"; return {};
    case TomlValue::Kind::Table: {
      out += "{ ";
      bool first = true;
      for (const auto& [k, item] : v.keys) {
        if (!first) out += ", ";
        first = false;
        out += key_text(k) + " = ";
        if (auto r = inline_value(item, out, false); !r) return r;
      }
      out += first ? "}" : " }";
      return {};
    }
    case TomlValue::Kind::Array: {
      // Two or more elements of a key's own array go one per line; nested arrays stay inline.
      const bool multi = top_level_array && v.items.size() >= 2;
      out += "[";
      // With `multi`, the items 1 and 2 each get their own indented line and a trailing comma,
      // which TOML permits in arrays but which the inline table branch avoids.
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (multi) out += "\n    ";
        else if (i > 0) out += ", ";
        if (auto r = inline_value(v.items[i], out, false); !r) return r;
        if (multi) out += ",";
      }
      if (multi) out += "\n";
      out += "]";
      return {};
    }
  }
  return {};
}

std::expected<void, std::string> write_table(const TomlValue& table, const std::string& path, std::string& out) {
  for (const auto& [k, v] : table.keys) {
    if (is_section(v)) continue;
    out += key_text(k) + " = ";
    if (auto r = inline_value(v, out, true); !r) return r;
    out += "\n";
  }
  for (const auto& [k, v] : table.keys) {
    if (!is_section(v)) continue;
    // Every part is quoted before joining, so a dot inside a key does not split it: key `b.c`
    // under `a` gives `a."b.c"`.
    const std::string sub = path.empty() ? key_text(k) : path + "." + key_text(k);
    if (v.kind == TomlValue::Kind::Table) {
      out += "\n[" + sub + "]\n";
      if (auto r = write_table(v, sub, out); !r) return r;
    } else {
      for (const auto& item : v.items) {
        // The header is repeated per item, even an empty one, so the element count survives.
        // Subtables written by the recursive call attach to the latest element.
        out += "\n[[" + sub + "]]\n";
        if (auto r = write_table(item, sub, out); !r) return r;
      }
    }
  }
  return {};
}

}  // namespace

std::string toml_quote(std::string_view text) {
  std::string out = "\"";
  // Read as unsigned so that UTF-8 bytes from 0x80 up are not negative, which would send them into
  // the control character branch below.
  for (const unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  return out;
}

std::expected<std::string, std::string> write_toml(const TomlValue& root) {
  if (root.kind != TomlValue::Kind::Table) return std::unexpected("document root is not a table");
  std::string out;
  if (auto r = write_table(root, "", out); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace kez::annotations
