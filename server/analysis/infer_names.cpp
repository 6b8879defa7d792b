// Names kezc cannot resolve. kezc resolves every path of a program before
// it checks a single type and refuses the program when one names nothing,
// so a typo must show in the editor even where inference, which leaves
// what it cannot find unknown, has nothing to say about it.
//
// The lookups follow kezc's: a bare name is a local, an import or a
// definition of the body's module, else one of the root's own, else a
// standard declaration; a path's segments before its last name modules
// (or a type, whose member the last segment then names). Where the editor
// cannot be sure (a standard member the program's own impls might stand
// for) nothing is reported: a false error would send the user hunting for a
// fault the build does not see.
#include <algorithm>
#include <string>
#include <vector>

#include "server/analysis/body_paths.hpp"
#include "server/analysis/infer_context.hpp"
#include "server/analysis/item_names.hpp"

namespace kez::analysis {

namespace {

bool is_builtin_constructor(std::string_view name) {
  return name == "Some" || name == "None" || name == "Ok" || name == "Err";
}


}  // namespace

namespace {

class NameChecker {
 public:
  NameChecker(const Body& body, const BodyResolution& resolution, const DefMap& def_map, const MemberIndex& members,
              const Definition& owner)
      : body_(body), resolution_(resolution), def_map_(def_map), members_(members), owner_(owner) {}

