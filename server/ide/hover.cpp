/*
 * Builds the hover answer for a position in a project: a signature line, an optional context
 * naming where the thing lives, optional documentation, and the range to mark. The entry point
 * fetches the definition map and member index for the position, answers first for code the
 * configuration switches off, and otherwise runs a chain of finders in which the first hit wins.
 * Each finder pairs one kind of lookup with the text helpers, which are also usable on their own.
 * Nothing here changes state; all data comes from the snapshot passed in. An empty optional means
 * there is nothing to show, while missing details inside a hit mostly become a placeholder word or
 * an absent context.
 */
#include "server/ide/hover.hpp"

#include <utility>
#include <vector>

#include "common/core/cfg.hpp"
#include "common/project/project.hpp"
#include "server/analysis/infer.hpp"
#include "server/ide/annotation_schema.hpp"
#include "server/ide/cfg_activity.hpp"
#include "server/ide/completion.hpp"
#include "server/ide/definitions.hpp"
#include "server/ide/hover_messages.hpp"
#include "server/ide/join.hpp"
#include "server/ide/reference_index.hpp"
#include "server/ide/semantics.hpp"
#include "server/syntax/ast.hpp"

namespace kez::ide {

using analysis::Definition;
using analysis::DefinitionKind;
using analysis::Ty;
using syntax::SyntaxKind;
using syntax::SyntaxNode;

namespace {

// Keeps the order of the types, so parameter lists built from it read in declaration order.
std::vector<std::string> display_all(const std::vector<Ty>& types) {
  std::vector<std::string> out;
  out.reserve(types.size());
  for (const Ty& ty : types) out.push_back(ty.to_string());
  return out;
}

// Returns a view into the type's own syntax text, so the result must not outlive `ty`. A type with
// no syntax gives the unknown placeholder.
std::string_view type_text(const analysis::TypeRef& ty) {
  return ty.syntax ? std::string_view(ty.syntax->text) : kHoverUnknown;
}

// No receiver gives no word at all, which lets method_hover_text leave the slot out of the
// parameter list instead of printing an empty one.
std::optional<std::string_view> receiver_word(const std::optional<analysis::ReceiverKind>& receiver) {
  if (!receiver) return std::nullopt;
  switch (*receiver) {
    case analysis::ReceiverKind::Value: return kHoverReceiverSelf;
    case analysis::ReceiverKind::Ref: return kHoverReceiverRef;
    case analysis::ReceiverKind::RefMut: return kHoverReceiverMut;
  }
  // Reached only when the value is none of the three enumerators above.
  return std::nullopt;
}

HoverResult result(std::string signature, std::optional<std::string> context,
                   std::optional<std::string> documentation, core::TextRange range, FileId file) {
  return HoverResult{std::move(signature), std::move(context), std::move(documentation), range, file};
}

// The variant's signature line, or none when it has no variant signature.
std::optional<std::string> variant_hover_text(const Definition& variant, const analysis::DefMap& def_map) {
  // The signature is a variant type; any other alternative yields null here, and item_hover_text
  // then goes on to the general definition signature.
  const auto* signature = std::get_if<analysis::VariantSignature>(&variant.signature().value);
  if (signature == nullptr) return std::nullopt;
  switch (signature->shape) {
    case analysis::VariantShape::Unit: return variant.name;
    case analysis::VariantShape::Tuple: {
      std::vector<std::string> payload;
      for (const analysis::TypeRef& field : signature->fields) payload.emplace_back(type_text(field));
      return fill_message(kHoverTupleVariant, variant.name, join(payload, kHoverListSeparator));
    }
    // A tuple payload is read from the signature itself, but a record's fields are definitions of
    // their own, found as children of the variant in the map. A variant without an entry there is
    // shown with an empty field list.
    case analysis::VariantShape::Record: {
      std::vector<std::string> fields;
      const auto children = def_map.members().find(variant.id);
      if (children != def_map.members().end()) {
        for (const DefId child : children->second) {
          const Definition* field = def_map.definition(child);
          // Children that the map cannot resolve, or whose signature is not a plain type, are left
          // out of the list and the rest is still shown.
          if (field == nullptr) continue;
          const auto* ty = std::get_if<analysis::TypeRef>(&field->signature().value);
          if (ty == nullptr) continue;
          fields.push_back(fill_message(kHoverField, field->name, type_text(*ty)));
        }
      }
      return fill_message(kHoverRecordVariant, variant.name, join(fields, kHoverListSeparator));
    }
  }
  return std::nullopt;
}

// Type aliases are not counted: this decides where the owner walk in definition_hover_context
// stops, and only these three kinds end it.
bool is_type_owner(DefinitionKind kind) {
  return kind == DefinitionKind::Struct || kind == DefinitionKind::Enum || kind == DefinitionKind::Trait;
}

// The standard library's module path of a declaration file; none or empty
// when the path names no module.
std::optional<std::vector<std::string>> standard_module(std::string_view path) {
  // There are two layers to unwrap: the outer one is empty when the path cannot be converted, the
  // inner one when it names no module. An empty segment list is folded into the same answer, so
  // callers have a single case to handle and never join zero segments.
  auto module = project::module_path_from_relative_file(std::filesystem::path(path));
  if (!module || !*module || (*module)->empty()) return std::nullopt;
  return std::move(**module);
}

std::string join_path(const std::vector<std::string>& segments) {
  std::string out;
  for (const std::string& segment : segments) {
    if (!out.empty()) out += kHoverPathSeparator;
    out += segment;
  }
  return out;
}

// ---- step A: code the configuration switches off

// The trimmed source text of the first `cfg` or `cfg_attr` attribute of the
// node.
std::string inactive_attribute_text(const SyntaxNode& node) {
  // Attributes that fail to lower or carry another name are passed over, so `#[doc_field]` written
  // before `#[cfg(off)]` does not end up in the message.
  for (const SyntaxNode& child : node.children()) {
    const auto attribute = syntax::ast::Attribute::cast(child);
    if (!attribute) continue;
    const auto lowered = attribute->to_core();
    if (!lowered || (lowered->name != "cfg" && lowered->name != "cfg_attr")) continue;
    std::string_view text = child.text();
    // The node's text can include the whitespace before the attribute. For "\n#[cfg(off)]" first
    // is 1 and last is 11, so the substring takes 11 characters and drops the newline.
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return std::string(text.substr(first, last - first + 1));
  }
  // The node has no readable cfg attribute among its direct children, so the message uses a fixed
  // text.
  return std::string(kHoverInactiveFallback);
}

// The innermost item around the token that the configuration switches off.
// An attribute that does not lower or a condition that does not evaluate
// ends the search: such code is never reported inactive.
std::optional<HoverResult> inactive_hover(const Analysis& analysis, const ProjectPosition& position,
                                          const core::CfgOptions& cfg) {
  // A file without text has nothing to parse, so this check comes before the parse is requested.
  if (analysis.db().file_text(position.file) == nullptr) return std::nullopt;
  const auto parsed = analysis.db().parse(position.file);
  const auto token = completion::token_at_offset(parsed->root, position.offset);
  if (!token) return std::nullopt;
  for (const SyntaxNode& node : token->ancestors()) {
    // Expressions, tokens' wrappers and other nodes that cannot hold attributes say nothing about
    // activity; the walk moves on to their parent.
    if (!carries_attributes(node.kind())) continue;
    const auto attributes = syntax::ast::attributes_to_core(node);
    if (!attributes) return std::nullopt;
    const auto expanded = core::expand_cfg_attributes(*attributes, cfg);
    if (!expanded) return std::nullopt;
    // An active node may still sit inside an inactive one. For a plain field in a struct under
    // `#[cfg(off)]`, the field passes here and the next round outward reports the struct.
    if (expanded->active) continue;
    // The range covers the whole switched-off node, not just the token under the cursor.
    return result(fill_message(kHoverInactive, inactive_attribute_text(node)), std::nullopt, std::nullopt,
                  node.text_range(), position.file);
  }
  return std::nullopt;
}

// ---- step B: the chain of finders

struct Chain {
  // The query's inputs, held by reference so that each finder can use them without long parameter
  // lists. A Chain must not outlive the call that builds it: `def_map` and `members` point into
  // what `data` owns.
  const Analysis& analysis;
  const ProjectPosition& position;
  const analysis::DefMap& def_map;
  const analysis::MemberIndex& members;
  const ProjectQueryData& data;

