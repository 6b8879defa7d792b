#pragma once
// Completion: the candidates offered at one position, ranked, without
// duplicates, and narrowed to the identifier already typed.
//
// Three kinds of completion exist: members after `.` or `?.`, the names a
// module path offers after `::`, and everything visible in scope. Each
// candidate source appends `CompletionItem`s; `CompletionItem::normalize`
// ranks them and drops duplicates once, and `completion::completions`
// finally keeps the items the typed prefix matches.
//
// The scope sources live in completion_scope.cpp; the fixed vocabulary
// (keywords, snippets, built-in and standard types, standard functions) and
// the candidates inside attributes are sources of their own that append to
// the same `ScopeCompletions` working state, in the order
// `completion::scope_completions` calls them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "common/core/core.hpp"
#include "server/analysis/body.hpp"
#include "server/analysis/db.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/infer.hpp"
#include "server/analysis/member_index.hpp"
#include "server/analysis/ty.hpp"
#include "server/ide/host.hpp"
#include "server/ide/records.hpp"
#include "server/ide/semantics.hpp"
#include "server/syntax/syntax_tree.hpp"

namespace kez::ide {

// What sort of thing a candidate is; the numbers travel to the protocol
// layer, which maps them to its own kinds.
enum class CompletionKind : std::uint8_t {
  Keyword = 0,
  Annotation = 1,
  Local = 2,
  Parameter = 3,
  Function = 4,
  Method = 5,
  Field = 6,
  Struct = 7,
  Enum = 8,
  Variant = 9,
  Trait = 10,
  Impl = 11,
  Module = 12,
  TypeAlias = 13,
  BuiltinType = 14,
  TypeParameter = 15,
};

// What is inserted instead of the label. The alternatives' order is part of
// the ranking: plain text, then snippet, then callable.
struct CompletionInsert {
  struct PlainText {
    std::string text;
    friend bool operator==(const PlainText&, const PlainText&) = default;
  };
  // Snippet syntax: "$0", "${1:name}".
  struct Snippet {
    std::string text;
    friend bool operator==(const Snippet&, const Snippet&) = default;
  };
  // A call; the protocol layer writes one placeholder per parameter text.
  struct Callable {
    std::string name;
    std::vector<std::string> params;
    friend bool operator==(const Callable&, const Callable&) = default;
  };

  std::variant<PlainText, Snippet, Callable> value;

  static CompletionInsert plain(std::string text) { return {PlainText{std::move(text)}}; }
  static CompletionInsert snippet(std::string text) { return {Snippet{std::move(text)}}; }
  static CompletionInsert callable(std::string name, std::vector<std::string> params) {
    return {Callable{std::move(name), std::move(params)}};
  }
  friend bool operator==(const CompletionInsert&, const CompletionInsert&) = default;
};

// The declaration whose documentation a later resolve request fetches: its
// name range and file.
struct CompletionResolveTarget {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  FileId file;
  friend bool operator==(const CompletionResolveTarget&, const CompletionResolveTarget&) = default;
};

struct CompletionItem {
  std::string label;  // also what is inserted when nothing else is given
  std::optional<std::string> detail;
  std::optional<std::string> documentation;  // markdown
  std::optional<std::string> filter_text;    // a second text the prefix may match
  std::optional<std::string> import_text;    // "use m::name;", added with the item
  std::optional<CompletionInsert> insert;
  std::optional<CompletionResolveTarget> resolve_target;
  std::optional<analysis::Ty> ty;  // compared with the type expected at the cursor
  std::optional<core::TextRange> replace_range;
  // Edits of the same file applied together with the item, never
  // overlapping `replace_range`: a postfix snippet whose receiver spans
  // lines deletes the receiver and its dot here, because the main edit
  // must stay on the cursor's line.
  std::vector<TextEdit> additional_edits;
  bool exact_type_match = false;  // +10
  bool compatible_type = false;   // +5
  bool local_value = false;       // +2
  bool same_module = false;       // +3
  bool demoted = false;           // -20, never below 0
  std::uint8_t base_score = 0;
  bool deprecated = false;
  CompletionKind kind = CompletionKind::Keyword;

  // The label and kind; everything else absent, false or 0.
  static CompletionItem make(std::string label, CompletionKind kind);
  CompletionItem with_detail(std::string text) &&;
  CompletionItem with_documentation(std::string text) &&;
  CompletionItem with_insert(CompletionInsert insert) &&;

  // The base score with the relevance flags applied.
  std::uint16_t score() const;