  // The finding for one path, if it reaches nothing. `value` asks for a
  // value (an expression or a pattern); otherwise a struct literal's type.
  std::optional<InferenceDiagnostic::Kind> check(const std::vector<NameRefId>& segments, bool value, ExprId expr,
                                                 std::optional<PatId> pat) {
    std::vector<std::string> names;
    for (NameRefId segment : segments) {
      const auto& name = body_.name_ref(segment).name;
      if (!name || name->empty()) return std::nullopt;
      names.push_back(*name);
    }
    if (names.empty()) return std::nullopt;
    const ModuleId module = owner_.module;
    if (names.size() == 1) {
      const std::string& name = names.front();
      if (!pat) {
        const LocalTarget& target = resolution_.target(segments.front());
        if (!target.get<LocalTarget::NotLocal>()) return std::nullopt;
      }
      if (name == "self" || is_builtin_constructor(name)) return std::nullopt;
      // kezc reads a bare value among values and a struct literal's name
      // among types: a module, a child or one an import names, is neither,
      // and the name reaches nothing.
      const bool only_a_module = def_map_.name_is_defined_in(module, name, Namespace::Module) &&
                                 !def_map_.name_is_defined_in(module, name, Namespace::Value) &&
                                 !def_map_.name_is_defined_in(module, name, Namespace::Type);
      // A name an import binds to a module is the import's target to kezc:
      // as a value it is the module's table, refused as such; a struct
      // literal's is refused as no struct beside the item names.
      const ModuleData* data = def_map_.module(module);
      const bool imported = data != nullptr && data->import_names.contains(name);
      // A trait is no value: kezc looks a bare value up among values and
      // finds nothing of that name (`Task("...")` with `trait Task`).
      if (value && !pat && !imported && names_only_a_trait(name) && !is_standard_name(name, true) &&
          !is_unit_variant(name)) {
        return InferenceDiagnostic::UnresolvedName{name, expr, pat};
      }
      if (only_a_module) {
        if (data != nullptr && data->imported.contains(name)) {
          if (!value || pat) return std::nullopt;
          return InferenceDiagnostic::TypeAsValue{name, false, expr, true};
        }
      } else if (def_map_.name_is_defined_lexically(module, name) ||
                 (data != nullptr && data->import_names.contains(name))) {
        // Whatever else the module's scope holds under the name (an import
        // of any kind included) is kezc's to judge further, as is a name of
        // the root.
        return std::nullopt;
      }
      // A standard trait is no struct: kezc finds nothing a literal could
      // build under its name (`Copy { size: 3 }`).
      if (is_standard_name(name, value, pat.has_value() || value)) return std::nullopt;
      // A struct literal's name that is no type kezc then looks up among
      // values, where a standard function is found (and refused as no
      // struct).
      if (!value && !pat && is_standard_name(name, true)) return std::nullopt;
      if (value && is_unit_variant(name)) return std::nullopt;
      return InferenceDiagnostic::UnresolvedName{name, expr, pat};
    }

    // An import kezc refuses (it reaches nothing, or nothing it may reach
    // from here) binds its name to nothing it can look into, before any
    // module or type of that name: besides the import, each `name::member`
    // through it is refused where it is written (a bare use of the name is
    // not).
    if (names.size() == 2 && failed_import(names.front())) {
      return InferenceDiagnostic::UnknownMember{names.front(), names.back(), false, expr, pat};
    }
    // kezc binds an import to a value before a module of the same name: an
    // import of a function beside its namesake module (`use geo::shapes;`
    // with `fn shapes` and `geo/shapes.kez`) has no members to name. kezc
    // names the function, or an extern function by the name imported.
    if (names.size() == 2) {
      if (const Definition* function = imported_function(names.front())) {
        std::string owner =
            function->kind == DefinitionKind::ExternFunction ? names.front() : function->name;
        return InferenceDiagnostic::UnknownMember{std::move(owner), names.back(), false, expr, pat};
      }
    }
    if (resolve_body_path(def_map_, module, names, value ? Namespace::Value : Namespace::Type, false) != nullptr ||
        (!value && resolve_body_path(def_map_, module, names, Namespace::Value, false) != nullptr)) {
      return std::nullopt;
    }
    const std::string& head = names.front();
    // `self::` names no module to kezc, and `Self::` or a type parameter
    // (`T::new()`) no type: kezc resolves a body's paths among
    // definitions, which neither is, and refuses them as any other path
    // through nothing.
    const std::vector<std::string> prefix(names.begin(), names.end() - 1);
    const std::string& last = names.back();
    // An import binding the head is what the path goes through, whatever
    // else has its name: `use geom::Shape as util;` beside `util.kez` makes
    // `util::helper` a member `Shape` lacks, `use geom as util;` one that
    // `geom` lacks.
    const Definition* owner = nullptr;
    if (prefix.size() == 1 && import_target(def_map_, module, head) != nullptr) {
      owner = import_target(def_map_, module, head);
    } else {
      owner = resolve_body_path(def_map_, module, prefix, Namespace::Module, false);
      if (owner == nullptr) owner = resolve_body_path(def_map_, module, prefix, Namespace::Type, false);
    }
    if (owner == nullptr) {
      // A standard type's members are the standard library's to know, and
      // a name bound by an import that failed is reported at the import.
      // A function at the head (`eval::Num`) is no module and no type:
      // kezc finds nothing there.
      const ModuleData* data = def_map_.module(module);
      const bool only_a_value = def_map_.name_is_defined_in(module, head, Namespace::Value) &&
                                !def_map_.name_is_defined_in(module, head, Namespace::Type) &&
                                !def_map_.name_is_defined_in(module, head, Namespace::Module);
      const bool bound_here =
          def_map_.name_is_defined_lexically(module, head) || (data != nullptr && data->import_names.contains(head));
      // A standard trait has no members reached by path (`Add::add`).
      if (prefix.size() == 1 && !only_a_value && !bound_here && is_standard_name(head, false, false)) {
        return standard_member_missing(head, last, expr, pat);
      }
      if (prefix.size() == 1 && !only_a_value && bound_here) return std::nullopt;
      // A type kezc finds under a module's name by looking further out, at
      // the root's types and the standard ones.
      if (const auto fallback = owner_through_module(def_map_, members_.std.get(), module, prefix)) {
        if (fallback->def == nullptr) return standard_member_missing(fallback->standard, last, expr, pat);
        return missing_member(*fallback->def, last, expr, pat);
      }
      // An import kezc binds to a type the editor's map does not (the later
      // of a module's two values of one name) is kezc's to look into.
      if (prefix.size() == 1 && imported_type(head)) return std::nullopt;
      // Through a type's member (`P::new::x`, `Vec::len::z`) kezc reaches
      // the member and finds nothing under it; it names the member.
      if (const auto member = member_of_type(prefix)) {
        return InferenceDiagnostic::UnknownMember{*member, last, false, expr, pat};
      }
      // To word its refusal kezc looks the prefix's last segment up as a
      // bare name in the module before it, so a module of the root's
      // (`m::n::f` with `n.kez` beside `m.kez`) is the owner it names,
      // though the path itself does not reach through it.
      if (const auto root_child = root_module_named_by_prefix(module, prefix)) {
        return InferenceDiagnostic::UnknownMember{*root_child, last, false, expr, pat};
      }
      std::string written;
      for (const std::string& name : names) written += (written.empty() ? "" : "::") + name;
      return InferenceDiagnostic::UnresolvedName{std::move(written), expr, pat};
    }
    if (owner->target_module) {
      // kezc looks a module's last segment up as it looks up a bare name
      // there: among the module's own, the root's own, then the standard
      // declarations.
      // A module found there is no value and no struct either.
      const auto reaches = [&](const Definition* found) { return found != nullptr && !found->target_module; };
      if (value && !pat) {
        // An expression's path is looked up among values only: a trait
        // there is none (`shapes::Area`).
        if (def_map_.name_is_defined_in(*owner->target_module, last, Namespace::Value)) return std::nullopt;
      } else {
        if (reaches(def_map_.resolve_qualified(*owner->target_module, last))) return std::nullopt;
        if (reaches(def_map_.resolve_qualified(def_map_.root_module(), last))) return std::nullopt;
      }
      // The unit variants of the module's enums, then of the root's, are
      // names there too.
      if (const Definition* found = reach_in_module(def_map_, members_.std.get(), *owner->target_module, last).def;
          found != nullptr && found->kind == DefinitionKind::Variant) {
        return std::nullopt;
      }
      // A struct literal's name kezc looks up among types, then values.
      if (is_standard_name(last, value, pat.has_value() || value) || (!value && is_standard_name(last, true)) ||
          is_builtin_constructor(last)) {
        return std::nullopt;
      }
      std::string path = def_map_.module_path(*owner->target_module).value_or(owner->name);
      return InferenceDiagnostic::UnknownMember{std::move(path), last, false, expr, pat};
    }
    return missing_member(*owner, last, expr, pat);
  }

