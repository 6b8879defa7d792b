#include "server/analysis/cfg_findings.hpp"

#include <optional>
#include <string>

#include "server/syntax/ast.hpp"

namespace kez::analysis {

namespace {

using syntax::SyntaxKind;
using syntax::SyntaxNode;

std::optional<std::string> cfg_error(const SyntaxNode& meta) {
  const auto item = syntax::ast::MetaItem::cast(meta);
  if (!item) return std::nullopt;
  const auto converted = item->to_core();
  if (!converted) return std::nullopt;
  const auto expr = core::cfg_expr(*converted);
  if (expr) return std::nullopt;
  return expr.error().message;
}

bool fails_with(const SyntaxNode& meta, const std::string& message) {
  const std::optional<std::string> error = cfg_error(meta);
  return error && *error == message;
}

// Where a meta item is named: its tokens before `=` or `(`; a literal's
// whole text.
core::TextRange name_range(const SyntaxNode& meta) {
  std::optional<core::TextRange> out;
  for (const auto& element : meta.children_with_tokens()) {
    const auto token = element.as_token();
    if (!token) break;
    if (syntax::is_trivia(token->kind())) continue;
    if (token->kind() == SyntaxKind::Eq || token->kind() == SyntaxKind::LParen) break;
    const core::TextRange range = token->text_range();
    out = out ? core::TextRange(out->start, range.end) : range;
  }
  return out.value_or(meta.text_range());
}

// The predicate `message` is about: the first meta item of the attribute,
// in source order, whose own condition fails with that message while none
// of the conditions inside it does (in `all(a, not(debug(1)))` that is
// `debug(1)`). Failures with no such item (`cfg(a, b)`, the expansion
// limit) are placed at the attribute's name.
core::TextRange culprit_range(const SyntaxNode& attribute, const std::string& message) {
  for (const auto& event : attribute.preorder()) {
    if (event.kind != syntax::WalkEventKind::Enter) continue;
    const SyntaxNode& meta = event.element;
    if (meta.kind() != SyntaxKind::MetaItem || !fails_with(meta, message)) continue;
    bool inner = false;
    for (const SyntaxNode& child : meta.children()) {
      if (child.kind() == SyntaxKind::MetaItem && fails_with(child, message)) inner = true;
    }
    if (!inner) return name_range(meta);
  }
  for (const SyntaxNode& child : attribute.children()) {
    if (child.kind() == SyntaxKind::MetaItem) return name_range(child);
  }
  return attribute.text_range();
}

class CfgChecker {
 public:
  CfgChecker(const core::CfgOptions& cfg, std::vector<ItemNameFinding>& out) : cfg_(cfg), out_(out) {}

  // Reads the attributes of `node` as the build does and reports what it
  // cannot read; answers whether the node is kept.
  bool kept(const SyntaxNode& node) {
    auto attributes = syntax::ast::attributes_to_core(node);
    // An attribute that is not even well formed is a parse error, which
    // the parser's own diagnostics report.
    if (!attributes) return true;
    const auto expanded = core::expand_cfg_attributes(*attributes, cfg_);
    if (expanded) return expanded->active;
    const std::string& message = expanded.error().message;
    // Attributes are expanded one after another and a failure does not
    // depend on the ones before it, except for the shared expansion limit:
    // the first attribute failing alone with the same words is the one.
    std::size_t index = 0;
    std::optional<SyntaxNode> culprit;
    std::optional<SyntaxNode> first;
    for (const SyntaxNode& child : node.children()) {
      if (child.kind() != SyntaxKind::Attribute) continue;
      if (!first) first = child;
      if (index < attributes->size()) {
        const auto alone = core::expand_cfg_attributes({(*attributes)[index]}, cfg_);
        if (!alone && alone.error().message == message) {
          culprit = child;
          break;
        }
      }
      ++index;
    }
    const core::TextRange range = culprit ? culprit_range(*culprit, message)
                                  : first ? culprit_range(*first, message)
                                          : node.text_range();
    out_.push_back(ItemNameFinding{message, range, core::DiagnosticCode::ParseUnexpectedToken});
    return false;
  }

  void item(const SyntaxNode& node) {
    if (!kept(node)) return;
    switch (node.kind()) {
      case SyntaxKind::StructDecl: fields(node); return;
      case SyntaxKind::EnumDecl:
        for (const SyntaxNode& list : node.children()) {
          if (list.kind() != SyntaxKind::VariantList) continue;
          for (const SyntaxNode& variant : list.children()) {
            if (variant.kind() == SyntaxKind::EnumVariant && kept(variant)) fields(variant);
          }
        }
        return;
      case SyntaxKind::TraitDecl: members(node, SyntaxKind::TraitMethodSig); return;
      case SyntaxKind::ImplDecl: members(node, SyntaxKind::FnDecl); return;
      case SyntaxKind::ExternBlock: members(node, SyntaxKind::ExternFnDecl); return;
      default: return;
    }
  }

 private:
  void fields(const SyntaxNode& owner) {
    for (const SyntaxNode& list : owner.children()) {
      if (list.kind() == SyntaxKind::FieldList) members(list, SyntaxKind::FieldDecl);
    }
  }

  void members(const SyntaxNode& owner, SyntaxKind kind) {
    for (const SyntaxNode& member : owner.children()) {
      if (member.kind() == kind) kept(member);
    }
  }

  const core::CfgOptions& cfg_;
  std::vector<ItemNameFinding>& out_;
};

}  // namespace

std::vector<ItemNameFinding> cfg_findings(const SyntaxNode& root, const core::CfgOptions& cfg) {
  std::vector<ItemNameFinding> out;
  CfgChecker checker(cfg, out);
  for (const SyntaxNode& node : root.children()) {
    if (syntax::ast::Item::cast(node)) checker.item(node);
  }
  return out;
}

}  // namespace kez::analysis
