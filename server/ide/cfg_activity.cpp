/*
 * Answers whether cfg attributes switch a piece of syntax off, and picks out the tokens of an
 * attribute's name. Activity is decided node by node: a node's attributes are lowered, expanded
 * against the given options, and the answer for a nested place is found by climbing its parents.
 */
#include "server/ide/cfg_activity.hpp"

#include "server/syntax/ast.hpp"

namespace kez::ide {

using syntax::SyntaxKind;

bool carries_attributes(SyntaxKind kind) {
  switch (kind) {
    case SyntaxKind::AnnotationDecl:
    case SyntaxKind::FnDecl:
    case SyntaxKind::StructDecl:
    case SyntaxKind::EnumDecl:
    case SyntaxKind::TraitDecl:
    case SyntaxKind::ImplDecl:
    case SyntaxKind::UseDecl:
    case SyntaxKind::ExternBlock:
    case SyntaxKind::FieldDecl:
    case SyntaxKind::EnumVariant:
    case SyntaxKind::TraitMethodSig:
    case SyntaxKind::ExternFnDecl:
      return true;
    default:
      return false;
  }
}

bool syntax_attributes_active(const syntax::SyntaxNode& node, const core::CfgOptions& cfg) {
  auto attributes = syntax::ast::attributes_to_core(node);
  if (!attributes) return true;
  if (attributes->empty()) return true;
  auto expanded = core::expand_cfg_attributes(*attributes, cfg);
  if (!expanded) return true;
  return expanded->active;
}

bool attribute_target_is_active(const syntax::SyntaxNode& attribute, const core::CfgOptions& cfg) {
  // The climb starts at the parent, so the first attribute carrier met is the item the attribute
  // is written on and later ones enclose it. One inactive carrier settles the answer.
  for (std::optional<syntax::SyntaxNode> at = attribute.parent(); at; at = at->parent()) {
    if (carries_attributes(at->kind()) && !syntax_attributes_active(*at, cfg)) return false;
  }
  return true;
}

std::vector<syntax::SyntaxToken> attribute_name_tokens(const syntax::SyntaxNode& attribute) {
  std::vector<syntax::SyntaxToken> out;
  auto node = syntax::ast::Attribute::cast(attribute);
  if (!node) return out;
  auto meta = node->meta_item();
  if (!meta) return out;
  for (const syntax::SyntaxElement& element : meta->syntax().children_with_tokens()) {
    auto token = element.as_token();
    if (!token || syntax::is_trivia(token->kind())) continue;
    // Stopping here keeps arguments out: #[a::b(c = 1)] yields three tokens, because the
    // parenthesis ends the loop before c.
    if (token->kind() == SyntaxKind::Eq || token->kind() == SyntaxKind::LParen) break;
    out.push_back(*token);
  }
  return out;
}

}  // namespace kez::ide