  // The range and file are passed separately because they mark the place being hovered, which need
  // not belong to the definition shown; the impl case in run() relies on this.
  std::optional<HoverResult> project_definition(const Definition& definition, core::TextRange range,
                                                FileId file) const {
    std::string signature = definition.kind == DefinitionKind::Annotation
                                ? completion::annotation_hover_text(analysis, definition)
                                : item_hover_text(definition, def_map, members);
    return result(std::move(signature), definition_hover_context(def_map, members, definition),
                  definition.documentation(), range, file);
  }

  // Hover for a member of a built-in type. The resolution supplies the type as seen at this use,
  // while the library entry supplies the name, kind and path. The entry may be absent, in which
  // case the placeholder name is used and the type alone decides the shape of the signature.
  std::optional<HoverResult> builtin_member() const {
    const auto hit = builtin_member_at(analysis, position.file, position.offset, data);
    if (!hit) return std::nullopt;
    const analysis::StdMember* entry = nullptr;
    if (members.std) {
      const auto it = members.std->symbols().find(hit->symbol);
      // The symbol table stores positions in the member list, so the position is checked against
      // the list's size before it is used.
      if (it != members.std->symbols().end() && it->second < members.std->members().size()) {
        entry = &members.std->members()[it->second];
      }
    }
    const std::string name = entry ? entry->name : std::string(kHoverUnknownStdMember);
    const Ty& ty = hit->resolution.ty;
    std::string signature;
    // The entry's kind is tested before the type is asked whether it is callable; otherwise a
    // field of function type would be printed as a method.
    if (entry && entry->kind == analysis::StdMemberKind::Field) {
      // A field holding a function is still a field.
      signature = fill_message(kHoverField, name, ty.to_string());
    } else if (entry && entry->kind == analysis::StdMemberKind::AssociatedFunction) {
      signature = entry->signature();
    } else if (entry && entry->kind == analysis::StdMemberKind::Variant) {
      // A variant with a payload has a callable type whose parameters are the payload; one without
      // is shown by name alone.
      signature = ty.is_callable() ? fill_message(kHoverTupleVariant, name,
                                                  join(display_all(ty.callable().params), kHoverListSeparator))
                                   : name;
    } else if (ty.is_callable()) {
      // Covers the remaining entry kinds and also a hit without an entry, as long as the type can
      // be called.
      signature = method_hover_text(name, ty, hit->resolution.receiver);
    } else {
      signature = fill_message(kHoverField, name, ty.to_string());
    }
    std::optional<std::string> context;
    std::optional<std::string> documentation;
    if (entry) context = standard_context(entry->path, entry->owner);
    // Documentation is looked up by symbol rather than taken from the entry, so it does not depend
    // on the entry having been found.
    if (members.std) {
      if (auto source = builtin_source_definition(*members.std, hit->symbol)) documentation = source->documentation;
    }
    return result(std::move(signature), std::move(context), std::move(documentation), hit->range, hit->file);
  }

