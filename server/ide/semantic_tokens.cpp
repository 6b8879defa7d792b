#include "server/ide/semantic_tokens.hpp"

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "server/analysis/body.hpp"
#include "server/analysis/db.hpp"
#include "server/analysis/scope.hpp"
#include "server/ide/cfg_activity.hpp"
#include "server/ide/host.hpp"
#include "server/ide/semantics.hpp"
#include "server/syntax/ast.hpp"

#ifndef NDEBUG
#include <cstdio>
#endif

namespace kez::ide {

using analysis::BindingId;
using analysis::BindingKind;
using analysis::DefId;
using analysis::Definition;
using syntax::SyntaxKind;
using syntax::SyntaxNode;
using syntax::SyntaxToken;

void add_semantic_token(std::vector<SemanticToken>& tokens, core::TextRange range, FileId file,
                        std::uint8_t token_type, std::uint8_t modifiers) {
  if (range.start >= range.end) {
#ifndef NDEBUG
    std::fprintf(stderr, "kez-lsp: semantic token of type %u at %u..%u in file %u is empty; dropped\n",
                 unsigned(token_type), unsigned(range.start), unsigned(range.end), unsigned(file.value));
#endif
    return;
  }
  tokens.push_back(SemanticToken{range, file, modifiers, token_type});
}

namespace {

core::TextRange to_text_range(const analysis::SourceRange& range) {
  // A reversed range is as unusable as an empty one; it is dropped the same way.
  return range.start <= range.end ? core::TextRange(range.start, range.end) : core::TextRange(range.start, range.start);
}

bool is_body_owner_in(const Definition& definition, FileId file) {
  return definition.range.file == file && owns_body(definition.kind);
}

// A definition's body with what the classification reads of it; every part
// is present or the definition contributes nothing.
struct OwnedBody {
  DefId owner;
  std::shared_ptr<const analysis::Body> body;
  std::shared_ptr<const analysis::BodySourceMap> source_map;
  std::shared_ptr<const analysis::BodyResolution> resolution;  // null when missing
  std::shared_ptr<const analysis::BodyScopes> scopes;          // null when missing
};

std::vector<OwnedBody> bodies_in_file(const analysis::BaseDb& db, const analysis::DefMap& map, FileId file) {
  std::vector<OwnedBody> out;
  for (const Definition& definition : map.definitions()) {
    if (!is_body_owner_in(definition, file)) continue;
    auto lowered = db.body_with_source_map(definition.id);
    if (!lowered || !lowered->body || !lowered->source_map) continue;
    auto resolved = db.local_resolution(definition.id);
    out.push_back(OwnedBody{definition.id, std::move(lowered->body), std::move(lowered->source_map),
                            resolved ? resolved->resolution : nullptr, resolved ? resolved->scopes : nullptr});
  }
  return out;
}

using RangeKey = std::pair<std::uint32_t, std::uint32_t>;

// Closure parameters: every occurrence of each parameter is a parameter,
// its own name also a declaration. A parameter no body knows (the body did
// not lower, or it is written in a broken closure) still gets its name.
void closure_parameter_tokens(const Semantics& semantics, const std::vector<OwnedBody>& bodies,
                              const SyntaxNode& root, FileId file, std::vector<SemanticToken>& tokens) {
  // The first body in map order that binds a closure parameter at a range.
  std::map<RangeKey, std::pair<DefId, BindingId>> closure_params;
  for (const OwnedBody& owned : bodies) {
    const auto& ranges = owned.source_map->binding_ranges;
    for (std::uint32_t i = 0; i < owned.body->bindings.size() && i < ranges.size(); ++i) {
      if (owned.body->bindings[BindingId(i)].kind != BindingKind::ClosureParam || ranges[i].file != file) continue;
      closure_params.emplace(RangeKey{ranges[i].start, ranges[i].end}, std::pair{owned.owner, BindingId(i)});
    }
  }

  for (const auto& event : root.preorder()) {
    if (event.kind != syntax::WalkEventKind::Enter || event.element.kind() != SyntaxKind::ClosureExpr) continue;
    for (const SyntaxNode& param : event.element.children()) {
      if (param.kind() != SyntaxKind::ParamDecl) continue;
      const std::optional<SyntaxToken> name = syntax::ast::token(param, SyntaxKind::Ident);
      if (!name) continue;
      const core::TextRange declared = name->text_range();
      auto found = closure_params.find(RangeKey{declared.start, declared.end});
      if (found == closure_params.end()) {
        add_semantic_token(tokens, declared, file, token_type::kParameter, token_modifier::kDeclaration);
        continue;
      }
      const auto [owner, binding] = found->second;
      for (const LocalReference& occurrence : semantics.local_references(owner, binding, true)) {
        const bool declaration = occurrence.file == file && occurrence.range == declared;
        add_semantic_token(tokens, occurrence.range, occurrence.file, token_type::kParameter,
                           declaration ? token_modifier::kDeclaration : 0);
      }
    }
  }
}

// Method names at call sites and the range operators; no other operator
// is classified outside inactive code.
void call_and_range_tokens(const SyntaxNode& root, FileId file, std::vector<SemanticToken>& tokens) {
  for (const auto& event : root.preorder()) {
    if (event.kind != syntax::WalkEventKind::Enter) continue;
    const SyntaxNode& node = event.element;
    if (node.kind() == SyntaxKind::MethodCallExpr) {
      if (auto name = syntax::ast::token(node, SyntaxKind::Ident)) {
        add_semantic_token(tokens, name->text_range(), file, token_type::kMethod, 0);
      }
    } else if (node.kind() == SyntaxKind::RangeExpr) {
      for (const syntax::SyntaxElement& child : node.children_with_tokens()) {
        if (child.kind() == SyntaxKind::DotDot || child.kind() == SyntaxKind::DotDotEq) {
          add_semantic_token(tokens, child.text_range(), file, token_type::kOperator, 0);
        }
      }
    }
  }
}

// `mut`, the literal keywords, literals and comments: classified by their
// kind alone, in one pass over the file's tokens.
void lexical_tokens(const SyntaxNode& root, FileId file, std::vector<SemanticToken>& tokens) {
  for (const SyntaxToken& token : root.tokens()) {
    switch (token.kind()) {
      case SyntaxKind::KwMut:
        add_semantic_token(tokens, token.text_range(), file, token_type::kKeyword, token_modifier::kMutable);
        break;
      case SyntaxKind::KwTrue:
      case SyntaxKind::KwFalse:
      case SyntaxKind::KwSelf:
        add_semantic_token(tokens, token.text_range(), file, token_type::kKeyword, token_modifier::kDefaultLibrary);
        break;
      case SyntaxKind::LineComment:
      case SyntaxKind::BlockComment:
        add_semantic_token(tokens, token.text_range(), file, token_type::kComment, 0);
        break;
      case SyntaxKind::Int:
      case SyntaxKind::Float:
        add_semantic_token(tokens, token.text_range(), file, token_type::kNumber, 0);
        break;
      case SyntaxKind::Str:
        add_semantic_token(tokens, token.text_range(), file, token_type::kString, 0);
        break;
      default:
        break;
    }
  }
}

// Every named binding whose name does not start with "_" (the writer's
// mark for a name that is meant to go unused), with its uses.
void binding_tokens(const std::vector<OwnedBody>& bodies, std::vector<SemanticToken>& tokens) {
  for (const OwnedBody& owned : bodies) {
    if (!owned.resolution) continue;
    const analysis::Body& body = *owned.body;
    const analysis::BodySourceMap& source_map = *owned.source_map;

    // The uses of each binding, in the resolution's order.
    std::vector<std::vector<analysis::NameRefId>> uses(body.bindings.size());
    for (const analysis::LocalUse& use : owned.resolution->local_uses) {
      if (use.owner != owned.owner || use.binding.value >= uses.size()) continue;
      uses[use.binding.value].push_back(use.name_ref);
    }
    // A match arm's use of a name that each of its alternatives binds is
    // one of those bindings' all the same.
    if (owned.scopes) {
      for (const analysis::PathUse& use : owned.scopes->uses) {
        if (!owned.resolution->target(use.name_ref).get<analysis::LocalTarget::Ambiguous>()) continue;
        const std::optional<BindingId> binding = alternatives_binding(body, *owned.scopes, use.name_ref);
        if (binding && binding->value < uses.size()) uses[binding->value].push_back(use.name_ref);
      }
    }

    for (std::uint32_t i = 0; i < body.bindings.size() && i < source_map.binding_ranges.size(); ++i) {
      const analysis::Binding& binding = body.bindings[BindingId(i)];
      if (!binding.name || binding.name->starts_with('_')) continue;
      const std::uint8_t type = binding.kind == BindingKind::Param ? token_type::kParameter : token_type::kVariable;
      const analysis::SourceRange& declared = source_map.binding_ranges[i];
      add_semantic_token(tokens, to_text_range(declared), declared.file, type, token_modifier::kDeclaration);
      for (const analysis::NameRefId name_ref : uses[i]) {
        if (name_ref.value >= source_map.name_ref_ranges.size()) continue;
        const analysis::SourceRange& used = source_map.name_ref_ranges[name_ref.value];
        if (used == declared) continue;
        add_semantic_token(tokens, to_text_range(used), used.file, type, 0);
      }
    }
  }
}

// The legend type of a token in inactive code; none for whitespace and the
// end of the file.
std::optional<std::uint8_t> inactive_token_type(SyntaxKind kind) {
  const auto raw = static_cast<std::uint16_t>(kind);
  if (kind == SyntaxKind::Whitespace || kind == SyntaxKind::Eof) return std::nullopt;
  if (kind == SyntaxKind::LineComment || kind == SyntaxKind::BlockComment) return token_type::kComment;
  if (kind == SyntaxKind::KwSelf || kind == SyntaxKind::Ident) return token_type::kVariable;
  if (kind == SyntaxKind::Int || kind == SyntaxKind::Float) return token_type::kNumber;
  if (kind == SyntaxKind::Str) return token_type::kString;
  if ((raw >= 3 && raw <= 26) || kind == SyntaxKind::KwExtern) return token_type::kKeyword;
  if (kind == SyntaxKind::LuaBlock || (raw >= 34 && raw <= 74) || kind == SyntaxKind::Unknown) {
    return token_type::kOperator;
  }
  return std::nullopt;
}

// Marks the tokens under each node inactive. The list is indexed once by
// range, so marking many declarations of a long file stays linear in the
// number of tokens rather than searching the whole list per token.
void mark_inactive(const std::vector<SyntaxNode>& nodes, FileId file, std::vector<SemanticToken>& tokens) {
  if (nodes.empty()) return;
  std::map<RangeKey, std::size_t> first_at;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].file == file) first_at.emplace(RangeKey{tokens[i].range.start, tokens[i].range.end}, i);
  }
  for (const SyntaxNode& node : nodes) {
    for (const SyntaxToken& token : node.tokens()) {
      const std::optional<std::uint8_t> type = inactive_token_type(token.kind());
      const core::TextRange range = token.text_range();
      if (!type || range.start == range.end) continue;
      auto [at, inserted] = first_at.emplace(RangeKey{range.start, range.end}, tokens.size());
      if (!inserted) {
        tokens[at->second].modifiers |= token_modifier::kInactive;
        continue;
      }
      tokens.push_back(SemanticToken{range, file, token_modifier::kInactive, *type});
    }
  }
}

