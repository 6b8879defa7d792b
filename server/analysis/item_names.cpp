#include "server/analysis/item_names.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "common/text/integer_literal.hpp"
#include "common/text/lua_literal.hpp"
#include "server/analysis/method_visibility.hpp"
#include "server/analysis/type_lowering.hpp"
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

// The ranges of the items the build keeps: the item tree is lowered under
// the project's configuration and leaves out what `cfg` removes.
using KeptItems = std::set<std::pair<std::uint32_t, std::uint32_t>>;

KeptItems kept_items(const ItemTree& tree) {
  KeptItems out;
  std::vector<const ItemTreeItem*> pending;
  for (const ItemTreeItem& item : tree.items()) pending.push_back(&item);
  while (!pending.empty()) {
    const ItemTreeItem* item = pending.back();
    pending.pop_back();
    out.emplace(item->range().start, item->range().end);
    for (const ItemTreeItem& child : item->children()) pending.push_back(&child);
  }
  return out;
}

// An item under a `cfg` attribute that the build leaves out: what it names
// is then no concern of kezc's. One the build keeps is checked as kezc
// checks it; an item the tree does not list counts as left out.
bool under_cfg(const SyntaxNode& node, const KeptItems& kept) {
  for (const SyntaxNode& ancestor : node.ancestors()) {
    // A field or variant carries a `cfg` of its own, and the tree lists the
    // ones the build keeps as it lists items.
    const bool member = ancestor.kind() == SyntaxKind::FieldDecl || ancestor.kind() == SyntaxKind::EnumVariant;
    if (!is_item(ancestor.kind()) && !member) continue;
    for (const SyntaxNode& child : ancestor.children()) {
      if (child.kind() != SyntaxKind::Attribute || child.text().find("cfg") == std::string_view::npos) continue;
      const core::TextRange range = ancestor.text_range();
      if (!kept.contains({range.start, range.end})) return true;
    }
  }
  return false;
}

// The generic parameters the items around `node` declare, and whether it
// lies in a bound (kezc reports an unknown trait there in words of its own).
struct TypeScope {
  std::vector<std::string> generics;
  bool in_bound = false;
  bool in_annotation = false;
};

std::vector<std::string> own_generics(const SyntaxNode& item);

