/*
 * Appends the fixed vocabulary to a shared `ScopeCompletions`, in four independent groups:
 * keywords, pattern-loop snippets, types, and library values. Each group claims a label before
 * adding its item, and a label already claimed is dropped, so whichever source runs first wins.
 * Sources of the code's own names must therefore run earlier if they are to hide entries here. The
 * position flags in the state decide which groups stay silent and how types are scored, while the
 * context supplies the token at the cursor and the standard library.
 */
#include "server/ide/completion_keywords.hpp"

#include <memory>

#include "server/analysis/std_library.hpp"
#include "server/ide/completion.hpp"
#include "server/ide/join.hpp"
#include "server/ide/semantics.hpp"

namespace kez::ide::completion {

namespace {

// The base scores matter relative to each other. `self` in a method (96) leads types in a type
// position (90); numbers after an operator (88) beat the loop snippets (51) and keywords (50);
// types elsewhere (40) and library values (35) come last.
constexpr std::uint8_t kKeywordScore = 50;
constexpr std::uint8_t kSelfInMethodScore = 96;
constexpr std::uint8_t kPatternLoopScore = 51;
constexpr std::uint8_t kTypeScoreInTypePosition = 90;
constexpr std::uint8_t kTypeScoreElsewhere = 40;
constexpr std::uint8_t kNumberAfterArithmeticScore = 88;
constexpr std::uint8_t kLibraryValueScore = 35;

std::string snippet_detail(std::string_view label) {
  // U+2026 between the keyword and "(snippet)".
  return std::string(label) + " \u2026 (snippet)";
}

// `%` is not in the set, so `1 % ` does not raise the number types.
bool is_arithmetic(syntax::SyntaxKind kind) {
  using syntax::SyntaxKind;
  return kind == SyntaxKind::Plus || kind == SyntaxKind::Minus || kind == SyntaxKind::Star ||
         kind == SyntaxKind::Slash;
}

// Whether the last significant token before the cursor is `+`, `-`, `*` or
// `/`: the token at the cursor itself when the cursor stands right after
// it, else the one before it (the operator before a half-typed name).
bool after_arithmetic_operator(const CompletionContext& context) {
  if (!context.token) return false;
  const syntax::SyntaxToken& token = *context.token;
  // In `1 +` with the cursor right behind it, the token is the operator itself and counts. A token
  // that reaches past the cursor doesn't count, since the cursor is not yet behind it.
  if (!syntax::is_trivia(token.kind()) && token.text_range().end <= context.cursor) {
    if (is_arithmetic(token.kind())) return true;
  }
  // Covers the remaining cases: in `1 + ` the token is whitespace, and in `1 * i` it is the
  // half-typed `i`; both lead back to the operator.
  const auto before = previous_significant(token);
  return before && is_arithmetic(before->kind());
}

// The pointer is borrowed from the database behind the context and must not be kept or freed. It
// can be null, which callers test before use.
const analysis::StdLibraryIndex* library_of(const ScopeCompletions& state) {
  return state.context.db().standard_library().get();
}

}  // namespace

// With `start` 0, the texts `K` and `V` give `${1:K}` and `${2:V}`. Numbering begins at 1 because
// `$0` is the final cursor position in snippet syntax.
std::vector<std::string> snippet_placeholders(const std::vector<std::string>& texts, std::size_t start) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    out.push_back("${" + std::to_string(start + i + 1) + ":" + texts[i] + "}");
  }
  return out;
}

void keyword_candidates(ScopeCompletions& state) {
  if (state.type_position) return;
  for (const KeywordEntry& entry : KEYWORDS) {
    // Skipped before the claim, so a keyword left out here doesn't block its label for a later
    // source.
    if (state.expression_start && entry.item_level) continue;
    if (!state.claim(entry.keyword)) continue;
    CompletionItem item = CompletionItem::make(std::string(entry.keyword), CompletionKind::Keyword);
    item.base_score = kKeywordScore;
    if (entry.snippet) {
      item.detail = snippet_detail(entry.keyword);
      item.insert = CompletionInsert::snippet(std::string(*entry.snippet));
    } else {
      item.detail = "keyword " + std::string(entry.keyword);
    }
    // Outside a method `self` is still offered, but as a plain keyword at 50.
    if (entry.keyword == "self" && state.context.in_method_body) {
      item.base_score = kSelfInMethodScore;
      item.local_value = true;
    }
    state.items.push_back(std::move(item));
  }
}

