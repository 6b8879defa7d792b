#include "compiler/backend_layout/names.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "common/text/utf8.hpp"
#include "compiler/lua_ir/expr.hpp"

namespace kez::backend_layout {

namespace {

// Lua globals that generated code calls by their bare name; a Kez local,
// parameter or top-level function with one of these names would shadow the
// global for the code that follows. "_ENV" is Lua's own global scope.
constexpr std::array<std::string_view, 15> kGeneratedCodeGlobals = {
    "_ENV",    "_G",      "assert", "error",        "getmetatable", "math",  "package", "pcall",
    "rawget",  "require", "select", "setmetatable", "tostring",     "type",  "tbcreate",
};

// For each first byte, the globals that start with it: most names are
// told apart from all of them by one lookup.
constexpr auto kGlobalsByFirstByte = [] {
  static_assert(kGeneratedCodeGlobals.size() <= 16);
  std::array<std::uint16_t, 256> masks{};
  for (std::size_t i = 0; i < kGeneratedCodeGlobals.size(); ++i) {
    masks[static_cast<unsigned char>(kGeneratedCodeGlobals[i][0])] |= static_cast<std::uint16_t>(1u << i);
  }
  return masks;
}();

// Lua 5.5 reads `global` as a declaration keyword, although 5.4 (and the
// identifier test shared with the rest of the generator) accepts it.
constexpr std::string_view kLua55Keyword = "global";

void append_hex_byte(std::string& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0f];
}

// One decoded character: its code point, or the raw byte when the text is
// not valid UTF-8 there (copied through unchanged).
struct Char {
  char32_t code = 0;
  std::string_view bytes;
  bool valid = false;
};

Char next_char(std::string_view text, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xe ? 3 : (b0 >> 3) == 0x1e ? 4 : 0;
  char32_t code = len == 1 ? b0 : len == 2 ? (b0 & 0x1f) : len == 3 ? (b0 & 0x0f) : (b0 & 0x07);
  bool ok = len > 0 && pos + len <= text.size();
  for (std::size_t k = 1; ok && k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[pos + k]);
    if ((b & 0xc0) != 0x80) ok = false;
    code = (code << 6) | (b & 0x3f);
  }
  if (!ok) {
    Char c{b0, text.substr(pos, 1), false};
    pos += 1;
    return c;
  }
  Char c{code, text.substr(pos, len), true};
  pos += len;
  return c;
}

// Upper case of one character. Module names are ASCII; only a root file
// stem can bring other letters here, so the common alphabets (Latin-1,
// Latin Extended-A, Greek, Cyrillic) are mapped and everything else is
// kept. The result may be longer than the input ("ß" gives "SS").
void append_upper(std::string& out, const Char& c) {
  if (!c.valid) {
    out += c.bytes;
    return;
  }
  char32_t u = c.code;
  if (u >= 'a' && u <= 'z') {
    u -= 0x20;
  } else if (u == 0xdf) {
    out += "SS";
    return;
  } else if ((u >= 0xe0 && u <= 0xfe && u != 0xf7)) {
    u -= 0x20;
  } else if (u == 0xff) {
    u = 0x178;
  } else if (u >= 0x100 && u <= 0x17f && u != 0x130 && u != 0x131 && u != 0x138 && u != 0x149 && u != 0x17f) {
    // Pairs: upper case at the even code point, except in the 0x139-0x148
    // and 0x179-0x17e runs, which pair odd with even.
    const bool odd_upper = (u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17e);
    if (odd_upper ? (u % 2 == 0) : (u % 2 == 1)) u -= 1;
  } else if (u == 0x17f) {
    u = 'S';
  } else if (u >= 0x3b1 && u <= 0x3c9) {
    u = u == 0x3c2 ? 0x3a3 : u - 0x20;
  } else if (u >= 0x430 && u <= 0x44f) {
    u -= 0x20;
  } else if (u >= 0x450 && u <= 0x45f) {
    u -= 0x50;
  }
  text::append_utf8(out, u);
}

}  // namespace