TypeScope scope_of(const SyntaxNode& node) {
  TypeScope out;
  for (const SyntaxNode& ancestor : node.ancestors()) {
    if (ancestor.kind() == SyntaxKind::GenericParam || ancestor.kind() == SyntaxKind::WhereClause) {
      out.in_bound = true;
    }
    if (ancestor.kind() == SyntaxKind::AnnotationDecl) out.in_annotation = true;
    if (!is_item(ancestor.kind())) continue;
    std::vector<std::string> own = own_generics(ancestor);
    out.generics.insert(out.generics.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
  }
  return out;
}

class ItemNames {
 public:
  ItemNames(const DefMap& def_map, const StdLibraryIndex* library, const MemberIndex* members, ModuleId module)
      : def_map_(def_map), library_(library), members_(members), module_(module) {}

  bool import_resolves(const std::vector<std::string>& path) const {
    if (path.empty()) return true;
    if (def_map_.resolve_path(module_, path, ResolveMode::Outward) != nullptr) return true;
    const std::string& head = path.front();
    // A path into the standard declarations is the standard library's:
    // a standard name itself, or a variant or method of a standard type,
    // since nothing else lies behind one (`use print::Color;` reaches
    // nothing).
    if (!def_map_.name_is_defined_lexically(module_, head) && is_standard(head)) {
      if (path.size() == 1 || library_ == nullptr) return true;
      return path.size() == 2 && library_->type_named(head) != nullptr &&
             (standard_member(head, path.back()) || standard_variant(head, path.back()));
    }
    if (path.size() < 2) return false;
    const std::span<const std::string> prefix(path.data(), path.size() - 1);
    const Definition* owner = def_map_.resolve_path(module_, prefix, ResolveMode::Outward);
    if (owner != nullptr && owner->target_module) {
      return reach_in_module(def_map_, library_, *owner->target_module, path.back()).found();
    }
    if (owner == nullptr) {
      const auto fallback = owner_through_module(def_map_, library_, module_, prefix);
      if (!fallback) return false;
      if (fallback->def == nullptr) {
        return library_ == nullptr || standard_member(fallback->standard, path.back()) ||
               standard_variant(fallback->standard, path.back());
      }
      owner = fallback->def;
    }
    // A member of a type: a variant, or (through an impl) a method, which
    // kezc lets an import name; one the type lacks reaches nothing.
    if (owner->kind == DefinitionKind::Struct || owner->kind == DefinitionKind::Enum ||
        owner->kind == DefinitionKind::Trait) {
      return names_member(*owner, path.back());
    }
    return true;
  }

  // Whether the module's import of `name` is one kezc refuses (it reaches
  // nothing, or nothing it may reach from here): kezc then binds the name
  // to nothing in every namespace, even where the editor's map found the
  // private definition the import names.
  bool failed_import(const std::string& name) const {
    const ModuleData* data = def_map_.module(module_);
    if (data == nullptr) return false;
    const auto import = data->import_names.find(name);
    if (import == data->import_names.end()) return false;
    return !import_resolves(import->second) || private_item(import->second, Namespace::Value) ||
           private_item(import->second, Namespace::Type);
  }

  // A path in a body whose first segment such an import binds: kezc
  // reaches nothing through it, privacy aside.
  bool through_failed_import(const std::vector<std::string>& path) const {
    return path.size() >= 2 && failed_import(path.front());
  }

  bool type_resolves(const std::vector<std::string>& path, const TypeScope& scope) const {
    if (path.size() == 1) {
      const std::string& name = path.front();
      if (name == "Self" || name == "_") return true;
      if (std::ranges::find(scope.generics, name) != scope.generics.end()) return true;
      // An annotation's parameter may be written `List<T>`, kezc's name for
      // a list there.
      if (name == "List" && scope.in_annotation) return true;
      // A name an import kezc refuses binds is no type to it, whatever
      // the import reached; only the names it knows by their text remain.
      if (failed_import(name)) return is_primitive_type(name);
      if (def_map_.name_is_defined_lexically(module_, name) && names_type_here(name)) return true;
      // A standard function's name is no type (`-> print`), and neither is
      // a built-in trait's outside a bound (`-> ToString`, `&dyn Display`).
      return is_primitive_type(name) || is_standard_type(name);
    }
    if (def_map_.resolve_path_in(module_, path, Namespace::Type, false) != nullptr) return true;
    const std::string& head = path.front();
    const std::vector<std::string> prefix(path.begin(), path.end() - 1);
    if (const Definition* owner = def_map_.resolve_path_in(module_, prefix, Namespace::Type, false);
        owner != nullptr && (owner->kind == DefinitionKind::Struct || owner->kind == DefinitionKind::Enum ||
                             owner->kind == DefinitionKind::Trait)) {
      return names_member(*owner, path.back());
    }
    if (head == "Self" || std::ranges::find(scope.generics, head) != scope.generics.end()) return true;
    // A module's name that is none of its own kezc looks up further out, as
    // a bare name there: the root's types, then the standard ones.
    if (const auto through = through_module(path)) {
      if (through->own != nullptr) return false;
      if (through->at_root != nullptr) return in_namespace(through->at_root->kind, Namespace::Type);
      return is_standard_type(path.back());
    }
    // Through a standard name kezc reaches only a variant or a method, which
    // is no type either (`print::Point`, `Vec::foo`, `Vec::len::x`); without
    // the library's index nothing can be told.
    return library_ == nullptr && !def_map_.name_is_defined_lexically(module_, head) && is_standard(head);
  }

  // kezc's word for a definition that is no type.
  static std::optional<std::string_view> word_of(DefinitionKind kind) {
    switch (kind) {
      case DefinitionKind::Function:
      case DefinitionKind::ExternFunction: return "a function";
      case DefinitionKind::Method: return "a method";
      case DefinitionKind::Variant: return "a variant";
      case DefinitionKind::Annotation: return "an annotation";
      default: return std::nullopt;
    }
  }

  // The definitions a `use` brought in under `name`: nullopt when no import
  // binds it, empty when the import reached nothing (reported at the
  // import).
  std::optional<std::span<const DefId>> imported_definitions(const std::string& name) const {
    const ModuleData* data = def_map_.module(module_);
    if (data == nullptr || !data->import_names.contains(name)) return std::nullopt;
    const auto ids = data->scope.find(name);
    const auto count = data->imported.find(name);
    if (ids == data->scope.end() || count == data->imported.end()) return std::span<const DefId>{};
    const std::size_t imported = std::min<std::size_t>(count->second, ids->second.size());
    return std::span<const DefId>(ids->second).last(imported);
  }

  // Whether some impl has a method of this name. Which type the impl is for
  // is not asked.
  bool impl_method_named(const std::string& name) const {
    return std::ranges::any_of(def_map_.definitions(), [&](const Definition& def) {
      if (def.kind != DefinitionKind::Method || def.name != name || !def.owner) return false;
      const Definition* impl = def_map_.definition(*def.owner);
      return impl != nullptr && impl->kind == DefinitionKind::Impl;
    });
  }

  // What a written type's path reaches when that is no type, as kezc words
  // it ("a function", "a method", "a variant"): an imported function or
  // variant, or a member reached through a type. Nothing when the path
  // reaches a type, or nothing at all (that is an unresolved name).
  std::optional<std::string_view> non_type_word(const std::vector<std::string>& path, const TypeScope& scope) const {
    if (path.size() == 1 && failed_import(path.front())) return std::nullopt;
    if (path.size() == 1) {
      const std::string& name = path.front();
      if (std::ranges::find(scope.generics, name) != scope.generics.end()) return std::nullopt;
      const auto imported = imported_definitions(name);
      if (!imported) return std::nullopt;
      std::optional<std::string_view> word;
      for (const DefId id : *imported) {
        const Definition* def = def_map_.definition(id);
        if (def == nullptr) return std::nullopt;
        const std::optional<std::string_view> own = word_of(def->kind);
        // An import that also reaches a type (or a module, kezc's own
        // refusal) is judged as that.
        if (!own) return std::nullopt;
        if (!word) word = own;
      }
      return word;
    }
    const std::string& head = path.front();
    if (head == "Self" || std::ranges::find(scope.generics, head) != scope.generics.end()) return std::nullopt;
    if (def_map_.resolve_path_in(module_, path, Namespace::Type, false) != nullptr) return std::nullopt;
    const std::vector<std::string> prefix(path.begin(), path.end() - 1);
    if (const Definition* owner = def_map_.resolve_path_in(module_, prefix, Namespace::Type, false);
        owner != nullptr && (owner->kind == DefinitionKind::Struct || owner->kind == DefinitionKind::Enum ||
                             owner->kind == DefinitionKind::Trait)) {
      // A field is no member kezc names here: a method of the same name
      // still is one.
      if (const Definition* member = def_map_.resolve_member(owner->id, path.back())) {
        if (const auto word = word_of(member->kind)) return word;
      }
      return impl_method_named(path.back()) ? std::optional<std::string_view>("a method") : std::nullopt;
    }
    if (path.size() != 2 || library_ == nullptr || def_map_.name_is_defined_lexically(module_, head)) return std::nullopt;
    for (const StdMember& member : library_->members()) {
      if (member.owner != head || member.name != path.back()) continue;
      if (member.kind == StdMemberKind::Variant) return "a variant";
      if (member.kind == StdMemberKind::Method || member.kind == StdMemberKind::AssociatedFunction) return "a method";
    }
    return std::nullopt;
  }

  // Whether a name the module's scope holds is one kezc takes for a type
  // there: an import wins over everything, and reaches a definition of any
  // kind (the type it gives is kezc's to judge) or a module, which is no
  // type; otherwise only the module's or the root's own types count, not a
  // module or a function of that name.
  bool names_type_here(const std::string& name) const {
    if (const auto imported = imported_definitions(name)) {
      // An import that reached nothing is reported at the import.
      if (imported->empty()) return true;
      return std::ranges::any_of(*imported, [&](DefId id) {
        const Definition* def = def_map_.definition(id);
        return def == nullptr || def->kind != DefinitionKind::Module;
      });
    }
    return def_map_.name_is_defined_in(module_, name, Namespace::Type);
  }

  // Whether `Owner::name` reaches a member kezc lets a written type name:
  // a variant, a trait's method or a method of an impl; a field is none.
  bool names_member(const Definition& owner, const std::string& name) const {
    if (const Definition* member = def_map_.resolve_member(owner.id, name)) {
      if (member->kind != DefinitionKind::Field) return true;
    }
    return type_method_named(owner.name, name);
  }

  // Whether an impl for a type of this name has the method, or implements
  // a trait that has it (a default method is the type's too). Types are
  // told apart by their last segment only, so a namesake in another
  // module may keep a path from being refused, never refuse one.
  bool type_method_named(const std::string& type, const std::string& name) const {
    const auto last_segment = [](std::string_view text) {
      while (!text.empty() && (text.front() == '&' || text.front() == ' ')) text.remove_prefix(1);
      text = text.substr(0, text.find('<'));
      const std::size_t colons = text.rfind("::");
      return colons == std::string_view::npos ? text : text.substr(colons + 2);
    };
    return std::ranges::any_of(def_map_.definitions(), [&](const Definition& impl) {
      if (impl.kind != DefinitionKind::Impl) return false;
      const auto* signature = std::get_if<ImplSignature>(&impl.signature().value);
      if (signature == nullptr || !signature->self_ty.syntax || last_segment(signature->self_ty.syntax->text) != type) {
        return false;
      }
      if (def_map_.resolve_member(impl.id, name) != nullptr) return true;
      if (!signature->trait_ref || !signature->trait_ref->syntax) return false;
      const std::string_view trait = last_segment(signature->trait_ref->syntax->text);
      return std::ranges::any_of(def_map_.definitions(), [&](const Definition& def) {
        return def.kind == DefinitionKind::Trait && def.name == trait && def_map_.resolve_member(def.id, name) != nullptr;
      });
    });
  }

  // Whether a struct literal's path certainly names what is no struct and
  // no variant: a function, or an enum itself.
  bool names_no_struct(const std::vector<std::string>& path) const {
    if (const Definition* type = def_map_.resolve_path_in(module_, path, Namespace::Type, false)) {
      return type->kind == DefinitionKind::Enum;
    }
    const Definition* value = def_map_.resolve_path_in(module_, path, Namespace::Value, false);
    if (value != nullptr) {
      return value->kind == DefinitionKind::Function || value->kind == DefinitionKind::ExternFunction;
    }
    return path.size() == 1 && imports_a_module(path.front());
  }

  // Whether the module's import of the name binds a module: kezc takes an
  // imported name for the import's target in every namespace.
  bool imports_a_module(std::string_view name) const {
    const ModuleData* data = def_map_.module(module_);
    if (data == nullptr) return false;
    const auto count = data->imported.find(name);
    const auto ids = data->scope.find(name);
    if (count == data->imported.end() || ids == data->scope.end() || count->second == 0 ||
        count->second > ids->second.size()) {
      return false;
    }
    const Definition* first = def_map_.definition(ids->second[ids->second.size() - count->second]);
    return first != nullptr && first->target_module.has_value();
  }

  // The fields of the struct or record variant a struct pattern names, and
  // the words kezc names it with; an empty label when the path names
  // neither for certain. `not_record` tells a variant without named fields.
  std::vector<const Definition*> record_fields(const std::vector<std::string>& path, std::string& label,
                                               bool& not_record) const {
    std::vector<const Definition*> out;
    if (path.empty()) return out;
    const Definition* record = nullptr;
    const auto type_at = [&](const std::vector<std::string>& written) {
      const Definition* found = def_map_.resolve_path_in(module_, written, Namespace::Type, false);
      return found != nullptr ? found : type_further_out(written);
    };
    if (const Definition* type = type_at(path); type != nullptr && type->kind == DefinitionKind::Struct) {
      record = type;
      label = "struct " + in_backticks(type->name);
    } else if (path.size() >= 2) {
      const std::vector<std::string> prefix(path.begin(), path.end() - 1);
      const Definition* owner = type_at(prefix);
      const Definition* variant = owner != nullptr && owner->kind == DefinitionKind::Enum
                                      ? def_map_.resolve_member(owner->id, path.back())
                                      : nullptr;
      const auto* shape = variant != nullptr ? std::get_if<VariantSignature>(&variant->signature().value) : nullptr;
      if (shape == nullptr) return out;
      if (shape->shape != VariantShape::Record) {
        // A tuple or unit variant has no fields a record pattern could
        // read; kezc refuses the pattern whole.
        label = "variant " + in_backticks(owner->name + "::" + variant->name);
        not_record = true;
        return out;
      }
      record = variant;
      label = "variant " + in_backticks(owner->name + "::" + variant->name);
    }
    if (record == nullptr) return out;
    if (const auto found = def_map_.members().find(record->id); found != def_map_.members().end()) {
      for (DefId id : found->second) {
        const Definition* member = def_map_.definition(id);
        if (member != nullptr && member->kind == DefinitionKind::Field) out.push_back(member);
      }
    }
    return out;
  }

  // Whether a bound's path names a trait: one of the program's, or a
  // built-in one.
  bool names_trait(const std::vector<std::string>& path) const {
    if (const Definition* def = def_map_.resolve_path_in(module_, path, Namespace::Type, false)) {
      return def->kind == DefinitionKind::Trait;
    }
    if (const Definition* def = type_further_out(path)) return def->kind == DefinitionKind::Trait;
    return core::builtin_trait(joined(path)).has_value();
  }

  // A path through a module, and what kezc finds of its last name: the
  // module's own definition, or else the root's, which kezc looks up as a
  // bare name when the module holds nothing of it. Empty for a path whose
  // prefix names no module.
  struct ThroughModule {
    const Definition* own;
    const Definition* at_root;
  };
  std::optional<ThroughModule> through_module(const std::vector<std::string>& path) const {
    if (path.size() < 2) return std::nullopt;
    const std::span<const std::string> prefix(path.data(), path.size() - 1);
    const Definition* holder = def_map_.resolve_path_in(module_, prefix, Namespace::Module, false);
    if (holder == nullptr || !holder->target_module) return std::nullopt;
    if (const Definition* own = def_map_.resolve_qualified(*holder->target_module, path.back())) {
      return ThroughModule{own, nullptr};
    }
    return ThroughModule{nullptr, def_map_.resolve_qualified(def_map_.root_module(), path.back())};
  }

  // The root's own type a path through a module reaches when the module
  // has nothing of that name.
  const Definition* type_further_out(const std::vector<std::string>& path) const {
    const auto through = through_module(path);
    if (!through || through->own != nullptr || through->at_root == nullptr) return nullptr;
    return in_namespace(through->at_root->kind, Namespace::Type) ? through->at_root : nullptr;
  }

  // The standard type a path through a module reaches when neither the
  // module nor the root has anything of that name.
  bool standard_type_further_out(const std::vector<std::string>& path) const {
    const auto through = through_module(path);
    return library_ != nullptr && through && through->own == nullptr && through->at_root == nullptr &&
           library_->type_named(path.back()) != nullptr;
  }

  // What an impl's own type is, to kezc: a definition of the program, a
  // standard type (whose methods no impl may add to), or nothing it can
  // name, primitives included.
  enum class ImplTarget : std::uint8_t { Program, Standard, Unresolved };
  ImplTarget impl_target(const std::vector<std::string>& path) const {
    if (const Definition* def = def_map_.resolve_path_in(module_, path, Namespace::Type, false)) {
      return def->kind == DefinitionKind::Module ? ImplTarget::Unresolved : ImplTarget::Program;
    }
    if (type_further_out(path) != nullptr) return ImplTarget::Program;
    if (standard_type_further_out(path)) return ImplTarget::Standard;
    if (path.size() == 1 && !def_map_.name_is_defined_lexically(module_, path.front()) && library_ != nullptr &&
        library_->type_named(path.front()) != nullptr) {
      return ImplTarget::Standard;
    }
    return ImplTarget::Unresolved;
  }

  bool standard_member(std::string_view owner, std::string_view name) const {
    if (library_ == nullptr) return false;
    return std::ranges::any_of(library_->members(), [&](const StdMember& member) {
      return member.owner == owner && member.name == name &&
             (member.kind == StdMemberKind::Method || member.kind == StdMemberKind::AssociatedFunction);
    });
  }

  bool standard_variant(std::string_view owner, std::string_view name) const {
    if (library_ == nullptr) return false;
    return std::ranges::any_of(library_->members(), [&](const StdMember& member) {
      return member.owner == owner && member.name == name && member.kind == StdMemberKind::Variant;
    });
  }

  // kezc's refusal of a path of several segments whose item is private to
  // a module the path is written outside of; a variant is as visible as
  // its enum, a method as its own `pub` makes it. Nothing for a path that
  // reaches no such item.
  std::optional<std::string> private_item(const std::vector<std::string>& path, Namespace ns) const {
    if (path.size() < 2) return std::nullopt;
    const Definition* def = def_map_.resolve_path_in(module_, path, ns, false);
    const Definition* holder = def;
    if (def == nullptr) {
      const std::vector<std::string> prefix(path.begin(), path.end() - 1);
      const Definition* owner = def_map_.resolve_path_in(module_, prefix, Namespace::Type, false);
      // A unit variant reached through its module is as visible as its
      // enum.
      if (owner == nullptr) {
        const Definition* through = def_map_.resolve_path_in(module_, prefix, Namespace::Module, false);
        if (through == nullptr || !through->target_module ||
            def_map_.resolve_qualified(*through->target_module, path.back()) != nullptr) {
          return std::nullopt;
        }
        const Definition* variant = def_map_.unit_variant(*through->target_module, path.back());
        owner = variant != nullptr && variant->owner ? def_map_.definition(*variant->owner) : nullptr;
        if (owner == nullptr) return std::nullopt;
      }
      // kezc looks among an enum's variants before its methods.
      const Definition* variant =
          owner->kind == DefinitionKind::Enum ? def_map_.resolve_member(owner->id, path.back()) : nullptr;
      if (variant == nullptr || variant->kind != DefinitionKind::Variant) {
        const bool has_methods = owner->kind == DefinitionKind::Struct || owner->kind == DefinitionKind::Enum ||
                                 owner->kind == DefinitionKind::Trait;
        if (members_ == nullptr || !has_methods) return std::nullopt;
        return private_path_method(def_map_, *members_, module_, owner->id, path.back());
      }
      def = variant;
      holder = owner;
    }
    // An extern function binds a Lua global, which kezc lets every module
    // reach, `pub` or not.
    if (holder->owner || holder->kind == DefinitionKind::Module || holder->kind == DefinitionKind::Chunk ||
        holder->kind == DefinitionKind::ExternFunction) {
      return std::nullopt;
    }
    if (holder->visibility == Visibility::Public || within(module_, holder->module)) return std::nullopt;
    const std::optional<std::string> where = def_map_.module_path(holder->module);
    return in_backticks(def->name) + " is private to " + (where ? "module " + in_backticks(*where) : "crate root");
  }

 private:
  bool within(ModuleId module, ModuleId ancestor) const {
    for (std::optional<ModuleId> at = module; at;) {
      if (*at == ancestor) return true;
      const ModuleData* data = def_map_.module(*at);
      if (data == nullptr) return false;
      at = data->parent;
    }
    return false;
  }

  bool is_standard_type(const std::string& name) const {
    return core::builtin_type(name).has_value() || (library_ != nullptr && library_->type_named(name) != nullptr);
  }

  bool is_standard(const std::string& name) const {
    if (core::builtin_type(name)) return true;
    if (library_ == nullptr) return false;
    return library_->type_named(name) != nullptr || library_->function_named(name) != nullptr;
  }

  const DefMap& def_map_;
  const StdLibraryIndex* library_;
  const MemberIndex* members_;
  ModuleId module_;
};

// Names kezc files twice in one table: two values or two types of one
// name in a module, two fields of a struct, two variants of an enum, two
// methods of a type's impls (one table for all of them, of a trait or
// not). kezc keeps the last and refuses the program; the editor shows each
// at the later definition.
void duplicate_findings(const DefMap& def_map, FileId file, ModuleId module, std::string_view text,
                        std::vector<ItemNameFinding>& out) {
  const std::string owner = def_map.module_path(module).value_or("");
  // A second method names the line of the first, as kezc does.
  auto first_at = [&](const Definition& first) {
    const std::size_t end = std::min<std::size_t>(first.name_range.range.start, text.size());
    return " (first at line " + std::to_string(1 + std::count(text.begin(), text.begin() + end, '\n')) + ")";
  };
  auto duplicate = [&](const Definition& def, std::string message) {
    out.push_back(ItemNameFinding{std::move(message), def.name_range.range, core::DiagnosticCode::NameDuplicateDefinition});
  };
  auto twice_in_module = [&](const std::string& name) {
    return owner.empty() ? "duplicate top-level definition " + in_backticks(name)
                         : "duplicate definition " + in_backticks(name) + " in module " + in_backticks(owner);
  };
  std::set<std::string> values;
  std::set<std::string> types;
  std::set<std::string> reported;
  // Methods of a type's impls, by the type as written and the name.
  std::map<std::pair<std::string, std::string>, const Definition*> methods;
  auto members_of = [&](const Definition& def) -> std::vector<const Definition*> {
    std::vector<const Definition*> list;
    const auto found = def_map.members().find(def.id);
    if (found == def_map.members().end()) return list;
    for (DefId id : found->second) {
      if (const Definition* member = def_map.definition(id)) list.push_back(member);
    }
    return list;
  };
  for (std::uint32_t index : def_map.definitions_in_file(file)) {
    const Definition& def = def_map.definitions()[index];
    if (def.owner || def.module != module || def.name_range.file != file) continue;
    if (def.kind == DefinitionKind::Module || def.kind == DefinitionKind::Chunk) continue;
    if (def.kind == DefinitionKind::Impl) {
      const auto* signature = std::get_if<ImplSignature>(&def.signature().value);
      if (signature == nullptr || !signature->self_ty.syntax) continue;
      std::string self = signature->self_ty.syntax->text;
      self = self.substr(0, self.find('<'));
      for (const Definition* method : members_of(def)) {
        if (method->kind != DefinitionKind::Method) continue;
        const auto [first, fresh] = methods.emplace(std::pair{self, method->name}, method);
        if (!fresh) {
          duplicate(*method, "duplicate method " + in_backticks(method->name) + " of " + in_backticks(self) +
                                 first_at(*first->second));
        }
      }
      continue;
    }
    const bool twice = (in_namespace(def.kind, Namespace::Value) && !values.insert(def.name).second) ||
                       (in_namespace(def.kind, Namespace::Type) && !types.insert(def.name).second);
    if (twice && reported.insert(def.name).second) {
      duplicate(def, twice_in_module(def.name));
    }
    if (def.kind == DefinitionKind::Trait) {
      // A trait's methods are one table too.
      std::map<std::string, const Definition*> declared;
      for (const Definition* member : members_of(def)) {
        if (member->kind != DefinitionKind::Method) continue;
        const auto [first, fresh] = declared.emplace(member->name, member);
        if (!fresh) {
          duplicate(*member, "duplicate method " + in_backticks(member->name) + " of " + in_backticks(def.name) +
                                 first_at(*first->second));
        }
      }
      continue;
    }
    if (def.kind != DefinitionKind::Struct && def.kind != DefinitionKind::Enum) continue;
    // Each unit variant is also a bare value of the module, beside its
    // functions, types and the other enums' unit variants; one written twice
    // in its enum is refused as a variant.
    std::set<std::string> variants;
    for (const Definition* member : members_of(def)) {
      if (member->kind != DefinitionKind::Variant || !variants.insert(member->name).second) continue;
      const auto* shape = std::get_if<VariantSignature>(&member->signature().value);
      if (shape == nullptr || shape->shape != VariantShape::Unit) continue;
      if (values.insert(member->name).second || !reported.insert(member->name).second) continue;
      duplicate(*member, twice_in_module(member->name));
    }
    std::set<std::string> seen;
    for (const Definition* member : members_of(def)) {
      if (member->kind != DefinitionKind::Field && member->kind != DefinitionKind::Variant) continue;
      if (seen.insert(member->name).second) continue;
      duplicate(*member, member->kind == DefinitionKind::Field
                             ? "duplicate field " + in_backticks(member->name) + " in struct " + in_backticks(def.name)
                             : "duplicate variant " + in_backticks(member->name) + " in enum " +
                                   in_backticks(def.name));
    }
  }
}

// What is wrong with an integer literal that gives no 64-bit value, in
// kezc's words; none for one that gives a value. The smallest integer
// needs its minus sign, which `negated` tells.
std::optional<std::string> integer_literal_problem(std::string_view text, bool negated) {
  const std::optional<std::uint64_t> magnitude = text::integer_magnitude(text);
  constexpr std::uint64_t kLargest = 9223372036854775807ull;
  if (magnitude && (*magnitude <= kLargest || (negated && *magnitude == kLargest + 1))) return std::nullopt;
  return text::integer_literal_problem(text);
}

// The path a struct literal names, as its identifiers.
std::vector<SyntaxToken> literal_path(const SyntaxNode& literal) {
  std::vector<SyntaxToken> out;
  for (const auto& element : literal.children_with_tokens()) {
    if (const auto node = element.as_node()) {
      if (!out.empty()) break;
      if (node->kind() == SyntaxKind::PathExpr || node->kind() == SyntaxKind::PathType) {
        for (const SyntaxToken& token : node->tokens()) {
          if (token.kind() == SyntaxKind::Ident) out.push_back(token);
        }
        break;
      }
      continue;
    }
    const auto token = element.as_token();
    if (token->kind() == SyntaxKind::LBrace) break;
    if (token->kind() == SyntaxKind::Ident) out.push_back(*token);
  }
  return out;
}

core::TextRange span_of(const std::vector<SyntaxToken>& tokens) {
  return core::TextRange(tokens.front().text_range().start, tokens.back().text_range().end);
}

// A path written as bare tokens (an impl's names, a bound): its
// identifiers from `from` on, up to the first token that is neither an
// identifier nor `::`; `next` is left at that token.
struct BarePath {
  std::vector<std::string> segments;
  std::vector<SyntaxToken> tokens;
};

// The tokens of `node` that are its own (not its child nodes'), trivia left
// out.
std::vector<SyntaxToken> own_tokens(const SyntaxNode& node) {
  std::vector<SyntaxToken> out;
  for (const auto& element : node.children_with_tokens()) {
    const auto token = element.as_token();
    if (token && !syntax::is_trivia(token->kind())) out.push_back(*token);
  }
  return out;
}

BarePath bare_path(const std::vector<SyntaxToken>& tokens, std::size_t& next) {
  BarePath out;
  while (next < tokens.size()) {
    const SyntaxKind kind = tokens[next].kind();
    if (kind == SyntaxKind::Ident) {
      out.segments.emplace_back(tokens[next].text());
      out.tokens.push_back(tokens[next]);
    } else if (kind != SyntaxKind::ColonColon) {
      break;
    }
    ++next;
  }
  return out;
}

// Steps over a `<...>` written at `next`, if any.
void skip_angles(const std::vector<SyntaxToken>& tokens, std::size_t& next) {
  if (next >= tokens.size() || tokens[next].kind() != SyntaxKind::Lt) return;
  std::size_t depth = 0;
  for (; next < tokens.size(); ++next) {
    if (tokens[next].kind() == SyntaxKind::Lt) ++depth;
    if (tokens[next].kind() == SyntaxKind::Gt && --depth == 0) {
      ++next;
      return;
    }
  }
}

// The bounds of a generic parameter or a `where` clause: `T: A + b::C<X>`,
// each trait path with the parameter it bounds and the tokens of its
// `<...>` (none when it has no arguments).
struct Bound {
  std::string param;
  BarePath trait;
  std::vector<SyntaxToken> args;
};

// The bounds written in `tokens` from `next` on, up to the first token
// that continues no bound list (a `>` closing a parameter list, a `(`).
// kezc reads, numbers and drops a bound whose subject is not one of the
// item's own parameters written alone (`U: A` for an outer `U`, `T::Item:
// A`, `T<X>: A`): only those in `own` are kept.
std::vector<Bound> bounds_in(const std::vector<SyntaxToken>& tokens, std::size_t next,
                             const std::vector<std::string>& own) {
  std::vector<Bound> out;
  while (next < tokens.size()) {
    const BarePath param = bare_path(tokens, next);
    const bool alone = param.segments.size() == 1 && (next >= tokens.size() || tokens[next].kind() != SyntaxKind::Lt);
    const bool kept = alone && std::ranges::find(own, param.segments.front()) != own.end();
    skip_angles(tokens, next);
    // A parameter may be written without bounds (`<T, U: A>`).
    if (next < tokens.size() && tokens[next].kind() == SyntaxKind::Colon) {
      ++next;
      for (;;) {
        BarePath trait = bare_path(tokens, next);
        const std::size_t open = next;
        skip_angles(tokens, next);
        if (!trait.segments.empty() && kept) {
          out.push_back(Bound{param.segments.front(), std::move(trait),
                              std::vector<SyntaxToken>(tokens.begin() + static_cast<std::ptrdiff_t>(open),
                                                       tokens.begin() + static_cast<std::ptrdiff_t>(next))});
        }
        if (next >= tokens.size() || tokens[next].kind() != SyntaxKind::Plus) break;
        ++next;
      }
    }
    if (next >= tokens.size() || tokens[next].kind() != SyntaxKind::Comma) break;
    ++next;
  }
  return out;
}

// The names of the parameters an item declares itself: its parameter
// list's, or for an extern function the bare names of its `<...>` (which
// has no node of its own), its bounds' names left out.
std::vector<std::string> own_generics(const SyntaxNode& item) {
  std::vector<std::string> out;
  if (item.kind() == SyntaxKind::ExternFnDecl) {
    const std::vector<SyntaxToken> tokens = own_tokens(item);
    auto open = std::ranges::find_if(tokens, [](const SyntaxToken& t) { return t.kind() == SyntaxKind::Lt; });
    if (open == tokens.end()) return out;
    std::size_t next = static_cast<std::size_t>(open - tokens.begin()) + 1;
    // `T`, `T: A + B<X>`, each ended by `,` or the closing `>`.
    while (next < tokens.size() && tokens[next].kind() == SyntaxKind::Ident) {
      out.emplace_back(tokens[next].text());
      ++next;
      while (next < tokens.size() && tokens[next].kind() != SyntaxKind::Comma && tokens[next].kind() != SyntaxKind::Gt) {
        if (tokens[next].kind() == SyntaxKind::Lt) {
          skip_angles(tokens, next);
        } else {
          ++next;
        }
      }
      if (next >= tokens.size() || tokens[next].kind() != SyntaxKind::Comma) break;
      ++next;
    }
    return out;
  }
  for (const SyntaxNode& child : item.children()) {
    if (child.kind() != SyntaxKind::GenericParams) continue;
    for (const SyntaxNode& param : child.children()) {
      if (param.kind() != SyntaxKind::GenericParam) continue;
      if (auto name = syntax::ast::token(param, SyntaxKind::Ident)) out.emplace_back(name->text());
    }
  }
  return out;
}

// The bounds of a generic parameter, of a `where` clause, or of an extern
// function's bare `<...>`.
std::vector<Bound> bounds_of(const SyntaxNode& node) {
  if (node.kind() == SyntaxKind::GenericParam) {
    const auto name = syntax::ast::token(node, SyntaxKind::Ident);
    if (!name) return {};
    return bounds_in(own_tokens(node), 0, {std::string(name->text())});
  }
  if (node.kind() == SyntaxKind::WhereClause) {
    const std::optional<SyntaxNode> item = node.parent();
    if (!item) return {};
    return bounds_in(own_tokens(node), 1, own_generics(*item));  // after `where`
  }
  const std::vector<std::string> own = own_generics(node);
  const std::vector<SyntaxToken> tokens = own_tokens(node);
  auto open = std::ranges::find_if(tokens, [](const SyntaxToken& t) { return t.kind() == SyntaxKind::Lt; });
  if (open == tokens.end()) return {};
  return bounds_in(tokens, static_cast<std::size_t>(open - tokens.begin()) + 1, own);
}

// The path a path expression writes, or nothing when it holds more than
// identifiers and `::` (generic arguments, `self`).
std::optional<BarePath> plain_path(const SyntaxNode& node) {
  BarePath out;
  for (const auto& element : node.children_with_tokens()) {
    if (element.is_node()) return std::nullopt;
    const SyntaxKind kind = element.kind();
    if (syntax::is_trivia(kind) || kind == SyntaxKind::ColonColon) continue;
    if (kind != SyntaxKind::Ident) return std::nullopt;
    out.segments.emplace_back(element.as_token()->text());
    out.tokens.push_back(*element.as_token());
  }
  return out;
}

// A type written by path: refused when it names something other than a
// type (kezc files that as a mismatch) or nothing at all.
void type_path_findings(const ItemNames& names, const std::vector<std::string>& path,
                        const std::vector<SyntaxToken>& tokens, const TypeScope& scope,
                        std::vector<ItemNameFinding>& out) {
  if (const auto word = names.non_type_word(path, scope)) {
    out.push_back(ItemNameFinding{in_backticks(joined(path)) + " is " + std::string(*word) + ", not a type",
                                  span_of(tokens), core::DiagnosticCode::TypeMismatch});
    return;
  }
  if (names.type_resolves(path, scope)) return;
  out.push_back(ItemNameFinding{"cannot resolve name " + in_backticks(joined(path)), span_of(tokens)});
}

// The type arguments an impl writes after its type or trait (`Lifo<T>`,
// `Map<String, Vec<Item>>`) or a bound after its trait are bare tokens:
// each path among them is a type kezc resolves in the item's scope, when
// all of them are types; a list that is not (`<&first Scale>`) kezc passes
// over unread. `next` is left after the `>`.
void type_argument_findings(const ItemNames& names, const std::vector<SyntaxToken>& tokens, std::size_t& next,
                            const TypeScope& scope, std::vector<ItemNameFinding>& out) {
  if (next >= tokens.size() || tokens[next].kind() != SyntaxKind::Lt) return;
  const std::size_t open = next;
  skip_angles(tokens, next);
  std::string written;
  for (std::size_t i = open; i < next; ++i) (written += tokens[i].text()) += ' ';
  if (!reads_as_type_arguments(written)) return;
  next = open;
  std::size_t depth = 0;
  while (next < tokens.size()) {
    const SyntaxKind kind = tokens[next].kind();
    if (kind == SyntaxKind::Ident) {
      const BarePath path = bare_path(tokens, next);
      type_path_findings(names, path.segments, path.tokens, scope, out);
      continue;
    }
    ++next;
    if (kind == SyntaxKind::Lt) ++depth;
    if (kind == SyntaxKind::Gt && --depth == 0) return;
  }
}

// An impl's names as kezc reads them: the trait must be one, and the type
// one the program defines. A primitive is named as such, as an impl for it
// could only be written wrong; a standard type has no table of the
// program's own to hold methods.
void impl_findings(const ItemNames& names, const SyntaxNode& impl, std::vector<ItemNameFinding>& out) {
  const std::vector<SyntaxToken> tokens = own_tokens(impl);
  std::size_t next = 0;
  if (next < tokens.size() && tokens[next].kind() == SyntaxKind::KwImpl) ++next;
  const TypeScope scope = scope_of(impl);
  BarePath self = bare_path(tokens, next);
  type_argument_findings(names, tokens, next, scope, out);
  std::optional<BarePath> trait;
  if (next < tokens.size() && tokens[next].kind() == SyntaxKind::KwFor) {
    ++next;
    trait = std::move(self);
    self = bare_path(tokens, next);
    type_argument_findings(names, tokens, next, scope, out);
  }
  if (trait && !trait->segments.empty() && !names.names_trait(trait->segments)) {
    out.push_back(ItemNameFinding{"cannot resolve name " + in_backticks(joined(trait->segments)),
                                  span_of(trait->tokens)});
  }
  if (self.segments.empty()) return;
  const std::string written = joined(self.segments);
  // A member reached through a type (`impl Vec::len`) is no type to give
  // methods to.
  if (const auto word = names.non_type_word(self.segments, TypeScope{})) {
    out.push_back(ItemNameFinding{in_backticks(written) + " is " + std::string(*word) + ", not a type",
                                  span_of(self.tokens), core::DiagnosticCode::TypeMismatch});
    return;
  }
  switch (names.impl_target(self.segments)) {
    case ItemNames::ImplTarget::Program:
      return;
    case ItemNames::ImplTarget::Standard: {
      // At the first method's name, as kezc points there.
      core::TextRange at = span_of(self.tokens);
      for (const SyntaxNode& child : impl.children()) {
        if (child.kind() != SyntaxKind::FnDecl) continue;
        if (const auto name = syntax::ast::token(child, SyntaxKind::Ident)) at = name->text_range();
        break;
      }
      // kezc names the type it found, whatever path led there.
      const std::string& standard = self.segments.back();
      out.push_back(ItemNameFinding{"cannot implement methods for the standard type " + in_backticks(standard), at,
                                    core::DiagnosticCode::NameInvalidDeclaration});
      // A method the standard type already has is a second one of its
      // name, which kezc finds first.
      for (const SyntaxNode& child : impl.children()) {
        if (child.kind() != SyntaxKind::FnDecl) continue;
        const auto name = syntax::ast::token(child, SyntaxKind::Ident);
        if (name && names.standard_member(standard, name->text())) {
          out.push_back(ItemNameFinding{"duplicate method " + in_backticks(name->text()) + " of " + in_backticks(standard),
                                        name->text_range(), core::DiagnosticCode::NameDuplicateDefinition});
        }
      }
      return;
    }
    case ItemNames::ImplTarget::Unresolved: {
      static constexpr std::array<std::string_view, 4> kPrimitives = {"i64", "f64", "bool", "str"};
      std::string message = "cannot resolve name " + in_backticks(written);
      if (std::ranges::find(kPrimitives, written) != kPrimitives.end()) {
        message = (trait ? "a trait cannot be implemented for the primitive type "
                         : "methods cannot be added to the primitive type ") +
                  in_backticks(written);
      }
      out.push_back(ItemNameFinding{std::move(message), span_of(self.tokens)});
      return;
    }
  }
}

// The item whose bounds `node` writes (a generic parameter, a `where`
// clause or an extern function itself), when kezc resolves the type
// arguments of those bounds: a function's, a method's or an impl's, not a
// struct's, an enum's or a trait's own.
std::optional<SyntaxNode> bound_arguments_owner(const SyntaxNode& node) {
  std::optional<SyntaxNode> item = node;
  if (node.kind() == SyntaxKind::GenericParam) {
    item = node.parent();
    if (item) item = item->parent();
  } else if (node.kind() == SyntaxKind::WhereClause) {
    item = node.parent();
  }
  if (!item) return std::nullopt;
  switch (item->kind()) {
    case SyntaxKind::FnDecl:
    case SyntaxKind::TraitMethodSig:
    case SyntaxKind::ExternFnDecl:
    case SyntaxKind::ImplDecl:
      return item;
    default:
      return std::nullopt;
  }
}

// Where kezc reports a name in a bound's arguments: at a function's name,
// or at an impl's own type (after `for` when the impl is of a trait).
std::optional<core::TextRange> bound_arguments_anchor(const SyntaxNode& item) {
  if (item.kind() != SyntaxKind::ImplDecl) {
    if (const auto name = syntax::ast::token(item, SyntaxKind::Ident)) return name->text_range();
    return std::nullopt;
  }
  const std::vector<SyntaxToken> tokens = own_tokens(item);
  std::size_t next = 0;
  if (next < tokens.size() && tokens[next].kind() == SyntaxKind::KwImpl) ++next;
  BarePath self = bare_path(tokens, next);
  skip_angles(tokens, next);
  if (next < tokens.size() && tokens[next].kind() == SyntaxKind::KwFor) {
    ++next;
    self = bare_path(tokens, next);
  }
  if (self.tokens.empty()) return std::nullopt;
  return self.tokens.front().text_range();
}

// The bounds `node` writes: each must name a trait, and where kezc reads
// them, their type arguments must name types, reported at the item.
void bound_findings(const ItemNames& names, const SyntaxNode& node, std::vector<ItemNameFinding>& out) {
  const std::optional<SyntaxNode> owner = bound_arguments_owner(node);
  const std::optional<core::TextRange> anchor = owner ? bound_arguments_anchor(*owner) : std::nullopt;
  const TypeScope scope = scope_of(node);
  for (const Bound& bound : bounds_of(node)) {
    if (!names.names_trait(bound.trait.segments)) {
      const std::string trait = joined(bound.trait.segments);
      out.push_back(ItemNameFinding{"unknown trait " + in_backticks(trait) + " in bound " +
                                        in_backticks(bound.param + ": " + trait),
                                    span_of(bound.trait.tokens), core::DiagnosticCode::TypeUnsatisfiedTraitBound});
    }
    if (!anchor) continue;
    const std::size_t first = out.size();
    std::size_t next = 0;
    type_argument_findings(names, bound.args, next, scope, out);
    for (std::size_t i = first; i < out.size(); ++i) out[i].range = *anchor;
  }
}

}  // namespace