// The declarations of `item`'s children of `kind` that conditional
// compilation switches off.
void collect_inactive_children(const SyntaxNode& parent, SyntaxKind kind, const core::CfgOptions& cfg,
                               std::vector<SyntaxNode>& out) {
  for (const SyntaxNode& child : parent.children()) {
    if (child.kind() == kind && !syntax_attributes_active(child, cfg)) out.push_back(child);
  }
}

void collect_inactive_fields(const SyntaxNode& owner, const core::CfgOptions& cfg, std::vector<SyntaxNode>& out) {
  for (const SyntaxNode& child : owner.children()) {
    if (child.kind() == SyntaxKind::FieldList) collect_inactive_children(child, SyntaxKind::FieldDecl, cfg, out);
  }
}

// The switched-off declarations of a file: whole items, and inside active
// items their members. Tuple-variant payloads are not examined.
std::vector<SyntaxNode> inactive_declarations(const SyntaxNode& root, const core::CfgOptions& cfg) {
  std::vector<SyntaxNode> out;
  for (const SyntaxNode& child : root.children()) {
    if (!syntax::ast::Item::cast(child)) continue;
    if (!syntax_attributes_active(child, cfg)) {
      out.push_back(child);
      continue;
    }
    switch (child.kind()) {
      case SyntaxKind::TraitDecl:
        collect_inactive_children(child, SyntaxKind::TraitMethodSig, cfg, out);
        break;
      case SyntaxKind::ImplDecl:
        collect_inactive_children(child, SyntaxKind::FnDecl, cfg, out);
        break;
      case SyntaxKind::ExternBlock:
        collect_inactive_children(child, SyntaxKind::ExternFnDecl, cfg, out);
        break;
      case SyntaxKind::StructDecl:
        collect_inactive_fields(child, cfg, out);
        break;
      case SyntaxKind::EnumDecl:
        for (const SyntaxNode& list : child.children()) {
          if (list.kind() != SyntaxKind::VariantList) continue;
          for (const SyntaxNode& variant : list.children()) {
            if (variant.kind() != SyntaxKind::EnumVariant) continue;
            if (!syntax_attributes_active(variant, cfg)) {
              out.push_back(variant);
            } else {
              collect_inactive_fields(variant, cfg, out);
            }
          }
        }
        break;
      default:
        break;
    }
  }
  return out;
}

}  // namespace

