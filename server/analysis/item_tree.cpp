/*
 * Turns the syntax tree of one source file into an ItemTree: its imports and its declarations,
 * with signatures, documentation, members and a fingerprint. ItemTree::lower_with_cfg runs
 * lower_scope, which hands each active top-level node to the lowering function for its kind. Those
 * functions collect signature parts and member items, and most end in make_item, which yields
 * nothing for a declaration without a name. Items are built from the leaves up, because the
 * ItemTreeItem constructor mixes the finished fingerprints of the children into its own.
 * same_declarations then uses the fingerprints to tell quickly whether two trees differ in more
 * than text positions.
 */
#include "server/analysis/item_tree.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "server/syntax/ast.hpp"
#include "server/syntax/symbols.hpp"

namespace kez::analysis {

namespace {

using syntax::SyntaxKind;
using syntax::SyntaxNode;
using syntax::SyntaxToken;
namespace ast = syntax::ast;

// Looks at direct children only and stops at the first match, so a node of the same kind nested
// deeper is not found.
std::optional<SyntaxNode> child_of_kind(const SyntaxNode& node, SyntaxKind kind) {
  for (const SyntaxNode& c : node.children()) {
    if (c.kind() == kind) return c;
  }
  return std::nullopt;
}

std::vector<SyntaxNode> children_of_kind(const SyntaxNode& node, SyntaxKind kind) {
  std::vector<SyntaxNode> out;
  for (const SyntaxNode& c : node.children()) {
    if (c.kind() == kind) out.push_back(c);
  }
  return out;
}

// Considers direct children only. A type inside a ParamDecl or a FieldDecl therefore belongs to
// that node and not to the declaration around it.
std::optional<SyntaxNode> type_child_of(const SyntaxNode& node) {
  return ast::child<ast::Type>(node).transform([](const ast::Type& t) { return t.syntax(); });
}

Visibility visibility_of(const SyntaxNode& node) {
  return ast::token(node, SyntaxKind::KwPub) ? Visibility::Public : Visibility::Private;
}

// The signature parts of a function, impl method or trait method, all read
// from the node's own children.
CallableParts function_parts(const SyntaxNode& fn) {
  CallableParts parts;
  parts.generic_params = child_of_kind(fn, SyntaxKind::GenericParams);
  parts.params = children_of_kind(fn, SyntaxKind::ParamDecl);
  // Parameter types sit inside their ParamDecl nodes, so the type found directly under the
  // function is the return type.
  parts.return_type = type_child_of(fn);
  parts.where_clause = child_of_kind(fn, SyntaxKind::WhereClause);
  parts.receiver = ast::receiver_kind(fn);
  return parts;
}

// The signature and the children are taken by value and moved on. Documentation is left unset
// here, since it needs the node: make_item fills it in, and lower_impl does so itself.
ItemParts parts_of(ItemKind kind, Visibility visibility, ItemSignature signature,
                   FunctionKind function_kind = FunctionKind::Plain, std::vector<ItemTreeItem> children = {}) {
  ItemParts parts;
  parts.children = std::move(children);
  parts.signature = std::move(signature);
  parts.kind = kind;
  parts.visibility = visibility;
  parts.function_kind = function_kind;
  return parts;
}

// An item named by the node's first direct identifier token; the common
// parts (range, name range, documentation) come from the node.
std::optional<ItemTreeItem> make_item(const SyntaxNode& node, std::optional<SyntaxToken> name, ItemParts parts) {
  // A declaration still being typed may have no name yet. It yields no item, and callers skip the
  // empty result.
  if (!name) return std::nullopt;
  parts.documentation = syntax::documentation(node);
  return ItemTreeItem(std::string(name->text()), node.text_range(), name->text_range(), std::move(parts));
}

std::optional<ItemTreeItem> make_item(const SyntaxNode& node, ItemParts parts) {
  return make_item(node, ast::token(node, SyntaxKind::Ident), std::move(parts));
}

// The active fields of a struct's or a record variant's FieldList child.
std::vector<ItemTreeItem> lower_fields(const SyntaxNode& owner, const core::CfgOptions& cfg) {
  std::vector<ItemTreeItem> fields;
  auto list = child_of_kind(owner, SyntaxKind::FieldList);
  if (!list) return fields;
  for (const SyntaxNode& field : list->children()) {
    if (field.kind() != SyntaxKind::FieldDecl || !attributes_active(field, cfg)) continue;
    // The field's type becomes its whole signature; a field without one still yields an item as
    // long as it has a name. named_item gives the result the kind Field.
    auto item = ItemTree::named_item(field, visibility_of(field), ItemSignature{TypeRef::from_type(type_child_of(field))},
                                     {});
    if (item) fields.push_back(std::move(*item));
  }
  return fields;
}

// Shared by structs, enums and traits, whose own signature is just generics and where clause.
// Their fields, variants and methods are child items instead.
ItemSignature aggregate_of(const SyntaxNode& node) {
  return ItemSignature{aggregate_signature(child_of_kind(node, SyntaxKind::GenericParams),
                                           child_of_kind(node, SyntaxKind::WhereClause))};
}

std::optional<ItemTreeItem> lower_annotation(const ast::AnnotationDecl& decl) {
  const SyntaxNode& node = decl.syntax();
  CallableParts parts;
  parts.params = children_of_kind(node, SyntaxKind::ParamDecl);
  // The name comes from the declaration's own accessor rather than from the first identifier
  // token, which is what the shorter make_item overload would take.
  return make_item(node, decl.name(),
                   parts_of(ItemKind::AnnotationDecl, visibility_of(node),
                            ItemSignature{callable_signature(node, std::move(parts))}));
}

std::optional<ItemTreeItem> lower_struct(const SyntaxNode& node, const core::CfgOptions& cfg) {
  // make_item would reject a nameless struct too, but its arguments are evaluated first, so this
  // early return saves lowering all the fields for nothing.
  if (!ast::token(node, SyntaxKind::Ident)) return std::nullopt;
  return make_item(node, parts_of(ItemKind::Struct, visibility_of(node), aggregate_of(node), FunctionKind::Plain,
                                  lower_fields(node, cfg)));
}

VariantSignature variant_signature(const SyntaxNode& variant) {
  VariantSignature out;
  // The field list is tested before the parenthesis. A variant with neither, such as `Red`, keeps
  // the default shape, while `Circle(f64)` becomes Tuple with one entry in `fields`.
  if (child_of_kind(variant, SyntaxKind::FieldList)) {
    out.shape = VariantShape::Record;
  } else if (ast::token(variant, SyntaxKind::LParen)) {
    out.shape = VariantShape::Tuple;
  }
  // Picks up the positional types of a tuple variant, in source order. The types of a record
  // variant are nested in its FieldList, out of reach of this loop; lower_enum passes the same
  // node to lower_fields, which makes them child items.
  for (const SyntaxNode& c : variant.children()) {
    if (ast::Type::cast(c)) out.fields.push_back(TypeRef::from_type(c));
  }
  return out;
}

std::optional<ItemTreeItem> lower_enum(const ast::EnumDecl& decl, const core::CfgOptions& cfg) {
  const SyntaxNode& node = decl.syntax();
  if (!ast::token(node, SyntaxKind::Ident)) return std::nullopt;
  // A variant has no `pub` of its own: it is as visible as its enum.
  const Visibility visibility = visibility_of(node);
  std::vector<ItemTreeItem> variants;
  if (auto list = decl.variant_list()) {
    for (const SyntaxNode& variant : list->syntax().children()) {
      // An inactive variant is left out entirely, so it affects neither the enum's child count nor
      // its fingerprint.
      if (variant.kind() != SyntaxKind::EnumVariant || !attributes_active(variant, cfg)) continue;
      auto item = make_item(variant, parts_of(ItemKind::Variant, visibility, ItemSignature{variant_signature(variant)},
                                              FunctionKind::Plain, lower_fields(variant, cfg)));
      if (item) variants.push_back(std::move(*item));
    }
  }
  return make_item(node,
                   parts_of(ItemKind::Enum, visibility, aggregate_of(node), FunctionKind::Plain, std::move(variants)));
}

std::optional<ItemTreeItem> lower_trait(const SyntaxNode& node, const core::CfgOptions& cfg) {
  if (!ast::token(node, SyntaxKind::Ident)) return std::nullopt;
  std::vector<ItemTreeItem> methods;
  for (const SyntaxNode& method : node.children()) {
    if (method.kind() != SyntaxKind::TraitMethodSig || !attributes_active(method, cfg)) continue;
    // A body is what separates a provided method from a required one. Trait methods are lowered as
    // Public whatever their own tokens say.
    const FunctionKind function_kind =
        child_of_kind(method, SyntaxKind::Block) ? FunctionKind::TraitProvided : FunctionKind::TraitRequired;
    auto item = make_item(method, parts_of(ItemKind::Method, Visibility::Public,
                                           ItemSignature{callable_signature(method, function_parts(method))},
                                           function_kind));
    if (item) methods.push_back(std::move(*item));
  }
  return make_item(node, parts_of(ItemKind::Trait, visibility_of(node), aggregate_of(node), FunctionKind::Plain,
                                  std::move(methods)));
}

// Where the impl header's self type (and trait) may start: after `impl` and
// after the impl's own generic parameter list.
std::size_t impl_header_start(std::span<const SyntaxToken> tokens) {
  // Tokens ahead of `impl` are stepped over. If there is no `impl` token, start stays 0 and the
  // header is read from the first token.
  std::size_t start = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind() == SyntaxKind::KwImpl) {
      start = i + 1;
      break;
    }
  }
  // Without a `<` right after `impl` there is no parameter list to skip. The size test comes first
  // so that the index is valid when `impl` is the last token.
  if (start >= tokens.size() || tokens[start].kind() != SyntaxKind::Lt) return start;
  // Counts brackets so that nested ones do not end the list early. For `impl<T> Box<T>` the depth
  // goes to 1 at index 1 and back to 0 at index 3, so 4 is returned, the index of `Box`. A list
  // that never closes gives the token count, which leaves the header empty.
  std::uint32_t depth = 0;
  for (std::size_t i = start; i < tokens.size(); ++i) {
    if (tokens[i].kind() == SyntaxKind::Lt) ++depth;
    if (tokens[i].kind() == SyntaxKind::Gt && depth > 0) --depth;
    if (depth == 0) return i + 1;
  }
  return tokens.size();
}

