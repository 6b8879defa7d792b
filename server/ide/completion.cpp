/*
 * Turns a cursor position into a finished candidate list, and holds the ordering, duplicate
 * removal and prefix matching that go with it. A request first becomes a CompletionContext, whose
 * token and the dot or path before it pick one of three sources; the returned list is then
 * narrowed by the typed prefix. The same prefix test can also run early, when a scope source
 * claims a label, so both places must keep agreeing. A missing context ends as an empty list
 * rather than an error.
 */
#include "server/ide/completion.hpp"

#include <algorithm>
#include <compare>
#include <set>
#include <tuple>

#include "common/text/casefold.hpp"
#include "server/ide/semantics.hpp"

namespace kez::ide {

using analysis::Definition;
using analysis::DefinitionKind;
using analysis::ModuleId;
using analysis::Ty;
using syntax::SyntaxKind;
using syntax::SyntaxToken;

CompletionItem CompletionItem::make(std::string label, CompletionKind kind) {
  CompletionItem item;
  item.label = std::move(label);
  item.kind = kind;
  return item;
}

// The && qualifier lets these setters chain on a temporary, moving the item along:
// make(...).with_detail(...).with_insert(...). A named item has to be passed through std::move
// first.
CompletionItem CompletionItem::with_detail(std::string text) && {
  detail = std::move(text);
  return std::move(*this);
}

CompletionItem CompletionItem::with_documentation(std::string text) && {
  documentation = std::move(text);
  return std::move(*this);
}

CompletionItem CompletionItem::with_insert(CompletionInsert value) && {
  insert = std::move(value);
  return std::move(*this);
}

std::uint16_t CompletionItem::score() const {
  // Summed as int so that the subtraction can go below zero before it is clamped. The bonuses add
  // up, so an item with both type flags gains 15, and the largest total, 255 + 20 = 275, needs the
  // wider return type.
  int score = base_score;
  if (exact_type_match) score += 10;
  if (compatible_type) score += 5;
  if (local_value) score += 2;
  if (same_module) score += 3;
  // Demotion comes after the bonuses: base 10 with local_value is 12, and 12 - 20 is clamped to 0.
  if (demoted) score = std::max(0, score - 20);
  return static_cast<std::uint16_t>(score);
}

namespace {

// Absent before present, then the values.
template <class T>
std::strong_ordering absent_first(const std::optional<T>& a, const std::optional<T>& b) {
  return a <=> b;
}

// Present before absent, then the values.
template <class T>
std::strong_ordering present_first(const std::optional<T>& a, const std::optional<T>& b) {
  if (a.has_value() != b.has_value()) return a.has_value() ? std::strong_ordering::less : std::strong_ordering::greater;
  if (!a) return std::strong_ordering::equal;
  return *a <=> *b;
}

std::strong_ordering compare_insert(const CompletionInsert& a, const CompletionInsert& b) {
  // Once the indexes are equal both sides hold the same alternative, which is what lets the
  // std::get calls on b below succeed.
  if (auto c = a.value.index() <=> b.value.index(); c != 0) return c;
  if (const auto* x = std::get_if<CompletionInsert::PlainText>(&a.value)) {
    return x->text <=> std::get<CompletionInsert::PlainText>(b.value).text;
  }
  if (const auto* x = std::get_if<CompletionInsert::Snippet>(&a.value)) {
    return x->text <=> std::get<CompletionInsert::Snippet>(b.value).text;
  }
  const auto& x = std::get<CompletionInsert::Callable>(a.value);
  const auto& y = std::get<CompletionInsert::Callable>(b.value);
  if (auto c = x.name <=> y.name; c != 0) return c;
  return x.params <=> y.params;
}

std::strong_ordering compare_optional_insert(const std::optional<CompletionInsert>& a,
                                             const std::optional<CompletionInsert>& b) {
  if (a.has_value() != b.has_value()) return a.has_value() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (!a) return std::strong_ordering::equal;
  return compare_insert(*a, *b);
}

std::optional<std::tuple<std::uint32_t, std::uint32_t>> range_key(const std::optional<core::TextRange>& range) {
  // The tuple compares start first and then end; the empty optional stays distinct from a range of
  // zero length.
  if (!range) return std::nullopt;
  return std::tuple(range->start, range->end);
}

std::optional<std::tuple<FileId, std::uint32_t, std::uint32_t>> target_key(
    const std::optional<CompletionResolveTarget>& target) {
  if (!target) return std::nullopt;
  return std::tuple(target->file, target->start, target->end);
}

// The ranking order; the first five keys after the score also decide what
// counts as a duplicate.
std::strong_ordering rank(const CompletionItem& a, const CompletionItem& b) {
  // The operands are swapped so that higher scores come first: for scores 30 and 20, 20 <=> 30 is
  // less, which puts a ahead.
  if (auto c = b.score() <=> a.score(); c != 0) return c;
  if (auto c = a.label <=> b.label; c != 0) return c;
  if (auto c = a.kind <=> b.kind; c != 0) return c;
  if (auto c = absent_first(a.detail, b.detail); c != 0) return c;
  if (auto c = compare_optional_insert(a.insert, b.insert); c != 0) return c;
  if (auto c = absent_first(range_key(a.replace_range), range_key(b.replace_range)); c != 0) return c;
  // From here on the keys only order items that count as duplicates of each other. Since normalize
  // keeps the first of a group, an item with a resolve target, filter text or documentation wins
  // over an equally scored one lacking it.
  if (auto c = present_first(target_key(a.resolve_target), target_key(b.resolve_target)); c != 0) return c;
  if (auto c = present_first(a.filter_text, b.filter_text); c != 0) return c;
  if (auto c = present_first(a.documentation, b.documentation); c != 0) return c;
  return a.deprecated <=> b.deprecated;
}

// Orders the duplicate key (label, detail, insert, kind, replace range).
struct DuplicateKeyLess {
  // Looks through the pointers, so two different items with equal keys are equivalent to the set.
  // Its fields must stay in step with the duplicate keys in rank.
  bool operator()(const CompletionItem* a, const CompletionItem* b) const {
    if (auto c = a->label <=> b->label; c != 0) return c < 0;
    if (auto c = absent_first(a->detail, b->detail); c != 0) return c < 0;
    if (auto c = compare_optional_insert(a->insert, b->insert); c != 0) return c < 0;
    if (auto c = a->kind <=> b->kind; c != 0) return c < 0;
    return absent_first(range_key(a->replace_range), range_key(b->replace_range)) < 0;
  }
};

bool is_prefix_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether the lower-cased `text` has `prefix` as a subsequence. ASCII text
// lower-cases byte by byte, so only other text is copied.
bool matches(std::string_view prefix, std::string_view text) {
  if (is_ascii(text)) return completion::is_prefix_subsequence(prefix, text);
  return completion::is_prefix_subsequence(prefix, text::to_lowercase(text));
}

bool is_dot(const SyntaxToken& token) {
  return token.kind() == SyntaxKind::Dot || token.kind() == SyntaxKind::QuestionDot;
}

}  // namespace

void CompletionItem::normalize(std::vector<CompletionItem>& items) {
  // Sorting has to come before duplicate removal, because the first item of a group is the one
  // that survives and should be the best ranked.
  std::stable_sort(items.begin(), items.end(),
                   [](const CompletionItem& a, const CompletionItem& b) { return rank(a, b) < 0; });
  std::vector<bool> keep(items.size(), false);
  {
    // Duplicates with different scores need not be neighbours after the sort, so comparing
    // adjacent items would miss them. The set points into items, so it is closed off in its own
    // block before the elements are moved below.
    std::set<const CompletionItem*, DuplicateKeyLess> kept;
    for (std::size_t i = 0; i < items.size(); ++i) keep[i] = kept.insert(&items[i]).second;
  }
  std::size_t out = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!keep[i]) continue;
    // Survivors slide down over the dropped items in ranking order. The index check avoids moving
    // an item onto itself.
    if (out != i) items[out] = std::move(items[i]);
    ++out;
  }
  items.resize(out);
}

