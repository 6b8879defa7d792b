#pragma once
// Builds whole programs for the resolution tests from Kez texts: a root
// file, module files hung below it as discovery would, and the embedded
// standard declarations as `__kez_builtin`. Also short text forms of the
// record's tables so a case can compare one string.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "compiler/resolve/decl_rules.hpp"
#include "compiler/parser/parser.hpp"
#include "compiler/hir/builtins/builtins.hpp"
#include "compiler/hir/collect.hpp"
#include "compiler/hir/resolved.hpp"

namespace kez::hir::testing {

struct ModuleSource {
  std::string path;  // "a" or "a::b"; parents listed before children
  std::string text;
  bool on_disk = true;  // discovered modules are visible outside their parent
};

inline ast::Program parse_file(const std::string& text, std::uint32_t file) {
  auto parsed = parser::parse_with_semantic_file_and_budget(text, file, parser::kFileTokenBudget,
                                                            parser::kFileNestingBudget);
  if (!parsed) {
    ADD_FAILURE() << "fixture does not parse: " << parser::to_string(parsed.error()) << "\n" << text;
    return {};
  }
  resolve::set_file_items(parsed->items, file);
  resolve::set_file_block(parsed->body, file);
  return std::move(*parsed);
}

inline std::vector<ast::Item>* find_module_items(std::vector<ast::Item>& items, const std::vector<std::string>& path,
                                                 std::size_t depth) {
  if (depth == path.size()) return &items;
  for (ast::Item& item : items) {
    auto* module = std::get_if<ast::Item::Module>(&item);
    if (module && module->name == path[depth]) return find_module_items(module->items, path, depth + 1);
  }
  return nullptr;
}

// Module files get file ids 1, 2, ... in the order given.
inline ast::Program build_program(const std::string& root, const std::vector<ModuleSource>& modules = {},
                                  bool with_std = true) {
  ast::Program program = parse_file(root, 0);
  std::uint32_t file = 1;
  for (const ModuleSource& source : modules) {
    std::vector<std::string> path = split_path(source.path);
    std::string name = path.back();
    path.pop_back();
    std::vector<ast::Item>* parent = find_module_items(program.items, path, 0);
    if (!parent) {
      ADD_FAILURE() << "no parent module for " << source.path;
      continue;
    }
    ast::Program parsed = parse_file(source.text, file++);
    ast::Item::Module module;
    module.name = name;
    module.items = std::move(parsed.items);
    module.body = std::move(parsed.body);
    module.chunks = std::move(parsed.chunks);
    module.is_pub = source.on_disk;
    module.file_backed = true;
    parent->push_back(ast::Item(std::move(module)));
  }
  if (with_std) {
    auto loaded = builtins::load_builtins(program, std::nullopt);
    if (!loaded) ADD_FAILURE() << "embedded standard library fails: " << loaded.error().message;
  }
  return program;
}

inline std::string kind_name(const DefKind& kind) {
  switch (kind.tag) {
    case DefKind::Tag::Annotation: return "Annotation";
    case DefKind::Tag::Function: return "Function";
    case DefKind::Tag::Struct: return "Struct";
    case DefKind::Tag::Enum: return "Enum";
    case DefKind::Tag::Variant: return "Variant";
    case DefKind::Tag::Trait: return "Trait";
    case DefKind::Tag::TraitMethod: return "TraitMethod";
    case DefKind::Tag::Method: return "Method";
    case DefKind::Tag::ExternFunction: return "Extern";
  }
  return "?";
}

// "name:Kind@module" per definition from `first` on, one per line; owners
// and extern ids follow the kind in brackets.
inline std::string dump_defs(const ResolvedHir& hir, std::uint32_t first = 0) {
  std::ostringstream out;
  for (std::size_t i = first; i < hir.defs.size(); ++i) {
    const DefData& def = hir.defs[i];
    out << i << " " << def.name << ":" << kind_name(def.kind);
    switch (def.kind.tag) {
      case DefKind::Tag::Variant:
      case DefKind::Tag::TraitMethod:
      case DefKind::Tag::Method: out << "[" << def.kind.owner().value << "]"; break;
      case DefKind::Tag::ExternFunction: out << "[x" << def.kind.extern_id().value << "]"; break;
      default: break;
    }
    out << "@" << def.module.value << (def.is_public ? " pub" : "") << "\n";
  }
  return out.str();
}

// Each diagnostic as "code name=value ...".
inline std::string dump_diagnostics(const ResolvedHir& hir) {
  std::ostringstream out;
  for (const core::StructuredDiagnostic& diagnostic : hir.diagnostics) {
    out << static_cast<int>(diagnostic.code);
    for (const core::DiagnosticArgument& argument : diagnostic.arguments) {
      out << " " << argument.name << "=" << argument.value;
    }
    out << "\n";
  }
  return out.str();
}

// The first definition with this name, or a failed test.
inline DefId def_named(const ResolvedHir& hir, std::string_view name, std::uint32_t first = 0) {
  for (std::size_t i = first; i < hir.defs.size(); ++i) {
    if (hir.defs[i].name == name) return DefId{static_cast<std::uint32_t>(i)};
  }
  ADD_FAILURE() << "no definition named " << name;
  return DefId{0};
}

inline ModuleId module_at(const ResolvedHir& hir, std::string_view path) {
  for (const ModuleData& module : hir.modules) {
    if (module.path.to_string() == path) return module.id;
  }
  ADD_FAILURE() << "no module " << path;
  return ModuleId{0};
}

// Number of leading definitions the standard declarations take: the
// program's own items are allocated from here on (the members of both come
// later, in their own walks).
inline std::uint32_t first_user_def(const ResolvedHir& hir) {
  auto builtin = hir.builtin_module();
  if (!builtin) return 0;
  std::uint32_t count = 0;
  while (count < hir.defs.size() && hir.defs[count].module == *builtin) ++count;
  return count;
}

inline std::string describe(const ResolvedHir& hir, const std::optional<ResolvedTarget>& target) {
  if (!target) return "none";
  std::ostringstream out;
  switch (target->tag) {
    case ResolvedTarget::Tag::Def: {
      const DefData& def = hir.def(target->as_def());
      out << kind_name(def.kind) << " " << def.name << "@" << hir.module(def.module).path.to_string();
      return out.str();
    }
    case ResolvedTarget::Tag::Module: return "module " + hir.module(target->as_module()).path.to_string();
    default: out << *target; return out.str();
  }
}

}  // namespace kez::hir::testing
