/*
 * Builds the annotation index of a program from its syntax tree and the resolved definitions. One
 * walk over the modules reads the annotation declarations into schemas, then a second walk checks
 * the attributes on each item against them and records instances. Both walks find an item's
 * definition by its module and its position in the item list, so those positions must match the
 * ones the resolver used. Problems are collected as diagnostics while the walks go on, and a
 * single one makes the whole build return errors instead of an index.
 */
#include "compiler/annotations/index.hpp"

#include <map>
#include <optional>
#include <set>

#include "common/core/annotation_targets.hpp"
#include "common/core/stop.hpp"
#include "compiler/ast/ast.hpp"
#include "compiler/hir/resolved.hpp"

namespace kez::annotations {
namespace {

using core::Attribute;
using core::MetaItem;
using core::MetaValue;
using Code = core::DiagnosticCode;

// Indexed by the numeric value of AnnotationTargetKind, so the order here must follow that enum.
const char* const kTargetDisplay[] = {"Struct", "Enum", "Function", "Method", "Field", "Variant", "ExternFunction"};

// Gives null for an argument that is not a bare word, such as a name with a value; the pointer
// refers into the item and lives as long as it does.
const std::string* bare_word(const MetaItem& item) {
  if (auto* w = std::get_if<MetaItem::Word>(&item.kind)) return &w->name;
  return nullptr;
}

// Holds the state the two walks share: the growing index, the diagnostics and the source order
// counter. collect_definitions must finish over the whole program before collect_instances starts,
// because an attribute may use an annotation that is declared further down or in another module.
class Builder {
 public:
  Builder(const hir::ResolvedHir& hir) : hir_(hir) {}

  AnnotationIndex index;
  std::vector<hir::Diag> diags;

  void collect_definitions(hir::ModuleId module, const std::vector<ast::Item>& items) {
    for (std::size_t pos = 0; pos < items.size(); ++pos) {
      // An item with no resolved target is skipped without a diagnostic, and for a module that
      // skips its children too.
      auto target = item_target(module, pos);
      if (!target) continue;
      if (auto* decl = std::get_if<ast::Item::Annotation>(&items[pos])) {
        if (target->tag == hir::ResolvedTarget::Tag::Def) read_declaration(*decl, target->as_def());
      } else if (auto* child = std::get_if<ast::Item::Module>(&items[pos])) {
        if (target->tag == hir::ResolvedTarget::Tag::Module) collect_definitions(target->as_module(), child->items);
      }
    }
  }

