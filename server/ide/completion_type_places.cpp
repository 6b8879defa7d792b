// Candidates only a place that names a type or a trait takes: the generic
// parameters of the items around the cursor, and the traits the language
// provides itself (`Add`, `PartialEq`), which no declaration file lists.
#include <optional>
#include <string>

#include "common/core/core.hpp"
#include "server/ide/completion.hpp"
#include "server/ide/semantics.hpp"
#include "server/syntax/ast.hpp"

namespace kez::ide::completion {

using syntax::SyntaxKind;
using syntax::SyntaxNode;
using syntax::SyntaxToken;

namespace {

constexpr std::uint8_t kGenericParamScore = 92;
constexpr std::uint8_t kBuiltinTraitScore = 90;

bool is_type_node(SyntaxKind kind) {
  return kind == SyntaxKind::PathType || kind == SyntaxKind::RefType || kind == SyntaxKind::TupleType ||
         kind == SyntaxKind::FnType || kind == SyntaxKind::TypeArgs;
}

bool is_where(const SyntaxToken& token) { return token.kind() == SyntaxKind::Ident && token.text() == "where"; }

// The token the name being typed follows: for an identifier or white space
// at the cursor the significant token before it, otherwise the token itself
// (the cursor right after `<`, `,` or `:`).
std::optional<SyntaxToken> anchor_of(const CompletionContext& context) {
  if (!context.token) return std::nullopt;
  if (context.token->kind() == SyntaxKind::Ident || syntax::is_trivia(context.token->kind())) {
    return previous_significant(*context.token);
  }
  return context.token;
}

// An impl header, a bound list and a where clause keep the type arguments
// they write as loose tokens. Whether `anchor`, one of those tokens, stands
// inside such an argument list: an unclosed `<` before it in the same node.
bool inside_loose_angles(const SyntaxToken& anchor) {
  const std::optional<SyntaxNode> owner = anchor.parent();
  if (!owner) return false;
  std::size_t depth = 0;
  for (std::optional<SyntaxToken> token = anchor; token; token = previous_significant(*token)) {
    const std::optional<SyntaxNode> parent = token->parent();
    if (!parent || *parent != *owner) return false;
    if (token->kind() == SyntaxKind::Gt) {
      ++depth;
    } else if (token->kind() == SyntaxKind::Lt) {
      if (depth == 0) return true;
      --depth;
    }
  }
  return false;
}

}  // namespace

TypePlace type_place(const CompletionContext& context, bool type_position) {
  const std::optional<SyntaxToken> anchor = anchor_of(context);
  const std::optional<SyntaxNode> anchor_parent =
      anchor ? std::optional<SyntaxNode>(anchor->parent()) : std::nullopt;
  const SyntaxKind owner = anchor_parent ? anchor_parent->kind() : SyntaxKind::Eof;
  if (anchor && (anchor->kind() == SyntaxKind::Colon || anchor->kind() == SyntaxKind::Plus) &&
      (owner == SyntaxKind::GenericParam || owner == SyntaxKind::WhereClause)) {
    return TypePlace::Bound;
  }
  if (anchor && anchor->kind() == SyntaxKind::KwImpl && owner == SyntaxKind::ImplDecl) return TypePlace::ImplHead;
  if (type_position) return TypePlace::Type;
  if (context.token) {
    const std::optional<SyntaxToken> start = context.token->kind() == SyntaxKind::Ident ? context.token : anchor;
    for (std::optional<SyntaxNode> node = start ? std::optional<SyntaxNode>(start->parent()) : std::nullopt; node;
         node = node->parent()) {
      if (is_type_node(node->kind())) return TypePlace::Type;
    }
  }
  if (!anchor) return TypePlace::None;
  if ((owner == SyntaxKind::ImplDecl || owner == SyntaxKind::GenericParam || owner == SyntaxKind::WhereClause) &&
      inside_loose_angles(*anchor)) {
    return TypePlace::Type;
  }
  // The type a where clause constrains: after `where` or a predicate's comma.
  if (owner == SyntaxKind::WhereClause && (is_where(*anchor) || anchor->kind() == SyntaxKind::Comma)) {
    return TypePlace::Type;
  }
  return TypePlace::None;
}

void generic_param_candidates(ScopeCompletions& state) {
  const CompletionContext& context = state.context;
  if (!context.token) return;
  // Innermost first: a method's own parameter hides its impl's of that name.
  for (std::optional<SyntaxNode> node = context.token->parent(); node; node = node->parent()) {
    const std::optional<syntax::ast::GenericParams> params = syntax::ast::child<syntax::ast::GenericParams>(*node);
    if (!params) continue;
    for (const SyntaxNode& child : params->syntax().children()) {
      const std::optional<syntax::ast::GenericParam> param = syntax::ast::GenericParam::cast(child);
      const std::optional<SyntaxToken> name = param ? param->name() : std::nullopt;
      // The name being declared right here is no use of it.
      if (!name || (name->text_range().start <= context.cursor && context.cursor <= name->text_range().end)) {
        continue;
      }
      if (!state.claim(name->text())) continue;
      CompletionItem item = CompletionItem::make(std::string(name->text()), CompletionKind::TypeParameter);
      // "T: Speak + Named", the declaration with its white space folded.
      std::string declared;
      for (const char c : child.text()) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (!space) {
          declared += c;
        } else if (!declared.empty() && declared.back() != ' ') {
          declared += ' ';
        }
      }
      while (!declared.empty() && declared.back() == ' ') declared.pop_back();
      item.detail = std::move(declared);
      item.resolve_target = CompletionResolveTarget{name->text_range().start, name->text_range().end, context.file};
      item.base_score = kGenericParamScore;
      state.items.push_back(std::move(item));
    }
  }
}