bool is_reserved_name(std::string_view name) {
  if (name.starts_with("__kez_") || name.starts_with("__t") || name == "rt" || name == kLua55Keyword) return true;
  if (name.empty()) return false;
  for (unsigned m = kGlobalsByFirstByte[static_cast<unsigned char>(name[0])]; m != 0; m &= m - 1) {
    if (name == kGeneratedCodeGlobals[static_cast<std::size_t>(std::countr_zero(m))]) return true;
  }
  return false;
}

std::string variant_field_identifier(std::string_view name) {
  // A variant's table holds its name under `tag`.
  if (name == "tag") return "__kez_field_tag";
  return user_identifier(name);
}

bool keeps_user_name(std::string_view name) { return lua_ir::is_lua_identifier(name) && !is_reserved_name(name); }

std::string user_identifier(std::string_view name) {
  if (keeps_user_name(name)) return std::string(name);
  std::string out = "__kez_user_";
  out.reserve(out.size() + 2 * name.size());
  for (char c : name) append_hex_byte(out, static_cast<unsigned char>(c));
  return out;
}

std::size_t name_hash(std::string_view name, std::uint64_t seed) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  const auto mix = [](std::uint64_t h, std::uint64_t word) {
    h = (h ^ word) * kMul;
    return h ^ (h >> 32);
  };
  std::uint64_t h = (seed << 32 ^ seed ^ name.size()) * kMul;
  const char* p = name.data();
  std::size_t left = name.size();
  for (; left >= 8; left -= 8, p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h = mix(h, word);
  }
  // The last one to seven bytes in one word: two overlapping four-byte
  // loads, or the first, middle and last byte of a shorter rest.
  if (left >= 4) {
    std::uint32_t low;
    std::uint32_t high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + left - 4, 4);
    h = mix(h, std::uint64_t{high} << 32 | low);
  } else if (left > 0) {
    const auto byte = [p](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
    h = mix(h, byte(0) << 16 | byte(left / 2) << 8 | byte(left - 1));
  }
  return static_cast<std::size_t>(h);
}

std::string allocate_name(UsedNames& used, std::uint32_t module, std::string_view name, std::uint32_t identity) {
  return allocate_name(used[module], name, identity);
}

std::string allocate_name(NameSet& taken, std::string_view name, std::uint32_t identity) {
  std::string candidate = user_identifier(name);
  if (taken.insert(candidate).second) return candidate;
  // The identity makes the second choice unique among program entities, but
  // an earlier entity may have been written that way in the source already
  // (a function `value__7` next to `value`); keep extending until free.
  candidate += "__" + std::to_string(identity);
  while (!taken.insert(candidate).second) candidate += '_';
  return candidate;
}

std::string module_table_identifier(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  std::string_view part = dot == std::string_view::npos ? name : name.substr(dot + 1);
  std::string out;
  bool upper_next = true;
  std::size_t pos = 0;
  while (pos < part.size()) {
    const Char c = next_char(part, pos);
    if (c.valid && c.code == '_') {
      upper_next = true;
      continue;
    }
    if (upper_next) {
      append_upper(out, c);
    } else {
      out += c.bytes;
    }
    upper_next = false;
  }
  if (out.empty()) out = "Module";
  return user_identifier(out);
}

std::string module_class_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return module_table_identifier(name);
  return std::string(name.substr(0, dot)) + "." + module_table_identifier(name);
}

std::string module_dependency_alias(const std::vector<std::string>& path, std::uint32_t identity,
                                    NameSet& aliases) {
  std::string alias;
  for (const std::string& segment : path) alias += module_table_identifier(segment);
  if (alias.empty()) alias = "Module";
  if (aliases.insert(alias).second) return alias;
  alias += "_" + std::to_string(identity);
  while (!aliases.insert(alias).second) alias += '_';
  return alias;
}

}  // namespace kez::backend_layout
