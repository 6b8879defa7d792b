#pragma once
// Whole programs for the resolution tests from Kez texts, through the
// shared front end: a root file, module files hung below it as discovery
// would, and the embedded standard declarations as `__kez_builtin`. Also
// short text forms of the record's tables so a case can compare one string.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "compiler/hir/front_end_test_support.hpp"
#include "compiler/hir/resolved.hpp"

namespace kez::hir::testing {

inline ast::Program parse_file(const std::string& text, std::uint32_t file) {
  auto parsed = parse_source(text, file, Budgets{});
  if (!parsed) {
    ADD_FAILURE() << "fixture does not parse: " << parsed.error() << "\n" << text;
    return {};
  }
  return std::move(*parsed);
}

// Hangs a module item in by hand, for trees discovery never builds (a
// module that is not public, two modules of one name); its text is parsed
// as `file`. The parent, "" for the root, must be there already.
inline void hang_module(ast::Program& program, const std::string& parent, const std::string& name,
                        const std::string& text, std::uint32_t file, bool is_pub = true) {
  std::vector<ast::Item>* items = &program.items;
  for (const std::string& segment : parent.empty() ? std::vector<std::string>{} : split_path(parent)) {
    std::vector<ast::Item>* inner = nullptr;
    for (ast::Item& item : *items) {
      auto* module = std::get_if<ast::Item::Module>(&item);
      if (module && module->name == segment) inner = &module->items;
    }
    if (inner == nullptr) {
      ADD_FAILURE() << "no module " << parent;
      return;
    }
    items = inner;
  }
  ast::Program parsed = parse_file(text, file);
  ast::Item::Module module;
  module.name = name;
  module.items = std::move(parsed.items);
  module.body = std::move(parsed.body);
  module.chunks = std::move(parsed.chunks);
  module.is_pub = is_pub;
  module.file_backed = true;
  items->push_back(ast::Item(std::move(module)));
}

// The shared front end (front_end_test_support.hpp) up to the standard
// declarations, or without them; a failure fails the test.
inline ast::Program build_program(const std::string& root, const std::vector<ModuleSource>& modules = {},
                                  bool with_std = true) {
  auto front = front_end(root, modules, with_std ? Until::Loaded : Until::Parsed);
  if (!front) {
    ADD_FAILURE() << front.error();
    return {};
  }
  return std::move(front->program);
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