ModuleReach reach_in_module(const DefMap& def_map, const StdLibraryIndex* library, ModuleId target,
                            std::string_view name) {
  if (const Definition* own = def_map.resolve_qualified(target, name)) return {own, false};
  if (const Definition* variant = def_map.unit_variant(target, name)) return {variant, false};
  const ModuleId root = def_map.root_module();
  if (target != root) {
    if (const Definition* at_root = def_map.resolve_qualified(root, name)) return {at_root, false};
    if (const Definition* variant = def_map.unit_variant(root, name)) return {variant, false};
  }
  const bool constructor = name == "Some" || name == "None" || name == "Ok" || name == "Err";
  const bool standard = constructor || core::builtin_type(name).has_value() ||
                        (library != nullptr && (library->type_named(name) != nullptr ||
                                                library->function_named(name) != nullptr));
  return {nullptr, standard};
}

std::optional<FallbackOwner> owner_through_module(const DefMap& def_map, const StdLibraryIndex* library,
                                                  ModuleId module, std::span<const std::string> prefix) {
  if (prefix.size() < 2) return std::nullopt;
  const Definition* holder = def_map.resolve_path_in(module, prefix.first(prefix.size() - 1), Namespace::Module, false);
  if (holder == nullptr || !holder->target_module) return std::nullopt;
  const std::string& name = prefix.back();
  const auto type_of = [&](ModuleId at) -> const Definition* {
    const Definition* def = def_map.resolve_qualified(at, name);
    return def != nullptr && in_namespace(def->kind, Namespace::Type) ? def : nullptr;
  };
  // A child module of that name is a step of the path, never a type.
  if (def_map.resolve_qualified(*holder->target_module, name) != nullptr) {
    const Definition* own = type_of(*holder->target_module);
    if (own == nullptr) return std::nullopt;
    return FallbackOwner{own, {}};
  }
  if (const Definition* at_root = type_of(def_map.root_module())) return FallbackOwner{at_root, {}};
  if (def_map.resolve_qualified(def_map.root_module(), name) != nullptr) return std::nullopt;
  if (core::builtin_type(name) || (library != nullptr && library->type_named(name) != nullptr)) {
    return FallbackOwner{nullptr, name};
  }
  return std::nullopt;
}