 private:
  // kezc's refusal of `Owner::last` when the type has no such member.
  std::optional<InferenceDiagnostic::Kind> missing_member(const Definition& owner, const std::string& last, ExprId expr,
                                                          std::optional<PatId> pat) const {
    if (owner.kind != DefinitionKind::Struct && owner.kind != DefinitionKind::Enum &&
        owner.kind != DefinitionKind::Trait) {
      return std::nullopt;
    }
    // A field is no member to a path (`Point::x`): only a method of the
    // same name would be.
    if (const Definition* member = def_map_.resolve_member(owner.id, last);
        member != nullptr && member->kind != DefinitionKind::Field) {
      return std::nullopt;
    }
    if (owner.kind != DefinitionKind::Trait) {
      const auto type = members_.type_template(owner.id);
      // A type whose members the index could not gather says nothing.
      if (!type || members_.resolve_associated(*type, last)) return std::nullopt;
      if (members_.resolve_method(*type, last)) return std::nullopt;
    }
    return InferenceDiagnostic::UnknownMember{owner.name, last, owner.kind == DefinitionKind::Enum, expr, pat};
  }

  // The member a path of a type and one more segment names, when the type
  // has it: a variant, a method or associated function, a trait's method;
  // a field is none.
  // The path of the root's module that the prefix's last segment names
  // when the module before it has nothing of that name; none when that
  // segment could also be a type of the root, which kezc looks for first.
  std::optional<std::string> root_module_named_by_prefix(ModuleId module,
                                                         const std::vector<std::string>& prefix) const {
    if (prefix.size() < 2) return std::nullopt;
    const std::vector<std::string> parent_path(prefix.begin(), prefix.end() - 1);
    const std::string& name = prefix.back();
    const Definition* parent = def_map_.resolve_path_in(module, parent_path, Namespace::Module, false);
    if (parent == nullptr || !parent->target_module || *parent->target_module == def_map_.root_module()) {
      return std::nullopt;
    }
    if (def_map_.resolve_qualified(*parent->target_module, name) != nullptr) return std::nullopt;
    const ModuleId root = def_map_.root_module();
    if (def_map_.name_is_defined_in(root, name, Namespace::Type)) return std::nullopt;
    const Definition* child = def_map_.resolve_qualified(root, name);
    if (child == nullptr || !child->target_module) return std::nullopt;
    return def_map_.module_path(*child->target_module);
  }