std::string_view CompletionContext::prefix() const {
  return std::string_view(*text).substr(prefix_range.start, prefix_range.end - prefix_range.start);
}

bool ScopeCompletions::claim(std::string_view label) {
  if (filter_by_prefix) {
    // Computed on the first claim and reused. The outer optional says whether that has happened;
    // an empty inner one means that the prefix keeps everything.
    if (!prefix_filter) prefix_filter = completion::prefix_filter(*context.text, context.prefix_range);
    // Dropping a label here leaves it unclaimed, which changes nothing: a
    // later candidate of the same label fails the same test.
    if (!completion::label_passes(*prefix_filter, label)) return false;
  }
  // Most candidates of a large project repeat a name already offered.
  if (seen_labels.find(label) != seen_labels.end()) return false;
  // Only an accepted label is copied into a string; the lookup above works on the view.
  seen_labels.emplace(label);
  return true;
}

namespace completion {

bool is_prefix_subsequence(std::string_view prefix, std::string_view text) {
  // Greedy scan that takes the earliest match for each wanted byte. For "ln" in "len", l matches
  // at 0, e is skipped and n matches at 2.
  std::size_t at = 0;
  for (char wanted : prefix) {
    wanted = fold_ascii(wanted);
    while (at < text.size() && fold_ascii(text[at]) != wanted) ++at;
    if (at == text.size()) return false;
    // Stepping past the matched byte stops it from serving twice: "ll" does not match "len". An
    // empty prefix never enters the loop and matches any text.
    ++at;
  }
  return true;
}

std::optional<std::string> prefix_filter(std::string_view text, core::TextRange prefix_range) {
  // Rejects empty, reversed and out-of-text ranges before substr, so the digit test below sees at
  // least one byte.
  if (prefix_range.start >= prefix_range.end || prefix_range.end > text.size()) return std::nullopt;
  const std::string_view typed = text.substr(prefix_range.start, prefix_range.end - prefix_range.start);
  if (std::all_of(typed.begin(), typed.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return text::to_lowercase(typed);
}

bool label_passes(const std::optional<std::string>& filter, std::string_view label) {
  return !filter || matches(*filter, label);
}

void filter_by_prefix(std::vector<CompletionItem>& items, std::string_view text, core::TextRange prefix_range) {
  const std::optional<std::string> prefix = prefix_filter(text, prefix_range);
  if (!prefix) return;
  // An item goes only if both texts fail; without a filter text the label alone decides. Erasing
  // keeps the order of the rest, so the ranking survives.
  std::erase_if(items, [&](const CompletionItem& item) {
    if (matches(*prefix, item.label)) return false;
    return !(item.filter_text && matches(*prefix, *item.filter_text));
  });
}

std::optional<SyntaxToken> token_at_offset(const syntax::SyntaxNode& root, std::uint32_t offset) {
  offset = std::min(offset, root.text_range().end);
  const syntax::TokenAtOffset at = root.token_at_offset(offset);
  if (at.is_none()) return std::nullopt;
  if (at.is_single()) return at.right_biased();
  // Here the offset lies between two tokens. In `p.x` with the cursor right after the dot, the
  // left token is the dot, so x is returned; at the end of x in `x)`, x itself is.
  return is_dot(*at.left) ? at.right : at.left;
}

std::optional<Definition> innermost_body_owner(const analysis::DefMap& map, FileId file, std::uint32_t offset) {
  const Definition* owner = ide::innermost_body_owner(map, file, offset);
  if (owner == nullptr) return std::nullopt;
  return *owner;
}

std::optional<BodyContext> find_containing_body_data(const analysis::BaseDb& db, const analysis::DefMap& map,
                                                     FileId file, std::uint32_t offset) {
  const auto parsed = db.parse(file);
  // The parse is optional for finding the owner: without one a null root is passed and the search
  // goes by the map and offset.
  const Definition* owner = ide::innermost_body_owner(map, file, offset, parsed ? &parsed->root : nullptr);
  if (owner == nullptr) return std::nullopt;
  auto body = db.body_with_source_map(owner->id);
  if (!body || !body->body || !body->source_map) return std::nullopt;
  return BodyContext{*owner, body->body, body->source_map, db.local_resolution(owner->id), db.infer(owner->id)};
}

std::optional<ModuleId> module_at_position(const analysis::DefMap& map, FileId file, std::uint32_t offset) {
  const std::optional<ModuleId> module = map.module_for_file(file);
  if (!module) return std::nullopt;
  return ide::module_at_position(map, *module, file, offset);
}

const Definition* resolve_lexical_name(const analysis::DefMap& map, ModuleId module, std::string_view name) {
  return map.resolve_bare(module, name, false);
}

std::optional<Ty> infer_dot_receiver(const Analysis& analysis, const analysis::DefMap& map, FileId file,
                                     std::uint32_t offset) {
  const analysis::FileText text = analysis.db().file_text(file);
  if (text == nullptr) return std::nullopt;
  offset = std::min<std::uint32_t>(offset, static_cast<std::uint32_t>(text->size()));
  const auto parsed = analysis.db().parse(file);
  if (!parsed) return std::nullopt;
  // Leans left, unlike token_at_offset: right after the dot of `p.` this gives the dot, whose
  // ancestors include the access being typed, rather than whatever follows.
  const std::optional<SyntaxToken> token = parsed->root.token_at_offset(offset).left_biased();
  if (!token) return std::nullopt;

  std::optional<syntax::SyntaxNode> access;
  // Takes the nearest enclosing access, so in a chain the search stops at the innermost one
  // holding the token and does not go on to outer calls.
  for (std::optional<syntax::SyntaxNode> node = token->parent(); node; node = node->parent()) {
    if (node->kind() == SyntaxKind::MethodCallExpr || node->kind() == SyntaxKind::FieldExpr) {
      access = node;
      break;
    }
  }
  if (!access) return std::nullopt;

  bool optional = false;
  std::optional<syntax::SyntaxNode> receiver;
  // The first expression child becomes the receiver and later ones are ignored. The loop still
  // runs on after finding it, because the `?.` token follows the receiver.
  for (const syntax::SyntaxElement& child : access->children_with_tokens()) {
    if (const auto t = child.as_token()) {
      optional = optional || t->kind() == SyntaxKind::QuestionDot;
      continue;
    }
    if (receiver) continue;
    switch (child.as_node()->kind()) {
      case SyntaxKind::Block:
      case SyntaxKind::BinExpr:
      case SyntaxKind::UnaryExpr:
      case SyntaxKind::CallExpr:
      case SyntaxKind::MethodCallExpr:
      case SyntaxKind::FieldExpr:
      case SyntaxKind::IndexExpr:
      case SyntaxKind::PathExpr:
      case SyntaxKind::LiteralExpr:
      case SyntaxKind::ParenExpr:
      case SyntaxKind::StructLitExpr:
      case SyntaxKind::ArrayExpr:
      case SyntaxKind::ClosureExpr:
        receiver = child.as_node();
        break;
      default:
        break;
    }
  }
  if (!receiver) return std::nullopt;

  const std::optional<BodyContext> body = find_containing_body_data(analysis.db(), map, file, offset);
  if (!body || !body->inference) return std::nullopt;
  const core::TextRange range = receiver->text_range();
  const auto& ranges = body->source_map->expr_ranges;
  // Inference is keyed by expression id, not by syntax node, so the receiver is found again by its
  // exact file, start and end. The lowest id with that range wins.
  for (std::uint32_t id = 0; id < ranges.size(); ++id) {
    if (ranges[id].file != file || ranges[id].start != range.start || ranges[id].end != range.end) continue;
    Ty ty = body->inference->expr_type(analysis::ExprId(id));
    // Only `?.` unwraps, and only one layer: an Option<Option<T>> receiver gives Option<T>, while
    // a plain dot keeps the Option type as it is.
    if (optional && ty.is(analysis::TyKind::Option)) ty = ty.inner();
    return ty;
  }
  return std::nullopt;
}

std::optional<CompletionContext> completion_context(const Analysis& analysis, const ProjectPosition& position) {
  std::optional<ProjectQueryData> data = semantic_query_data(analysis, position);
  if (!data || !data->def_map || !data->member_index) return std::nullopt;
  CompletionContext context;
  context.analysis = &analysis;
  context.def_map = std::move(data->def_map);
  context.member_index = std::move(data->member_index);
  context.text = analysis.db().file_text(position.file);
  if (context.text == nullptr) return std::nullopt;
  context.file = position.file;
  context.offset = position.offset;
  context.cursor = std::min<std::uint32_t>(position.offset, static_cast<std::uint32_t>(context.text->size()));

  // Walks back from the clamped cursor, so the index stays inside the text. Characters after the
  // cursor are left out: with the cursor between e and n of `len`, the prefix is "le".
  std::uint32_t start = context.cursor;
  while (start > 0 && is_prefix_byte((*context.text)[start - 1])) --start;
  context.prefix_range = core::TextRange(start, context.cursor);

  const auto parsed = analysis.db().parse(position.file);
  if (parsed) context.token = token_at_offset(parsed->root, context.cursor);
  if (context.token) {
    // Checks the whole ancestor chain, so a token deep inside a field's written type still sets
    // the flag.
    for (std::optional<syntax::SyntaxNode> node = context.token->parent(); node; node = node->parent()) {
      if (node->kind() == SyntaxKind::FieldDecl || node->kind() == SyntaxKind::Reserved89) {
        context.in_type_syntax = true;
        break;
      }
    }
  }
  const Definition* owner =
      ide::innermost_body_owner(*context.def_map, position.file, context.cursor, parsed ? &parsed->root : nullptr);
  context.in_method_body = owner != nullptr && owner->kind == DefinitionKind::Method;
  return context;
}

std::vector<CompletionItem> completions(const Analysis& analysis, const ProjectPosition& position) {
  const std::optional<CompletionContext> context = completion_context(analysis, position);
  if (!context) return {};
  std::optional<SyntaxToken> before;
  // Needed once a name has been started: in `p.le` the token is `le` and the dot is the token
  // before it.
  if (context->token) before = previous_significant(*context->token);

  std::vector<CompletionItem> items;
  // Members are tried first, then paths, and scope completion takes what is left. The token itself
  // is checked as well as its predecessor, since nothing may follow the dot yet.
  if (context->token && (is_dot(*context->token) || (before && is_dot(*before)))) {
    items = member_completions(*context);
  } else if (path_anchor(*context)) {
    items = path_completions(*context);
  } else {
    items = scope_completions(*context);
  }
  // Runs for all three sources, including scope items that an early claim may already have
  // filtered, because only this pass also looks at filter_text.
  filter_by_prefix(items, *context->text, context->prefix_range);
  return items;
}

}  // namespace completion
}  // namespace kez::ide
