#include "server/ide/diagnostics.hpp"

#include <algorithm>
#include <tuple>

#include "server/ide/host.hpp"
#include "server/syntax/ast.hpp"

namespace kez::ide {

namespace {

// Codes order with "none" first.
std::uint32_t code_rank(const std::optional<core::DiagnosticCode>& code) {
  return code ? static_cast<std::uint32_t>(*code) + 1 : 0;
}

}  // namespace

bool diagnostic_less(const Diagnostic& a, const Diagnostic& b) {
  auto key = [](const Diagnostic& d) {
    return std::make_tuple(d.file, d.range.start, d.range.end, code_rank(d.code), d.diagnostic_class);
  };
  if (key(a) != key(b)) return key(a) < key(b);
  return a.message < b.message;
}

bool diagnostic_duplicates(const Diagnostic& a, const Diagnostic& b) {
  return a.file == b.file && a.range == b.range && a.code == b.code && a.diagnostic_class == b.diagnostic_class;
}

void sort_and_dedup(std::vector<Diagnostic>& diagnostics) {
  std::stable_sort(diagnostics.begin(), diagnostics.end(), diagnostic_less);
  diagnostics.erase(std::unique(diagnostics.begin(), diagnostics.end(), diagnostic_duplicates), diagnostics.end());
}

core::TextRange named_range(const syntax::SyntaxNode& node) {
  if (auto name = syntax::ast::token(node, syntax::SyntaxKind::Ident)) return name->text_range();
  return node.text_range();
}

void suppress_cascade(std::vector<Diagnostic>& diagnostics, std::string_view text) {
  std::vector<std::uint32_t> line_starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') line_starts.push_back(static_cast<std::uint32_t>(i + 1));
  }
  auto line_of = [&](const Diagnostic& d) {
    auto after = std::upper_bound(line_starts.begin(), line_starts.end(), d.range.start);
    return static_cast<std::size_t>(after - line_starts.begin()) - 1;
  };
  std::vector<std::size_t> syntax_lines;
  for (const Diagnostic& d : diagnostics) {
    if (d.diagnostic_class == DiagnosticClass::Syntax) syntax_lines.push_back(line_of(d));
  }
  if (syntax_lines.empty()) return;
  std::sort(syntax_lines.begin(), syntax_lines.end());
  std::erase_if(diagnostics, [&](const Diagnostic& d) {
    return d.diagnostic_class != DiagnosticClass::Syntax &&
           std::binary_search(syntax_lines.begin(), syntax_lines.end(), line_of(d));
  });
}

std::vector<Diagnostic> parse_diagnostics(const syntax::Parse& parse, std::string_view text, analysis::FileId file) {
  std::vector<Diagnostic> out;
  const auto end = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), UINT32_MAX));
  for (const syntax::ParseError& error : parse.errors) {
    std::uint32_t at = std::min(error.offset, end);
    out.push_back(Diagnostic{"parse error: " + error.message, core::TextRange(at, at), file, error.code,
                             DiagnosticClass::Syntax});
  }
  return out;
}

namespace {

// Only a block with nothing but trivia, or no block at all, is empty: the
// parser wraps every expression of a block in a statement.
bool has_body(const syntax::SyntaxNode& node) {
  for (const syntax::SyntaxNode& child : node.children()) {
    if (child.kind() != syntax::SyntaxKind::Block) continue;
    for (const syntax::SyntaxNode& inner : child.children()) {
      if (syntax::ast::Stmt::cast(inner)) return true;
    }
    return false;
  }
  return false;
}

std::string name_or_missing(const syntax::SyntaxNode& node) {
  if (auto name = syntax::ast::token(node, syntax::SyntaxKind::Ident)) return std::string(name->text());
  return "<missing>";
}

Diagnostic declaration_error(std::string message, core::TextRange range, analysis::FileId file) {
  return Diagnostic{std::move(message), range, file, core::DiagnosticCode::NameInvalidDeclaration,
                    DiagnosticClass::Syntax};
}

}  // namespace

std::vector<Diagnostic> declaration_file_diagnostics(const syntax::SyntaxNode& root, analysis::FileId file) {
  std::vector<Diagnostic> out;
  for (const syntax::SyntaxNode& child : root.children()) {
    if (!syntax::ast::Stmt::cast(child)) continue;
    out.push_back(declaration_error("declaration files cannot contain top-level executable statements",
                                    child.text_range(), file));
    break;
  }
  for (const syntax::SyntaxNode& child : root.children()) {
    switch (child.kind()) {
      case syntax::SyntaxKind::FnDecl:
        if (has_body(child)) {
          out.push_back(declaration_error(
              "function `" + name_or_missing(child) + "` in a declaration file must have an empty body",
              named_range(child), file));
        }
        break;
      case syntax::SyntaxKind::TraitDecl:
        for (const syntax::SyntaxNode& method : child.children()) {
          if (method.kind() != syntax::SyntaxKind::TraitMethodSig || !has_body(method)) continue;
          out.push_back(declaration_error(
              "trait method `" + name_or_missing(method) + "` in a declaration file must have an empty body",
              named_range(method), file));
        }
        break;
      case syntax::SyntaxKind::ImplDecl:
        for (const syntax::SyntaxNode& method : child.children()) {
          if (method.kind() != syntax::SyntaxKind::FnDecl || !has_body(method)) continue;
          out.push_back(declaration_error(
              "method `" + name_or_missing(method) + "` in a declaration file must have an empty body",
              named_range(method), file));
        }
        break;
      default:
        break;
    }
  }
  return out;
}

std::vector<Diagnostic> fast_diagnostics(const Analysis& analysis, const analysis::DefMap& def_map,
                                         analysis::FileId file) {
  const analysis::BaseDb& db = analysis.db();
  analysis::FileText text = db.file_text(file);
  if (!text) return {};
  auto parse = db.parse(file);
  std::vector<Diagnostic> out = parse_diagnostics(*parse, *text, file);
  // Only files stored as declaration files follow their rules; a workspace
  // file of any name does not.
  if (db.vfs().file_kind(file) == analysis::kDeclarationFile) {
    std::vector<Diagnostic> declarations = declaration_file_diagnostics(parse->root, file);
    out.insert(out.end(), declarations.begin(), declarations.end());
  }
  // The findings of each body owner of `def_map` in this file (inference,
  // then the body lints) and the unused-function lint join here once bodies
  // are inferred and linted; the definitions walked are those of `def_map`.
  (void)def_map;
  sort_and_dedup(out);
  suppress_cascade(out, *text);
  return out;
}

std::vector<Diagnostic> diagnostics_in_project(const Analysis& analysis, analysis::ProjectId project,
                                               analysis::FileId file) {
  auto def_map = analysis.db().project_def_map(project);
  if (!def_map || !def_map->module_for_file(file)) return {};
  std::vector<Diagnostic> out = fast_diagnostics(analysis, *def_map, file);
  // The annotation checks of the file are appended here, after cascade
  // suppression, once they exist.
  sort_and_dedup(out);
  return out;
}

}  // namespace kez::ide