void builtin_trait_candidates(ScopeCompletions& state) {
  // `Into` closes the language's table of traits.
  for (std::uint8_t i = 0; i <= static_cast<std::uint8_t>(core::BuiltinTrait::Into); ++i) {
    const std::string_view name = core::builtin_trait_name(static_cast<core::BuiltinTrait>(i));
    if (!state.claim(name)) continue;
    CompletionItem item = CompletionItem::make(std::string(name), CompletionKind::Trait);
    item.detail = "trait " + std::string(name) + " (built-in)";
    item.base_score = kBuiltinTraitScore;
    state.items.push_back(std::move(item));
  }
}

namespace {

// The first token of a written path type: its name.
std::string_view path_type_name(const SyntaxNode& path) {
  const std::optional<SyntaxToken> first = path.first_token();
  return first ? first->text() : std::string_view();
}

}  // namespace

void annotation_list_candidate(ScopeCompletions& state) {
  const CompletionContext& context = state.context;
  if (!context.token) return;
  std::optional<SyntaxToken> start = context.token;
  if (syntax::is_trivia(start->kind())) start = previous_significant(*start);
  if (!start) return;
  // From the cursor out to the parameter: only `List<...>` may enclose it,
  // the path being typed aside.
  bool typed_path = start->kind() == SyntaxKind::Ident;
  for (std::optional<SyntaxNode> node = start->parent(); node; node = node->parent()) {
    switch (node->kind()) {
      case SyntaxKind::TypeArgs:
        continue;
      case SyntaxKind::PathType:
        if (typed_path) {
          typed_path = false;
        } else if (path_type_name(*node) != "List") {
          return;
        }
        continue;
      case SyntaxKind::ParamDecl: {
        const std::optional<SyntaxNode> owner = node->parent();
        if (!owner || owner->kind() != SyntaxKind::AnnotationDecl || !state.claim("List")) return;
        CompletionItem item = CompletionItem::make("List", CompletionKind::BuiltinType)
                                  .with_detail("List<T> (annotation parameter list)")
                                  .with_insert(CompletionInsert::snippet("List<${1:T}>$0"));
        item.base_score = kBuiltinTraitScore;
        state.items.push_back(std::move(item));
        return;
      }
      default:
        return;
    }
  }
}

}  // namespace kez::ide::completion