  // Sorts by the ranking order (score, label, kind, detail, insert, replace
  // range, resolve target, filter text, documentation, deprecation) and
  // keeps the first of every group that agrees in label, detail, insert,
  // kind and replace range.
  static void normalize(std::vector<CompletionItem>& items);

  friend bool operator==(const CompletionItem&, const CompletionItem&) = default;
};

// The body of the innermost body owner at an offset, with what completion
// reads of it; the resolution and inference may be missing.
struct BodyContext {
  analysis::Definition owner;
  std::shared_ptr<const analysis::Body> body;
  std::shared_ptr<const analysis::BodySourceMap> source_map;
  std::optional<analysis::BaseDb::LocalResolution> resolution;
  std::shared_ptr<const analysis::InferenceResult> inference;
};

// Built once per request and handed to every source.
struct CompletionContext {
  const Analysis* analysis = nullptr;
  std::shared_ptr<const analysis::DefMap> def_map;
  std::shared_ptr<const analysis::MemberIndex> member_index;
  analysis::FileText text;  // the file's current text, never null
  FileId file;
  std::uint32_t offset = 0;  // as requested
  std::uint32_t cursor = 0;  // the offset clamped to the text
  // The identifier typed before the cursor (ASCII letters, digits, "_"),
  // possibly empty.
  core::TextRange prefix_range;
  std::optional<syntax::SyntaxToken> token;  // `completion::token_at_offset` at the cursor
  bool in_type_syntax = false;                // inside a field declaration
  bool in_method_body = false;                // the innermost body owner is a method

  const analysis::BaseDb& db() const { return analysis->db(); }
  std::string_view prefix() const;
};

// Looks labels up without copying them first.
struct LabelHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view label) const { return std::hash<std::string_view>{}(label); }
};

// The working state of one scope completion, shared by every source: the
// items in production order and the labels produced so far. The set only
// answers membership; output order comes from the list alone.
struct ScopeCompletions {
  const CompletionContext& context;
  std::vector<CompletionItem> items;
  std::unordered_set<std::string, LabelHash, std::equal_to<>> seen_labels;
  bool type_position = false;
  bool expression_start = false;
  // Set by the engine, whose final filter would drop the same candidates:
  // a bare name in a large workspace has thousands of candidates of which
  // the typed prefix keeps a few, and they are dropped before their details
  // are formatted. Off, each source's whole list stays for its own tests.
  bool filter_by_prefix = false;
  // The typed prefix as the final filter reads it, once the first label is
  // claimed; none when that filter keeps everything.
  std::optional<std::optional<std::string>> prefix_filter;

  // Records the label; false when an earlier source already produced it,
  // or (with `filter_by_prefix`) when the typed prefix rules it out, and
  // the candidate is then dropped.
  bool claim(std::string_view label);
};