// A type's methods are one table wherever its impls are written: a method
// this file's impl shares with an impl in another file is a duplicate too,
// shown here as the other file shows its own.
void duplicate_methods_across_files(const DefMap& def_map, const MemberIndex& members, FileId file,
                                    std::vector<ItemNameFinding>& out) {
  const auto& impls = members.implementations;
  auto impl_of = [&](DefId def) -> const ImplementationData* {
    const auto at = std::lower_bound(impls.begin(), impls.end(), def,
                                     [](const ImplementationData& impl, DefId id) { return impl.def < id; });
    return at != impls.end() && at->def == def ? &*at : nullptr;
  };
  for (std::uint32_t index : def_map.definitions_in_file(file)) {
    const Definition& def = def_map.definitions()[index];
    if (def.kind != DefinitionKind::Impl || def.range.file != file) continue;
    const ImplementationData* own = impl_of(def.id);
    if (own == nullptr || !own->self_ty.is(TyKind::Named)) continue;
    const auto others = members.impls_of_type.find(own->self_ty.named().def);
    if (others == members.impls_of_type.end()) continue;
    std::set<std::string> elsewhere;
    for (const std::size_t at : others->second) {
      const Definition* other = def_map.definition(impls[at].def);
      if (other == nullptr || other->range.file == file) continue;
      for (DefId method : impls[at].entries) {
        if (const Definition* m = def_map.definition(method)) elsewhere.insert(m->name);
      }
    }
    if (elsewhere.empty()) continue;
    const Definition* type = def_map.definition(own->self_ty.named().def);
    if (type == nullptr) continue;
    for (DefId method : own->entries) {
      const Definition* m = def_map.definition(method);
      if (m == nullptr || !elsewhere.contains(m->name)) continue;
      out.push_back(ItemNameFinding{"duplicate method " + in_backticks(m->name) + " of " + in_backticks(type->name),
                                    m->name_range.range, core::DiagnosticCode::NameDuplicateDefinition});
    }
  }
}

