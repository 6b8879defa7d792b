#pragma once
// Compact renderings of trees and errors for the syntax tests.
#include <string>
#include <vector>

#include "server/syntax/parser.hpp"

namespace kez::syntax::testing {

// Nodes as `Kind(children)`, significant tokens as their text, trivia left
// out: `fn f() {}` is `SourceFile(FnDecl(fn f ( ) Block({ })))`.
inline std::string shape(const SyntaxNode& node) {
  std::string out;
  bool need_space = false;
  for (const auto& ev : node.preorder_with_tokens()) {
    const SyntaxElement& e = ev.element;
    if (e.is_token()) {
      if (ev.kind == WalkEventKind::Leave || is_trivia(e.kind())) continue;
      if (need_space) out += ' ';
      out += e.as_token()->text();
      need_space = true;
      continue;
    }
    if (ev.kind == WalkEventKind::Enter) {
      if (need_space) out += ' ';
      out += kind_name(e.kind());
      out += '(';
      need_space = false;
    } else {
      out += ')';
      need_space = true;
    }
  }
  return out;
}

// "offset code message" per error, joined by "; ".
inline std::string errors_text(const std::vector<ParseError>& errors) {
  std::string out;
  for (const ParseError& e : errors) {
    if (!out.empty()) out += "; ";
    out += std::to_string(e.offset) + " " + std::to_string(static_cast<int>(e.code)) + " " + e.message;
  }
  return out;
}

inline std::string joined_text(const SyntaxNode& root) {
  std::string out;
  for (const SyntaxToken& t : root.tokens()) out += t.text();
  return out;
}

}  // namespace kez::syntax::testing