// An empty token range, as in `impl for Point`, becomes a missing type instead of a type with
// empty text, so text_or_missing can show it as such.
TypeRef header_part(std::span<const SyntaxToken> tokens) {
  SignatureSyntax syntax = SignatureSyntax::from_tokens(tokens);
  if (syntax.text.empty()) return TypeRef::missing();
  return TypeRef{std::move(syntax)};
}

// Returns a view, so lower_impl appends it to the name before the signature it comes from is moved
// into the item.
std::string_view text_or_missing(const TypeRef& type) {
  if (!type.syntax) return "<missing>";
  return type.syntax->text;
}

// Splits the header by tokens. In `impl Show for Point {` the tokens are numbered from 0, so start
// is 1, for_index is 2 and end is 4: the trait is token 1, the self type is token 3, and the item
// is named `impl Show for Point`.
std::optional<ItemTreeItem> lower_impl(const ast::ImplDecl& decl, const core::CfgOptions& cfg) {
  const SyntaxNode& node = decl.syntax();
  const std::optional<SyntaxToken> anchor = decl.type_name();
  if (!anchor) return std::nullopt;

  const std::vector<SyntaxToken> tokens = significant_tokens_of(node);
  const std::size_t start = impl_header_start(tokens);
  const auto where_clause = child_of_kind(node, SyntaxKind::WhereClause);
  // Offset where the header stops: the where clause if there is one, since it precedes the body,
  // else the first `{`. Without this limit a `for` loop in a method body could be taken for the
  // one that splits the header. With neither present, the header runs to the last token.
  std::optional<std::uint32_t> boundary;
  if (where_clause) {
    boundary = where_clause->text_range().start;
  } else {
    for (const SyntaxToken& t : tokens) {
      if (t.kind() == SyntaxKind::LBrace) {
        boundary = t.text_range().start;
        break;
      }
    }
  }
  // The last `for` outside angle brackets splits trait from self type; one
  // inside brackets belongs to a type argument.
  std::size_t end = tokens.size();
  std::optional<std::size_t> for_index;
  std::uint32_t depth = 0;
  for (std::size_t i = start; i < tokens.size(); ++i) {
    if (boundary && tokens[i].text_range().start >= *boundary) {
      end = i;
      break;
    }
    const SyntaxKind kind = tokens[i].kind();
    if (kind == SyntaxKind::Lt) ++depth;
    // The depth is unsigned, so a stray `>` must not take it below zero; it would wrap and hide
    // every later `for`.
    if (kind == SyntaxKind::Gt && depth > 0) --depth;
    if (kind == SyntaxKind::KwFor && depth == 0) for_index = i;
  }
  // Keeps `end - start` from wrapping in the subspan below, where both are unsigned.
  end = std::max(end, start);

  const std::span<const SyntaxToken> all(tokens);
  ImplSignature signature;
  std::string name = "impl ";
  if (for_index) {
    signature.trait_ref = header_part(all.subspan(start, *for_index - start));
    signature.self_ty = header_part(all.subspan(*for_index + 1, end - *for_index - 1));
    name += text_or_missing(*signature.trait_ref);
    name += " for ";
  } else {
    signature.self_ty = header_part(all.subspan(start, end - start));
  }
  name += text_or_missing(signature.self_ty);

  std::vector<ItemTreeItem> methods;
  for (const SyntaxNode& method : node.children()) {
    if (method.kind() != SyntaxKind::FnDecl || !attributes_active(method, cfg)) continue;
    // A method without a name is dropped, but the impl and its other methods stay.
    auto item = ItemTree::lower_function(method, ItemKind::Method, FunctionKind::ImplMethod);
    if (item) methods.push_back(std::move(*item));
  }

  const auto generics_node = child_of_kind(node, SyntaxKind::GenericParams);
  if (generics_node) signature.generic_syntax = canonical_syntax(*generics_node);
  signature.generics = generic_params(generics_node);
  // A null where clause is passed on as it is; the same optional node also set the header boundary
  // above.
  signature.where_predicates = where_predicates(where_clause);

  ItemParts parts = parts_of(ItemKind::Impl, Visibility::Private, ItemSignature{std::move(signature)},
                             FunctionKind::Plain, std::move(methods));
  // This item is built without make_item, because its name is assembled text rather than a token,
  // so the documentation has to be attached here.
  parts.documentation = syntax::documentation(node);
  // The name is the whole header text, but its range covers only the anchor token. Code must not
  // assume that the range and the name have the same length.
  return ItemTreeItem(std::move(name), node.text_range(), anchor->text_range(), std::move(parts));
}

