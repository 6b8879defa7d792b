/*
 * Turns a cursor offset into the thing named there: a project definition, an annotation or one of
 * its parameters, a local binding, or an item of the standard library. The lower helpers pick the
 * token at the offset or load the owning body with its inference, and the public lookups build on
 * them and return hits that carry the range of the name. The entry points `goto_definition`,
 * `goto_builtin_definition` and `goto_implementation` fetch the project's query data once and pass
 * it to the lookups. `goto_definition` and `definition_at` try the lookups in a fixed order, the
 * specific places before the general `Semantics` query, and the first answer wins. A lookup that
 * finds nothing returns an empty result, which lets the caller go on to the next.
 */
#include "server/ide/definitions.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include "server/analysis/infer.hpp"
#include "server/ide/annotation_schema.hpp"
#include "server/ide/cfg_activity.hpp"
#include "server/ide/completion.hpp"
#include "server/ide/hover_messages.hpp"
#include "server/ide/records.hpp"
#include "server/ide/reference_index.hpp"
#include "server/ide/semantics.hpp"

namespace kez::ide {

using analysis::Definition;
using analysis::DefinitionKind;
using analysis::SourceIdKind;
using syntax::SyntaxKind;
using syntax::SyntaxToken;

namespace {


// The owner's body, source map and its cached inference; none when any of
// them is missing.
struct InferredBody {
  // Held together because the name refs that the source map yields are the keys `member_at` asks
  // the inference result for, so both must belong to the same owner.
  analysis::BaseDb::BodyWithSourceMap body;
  std::shared_ptr<const analysis::InferenceResult> inferred;
};

// A name's range in a body ends before the offset an editor leaves after
// the name (`p.x|,`): such an offset is moved onto the name it ends.
std::uint32_t body_offset(const Analysis& analysis, FileId file, std::uint32_t offset) {
  // Without text there is nothing to parse, so the offset goes back unchanged and the later
  // lookups decide what to do with it.
  if (analysis.db().file_text(file) == nullptr) return offset;
  return name_offset(analysis.db().parse(file)->root, offset);
}

// Finds the innermost definition with a body around the offset and loads what the database has for
// it. Past this point callers dereference `body`, `source_map` and `inferred` without testing
// them, so every early return here is one of their preconditions.
std::optional<InferredBody> inferred_body_at(const Analysis& analysis, FileId file, std::uint32_t offset,
                                             const ProjectQueryData& data) {
  if (!data.def_map) return std::nullopt;
  const Definition* owner = innermost_body_owner(*data.def_map, file, offset);
  if (owner == nullptr) return std::nullopt;
  auto body = analysis.db().body_with_source_map(owner->id);
  if (!body || !body->body || !body->source_map) return std::nullopt;
  auto inferred = analysis.db().infer(owner->id);
  if (!inferred) return std::nullopt;
  return InferredBody{std::move(*body), std::move(inferred)};
}

// The token at the offset as completion takes it, except that a name that
// starts at the offset wins over the white space or punctuation that ends
// there: an editor asks about the character under the pointer, and a hover
// or a jump from the first character of a name is about that name. None for
// a file the database holds no text for.
std::optional<SyntaxToken> token_at(const Analysis& analysis, FileId file, std::uint32_t offset) {
  if (analysis.db().file_text(file) == nullptr) return std::nullopt;
  const syntax::SyntaxNode root = analysis.db().parse(file)->root;
  std::optional<SyntaxToken> token = completion::token_at_offset(root, offset);
  // An identifier is already the best answer, so at `a|b`-like borders between tokens the
  // neighbours are looked at only when the first choice is something else.
  if (!token || token->kind() == SyntaxKind::Ident) return token;
  // The offset is clamped to the end of the tree, since an editor may send one past the text. With
  // `(p` and offset 1, `(` is on the left and `p` on the right, and the name `p` is returned.
  const syntax::TokenAtOffset at = root.token_at_offset(std::min(offset, root.text_range().end));
  if (at.left && at.right && at.right->kind() == SyntaxKind::Ident) return at.right;
  return token;
}

// Narrows `token_at` to identifiers, so keywords, literals, punctuation and white space all count
// as no name.
std::optional<SyntaxToken> identifier_at(const Analysis& analysis, FileId file, std::uint32_t offset) {
  auto token = token_at(analysis, file, offset);
  if (!token || token->kind() != SyntaxKind::Ident) return std::nullopt;
  return token;
}

// Returns the first match in the order `ancestors()` yields, so with nested nodes of the same kind
// the outer ones are not reached.
std::optional<syntax::SyntaxNode> nearest_ancestor(const SyntaxToken& token, SyntaxKind kind) {
  for (const syntax::SyntaxNode& node : token.ancestors()) {
    if (node.kind() == kind) return node;
  }
  return std::nullopt;
}

// The annotation a lowered attribute names, resolved from the file's module
// and then the root; none for built-in attributes and names of anything else.
const Definition* attribute_annotation(const analysis::DefMap& def_map, FileId file,
                                       const syntax::SyntaxNode& attribute) {
  // The cast is dereferenced untested: callers must pass a node of kind `Attribute`, which both
  // get from `nearest_ancestor`.
  auto lowered = syntax::ast::Attribute::cast(attribute)->to_core();
  // Built-in names are turned away before any path is resolved, so a project annotation that
  // shares a built-in's name is not reached from an attribute.
  if (!lowered || completion::is_builtin_attribute(lowered->name)) return nullptr;
  const std::optional<analysis::ModuleId> module = def_map.module_for_file(file);
  if (!module) return nullptr;
  const std::vector<std::string> segments = completion::attribute_path_segments(lowered->name);
  const Definition* found = def_map.resolve_path(*module, segments, analysis::ResolveMode::Outward);
  if (found == nullptr || found->kind != DefinitionKind::Annotation) return nullptr;
  return found;
}

// Points at the name alone and not at the whole item, so a jump lands on the identifier.
NavigationTarget name_of(const Definition& definition) {
  return NavigationTarget{definition.name_range.file, definition.name_range.range};
}

// The project field or method a dot access names: a unique field, else
// the method the receiver resolves.
std::optional<NavigationTarget> dot_access_target(const DotAccess& access, const ProjectQueryData& data) {
  // The index is optional and tested here, while `def_map` is used below without a test: the
  // caller must have checked it.
  if (!data.member_index) return std::nullopt;
  // Fields are tried before methods. When `unique_named` gives no single field for the name, the
  // method lookup still gets its turn.
  auto resolution = analysis::member::unique_named(data.member_index->field_candidates(access.receiver), access.name);
  if (!resolution) resolution = data.member_index->resolve_method(access.receiver, access.name);
  // A resolution without a project definition behind it, such as a standard member, has no place
  // in the project to jump to.
  if (!resolution || resolution->origin.def() == nullptr) return std::nullopt;
  const Definition* definition = data.def_map->definition(*resolution->origin.def());
  if (definition == nullptr) return std::nullopt;
  return name_of(*definition);
}

}  // namespace

// The name may be a path of several tokens. Whichever of them the cursor is on, the whole
// attribute is resolved, so every segment leads to the same annotation, while the returned range
// covers just the token under the cursor.
std::optional<AnnotationHit> annotation_definition_at(const Analysis& analysis, FileId file, std::uint32_t offset,
                                                      const analysis::DefMap& def_map) {
  const auto token = token_at(analysis, file, offset);
  if (!token) return std::nullopt;
  const auto attribute = nearest_ancestor(*token, SyntaxKind::Attribute);
  if (!attribute) return std::nullopt;
  // Only the name: a cursor on an argument or on the brackets names nothing.
  const std::vector<SyntaxToken> names = attribute_name_tokens(*attribute);
  if (std::find(names.begin(), names.end(), *token) == names.end()) return std::nullopt;
  const Definition* annotation = attribute_annotation(def_map, file, *attribute);
  if (annotation == nullptr) return std::nullopt;
  return AnnotationHit{*annotation, token->text_range(), file};
}

// Links the name in an attribute's `name = value` argument to the parameter that declares it. It
// works in three steps: prove that the cursor is on the argument's name, resolve the attribute to
// its annotation, then search the annotation's declared parameters for the same text.
std::optional<AnnotationParameterTarget> annotation_parameter_at(const Analysis& analysis, FileId file,
                                                                 std::uint32_t offset, const ProjectQueryData& data) {
  if (!data.def_map) return std::nullopt;
  const auto token = token_at(analysis, file, offset);
  if (!token) return std::nullopt;
  const auto attribute = nearest_ancestor(*token, SyntaxKind::Attribute);
  const auto meta = nearest_ancestor(*token, SyntaxKind::MetaItem);
  if (!attribute || !meta) return std::nullopt;
  // The argument's name: the meta item's first significant token, in a
  // `name = value` item.
  std::optional<syntax::SyntaxElement> first;
  bool named_value = false;
  // One pass collects both facts. For `on = 3` the first element that is not trivia is `on`, and
  // the later `=` sets `named_value`. A cursor on `3` is rejected below because its token is not
  // the first one.
  for (const syntax::SyntaxElement& element : meta->children_with_tokens()) {
    const auto child = element.as_token();
    if (child && syntax::is_trivia(child->kind())) continue;
    // Child nodes count as well as tokens. If the item starts with a node, `first->as_token()` is
    // empty and the argument has no name to look up.
    if (!first) first = element;
    if (child && child->kind() == SyntaxKind::Eq) named_value = true;
  }
  const auto first_token = first ? first->as_token() : std::nullopt;
  if (!first_token || *first_token != *token) return std::nullopt;
  if (!named_value) return std::nullopt;
  const Definition* annotation = attribute_annotation(*data.def_map, file, *attribute);
  if (annotation == nullptr) return std::nullopt;
  const auto decl = completion::annotation_declaration(analysis, *annotation);
  if (!decl) return std::nullopt;
  // Parameters are compared by text in declaration order, so the first one of a repeated name is
  // taken.
  for (const syntax::SyntaxNode& param : decl->params()) {
    const auto param_decl = syntax::ast::ParamDecl::cast(param);
    if (!param_decl) continue;
    const auto name = param_decl->name();
    if (!name || name->text() != token->text()) continue;
    // Two ranges in two files: the parameter's name is in the file that declares the annotation,
    // and the token is in the file of the cursor. They must not be swapped, because
    // `goto_definition` jumps to the first pair.
    return AnnotationParameterTarget{name->text_range(), annotation->name_range.file, token->text_range(), file,
                                     fill_message(kHoverAnnotationParameter, token->text(),
                                                  completion::parameter_type_text(param))};
  }
  return std::nullopt;
}

namespace {

// Holds a copy of the resolution, so a hit stays valid after the `InferredBody` it was read from
// is gone.
struct MemberAtCursor {
  analysis::MemberResolution resolution;
  analysis::SourceRange range;
};

// The first member name at the cursor whose resolution `accept` takes; both
// member lookups differ only in which origin they want.
template <typename Accept>
std::optional<MemberAtCursor> member_at(const InferredBody& body, FileId file, std::uint32_t offset, Accept accept) {
  // Several ids can cover one offset. Those that are not name refs, have no resolution or are
  // refused by `accept` are skipped rather than ending the search.
  for (const analysis::SourceId& id : body.body.source_map->ids_at(file, offset)) {
    if (id.kind != SourceIdKind::NameRef) continue;
    const analysis::NameRefId name_ref(id.id);
    const analysis::MemberResolution* resolution = body.inferred->member_resolution(name_ref);
    if (resolution == nullptr || !accept(*resolution)) continue;
    return MemberAtCursor{*resolution, body.body.source_map->name_ref_range(name_ref)};
  }
  return std::nullopt;
}

// A field name of a record pattern at the cursor and the field it names,
// which inference does not resolve: the pattern's path tells whose field
// it is. A shorthand also binds a local of its name, and there the cursor
// is on that local, as references and rename take it.
std::optional<MemberDefinitionHit> pattern_field_at(const Analysis& analysis, const InferredBody& body, FileId file,
                                                    std::uint32_t offset, const ProjectQueryData& data) {
  const analysis::Body& lowered = *body.body.body;
  const analysis::BodySourceMap& source_map = *body.body.source_map;
  const std::vector<analysis::SourceId> at = source_map.ids_at(file, offset);
  // This test has to run before the loop: a shorthand has both a binding and a name ref at the
  // offset, and the loop alone would answer with the field. In `P { x: y }` a cursor on `x` meets
  // no binding and goes on.
  if (std::ranges::any_of(at, [](const analysis::SourceId& id) { return id.kind == SourceIdKind::Binding; })) {
    return std::nullopt;
  }
  for (const analysis::SourceId& id : at) {
    if (id.kind != SourceIdKind::NameRef) continue;
    const analysis::NameRefId name_ref(id.id);
    if (lowered.name_ref(name_ref).kind != analysis::NameRefKind::PatternField) continue;
    // The map is keyed by the raw value of a name ref, hence the lookup with `name_ref.value`
    // below.
    const std::map<std::uint32_t, analysis::DefId> fields =
        Semantics(analysis.db(), data.def_map).record_pattern_fields(lowered, source_map, body.inferred.get());
    const auto found = fields.find(name_ref.value);
    if (found == fields.end()) return std::nullopt;
    const Definition* definition = data.def_map->definition(found->second);
    if (definition == nullptr) return std::nullopt;
    const analysis::SourceRange range = source_map.name_ref_range(name_ref);
    // The last member is the type, left empty because this answer comes from the pattern's path
    // and not from a member resolution that carries one.
    return MemberDefinitionHit{*definition, core::TextRange{range.start, range.end}, range.file, std::nullopt};
  }
  return std::nullopt;
}

}  // namespace

// Resolves a member name inside a body to its project definition. Inference is asked first, and
// record patterns are the fallback for names it has no project definition for.
std::optional<MemberDefinitionHit> definition_member_at(const Analysis& analysis, FileId file, std::uint32_t offset,
                                                        const ProjectQueryData& data) {
  // Moved once, before anything else, so that the search for the body's owner and both member
  // lookups work with the same offset.
  offset = body_offset(analysis, file, offset);
  const auto body = inferred_body_at(analysis, file, offset, data);
  if (!body) return std::nullopt;
  const auto hit = member_at(*body, file, offset,
                             [](const analysis::MemberResolution& r) { return r.origin.def() != nullptr; });
  if (!hit) return pattern_field_at(analysis, *body, file, offset, data);
  // The origin can be dereferenced because the predicate above accepted only resolutions whose
  // `def()` is set.
  const Definition* definition = data.def_map->definition(*hit->resolution.origin.def());
  if (definition == nullptr) return std::nullopt;
  return MemberDefinitionHit{*definition, core::TextRange{hit->range.start, hit->range.end}, hit->range.file,
                             hit->resolution.ty};
}

// The counterpart of `definition_member_at` for members of the standard library: the same body and
// search, but only resolutions whose origin is a symbol are accepted. There is no fallback to
// record patterns.
std::optional<BuiltinMemberHit> builtin_member_at(const Analysis& analysis, FileId file, std::uint32_t offset,
                                                  const ProjectQueryData& data) {
  offset = body_offset(analysis, file, offset);
  const auto body = inferred_body_at(analysis, file, offset, data);
  if (!body) return std::nullopt;
  const auto hit = member_at(*body, file, offset,
                             [](const analysis::MemberResolution& r) { return r.origin.symbol() != nullptr; });
  if (!hit) return std::nullopt;
  return BuiltinMemberHit{hit->resolution, *hit->resolution.origin.symbol(),
                          core::TextRange{hit->range.start, hit->range.end}, hit->range.file};
}

// Matches the identifier by its text against the standard library's types. Neither scope nor
// inference is consulted, so the result says only that a type of this name exists there.
std::optional<BuiltinTypeHit> builtin_type_at(const Analysis& analysis, FileId file, std::uint32_t offset,
                                              const analysis::MemberIndex& members) {
  if (!members.std) return std::nullopt;
  const auto token = identifier_at(analysis, file, offset);
  if (!token) return std::nullopt;
  const analysis::StdType* type = members.std->type_named(token->text());
  if (type == nullptr) return std::nullopt;
  return BuiltinTypeHit{*type, token->text_range(), file};
}

// Works like `builtin_type_at`, by text alone, but looks among the library's functions.
std::optional<StandardFunctionHit> standard_function_at(const Analysis& analysis, FileId file, std::uint32_t offset,
                                                        const analysis::MemberIndex& members) {
  if (!members.std) return std::nullopt;
  const auto token = identifier_at(analysis, file, offset);
  if (!token) return std::nullopt;
  const analysis::StdFunction* function = members.std->function_named(token->text());
  if (function == nullptr) return std::nullopt;
  return StandardFunctionHit{*function, token->text_range(), file};
}

std::optional<BuiltinSource> builtin_source_definition(const analysis::StdLibraryIndex& library,
                                                       analysis::StdSymbolId symbol) {
  const auto it = library.symbols().find(symbol);
  // `symbols()` maps a symbol to an index into `members()`. The index is checked against the size,
  // so a symbol that is unknown or out of range gives no source.
  if (it == library.symbols().end() || it->second >= library.members().size()) return std::nullopt;
  const analysis::StdMember& member = library.members()[it->second];
  return BuiltinSource{member.path, member.documentation, member.name_range};
}

// Reads a dot access from the syntax around the cursor instead of from a name ref's resolution, so
// it can answer where `definition_member_at` finds nothing. The member's name is not looked up
// here; the result only pairs it with the receiver's type.
std::optional<DotAccess> resolve_dot_access(const Analysis& analysis, FileId file, std::uint32_t offset,
                                            const analysis::DefMap& def_map) {
  const auto token = identifier_at(analysis, file, offset);
  if (!token) return std::nullopt;
  // Trivia between the dot and the name does not matter, as the previous significant token is
  // taken. Both `p.x` and `p?.x` qualify.
  const auto before = completion::previous_significant(*token);
  if (!before || (before->kind() != SyntaxKind::Dot && before->kind() != SyntaxKind::QuestionDot)) return std::nullopt;
  auto receiver = completion::infer_dot_receiver(analysis, def_map, file, offset);
  if (!receiver) return std::nullopt;
  return DotAccess{std::string(token->text()), std::move(*receiver), token->text_range(), file};
}

// Gives the project definition under the cursor. Locals and annotation parameters are not
// `Definition`s, so they are left to `goto_definition`.
std::optional<Definition> definition_at(const Analysis& analysis, FileId file, std::uint32_t offset,
                                        const ProjectQueryData& data) {
  if (!data.def_map) return std::nullopt;
  if (auto annotation = annotation_definition_at(analysis, file, offset, *data.def_map)) {
    return std::move(annotation->definition);
  }
  if (auto member = definition_member_at(analysis, file, offset, data)) return std::move(member->definition);
  if (auto access = resolve_dot_access(analysis, file, offset, *data.def_map)) {
    // A member after a dot is answered here whatever it is: a standard
    // member or an unknown name is no project definition.
    if (!data.member_index) return std::nullopt;
    auto resolution = data.member_index->resolve_field(access->receiver, access->name);
    if (!resolution) resolution = data.member_index->resolve_method(access->receiver, access->name);
    if (!resolution || resolution->origin.def() == nullptr) return std::nullopt;
    const Definition* definition = data.def_map->definition(*resolution->origin.def());
    if (definition == nullptr) return std::nullopt;
    return *definition;
  }
  return Semantics(analysis.db(), data.def_map).find_def_at(file, offset);
}

// Follows the order of `definition_at` but returns a place instead of a definition, which lets it
// also answer for annotation parameters and, last of all, local bindings.
std::optional<NavigationTarget> goto_definition(const Analysis& analysis, const ProjectPosition& position) {
  const auto data = semantic_query_data(analysis, position);
  if (!data || !data->def_map) return std::nullopt;
  if (auto annotation = annotation_definition_at(analysis, position.file, position.offset, *data->def_map)) {
    return name_of(annotation->definition);
  }
  if (auto parameter = annotation_parameter_at(analysis, position.file, position.offset, *data)) {
    return NavigationTarget{parameter->declaration_file, parameter->declaration_range};
  }
  if (auto member = definition_member_at(analysis, position.file, position.offset, *data)) {
    return name_of(member->definition);
  }
  if (auto access = resolve_dot_access(analysis, position.file, position.offset, *data->def_map)) {
    // Unlike in `definition_at`, a dot access without a project target does not end the search
    // here; the general lookups below still run.
    if (auto target = dot_access_target(*access, *data)) return target;
  }
  const Semantics semantics(analysis.db(), data->def_map);
  if (auto definition = semantics.find_def_at(position.file, position.offset)) {
    // An impl is named after its header's type: the name leads there, as
    // references and rename take it.
    if (definition->kind == DefinitionKind::Impl) {
      // If the header's type cannot be found, control falls through to the impl's own name range.
      if (auto named = impl_header_type(analysis.db(), *data->def_map, position.file, position.offset)) {
        return name_of(*named);
      }
    }
    return name_of(*definition);
  }
  const LocalLookup lookup = semantics.local_at(position.file, position.offset);
  const auto* local = lookup.get<LocalLookup::Local>();
  if (local == nullptr) return std::nullopt;
  const auto local_data = semantics.current_local_data(local->owner, local->binding);
  // The binding's index is checked against the ranges of the source map just fetched, because
  // `binding_range` is called with it on the next line.
  if (!local_data || local->binding.value >= local_data->source_map->binding_ranges.size()) return std::nullopt;
  const analysis::SourceRange range = local_data->source_map->binding_range(local->binding);
  return NavigationTarget{range.file, core::TextRange{range.start, range.end}};
}

// Tries a resolved member first, then a function and last a type. The later two go by spelling
// alone, so the lookup that rests on inference has to precede them.
std::optional<BuiltinTarget> goto_builtin_definition(const Analysis& analysis, const ProjectPosition& position) {
  const auto data = semantic_query_data(analysis, position);
  if (!data || !data->member_index) return std::nullopt;
  if (auto member = builtin_member_at(analysis, position.file, position.offset, *data)) {
    if (!data->member_index->std) return std::nullopt;
    auto source = builtin_source_definition(*data->member_index->std, member->symbol);
    // Once the cursor is known to be on a standard member, a missing source ends the search. Going
    // on could jump to a function or type that merely has the same name.
    if (!source) return std::nullopt;
    return BuiltinTarget{std::move(source->path), source->range};
  }
  if (auto function = standard_function_at(analysis, position.file, position.offset, *data->member_index)) {
    return BuiltinTarget{function->function.path, function->function.name_range};
  }
  if (auto type = builtin_type_at(analysis, position.file, position.offset, *data->member_index)) {
    return BuiltinTarget{type->type.path, type->type.name_range};
  }
  return std::nullopt;
}

// Lists the methods that implement the trait method under the cursor. The answer is empty unless
// the definition there is a method whose owner is a trait, so a method owned by an impl or a type
// yields nothing.
std::vector<NavigationTarget> goto_implementation(const Analysis& analysis, const ProjectPosition& position) {
  const auto data = semantic_query_data(analysis, position);
  if (!data || !data->def_map || !data->member_index) return {};
  const auto method = definition_at(analysis, position.file, position.offset, *data);
  if (!method || method->kind != DefinitionKind::Method || !method->owner) return {};
  const Definition* trait = data->def_map->definition(*method->owner);
  if (trait == nullptr || trait->kind != DefinitionKind::Trait) return {};

  std::vector<NavigationTarget> out;
  for (const analysis::ImplementationData& impl : data->member_index->implementations) {
    if (impl.trait_id != trait->id) continue;
    for (const DefId entry : impl.entries) {
      const Definition* candidate = data->def_map->definition(entry);
      // Entries are matched to the trait's method by name. An impl that has no entry of that name
      // adds nothing to the list.
      if (candidate != nullptr && candidate->name == method->name) out.push_back(name_of(*candidate));
    }
  }
  // Orders by file, then start, then end. This makes the result independent of the index's order
  // and puts equal targets side by side, which `std::unique` needs: (2,10,14), (1,5,8), (2,10,14)
  // becomes (1,5,8), (2,10,14).
  const auto key = [](const NavigationTarget& t) { return std::tuple(t.file, t.range.start, t.range.end); };
  std::stable_sort(out.begin(), out.end(),
                   [&](const NavigationTarget& a, const NavigationTarget& b) { return key(a) < key(b); });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace kez::ide