namespace completion {

// ---- positions shared with hover and signature help

// The token at the offset (clamped to the root's end). Between two tokens
// the left one, unless it is `.` or `?.`: then the right one, so that the
// identifier being typed after a dot is what completion looks at.
std::optional<syntax::SyntaxToken> token_at_offset(const syntax::SyntaxNode& root, std::uint32_t offset);
using ide::previous_significant;

// The chunk, function or method of `file` whose range holds the offset,
// the shortest one; on equal length a function or method over the chunk.
std::optional<analysis::Definition> innermost_body_owner(const analysis::DefMap& map, FileId file,
                                                         std::uint32_t offset);
// The body of that owner; none without a body or source map.
std::optional<BodyContext> find_containing_body_data(const analysis::BaseDb& db, const analysis::DefMap& map,
                                                     FileId file, std::uint32_t offset);
// The innermost module of the file at the offset; none when the file is
// not part of the map.
std::optional<analysis::ModuleId> module_at_position(const analysis::DefMap& map, FileId file,
                                                     std::uint32_t offset);
// The name in the module, else among the root's own definitions.
const analysis::Definition* resolve_lexical_name(const analysis::DefMap& map, analysis::ModuleId module,
                                                 std::string_view name);

// The type of the receiver of the field access or method call at the
// offset; for `a?.` on an `Option<T>` the `T`. None when the access or its
// receiver's expression cannot be found or has no inference.
std::optional<analysis::Ty> infer_dot_receiver(const Analysis& analysis, const analysis::DefMap& map, FileId file,
                                               std::uint32_t offset);

// ---- definitions as candidates (also hover's signature line)

// "struct Point", "fn len(i64) -> i64", "x: f64" for a field, a variant's
// constructor type; none for a chunk, an impl, or a callable the member
// index has no template for.
std::optional<std::string> definition_signature(const analysis::MemberIndex& members,
                                                const analysis::Definition& definition);
// The type expected-type matching compares for a definition: a callable's
// return type, a type's declared type, a field's type, a variant's enum.
std::optional<analysis::Ty> definition_completion_ty(const analysis::MemberIndex& members,
                                                     const analysis::Definition& definition);
// For an expression whose inferred type names an enum of the map: that
// type and the enum's declared type (in its own generic parameters).
std::optional<std::pair<analysis::Ty, analysis::Ty>> enum_type_template(const analysis::DefMap& map,
                                                                        const analysis::MemberIndex& members,
                                                                        const analysis::InferenceResult& inference,
                                                                        analysis::ExprId expr);
CompletionKind definition_completion_kind(analysis::DefinitionKind kind);
CompletionKind member_completion_kind(analysis::MemberKind kind);
// A definition's name range and file.
CompletionResolveTarget definition_resolve_target(const analysis::Definition& definition);
// The target of the definition a member comes from; none for a member of
// the standard library or one whose definition is not in `map`.
std::optional<CompletionResolveTarget> origin_resolve_target(const analysis::DefMap& map,
                                                             const analysis::MemberOrigin& origin);

// ---- the engine

// The context of a request; none when the position has no query data or
// the file no text.
std::optional<CompletionContext> completion_context(const Analysis& analysis, const ProjectPosition& position);

// Ranked, deduplicated and filtered; never fails, an empty list is an answer.
std::vector<CompletionItem> completions(const Analysis& analysis, const ProjectPosition& position);

// After `.` or `?.`: the receiver's members, then the postfix snippets.
std::vector<CompletionItem> member_completions(const CompletionContext& context);
// The `::` whose path the name at the cursor continues: the one before it,
// or in an import's braced list the one before the list; none elsewhere.
std::optional<syntax::SyntaxToken> path_anchor(const CompletionContext& context);
// After `m::`: the definitions of module `m` and the variants of its enums.
std::vector<CompletionItem> path_completions(const CompletionContext& context);
// Everywhere else (completion_scope.cpp); normalized.
std::vector<CompletionItem> scope_completions(const CompletionContext& context);

// Whether `prefix` (already lower-cased) is a subsequence of `text` with
// ASCII capitals folded.
bool is_prefix_subsequence(std::string_view prefix, std::string_view text);
// Keeps the items whose label, or else filter text, the typed prefix
// matches as a subsequence, in their order. A prefix of digits only, an
// empty one, or one past the text's end keeps everything.
void filter_by_prefix(std::vector<CompletionItem>& items, std::string_view text, core::TextRange prefix_range);
// The lower-cased prefix `filter_by_prefix` matches labels against; none
// when it keeps every item (nothing typed, or only digits).
std::optional<std::string> prefix_filter(std::string_view text, core::TextRange prefix_range);
// Whether `filter_by_prefix` keeps a label of an item without a filter
// text, given `prefix_filter`'s answer.
bool label_passes(const std::optional<std::string>& filter, std::string_view label);

// ---- the fixed vocabulary and the attribute candidates
// (completion_keywords.cpp and completion_attributes.cpp). Each appends
// to `state` through `ScopeCompletions::claim`.

void keyword_candidates(ScopeCompletions& state);
void pattern_loop_snippets(ScopeCompletions& state);
// Built-in types, then the standard library's types.
void type_candidates(ScopeCompletions& state);
// `Some`, `None`, `Ok`, `Err`, then the standard library's functions.
void library_value_candidates(ScopeCompletions& state);
// Inside `attribute`: attribute names or the annotation's arguments.
void attribute_candidates(ScopeCompletions& state, const syntax::SyntaxNode& attribute);

// ---- places that name a type or a trait (completion_type_places.cpp)

enum class TypePlace : std::uint8_t {
  None,
  // A type: after `:` or `->`, inside a written type or its arguments, the
  // type a where clause constrains.
  Type,
  // A trait bound: after the `:` or a `+` of a generic parameter or a where
  // predicate.
  Bound,
  // Right after `impl`: the trait implemented, or the type.
  ImplHead,
};
// `type_position` is the scope completion's flag of the same name, which
// the bounds' colons set as well.
TypePlace type_place(const CompletionContext& context, bool type_position);
// The generic parameters of the items around the cursor, innermost first.
void generic_param_candidates(ScopeCompletions& state);
// The traits the language provides without a declaration.
void builtin_trait_candidates(ScopeCompletions& state);
// `List<T>`, which an annotation's parameter may write for `Vec<T>`.
void annotation_list_candidate(ScopeCompletions& state);

}  // namespace completion
}  // namespace kez::ide