  // Resolves `receiver.name` from the receiver's type through the member index. run() reaches it
  // only after the built-in and definition member lookups have found nothing.
  std::optional<HoverResult> dot_access() const {
    const auto access = resolve_dot_access(analysis, position.file, position.offset, def_map);
    if (!access) return std::nullopt;
    std::string signature;
    // Fields are tried before methods, so when a type has both under one name the hover shows the
    // field.
    std::optional<analysis::MemberResolution> resolution = members.resolve_field(access->receiver, access->name);
    if (resolution) {
      signature = fill_message(kHoverField, access->name, resolution->ty.to_string());
    } else {
      resolution = members.resolve_method(access->receiver, access->name);
      if (!resolution) return std::nullopt;
      signature = method_hover_text(access->name, resolution->ty, resolution->receiver);
    }
    std::optional<std::string> context;
    std::optional<std::string> documentation;
    // The origin tells where the member was declared: a definition in this map or a symbol of the
    // standard library. If neither can be looked up, the signature is still shown, without context
    // or documentation.
    if (const DefId* id = resolution->origin.def()) {
      if (const Definition* definition = def_map.definition(*id)) {
        context = definition_hover_context(def_map, members, *definition);
        documentation = definition->documentation();
      }
    } else if (const analysis::StdSymbolId* symbol = resolution->origin.symbol(); symbol != nullptr && members.std) {
      const auto it = members.std->symbols().find(*symbol);
      if (it != members.std->symbols().end() && it->second < members.std->members().size()) {
        const analysis::StdMember& entry = members.std->members()[it->second];
        context = standard_context(entry.path, entry.owner);
        documentation = entry.documentation;
      }
    }
    return result(std::move(signature), std::move(context), std::move(documentation), access->range, access->file);
  }