  std::optional<std::string> member_of_type(const std::vector<std::string>& path) const {
    if (path.size() < 2) return std::nullopt;
    const std::vector<std::string> type_path(path.begin(), path.end() - 1);
    const std::string& member = path.back();
    if (const Definition* type = def_map_.resolve_path_in(owner_.module, type_path, Namespace::Type, false)) {
      if (type->kind != DefinitionKind::Struct && type->kind != DefinitionKind::Enum &&
          type->kind != DefinitionKind::Trait) {
        return std::nullopt;
      }
      if (const Definition* found = def_map_.resolve_member(type->id, member);
          found != nullptr && found->kind != DefinitionKind::Field) {
        return member;
      }
      if (type->kind == DefinitionKind::Trait) return std::nullopt;
      const auto templ = members_.type_template(type->id);
      if (templ && (members_.resolve_associated(*templ, member) || members_.resolve_method(*templ, member))) {
        return member;
      }
      return std::nullopt;
    }
    if (type_path.size() != 1 || members_.std == nullptr ||
        def_map_.name_is_defined_lexically(owner_.module, type_path.front())) {
      return std::nullopt;
    }
    const bool listed = std::ranges::any_of(members_.std->members(), [&](const StdMember& m) {
      return m.owner == type_path.front() && m.name == member && m.kind != StdMemberKind::Field;
    });
    return listed ? std::optional<std::string>(member) : std::nullopt;
  }

  const Definition* imported_function(const std::string& name) const {
    const ModuleData* data = def_map_.module(owner_.module);
    if (data == nullptr) return nullptr;
    const auto import = data->import_names.find(name);
    if (import == data->import_names.end()) return nullptr;
    const Definition* value = imported_value(import->second);
    if (value == nullptr) return nullptr;
    return value->kind == DefinitionKind::Function || value->kind == DefinitionKind::ExternFunction ? value : nullptr;
  }

  bool imported_type(const std::string& name) const {
    const ModuleData* data = def_map_.module(owner_.module);
    if (data == nullptr) return false;
    const auto import = data->import_names.find(name);
    if (import == data->import_names.end()) return false;
    const Definition* value = imported_value(import->second);
    return value != nullptr && (value->kind == DefinitionKind::Struct || value->kind == DefinitionKind::Enum);
  }