bool import_fails(const DefMap& def_map, const StdLibraryIndex* library, const MemberIndex* members, ModuleId module,
                  const std::vector<std::string>& path) {
  const ItemNames names(def_map, library, members, module);
  if (!names.import_resolves(path)) return true;
  return names.private_item(path, Namespace::Value) || names.private_item(path, Namespace::Type);
}

std::vector<ItemNameFinding> item_name_findings(const DefMap& def_map, const StdLibraryIndex* library,
                                                const MemberIndex* members, FileId file, const SyntaxNode& root,
                                                const ItemTree& tree) {
  std::vector<ItemNameFinding> out;
  const std::optional<ModuleId> module = def_map.module_for_file(file);
  if (!module) return out;
  const ItemNames names(def_map, library, members, *module);
  const KeptItems kept = kept_items(tree);
  duplicate_findings(def_map, file, *module, root.text(), out);
  if (members != nullptr) duplicate_methods_across_files(def_map, *members, file, out);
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
        if (names.import_resolves(written.path)) {
          std::optional<std::string> hidden = names.private_item(written.path, Namespace::Value);
          if (!hidden) hidden = names.private_item(written.path, Namespace::Type);
          if (hidden) {
            out.push_back(ItemNameFinding{std::move(*hidden), span_of(import->segments),
                                          core::DiagnosticCode::NamePrivateAccess});
          }
          continue;
        }
        out.push_back(ItemNameFinding{"cannot resolve name " + in_backticks(joined(written.path)),
                                      span_of(import->segments)});
      }
      continue;
    }
    if (node.kind() == SyntaxKind::ImplDecl) {
      if (!under_cfg(node, kept)) impl_findings(names, node, out);
      continue;
    }
    if (node.kind() == SyntaxKind::GenericParam || node.kind() == SyntaxKind::WhereClause ||
        node.kind() == SyntaxKind::ExternFnDecl) {
      if (!under_cfg(node, kept)) bound_findings(names, node, out);
      // An extern function's parameters and return type are nodes of
      // their own, met further on.
      continue;
    }
    if (node.kind() == SyntaxKind::PathExpr) {
      const auto path = plain_path(node);
      if (!path) continue;
      std::optional<std::string> hidden = names.private_item(path->segments, Namespace::Value);
      if (!hidden) hidden = names.private_item(path->segments, Namespace::Type);
      if (hidden && names.through_failed_import(path->segments)) hidden.reset();
      // Walking up to every enclosing item costs more than the lookup, and
      // nearly every path in a body names nothing private.
      if (hidden && !under_cfg(node, kept)) {
        out.push_back(
            ItemNameFinding{std::move(*hidden), span_of(path->tokens), core::DiagnosticCode::NamePrivateAccess});
      }
      continue;
    }
    if (node.kind() == SyntaxKind::StructLitExpr) {
      const std::vector<SyntaxToken> tokens = literal_path(node);
      if (tokens.empty()) continue;
      std::vector<std::string> path;
      for (const SyntaxToken& token : tokens) path.emplace_back(token.text());
      if (auto hidden = names.private_item(path, Namespace::Type);
          hidden && !names.through_failed_import(path) && !under_cfg(node, kept)) {
        out.push_back(ItemNameFinding{std::move(*hidden), span_of(tokens), core::DiagnosticCode::NamePrivateAccess});
        continue;
      }
      if (names.names_no_struct(path)) {
        out.push_back(ItemNameFinding{"struct literal " + in_backticks(joined(path)) +
                                          " does not name a struct or an enum variant",
                                      node.text_range(), core::DiagnosticCode::TypeMismatch});
      }
      continue;
    }
    if (node.kind() == SyntaxKind::Pattern) {
      const auto pattern = *syntax::ast::Pattern::cast(node);
      std::vector<std::string> path;
      std::vector<SyntaxToken> tokens;
      for (const auto& element : node.children_with_tokens()) {
        if (element.is_node() || syntax::is_trivia(element.kind()) || element.kind() == SyntaxKind::ColonColon) continue;
        if (element.kind() != SyntaxKind::Ident) break;
        path.emplace_back(element.as_token()->text());
        tokens.push_back(*element.as_token());
      }
      std::optional<std::string> hidden = names.private_item(path, Namespace::Value);
      if (!hidden) hidden = names.private_item(path, Namespace::Type);
      if (hidden && names.through_failed_import(path)) hidden.reset();
      if (hidden && !under_cfg(node, kept)) {
        out.push_back(ItemNameFinding{std::move(*hidden), span_of(tokens), core::DiagnosticCode::NamePrivateAccess});
        continue;
      }
      if (pattern.kind() != syntax::ast::PatternKind::Struct) continue;
      std::string label;
      bool not_record = false;
      const std::vector<const Definition*> fields = names.record_fields(path, label, not_record);
      if (label.empty()) continue;
      if (not_record) {
        if (!under_cfg(node, kept)) {
          out.push_back(ItemNameFinding{label + " is not a struct variant", node.text_range(),
                                        core::DiagnosticCode::TypeMismatch});
        }
        continue;
      }
      auto written = pattern.fields();
      while (auto field = written.next()) {
        const std::string_view name = field->name.text();
        const bool known = std::ranges::any_of(fields, [&](const Definition* f) { return f->name == name; });
        if (known) continue;
        out.push_back(ItemNameFinding{label + " has no field " + in_backticks(name), field->name.text_range(),
                                      core::DiagnosticCode::TypeUnknownField});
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
    if (scope.in_bound || under_cfg(node, kept)) continue;
    std::vector<std::string> path;
    for (const SyntaxToken& segment : segments) path.emplace_back(segment.text());
    type_path_findings(names, path, segments, scope, out);
  }
  // Literals that give no value, wherever an expression or a pattern
  // holds one.
  std::optional<SyntaxToken> previous;
  for (const SyntaxToken& token : root.tokens()) {
    if (syntax::is_trivia(token.kind())) continue;
    if (token.kind() == SyntaxKind::Int) {
      const bool negated = previous && previous->kind() == SyntaxKind::Minus;
      if (auto problem = integer_literal_problem(token.text(), negated)) {
        if (!under_cfg(token.parent(), kept)) {
          out.push_back(ItemNameFinding{std::move(*problem), token.text_range(), core::DiagnosticCode::TypeMismatch});
        }
      }
    } else if (token.kind() == SyntaxKind::Str || token.kind() == SyntaxKind::Float) {
      // Only values reach the generated Lua: the string naming an extern
      // block's language and an attribute's arguments never do.
      const SyntaxNode parent = token.parent();
      const bool value = parent.kind() == SyntaxKind::LiteralExpr || parent.kind() == SyntaxKind::Pattern;
      std::optional<std::string> problem;
      if (value && token.kind() == SyntaxKind::Str) {
        if (auto escape = text::invalid_string_escape(token.text())) problem = text::refused_escape_message(*escape);
      } else if (value && token.kind() == SyntaxKind::Float && !text::lua_float_literal(token.text())) {
        problem = text::refused_float_message(token.text());
      }
      if (problem && !under_cfg(parent, kept)) {
        out.push_back(ItemNameFinding{std::move(*problem), token.text_range(), core::DiagnosticCode::TypeMismatch});
      }
    }
    previous = token;
  }
  return out;
}

}  // namespace kez::analysis