  void collect_instances(hir::ModuleId module, const std::vector<ast::Item>& items) {
    for (std::size_t pos = 0; pos < items.size(); ++pos) {
      const ast::Item& item = items[pos];
      auto target = item_target(module, pos);
      // A pointer, not an optional: inlined under a profile, GCC takes an
      // empty optional's payload for a read of uninitialized memory.
      hir::DefId found;
      const hir::DefId* def = nullptr;
      if (target && target->is_def()) {
        found = target->as_def();
        def = &found;
      }
      // Attributes on an annotation declaration describe its schema and were consumed by
      // read_declaration, so they must not be checked as uses.
      if (std::holds_alternative<ast::Item::Annotation>(item)) continue;
      if (auto* fn = std::get_if<ast::Item::Fn>(&item)) {
        if (def) attributes(module, fn->attributes, AnnotationTargetKind::Function, definition(*def), fn->name_range, fn->is_pub);
      } else if (auto* st = std::get_if<ast::Item::Struct>(&item)) {
        if (!def) continue;
        const ast::SourceRange range = st->fields.empty() ? st->name_range : st->fields.front().name_range;
        attributes(module, st->attributes, AnnotationTargetKind::Struct, definition(*def), range, st->is_pub);
        for (std::uint32_t i = 0; i < st->fields.size(); ++i) {
          const AnnotationTarget t{AnnotationTarget::Tag::StructField, def->value, i};
          // attributes() fills in names for definition targets only, so a field's name is stored
          // here, as the owner's name plus the field, such as app::Point::y.
          if (!st->fields[i].attributes.empty()) index.target_names[t] = qualified_name(hir_, *def) + "::" + st->fields[i].name;
          // A field has no visibility of its own in this check; it counts as public when its
          // struct is.
          attributes(module, st->fields[i].attributes, AnnotationTargetKind::Field, t, st->fields[i].name_range, st->is_pub);
        }
      } else if (auto* en = std::get_if<ast::Item::Enum>(&item)) {
        if (!def) continue;
        attributes(module, en->attributes, AnnotationTargetKind::Enum, definition(*def), en->name_range, en->is_pub);
        for (std::uint32_t v = 0; v < en->variants.size(); ++v) {
          // The slot maps the enum and the variant's index to the variant's own definition; a
          // variant without one is passed over.
          auto slot = hir_.variant_slots.find({*def, v});
          if (slot == hir_.variant_slots.end()) continue;
          const ast::Variant& variant = en->variants[v];
          attributes(module, variant.attributes, AnnotationTargetKind::Variant, definition(slot->second), variant.name_range,
                     en->is_pub);
          if (auto* shaped = std::get_if<ast::VariantKind::Struct>(&variant.kind)) {
            for (std::uint32_t j = 0; j < shaped->fields.size(); ++j) {
              // The target carries the variant's definition and not the enum's, so field 0 of two
              // variants stays distinct.
              const AnnotationTarget t{AnnotationTarget::Tag::VariantField, slot->second.value, j};
              if (!shaped->fields[j].attributes.empty()) {
                index.target_names[t] = qualified_name(hir_, slot->second) + "::" + shaped->fields[j].name;
              }
              attributes(module, shaped->fields[j].attributes, AnnotationTargetKind::Field, t, shaped->fields[j].name_range,
                         en->is_pub);
            }
          }
        }
      } else if (auto* impl = std::get_if<ast::Item::Impl>(&item)) {
        for (std::uint32_t m = 0; m < impl->methods.size(); ++m) {
          // Impl methods are keyed by module, item position and method index, since an impl block
          // is not looked up through a definition of its own.
          auto slot = hir_.impl_method_slots.find({module, static_cast<std::uint32_t>(pos), m});
          if (slot == hir_.impl_method_slots.end()) continue;
          const ast::FnDecl& method = impl->methods[m];
          attributes(module, method.attributes, AnnotationTargetKind::Method, definition(slot->second), method.name_range,
                     method.is_pub);
        }
        // The methods inside may carry annotations, but the block itself may not; traits and
        // extern blocks are treated the same way.
        reject(impl->attributes, "impl");
      } else if (auto* trait = std::get_if<ast::Item::Trait>(&item)) {
        if (def) {
          for (std::uint32_t m = 0; m < trait->methods.size(); ++m) {
            auto slot = hir_.trait_method_slots.find({*def, m});
            if (slot == hir_.trait_method_slots.end()) continue;
            // Trait methods take their visibility from the trait, unlike impl methods, which bring
            // their own.
            attributes(module, trait->methods[m].attributes, AnnotationTargetKind::Method, definition(slot->second),
                       trait->methods[m].name_range, trait->is_pub);
          }
        }
        reject(trait->attributes, "trait");
      } else if (auto* ext = std::get_if<ast::Item::Extern>(&item)) {
        for (std::uint32_t f = 0; f < ext->functions.size(); ++f) {
          auto slot = hir_.extern_slots.find({module, static_cast<std::uint32_t>(pos), f});
          if (slot == hir_.extern_slots.end()) continue;
          // Functions in an extern block are passed as public, so the public-target check for
          // runtime annotations cannot fail for them.
          attributes(module, ext->functions[f].attributes, AnnotationTargetKind::ExternFunction, definition(slot->second),
                     ext->functions[f].name_range, true);
        }
        reject(ext->attributes, "extern block");
      } else if (auto* child = std::get_if<ast::Item::Module>(&item)) {
        reject(child->attributes, "module");
        // The recursion continues the same counter, so source order follows a depth-first walk of
        // the modules.
        if (target && target->tag == hir::ResolvedTarget::Tag::Module) collect_instances(target->as_module(), child->items);
      } else if (auto* use = std::get_if<ast::Item::Use>(&item)) {
        reject(use->attributes, "use");
      }
    }
  }