  // The value an import of `path` reaches: of two values of one name in a
  // module (refused as a duplicate), kezc's table keeps the later.
  const Definition* imported_value(const std::vector<std::string>& path) const {
    if (path.size() < 2) return def_map_.resolve_path_in(owner_.module, path, Namespace::Value, false);
    const std::vector<std::string> prefix(path.begin(), path.end() - 1);
    const Definition* holder = def_map_.resolve_path_in(owner_.module, prefix, Namespace::Module, false);
    const ModuleData* data =
        holder != nullptr && holder->target_module ? def_map_.module(*holder->target_module) : nullptr;
    if (data == nullptr) return nullptr;
    const auto ids = data->scope.find(path.back());
    if (ids == data->scope.end()) return nullptr;
    // The module's own definitions come first, then those its imports add.
    const auto imported = data->imported.find(path.back());
    const std::size_t added = imported == data->imported.end() ? 0 : imported->second;
    const std::size_t own = ids->second.size() - std::min<std::size_t>(ids->second.size(), added);
    const Definition* found = nullptr;
    for (std::size_t i = 0; i < own; ++i) {
      const Definition* def = def_map_.definition(ids->second[i]);
      if (def != nullptr && in_namespace(def->kind, Namespace::Value)) found = def;
    }
    return found;
  }

  bool failed_import(const std::string& name) const {
    const ModuleData* data = def_map_.module(owner_.module);
    if (data == nullptr) return false;
    const auto import = data->import_names.find(name);
    return import != data->import_names.end() &&
           import_fails(def_map_, members_.std.get(), &members_, owner_.module, import->second);
  }

  bool names_only_a_trait(const std::string& name) const {
    const ModuleId module = owner_.module;
    if (def_map_.name_is_defined_in(module, name, Namespace::Value) ||
        def_map_.name_is_defined_in(module, name, Namespace::Module)) {
      return false;
    }
    const std::vector<std::string> path{name};
    const Definition* def = def_map_.resolve_path_in(module, path, Namespace::Type, false);
    return def != nullptr && def->kind == DefinitionKind::Trait;
  }

  // `String::open`: kezc's members of a standard type are the variants and
  // methods its declarations list, not its fields and not what Lua's string
  // library lends a String's method calls. A method of that name in any
  // impl of the program may be one kezc counts (an impl of a standard type
  // is refused at the impl, not here); a trait's own method is none.
  std::optional<InferenceDiagnostic::Kind> standard_member_missing(const std::string& owner, const std::string& name,
                                                                   ExprId expr, std::optional<PatId> pat) const {
    if (members_.std == nullptr) return std::nullopt;
    const StdType* type = members_.std->type_named(owner);
    if (type == nullptr) return std::nullopt;
    const bool listed = std::ranges::any_of(members_.std->members(), [&](const StdMember& member) {
      return member.owner == owner && member.name == name && member.kind != StdMemberKind::Field;
    });
    if (listed) return std::nullopt;
    const bool program_method = std::ranges::any_of(def_map_.definitions(), [&](const Definition& def) {
      if (def.kind != DefinitionKind::Method || def.name != name || !def.owner) return false;
      const Definition* impl = def_map_.definition(*def.owner);
      return impl != nullptr && impl->kind == DefinitionKind::Impl;
    });
    if (program_method) return std::nullopt;
    return InferenceDiagnostic::UnknownMember{owner, name, type->kind == ItemKind::Enum, expr, pat};
  }

  bool is_standard_name(const std::string& name, bool value, bool traits = true) const {
    if (core::builtin_type(name)) return true;
    if (!value && traits && core::builtin_trait(name)) return true;
    if (members_.std == nullptr) return false;
    if (members_.std->type_named(name) != nullptr) return true;
    if (!value) return false;
    if (members_.std->function_named(name) != nullptr) return true;
    return std::ranges::any_of(members_.std->members(), [&](const StdMember& member) {
      return member.kind == StdMemberKind::Variant && member.name == name;
    });
  }

  // kezc gives a unit variant a name of its own in its enum's module, and
  // the root's are seen from every module.
  bool is_unit_variant(const std::string& name) const {
    const ModuleId module = owner_.module;
    if (def_map_.unit_variant(module, name) != nullptr) return true;
    return module != def_map_.root_module() && def_map_.unit_variant(def_map_.root_module(), name) != nullptr;
  }

