#pragma once
// The compiler's view of the standard library: its declaration files parsed
// into ordinary items, the record of which Lua runtime module serves which
// declaration file, the runtime helpers and the language items; and the
// rules for lowering the builtin constructors Some, None, Ok and Err.
//
// Folder compiler/hir/builtins, namespace kez::builtins: built into the
// kez_hir library, since the resolved program in compiler/hir/ holds the
// metadata and loading the items runs declaration collection. The files
// themselves come from common/resources/.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/core/core.hpp"
#include "common/resources/manifest.hpp"
#include "compiler/ast/ast.hpp"

namespace kez::resources {
struct StdLibrary;
}
namespace kez::hir {
struct Diag;
}

namespace kez::builtins {

// The value fixes the order in which the manifest is searched.
enum class LanguageItem : std::uint8_t {
  Option = 0,
  OptionSome = 1,
  OptionNone = 2,
  OptionMap = 3,
  OptionUnwrap = 4,
  OptionExpect = 5,
  OptionUnwrapOr = 6,
  OptionIsSome = 7,
  OptionIsNone = 8,
  Result = 9,
  ResultOk = 10,
  ResultErr = 11,
  ResultMap = 12,
  ResultUnwrap = 13,
  ResultExpect = 14,
  ResultUnwrapOr = 15,
  ResultIsOk = 16,
  ResultIsErr = 17,
};
inline constexpr std::size_t kLanguageItemCount = 18;

// The manifest key of an item, e.g. "option_some".
std::string_view language_item_key(LanguageItem item);
std::optional<LanguageItem> language_item_from_key(std::string_view key);

struct RuntimeModule {
  std::string module;  // the Lua module to load
  std::string alias;   // the local name generated Lua keeps it under
  std::optional<std::string> export_name;
  std::optional<std::uint32_t> abi;
  resources::StdDispatch dispatch = resources::StdDispatch::Module;
  friend bool operator==(const RuntimeModule&, const RuntimeModule&) = default;
};

struct StandardMetadata {
  std::map<std::uint32_t, RuntimeModule> by_declaration_file;
  std::map<std::string, RuntimeModule, std::less<>> modules;
  std::map<std::string, RuntimeModule, std::less<>> runtime_helpers;
  std::map<std::string, LanguageItem, std::less<>> language_item_map;
  // Each declaration file's path, relative to the library's root, by the
  // file id its items carry.
  std::map<std::uint32_t, std::string> declaration_paths;

  // Every (target text, item) in ascending target order.
  std::vector<std::pair<std::string, LanguageItem>> language_items() const;
  friend bool operator==(const StandardMetadata&, const StandardMetadata&) = default;
};

// File id of the i-th standard declaration file: counts down from the top
// of the 32-bit range so it never meets a program file's id.
inline constexpr std::uint32_t standard_file_id(std::size_t index) {
  return static_cast<std::uint32_t>(0xFFFFFFFFu - index);
}

struct StandardItems {
  std::vector<ast::Item> items;
  StandardMetadata metadata;
};

std::expected<StandardItems, std::string> parse_standard_library(const resources::StdLibrary& library);
std::expected<StandardItems, std::string> load_builtins_dir(const std::filesystem::path& dir);
std::expected<StandardItems, std::string> load_embedded_builtins();

// Hangs the standard items into `program` as the declaration module
// `__kez_builtin` at item 0 (chunk indices of items move up by one) and
// stores the metadata, replacing an earlier one.
void install_standard_items(ast::Program& program, StandardItems standard);

// Loads from `std_dir` when given, else the embedded copy, and installs the
// result. A failure is a code-402 diagnostic carrying the error text, with
// no position; the program is left untouched then.
std::expected<void, hir::Diag> load_builtins(ast::Program& program,
                                             const std::optional<std::filesystem::path>& std_dir);

// How a builtin constructor lowers to Lua.
struct CodegenRule {
  enum class Kind : std::uint8_t { Nil = 0, Transparent = 1, ResultConstructor = 2 };
  Kind kind = Kind::Nil;
  bool ok = false;  // ResultConstructor only: "ok" when set, "err" when clear
  friend bool operator==(const CodegenRule&, const CodegenRule&) = default;
};

struct CodegenRules {
  struct Hash {
    std::size_t operator()(core::BuiltinId id) const { return static_cast<std::size_t>(id); }
  };
  // Looked up only, never iterated into output.
  std::unordered_map<core::BuiltinId, CodegenRule, Hash> rules;

  static CodegenRules default_rules();
  std::optional<CodegenRule> get(core::BuiltinId id) const;
};

}  // namespace kez::builtins