  // Hover for a local binding, put together from three results for the body that owns it: inferred
  // types, the body itself and its source map. The binding's number indexes a separate list in
  // each, so each is bounds-checked on its own.
  std::optional<HoverResult> local(const Semantics& semantics) const {
    const LocalLookup lookup = semantics.local_at(position.file, position.offset);
    const auto* local = lookup.get<LocalLookup::Local>();
    if (local == nullptr) return std::nullopt;
    const auto inferred = analysis.db().infer(local->owner);
    const auto body = analysis.db().body(local->owner);
    const auto source_map = analysis.db().body_source_map(local->owner);
    // Without a range there is nothing to mark, so this gives up, whereas a missing name or type
    // below only leaves the placeholder.
    if (!inferred || !body || !source_map || local->binding.value >= source_map->binding_ranges.size()) {
      return std::nullopt;
    }
    std::string name(kHoverUnknown);
    if (local->binding.value < body->bindings.size() && body->binding(local->binding).name) {
      name = *body->binding(local->binding).name;
    }
    std::string type(kHoverUnknown);
    std::optional<std::string> context;
    if (local->binding.value < inferred->binding_types.size()) {
      const Ty& ty = inferred->binding_type(local->binding);
      type = ty.to_string();
      if (ty.is(analysis::TyKind::Named)) {
        if (const Definition* definition = def_map.definition(ty.named().def)) {
          // The project's own definitions are consulted first and the standard library only if the
          // map does not know the type. Types that are not named leave the context empty.
          context = qualified_definition_name(def_map, *definition);
        } else if (members.std && analysis::is_std_type_def(ty.named().def)) {
          // This `type` hides the string of the same name for the inner block only; the string is
          // what the final message prints.
          if (const analysis::StdType* type = members.std->type_named(ty.named().name)) {
            context = standard_context(type->path, type->name);
          }
        }
      }
    }
    const analysis::SourceRange range = source_map->binding_range(local->binding);
    return result(fill_message(kHoverLocal, name, type), std::move(context), std::nullopt,
                  core::TextRange{range.start, range.end}, range.file);
  }