// The text between the quotes of the block's string, or "C".
std::string extern_abi(const SyntaxNode& block) {
  auto str = ast::token(block, SyntaxKind::Str);
  if (!str) return "C";
  const std::string_view text = str->text();
  // A lone quote character passes both the front and the back test, so the length test is what
  // sends it to the default. The text `"C"` has length 3 and gives substr(1, 1), which is `C`.
  // Escapes are not decoded.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return "C";
  return std::string(text.substr(1, text.size() - 2));
}

// The block gets no item of its own. Its functions are appended straight to the caller's list,
// among the file's other items, and each carries a copy of the block's ABI.
void lower_extern_block(const SyntaxNode& block, const core::CfgOptions& cfg, std::vector<ItemTreeItem>& items) {
  const std::string abi = extern_abi(block);
  for (const SyntaxNode& fn : block.children()) {
    if (fn.kind() != SyntaxKind::ExternFnDecl || !attributes_active(fn, cfg)) continue;
    CallableParts parts;
    parts.params = children_of_kind(fn, SyntaxKind::ParamDecl);
    parts.return_type = type_child_of(fn);
    parts.variadic = ast::token(fn, SyntaxKind::DotDot).has_value();
    parts.abi = abi;
    auto item = make_item(fn, parts_of(ItemKind::ExternFunction, visibility_of(fn),
                                       ItemSignature{callable_signature(fn, std::move(parts))}, FunctionKind::Extern));
    if (item) items.push_back(std::move(*item));
  }
}

