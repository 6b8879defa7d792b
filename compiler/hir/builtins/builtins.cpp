/*
 * Turns the declaration files of a standard library into items plus metadata, and puts them at the
 * front of a program. The directory loader and the embedded one meet in parse_standard_library,
 * which parses and validates file after file, binds each to a runtime module if one names it, then
 * fills in helpers and language items. A trial collection checks the finished result before it is
 * handed out. Errors travel as plain text until load_builtins wraps them in a diagnostic; it
 * installs only after success. The lowering rules for builtin constructors stand apart from this
 * path.
 */
#include "compiler/hir/builtins/builtins.hpp"

#include <array>

#include "common/resources/library.hpp"
#include "compiler/resolve/decl_rules.hpp"
#include "compiler/hir/diag/diag.hpp"
#include "compiler/parser/parser.hpp"
#include "compiler/hir/collect.hpp"

namespace kez::builtins {

namespace {

// Indexed by the value of LanguageItem, so the order must match the enum: position 6 holds
// "option_unwrap_or" because OptionUnwrapOr is 6. A list that is too short still compiles and
// leaves blank keys at the end.
constexpr std::array<std::string_view, kLanguageItemCount> kKeys = {
    "option",        "option_some",      "option_none",    "option_map",    "option_unwrap",
    "option_expect", "option_unwrap_or", "option_is_some", "option_is_none", "result",
    "result_ok",     "result_err",       "result_map",     "result_unwrap", "result_expect",
    "result_unwrap_or", "result_is_ok",  "result_is_err",
};

// Changes only the bytes A to Z, independent of the locale; other bytes, such as those of UTF-8
// text, pass through.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The result points into `name` and must not outlive it. For "std::HashMap" the separator is at 3,
// so the view starts at 5 and reads "HashMap"; a name without "::" comes back whole.
std::string_view last_segment(std::string_view name) {
  std::size_t at = name.rfind("::");
  return at == std::string_view::npos ? name : name.substr(at + 2);
}

std::string declaration_failure(std::string_view path, std::string_view detail) {
  return "standard declaration " + std::string(path) + ": " + std::string(detail);
}

// Language items whose target names nothing in the standard declarations
// would leave later phases treating e.g. `Option::map` as a plain method, so
// they fail loading like every other defect of the library. Collection over
// the standard items alone binds exactly what a compile would bind there.
std::expected<void, std::string> check_language_items(StandardItems& standard) {
  ast::Program program;
  ast::Item::Module module;
  module.name = std::string(hir::kBuiltinModuleName);
  module.declaration = true;
  // The items are lent to a temporary program, while the metadata is copied because the caller
  // still needs its own.
  module.items = std::move(standard.items);
  program.items.emplace_back(std::move(module));
  program.standard = std::make_shared<const StandardMetadata>(standard.metadata);
  hir::ResolvedHir resolved = hir::collect_declarations(program);
  // Taken back before any diagnostic is looked at, so both the error return and the success return
  // leave `standard` with its items.
  standard.items = std::move(std::get<ast::Item::Module>(program.items.front()).items);
  for (const core::StructuredDiagnostic& diagnostic : resolved.diagnostics) {
    if (diagnostic.code != core::DiagnosticCode::HostBuiltinInvalid) continue;
    const std::string* path = diagnostic.argument("path");
    std::string target = path ? *path : std::string();
    // The map is keyed by target, so the target in the diagnostic leads back to the manifest key
    // for the message.
    auto item = standard.metadata.language_item_map.find(target);
    std::string_view key = item == standard.metadata.language_item_map.end() ? "" : language_item_key(item->second);
    return std::unexpected("std.toml language item `" + std::string(key) + "` names `" + target +
                           "`, which no standard declaration defines");
  }
  return {};
}

}  // namespace

std::string_view language_item_key(LanguageItem item) { return kKeys.at(static_cast<std::size_t>(item)); }

// Exact and case-sensitive search; the index of the match is the enum value.
std::optional<LanguageItem> language_item_from_key(std::string_view key) {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i] == key) return static_cast<LanguageItem>(i);
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, LanguageItem>> StandardMetadata::language_items() const {
  return {language_item_map.begin(), language_item_map.end()};
}