 private:
  const hir::ResolvedHir& hir_;
  std::uint32_t next_source_order_ = 0;

  // The field index is fixed at 0 for whole definitions, so equal definitions compare as the same
  // key in by_target and target_names.
  static AnnotationTarget definition(hir::DefId def) { return {AnnotationTarget::Tag::Definition, def.value, 0}; }

  std::optional<hir::ResolvedTarget> item_target(hir::ModuleId module, std::size_t pos) const {
    auto it = hir_.item_targets.find({module, static_cast<std::uint32_t>(pos)});
    if (it == hir_.item_targets.end()) return std::nullopt;
    return it->second;
  }

  void report(Code code, const ast::SourceRange& r, std::string message) {
    diags.push_back(hir::Diag::make(code, r.file, static_cast<std::uint32_t>(r.start), static_cast<std::uint32_t>(r.len),
                                    r.line, std::move(message)));
  }

  // Reports each attribute on an item kind that has no annotation target. The names are not
  // resolved first, so even an unknown one gets this message, and the diagnostic is made from a
  // code and text without a source range.
  void reject(const std::vector<Attribute>& attrs, const char* word) {
    for (const auto& a : attrs)
      diags.push_back(hir::Diag::bare(Code::AnnotationInvalidTarget, "annotation `" + a.name + "` cannot target " + word));
  }

  // Most recent import of `name` in `module` that resolved, else the path lookup.
  std::optional<hir::ResolvedTarget> lookup(hir::ModuleId module, const std::string& written, hir::Namespace ns) const {
    std::vector<std::string> segments = hir::split_path(written);
    // Imports are consulted only for a single segment; `app::Route` has two and goes straight to
    // path resolution.
    if (segments.size() == 1) {
      // Walking backwards lets a later import of the same name win over an earlier one, and
      // entries that resolved to an error are passed over so that an older import or the path
      // lookup can still answer.
      for (auto it = hir_.imports.rbegin(); it != hir_.imports.rend(); ++it)
        if (it->module == module && it->name == written && it->target.tag != hir::ResolvedTarget::Tag::Error) return it->target;
    }
    return hir_.resolve_path(module, ns, segments);
  }

  // Translates a written type into a parameter type, or gives nothing if it is not supported. It
  // peels off the list layers while counting them, classifies what remains, then wraps the result
  // again. Vec<List<i64>> reaches i64 with depth 2 and becomes a list of lists of Int.
  std::optional<AnnotationParameterType> parameter_type(const ast::Type& type) const {
    // Iterative over list nesting so a deep Vec<Vec<...>> cannot exhaust the stack.
    std::size_t depth = 0;
    const ast::Type* t = &type;
    while (true) {
      auto* named = std::get_if<ast::Type::Named>(t);
      if (!named) return std::nullopt;
      if ((named->name == "Vec" || named->name == "List") && named->args.size() == 1) {
        ++depth;
        t = &named->args.front();
        continue;
      }
      // Past the list layers no type arguments are allowed, so a generic type is refused even when
      // its name would match.
      if (!named->args.empty()) return std::nullopt;
      AnnotationParameterType base;
      if (named->name == "i64") base.tag = AnnotationParameterType::Tag::Int;
      else if (named->name == "f64") base.tag = AnnotationParameterType::Tag::Float;
      else if (named->name == "bool") base.tag = AnnotationParameterType::Tag::Bool;
      else if (named->name == "String") base.tag = AnnotationParameterType::Tag::String;
      else {
        // A name that is not built in must have resolved to an enum definition; structs and other
        // kinds are refused.
        auto it = hir_.type_targets.find(named->id);
        if (it == hir_.type_targets.end() || it->second.tag != hir::TypeTarget::Tag::Def) return std::nullopt;
        if (hir_.def(it->second.def).kind.tag != hir::DefKind::Tag::Enum) return std::nullopt;
        base.tag = AnnotationParameterType::Tag::Enum;
        base.enum_def = it->second.def.value;
      }
      for (std::size_t i = 0; i < depth; ++i) {
        AnnotationParameterType list;
        list.tag = AnnotationParameterType::Tag::List;
        // The inner type is moved into the new element before `base` is overwritten with the list
        // around it.
        list.element = std::make_shared<const AnnotationParameterType>(std::move(base));
        base = std::move(list);
      }
      return base;
    }
  }