// One declaration can bring in several paths, and each becomes a separate Import with its own copy
// of the segment text. The alias stays empty unless one is written.
void lower_use(const SyntaxNode& use, std::vector<Import>& imports) {
  ast::UseImportIter iter(use);
  while (auto import = iter.next()) {
    Import out;
    for (const SyntaxToken& segment : import->segments) out.path.emplace_back(segment.text());
    if (import->alias) out.alias = std::string(import->alias->text());
    imports.push_back(std::move(out));
  }
}

void hash_imports(FingerprintBuilder& out, const std::vector<Import>& imports) {
  // Lengths go in ahead of the contents so that boundaries count: the paths `a::b` and `c` hash
  // differently from `a` and `b::c`, although the segments are the same in sequence.
  out.length(imports.size());
  for (const Import& import : imports) {
    out.length(import.path.size());
    for (const std::string& segment : import.path) out.string(segment);
    out.optional_string(import.alias);
  }
}

}  // namespace

ItemTreeItem::ItemTreeItem(std::string name, core::TextRange range, core::TextRange name_range, ItemParts parts)
    : name_(std::move(name)),
      children_(std::move(parts.children)),
      documentation_(std::move(parts.documentation)),
      signature_(std::move(parts.signature)),
      range_(range),
      name_range_(name_range),
      visibility_(parts.visibility),
      function_kind_(parts.function_kind),
      kind_(parts.kind) {
  // Hashes the members rather than `parts`, whose strings and lists have been moved out by now.
  // The item's two ranges are left out on purpose: a declaration that only shifts in the file
  // keeps its fingerprint, while an edit to its documentation changes it.
  FingerprintBuilder out;
  out.string(name_);
  out.u64(static_cast<std::uint8_t>(kind_));
  out.u64(static_cast<std::uint8_t>(visibility_));
  out.u64(static_cast<std::uint8_t>(function_kind_));
  hash_signature(out, signature_);
  out.optional_string(documentation_);
  hash_imports(out, imports_);
  // Children enter by fingerprint, so a parent never rehashes their content.
  out.length(children_.size());
  for (const ItemTreeItem& child : children_) {
    out.string(child.name_);
    out.u64(static_cast<std::uint8_t>(child.kind_));
    out.u64(static_cast<std::uint8_t>(child.visibility_));
    out.u64(static_cast<std::uint8_t>(child.function_kind_));
    out.fingerprint(child.fingerprint_);
  }
  fingerprint_ = out.finish();
}