  const Body& body_;
  const BodyResolution& resolution_;
  const DefMap& def_map_;
  const MemberIndex& members_;
  const Definition& owner_;
};

}  // namespace

std::optional<std::string> InferenceContext::standard_name_through_module(
    const std::vector<NameRefId>& segments) const {
  std::vector<std::string> names;
  for (NameRefId segment : segments) {
    const auto& name = name_of(segment);
    if (!name) return std::nullopt;
    names.push_back(*name);
  }
  if (!reaches_standard_through_module(names)) return std::nullopt;
  return names.back();
}

bool InferenceContext::reaches_standard_through_module(std::span<const std::string> path) const {
  if (path.size() < 2) return false;
  const Definition* holder =
      def_map.resolve_path_in(owner.module, path.first(path.size() - 1), Namespace::Module, true);
  return holder != nullptr && holder->target_module &&
         reach_in_module(def_map, members.std.get(), *holder->target_module, path.back()).def == nullptr;
}

const StdFunction* InferenceContext::standard_function(const std::vector<NameRefId>& segments) const {
  if (members.std == nullptr) return nullptr;
  if (segments.size() >= 2) {
    const auto name = standard_name_through_module(segments);
    return name ? members.std->function_named(*name) : nullptr;
  }
  if (segments.size() != 1) return nullptr;
  const LocalTarget& local = resolution.target(segments[0]);
  if (local.get<LocalTarget::Binding>() || local.get<LocalTarget::Ambiguous>()) return nullptr;
  const auto& name = name_of(segments[0]);
  if (!name) return nullptr;
  // An import of the name comes before the module's own definitions, as
  // to kezc: one that reached nothing of the program names a standard
  // function or nothing.
  const ModuleData* data = def_map.module(owner.module);
  if (data != nullptr) {
    if (const auto import = data->import_names.find(*name); import != data->import_names.end()) {
      if (resolve_definition_path(segments) != nullptr) return nullptr;
      const std::vector<std::string>& path = import->second;
      if (path.size() == 1) return members.std->function_named(path.front());
      // Through a module that holds nothing of the name, nor does the root
      // (`use colors::print;`).
      if (!reaches_standard_through_module(path)) return nullptr;
      return members.std->function_named(path.back());
    }
  }
  if (!is_unshadowed_path(segments)) return nullptr;
  return members.std->function_named(*name);
}

void InferenceContext::find_unresolved_names() {
  NameChecker checker(body, resolution, def_map, members, owner);
  for (std::uint32_t i = 0; i < body.exprs.size(); ++i) {
    const Expr& e = body.exprs[i];
    std::optional<InferenceDiagnostic::Kind> found;
    if (const auto* path = e.get<Expr::Path>()) {
      found = checker.check(path->segments, true, ExprId(i), std::nullopt);
    } else if (const auto* literal = e.get<Expr::StructLit>()) {
      found = checker.check(literal->path, false, ExprId(i), std::nullopt);
    }
    if (!found) continue;
    unresolved_exprs.insert(ExprId(i));
    unresolved_names.push_back(std::move(*found));
  }
  for (std::uint32_t i = 0; i < body.pats.size(); ++i) {
    const Pat& p = body.pats[PatId(i)];
    const std::vector<NameRefId>* path = nullptr;
    if (const auto* k = p.get<Pat::Path>()) path = &k->segments;
    if (const auto* k = p.get<Pat::TupleStruct>()) path = &k->path;
    if (const auto* k = p.get<Pat::Record>()) path = &k->path;
    if (path == nullptr || path->empty()) continue;
    if (auto found = checker.check(*path, true, ExprId(0), PatId(i))) {
      unresolved_pats.insert(PatId(i));
      unresolved_names.push_back(std::move(*found));
    }
  }
}

void InferenceContext::check_names() {
  for (InferenceDiagnostic::Kind& found : unresolved_names) push_diagnostic(std::move(found));
  unresolved_names.clear();
}

}  // namespace kez::analysis