  // Reads the schema attributes and then the parameters of one declaration, and stores a
  // definition only if everything was accepted. A rejected declaration leaves no entry, so its
  // uses are later reported as not naming an annotation.
  void read_declaration(const ast::Item::Annotation& decl, hir::DefId def) {
    const ast::SourceRange& range = decl.name_range;
    // Stays empty until a `targets` attribute is seen, which keeps a missing attribute apart from
    // an empty list `targets()`; the latter is accepted and permits no target at all.
    std::optional<std::set<AnnotationTargetKind>> targets;
    AnnotationRetention retention = AnnotationRetention::Build;
    bool repeatable = false, valid = true;
    // Records the error but lets the loop go on, so one pass can report several schema mistakes.
    auto schema_error = [&](std::string message) {
      report(Code::AnnotationInvalidSchema, range, std::move(message));
      valid = false;
    };
    for (const Attribute& attr : decl.attributes) {
      if (attr.name == "targets") {
        if (targets) {
          schema_error("duplicate `targets` schema attribute");
          continue;
        }
        std::set<AnnotationTargetKind> set;
        for (const MetaItem& arg : attr.args) {
          const std::string* word = bare_word(arg);
          if (!word) {
            schema_error("`targets` only accepts target names");
            continue;
          }
          bool known = false;
          for (std::size_t k = 0; k < core::kAnnotationTargetWords.size(); ++k)
            if (*word == core::kAnnotationTargetWords[k]) {
              // The position of the word in the table becomes the enum value, so both must keep
              // the same order.
              set.insert(static_cast<AnnotationTargetKind>(k));
              known = true;
            }
          if (!known) schema_error("unknown annotation target `" + *word + "`");
        }
        // Set even after a bad word, so the message about a missing `targets` does not follow on
        // top of the real error.
        targets = std::move(set);
      } else if (attr.name == "retention") {
        const std::string* word = attr.args.size() == 1 ? bare_word(attr.args.front()) : nullptr;
        if (!word) schema_error("`retention` requires one of source, build, or runtime");
        else if (*word == "source") retention = AnnotationRetention::Source;
        else if (*word == "build") retention = AnnotationRetention::Build;
        else if (*word == "runtime") retention = AnnotationRetention::Runtime;
        else schema_error("unknown annotation retention `" + *word + "`");
      } else if (attr.name == "repeatable" && attr.args.empty()) {
        // Reached only without arguments; `repeatable(...)` falls through to the unsupported
        // attribute error.
        repeatable = true;
      } else {
        schema_error("unsupported annotation schema attribute `" + attr.name + "`");
      }
    }
    if (!targets) {
      report(Code::AnnotationInvalidSchema, range, "annotation declaration requires `#[targets(...)]`");
      return;
    }
    if (!valid) return;
    bool params_ok = true;
    std::set<std::string> seen;
    AnnotationDefinition record;
    for (const ast::Param& p : decl.params) {
      // A repeated name is reported, yet its type is still examined, so both errors can appear for
      // one parameter.
      if (!seen.insert(p.name).second) {
        report(Code::AnnotationInvalidSchema, p.name_range, "duplicate annotation parameter `" + p.name + "`");
        params_ok = false;
      }
      auto type = parameter_type(p.ty);
      if (!type) {
        report(Code::AnnotationInvalidSchema, p.name_range, "unsupported type for annotation parameter `" + p.name + "`");
        params_ok = false;
      } else {
        record.parameters.push_back({p.name, std::move(*type)});
      }
    }
    if (!params_ok) return;
    record.definition = def.value;
    record.name = qualified_name(hir_, def);
    record.targets = std::move(*targets);
    record.retention = retention;
    record.repeatable = repeatable;
    index.definitions[def.value] = std::move(record);
  }