namespace {

// Comparing fingerprints first rejects most differing pairs cheaply. The full comparison follows
// because equal hashes do not prove equal content. Equal child counts are part of the contract:
// same_declarations indexes both child lists with one counter.
bool same_apart_from_ranges(const ItemTreeItem& a, const ItemTreeItem& b) {
  return a.fingerprint() == b.fingerprint() && a.kind() == b.kind() && a.visibility() == b.visibility() &&
         a.function_kind() == b.function_kind() && a.name() == b.name() && a.imports() == b.imports() &&
         a.documentation() == b.documentation() && a.signature() == b.signature() &&
         a.children().size() == b.children().size();
}

}  // namespace

// Items are paired by position, so the same declarations in another order count as different.
bool same_declarations(const ItemTree& a, const ItemTree& b) {
  if (a.fingerprint() != b.fingerprint() || a.imports() != b.imports() || a.items().size() != b.items().size()) {
    return false;
  }
  // Items nest a few levels at most (an enum's variants' fields), but the
  // walk keeps its own stack all the same.
  std::vector<std::pair<const ItemTreeItem*, const ItemTreeItem*>> pending;
  for (std::size_t i = 0; i < a.items().size(); ++i) pending.emplace_back(&a.items()[i], &b.items()[i]);
  while (!pending.empty()) {
    // Copies the two pointers before the pop. A reference into the vector would dangle after
    // pop_back and the pushes below.
    const auto [left, right] = pending.back();
    pending.pop_back();
    if (!same_apart_from_ranges(*left, *right)) return false;
    for (std::size_t i = 0; i < left->children().size(); ++i) {
      pending.emplace_back(&left->children()[i], &right->children()[i]);
    }
  }
  return true;
}

