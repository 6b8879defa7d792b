/*
 * Turns inferred types into the type hints of one file. inlay_hints picks the definitions in that
 * file that own a body, and push_owner_hints matches each body's bindings, by index, with their
 * inferred types and source ranges. push_type_hint_parts then walks a type and calls itself for
 * the types nested in it, while the definition map and the member index pass down the walk
 * unchanged to supply tooltips and jump targets. The hints of all bodies gather in one vector,
 * which normalize_type_hints sorts and clears of repeats as the last step.
 */
#include "server/ide/inlay_hints.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "server/analysis/body.hpp"
#include "server/analysis/infer.hpp"
#include "server/ide/hover.hpp"

namespace kez::ide {

namespace {

using analysis::BindingKind;
using analysis::Definition;
using analysis::Ty;
using analysis::TyKind;

TypeHintLabelPart plain(std::string_view text) { return TypeHintLabelPart::make(std::string(text)); }

// Separators are parts of their own, without tooltip or target, so the joined texts read `A, B`
// while only the types carry extra data. An empty list adds nothing.
void push_separated(const std::vector<Ty>& types, const analysis::DefMap& map, const analysis::MemberIndex& members,
                    std::vector<TypeHintLabelPart>& parts) {
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (i > 0) parts.push_back(plain(", "));
    push_type_hint_parts(types[i], map, members, parts);
  }
}

TypeHintLabelPart primitive_part(std::string_view word) {
  TypeHintLabelPart part = plain(word);
  part.tooltip = TypeHintTooltip{std::string(word), std::nullopt, std::nullopt};
  return part;
}

TypeHintLabelPart named_part(const analysis::NamedTy& named, const analysis::DefMap& map,
                             const analysis::MemberIndex& members) {
  const Definition* definition = map.definition(named.def);
  // The standard library's own structs have no definition in the map; their
  // declaration gives the tooltip and the target, as for the built-in types.
  if (definition == nullptr && members.std && analysis::is_std_type_def(named.def)) {
    return standard_type_hint_part(named.name, named.name, *members.std);
  }
  TypeHintLabelPart part = plain(named.name);
  // The name is shown even when nothing is known about it, because the parts together must spell
  // the hint's label.
  if (definition == nullptr) return part;
  part.tooltip = TypeHintTooltip{item_hover_text(*definition, map, members),
                                 qualified_definition_name(map, *definition), definition->documentation()};
  part.target = TypeHintTarget{TypeHintTarget::File{definition->name_range.range, definition->name_range.file}};
  return part;
}

// What tells two parts apart when hints are ordered: text, then tooltip,
// then target.
auto tooltip_key(const std::optional<TypeHintTooltip>& tooltip) {
  // The leading flag sorts a missing tooltip before a present one. The empty fillers give both
  // branches the same tuple type, which the conditional needs.
  return tooltip ? std::make_tuple(true, tooltip->signature, tooltip->context, tooltip->documentation)
                 : std::make_tuple(false, std::string(), std::optional<std::string>(), std::optional<std::string>());
}

// The first element ranks the kinds: no target, then a file, then the standard library. Unused
// slots hold empty or zero fillers because each return must deduce the same tuple type; the rank
// decides before a filler could be compared with a real value of another kind.
auto target_key(const std::optional<TypeHintTarget>& target) {
  if (!target) return std::make_tuple(0, std::string(), std::uint32_t{0}, std::uint32_t{0}, std::uint32_t{0});
  if (const auto* file = std::get_if<TypeHintTarget::File>(&target->value)) {
    return std::make_tuple(1, std::string(), file->file.value, file->range.start, file->range.end);
  }
  const auto& standard = std::get<TypeHintTarget::Standard>(target->value);
  return std::make_tuple(2, standard.path, std::uint32_t{0}, standard.range.start, standard.range.end);
}

bool part_less(const TypeHintLabelPart& a, const TypeHintLabelPart& b) {
  if (a.text != b.text) return a.text < b.text;
  const auto ta = tooltip_key(a.tooltip);
  const auto tb = tooltip_key(b.tooltip);
  if (ta != tb) return ta < tb;
  return target_key(a.target) < target_key(b.target);
}

// Compares from the coarsest field to the finest, so that equal hints end up side by side for
// normalize_type_hints. A part list that is a prefix of another comes first.
bool hint_less(const TypeHint& a, const TypeHint& b) {
  if (a.file != b.file) return a.file < b.file;
  if (a.offset != b.offset) return a.offset < b.offset;
  if (a.label != b.label) return a.label < b.label;
  return std::lexicographical_compare(a.label_parts.begin(), a.label_parts.end(), b.label_parts.begin(),
                                      b.label_parts.end(), part_less);
}

bool wants_hint(const analysis::Binding& binding) {
  return binding.name && !binding.type_ref &&
         (binding.kind == BindingKind::Let || binding.kind == BindingKind::For ||
          binding.kind == BindingKind::Pattern);
}

void push_owner_hints(const Analysis& analysis, const Definition& owner, const ProjectQueryData& data, FileId file,
                      std::vector<TypeHint>& hints) {
  const auto lowered = analysis.db().body_with_source_map(owner.id);
  if (!lowered) return;
  const auto inference = analysis.db().infer(owner.id);
  if (!inference) return;
  const analysis::Body& body = *lowered->body;
  const analysis::BodySourceMap& source_map = *lowered->source_map;
  for (std::uint32_t i = 0; i < body.bindings.size(); ++i) {
    const analysis::BindingId id(i);
    if (!wants_hint(body.binding(id))) continue;
    const Ty& ty = inference->binding_type(id);
    // Only the outermost type is tested, so a type with an unknown piece inside, such as
    // `Option<?>`, still gets its hint.
    if (ty.is(TyKind::Unknown) || ty.is(TyKind::Never)) continue;
    // The ranges share their index with body.bindings. The size test has to come before the
    // indexing, and a binding without a range is skipped because there is no place to put its
    // hint.
    if (i >= source_map.binding_ranges.size() || source_map.binding_ranges[i].file != file) continue;
    std::vector<TypeHintLabelPart> parts;
    push_type_hint_parts(ty, *data.def_map, *data.member_index, parts);
    // The hint goes to the end of the binding's range: in `fn main() { let x = 1; }` the name
    // covers 16 to 17, so the offset is 17. The label comes from to_string and the parts from the
    // walk above, so a change to how a type is spelled has to be made on both sides.
    hints.push_back(
        TypeHint::make(file, source_map.binding_ranges[i].end, ty.to_string()).with_label_parts(std::move(parts)));
  }
}

}  // namespace

