#pragma once
// Item signatures: the part of a declaration that other files can see,
// kept as source text rather than as resolved types. Types, bounds, generic
// parameters and where predicates are `SignatureSyntax` values, a readable
// text for type lowering and editors plus a comparison key that still tells
// apart token runs whose texts coincide. All records are plain values with
// structural equality; reading them from the syntax tree never fails, broken
// syntax gives missing types, absent parts and empty lists.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "server/analysis/fingerprint.hpp"
#include "server/syntax/ast.hpp"
#include "server/syntax/syntax_tree.hpp"

namespace kez::analysis {

struct SignatureSyntax {
  // Token texts with one space between two word tokens and nowhere else:
  // `&mut Point`, `HashMap<String,Vec<i64>>`, `T:Show+Clone`.
  std::string text;
  // "{kind}:{length}:{text};" per token, or "display:{length}:{text}" for
  // syntax made from a text.
  std::string key;

  static SignatureSyntax from_tokens(std::span<const syntax::SyntaxToken> tokens);
  static SignatureSyntax from_display(std::string_view text);

  friend bool operator==(const SignatureSyntax&, const SignatureSyntax&) = default;
};

// A type as written; no syntax when the type node is absent or has no text.
struct TypeRef {
  std::optional<SignatureSyntax> syntax;

  static TypeRef missing() { return TypeRef{}; }
  static TypeRef from_type(const std::optional<syntax::SyntaxNode>& type_node);
  bool is_missing() const { return !syntax; }

  friend bool operator==(const TypeRef&, const TypeRef&) = default;
};

// 0 `self` (also `mut self`), 1 `&self`, 2 `&mut self`, as the syntax layer
// reads it.
using ReceiverKind = syntax::ast::ReceiverKind;

struct ParameterData {
  std::optional<std::string> name;
  TypeRef ty;
  friend bool operator==(const ParameterData&, const ParameterData&) = default;
};

struct GenericParamData {
  std::optional<std::string> name;
  // After the constraint colon, split at top-level `+`; display keys.
  std::vector<TypeRef> bounds;
  SignatureSyntax syntax;
  friend bool operator==(const GenericParamData&, const GenericParamData&) = default;
};

struct WherePredicateData {
  // Before the constraint colon, display key; missing when empty.
  TypeRef subject;
  std::vector<TypeRef> bounds;
  SignatureSyntax syntax;
  friend bool operator==(const WherePredicateData&, const WherePredicateData&) = default;
};

// Functions, methods, extern functions and annotations.
struct CallableSignature {
  std::optional<SignatureSyntax> generic_syntax;
  std::vector<GenericParamData> generics;
  std::optional<ReceiverKind> receiver;
  std::vector<ParameterData> params;  // the receiver not included
  TypeRef return_type;                // "()" from display when not written
  std::vector<WherePredicateData> where_predicates;
  bool variadic = false;
  std::optional<std::string> abi;  // extern functions only
  friend bool operator==(const CallableSignature&, const CallableSignature&) = default;
};

// Structs, enums and traits.
struct AggregateSignature {
  std::optional<SignatureSyntax> generic_syntax;
  std::vector<GenericParamData> generics;
  std::vector<WherePredicateData> where_predicates;
  friend bool operator==(const AggregateSignature&, const AggregateSignature&) = default;
};

struct ImplSignature {
  std::optional<SignatureSyntax> generic_syntax;
  std::vector<GenericParamData> generics;
  // Absent without `for`; present but missing when nothing precedes `for`.
  std::optional<TypeRef> trait_ref;
  TypeRef self_ty;
  std::vector<WherePredicateData> where_predicates;
  friend bool operator==(const ImplSignature&, const ImplSignature&) = default;
};

enum class VariantShape : std::uint8_t { Unit = 0, Tuple = 1, Record = 2 };

struct VariantSignature {
  VariantShape shape = VariantShape::Unit;
  std::vector<TypeRef> fields;  // tuple element types
  friend bool operator==(const VariantSignature&, const VariantSignature&) = default;
};

// The alternative index is the signature's variant number: 0 none, 1
// callable, 2 aggregate, 3 impl, 4 type (fields), 5 variant.
struct ItemSignature {
  using Value = std::variant<std::monostate, CallableSignature, AggregateSignature, ImplSignature, TypeRef,
                             VariantSignature>;
  Value value;

  std::uint8_t variant_number() const { return static_cast<std::uint8_t>(value.index()); }
  friend bool operator==(const ItemSignature&, const ItemSignature&) = default;
};

// What a callable signature is read from; item-tree lowering picks these
// children out of the function node.
struct CallableParts {
  std::optional<syntax::SyntaxNode> generic_params;
  std::vector<syntax::SyntaxNode> params;  // ParamDecl nodes in order
  std::optional<syntax::SyntaxNode> return_type;
  std::optional<syntax::SyntaxNode> where_clause;
  std::optional<ReceiverKind> receiver;
  bool variadic = false;
  std::optional<std::string> abi;
};

// The non-trivia tokens below `node`, in document order.
std::vector<syntax::SyntaxToken> significant_tokens_of(const syntax::SyntaxNode& node);
SignatureSyntax canonical_syntax(const syntax::SyntaxNode& node);

CallableSignature callable_signature(const syntax::SyntaxNode& fn, CallableParts parts);
AggregateSignature aggregate_signature(const std::optional<syntax::SyntaxNode>& generic_params,
                                       const std::optional<syntax::SyntaxNode>& where_clause);
std::vector<GenericParamData> generic_params(const std::optional<syntax::SyntaxNode>& generic_params);
GenericParamData generic_param_data(std::optional<std::string> name, SignatureSyntax syntax);
std::vector<WherePredicateData> where_predicates(const std::optional<syntax::SyntaxNode>& where_clause);
WherePredicateData where_predicate_data(SignatureSyntax syntax);

// Pieces of `text` between top-level separators (outside `<...>`); the last
// piece is always returned, even when empty. The separator is never `<`/`>`.
std::vector<std::string_view> split_top_level(std::string_view text, char separator);
// The parts before and after the first top-level single `:`; colons of `::`
// and inside angle brackets never split.
std::pair<std::string_view, std::optional<std::string_view>> split_constraint(std::string_view text);

// The signature's share of its item's fingerprint stream.
void hash_signature(FingerprintBuilder& out, const ItemSignature& signature);

}  // namespace kez::analysis
