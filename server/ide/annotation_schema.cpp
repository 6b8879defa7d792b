#include "server/ide/annotation_schema.hpp"

#include <vector>

#include "server/ide/host.hpp"
#include "server/ide/join.hpp"

namespace kez::ide::completion {

namespace {

using syntax::SyntaxKind;
using syntax::SyntaxNode;
namespace ast = syntax::ast;

// The declaration's attributes as core records, in source order; those that
// do not lower are left out rather than ending the read.
std::vector<core::Attribute> schema_attributes(const ast::AnnotationDecl& decl) {
  std::vector<core::Attribute> out;
  for (const SyntaxNode& child : decl.syntax().children()) {
    auto attribute = ast::Attribute::cast(child);
    if (!attribute) continue;
    auto converted = attribute->to_core();
    if (converted) out.push_back(std::move(*converted));
  }
  return out;
}

const core::Attribute* first_named(const std::vector<core::Attribute>& attributes, std::string_view name) {
  for (const core::Attribute& attribute : attributes) {
    if (attribute.name == name) return &attribute;
  }
  return nullptr;
}

// The bare-word arguments of the first `targets` attribute, as written.
std::vector<std::string> target_words(const std::vector<core::Attribute>& attributes) {
  std::vector<std::string> words;
  const core::Attribute* targets = first_named(attributes, "targets");
  if (!targets) return words;
  for (const core::MetaItem& arg : targets->args) {
    if (const auto* word = std::get_if<core::MetaItem::Word>(&arg.kind)) words.push_back(word->name);
  }
  return words;
}

// kezc reads every `retention` in order and keeps the last one set, so a
// declaration written with two is kept as its second says.
std::string retention(const std::vector<core::Attribute>& attributes) {
  std::string kept = "build";
  for (const core::Attribute& attribute : attributes) {
    if (attribute.name != "retention" || attribute.args.empty()) continue;
    if (const auto* word = std::get_if<core::MetaItem::Word>(&attribute.args.front().kind)) kept = word->name;
  }
  return kept;
}

// The node's text without the trivia at either end; empty when the node
// holds no significant token (a type the parser expected but did not find).
std::string_view written_text(const SyntaxNode& node) {
  auto tokens = ast::significant_tokens(node);
  auto first = tokens.next();
  if (!first) return {};
  core::TextRange last = first->text_range();
  while (auto next = tokens.next()) last = next->text_range();
  const std::string_view whole = node.text();
  const std::uint32_t base = node.text_range().start;
  return whole.substr(first->text_range().start - base, last.end - first->text_range().start);
}

std::string parameter_text(const SyntaxNode& param) {
  const auto decl = ast::ParamDecl::cast(param);
  return decl->name_text().value_or("?") + ": " + parameter_type_text(param);
}

}  // namespace

bool is_builtin_attribute(std::string_view name) {
  return name == "cfg" || name == "cfg_attr" || name == "targets" || name == "retention" || name == "repeatable";
}

std::vector<std::string> attribute_path_segments(std::string_view name) {
  std::vector<std::string> segments;
  for (;;) {
    const std::size_t at = name.find("::");
    segments.emplace_back(name.substr(0, at));
    if (at == std::string_view::npos) return segments;
    name.remove_prefix(at + 2);
  }
}

std::string parameter_type_text(const SyntaxNode& param) {
  std::string_view type;
  if (auto node = ast::child<ast::Type>(param)) type = written_text(node->syntax());
  return std::string(type.empty() ? std::string_view("?") : type);
}

std::optional<ast::AnnotationDecl> find_annotation_declaration(const SyntaxNode& root, core::TextRange name_range) {
  for (const auto& event : root.preorder()) {
    if (event.kind != syntax::WalkEventKind::Enter) continue;
    auto decl = ast::AnnotationDecl::cast(event.element);
    if (!decl) continue;
    auto name = decl->name();
    if (name && name->text_range() == name_range) return decl;
  }
  return std::nullopt;
}

std::optional<std::string_view> annotation_target_kind(const ast::Attribute& attribute) {
  auto item = attribute.syntax().parent();
  if (!item) return std::nullopt;
  switch (item->kind()) {
    case SyntaxKind::AnnotationDecl: return "annotation";
    case SyntaxKind::FnDecl: {
      auto owner = item->parent();
      return owner && owner->kind() == SyntaxKind::ImplDecl ? "method" : "function";
    }
    case SyntaxKind::TraitMethodSig: return "method";
    case SyntaxKind::StructDecl: return "struct";
    case SyntaxKind::EnumDecl: return "enum";
    case SyntaxKind::FieldDecl: return "field";
    case SyntaxKind::EnumVariant: return "variant";
    case SyntaxKind::ExternFnDecl: return "extern_function";
    default: return std::nullopt;
  }
}

std::set<std::string> schema_targets(const ast::AnnotationDecl& decl) {
  const std::vector<std::string> words = target_words(schema_attributes(decl));
  return std::set<std::string>(words.begin(), words.end());
}

std::string signature_text(std::string_view name, const std::optional<ast::AnnotationDecl>& decl) {
  std::string out = "annotation ";
  out += name;
  if (!decl) return out;
  std::vector<std::string> params;
  for (const SyntaxNode& child : decl->params()) {
    if (child.kind() == SyntaxKind::ParamDecl) params.push_back(parameter_text(child));
  }
  out += "(" + join(params) + ")";
  return out;
}

std::string hover_text(std::string_view name, const std::optional<ast::AnnotationDecl>& decl) {
  std::string out = signature_text(name, decl);
  if (!decl) return out;
  const std::vector<core::Attribute> attributes = schema_attributes(*decl);
  std::string targets = join(target_words(attributes));
  if (targets.empty()) targets = "<none>";
  const bool repeatable = first_named(attributes, "repeatable") != nullptr;
  out += "\ntargets: " + targets;
  out += "\nretention: " + retention(attributes);
  out += std::string("\nrepeatable: ") + (repeatable ? "true" : "false");
  return out;
}

// The declaration is found by the definition's name range: that is where
// its name token stands, while the definition's whole range covers the
// attributes and the parameters too and matches no token.
std::optional<ast::AnnotationDecl> annotation_declaration(const Analysis& analysis,
                                                          const analysis::Definition& definition) {
  const analysis::FileId file = definition.name_range.file;
  // The parse refuses files the database does not hold.
  if (analysis.db().file_text(file) == nullptr) return std::nullopt;
  const auto parse = analysis.db().parse(file);
  auto decl = find_annotation_declaration(parse->root, definition.name_range.range);
  // The handle keeps the tree alive once `parse` is gone.
  return decl;
}

std::set<std::string> annotation_schema_targets(const Analysis& analysis, const analysis::Definition& definition) {
  auto decl = annotation_declaration(analysis, definition);
  if (!decl) return {};
  return schema_targets(*decl);
}

std::string annotation_signature(const Analysis& analysis, const analysis::Definition& definition) {
  return signature_text(definition.name, annotation_declaration(analysis, definition));
}

std::string annotation_hover_text(const Analysis& analysis, const analysis::Definition& definition) {
  return hover_text(definition.name, annotation_declaration(analysis, definition));
}

}  // namespace kez::ide::completion