  // Decides whether a runtime annotation may sit on this target. For a field, the definition id is
  // that of its struct or variant, so the kind checked is the owner's. A method qualifies only
  // when its owner is a struct or an enum, and a trait's own method ends at false.
  bool has_stable_locator(const AnnotationTarget& target) const {
    const hir::DefKind kind = hir_.def(hir::DefId{target.def}).kind;
    using Tag = hir::DefKind::Tag;
    switch (target.tag) {
      case AnnotationTarget::Tag::Definition:
        if (kind.tag == Tag::Function || kind.tag == Tag::Struct || kind.tag == Tag::Enum || kind.tag == Tag::Variant) return true;
        if (kind.tag == Tag::Method) {
          const Tag owner = hir_.def(kind.owner()).kind.tag;
          return owner == Tag::Struct || owner == Tag::Enum;
        }
        return false;
      case AnnotationTarget::Tag::StructField: return kind.tag == Tag::Struct;
      case AnnotationTarget::Tag::VariantField: return kind.tag == Tag::Variant;
    }
    return false;
  }

  // Matches a written value against the declared type and gives nothing on a mismatch. No
  // conversion takes place: the integer 2 is refused for a Float parameter. Lists recurse with
  // their element type, to the depth the value shares with the type.
  std::optional<AnnotationValue> resolve_value(hir::ModuleId module, const AnnotationParameterType& type,
                                               const MetaValue& value) const {
    using T = AnnotationParameterType::Tag;
    AnnotationValue out;
    switch (type.tag) {
      case T::String:
        if (auto* s = std::get_if<MetaValue::String>(&value.kind)) {
          out.tag = AnnotationValue::Tag::String;
          out.text = s->text;
          return out;
        }
        return std::nullopt;
      case T::Bool:
        if (auto* b = std::get_if<MetaValue::Bool>(&value.kind)) {
          out.tag = AnnotationValue::Tag::Bool;
          out.boolean = b->value;
          return out;
        }
        return std::nullopt;
      case T::Int:
        if (auto* i = std::get_if<MetaValue::Int>(&value.kind)) {
          out.tag = AnnotationValue::Tag::Int;
          out.integer = i->value;
          return out;
        }
        return std::nullopt;
      case T::Float:
        if (auto* f = std::get_if<MetaValue::Float>(&value.kind)) {
          out.tag = AnnotationValue::Tag::Float;
          // The float keeps its literal text, so 2.50 stays "2.50" here and no precision is lost
          // at this stage.
          out.text = f->text;
          return out;
        }
        return std::nullopt;
      case T::Enum: {
        auto* p = std::get_if<MetaValue::Path>(&value.kind);
        if (!p) return std::nullopt;
        // The path is looked up from the module of the annotated item, not from the module that
        // declares the annotation.
        auto target = lookup(module, p->text, hir::Namespace::Value);
        if (!target || !target->is_def()) return std::nullopt;
        const hir::DefData& d = hir_.def(target->as_def());
        // The kind is tested first because owner() is meant for owned definitions; then the
        // variant must belong to the very enum the parameter names.
        if (d.kind.tag != hir::DefKind::Tag::Variant || d.kind.owner().value != type.enum_def) return std::nullopt;
        out.tag = AnnotationValue::Tag::VariantRef;
        out.variant = target->as_def().value;
        return out;
      }
      case T::List: {
        auto* l = std::get_if<MetaValue::List>(&value.kind);
        if (!l || !type.element) return std::nullopt;
        out.tag = AnnotationValue::Tag::List;
        for (const MetaValue& e : l->items) {
          auto v = resolve_value(module, *type.element, e);
          // One element of the wrong type rejects the whole list, so a partial list never gets
          // out.
          if (!v) return std::nullopt;
          out.list.push_back(std::move(*v));
        }
        return out;
      }
    }
    return std::nullopt;
  }

