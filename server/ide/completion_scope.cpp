// Scope completion: every candidate of a position that is not a member
// access or a module path. The sources run in a fixed order and share one
// set of labels, so the first source to produce a name wins it: a local
// hides a function of the same name, a variant offered for the match at
// the cursor hides the same name from the module's definitions.
#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "server/analysis/std_library.hpp"
#include "server/ide/completion.hpp"

namespace kez::ide::completion {

using analysis::Definition;
using analysis::DefinitionKind;
using analysis::Expr;
using analysis::ExprId;
using analysis::MemberCandidate;
using analysis::Ty;
using syntax::SyntaxKind;
using syntax::SyntaxToken;

namespace {

bool is_expression_start(SyntaxKind kind) {
  switch (kind) {
    case SyntaxKind::KwIf:
    case SyntaxKind::KwWhile:
    case SyntaxKind::KwFor:
    case SyntaxKind::KwIn:
    case SyntaxKind::KwReturn:
    case SyntaxKind::KwMatch:
    case SyntaxKind::Plus:
    case SyntaxKind::PlusEq:
    case SyntaxKind::Minus:
    case SyntaxKind::MinusEq:
    case SyntaxKind::Star:
    case SyntaxKind::StarEq:
    case SyntaxKind::Slash:
    case SyntaxKind::SlashEq:
    case SyntaxKind::PercentEq:
    case SyntaxKind::Eq:
    case SyntaxKind::Amp:
    case SyntaxKind::Pipe:
    case SyntaxKind::QuestionQuestion:
    case SyntaxKind::QuestionDot:
    case SyntaxKind::FatArrow:
    case SyntaxKind::Colon:
    case SyntaxKind::Comma:
    case SyntaxKind::Dot:
    case SyntaxKind::LParen:
    case SyntaxKind::LBracket:
      return true;
    default:
      return false;
  }
}

bool is_colon(const std::optional<SyntaxToken>& token) { return token && token->kind() == SyntaxKind::Colon; }

// A colon in a struct literal or a record pattern is followed by a value
// (or a pattern), not a type.
bool introduces_type(const SyntaxToken& colon) {
  const std::optional<syntax::SyntaxNode> parent = colon.parent();
  return !parent || (parent->kind() != SyntaxKind::StructLitField && parent->kind() != SyntaxKind::Pattern);
}

bool is_arrow(const std::optional<SyntaxToken>& token) { return token && token->kind() == SyntaxKind::Arrow; }

bool type_position(const CompletionContext& context) {
  if (context.in_type_syntax) return true;
  if (!context.token) return false;
  const std::optional<SyntaxToken> before = previous_significant(*context.token);
  // A return type, of a function, a closure or a function type: `->` is
  // followed by nothing else.
  if (is_arrow(context.token) || is_arrow(before)) return true;
  // `a::b` is one `::` token, but a stray second colon is not a type's.
  if (context.token->kind() == SyntaxKind::Colon) return !is_colon(before) && introduces_type(*context.token);
  if (!is_colon(before)) return false;
  return !is_colon(previous_significant(*before)) && introduces_type(*before);
}

bool expression_start(const CompletionContext& context) {
  if (!context.token) return false;
  if (is_expression_start(context.token->kind())) return true;
  if (const auto before = previous_significant(*context.token); before && is_expression_start(before->kind())) {
    return true;
  }
  if (!syntax::is_trivia(context.token->kind())) return false;
  const std::optional<SyntaxToken> after = next_significant(*context.token);
  return after && is_expression_start(after->kind());
}

std::optional<syntax::SyntaxNode> enclosing_attribute(const CompletionContext& context) {
  if (!context.token) return std::nullopt;
  for (std::optional<syntax::SyntaxNode> node = context.token->parent(); node; node = node->parent()) {
    if (node->kind() == SyntaxKind::Attribute) return node;
  }
  return std::nullopt;
}

bool contains(const analysis::SourceRange& range, FileId file, std::uint32_t cursor) {
  return range.file == file && range.start <= cursor && cursor <= range.end;
}

// The body under the cursor with its inference; the pattern, struct-literal
// and expected-type sources need both.
struct InferredBody {
  const BodyContext& body;
  const analysis::InferenceResult& inference;
};

std::optional<InferredBody> inferred(const std::optional<BodyContext>& body) {
  if (!body || !body->inference) return std::nullopt;
  return InferredBody{*body, *body->inference};
}

// The enum's variants and associated members, as a match or a pattern
// offers them.
void add_enum_members(ScopeCompletions& state, const Ty& declared, std::uint8_t score, bool callable) {
  const CompletionContext& context = state.context;
  for (const MemberCandidate& candidate : context.member_index->associated_candidates(declared)) {
    if (!state.claim(candidate.name)) continue;
    CompletionItem item =
        CompletionItem::make(candidate.name, CompletionKind::Variant).with_detail(candidate.resolution.ty.to_string());
    if (callable) item.insert = CompletionInsert::callable(candidate.name, {});
    item.resolve_target = origin_resolve_target(*context.def_map, candidate.resolution.origin);
    item.base_score = score;
    state.items.push_back(std::move(item));
  }
}

void match_arm_variants(ScopeCompletions& state, const InferredBody& in) {
  const CompletionContext& context = state.context;
  const auto& exprs = in.body.body->exprs;
  const auto& ranges = in.body.source_map->expr_ranges;
  for (std::uint32_t id = 0; id < exprs.size() && id < ranges.size(); ++id) {
    const auto* match = exprs[id].get<Expr::Match>();
    if (match == nullptr || !contains(ranges[id], context.file, context.cursor)) continue;
    const auto scrutinee =
        enum_type_template(*context.def_map, *context.member_index, in.inference, match->scrutinee);
    if (!scrutinee) continue;
    add_enum_members(state, scrutinee->second, 93, true);
    return;
  }
}

void struct_literal_fields(ScopeCompletions& state, const InferredBody& in) {
  const CompletionContext& context = state.context;
  const auto& exprs = in.body.body->exprs;
  const auto& ranges = in.body.source_map->expr_ranges;
  for (std::uint32_t id = 0; id < exprs.size() && id < ranges.size(); ++id) {
    if (exprs[id].get<Expr::StructLit>() == nullptr || !contains(ranges[id], context.file, context.cursor)) continue;
    const Ty& ty = in.inference.expr_type(ExprId(id));
    if (!ty.is(analysis::TyKind::Named)) continue;
    // A standard struct's literal (`AnnotationTarget { .. }`) has its fields
    // from the library.
    const bool standard = analysis::is_std_type_def(ty.named().def);
    const Definition* definition = context.def_map->definition(ty.named().def);
    if (definition == nullptr && !standard) return;
    // A record variant's literal has its enum's type: no fields here.
    if (definition != nullptr && definition->kind != DefinitionKind::Struct) continue;
    for (const MemberCandidate& candidate : context.member_index->field_candidates(ty)) {
      if (!state.claim(candidate.name)) continue;
      CompletionItem item =
          CompletionItem::make(candidate.name, CompletionKind::Field).with_detail(candidate.resolution.ty.to_string());
      item.resolve_target = origin_resolve_target(*context.def_map, candidate.resolution.origin);
      item.base_score = 93;
      state.items.push_back(std::move(item));
    }
    return;
  }
}

// Whether the cursor is where a record pattern names a field: right after
// its `{` or a comma, or in a name typed there.
bool at_field_place(const CompletionContext& context) {
  if (!context.token) return false;
  std::optional<SyntaxToken> token = context.token;
  const SyntaxKind kind = token->kind();
  if (kind == SyntaxKind::Ident || kind == SyntaxKind::Whitespace || kind == SyntaxKind::LineComment ||
      kind == SyntaxKind::BlockComment) {
    token = previous_significant(*token);
  }
  return token && (token->kind() == SyntaxKind::LBrace || token->kind() == SyntaxKind::Comma);
}

// At a field's place in a record pattern, the fields of the struct or
// variant the innermost such pattern names: as inference matched its path
// against the scrutinee, else as the path's last name resolves.
void record_pattern_fields(ScopeCompletions& state, const InferredBody& in) {
  const CompletionContext& context = state.context;
  if (!at_field_place(context)) return;
  const analysis::Body& body = *in.body.body;
  const analysis::BodySourceMap& map = *in.body.source_map;
  const analysis::Pat::Record* record = nullptr;
  analysis::PatId record_id(0);
  std::uint32_t record_length = 0;
  for (std::uint32_t id = 0; id < body.pats.size() && id < map.pat_ranges.size(); ++id) {
    const auto* candidate = body.pats[analysis::PatId(id)].get<analysis::Pat::Record>();
    const analysis::SourceRange& range = map.pat_ranges[id];
    if (candidate == nullptr || candidate->path.empty() || !contains(range, context.file, context.cursor)) continue;
    if (record == nullptr || range.end - range.start < record_length) {
      record = candidate;
      record_id = analysis::PatId(id);
      record_length = range.end - range.start;
    }
  }
  if (record == nullptr) return;
  // A standard struct's pattern matches a value of that struct, and its
  // fields come from the library.
  if (const Ty& matched = in.inference.pat_type(record_id);
      matched.is(analysis::TyKind::Named) && analysis::is_std_type_def(matched.named().def) &&
      body.name_ref(record->path.back()).name == matched.named().name) {
    for (const MemberCandidate& candidate : context.member_index->field_candidates(matched)) {
      if (!state.claim(candidate.name)) continue;
      CompletionItem item = CompletionItem::make(candidate.name, CompletionKind::Field)
                                .with_detail(candidate.name + ": " + candidate.resolution.ty.to_string());
      item.base_score = 93;
      state.items.push_back(std::move(item));
    }
    return;
  }
  const analysis::NameRefId last = record->path.back();
  std::optional<analysis::DefId> owner;
  if (const analysis::MemberResolution* member = in.inference.member_resolution(last)) {
    if (const analysis::DefId* def = member->origin.def()) owner = *def;
  }
  if (!owner && last.value < map.name_ref_ranges.size()) {
    const analysis::SourceRange at = map.name_ref_range(last);
    const std::optional<Definition> named = Semantics(context.db(), context.def_map).find_def_at(at.file, at.start);
    if (named && (named->kind == DefinitionKind::Struct || named->kind == DefinitionKind::Variant)) owner = named->id;
  }
  if (!owner) return;
  // A struct's fields and a record variant's live in tables of their own.
  const auto& tables = context.member_index->fields.contains(*owner) ? context.member_index->fields
                                                                     : context.member_index->variant_fields;
  const auto fields = tables.find(*owner);
  if (fields == tables.end()) return;
  for (const analysis::FieldTemplate& field : fields->second) {
    if (!state.claim(field.name)) continue;
    CompletionItem item =
        CompletionItem::make(field.name, CompletionKind::Field).with_detail(field.name + ": " + field.ty.to_string());
    if (const Definition* declared = context.def_map->definition(field.def)) {
      item.resolve_target = definition_resolve_target(*declared);
    }
    item.base_score = 93;
    state.items.push_back(std::move(item));
  }
}

// How far before a `while let` body the loop's variants are still offered:
// the pattern and value of a loop header rarely run longer.
constexpr std::uint32_t kWhileLetWindow = 100;

void pattern_variants(ScopeCompletions& state, const InferredBody& in) {
  const CompletionContext& context = state.context;
  const auto& exprs = in.body.body->exprs;
  const auto& ranges = in.body.source_map->expr_ranges;
  auto enum_of = [&](ExprId value) {
    return enum_type_template(*context.def_map, *context.member_index, in.inference, value);
  };
  for (std::uint32_t id = 0; id < exprs.size() && id < ranges.size(); ++id) {
    const auto* branch = exprs[id].get<Expr::If>();
    if (branch == nullptr || !contains(ranges[id], context.file, context.cursor)) continue;
    const auto* let = std::get_if<analysis::Condition::Let>(&branch->condition.value);
    if (let == nullptr) continue;
    if (const auto found = enum_of(let->value)) {
      add_enum_members(state, found->second, 94, false);
      return;
    }
  }
  for (const Expr& expr : exprs) {
    const auto* block = expr.get<Expr::Block>();
    if (block == nullptr) continue;
    for (const analysis::Stmt& stmt : block->stmts) {
      const auto* loop = std::get_if<analysis::Stmt::While>(&stmt.kind);
      if (loop == nullptr) continue;
      const auto* let = std::get_if<analysis::Condition::Let>(&loop->condition.value);
      if (let == nullptr || loop->body.value >= ranges.size()) continue;
      const analysis::SourceRange& body = ranges[loop->body.value];
      const std::uint32_t from = body.start > kWhileLetWindow ? body.start - kWhileLetWindow : 0;
      if (body.file != context.file || context.cursor < from || context.cursor > body.start) continue;
      if (const auto found = enum_of(let->value)) {
        add_enum_members(state, found->second, 94, false);
        return;
      }
    }
  }
}

// A match arm's scope records no node of its own: it spans the arm, from
// its first pattern (a guard sees the bindings) to the end of its body.
std::map<std::uint32_t, analysis::SourceRange> match_arm_ranges(const BodyContext& body,
                                                                const analysis::BodyScopes& scopes) {
  std::map<std::uint32_t, analysis::SourceRange> out;
  const analysis::BodySourceMap& map = *body.source_map;
  for (const analysis::Expr& expr : body.body->exprs) {
    const auto* match = expr.get<analysis::Expr::Match>();
    if (match == nullptr) continue;
    for (const analysis::MatchArm& arm : match->arms) {
      std::optional<analysis::ScopeId> scope = scopes.expr_scope(arm.body);
      // A block body opens a scope of its own inside the arm's: without
      // stepping out of it, the arm's guard would see none of its bindings.
      if (const analysis::ScopeData* own = scope ? scopes.scope(*scope) : nullptr;
          own != nullptr && own->kind == analysis::ScopeKind::Block && own->payload == arm.body.value) {
        scope = own->parent;
      }
      if (!scope || arm.pats.empty() || arm.body.value >= map.expr_ranges.size() ||
          arm.pats.front().value >= map.pat_ranges.size()) {
        continue;
      }
      const analysis::SourceRange& first = map.pat_ranges[arm.pats.front().value];
      analysis::SourceRange range = map.expr_ranges[arm.body.value];
      if (first.file != range.file || first.start > range.start) continue;
      range.start = first.start;
      out.emplace(scope->value, range);
    }
  }
  return out;
}

// The scope the cursor is in. First the innermost scope with an extent
// that holds the cursor: a block, a closure, a match arm, or an `if let` or
// `while let` pattern. Then, of the `let`s directly in it whose statement
// ends before the cursor, the last: its scope chains to every earlier one.
// A `let` in a nested block that has closed, or whose own initializer holds
// the cursor, is not in scope; a `for` variable is reached only from its
// body.
std::optional<analysis::ScopeId> innermost_scope(const BodyContext& body, const analysis::BodyScopes& scopes,
                                                 FileId file, std::uint32_t cursor) {
  const analysis::BodySourceMap& map = *body.source_map;
  const std::map<std::uint32_t, analysis::SourceRange> arms = match_arm_ranges(body, scopes);
  std::optional<analysis::ScopeId> container;
  std::uint32_t container_size = 0;
  for (std::uint32_t id = 0; id < scopes.scopes.size(); ++id) {
    const analysis::ScopeData& scope = scopes.scopes[id];
    std::optional<analysis::SourceRange> range;
    switch (scope.kind) {
      case analysis::ScopeKind::Block:
      case analysis::ScopeKind::Closure:
        if (scope.payload < map.expr_ranges.size()) range = map.expr_ranges[scope.payload];
        break;
      case analysis::ScopeKind::IfLet:
      case analysis::ScopeKind::WhileLet:
        if (scope.payload < map.pat_ranges.size()) range = map.pat_ranges[scope.payload];
        break;
      case analysis::ScopeKind::MatchArm:
        if (const auto arm = arms.find(id); arm != arms.end()) range = arm->second;
        break;
      default:
        break;
    }
    if (!range || range->file != file || cursor < range->start || cursor > range->end) continue;
    if (!container || range->end - range->start < container_size) {
      container = analysis::ScopeId(id);
      container_size = range->end - range->start;
    }
  }

  // Where each `let` statement ends: its initializer's end, or its name's
  // when it has none.
  std::map<std::uint32_t, std::uint32_t> let_ends;
  for (const analysis::Expr& expr : body.body->exprs) {
    const auto* block = expr.get<analysis::Expr::Block>();
    if (block == nullptr) continue;
    for (const analysis::Stmt& stmt : block->stmts) {
      const auto* let = std::get_if<analysis::Stmt::Let>(&stmt.kind);
      if (let == nullptr || let->binding.value >= map.binding_ranges.size()) continue;
      std::uint32_t end = map.binding_ranges[let->binding.value].end;
      if (let->init.value < map.expr_ranges.size() && body.body->expr(let->init).get<analysis::Expr::Missing>() == nullptr) {
        end = std::max(end, map.expr_ranges[let->init.value].end);
      }
      let_ends.emplace(let->binding.value, end);
    }
  }

  std::optional<analysis::ScopeId> best = container;
  std::uint32_t best_end = 0;
  for (std::uint32_t id = 0; id < scopes.scopes.size(); ++id) {
    const analysis::ScopeData& scope = scopes.scopes[id];
    if (scope.kind != analysis::ScopeKind::Let || scope.payload >= map.binding_ranges.size()) continue;
    if (map.binding_ranges[scope.payload].file != file) continue;
    const auto ends = let_ends.find(scope.payload);
    const std::uint32_t end = ends != let_ends.end() ? ends->second : map.binding_ranges[scope.payload].end;
    if (cursor <= end || (best != container && end <= best_end)) continue;
    // The scope this `let` sits in, past the `let`s before it.
    std::optional<analysis::ScopeId> up = scope.parent;
    for (std::size_t steps = 0; up && steps <= scopes.scopes.size(); ++steps) {
      const analysis::ScopeData* parent = scopes.scope(*up);
      if (parent == nullptr || parent->kind != analysis::ScopeKind::Let) break;
      up = parent->parent;
    }
    const bool directly_inside = container ? up == container
                                           : !up || scopes.scope(*up) == nullptr ||
                                                 scopes.scope(*up)->kind == analysis::ScopeKind::Root;
    if (!directly_inside) continue;
    best = analysis::ScopeId(id);
    best_end = end;
  }
  return best;
}

void locals(ScopeCompletions& state, const std::optional<BodyContext>& body) {
  if (!body || !body->resolution || !body->resolution->scopes) return;
  const CompletionContext& context = state.context;
  const analysis::BodyScopes& scopes = *body->resolution->scopes;

  // Uses are counted by name: a name used often is likely wanted again,
  // whichever of its bindings the uses meant.
  std::map<std::string, std::uint32_t, std::less<>> uses;
  if (body->resolution->resolution) {
    const analysis::BodyResolution& resolution = *body->resolution->resolution;
    const auto& name_refs = body->body->name_refs;
    for (std::uint32_t id = 0; id < name_refs.size() && id < resolution.targets.size(); ++id) {
      const analysis::NameRef& name_ref = name_refs[analysis::NameRefId(id)];
      if (!name_ref.name || !resolution.targets[id].get<analysis::LocalTarget::Binding>()) continue;
      ++uses[*name_ref.name];
    }
  }

  const std::optional<analysis::ScopeId> start = innermost_scope(*body, scopes, context.file, context.cursor);
  if (!start) return;
  std::set<std::string, std::less<>> taken;
  std::optional<analysis::ScopeId> at = start;
  // Parents come before their children, so the walk up ends; the bound
  // only guards a malformed table.
  for (std::size_t steps = 0; at && steps <= scopes.scopes.size(); ++steps) {
    const analysis::ScopeData* scope = scopes.scope(*at);
    if (scope == nullptr) break;
    for (const analysis::BindingId binding : scope->bindings) {
      if (binding.value >= body->body->bindings.size()) continue;
      const std::optional<std::string>& name = body->body->binding(binding).name;
      if (!name || !taken.insert(*name).second) continue;
      std::optional<Ty> ty;
      if (body->inference && binding.value < body->inference->binding_types.size()) {
        ty = body->inference->binding_types[binding.value];
      }
      if (!state.claim(*name)) continue;
      CompletionItem item =
          CompletionItem::make(*name, CompletionKind::Local).with_detail(*name + ": " + (ty ? ty->to_string() : "?"));
      item.ty = std::move(ty);
      const auto count = uses.find(*name);
      item.base_score = static_cast<std::uint8_t>(95 + std::min<std::uint32_t>(count == uses.end() ? 0 : count->second, 5));
      item.local_value = true;
      state.items.push_back(std::move(item));
    }
    at = scope->parent;
  }
}

// What a type position offers: the types and traits, and the modules a
// path to one starts with (`shapes::Square`).
bool is_type_kind(DefinitionKind kind) {
  return kind == DefinitionKind::Struct || kind == DefinitionKind::Enum || kind == DefinitionKind::Trait ||
         kind == DefinitionKind::Type || kind == DefinitionKind::Module;
}

void module_definitions(ScopeCompletions& state) {
  const CompletionContext& context = state.context;
  const std::optional<analysis::ModuleId> module = module_at_position(*context.def_map, context.file, context.cursor);
  if (!module) return;
  for (const Definition& definition : context.def_map->definitions()) {
    if (definition.module != *module) continue;
    // A method, like a field or a variant, is named through its type or a
    // value (kezc refuses a bare `add(..)` for `TodoList::add`), and an
    // impl has no name to write at all.
    if (definition.kind == DefinitionKind::Chunk || definition.kind == DefinitionKind::Annotation ||
        definition.kind == DefinitionKind::Impl || definition.owner) {
      continue;
    }
    if (state.type_position && !is_type_kind(definition.kind)) continue;
    if (!state.claim(definition.name)) continue;
    CompletionItem item = CompletionItem::make(definition.name, definition_completion_kind(definition.kind));
    item.detail = definition_signature(*context.member_index, definition);
    item.documentation = definition.documentation();
    item.ty = definition_completion_ty(*context.member_index, definition);
    item.resolve_target = definition_resolve_target(definition);
    item.base_score = 85;
    item.same_module = true;
    state.items.push_back(std::move(item));
  }
}

// The names a `use` brings into the module at the cursor, as it names
// them: an imported variant (`Red`), an alias (`Green as Go`), a function
// of another module. They are in scope as the module's own definitions
// are; in a type position only the types among them.
void imported_names(ScopeCompletions& state) {
  const CompletionContext& context = state.context;
  const analysis::DefMap& map = *context.def_map;
  const std::optional<analysis::ModuleId> module = module_at_position(map, context.file, context.cursor);
  const analysis::ModuleData* data = module ? map.module(*module) : nullptr;
  if (data == nullptr) return;
  for (const auto& [name, ids] : data->scope) {
    for (const analysis::DefId id : ids) {
      const Definition* definition = map.definition(id);
      // The module's own definitions are offered by their own source.
      if (definition == nullptr || definition->module == *module) continue;
      if (definition->kind == DefinitionKind::Chunk || definition->kind == DefinitionKind::Field ||
          definition->kind == DefinitionKind::Impl || definition->kind == DefinitionKind::Annotation) {
        continue;
      }
      if (state.type_position && !is_type_kind(definition->kind)) continue;
      if (!state.claim(name)) break;
      CompletionItem item = CompletionItem::make(name, definition_completion_kind(definition->kind));
      item.detail = definition_signature(*context.member_index, *definition);
      item.documentation = definition->documentation();
      item.ty = definition_completion_ty(*context.member_index, *definition);
      item.resolve_target = definition_resolve_target(*definition);
      item.base_score = 85;
      state.items.push_back(std::move(item));
      break;
    }
  }
}

// `use print as say;` names a standard function anew. The library is not
// part of the definition map, so its functions come through the imports
// the file writes, which name one by its bare name: kezc resolves no path
// to it. A definition of the program by that name is what the import
// means instead, and the source above offers it.
void imported_standard_functions(ScopeCompletions& state) {
  const CompletionContext& context = state.context;
  const analysis::DefMap& map = *context.def_map;
  const analysis::StdLibraryIndex* library = context.db().standard_library().get();
  // The project's tree of the file is the one its map was built from, and
  // stays cached while the user types; the file's own tree was lowered anew
  // for the first completion after every keystroke, most of its time.
  const std::optional<analysis::ProjectId> project = map.project();
  const std::shared_ptr<const analysis::ItemTree> tree =
      project ? context.db().project_item_tree(*project, context.file) : context.db().item_tree(context.file);
  const std::optional<analysis::ModuleId> module = module_at_position(map, context.file, context.cursor);
  // The file's imports are those of its own module, not of one nested in it.
  if (library == nullptr || tree == nullptr || !module || module != map.module_for_file(context.file)) return;
  for (const analysis::Import& import : tree->imports()) {
    if (!import.alias || import.path.size() != 1) continue;
    const std::string& name = import.path.front();
    const analysis::StdFunction* function = library->function_named(name);
    if (function == nullptr || map.name_is_defined_lexically(*module, name)) continue;
    if (!state.claim(*import.alias)) continue;
    analysis::StdFunction renamed = *function;
    renamed.name = *import.alias;
    CompletionItem item = CompletionItem::make(*import.alias, CompletionKind::Function);
    item.detail = renamed.signature();
    std::vector<std::string> params;
    for (const analysis::StdParam& param : function->params) {
      params.push_back(param.name ? *param.name + ": " + param.ty : param.ty);
    }
    item.insert = CompletionInsert::callable(*import.alias, std::move(params));
    item.documentation = function->documentation;
    item.base_score = 85;
    state.items.push_back(std::move(item));
  }
}

bool is_importable(DefinitionKind kind) {
  return kind == DefinitionKind::Function || kind == DefinitionKind::Struct || kind == DefinitionKind::Enum ||
         kind == DefinitionKind::Trait || kind == DefinitionKind::Module || kind == DefinitionKind::Type;
}

void other_module_definitions(ScopeCompletions& state) {
  const CompletionContext& context = state.context;
  const analysis::DefMap& map = *context.def_map;
  const std::optional<analysis::ModuleId> module = module_at_position(map, context.file, context.cursor);
  if (!module) return;
  for (const Definition& definition : map.definitions()) {
    // Every module lies inside the root, so kezc lets each reach the root's
    // items, private ones included, by their bare names.
    const bool in_reach = definition.module == map.root_module();
    if (definition.module == *module || (definition.visibility != analysis::Visibility::Public && !in_reach) ||
        !is_importable(definition.kind)) {
      continue;
    }
    if (!state.claim(definition.name)) continue;
    const analysis::ModuleData* data = map.module(definition.module);
    const std::string module_name = data != nullptr && data->name ? *data->name : "?";
    CompletionItem item = CompletionItem::make(definition.name, definition_completion_kind(definition.kind));
    item.detail = definition_signature(*context.member_index, definition);
    if (!item.detail) item.detail = definition.name + " (from " + module_name + ")";
    // The import spells the module's whole path from the root: its own
    // name alone reaches it only from its parent. The root module's own
    // definitions are in reach from every module and need none.
    if (const std::optional<std::string> path = map.module_path(definition.module)) {
      item.import_text = "use " + *path + "::" + definition.name + ";";
    }
    item.ty = definition_completion_ty(*context.member_index, definition);
    item.resolve_target = definition_resolve_target(definition);
    item.base_score = 75;
    state.items.push_back(std::move(item));
  }
}

// The declared type of the parameter the argument under the cursor fills,
// looking at the calls around the cursor from the innermost out.
std::optional<Ty> expected_type(const CompletionContext& context, const InferredBody& in) {
  const auto& exprs = in.body.body->exprs;
  const auto& ranges = in.body.source_map->expr_ranges;
  for (std::uint32_t id = 0; id < exprs.size() && id < ranges.size(); ++id) {
    if (!contains(ranges[id], context.file, context.cursor)) continue;
    const std::vector<ExprId>* args = nullptr;
    std::optional<Ty> callable;
    if (const auto* call = exprs[id].get<Expr::Call>()) {
      args = &call->args;
      callable = in.inference.expr_type(call->callee);
    } else if (const auto* method = exprs[id].get<Expr::MethodCall>()) {
      args = &method->args;
      const auto& name_refs = in.body.body->name_refs;
      const std::optional<std::string>& name =
          method->method.value < name_refs.size() ? name_refs[method->method].name : std::nullopt;
      if (name) {
        const auto resolved =
            context.member_index->resolve_method(in.inference.expr_type(method->receiver), *name);
        if (resolved) callable = resolved->ty;
      }
    } else {
      continue;
    }
    if (!callable || !callable->is_callable()) return std::nullopt;
    const std::vector<Ty>& params = callable->callable().params;
    for (std::size_t i = 0; i < args->size(); ++i) {
      const ExprId arg = (*args)[i];
      if (arg.value >= ranges.size() || !contains(ranges[arg.value], context.file, context.cursor)) continue;
      if (i >= params.size()) return std::nullopt;
      return params[i];
    }
  }
  return std::nullopt;
}

void mark_expected_type(std::vector<CompletionItem>& items, const Ty& expected) {
  for (CompletionItem& item : items) {
    if (!item.ty) continue;
    if (*item.ty == expected) {
      item.exact_type_match = true;
    } else if (item.ty->is_compatible_with(expected)) {
      item.compatible_type = true;
    }
  }
}

std::vector<CompletionItem> finish(ScopeCompletions& state) {
  const core::TextRange prefix = state.context.prefix_range;
  if (prefix.start != prefix.end) {
    for (CompletionItem& item : state.items) {
      if (!item.replace_range) item.replace_range = prefix;
    }
  }
  CompletionItem::normalize(state.items);
  return std::move(state.items);
}

}  // namespace

std::vector<CompletionItem> scope_completions(const CompletionContext& typed) {
  // Past the last token of a function still open at the end of the file,
  // only white space and comments lie before the cursor, and the ranges of
  // the body end at that token: the sources that look for what holds the
  // cursor look there. What the cursor follows is still read from the
  // token as typed.
  CompletionContext context = typed;
  if (const auto parsed = context.db().parse(context.file)) {
    if (const std::optional<std::uint32_t> end = open_function_end(parsed->root, context.cursor)) {
      context.cursor = *end;
    }
  }
  ScopeCompletions state{context, {}, {}, type_position(typed), expression_start(typed), false, {}};
  state.filter_by_prefix = true;
  if (const std::optional<syntax::SyntaxNode> attribute = enclosing_attribute(context)) {
    attribute_candidates(state, *attribute);
    return finish(state);
  }

  const std::optional<BodyContext> body =
      find_containing_body_data(context.db(), *context.def_map, context.file, context.cursor);
  const std::optional<InferredBody> in = inferred(body);
  if (in) {
    match_arm_variants(state, *in);
    struct_literal_fields(state, *in);
    record_pattern_fields(state, *in);
    pattern_variants(state, *in);
  }
  const TypePlace place = type_place(typed, state.type_position);
  // After a bound's `+` only a trait may follow, as after its `:`.
  if (place == TypePlace::Bound) state.type_position = true;
  if (!state.type_position) keyword_candidates(state);
  pattern_loop_snippets(state);
  if (!state.type_position) locals(state, body);
  if (place == TypePlace::Type) generic_param_candidates(state);
  module_definitions(state);
  imported_names(state);
  if (!state.type_position) imported_standard_functions(state);
  other_module_definitions(state);
  if (place == TypePlace::Bound || place == TypePlace::ImplHead) builtin_trait_candidates(state);
  // After the program's own types: a `List` of the module is what it names.
  if (place == TypePlace::Type) annotation_list_candidate(state);
  type_candidates(state);
  if (!state.type_position) library_value_candidates(state);

  if (in) {
    if (const std::optional<Ty> expected = expected_type(context, *in)) mark_expected_type(state.items, *expected);
  }
  return finish(state);
}

}  // namespace kez::ide::completion
