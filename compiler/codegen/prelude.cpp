/*
 * Builds the Lua text that stands in front of a generated program and joins it to the generated
 * body. The prelude starts with the banner, then extends package.path, loads the runtime packages
 * and binds their members to locals, and ends with the optional table alias and head globals. The
 * path line has to precede the requires, because Lua consults package.path when each require runs.
 * Joining puts a blank line between prelude and body and moves the source mappings by the
 * prelude's final length, so they still point at the same body text.
 */
#include "compiler/codegen/prelude.hpp"

#include <algorithm>
#include <string>

#include "compiler/lua_ir/expr.hpp"

namespace kez::codegen {
namespace {

// Decodes one sequence per pass and rejects the text at the first bad one; empty text is valid.
// Two-byte forms need no overlong check later, because the lowest accepted lead, 0xC2, already
// yields 0x80, the first code point that needs two bytes.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    // The last byte of the sequence sits at i + extra, so this catches a sequence cut off by the
    // end of the text before the loop reads past it.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point.
    if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

// Invalid bytes shown as U+FFFD, the rest unchanged.
std::string lossy(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) len = 3;
    else if (c >= 0xF0 && c <= 0xF4) len = 4;
    // Only a complete, valid sequence is copied. Otherwise a single byte is replaced and scanning
    // resumes at the next one, so C0 80 gives two replacement characters and a good character
    // after a bad byte survives.
    if (i + len <= text.size() && valid_utf8(text.substr(i, len))) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

}  // namespace

// Checks every directory before touching `out`, so a failure leaves the caller's text as it was.
// With no directories nothing is written.
std::expected<void, std::string> append_lua_search_path(std::string& out,
                                                        const std::vector<std::filesystem::path>& directories) {
  std::vector<std::string> entries;
  for (const auto& directory : directories) {
    const std::string& raw = directory.native();
    // This check comes first so that the later message can quote the path as it is; here the path
    // itself is the problem and goes through lossy.
    if (!valid_utf8(raw)) return std::unexpected("Lua search directory is not UTF-8: " + lossy(raw));
    if (raw.empty()) return std::unexpected(std::string("Lua search directory cannot be empty"));
    std::string text = raw;
    std::ranges::replace(text, '\\', '/');
    // Lua separates path templates with `;`, so a directory containing one would be read as two
    // entries.
    if (text.find(';') != std::string::npos)
      return std::unexpected("Lua search directory cannot contain `;`: " + text);
    while (!text.empty() && text.back() == '/') text.pop_back();
    // The root directory "/" has been stripped to an empty string by now, and the slash added here
    // turns it back into "/?.lua".
    std::string entry = text + "/?.lua";
    // Comparing finished entries makes "a", "a/" and "a\" one entry, which keeps the place of its
    // first appearance, as search order matters.
    if (std::ranges::find(entries, entry) == entries.end()) entries.push_back(std::move(entry));
  }
  if (entries.empty()) return {};
  std::string joined;
  for (const auto& entry : entries) {
    if (!joined.empty()) joined += ';';
    joined += entry;
  }
  out += "package.path = ";
  out += lua_ir::lua_string(joined);
  out += " .. ";
  out += lua_ir::lua_string(";");
  out += " .. package.path\n";
  return {};
}

void append_runtime_require(std::string& out, std::string_view package, const RuntimeImport& import) {
  out += "local " + import.alias + " = require(" + lua_ir::lua_string(package) + ")\n";
  if (import.abi) {
    // The package name comes from a standard-library manifest and may hold
    // quotes or backslashes; the whole message goes through the literal
    // writer so the file always loads.
    out += "assert(" + import.alias + ".ABI_VERSION == " + std::to_string(*import.abi) + ", " +
           lua_ir::lua_string("incompatible " + std::string(package) + " ABI") + ")\n";
  }
}

std::size_t head_global_count(HeadGlobals used) {
  std::size_t count = 0;
  // Bit i stands for kHeadGlobalNames[i], so 0b101 counts 2. Bits beyond the table are ignored, as
  // in append_head_globals, which keeps the count equal to the lines written there.
  for (std::size_t i = 0; i < kHeadGlobalNames.size(); ++i) count += (used >> i) & 1U;
  return count;
}

void append_head_globals(std::string& out, HeadGlobals used) {
  for (std::size_t i = 0; i < kHeadGlobalNames.size(); ++i) {
    if (((used >> i) & 1U) == 0) continue;
    // In Lua a new local is not in scope in its own initialiser, so the right-hand name still
    // reads the global.
    out += "local ";
    out += kHeadGlobalNames[i];
    out += " = ";
    out += kHeadGlobalNames[i];
    out += '\n';
  }
}

std::expected<std::string, std::string> bundle_prelude(const std::map<std::string, RuntimeImport>& runtime_imports,
                                                       bool uses_table_create, HeadGlobals head_globals,
                                                       const std::vector<std::filesystem::path>& directories) {
  std::string out(kBundleBanner);
  if (auto path = append_lua_search_path(out, directories); !path) return std::unexpected(path.error());
  // The map iterates in key order, which keeps the output the same whatever order the imports were
  // added in.
  for (const auto& [package, import] : runtime_imports) {
    append_runtime_require(out, package, import);
    for (const auto& [export_name, local_name] : import.members)
      out += "local " + local_name + " = " + lua_ir::lua_member(import.alias, export_name) + "\n";
  }
  if (uses_table_create) out += kTableCreateAlias;
  append_head_globals(out, head_globals);
  return out;
}

JoinedLua join_prelude_and_body(std::string prelude, lua_ir::PrintedLua body) {
  if (!body.text.empty() && !prelude.ends_with("\n\n") && !body.text.starts_with('\n')) prelude += '\n';
  // Taken after the separator is added and before the prelude can grow by the body. With "-- p\n"
  // and "x = 1\n" the shift is 6, so a mapping of 0 to 6 becomes 6 to 12.
  const std::size_t shift = prelude.size();
  for (auto& mapping : body.mappings) {
    mapping.generated_start += shift;
    mapping.generated_end += shift;
  }
  // The body is by far the larger text: it takes the prelude in front when
  // its buffer has room, rather than being copied whole.
  if (body.text.capacity() >= body.text.size() + prelude.size()) {
    body.text.insert(0, prelude);
    return {std::move(body.text), std::move(body.mappings)};
  }
  prelude += body.text;
  return {std::move(prelude), std::move(body.mappings)};
}

// Same separator and shift rules as the overload above, for a body held in pieces; the two must
// stay in step or their mappings would differ.
lua_ir::PrintedInPieces join_prelude_and_body(std::string prelude, lua_ir::PrintedInPieces body) {
  if (!body.text.empty() && !prelude.ends_with("\n\n") && !body.text.starts_with('\n')) prelude += '\n';
  const std::size_t shift = prelude.size();
  body.mappings.for_each_piece([shift](std::span<lua_ir::SourceMapping> piece) {
    for (auto& mapping : piece) {
      mapping.generated_start += shift;
      mapping.generated_end += shift;
    }
    return true;
  });
  body.text.prepend(prelude);
  return body;
}

}  // namespace kez::codegen