// Errs towards keeping the item: if its attributes cannot be read or expanded, it counts as
// active, so a half-written attribute does not make a declaration vanish from the tree.
bool attributes_active(const SyntaxNode& item, const core::CfgOptions& cfg) {
  auto attributes = ast::attributes_to_core(item);
  if (!attributes) return true;
  auto expanded = core::expand_cfg_attributes(*attributes, cfg);
  if (!expanded) return true;
  return expanded->active;
}

// Conditions are still evaluated here, against default-constructed options.
ItemTree ItemTree::lower(const SyntaxNode& source_file) { return lower_with_cfg(source_file, core::CfgOptions{}); }

ItemTree ItemTree::lower_with_cfg(const SyntaxNode& source_file, const core::CfgOptions& cfg) {
  ItemTree tree;
  tree.lower_scope(source_file, cfg);
  // Trees are cached for every file of a workspace; growth slack would
  // stay. The room reserved is near exact (use declarations and extern
  // blocks take a slot each), and moving every item to give back a few
  // slots costs more than they hold.
  if (tree.items_.capacity() - tree.items_.size() > tree.items_.size() / 8) tree.items_.shrink_to_fit();
  // Computed once lower_scope has filled both lists. Imports come first, then the item count and
  // each item's fingerprint in source order, so reordering items changes the result. Any new part
  // of the tree that should count as a change must be added here and to same_declarations.
  FingerprintBuilder out;
  hash_imports(out, tree.imports_);
  out.length(tree.items_.size());
  for (const ItemTreeItem& item : tree.items_) out.fingerprint(item.fingerprint());
  tree.fingerprint_ = out.finish();
  return tree;
}

void ItemTree::lower_scope(const SyntaxNode& source_file, const core::CfgOptions& cfg) {
  // Room for an item per child node up front: growing the list one doubling
  // at a time moved every lowered item (its signature, documentation and
  // members) about twice more, on every file of the cold load.
  std::size_t nodes = 0;
  for ([[maybe_unused]] const SyntaxNode& node : source_file.children()) ++nodes;
  items_.reserve(nodes);
  for (const SyntaxNode& node : source_file.children()) {
    const auto item = ast::Item::cast(node);
    // The item's own attributes are checked here for every kind, so the lowering functions check
    // only those of the members.
    if (!item || !attributes_active(node, cfg)) continue;
    std::optional<ItemTreeItem> lowered;
    // The numbers are the positions of the alternatives in ast::Item and must follow any
    // reordering there; std::get throws when the alternative it names is not the one held. Cases 6
    // and 7 write to the lists themselves and leave `lowered` empty, so nothing is pushed for them
    // below.
    switch (item->index()) {
      case 0: lowered = lower_annotation(std::get<ast::AnnotationDecl>(item->value)); break;
      case 1: lowered = lower_function(node, ItemKind::Function, FunctionKind::Plain); break;
      case 2: lowered = lower_struct(node, cfg); break;
      case 3: lowered = lower_enum(std::get<ast::EnumDecl>(item->value), cfg); break;
      case 4: lowered = lower_trait(node, cfg); break;
      case 5: lowered = lower_impl(std::get<ast::ImplDecl>(item->value), cfg); break;
      case 6: lower_extern_block(node, cfg, items_); break;
      case 7: lower_use(node, imports_); break;
      default: break;
    }
    if (lowered) items_.push_back(std::move(*lowered));
  }
}

// Despite the general name, the item's kind is fixed to Field.
std::optional<ItemTreeItem> ItemTree::named_item(const SyntaxNode& node, Visibility visibility,
                                                 ItemSignature signature, std::vector<ItemTreeItem> children) {
  return make_item(node,
                   parts_of(ItemKind::Field, visibility, std::move(signature), FunctionKind::Plain, std::move(children)));
}

// Serves both free functions and impl methods; the caller chooses the two kinds. The name is
// checked first so that no signature is built for a function that make_item would drop.
std::optional<ItemTreeItem> ItemTree::lower_function(const SyntaxNode& fn, ItemKind kind, FunctionKind function_kind) {
  if (!ast::token(fn, SyntaxKind::Ident)) return std::nullopt;
  return make_item(fn, parts_of(kind, visibility_of(fn), ItemSignature{callable_signature(fn, function_parts(fn))},
                                function_kind));
}

}  // namespace kez::analysis
