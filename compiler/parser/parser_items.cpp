// Items: functions, structs, enums, traits, impls, extern blocks, `use`
// declarations and annotation declarations, with their members.
#include <utility>

#include "compiler/parser/grammar_support.hpp"

namespace kez::parser {
namespace {

using lex::TokenKind;

// Turns the tokens of one item into its syntax-tree node. Parser::parse_item_into takes an
// optional `pub`, picks a form by the current token, hands over to the matching function here and
// then attaches the documentation and visibility the node has room for. Signatures of plain
// functions, impl methods and trait methods go through fn_sig_into; extern functions have a reader
// of their own. Trait and impl parsing passes the outer generics to fn_sig_into through
// p.method_owner_generics, which must be set again before each method because the signature clears
// it. The first error ends the parse and travels back up the call chain.
bool at_annotation_keyword(const Parser& p) {
  return p.at(TokenKind::Ident) && p.current_text() == "annotation";
}

// Fills `param` in place, so an error can leave it with a name but no type. The location is taken
// before the name is consumed; afterwards it would be that of the colon.
ParseResult<void> param_parts(Parser& p, ast::Param& param) {
  param.name_range = p.current_location();
  KEZ_PARSE_CHECK(p.expect_ident_into(param.name));
  KEZ_PARSE_CHECK(p.expect(TokenKind::Colon));
  KEZ_PARSE_TRY(param.ty, p.parse_type());
  return {};
}

// `name: Type`, as in every parameter list, read straight into a new last
// element of `params`: a parameter built beside the list and moved in would
// move its name and its type's name, a library call each.
ParseResult<void> parse_param(Parser& p, std::vector<ast::Param>& params) {
  auto parsed = param_parts(p, params.emplace_back());
  // Drops the half-read element, so the list grows by one complete parameter or stays as it was.
  if (!parsed) params.pop_back();
  return parsed;
}

// Parameters up to (not including) `)`, each `,` optionally closing the
// list, appended to `params`.
ParseResult<void> parse_params_into(Parser& p, std::vector<ast::Param>& params) {
  // Looking for `)` before each parameter lets both `()` and `(a: i32,)` through. In `(,)` the
  // comma reaches parse_param, which wants a name and fails.
  while (!p.at(TokenKind::RParen)) {
    KEZ_PARSE_CHECK(parse_param(p, params));
    KEZ_PARSE_TRY(bool comma, p.accept(TokenKind::Comma));
    // Without a comma the list has to be over. For `(a: i32 b: i32)` the loop stops at `b`, and
    // the caller's expect of `)` reports it.
    if (!comma) break;
  }
  return {};
}

// A function signature (`fn name<generics>(receiver, params) -> Type where
// ...`), read straight into the declaration that keeps it: a function or a
// trait method. Built aside and then taken apart, the signature was moved
// twice and destroyed twice per function, its parameters' names and types
// with it.
template <class Decl>
ParseResult<void> fn_sig_into(Parser& p, Decl& decl) {
  // Taken and cleared before anything else is parsed, so a function nested in this one's body does
  // not inherit the impl's or trait's parameters. For a function outside both, the pointer is
  // null.
  const std::vector<ast::GenericParam>* owner = std::exchange(p.method_owner_generics, nullptr);
  KEZ_PARSE_CHECK(p.expect(TokenKind::KwFn));
  decl.name_range = p.current_location();
  KEZ_PARSE_CHECK(p.expect_ident_into(decl.name));
  KEZ_PARSE_TRY(decl.generics, p.parse_generics());
  KEZ_PARSE_CHECK(p.expect(TokenKind::LParen));
  // `self` and `&self` end up the same, with has_self set and self_mut false; `&mut self` sets
  // both. An `&` in this place can begin nothing but a receiver, so `(&x)` fails at `x`.
  if (p.at(TokenKind::KwSelf)) {
    KEZ_PARSE_CHECK(p.bump());
    decl.has_self = true;
  } else if (p.at(TokenKind::Amp)) {
    KEZ_PARSE_CHECK(p.bump());
    KEZ_PARSE_TRY(decl.self_mut, p.accept(TokenKind::KwMut));
    KEZ_PARSE_CHECK(p.expect(TokenKind::KwSelf));
    decl.has_self = true;
  }
  // The comma after a receiver is optional: `(self a: T)` reads as
  // `(self, a: T)`.
  if (decl.has_self) KEZ_PARSE_CHECK(p.accept(TokenKind::Comma));
  KEZ_PARSE_CHECK(parse_params_into(p, decl.params));
  KEZ_PARSE_CHECK(p.expect(TokenKind::RParen));
  KEZ_PARSE_TRY(bool arrow, p.accept(TokenKind::Arrow));
  if (arrow) {
    KEZ_PARSE_TRY(decl.return_type, p.parse_type());
  }
  // Comes last because the clause follows the return type in the source. Bounds on the function's
  // own parameters are merged into decl.generics; those on a parameter of the surrounding impl or
  // trait go to owner_bounds, since they hold for this method alone.
  KEZ_PARSE_CHECK(p.parse_where(decl.generics, owner, &decl.owner_bounds));
  return {};
}

// The where clause is read before the choice between `;` and a field list, so `struct S<T> where
// T: A;` and the braced form share one path.
ParseResult<ast::Item::Struct> parse_struct(Parser& p) {
  KEZ_PARSE_CHECK(p.expect(TokenKind::KwStruct));
  ast::Item::Struct node;
  node.name_range = p.current_location();
  KEZ_PARSE_CHECK(p.expect_ident_into(node.name));
  KEZ_PARSE_TRY(node.generics, p.parse_generics());
  KEZ_PARSE_CHECK(p.parse_where(node.generics));
  KEZ_PARSE_TRY(bool unit, p.accept(TokenKind::Semi));
  // A unit struct keeps its empty field vector, which makes `struct S;` and `struct S {}` the same
  // node.
  if (!unit) {
    KEZ_PARSE_TRY(node.fields, p.parse_field_list());
  }
  return node;
}

// A variant followed by neither `{` nor `(` keeps the default kind, the unit one. `B()` still
// becomes a Tuple, with no types in it, so it stays distinct from `B`.
ParseResult<ast::Variant> parse_variant(Parser& p) {
  ast::Variant variant;
  variant.doc = p.leading_documentation();
  KEZ_PARSE_TRY(variant.attributes, p.parse_outer_attributes());
  variant.name_range = p.current_location();
  KEZ_PARSE_CHECK(p.expect_ident_into(variant.name));
  if (p.at(TokenKind::LBrace)) {
    KEZ_PARSE_TRY(auto fields, p.parse_field_list());
    variant.kind = ast::VariantKind::Struct{std::move(fields)};
  } else if (p.at(TokenKind::LParen)) {
    KEZ_PARSE_CHECK(p.bump());
    ast::VariantKind::Tuple tuple;
    while (!p.at(TokenKind::RParen)) {
      KEZ_PARSE_TRY(ast::Type ty, p.parse_type());
      tuple.types.push_back(std::move(ty));
      KEZ_PARSE_TRY(bool comma, p.accept(TokenKind::Comma));
      if (!comma) break;
    }
    KEZ_PARSE_CHECK(p.expect(TokenKind::RParen));
    variant.kind = std::move(tuple);
  }
  return variant;
}

ParseResult<ast::Item::Enum> parse_enum(Parser& p) {
  KEZ_PARSE_CHECK(p.expect(TokenKind::KwEnum));
  ast::Item::Enum node;
  node.name_range = p.current_location();
  KEZ_PARSE_CHECK(p.expect_ident_into(node.name));
  KEZ_PARSE_TRY(node.generics, p.parse_generics());
  KEZ_PARSE_CHECK(p.parse_where(node.generics));
  KEZ_PARSE_CHECK(p.expect(TokenKind::LBrace));
  // No test for the end of input is needed here: parse_variant insists on an identifier and fails
  // there, so the loop cannot run on.
  while (!p.at(TokenKind::RBrace)) {
    KEZ_PARSE_TRY(ast::Variant variant, parse_variant(p));
    node.variants.push_back(std::move(variant));
    KEZ_PARSE_TRY(bool comma, p.accept(TokenKind::Comma));
    if (!comma) break;
  }
  KEZ_PARSE_CHECK(p.expect(TokenKind::RBrace));
  return node;
}

// Unlike the struct and enum parsers, this one records no range for the name. Methods follow each
// other without separators, and a `pub` before one is rejected because fn_sig_into expects `fn`
// straight away.
ParseResult<ast::TraitDecl> parse_trait(Parser& p) {
  KEZ_PARSE_CHECK(p.expect(TokenKind::KwTrait));
  ast::TraitDecl node;
  KEZ_PARSE_CHECK(p.expect_ident_into(node.name));
  KEZ_PARSE_TRY(node.generics, p.parse_generics());
  KEZ_PARSE_CHECK(p.parse_where(node.generics));
  KEZ_PARSE_CHECK(p.expect(TokenKind::LBrace));
  // Stopping at the end of input as well lets the expect below report the missing `}`; otherwise
  // the method parser would complain about a missing `fn`.
  while (!p.at(TokenKind::RBrace) && !p.at(TokenKind::Eof)) {
    ast::TraitMethod method;
    method.doc = p.leading_documentation();
    KEZ_PARSE_TRY(method.attributes, p.parse_outer_attributes());
    // Points into the local node, which is fine because fn_sig_into takes the pointer and clears
    // it before this function can return.
    p.method_owner_generics = &node.generics;
    KEZ_PARSE_CHECK(fn_sig_into(p, method));
    // A `{` begins a default body; without one the method must end in `;`.
    if (p.at(TokenKind::LBrace)) {
      KEZ_PARSE_TRY(method.body, p.parse_block());
    } else {
      KEZ_PARSE_CHECK(p.expect(TokenKind::Semi));
    }
    node.methods.push_back(std::move(method));
  }
  KEZ_PARSE_CHECK(p.expect(TokenKind::RBrace));
  return node;
}

// An impl names its type and trait by path (`impl a::Shape for b::Circle`),
// kept as the text with "::" between the segments.
ParseResult<std::string> parse_impl_name(Parser& p) {
  KEZ_PARSE_TRY(std::string name, p.expect_ident());
  // For `a::b::Tr` the name grows from "a" to "a::b" to "a::b::Tr". An identifier must follow
  // every `::`, so `impl a:: {}` fails at the brace.
  while (p.at(TokenKind::ColonColon)) {
    KEZ_PARSE_CHECK(p.bump());
    KEZ_PARSE_TRY(std::string segment, p.expect_ident());
    name += "::";
    name += segment;
  }
  return name;
}

// The first name may be the trait or the type itself, and only a following `for` tells which. It
// is therefore parsed into locals together with its arguments and assigned afterwards.
ParseResult<ast::Item::Impl> parse_impl(Parser& p) {
  KEZ_PARSE_CHECK(p.expect(TokenKind::KwImpl));
  ast::Item::Impl node;
  KEZ_PARSE_TRY(node.generics, p.parse_generics());
  // The location of the current token, so for a path such as `a::P` it covers the first segment,
  // not the whole path.
  node.self_range = p.current_location();
  KEZ_PARSE_TRY(std::string first, parse_impl_name(p));
  std::vector<std::string> first_args;
  std::vector<ast::Type> first_types;
  KEZ_PARSE_CHECK(p.parse_type_arguments(first_args, first_types));
  KEZ_PARSE_TRY(bool for_trait, p.accept(TokenKind::KwFor));
  if (for_trait) {
    // The range noted above was the trait's after all; it moves over before self_range is
    // overwritten with the place after `for`.
    node.trait_range = node.self_range;
    node.self_range = p.current_location();
    KEZ_PARSE_TRY(node.self_type, parse_impl_name(p));
    KEZ_PARSE_CHECK(p.parse_type_arguments(node.self_type_args, node.self_type_arg_types));
    node.trait_name = std::move(first);
    node.trait_arg_types = std::move(first_types);
  } else {
    node.self_type = std::move(first);
    node.self_type_args = std::move(first_args);
    node.self_type_arg_types = std::move(first_types);
  }
  KEZ_PARSE_CHECK(p.parse_where(node.generics));
  KEZ_PARSE_CHECK(p.expect(TokenKind::LBrace));
  while (!p.at(TokenKind::RBrace) && !p.at(TokenKind::Eof)) {
    // The order is fixed by the source: documentation, attributes, then `pub`. They wait in locals
    // until the signature and body have been parsed.
    std::optional<std::string> doc = p.leading_documentation();
    KEZ_PARSE_TRY(auto attributes, p.parse_outer_attributes());
    KEZ_PARSE_TRY(bool is_pub, p.accept(TokenKind::KwPub));
    // The reference holds until the next emplace_back, and nothing in this pass of the loop adds
    // another method.
    ast::FnDecl& method = node.methods.emplace_back();
    p.method_owner_generics = &node.generics;
    KEZ_PARSE_CHECK(p.parse_fn_into(method));
    method.attributes = std::move(attributes);
    method.doc = std::move(doc);
    method.is_pub = is_pub;
  }
  KEZ_PARSE_CHECK(p.expect(TokenKind::RBrace));
  return node;
}

ParseResult<ast::ExternFn> parse_extern_fn(Parser& p) {
  ast::ExternFn fn;
  fn.doc = p.leading_documentation();
  KEZ_PARSE_TRY(fn.attributes, p.parse_outer_attributes());
  KEZ_PARSE_CHECK(p.accept(TokenKind::KwPub));  // accepted, not kept
  KEZ_PARSE_CHECK(p.expect(TokenKind::KwFn));
  fn.name_range = p.current_location();
  KEZ_PARSE_CHECK(p.expect_ident_into(fn.name));
  KEZ_PARSE_TRY(fn.generics, p.parse_generics());
  KEZ_PARSE_CHECK(p.expect(TokenKind::LParen));
  // The dots are checked at the top of each round, so they may stand alone or follow a comma. They
  // end the list: in `(.., a: i32)` the comma meets the expect of `)` and fails.
  while (true) {
    if (p.at(TokenKind::DotDot)) {
      // `...` arrives as the tokens `..` and `.`.
      KEZ_PARSE_CHECK(p.bump());
      // The single dot is optional, which makes `..` and `...` equivalent.
      KEZ_PARSE_CHECK(p.accept(TokenKind::Dot));
      fn.variadic = true;
      break;
    }
    if (p.at(TokenKind::RParen)) break;
    KEZ_PARSE_CHECK(parse_param(p, fn.params));
    KEZ_PARSE_TRY(bool comma, p.accept(TokenKind::Comma));
    if (!comma) break;
  }
  KEZ_PARSE_CHECK(p.expect(TokenKind::RParen));
  if (p.at(TokenKind::Arrow)) {
    KEZ_PARSE_CHECK(p.bump());
    KEZ_PARSE_TRY(fn.return_type, p.parse_type());
  }
  KEZ_PARSE_CHECK(p.parse_where(fn.generics));
  KEZ_PARSE_CHECK(p.expect(TokenKind::Semi));
  return fn;
}

ParseResult<ast::Item::Extern> parse_extern(Parser& p) {
  KEZ_PARSE_CHECK(p.expect(TokenKind::KwExtern));
  ast::Item::Extern node;
  // Without a string the node keeps its default ABI, which the dump shows as "C".
  if (p.at(TokenKind::Str)) {
    // The ABI name is taken as written between its quotes; no escapes.
    std::string_view text = p.current_text();
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    // Copied into the node before the bump moves the parser past the token that the view was taken
    // from.
    node.abi = std::string(text);
    KEZ_PARSE_CHECK(p.bump());
  }
  KEZ_PARSE_CHECK(p.expect(TokenKind::LBrace));
  while (!p.at(TokenKind::RBrace) && !p.at(TokenKind::Eof)) {
    KEZ_PARSE_TRY(ast::ExternFn fn, parse_extern_fn(p));
    node.functions.push_back(std::move(fn));
  }
  KEZ_PARSE_CHECK(p.expect(TokenKind::RBrace));
  return node;
}

// Produces one UseImport per imported name. A plain path gives one, `a::{b, c as d}` gives two
// with the prefix repeated in both, and `a::{}` gives none.
ParseResult<ast::Item::Use> parse_use(Parser& p) {
  KEZ_PARSE_CHECK(p.expect(TokenKind::KwUse));
  ast::Item::Use node;
  std::vector<std::string> segments;
  KEZ_PARSE_TRY(std::string first, p.expect_ident());
  segments.push_back(std::move(first));
  bool group = false;
  while (p.at(TokenKind::ColonColon)) {
    KEZ_PARSE_CHECK(p.bump());
    if (p.at(TokenKind::LBrace)) {
      group = true;
      // Leaves the parser on the `{`, with `segments` holding the prefix shared by the group.
      break;
    }
    KEZ_PARSE_TRY(std::string segment, p.expect_ident());
    segments.push_back(std::move(segment));
  }
  if (!group) {
    ast::UseImport import{std::move(segments), std::nullopt};
    if (p.at(TokenKind::KwAs)) {
      KEZ_PARSE_CHECK(p.bump());
      KEZ_PARSE_TRY(import.alias, p.expect_ident());
    }
    KEZ_PARSE_CHECK(p.expect(TokenKind::Semi));
    node.imports.push_back(std::move(import));
    return node;
  }
  KEZ_PARSE_CHECK(p.expect(TokenKind::LBrace));
  while (!p.at(TokenKind::RBrace)) {
    // Copied, not moved, since the next member needs the same prefix. For `a::b::{c, d as e}` the
    // paths become a, b, c and a, b, d, the second with alias e.
    ast::UseImport import{segments, std::nullopt};
    // A member is a single identifier, so `{b::c}` stops at the `::` and fails on the missing `}`.
    KEZ_PARSE_TRY(std::string member, p.expect_ident());
    import.path.push_back(std::move(member));
    if (p.at(TokenKind::KwAs)) {
      KEZ_PARSE_CHECK(p.bump());
      KEZ_PARSE_TRY(import.alias, p.expect_ident());
    }
    node.imports.push_back(std::move(import));
    KEZ_PARSE_TRY(bool comma, p.accept(TokenKind::Comma));
    if (!comma) break;
  }
  KEZ_PARSE_CHECK(p.expect(TokenKind::RBrace));
  KEZ_PARSE_CHECK(p.expect(TokenKind::Semi));
  return node;
}

// Called once at_annotation_keyword has matched; the word is an ordinary identifier to the lexer,
// so the first bump does not check it again.
ParseResult<ast::Item::Annotation> parse_annotation(Parser& p) {
  KEZ_PARSE_CHECK(p.bump());  // the identifier `annotation`
  ast::Item::Annotation node;
  node.name_range = p.current_location();
  KEZ_PARSE_CHECK(p.expect_ident_into(node.name));
  KEZ_PARSE_CHECK(p.expect(TokenKind::LParen));
  KEZ_PARSE_CHECK(parse_params_into(p, node.params));
  KEZ_PARSE_CHECK(p.expect(TokenKind::RParen));
  KEZ_PARSE_CHECK(p.expect(TokenKind::Semi));
  return node;
}

}  // namespace

// On failure `item` may already hold a partly filled FnDecl, as functions are built inside it. The
// other forms are parsed into a local node first and leave `item` untouched when they fail.
ParseResult<void> Parser::parse_item_into(ast::Item& item, std::optional<std::string> doc) {
  KEZ_PARSE_TRY(bool is_pub, accept(TokenKind::KwPub));
  switch (current_kind()) {
    case TokenKind::KwFn: {
      // A function is most of a file's items and the largest of them: it is
      // built in the item itself.
      ast::FnDecl& fn = item.emplace<ast::FnDecl>();
      KEZ_PARSE_CHECK(parse_fn_into(fn));
      fn.doc = std::move(doc);
      fn.is_pub = is_pub;
      return {};
    }
    case TokenKind::KwStruct: {
      KEZ_PARSE_TRY(ast::Item::Struct node, parse_struct(*this));
      node.doc = std::move(doc);
      node.is_pub = is_pub;
      item.emplace<ast::Item::Struct>(std::move(node));
      return {};
    }
    case TokenKind::KwEnum: {
      KEZ_PARSE_TRY(ast::Item::Enum node, parse_enum(*this));
      node.doc = std::move(doc);
      node.is_pub = is_pub;
      item.emplace<ast::Item::Enum>(std::move(node));
      return {};
    }
    case TokenKind::KwTrait: {
      KEZ_PARSE_TRY(ast::TraitDecl node, parse_trait(*this));
      node.doc = std::move(doc);
      node.is_pub = is_pub;
      item.emplace<ast::TraitDecl>(std::move(node));
      return {};
    }
    // An impl and a `use` keep neither documentation nor visibility; an
    // extern block keeps its documentation only.
    case TokenKind::KwImpl: {
      KEZ_PARSE_TRY(ast::Item::Impl node, parse_impl(*this));
      item.emplace<ast::Item::Impl>(std::move(node));
      return {};
    }
    case TokenKind::KwExtern: {
      KEZ_PARSE_TRY(ast::Item::Extern node, parse_extern(*this));
      node.doc = std::move(doc);
      item.emplace<ast::Item::Extern>(std::move(node));
      return {};
    }
    case TokenKind::KwUse: {
      KEZ_PARSE_TRY(ast::Item::Use node, parse_use(*this));
      item.emplace<ast::Item::Use>(std::move(node));
      return {};
    }
    default:
      break;
  }
  // Tested after the switch because `annotation` has no token kind of its own; it is recognised by
  // its text, so `Annotation` is not accepted.
  if (at_annotation_keyword(*this)) {
    KEZ_PARSE_TRY(ast::Item::Annotation node, parse_annotation(*this));
    node.doc = std::move(doc);
    node.is_pub = is_pub;
    item.emplace<ast::Item::Annotation>(std::move(node));
    return {};
  }
  // By now a leading `pub` has been consumed, so the token named in the message is the one after
  // it: `pub pub fn` reports the second `pub`.
  return std::unexpected(grammar::unexpected(
      *this, "expected item (`annotation`/`fn`/`struct`/`enum`/`impl`/`trait`/`extern`/`use`), found `{}`"));
}

// Builds the function inside the result that is returned, and replaces it with the error if
// parsing fails, so no partial function gets out.
ParseResult<ast::FnDecl> Parser::parse_fn() {
  ParseResult<ast::FnDecl> fn(std::in_place);
  if (auto parsed = parse_fn_into(*fn); !parsed) fn = std::unexpected(std::move(parsed.error()));
  return fn;
}

// The body is mandatory, so `fn f();` fails here. Trait methods call fn_sig_into directly because
// they may end in `;` instead.
ParseResult<void> Parser::parse_fn_into(ast::FnDecl& fn) {
  KEZ_PARSE_CHECK(fn_sig_into(*this, fn));
  KEZ_PARSE_TRY(fn.body, parse_block());
  return {};
}

// Serves both structs and struct-like enum variants, braces included. A trailing comma is allowed,
// while a missing one between two fields ends the loop and surfaces as a missing `}`.
ParseResult<std::vector<ast::Field>> Parser::parse_field_list() {
  KEZ_PARSE_CHECK(expect(TokenKind::LBrace));
  std::vector<ast::Field> fields;
  while (!at(TokenKind::RBrace)) {
    ast::Field field;
    field.doc = leading_documentation();
    KEZ_PARSE_TRY(field.attributes, parse_outer_attributes());
    KEZ_PARSE_CHECK(accept(TokenKind::KwPub));  // accepted, not kept
    field.name_range = current_location();
    KEZ_PARSE_CHECK(expect_ident_into(field.name));
    KEZ_PARSE_CHECK(expect(TokenKind::Colon));
    KEZ_PARSE_TRY(field.ty, parse_type());
    fields.push_back(std::move(field));
    KEZ_PARSE_TRY(bool comma, accept(TokenKind::Comma));
    if (!comma) break;
  }
  KEZ_PARSE_CHECK(expect(TokenKind::RBrace));
  return fields;
}

}  // namespace kez::parser
