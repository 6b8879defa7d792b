// A whole file and its declarations.
#include <algorithm>
#include <iterator>
#include <utility>
#include <variant>

#include "server/syntax/format/lower.hpp"
#include "server/syntax/format/lowering.hpp"

namespace kez::format {

namespace ast = syntax::ast;
using syntax::SyntaxKind;
using syntax::SyntaxNode;
using syntax::SyntaxToken;

Doc with_attributes(const SyntaxNode& node, Doc doc) {
  std::vector<Doc> parts;
  for (const SyntaxNode& child : node.children()) {
    if (child.kind() != SyntaxKind::Attribute) continue;
    parts.push_back(Doc::text(ser_node(child)));
    parts.push_back(Doc::hard_line());
  }
  if (parts.empty()) return doc;
  parts.push_back(std::move(doc));
  return Doc::concat(std::move(parts));
}

namespace {

std::optional<SyntaxNode> child_of_kind(const SyntaxNode& node, SyntaxKind kind) {
  for (const SyntaxNode& child : node.children()) {
    if (child.kind() == kind) return child;
  }
  return std::nullopt;
}

// The entries of a list whose nodes are members of `kind`; other nodes and
// their comments leave the list (the safety net of the entry point keeps
// any comment that this drops from being lost).
std::vector<Entry> entries_of_kind(const SyntaxNode& list, SyntaxKind kind) {
  std::vector<Entry> entries;
  for (Entry& entry : extract_children(list)) {
    if (const auto* node = std::get_if<NodeEntry>(&entry); node && node->node.kind() != kind) continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The "," printed after the last field or variant comes before a comment on
// its line, and a comment after that "," is printed on its own line below
// the member; so a comment the source had right after the last member,
// without the ",", goes below it at once, or formatting the output again
// would move it there.
std::vector<Entry> last_member_comments_below(std::vector<Entry> entries) {
  const auto last = std::find_if(entries.rbegin(), entries.rend(),
                                 [](const Entry& entry) { return std::holds_alternative<NodeEntry>(entry); });
  if (last == entries.rend()) return entries;
  std::vector<Comment> below = std::exchange(std::get<NodeEntry>(*last).trailing, {});
  const auto at = last.base();
  entries.insert(at, std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()));
  return entries;
}

Doc comma_member(const SyntaxNode& node, Doc doc) {
  return Doc::concat({with_attributes(node, std::move(doc)), Doc::text(",")});
}

std::string variant_text(const SyntaxNode& variant) {
  const std::optional<SyntaxToken> name = name_token(variant);
  std::string out = name ? std::string(name->text()) : std::string();
  if (const std::optional<SyntaxNode> fields = child_of_kind(variant, SyntaxKind::FieldList)) {
    std::string inner;
    for (const SyntaxNode& field : fields->children()) {
      if (field.kind() != SyntaxKind::FieldDecl) continue;
      if (!inner.empty()) inner += ", ";
      // The one-line form has no lines for a field's attributes: they stay
      // in front of the field.
      for (const SyntaxNode& attribute : field.children()) {
        if (attribute.kind() == SyntaxKind::Attribute) inner += ser_node(attribute) + " ";
      }
      inner += ser_node(field);
    }
    return out + (inner.empty() ? " {}" : " { " + inner + " }");
  }
  std::string types;
  for (const SyntaxNode& child : variant.children()) {
    if (!ast::Type::cast(child)) continue;
    if (!types.empty()) types += ", ";
    types += ser_node(child);
  }
  // `A()` declares a tuple variant without fields, unlike `A`.
  if (!types.empty() || ast::token(variant, SyntaxKind::LParen)) out += "(" + types + ")";
  return out;
}

}  // namespace

Doc Lowering::fn_doc(const SyntaxNode& fn) {
  const std::optional<SyntaxNode> body = child_of_kind(fn, SyntaxKind::Block);
  Doc doc = body ? Doc::concat({Doc::text(decl_header(fn)), Doc::text(" "), block_doc(*body)})
                 : Doc::text(decl_header(fn) + ";");
  return with_attributes(fn, std::move(doc));
}

Doc Lowering::item_doc(const ast::Item& item) {
  const SyntaxNode& node = item.syntax();
  const auto braced = [&](Doc block) {
    return with_attributes(node, Doc::concat({Doc::text(decl_header(node)), Doc::text(" "), std::move(block)}));
  };
  switch (node.kind()) {
    case SyntaxKind::FnDecl: return fn_doc(node);
    case SyntaxKind::StructDecl: {
      const std::optional<SyntaxNode> fields = child_of_kind(node, SyntaxKind::FieldList);
      if (!fields) return with_attributes(node, Doc::text(ser_node(node)));
      return braced(brace_block(list_members(
          last_member_comments_below(entries_of_kind(*fields, SyntaxKind::FieldDecl)), true,
          [&](const SyntaxNode& field) { return comma_member(field, Doc::text(ser_node(field))); })));
    }
    case SyntaxKind::EnumDecl: {
      std::vector<Doc> members;
      if (const std::optional<SyntaxNode> variants = child_of_kind(node, SyntaxKind::VariantList)) {
        members = list_members(
            last_member_comments_below(entries_of_kind(*variants, SyntaxKind::EnumVariant)), true,
            [&](const SyntaxNode& variant) { return comma_member(variant, Doc::text(variant_text(variant))); });
      }
      return braced(brace_block(std::move(members)));
    }
    case SyntaxKind::TraitDecl:
      return braced(brace_block_spaced(list_members(
          entries_of_kind(node, SyntaxKind::TraitMethodSig), false, [&](const SyntaxNode& method) {
            const std::optional<SyntaxNode> body = child_of_kind(method, SyntaxKind::Block);
            if (!body) return with_attributes(method, Doc::text(ser_node(method)));
            return with_attributes(method,
                                   Doc::concat({Doc::text(decl_header(method)), Doc::text(" "), block_doc(*body)}));
          })));
    case SyntaxKind::ImplDecl:
      return braced(brace_block_spaced(list_members(entries_of_kind(node, SyntaxKind::FnDecl), false,
                                                    [&](const SyntaxNode& fn) { return fn_doc(fn); })));
    case SyntaxKind::ExternBlock:
      return braced(brace_block(list_members(
          entries_of_kind(node, SyntaxKind::ExternFnDecl), true,
          [&](const SyntaxNode& fn) { return with_attributes(fn, Doc::text(ser_node(fn))); })));
    default:  // annotation and use declarations
      return with_attributes(node, Doc::text(ser_node(node)));
  }
}

std::optional<Doc> Lowering::source_file(const SyntaxNode& root) {
  const std::vector<Entry> entries = extract_children(root);
  std::vector<SyntaxNode> nodes;
  for (const Entry& entry : entries) {
    if (const auto* node = std::get_if<NodeEntry>(&entry)) nodes.push_back(node->node);
  }
  std::vector<Doc> out;
  // The kind of the previous item; SourceFile after a statement or other
  // node, and before the first entry.
  SyntaxKind previous_item = SyntaxKind::SourceFile;
  std::size_t at = 0;
  for (const Entry& entry : entries) {
    if (const Comment* comment = std::get_if<Comment>(&entry)) {
      if (!out.empty()) out.push_back(Doc::hard_line());
      out.push_back(Doc::text(comment->text));
      continue;
    }
    const NodeEntry& node_entry = std::get<NodeEntry>(entry);
    const SyntaxNode& node = node_entry.node;
    const std::optional<ast::Item> item = ast::Item::cast(node);
    const std::optional<SyntaxNode> next =
        at + 1 < nodes.size() ? std::optional<SyntaxNode>(nodes[at + 1]) : std::nullopt;
    ++at;
    const bool first = out.empty();
    if (!first) {
      out.push_back(Doc::hard_line());
      const bool use_after_use = previous_item == SyntaxKind::UseDecl && node.kind() == SyntaxKind::UseDecl &&
                                 !node_entry.blank_before;
      const bool after_item = previous_item != SyntaxKind::SourceFile;
      if ((after_item && !use_after_use) || (!after_item && item)) out.push_back(Doc::hard_line());
    }
    // The empty line that sets a file's opening comment apart stays where it
    // stood: below that comment, above any comment of the first declaration.
    // One above every comment would open the file and is not kept.
    // leading_doc gives two documents per comment: its text and a line break.
    std::vector<Doc> leading = leading_doc(node_entry.leading);
    if (first && node_entry.comments_above_blank != 0) {
      leading.insert(leading.begin() + static_cast<std::ptrdiff_t>(2 * node_entry.comments_above_blank),
                     Doc::hard_line());
    }
    for (Doc& doc : leading) out.push_back(std::move(doc));
    if (item) {
      out.push_back(item_doc(*item));
      previous_item = node.kind();
    } else {
      if (const std::optional<ast::Stmt> stmt = ast::Stmt::cast(node)) {
        bool keep_semi = false;
        if (node.kind() == SyntaxKind::ExprStmt && ast::token(node, SyntaxKind::Semi)) {
          const std::optional<syntax::SyntaxKind> following = next ? first_significant_kind(*next) : std::nullopt;
          keep_semi = !next || (following && continues_expression(*following));
        }
        out.push_back(stmt_doc(*stmt, keep_semi));
      } else {
        out.push_back(Doc::text(compact(node)));
      }
      previous_item = SyntaxKind::SourceFile;
    }
    out.push_back(trailing_doc(node_entry.trailing));
  }
  if (too_deep_) return std::nullopt;
  if (out.empty()) return Doc::nil();
  return Doc::concat(std::move(out));
}

}  // namespace kez::format