namespace closure_iterator {

std::vector<SemanticToken> semantic_tokens(const Analysis& analysis, const std::shared_ptr<const analysis::DefMap>& map,
                                           FileId file) {
  std::vector<SemanticToken> tokens;
  const analysis::BaseDb& db = analysis.db();
  if (db.file_text(file) == nullptr) return tokens;
  const auto parsed = db.parse(file);
  const SyntaxNode& root = parsed->root;
  const std::vector<OwnedBody> bodies = bodies_in_file(db, *map, file);

  closure_parameter_tokens(Semantics(db, map), bodies, root, file, tokens);
  call_and_range_tokens(root, file, tokens);
  lexical_tokens(root, file, tokens);
  binding_tokens(bodies, tokens);
  SemanticToken::normalize(tokens);
  return tokens;
}

}  // namespace closure_iterator

void append_inactive_node_tokens(const SyntaxNode& node, FileId file, std::vector<SemanticToken>& tokens) {
  mark_inactive({node}, file, tokens);
}

std::vector<SemanticToken> Analysis::semantic_tokens_in_project(ProjectId project, FileId file) const {
  std::vector<SemanticToken> tokens;
  if (auto map = db().project_def_map(project); map && map->module_for_file(file)) {
    tokens = closure_iterator::semantic_tokens(*this, map, file);
  }
  const analysis::ProjectData* data = db().vfs().project(project);
  if (data != nullptr && db().file_text(file) != nullptr) {
    const auto parsed = db().parse(file);
    mark_inactive(inactive_declarations(parsed->root, data->cfg), file, tokens);
  }
  SemanticToken::normalize(tokens);
  return tokens;
}

}  // namespace kez::ide
