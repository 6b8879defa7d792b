/*
 * Turns the syntax of callables, aggregates, type parameters and where clauses into signature
 * data, and writes such data into a fingerprint. Each piece of syntax is held as a display text
 * and a key, built either from tokens or from text already rendered. The builders render a node
 * first, then cut names, subjects and bounds out of that text with the two text splitters at the
 * end. The hash overloads walk the finished data field by field, marking presence and length so
 * that different shapes write different streams.
 */
#include "server/analysis/signature.hpp"

#include <string>

#include "server/syntax/ast.hpp"

namespace kez::analysis {

namespace {

using syntax::SyntaxKind;
using syntax::SyntaxNode;
using syntax::SyntaxToken;

// Keywords (`dyn` among them, so `&dyn Show` keeps its space), identifiers
// and literals: the tokens that would fuse if written next to each other.
bool is_word(SyntaxKind kind) {
  // Relies on the order of the syntax kinds: every keyword must lie between `KwFn` and `KwExtern`.
  // One declared outside that range would lose its space beside another word.
  const auto raw = syntax::KezLanguage::kind_to_raw(kind);
  const auto first_keyword = syntax::KezLanguage::kind_to_raw(SyntaxKind::KwFn);
  const auto last_keyword = syntax::KezLanguage::kind_to_raw(SyntaxKind::KwExtern);
  return (raw >= first_keyword && raw <= last_keyword) || kind == SyntaxKind::Ident || kind == SyntaxKind::Int ||
         kind == SyntaxKind::Float || kind == SyntaxKind::Str;
}

// Depth of `<...>` nesting, never below zero, shared by every splitter so
// they agree on what "top level" means.
struct AngleDepth {
  std::uint32_t depth = 0;
  void step(SyntaxKind kind) {
    if (kind == SyntaxKind::Lt) ++depth;
    // A `>` with nothing open is ignored; the unsigned count would otherwise wrap and nothing
    // after it would count as top level.
    if (kind == SyntaxKind::Gt && depth > 0) --depth;
  }
  void step(char c) {
    if (c == '<') ++depth;
    if (c == '>' && depth > 0) --depth;
  }
};

// Bounds after a constraint colon: top-level `+` pieces, empty ones skipped.
std::vector<TypeRef> bounds_of(std::optional<std::string_view> after_colon) {
  // `Show+Eq<A+B>` gives `Show` and `Eq<A+B>`, since the second `+` sits at depth 1. No colon and
  // nothing after the colon both give an empty list.
  std::vector<TypeRef> bounds;
  if (!after_colon) return bounds;
  for (std::string_view piece : split_top_level(*after_colon, '+')) {
    if (piece.empty()) continue;
    bounds.push_back(TypeRef{SignatureSyntax::from_display(piece)});
  }
  return bounds;
}

// The generic syntax of a callable written without a GenericParams node:
// the balanced `<...>` run right after the name that follows `fn`. The
// tokens are read only that far: collecting the whole function's, body
// included, made every signature cost as much as its body's text.
std::optional<SignatureSyntax> generic_run_after_name(const SyntaxNode& fn) {
  auto tokens = syntax::ast::significant_tokens(fn);
  std::optional<SyntaxToken> at = tokens.next();
  while (at && at->kind() != SyntaxKind::KwFn) at = tokens.next();
  while (at && at->kind() != SyntaxKind::Ident) at = tokens.next();
  // A callable without a name has no place for a generic run.
  if (!at) return std::nullopt;
  at = tokens.next();
  if (!at || at->kind() != SyntaxKind::Lt) return std::nullopt;
  std::vector<SyntaxToken> run;
  AngleDepth depth;
  for (; at; at = tokens.next()) {
    // The first token is the `<` itself, so the depth is 1 before the first test for zero. The
    // kind must be read before the token is moved into the run.
    depth.step(at->kind());
    run.push_back(std::move(*at));
    if (depth.depth == 0) break;
  }
  return SignatureSyntax::from_tokens(run);
}

// The outer brackets must go first: inside them each comma would be at depth 1 and nothing would
// split. `<T:Show,U>` becomes `T:Show,U`, then the parameters `T` and `U`. The size test comes
// before `front()`, which is undefined on empty text.
std::vector<GenericParamData> generics_from_text(std::string_view text) {
  if (text.size() > 1 && text.front() == '<' && text.back() == '>') text = text.substr(1, text.size() - 2);
  std::vector<GenericParamData> generics;
  for (std::string_view piece : split_top_level(text, ',')) {
    if (piece.empty()) continue;
    generics.push_back(
        generic_param_data(std::string(split_constraint(piece).first), SignatureSyntax::from_display(piece)));
  }
  return generics;
}

// ---- fingerprint stream

void hash(FingerprintBuilder& out, const SignatureSyntax& syntax) {
  // Both strings count: syntax built from tokens and syntax built from display text can share a
  // text and still differ in key.
  out.string(syntax.text);
  out.string(syntax.key);
}

void hash(FingerprintBuilder& out, const std::optional<SignatureSyntax>& syntax) {
  // The mark tells an absent syntax from one that is present but empty.
  out.mark(syntax.has_value());
  if (syntax) hash(out, *syntax);
}

void hash(FingerprintBuilder& out, const TypeRef& type) { hash(out, type.syntax); }

void hash(FingerprintBuilder& out, const std::vector<TypeRef>& types) {
  // The length comes first so that neighbouring lists can't run together: `A` then `B, C` must not
  // write the same stream as `A, B` then `C`.
  out.length(types.size());
  for (const TypeRef& t : types) hash(out, t);
}

void hash(FingerprintBuilder& out, const std::vector<GenericParamData>& generics) {
  out.length(generics.size());
  for (const GenericParamData& g : generics) {
    out.optional_string(g.name);
    hash(out, g.bounds);
    hash(out, g.syntax);
  }
}

void hash(FingerprintBuilder& out, const std::vector<WherePredicateData>& predicates) {
  out.length(predicates.size());
  for (const WherePredicateData& p : predicates) {
    hash(out, p.subject);
    hash(out, p.bounds);
    hash(out, p.syntax);
  }
}

// Nothing to write: the variant number from `hash_signature` already identifies this case.
void hash_payload(FingerprintBuilder&, const std::monostate&) {}

// A field not written here can change without changing the fingerprint, so a new member of the
// signature needs a line of its own. The order of the writes is part of the result too.
void hash_payload(FingerprintBuilder& out, const CallableSignature& s) {
  hash(out, s.generic_syntax);
  hash(out, s.generics);
  out.mark(s.receiver.has_value());
  if (s.receiver) out.u64(static_cast<std::uint8_t>(*s.receiver));
  out.length(s.params.size());
  for (const ParameterData& p : s.params) {
    out.optional_string(p.name);
    hash(out, p.ty);
  }
  hash(out, s.return_type);
  hash(out, s.where_predicates);
  out.boolean(s.variadic);
  out.optional_string(s.abi);
}

void hash_payload(FingerprintBuilder& out, const AggregateSignature& s) {
  hash(out, s.generic_syntax);
  hash(out, s.generics);
  hash(out, s.where_predicates);
}

void hash_payload(FingerprintBuilder& out, const ImplSignature& s) {
  hash(out, s.generic_syntax);
  hash(out, s.generics);
  out.mark(s.trait_ref.has_value());
  if (s.trait_ref) hash(out, *s.trait_ref);
  hash(out, s.self_ty);
  hash(out, s.where_predicates);
}

void hash_payload(FingerprintBuilder& out, const TypeRef& s) { hash(out, s); }

void hash_payload(FingerprintBuilder& out, const VariantSignature& s) {
  out.u64(static_cast<std::uint8_t>(s.shape));
  hash(out, s.fields);
}

}  // namespace

// The text is for reading and the key for telling token sequences apart. Each token adds its raw
// kind, byte length and text to the key, so `Show` ends in `:4:Show;`. The length keeps a literal
// that contains `:` or `;` from looking like several tokens.
SignatureSyntax SignatureSyntax::from_tokens(std::span<const SyntaxToken> tokens) {
  SignatureSyntax out;
  bool previous_is_word = false;
  for (const SyntaxToken& token : tokens) {
    const bool word = is_word(token.kind());
    if (word && previous_is_word) out.text += ' ';
    // Set for every token, so punctuation between two words removes the need for a space:
    // `T:Show`, but `dyn Show`.
    previous_is_word = word;
    const std::string_view text = token.text();
    out.text += text;
    out.key += std::to_string(syntax::KezLanguage::kind_to_raw(token.kind()));
    out.key += ':';
    out.key += std::to_string(text.size());
    out.key += ':';
    out.key += text;
    out.key += ';';
  }
  return out;
}

SignatureSyntax SignatureSyntax::from_display(std::string_view text) {
  SignatureSyntax out;
  out.text = std::string(text);
  // The prefix keeps these keys apart from token keys, which begin with a number: `()` becomes
  // `display:2:()`.
  out.key = "display:" + std::to_string(text.size()) + ":";
  out.key += text;
  return out;
}

// An absent node and a node that renders to no text both count as missing.
TypeRef TypeRef::from_type(const std::optional<SyntaxNode>& type_node) {
  if (!type_node) return missing();
  SignatureSyntax syntax = canonical_syntax(*type_node);
  if (syntax.text.empty()) return missing();
  return TypeRef{std::move(syntax)};
}

std::vector<SyntaxToken> significant_tokens_of(const SyntaxNode& node) {
  std::vector<SyntaxToken> out;
  auto tokens = syntax::ast::significant_tokens(node);
  while (auto t = tokens.next()) out.push_back(std::move(*t));
  return out;
}

SignatureSyntax canonical_syntax(const SyntaxNode& node) {
  return SignatureSyntax::from_tokens(significant_tokens_of(node));
}

// Generics come from the parameter node if there is one, otherwise from the `<...>` run after the
// name. The text is split only when the node yielded no parameters.
CallableSignature callable_signature(const SyntaxNode& fn, CallableParts parts) {
  CallableSignature out;
  out.generic_syntax = parts.generic_params ? std::optional(canonical_syntax(*parts.generic_params))
                                            : generic_run_after_name(fn);
  out.generics = generic_params(parts.generic_params);
  if (out.generics.empty() && out.generic_syntax) out.generics = generics_from_text(out.generic_syntax->text);
  out.receiver = parts.receiver;
  for (const SyntaxNode& param : parts.params) {
    auto decl = syntax::ast::ParamDecl::cast(param);
    // A parameter without a name or type still gets its entry, so positions and the count match
    // the source.
    out.params.push_back(ParameterData{
        decl ? decl->name_text() : std::nullopt,
        TypeRef::from_type(syntax::ast::child<syntax::ast::Type>(param).transform(
            [](const syntax::ast::Type& t) { return t.syntax(); })),
    });
  }
  // An omitted return type reads as `()`, but its display key differs from that of a written `()`,
  // which is built from tokens.
  out.return_type = parts.return_type ? TypeRef::from_type(parts.return_type)
                                      : TypeRef{SignatureSyntax::from_display("()")};
  out.where_predicates = where_predicates(parts.where_clause);
  out.variadic = parts.variadic;
  out.abi = std::move(parts.abi);
  return out;
}

// Unlike callables, aggregates have no fallback to the token run: without a parameter node the
// generics stay empty.
AggregateSignature aggregate_signature(const std::optional<SyntaxNode>& generic_params_node,
                                       const std::optional<SyntaxNode>& where_clause) {
  AggregateSignature out;
  if (generic_params_node) out.generic_syntax = canonical_syntax(*generic_params_node);
  out.generics = generic_params(generic_params_node);
  out.where_predicates = where_predicates(where_clause);
  return out;
}

std::vector<GenericParamData> generic_params(const std::optional<SyntaxNode>& generic_params_node) {
  std::vector<GenericParamData> out;
  if (!generic_params_node) return out;
  for (const SyntaxNode& child : generic_params_node->children()) {
    auto param = syntax::ast::GenericParam::cast(child);
    if (!param) continue;
    out.push_back(generic_param_data(param->name_text(), canonical_syntax(child)));
  }
  return out;
}

GenericParamData generic_param_data(std::optional<std::string> name, SignatureSyntax syntax) {
  GenericParamData out;
  // Must run before `syntax` is moved from, because the split returns views into its text; the
  // bounds copy what they need.
  out.bounds = bounds_of(split_constraint(syntax.text).second);
  out.name = std::move(name);
  out.syntax = std::move(syntax);
  return out;
}

std::vector<WherePredicateData> where_predicates(const std::optional<SyntaxNode>& where_clause) {
  std::vector<WherePredicateData> out;
  if (!where_clause) return out;
  const std::vector<SyntaxToken> tokens = significant_tokens_of(*where_clause);
  // `where` arrives as an identifier, so it is found by its text. Without it there are no
  // predicates.
  std::size_t i = 0;
  while (i < tokens.size() && !(tokens[i].kind() == SyntaxKind::Ident && tokens[i].text() == "where")) ++i;
  if (i == tokens.size()) return out;
  std::span<const SyntaxToken> rest = std::span(tokens).subspan(i + 1);
  AngleDepth depth;
  std::size_t group_start = 0;
  // Empty groups are dropped, so a trailing comma adds nothing. In `T: A, U: B,` the commas at 3
  // and 7 close `[0, 3)` and `[4, 7)`; the last call then has start and end both 8.
  auto close_group = [&](std::size_t end) {
    if (end > group_start) {
      out.push_back(where_predicate_data(SignatureSyntax::from_tokens(rest.subspan(group_start, end - group_start))));
    }
    group_start = end + 1;
  };
  for (std::size_t j = 0; j < rest.size(); ++j) {
    if (rest[j].kind() == SyntaxKind::Comma && depth.depth == 0) {
      close_group(j);
      continue;
    }
    depth.step(rest[j].kind());
  }
  close_group(rest.size());
  return out;
}

WherePredicateData where_predicate_data(SignatureSyntax syntax) {
  WherePredicateData out;
  // Both halves are views into `syntax.text`, so the move into `out.syntax` has to stay last.
  // Without a colon the whole text is the subject and there are no bounds.
  const auto [before, after] = split_constraint(syntax.text);
  if (!before.empty()) out.subject = TypeRef{SignatureSyntax::from_display(before)};
  out.bounds = bounds_of(after);
  out.syntax = std::move(syntax);
  return out;
}

// Gives one piece more than there are top-level separators, so empty text yields one empty piece;
// callers skip those. `A<B,C>,D` splits into `A<B,C>` and `D`. Pieces are untrimmed views, valid
// only while the text lives.
std::vector<std::string_view> split_top_level(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  AngleDepth depth;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == separator && depth.depth == 0) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
      continue;
    }
    depth.step(c);
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

// Splits at the first single colon at top level; both colons of a `::` are passed over.
// `a::B:Show` skips positions 1 and 2 and splits at 4 into `a::B` and `Show`. `T:` gives an empty
// second half, while `T` gives none.
std::pair<std::string_view, std::optional<std::string_view>> split_constraint(std::string_view text) {
  AngleDepth depth;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':' && depth.depth == 0) {
      const bool after_colon = i > 0 && text[i - 1] == ':';
      const bool before_colon = i + 1 < text.size() && text[i + 1] == ':';
      if (!after_colon && !before_colon) return {text.substr(0, i), text.substr(i + 1)};
    }
    depth.step(c);
  }
  return {text, std::nullopt};
}

void hash_signature(FingerprintBuilder& out, const ItemSignature& signature) {
  // The variant number goes first so that alternatives whose payloads write the same values still
  // differ.
  out.u64(signature.variant_number());
  std::visit([&](const auto& payload) { hash_payload(out, payload); }, signature.value);
}

}  // namespace kez::analysis