std::expected<StandardItems, std::string> parse_standard_library(const resources::StdLibrary& library) {
  StandardItems standard;
  for (std::size_t i = 0; i < library.declarations.size(); ++i) {
    const resources::StdSource& source = library.declarations[i];
    const std::uint32_t file = standard_file_id(i);
    standard.metadata.declaration_paths[file] = source.path;
    // A source without text is parsed as an empty file.
    std::string_view text = source.text ? std::string_view(*source.text) : std::string_view();
    auto parsed = parser::parse_with_semantic_file_and_budget(text, file, parser::kFileTokenBudget,
                                                              parser::kFileNestingBudget);
    if (!parsed) return std::unexpected(declaration_failure(source.path, parser::to_string(parsed.error())));
    ast::Program& program = *parsed;
    if (!program.body.stmts.empty() || program.body.tail) {
      return std::unexpected(
          declaration_failure(source.path, "declaration files cannot contain top-level executable statements"));
    }
    if (auto problem = resolve::validate_declaration_items(program.items, file)) {
      return std::unexpected(declaration_failure(source.path, problem->message));
    }
    // The first manifest module naming this file wins. A file that no module names gets no
    // binding, but its items are still added below.
    for (const resources::StdModule& module : library.manifest.modules) {
      if (module.declaration != source.path) continue;
      RuntimeModule binding{module.runtime,
                            module.alias ? *module.alias : ascii_lower(last_segment(module.name)),
                            module.export_name, module.abi, module.dispatch};
      // Copied into the first map, then moved into the second; the other order would store an
      // emptied binding.
      standard.metadata.by_declaration_file[file] = binding;
      standard.metadata.modules[module.name] = std::move(binding);
      break;
    }
    for (ast::Item& item : program.items) standard.items.push_back(std::move(item));
  }
  // A helper without an alias takes its manifest name unchanged, unlike modules, whose last
  // segment is lower-cased.
  for (const auto& [name, helper] : library.manifest.runtime_helpers) {
    standard.metadata.runtime_helpers[name] = RuntimeModule{
        helper.module, helper.alias ? *helper.alias : name, helper.export_name, helper.abi,
        resources::StdDispatch::Module};
  }
  // Goes in enum order, so with `option_map` (3) and `result_map` (12) both missing, the error
  // names `option_map`.
  for (std::size_t i = 0; i < kLanguageItemCount; ++i) {
    auto item = static_cast<LanguageItem>(i);
    std::optional<std::string_view> target = library.lang_item(kKeys[i]);
    if (!target) return std::unexpected("std.toml is missing language item `" + std::string(kKeys[i]) + "`");
    // Each target may serve one item only, since the map from target to item could not hold both.
    auto [at, inserted] = standard.metadata.language_item_map.try_emplace(std::string(*target), item);
    if (!inserted) {
      return std::unexpected("std.toml maps more than one language item to `" + std::string(*target) + "`");
    }
  }
  // Has to come last: it needs the items of all files and the complete language item map.
  if (auto checked = check_language_items(standard); !checked) return std::unexpected(checked.error());
  return standard;
}

std::expected<StandardItems, std::string> load_builtins_dir(const std::filesystem::path& dir) {
  auto library = resources::load_std_dir(dir);
  if (!library) return std::unexpected(library.error().message);
  return parse_standard_library(*library);
}

std::expected<StandardItems, std::string> load_embedded_builtins() {
  const auto& library = resources::embedded_std();
  if (!library) return std::unexpected(library.error().message);
  return parse_standard_library(*library);
}

void install_standard_items(ast::Program& program, StandardItems standard) {
  program.standard = std::make_shared<const StandardMetadata>(std::move(standard.metadata));
  // Chunk entries refer to items by index, and the insertion at the front shifts every item by
  // one. Statement entries index another list and stay as they are.
  for (ast::ChunkEntry& entry : program.chunks) {
    if (auto* item = std::get_if<ast::ChunkEntry::Item>(&entry)) ++item->index;
  }
  ast::Item::Module module;
  module.name = std::string(hir::kBuiltinModuleName);
  module.items = std::move(standard.items);
  module.declaration = true;
  program.items.insert(program.items.begin(), ast::Item(std::move(module)));
}

std::expected<void, hir::Diag> load_builtins(ast::Program& program,
                                             const std::optional<std::filesystem::path>& std_dir) {
  auto loaded = std_dir ? load_builtins_dir(*std_dir) : load_embedded_builtins();
  if (!loaded) return std::unexpected(hir::Diag::bare(core::DiagnosticCode::HostBuiltinInvalid, loaded.error()));
  install_standard_items(program, std::move(*loaded));
  return {};
}

// Ok and Err share one kind and differ only in the flag.
CodegenRules CodegenRules::default_rules() {
  CodegenRules rules;
  rules.rules[core::BuiltinId::None] = CodegenRule{CodegenRule::Kind::Nil, false};
  rules.rules[core::BuiltinId::Some] = CodegenRule{CodegenRule::Kind::Transparent, false};
  rules.rules[core::BuiltinId::Ok] = CodegenRule{CodegenRule::Kind::ResultConstructor, true};
  rules.rules[core::BuiltinId::Err] = CodegenRule{CodegenRule::Kind::ResultConstructor, false};
  return rules;
}

// Looks up without inserting; no value means the id has no lowering rule in this table.
std::optional<CodegenRule> CodegenRules::get(core::BuiltinId id) const {
  auto found = rules.find(id);
  if (found == rules.end()) return std::nullopt;
  return found->second;
}

}  // namespace kez::builtins