  // Checks the attributes of one target in order and records those that pass. Resolution, target
  // kind, runtime rules and repetition come first, and each of these stops work on that attribute
  // at its first failure. Argument errors are gathered instead, so one attribute can report
  // several at once.
  void attributes(hir::ModuleId module, const std::vector<Attribute>& attrs, AnnotationTargetKind kind,
                  const AnnotationTarget& target, const ast::SourceRange& range, bool is_public) {
    // Only an annotated target can have instances, the one use of its name.
    if (attrs.empty()) return;
    if (target.tag == AnnotationTarget::Tag::Definition && !index.target_names.contains(target))
      index.target_names[target] = qualified_name(hir_, hir::DefId{target.def});
    // Lives for one call, so repetition is judged per target; the same annotation on two functions
    // is no duplicate.
    std::set<DefIndex> seen;
    for (const Attribute& attr : attrs) {
      auto resolved = lookup(module, attr.name, hir::Namespace::Type);
      // The definition's kind is tested before the index is searched, which separates a name that
      // is no annotation from one whose declaration was rejected.
      if (!resolved || !resolved->is_def() || hir_.def(resolved->as_def()).kind.tag != hir::DefKind::Tag::Annotation) {
        report(Code::AnnotationUnresolved, range, "unresolved annotation `" + attr.name + "`");
        continue;
      }
      auto found = index.definitions.find(resolved->as_def().value);
      if (found == index.definitions.end()) {
        report(Code::AnnotationUnresolved, range, "`" + attr.name + "` does not name an annotation");
        continue;
      }
      const AnnotationDefinition& def = found->second;
      if (!def.targets.contains(kind)) {
        report(Code::AnnotationInvalidTarget, range,
               "annotation `" + def.name + "` cannot target " + kTargetDisplay[static_cast<int>(kind)]);
        continue;
      }
      if (def.retention == AnnotationRetention::Runtime) {
        if (!is_public) {
          report(Code::AnnotationRuntimePrivate, range, "runtime annotation `" + def.name + "` requires a public target");
          continue;
        }
        if (!has_stable_locator(target)) {
          report(Code::AnnotationInvalidTarget, range, "runtime annotation `" + def.name + "` has no stable Lua target locator");
          continue;
        }
      }
      // The id is entered before the arguments are checked, so a first use with bad arguments
      // still makes a second one a duplicate.
      if (!seen.insert(def.definition).second && !def.repeatable) {
        report(Code::AnnotationDuplicate, range, "annotation `" + def.name + "` is not repeatable");
        continue;
      }
      bool failed = false;
      // The pointers refer to values inside the attribute, which outlives this map, so nothing is
      // copied.
      std::map<std::string, const MetaValue*> given;
      for (const MetaItem& arg : attr.args) {
        auto* nv = std::get_if<MetaItem::NameValue>(&arg.kind);
        if (!nv) {
          report(Code::AnnotationInvalidArguments, range, "annotation `" + def.name + "` requires named arguments");
          failed = true;
          continue;
        }
        if (given.contains(nv->name)) {
          report(Code::AnnotationInvalidArguments, range, "duplicate annotation argument `" + nv->name + "`");
          failed = true;
        }
        given[nv->name] = &nv->value;
      }
      AnnotationInstance instance;
      // Going through the parameters and not the written arguments puts the stored arguments in
      // declaration order, whatever order the source used.
      for (const AnnotationParameter& p : def.parameters) {
        auto it = given.find(p.name);
        if (it == given.end()) {
          report(Code::AnnotationInvalidArguments, range, "missing annotation argument `" + p.name + "`");
          failed = true;
          continue;
        }
        // The value must be resolved before the erase below, which invalidates the iterator it is
        // read through.
        auto value = resolve_value(module, p.type, *it->second);
        given.erase(it);
        if (!value) {
          report(Code::AnnotationInvalidArguments, range, "annotation argument `" + p.name + "` has the wrong type");
          failed = true;
          continue;
        }
        instance.arguments.emplace_back(p.name, std::move(*value));
      }
      // Matched arguments were erased above, so what is left was not declared; the map makes these
      // reports come out in name order.
      for (const auto& [name, value] : given) {
        report(Code::AnnotationInvalidArguments, range, "unknown annotation argument `" + name + "`");
        failed = true;
      }
      // Source annotations are checked as strictly as the others but leave no instance behind, and
      // they use up no source order number.
      if (failed || def.retention == AnnotationRetention::Source) continue;
      instance.annotation = def.definition;
      instance.target = target;
      instance.source_order = next_source_order_++;
      // Both lookup tables store positions in `instances`, which stay right because that vector
      // only grows here; reordering or erasing entries would break them.
      const std::size_t position = index.instances.size();
      index.instances.push_back(std::move(instance));
      index.by_definition[def.definition].push_back(position);
      index.by_target[target].push_back(position);
    }
  }
};

}  // namespace

// Builds the full name by climbing from a definition to its owner and then writing the parts in
// reverse. A variant High of enum Level collects High, then Level, and comes out as the module
// path followed by Level::High.
std::string qualified_name(const hir::ResolvedHir& hir, hir::DefId def) {
  // Owners never chain more than once (variant -> enum, method -> type), but a loop keeps it bounded anyway.
  std::vector<std::string> tail;
  hir::DefId current = def;
  for (int guard = 0; guard < 8; ++guard) {
    const hir::DefData& d = hir.def(current);
    tail.push_back(d.name);
    const auto tag = d.kind.tag;
    if (tag == hir::DefKind::Tag::Variant || tag == hir::DefKind::Tag::TraitMethod || tag == hir::DefKind::Tag::Method) {
      current = d.kind.owner();
      continue;
    }
    std::string out;
    // The module path is taken from the outermost owner reached, and each of its segments adds its
    // own separator, so an empty path adds nothing.
    for (const auto& segment : hir.module(d.module).path.segments) out += segment + "::";
    for (auto it = tail.rbegin(); it != tail.rend(); ++it) {
      out += *it;
      if (it + 1 != tail.rend()) out += "::";
    }
    return out;
  }
  core::internal_stop("definition owners form a cycle");
}

// The returned function keeps a reference to `hir`, so it must not be called after `hir` is gone.
QualifiedNames names_from(const hir::ResolvedHir& hir) {
  return [&hir](DefIndex id) { return qualified_name(hir, hir::DefId{id}); };
}

// Runs both walks from the root module. The result owns its data: the index on success, or the
// full list of diagnostics, in which case the partly filled index is dropped.
std::expected<AnnotationIndex, std::vector<hir::Diag>> build(const ast::Program& program, const hir::ResolvedHir& hir) {
  Builder builder(hir);
  // Errors in declarations do not stop the second walk, so the caller gets schema and usage
  // problems together.
  builder.collect_definitions(hir.root_module, program.items);
  builder.collect_instances(hir.root_module, program.items);
  if (!builder.diags.empty()) return std::unexpected(std::move(builder.diags));
  return std::move(builder.index);
}

}  // namespace kez::annotations