void pattern_loop_snippets(ScopeCompletions& state) {
  for (const SnippetEntry& entry : PATTERN_LOOP_SNIPPETS) {
    if (!state.claim(entry.label)) continue;
    CompletionItem item = CompletionItem::make(std::string(entry.label), CompletionKind::Keyword);
    item.detail = snippet_detail(entry.label);
    item.insert = CompletionInsert::snippet(std::string(entry.snippet));
    item.base_score = kPatternLoopScore;
    state.items.push_back(std::move(item));
  }
}

// Built-in types go first, so a library type with the same name as one of them finds its label
// claimed and is dropped.
void type_candidates(ScopeCompletions& state) {
  const std::uint8_t score = state.type_position ? kTypeScoreInTypePosition : kTypeScoreElsewhere;
  const bool after_arithmetic = after_arithmetic_operator(state.context);
  for (const BuiltinTypeEntry& entry : BUILTIN_TYPE_ENTRIES) {
    if (!state.claim(entry.label)) continue;
    CompletionItem item = CompletionItem::make(std::string(entry.label), CompletionKind::BuiltinType);
    item.detail = std::string(entry.shown) + " (built-in type)";
    if (entry.snippet) item.insert = CompletionInsert::snippet(std::string(*entry.snippet));
    const bool number = entry.label == "i64" || entry.label == "f64";
    // The arithmetic score replaces the position's score instead of adding to it: `i64` rises from
    // 40 to 88 elsewhere, but drops from 90 to 88 in a type position.
    item.base_score = number && after_arithmetic ? kNumberAfterArithmeticScore : score;
    state.items.push_back(std::move(item));
  }

  const analysis::StdLibraryIndex* library = library_of(state);
  // Without a library the built-in types already added remain.
  if (!library) return;
  for (const analysis::StdType& type : library->types()) {
    if (!state.claim(type.name)) continue;
    CompletionItem item = CompletionItem::make(type.name, CompletionKind::BuiltinType);
    std::string shown = type.name;
    // For `HashMap` with `K` and `V`, the shown form is `HashMap<K, V>` and the snippet is
    // `HashMap<${1:K}, ${2:V}>$0`. A type without generics gets no snippet.
    if (!type.generics.empty()) {
      shown += "<" + join(type.generics) + ">";
      item.insert = CompletionInsert::snippet(type.name + "<" + join(snippet_placeholders(type.generics, 0)) + ">$0");
    }
    item.detail = shown + " (standard type)";
    item.base_score = score;
    state.items.push_back(std::move(item));
  }
}

void library_value_candidates(ScopeCompletions& state) {
  if (state.type_position) return;
  for (const ConstructorEntry& entry : CONSTRUCTORS) {
    if (!state.claim(entry.label)) continue;
    CompletionItem item = CompletionItem::make(std::string(entry.label), CompletionKind::Variant);
    item.detail = std::string(entry.detail);
    item.base_score = kLibraryValueScore;
    state.items.push_back(std::move(item));
  }

  const analysis::StdLibraryIndex* library = library_of(state);
  if (!library) return;
  for (const analysis::StdFunction& function : library->functions()) {
    if (!state.claim(function.name)) continue;
    CompletionItem item = CompletionItem::make(function.name, CompletionKind::Function);
    item.detail = function.signature();
    std::vector<std::string> params;
    params.reserve(function.params.size());
    for (const analysis::StdParam& param : function.params) {
      // A named parameter reads `template: String`; an unnamed one is shown by its type alone.
      params.push_back(param.name ? *param.name + ": " + param.ty : param.ty);
    }
    item.insert = CompletionInsert::callable(function.name, std::move(params));
    item.documentation = function.documentation;
    item.base_score = kLibraryValueScore;
    state.items.push_back(std::move(item));
  }
}

}  // namespace kez::ide::completion