  // Tries the finders in a fixed order and returns the first hit, so moving one changes which
  // answer wins wherever two of them match the same position. Member lookups come before the
  // general definition lookup, and locals before standard functions and built-in types.
  std::optional<HoverResult> run() const {
    if (auto hit = annotation_definition_at(analysis, position.file, position.offset, def_map)) {
      return result(completion::annotation_hover_text(analysis, hit->definition),
                    definition_hover_context(def_map, members, hit->definition), hit->definition.documentation(),
                    hit->range, hit->file);
    }
    // A parameter hit brings its text ready made and has no context or documentation.
    if (auto parameter = annotation_parameter_at(analysis, position.file, position.offset, data)) {
      return result(std::move(parameter->text), std::nullopt, std::nullopt, parameter->usage_range,
                    parameter->usage_file);
    }
    if (auto hover = builtin_member()) return hover;
    if (auto hit = definition_member_at(analysis, position.file, position.offset, data)) {
      // A field read through a value has the type the value gives it
      // (`b.v` of a `Box<i64>` holds an i64), not the declared `T`.
      if (hit->definition.kind == DefinitionKind::Field && hit->ty) {
        // For `b.v` with `b: Box<i64>` and a field declared as `v: T`, this prints i64. A hit
        // without such a type goes to project_definition, which prints the declared signature.
        return result(fill_message(kHoverField, hit->definition.name, hit->ty->to_string()),
                      definition_hover_context(def_map, members, hit->definition), hit->definition.documentation(),
                      hit->range, hit->file);
      }
      return project_definition(hit->definition, hit->range, hit->file);
    }
    if (auto hover = dot_access()) return hover;
    // Created only once the lookups above have missed, then shared by the definition lookup and
    // the local lookup.
    const Semantics semantics(analysis.db(), data.def_map);
    if (auto definition = semantics.find_def_at(position.file, position.offset)) {
      // An impl is named after its header's type, and that type is what the
      // name there writes.
      if (definition->kind == DefinitionKind::Impl) {
        // Shows the named type but keeps the range of the name in the impl header. If the header's
        // type has no definition to show, the impl itself is displayed below.
        if (auto named = impl_header_type(analysis.db(), def_map, position.file, position.offset)) {
          return project_definition(*named, definition->name_range.range, definition->name_range.file);
        }
      }
      return project_definition(*definition, definition->name_range.range, definition->name_range.file);
    }
    if (auto hover = local(semantics)) return hover;
    if (auto hit = standard_function_at(analysis, position.file, position.offset, members)) {
      return result(hit->function.signature(), standard_function_context(hit->function.path),
                    hit->function.documentation, hit->range, hit->file);
    }
    if (auto hit = builtin_type_at(analysis, position.file, position.offset, members)) {
      return result(builtin_type_hover_text(hit->type), standard_context(hit->type.path, hit->type.name),
                    hit->type.documentation, hit->range, hit->file);
    }
    return std::nullopt;
  }
};

}  // namespace

std::optional<HoverResult> hover(const Analysis& analysis, const ProjectPosition& position) {
  const auto data = semantic_query_data(analysis, position);
  // Chain takes references to both the map and the index, so neither may be null beyond this
  // point.
  if (!data || !data->def_map || !data->member_index) return std::nullopt;
  // An unknown project has no configuration to test against. The hover still goes on, since the
  // query data can come from the file's own map.
  if (const analysis::ProjectData* project = analysis.db().vfs().project(position.project)) {
    // Checked before any finder, so a name inside switched-off code gets the inactive notice even
    // if it would also resolve.
    if (auto inactive = inactive_hover(analysis, position, project->cfg)) return inactive;
  }
  // The Chain is a temporary that is used up within this statement, while `data` lives until the
  // function returns, so its references stay valid.
  return Chain{analysis, position, *data->def_map, *data->member_index, *data}.run();
}

// The line shown for a definition other than an annotation. Specific forms are tried first, and
// the bare name is the last resort, so the result does not depend on a signature being available.
std::string item_hover_text(const Definition& definition, const analysis::DefMap& def_map,
                            const analysis::MemberIndex& members) {
  if (definition.kind == DefinitionKind::Variant) {
    if (auto text = variant_hover_text(definition, def_map)) return std::move(*text);
  }
  // An impl's name already spells the keyword ("impl Shape for Square").
  if (definition.kind == DefinitionKind::Impl) return definition.name;
  if (auto text = completion::definition_signature(members, definition)) return std::move(*text);
  return definition.name;
}

// Says where a definition belongs: a type gives its own qualified name, a member that of its type.
// Kinds not listed, such as impls and annotations, have no context.
std::optional<std::string> definition_hover_context(const analysis::DefMap& def_map,
                                                    const analysis::MemberIndex& members,
                                                    const Definition& definition) {
  switch (definition.kind) {
    case DefinitionKind::Struct:
    case DefinitionKind::Enum:
    case DefinitionKind::Trait:
    case DefinitionKind::Type:
      return qualified_definition_name(def_map, definition);
    case DefinitionKind::Field:
    case DefinitionKind::Variant: {
      // A field of a record variant is placed with the variant's enum.
      std::optional<DefId> owner = definition.owner;
      // Climbs the owners until a struct, enum or trait is met. For field `x` of record variant
      // `V` in enum `E`, the first owner is `V`, which does not count, and the next is `E`, whose
      // qualified name is returned. A missing definition or the end of the chain gives none.
      while (owner) {
        const Definition* candidate = def_map.definition(*owner);
        if (candidate == nullptr) return std::nullopt;
        if (is_type_owner(candidate->kind)) return qualified_definition_name(def_map, *candidate);
        owner = candidate->owner;
      }
      return std::nullopt;
    }
    case DefinitionKind::Method: {
      // The member index is asked instead of the owner chain, so a method is placed with the type
      // it is declared for. A declaring type that is not a named one, or that this map does not
      // define, gives no context.
      const auto declaring = members.declaring_type(definition.id);
      if (!declaring || !declaring->is(analysis::TyKind::Named)) return std::nullopt;
      const Definition* type = def_map.definition(declaring->named().def);
      if (type == nullptr) return std::nullopt;
      return qualified_definition_name(def_map, *type);
    }
    default:
      return std::nullopt;
  }
}

std::string qualified_definition_name(const analysis::DefMap& def_map, const Definition& definition) {
  // A module without a path leaves the name unqualified rather than putting an empty prefix before
  // it.
  const auto module = def_map.module_path(definition.module);
  if (!module) return definition.name;
  return fill_message(kHoverQualifiedName, *module, definition.name);
}

// Context for a member or type of the standard library: module path plus name, or the name alone
// when the file's path gives no module.
std::string standard_context(std::string_view path, std::string_view name) {
  if (auto module = standard_module(path)) return fill_message(kHoverStdMemberContext, join_path(*module), name);
  return fill_message(kHoverStdNameContext, name);
}

// Functions are placed by module only. The message that takes a single name is filled here with
// the joined module path, and a path without a module gets the library's root text.
std::string standard_function_context(std::string_view path) {
  if (auto module = standard_module(path)) return fill_message(kHoverStdNameContext, join_path(*module));
  return std::string(kHoverStdRootContext);
}

// The receiver, when there is one, becomes the first entry of the parameter list. With a Ref
// receiver, one i64 parameter and a bool result, the list is the Ref word followed by i64, and the
// return type is bool. A type that is not callable leaves only the receiver and the unknown
// placeholder as return type.
std::string method_hover_text(std::string_view name, const Ty& ty,
                              const std::optional<analysis::ReceiverKind>& receiver) {
  std::vector<std::string> params;
  if (auto word = receiver_word(receiver)) params.emplace_back(*word);
  std::string ret(kHoverUnknown);
  if (ty.is_callable()) {
    // The strings can be moved out because display_all returns a fresh vector, which the loop
    // keeps alive until it ends.
    for (std::string& param : display_all(ty.callable().params)) params.push_back(std::move(param));
    ret = ty.callable().ret.to_string();
  }
  return fill_message(kHoverMethod, name, join(params, kHoverListSeparator), ret);
}

std::string builtin_type_hover_text(const analysis::StdType& type) {
  // Item kinds other than struct and enum keep this general keyword.
  std::string_view keyword = kHoverTypeKeyword;
  if (type.kind == analysis::ItemKind::Struct) keyword = kHoverStructKeyword;
  if (type.kind == analysis::ItemKind::Enum) keyword = kHoverEnumKeyword;
  // Without type parameters the generics part is an empty string; filling the message anyway would
  // print its delimiters around nothing.
  const std::string generics =
      type.generics.empty() ? std::string() : fill_message(kHoverGenerics, join(type.generics, kHoverListSeparator));
  return fill_message(kHoverBuiltinType, keyword, type.name, generics);
}

}  // namespace kez::ide
