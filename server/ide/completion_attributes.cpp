// Candidates inside `#[...]`: the names that may be written as an attribute
// where it stands, or, after the `(` of an annotation use, the parameters of
// that annotation not given yet. Every candidate here scores 0: inside an
// attribute nothing else competes with them.
#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "common/core/annotation_targets.hpp"
#include "server/ide/annotation_schema.hpp"
#include "server/ide/cfg_activity.hpp"
#include "server/ide/completion.hpp"

namespace kez::ide::completion {

namespace {

using syntax::SyntaxKind;
using syntax::SyntaxNode;
namespace ast = syntax::ast;

// These two are offered on whatever item the attribute stands on; neither the target word nor the
// module is consulted for them.
constexpr std::array<std::string_view, 2> kBuiltinAttributes = {"cfg", "cfg_attr"};
// Offered only where the attribute's item is an annotation declaration, since they describe the
// annotation itself.
constexpr std::array<std::string_view, 3> kSchemaAttributes = {"targets", "retention", "repeatable"};

// Whether the cursor stands after the `(` of the attribute's meta item, so
// that what is typed is an argument rather than the name.
bool in_arguments(const ast::Attribute& attribute, std::uint32_t cursor) {
  const auto meta = attribute.meta_item();
  // An attribute with nothing written yet, as in `#[$0]`, may have no meta item; it counts as
  // being at the name.
  if (!meta) return false;
  const auto open = ast::token(meta->syntax(), SyntaxKind::LParen);
  // The end of `(` is compared, so a cursor directly behind it is already in the arguments. In
  // `ta$0g(` the parenthesis ends after the cursor, so names are offered instead.
  return open && open->text_range().end <= cursor;
}

// Appends the fixed words first, then the annotations in the definition map that are visible from
// the cursor's module and fit the target. It serves both a plain attribute name and the attribute
// positions of `cfg_attr`, where the target is still that of the item the whole attribute stands
// on.
void attribute_names(ScopeCompletions& state, const ast::Attribute& attribute) {
  const CompletionContext& context = state.context;
  // Empty when the item has no target word, as for an impl block. An empty optional equals no
  // word, so the schema names are then left out, while the target filter further down is switched
  // off.
  const std::optional<std::string_view> target = annotation_target_kind(attribute);

  for (std::string_view name : kBuiltinAttributes) {
    if (!state.claim(name)) continue;
    state.items.push_back(CompletionItem::make(std::string(name), CompletionKind::Keyword)
                              .with_detail("built-in attribute `" + std::string(name) + "`"));
  }
  if (target == "annotation") {
    for (std::string_view name : kSchemaAttributes) {
      if (!state.claim(name)) continue;
      state.items.push_back(CompletionItem::make(std::string(name), CompletionKind::Keyword)
                                .with_detail("annotation schema attribute `" + std::string(name) + "`"));
    }
  }

  // Dereferenced without a check here: attribute_candidates returns early when there is no map.
  const analysis::DefMap& map = *context.def_map;
  const auto module = module_at_position(map, context.file, context.cursor);
  // Without a module neither visibility nor imports can be decided, so the annotations are
  // dropped; the fixed words pushed above stay.
  if (!module) return;
  for (const analysis::Definition& definition : map.definitions()) {
    if (definition.kind != analysis::DefinitionKind::Annotation) continue;
    const bool local = definition.module == *module;
    // A private annotation is offered in its own module only; from elsewhere it has to be public.
    if (!local && definition.visibility != analysis::Visibility::Public) continue;
    // An annotation that declares no targets fits no item with a target word.
    if (target && !annotation_schema_targets(*context.analysis, definition).contains(std::string(*target))) continue;
    // Claimed after the filters, so an annotation that is hidden or does not fit never asks for
    // its name.
    if (!state.claim(definition.name)) continue;
    CompletionItem item = CompletionItem::make(definition.name, CompletionKind::Annotation)
                              .with_detail(annotation_signature(*context.analysis, definition));
    item.documentation = definition.documentation();
    item.resolve_target = definition_resolve_target(definition);
    if (!local) {
      // Only an annotation of another module needs an import: `shared` in module `util` gives `use
      // util::shared;`. If the module has no path, the item is still offered, just without an
      // import.
      if (const std::optional<std::string> path = map.module_path(definition.module)) {
        item.import_text = "use " + *path + "::" + definition.name + ";";
      }
    }
    state.items.push_back(std::move(item));
  }
}

// The names of the `name = value` arguments already written; none when the
// attribute does not convert.
std::set<std::string> given_arguments(const ast::Attribute& attribute) {
  std::set<std::string> out;
  const auto converted = attribute.to_core();
  if (!converted) return out;
  for (const core::MetaItem& arg : converted->args) {
    // A bare argument is not counted: in `log(name, $0)` the set stays empty and `name` is offered
    // again.
    if (const auto* named = std::get_if<core::MetaItem::NameValue>(&arg.kind)) out.insert(named->name);
  }
  return out;
}

// Resolves the attribute's own name to an annotation and offers each named parameter of its
// declaration that is not among the given arguments. A name that leads to no annotation yields
// nothing, which is also how `#[missing($0)]` ends up empty.
void annotation_arguments(ScopeCompletions& state, const ast::Attribute& attribute) {
  const CompletionContext& context = state.context;
  std::string name;
  // The name may be a path of several tokens, so their texts are joined into one string before it
  // is cut into segments.
  for (const syntax::SyntaxToken& token : attribute_name_tokens(attribute.syntax())) name += token.text();

  const analysis::DefMap& map = *context.def_map;
  const auto module = module_at_position(map, context.file, context.cursor);
  if (!module) return;
  const std::vector<std::string> segments = attribute_path_segments(name);
  const analysis::Definition* found = map.resolve_path(*module, segments, analysis::ResolveMode::Outward);
  if (!found || found->kind != analysis::DefinitionKind::Annotation) return;

  const std::set<std::string> given = given_arguments(attribute);
  const auto decl = annotation_declaration(*context.analysis, *found);
  if (!decl) return;
  for (const SyntaxNode& child : decl->params()) {
    const auto param = ast::ParamDecl::cast(child);
    if (!param) continue;
    const auto param_name = param->name_text();
    // A parameter without a name, as in a half-written declaration, cannot be passed as `name =
    // value`, so it is skipped.
    if (!param_name || given.contains(*param_name)) continue;
    if (!state.claim(*param_name)) continue;
    // The snippet puts the cursor where the value goes: choosing `level` inserts `level = ` and
    // waits behind it.
    state.items.push_back(CompletionItem::make(*param_name, CompletionKind::Field)
                              .with_detail(*param_name + ": " + parameter_type_text(child))
                              .with_insert(CompletionInsert::snippet(*param_name + " = $0")));
  }
}

// ---- words inside an attribute's parentheses

// A meta item's name: its identifiers up to `=` or `(`, joined by "::".
std::string meta_name(const SyntaxNode& meta) {
  std::string out;
  for (const syntax::SyntaxElement& element : meta.children_with_tokens()) {
    const std::optional<syntax::SyntaxToken> token = element.as_token();
    // A child node is never part of the name, so the first one ends it.
    if (!token) break;
    if (syntax::is_trivia(token->kind())) continue;
    // Keywords are names here too: `targets(struct, enum)`.
    if (core::valid_identifier(token->text())) {
      out += token->text();
    } else if (token->kind() == SyntaxKind::ColonColon) {
      out += "::";
    } else {
      break;
    }
  }
  return out;
}

// The meta item in whose parenthesized list the cursor starts or writes an
// argument's name: right after its `(` or one of its commas.
std::optional<SyntaxNode> list_at_cursor(const CompletionContext& context) {
  if (!context.token) return std::nullopt;
  std::optional<syntax::SyntaxToken> anchor = context.token;
  // While a word is being typed, or after a space, the token that tells the position is the one
  // before. In `all(feature = "a", a$0)` the anchor moves from `a` back to the comma.
  if (core::valid_identifier(anchor->text()) || syntax::is_trivia(anchor->kind())) {
    anchor = previous_significant(*anchor);
  }
  if (!anchor || (anchor->kind() != SyntaxKind::LParen && anchor->kind() != SyntaxKind::Comma)) return std::nullopt;
  const std::optional<SyntaxNode> list = anchor->parent();
  // A comma or parenthesis that belongs to some other construct does not open an argument list of
  // a meta item.
  if (!list || list->kind() != SyntaxKind::MetaItem) return std::nullopt;
  return list;
}

// Which argument of `list` holds the offset: the commas of its own before it.
std::size_t argument_index(const SyntaxNode& list, std::uint32_t offset) {
  std::size_t index = 0;
  for (const syntax::SyntaxElement& element : list.children_with_tokens()) {
    const std::optional<syntax::SyntaxToken> token = element.as_token();
    // Only direct children are visited, so commas of nested lists do not count: in
    // `cfg_attr(all(a, b), $0)` just the comma after `all(...)` is seen, giving index 1.
    if (token && token->kind() == SyntaxKind::Comma && token->text_range().end <= offset) ++index;
  }
  return index;
}

// The verdict of argument_words, which list_words turns into candidates. None means that nothing
// is offered there.
enum class ArgumentWords { None, Condition, AttributeName, Targets, Retention, AnnotationArguments };

// What the list at the cursor takes. `cfg` holds a condition; `cfg_attr` a
// condition first and then attributes, each read as if written alone; the
// schema attributes their words; an annotation its parameters.
ArgumentWords argument_words(const SyntaxNode& top, const SyntaxNode& list, std::uint32_t cursor) {
  std::vector<SyntaxNode> chain;
  for (std::optional<SyntaxNode> node = list; node; node = node->parent()) {
    // Between the list and the attribute's own meta item there may be nothing but meta items;
    // otherwise the position has no known meaning.
    if (node->kind() != SyntaxKind::MetaItem) return ArgumentWords::None;
    chain.push_back(*node);
    if (*node == top) break;
  }
  if (chain.empty() || chain.back() != top) return ArgumentWords::None;
  // Collected from the inside out, but read from the outside in, because the outer item decides
  // what the inner ones mean.
  std::reverse(chain.begin(), chain.end());
  // For `cfg_attr(feature = "a", cfg($0))` the chain is `cfg_attr`, `cfg`. The inner item starts
  // after one comma, so index 1 skips the condition and the loop goes on; `cfg` then answers
  // Condition.
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const std::string name = meta_name(chain[i]);
    const bool last = i + 1 == chain.size();
    // Everything below `cfg` is a condition, at any depth, so `cfg(not($0))` is settled without
    // looking at `not`.
    if (name == "cfg") return ArgumentWords::Condition;
    if (name == "cfg_attr") {
      // For an outer item, what counts is the argument the chain passes through, so the start of
      // the next item is measured; for the innermost it is the cursor itself.
      const std::uint32_t at = last ? cursor : chain[i + 1].text_range().start;
      if (argument_index(chain[i], at) == 0) return ArgumentWords::Condition;
      if (last) return ArgumentWords::AttributeName;
      continue;
    }
    // Apart from `cfg` and `cfg_attr`, no item here takes nested lists, so a deeper list under
    // another name gets nothing.
    if (!last) return ArgumentWords::None;
    if (name == "targets") return ArgumentWords::Targets;
    if (name == "retention") return ArgumentWords::Retention;
    // annotation_arguments reads the name and arguments of the whole attribute, so it can serve
    // the outermost item only. An annotation use nested in `cfg_attr` gets no parameters.
    return i == 0 ? ArgumentWords::AnnotationArguments : ArgumentWords::None;
  }
  return ArgumentWords::None;
}

struct Word {
  std::string_view word;
  std::string_view detail;
  // Inserted in place of the plain word when set; `$0` marks where the cursor lands.
  std::optional<std::string_view> snippet;
};

constexpr std::array<Word, 4> kConditionWords = {{
    {"all", "cfg: every condition holds", "all($0)"},
    {"any", "cfg: one condition holds", "any($0)"},
    {"not", "cfg: the condition does not hold", "not($0)"},
    {"feature", "cfg: a feature is enabled", "feature = \"$0\""},
}};
constexpr std::array<std::string_view, 3> kRetentionWords = {"source", "build", "runtime"};

// The words already written in the list, leaving out the one at the cursor.
std::set<std::string, std::less<>> written_words(const SyntaxNode& list, std::uint32_t cursor) {
  // The transparent comparator lets list_words look up a string_view without building a string.
  std::set<std::string, std::less<>> out;
  for (const SyntaxNode& child : list.children()) {
    const core::TextRange range = child.text_range();
    // Both ends are inclusive, so a word the cursor merely touches is still being typed. In
    // `targets(struct$0, enum)` only `enum` counts as written, and `struct` stays on offer.
    if (child.kind() != SyntaxKind::MetaItem || (range.start <= cursor && cursor <= range.end)) continue;
    out.insert(meta_name(child));
  }
  return out;
}

void push_word(ScopeCompletions& state, std::string_view word, std::string detail,
               std::optional<std::string_view> snippet = std::nullopt) {
  if (!state.claim(word)) return;
  CompletionItem item = CompletionItem::make(std::string(word), CompletionKind::Keyword).with_detail(std::move(detail));
  if (snippet) item.insert = CompletionInsert::snippet(std::string(*snippet));
  state.items.push_back(std::move(item));
}

void list_words(ScopeCompletions& state, const ast::Attribute& attribute, const SyntaxNode& list,
                ArgumentWords words) {
  const bool on_annotation = annotation_target_kind(attribute) == "annotation";
  switch (words) {
    case ArgumentWords::Condition:
      // Words already present are not filtered here, since a condition list may well repeat them,
      // as in `any(feature = "a", feature = "b")`.
      for (const Word& word : kConditionWords) push_word(state, word.word, std::string(word.detail), word.snippet);
      return;
    case ArgumentWords::AttributeName:
      attribute_names(state, attribute);
      return;
    case ArgumentWords::Targets: {
      if (!on_annotation) return;
      const auto written = written_words(list, state.context.cursor);
      for (std::string_view word : core::kAnnotationTargetWords) {
        if (!written.contains(word)) push_word(state, word, "annotation target `" + std::string(word) + "`");
      }
      return;
    }
    case ArgumentWords::Retention:
      // One retention, and only one.
      if (!on_annotation || !written_words(list, state.context.cursor).empty()) return;
      for (std::string_view word : kRetentionWords) {
        push_word(state, word, "annotation retention `" + std::string(word) + "`");
      }
      return;
    case ArgumentWords::AnnotationArguments:
      annotation_arguments(state, attribute);
      return;
    case ArgumentWords::None:
      return;
  }
}

}  // namespace

// Chooses by cursor position between names and arguments and appends the result to the state. A
// missing definition map means no candidates at all, not even the fixed words, because the helpers
// dereference it.
void attribute_candidates(ScopeCompletions& state, const SyntaxNode& attribute) {
  const auto node = ast::Attribute::cast(attribute);
  if (!node || !state.context.def_map) return;
  if (in_arguments(*node, state.context.cursor)) {
    const auto top = node->meta_item();
    const std::optional<SyntaxNode> list = list_at_cursor(state.context);
    if (top && list) {
      list_words(state, *node, *list, argument_words(top->syntax(), *list, state.context.cursor));
    } else {
      // Reached when the cursor is not right after a `(` or comma, for instance behind `=`. In
      // `#[cfg(feature = $0)]` this gives nothing as long as `cfg` resolves to no annotation.
      annotation_arguments(state, *node);
    }
  } else {
    attribute_names(state, *node);
  }
}

}  // namespace kez::ide::completion
