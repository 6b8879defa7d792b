#include "server/analysis/body_query.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "server/analysis/db.hpp"

namespace kez::analysis {

namespace {

// The first node of kind `wanted` in preorder whose range is `target`: the
// walk descends only into children covering the target.
std::optional<syntax::SyntaxNode> first_with_range(const syntax::SyntaxNode& root, syntax::SyntaxKind wanted,
                                                   core::TextRange target) {
  const auto covers = [&target](const core::TextRange& range) {
    return range.start <= target.start && target.end <= range.end;
  };
  std::vector<syntax::SyntaxNode> pending{root};
  std::vector<syntax::SyntaxNode> covering;
  while (!pending.empty()) {
    const syntax::SyntaxNode node = std::move(pending.back());
    pending.pop_back();
    if (node.kind() == wanted && node.text_range() == target) return node;
    covering.clear();
    for (const syntax::SyntaxNode& child : node.children()) {
      if (covers(child.text_range())) covering.push_back(child);
    }
    pending.insert(pending.end(), covering.rbegin(), covering.rend());
  }
  return std::nullopt;
}

// The node a definition's body is lowered from: the whole file for a
// chunk, else the first function or trait-method node in preorder whose
// range is the definition's. None for definitions without a body.
std::optional<syntax::SyntaxNode> body_node(const Definition& definition, const syntax::SyntaxNode& root) {
  syntax::SyntaxKind wanted;
  if (definition.kind == DefinitionKind::Chunk && definition.function_kind == FunctionKind::Chunk) return root;
  if (definition.kind == DefinitionKind::Function && definition.function_kind == FunctionKind::Plain) {
    wanted = syntax::SyntaxKind::FnDecl;
  } else if (definition.kind == DefinitionKind::Method && definition.function_kind == FunctionKind::ImplMethod) {
    wanted = syntax::SyntaxKind::FnDecl;
  } else if (definition.kind == DefinitionKind::Method && definition.function_kind == FunctionKind::TraitProvided) {
    wanted = syntax::SyntaxKind::TraitMethodSig;
  } else {
    return std::nullopt;
  }
  const core::TextRange target = definition.range.range;
  if (target.start == target.end) return first_with_range(root, wanted, target);
  // A node with a non-empty range contains the token that starts it, so
  // every node whose range is the definition's lies on the path from that
  // token up to the root, and the first of them in preorder is the
  // outermost. Climbing that path costs the tree's depth; scanning the
  // children of each level from the root cost the number of items in a
  // file for each body, the square of it for the whole file.
  const syntax::SyntaxElement covering = root.covering_element(target);
  std::optional<syntax::SyntaxNode> node = covering.as_node();
  if (!node) node = covering.parent();
  std::optional<syntax::SyntaxNode> found;
  while (node && node->text_range() == target) {
    if (node->kind() == wanted) found = node;
    node = node->parent();
  }
  return found;
}

bool lowered_for(const BodyCacheEntry& entry, const Definition& definition, std::uint64_t revision) {
  return entry.revision == revision && entry.file == definition.range.file && entry.range == definition.range.range &&
         entry.kind == definition.kind && entry.function_kind == definition.function_kind;
}

}  // namespace

std::optional<BaseDb::BodyWithSourceMap> BaseDb::body_with_source_map(DefId definition) const {
  const std::shared_ptr<const DefMap> map = current_definition_map(definition);
  if (map == nullptr) {
    bodies_.erase(definition);
    return std::nullopt;
  }
  const Definition* held = map->definition(definition);
  if (held == nullptr) return std::nullopt;
  const FileId file = held->range.file;
  const std::optional<std::uint64_t> revision = vfs_.file_revision(file);
  if (!revision || vfs_.file_text(file) == nullptr) return std::nullopt;

  const auto previous = bodies_.get(definition);
  if (previous && *previous && lowered_for(**previous, *held, *revision)) {
    return BodyWithSourceMap{(*previous)->body, (*previous)->source_map};
  }

  count(&QueryStats::bodies);
  const auto parsed = parse(file);
  const std::optional<syntax::SyntaxNode> node = body_node(*held, parsed->root);
  if (!node) {
    bodies_.erase(definition);
    return std::nullopt;
  }
  const Body* earlier = previous && *previous ? (*previous)->body.get() : nullptr;
  LoweredBody lowered = held->kind == DefinitionKind::Chunk ? lower_chunk_body(definition, file, *node, earlier)
                                                              : lower_fn_body(definition, file, *node, earlier);
  // An equal body keeps its object, so what was built on it stays valid.
  std::shared_ptr<const Body> body;
  if (earlier && *earlier == lowered.body) {
    body = (*previous)->body;
  } else {
    body = std::make_shared<const Body>(std::move(lowered.body));
    // What was built on the replaced body can never be reused, and holds
    // it: dropped now, a large body and its inference are not kept beside
    // the new ones while those are built.
    local_resolutions_.erase(definition);
    inferences_.erase(definition);
  }
  auto entry = std::make_shared<BodyCacheEntry>();
  entry->body = body;
  entry->source_map = std::make_shared<const BodySourceMap>(std::move(lowered.source_map));
  entry->revision = *revision;
  entry->range = held->range.range;
  entry->file = file;
  entry->kind = held->kind;
  entry->function_kind = held->function_kind;
  BodyWithSourceMap out{entry->body, entry->source_map};
  bodies_.put(definition, std::move(entry));
  return out;
}

std::shared_ptr<const Body> BaseDb::body(DefId definition) const {
  auto found = body_with_source_map(definition);
  return found ? found->body : nullptr;
}

std::shared_ptr<const BodySourceMap> BaseDb::body_source_map(DefId definition) const {
  auto found = body_with_source_map(definition);
  return found ? found->source_map : nullptr;
}

std::optional<BaseDb::LocalResolution> BaseDb::local_resolution(DefId definition) const {
  const std::shared_ptr<const Body> body = this->body(definition);
  if (body == nullptr) {
    local_resolutions_.erase(definition);
    return std::nullopt;
  }
  if (auto hit = local_resolutions_.get(definition); hit && *hit && (*hit)->body == body) {
    return LocalResolution{(*hit)->scopes, (*hit)->resolution};
  }
  count(&QueryStats::local_resolutions);
  auto scopes = std::make_shared<const BodyScopes>(BodyScopes::build(*body));
  auto resolution = std::make_shared<const BodyResolution>(BodyResolution::resolve_body(*body, *scopes));
  local_resolutions_.put(definition, std::make_shared<const LocalResolutionCacheEntry>(
                                         LocalResolutionCacheEntry{body, scopes, resolution}));
  return LocalResolution{std::move(scopes), std::move(resolution)};
}

}  // namespace kez::analysis