void normalize_type_hints(std::vector<TypeHint>& hints) {
  // std::unique drops only neighbours, so the sort has to come first.
  std::stable_sort(hints.begin(), hints.end(), hint_less);
  hints.erase(std::unique(hints.begin(), hints.end()), hints.end());
}

// `text` is what the reader sees and `standard_name` is what the library is asked for. They differ
// for iterators, shown as `Iterator` but looked up as `Iter`.
TypeHintLabelPart standard_type_hint_part(std::string text, std::string_view standard_name,
                                          const analysis::StdLibraryIndex& library) {
  TypeHintLabelPart part = TypeHintLabelPart::make(std::move(text));
  const analysis::StdType* type = library.type_named(standard_name);
  if (type == nullptr) return part;
  part.tooltip = TypeHintTooltip{builtin_type_hover_text(*type), standard_context(type->path, type->name),
                                 type->documentation};
  part.target = TypeHintTarget{TypeHintTarget::Standard{type->path, type->name_range}};
  return part;
}

void push_type_arguments(const std::vector<Ty>& args, const analysis::DefMap& map,
                         const analysis::MemberIndex& members, std::vector<TypeHintLabelPart>& parts) {
  parts.push_back(plain("<"));
  push_separated(args, map, members, parts);
  parts.push_back(plain(">"));
}

void push_type_hint_parts(const Ty& ty, const analysis::DefMap& map, const analysis::MemberIndex& members,
                          std::vector<TypeHintLabelPart>& parts) {
  auto standard = [&](std::string text, std::string_view name) {
    if (members.std) {
      parts.push_back(standard_type_hint_part(std::move(text), name, *members.std));
    } else {
      parts.push_back(TypeHintLabelPart::make(std::move(text)));
    }
  };
  switch (ty.kind()) {
    case TyKind::Primitive:
      // String counts as a primitive here but is declared as a struct in the library, so it takes
      // the library path to gain a jump target. The other primitives get a tooltip only.
      if (ty.primitive_kind() == analysis::PrimitiveTy::String) {
        standard("String", "String");
      } else {
        parts.push_back(primitive_part(analysis::primitive_name(ty.primitive_kind())));
      }
      return;
    case TyKind::Named:
      parts.push_back(named_part(ty.named(), map, members));
      if (!ty.named().args.empty()) push_type_arguments(ty.named().args, map, members, parts);
      return;
    case TyKind::Param: {
      TypeHintLabelPart part = plain(ty.param_name());
      part.tooltip = TypeHintTooltip{"generic parameter " + ty.param_name(), std::nullopt, std::nullopt};
      parts.push_back(std::move(part));
      return;
    }
    case TyKind::Tuple:
      parts.push_back(plain("("));
      push_separated(ty.elements(), map, members, parts);
      // The trailing comma tells a one-element tuple from a bracketed type: `(i64,)` becomes the
      // parts `(`, `i64`, `,` and `)`.
      if (ty.elements().size() == 1) parts.push_back(plain(","));
      parts.push_back(plain(")"));
      return;
    case TyKind::Function:
    case TyKind::Closure:
      parts.push_back(plain("fn("));
      push_separated(ty.callable().params, map, members, parts);
      parts.push_back(plain(") -> "));
      push_type_hint_parts(ty.callable().ret, map, members, parts);
      return;
    case TyKind::Vec:
    case TyKind::Option:
    case TyKind::Iterator: {
      const bool vec = ty.is(TyKind::Vec);
      const bool option = ty.is(TyKind::Option);
      standard(vec ? "Vec" : option ? "Option" : "Iterator", vec ? "Vec" : option ? "Option" : "Iter");
      push_type_arguments({ty.inner()}, map, members, parts);
      return;
    }
    case TyKind::HashMap:
    case TyKind::Result: {
      const char* name = ty.is(TyKind::HashMap) ? "HashMap" : "Result";
      standard(name, name);
      push_type_arguments({ty.inner(), ty.second()}, map, members, parts);
      return;
    }
    case TyKind::Unknown:
      // Coming from push_owner_hints, this and the Never case are reached only for nested types,
      // since a binding that is wholly Unknown or Never was skipped there.
      parts.push_back(plain("?"));
      return;
    case TyKind::Never:
      parts.push_back(plain("!"));
      return;
  }
}

std::vector<TypeHint> inlay_hints(const Analysis& analysis, ProjectId project, FileId file) {
  const std::optional<ProjectQueryData> data = semantic_query_data(analysis, ProjectPosition{file, 0, project});
  if (!data) return {};
  std::vector<TypeHint> hints;
  for (const Definition& definition : data->def_map->definitions()) {
    // The map also holds definitions from the project's other files, whose bodies would give hints
    // for a different text.
    if (definition.range.file != file || !owns_body(definition.kind)) continue;
    push_owner_hints(analysis, definition, *data, file, hints);
  }
  normalize_type_hints(hints);
  return hints;
}

}  // namespace kez::ide
