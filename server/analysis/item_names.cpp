#include "server/analysis/item_names.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "server/syntax/ast.hpp"

namespace kez::analysis {

namespace {

using syntax::SyntaxKind;
using syntax::SyntaxNode;
using syntax::SyntaxToken;

std::string in_backticks(std::string_view text) { return "`" + std::string(text) + "`"; }

std::string joined(const std::vector<std::string>& segments) {
  std::string out;
  for (const std::string& segment : segments) out += (out.empty() ? "" : "::") + segment;
  return out;
}

// Names kezc takes as types of its own when the program defines nothing of
// that name.
bool is_primitive_type(std::string_view name) {
  static constexpr std::array<std::string_view, 15> kNames = {"i8",  "u8",  "i16",   "i32",   "i64",
                                                             "u16", "u32", "u64",   "isize", "usize",
                                                             "f32", "f64", "bool",  "Box",   "str"};
  return std::ranges::find(kNames, name) != kNames.end() || core::builtin_type(name).has_value();
}

bool is_item(SyntaxKind kind) {
  switch (kind) {
    case SyntaxKind::FnDecl:
    case SyntaxKind::StructDecl:
    case SyntaxKind::EnumDecl:
    case SyntaxKind::TraitDecl:
    case SyntaxKind::ImplDecl:
    case SyntaxKind::ExternBlock:
    case SyntaxKind::ExternFnDecl:
    case SyntaxKind::TraitMethodSig:
    case SyntaxKind::AnnotationDecl:
    case SyntaxKind::UseDecl:
      return true;
    default:
      return false;
  }
}

// An item under a `cfg` attribute may be left out of the build; what it
// names is then no concern of kezc's.
bool under_cfg(const SyntaxNode& node) {
  for (const SyntaxNode& ancestor : node.ancestors()) {
    if (!is_item(ancestor.kind())) continue;
    for (const SyntaxNode& child : ancestor.children()) {
      if (child.kind() == SyntaxKind::Attribute && child.text().find("cfg") != std::string_view::npos) return true;
    }
  }
  return false;
}

// The generic parameters the items around `node` declare, and whether it
// lies in a bound (kezc reports an unknown trait there in words of its own).
struct TypeScope {
  std::vector<std::string> generics;
  bool in_bound = false;
};

TypeScope scope_of(const SyntaxNode& node) {
  TypeScope out;
  for (const SyntaxNode& ancestor : node.ancestors()) {
    if (ancestor.kind() == SyntaxKind::GenericParam || ancestor.kind() == SyntaxKind::WhereClause) {
      out.in_bound = true;
    }
    if (!is_item(ancestor.kind())) continue;
    for (const SyntaxNode& child : ancestor.children()) {
      if (child.kind() != SyntaxKind::GenericParams) continue;
      for (const SyntaxNode& param : child.children()) {
        if (param.kind() != SyntaxKind::GenericParam) continue;
        if (auto name = syntax::ast::token(param, SyntaxKind::Ident)) out.generics.emplace_back(name->text());
      }
    }
  }
  return out;
}

class ItemNames {
 public:
  ItemNames(const DefMap& def_map, const StdLibraryIndex* library, ModuleId module)
      : def_map_(def_map), library_(library), module_(module) {}

  bool import_resolves(const std::vector<std::string>& path) const {
    if (path.empty()) return true;
    if (def_map_.resolve_path(module_, path, ResolveMode::Outward) != nullptr) return true;
    const std::string& head = path.front();
    // A path into the standard declarations is the standard library's.
    if (!def_map_.name_is_defined_lexically(module_, head) && is_standard(head)) return true;
    if (path.size() < 2) return false;
    const std::span<const std::string> prefix(path.data(), path.size() - 1);
    const Definition* owner = def_map_.resolve_path(module_, prefix, ResolveMode::Outward);
    // A member of a type: a variant, or (through an impl) a method, which
    // kezc lets an import name.
    return owner != nullptr && !owner->target_module;
  }

  bool type_resolves(const std::vector<std::string>& path, const TypeScope& scope) const {
    if (path.size() == 1) {
      const std::string& name = path.front();
      if (name == "Self" || name == "_") return true;
      if (std::ranges::find(scope.generics, name) != scope.generics.end()) return true;
      if (def_map_.name_is_defined_lexically(module_, name)) return true;
      return is_primitive_type(name) || is_standard(name) || core::builtin_trait(name).has_value();
    }
    if (def_map_.resolve_path_in(module_, path, Namespace::Type, false) != nullptr) return true;
    const std::string& head = path.front();
    if (head == "Self" || std::ranges::find(scope.generics, head) != scope.generics.end()) return true;
    return !def_map_.name_is_defined_lexically(module_, head) && is_standard(head);
  }

 private:
  bool is_standard(const std::string& name) const {
    if (core::builtin_type(name)) return true;
    if (library_ == nullptr) return false;
    return library_->type_named(name) != nullptr || library_->function_named(name) != nullptr;
  }

  const DefMap& def_map_;
  const StdLibraryIndex* library_;
  ModuleId module_;
};

core::TextRange span_of(const std::vector<SyntaxToken>& tokens) {
  return core::TextRange(tokens.front().text_range().start, tokens.back().text_range().end);
}

}  // namespace

std::vector<ItemNameFinding> item_name_findings(const DefMap& def_map, const StdLibraryIndex* library, FileId file,
                                                const SyntaxNode& root, const ItemTree& tree) {
  std::vector<ItemNameFinding> out;
  const std::optional<ModuleId> module = def_map.module_for_file(file);
  if (!module) return out;
  const ItemNames names(def_map, library, *module);
  for (const auto& event : root.preorder()) {
    if (event.kind != syntax::WalkEventKind::Enter) continue;
    const SyntaxNode& node = event.element;
    if (node.kind() == SyntaxKind::UseDecl) {
      syntax::ast::UseImportIter imports(node);
      while (auto import = imports.next()) {
        if (import->segments.empty()) continue;
        Import written;
        for (const SyntaxToken& segment : import->segments) written.path.emplace_back(segment.text());
        if (import->alias) written.alias = std::string(import->alias->text());
        // Only what the build keeps: the tree leaves out what `cfg` removes.
        if (std::ranges::find(tree.imports(), written) == tree.imports().end()) continue;
        if (names.import_resolves(written.path)) continue;
        out.push_back(ItemNameFinding{"cannot resolve name " + in_backticks(joined(written.path)),
                                      span_of(import->segments)});
      }
      continue;
    }
    if (node.kind() != SyntaxKind::PathType) continue;
    std::vector<SyntaxToken> segments;
    bool broken = false;
    for (const auto& element : node.children_with_tokens()) {
      const auto token = element.as_token();
      if (!token) continue;
      if (token->kind() == SyntaxKind::Ident) {
        segments.push_back(*token);
      } else if (token->kind() != SyntaxKind::ColonColon && !syntax::is_trivia(token->kind())) {
        broken = true;
      }
    }
    if (segments.empty() || broken) continue;
    const TypeScope scope = scope_of(node);
    if (scope.in_bound || under_cfg(node)) continue;
    std::vector<std::string> path;
    for (const SyntaxToken& segment : segments) path.emplace_back(segment.text());
    if (names.type_resolves(path, scope)) continue;
    out.push_back(ItemNameFinding{"cannot resolve name " + in_backticks(joined(path)), span_of(segments)});
  }
  return out;
}

}  // namespace kez::analysis
