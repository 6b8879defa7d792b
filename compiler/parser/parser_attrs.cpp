// Outer attributes `#[...]` and the documentation comments in front of items
// and their members.
#include <string>
#include <string_view>

#include "common/core/meta_literal.hpp"
#include "common/lex/grammar.hpp"
#include "common/lex/scan.hpp"
#include "common/text/white_space.hpp"
#include "compiler/parser/grammar_support.hpp"

namespace kez::parser {
namespace {

using lex::TokenKind;

using text::trim;

// A byte that is a whole character and not white space: ASCII other than
// the blanks. White space is either an ASCII blank or a character whose
// first byte is 0x80 or above.
bool plain_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x80 && byte != ' ' && (byte < '\t' || byte > '\r');
}

// `trim`, which decodes a character at each end to test it, without the
// decoding where both ends are plain bytes: the common case in comments.
std::string_view trim_text(std::string_view s) {
  if (!s.empty() && plain_byte(s.front()) && plain_byte(s.back())) return s;
  return trim(s);
}

// ---- literal values: the text rules live in common/core, shared with the
// language server; here only the error gets its position.

ParseResult<std::int64_t> read_int(Parser& p) {
  auto value = core::attribute_int(p.current_text());
  if (!value) return std::unexpected(p.error_here(std::move(value.error())));
  KEZ_PARSE_CHECK(p.bump());
  return *value;
}

ParseResult<std::string> read_float(Parser& p) {
  auto text = core::attribute_float(p.current_text());
  if (!text) return std::unexpected(p.error_here(std::move(text.error())));
  KEZ_PARSE_CHECK(p.bump());
  return std::move(*text);
}

// Meta items and values nest through parentheses and brackets without
// taking levels of the expression nesting budget. Their recursion is bounded
// by a depth of their own, capped at the same budget: the trees feed `cfg`
// evaluation in both programs, which walks them recursively.
class MetaReader {
 public:
  explicit MetaReader(Parser& p) : p_(p) {}

  ParseResult<core::MetaItem> item() {
    switch (p_.current_kind()) {
      case TokenKind::KwTrue:
      case TokenKind::KwFalse:
      case TokenKind::Int:
      case TokenKind::Float:
      case TokenKind::Str: {
        KEZ_PARSE_TRY(core::MetaValue value, literal());
        return core::MetaItem{core::MetaItem::Literal{std::move(value)}};
      }
      default:
        break;
    }
    KEZ_PARSE_TRY(std::string name, p_.parse_meta_path());
    if (p_.at(TokenKind::Eq)) {
      KEZ_PARSE_CHECK(p_.bump());
      KEZ_PARSE_TRY(core::MetaValue value, this->value());
      return core::MetaItem{core::MetaItem::NameValue{std::move(name), std::move(value)}};
    }
    if (!p_.at(TokenKind::LParen)) return core::MetaItem{core::MetaItem::Word{std::move(name)}};
    KEZ_PARSE_CHECK(enter());
    KEZ_PARSE_CHECK(p_.bump());
    core::MetaItem::List list{std::move(name), {}};
    while (!p_.at(TokenKind::RParen) && !p_.at(TokenKind::Eof)) {
      KEZ_PARSE_TRY(core::MetaItem inner, item());
      list.items.push_back(std::move(inner));
      KEZ_PARSE_TRY(bool comma, p_.accept(TokenKind::Comma));
      if (!comma) break;
    }
    KEZ_PARSE_CHECK(p_.expect(TokenKind::RParen));
    --depth_;
    return core::MetaItem{std::move(list)};
  }

  ParseResult<core::MetaValue> value() {
    switch (p_.current_kind()) {
      case TokenKind::KwTrue:
      case TokenKind::KwFalse:
      case TokenKind::Int:
      case TokenKind::Float:
      case TokenKind::Str:
        return literal();
      case TokenKind::Ident: {
        KEZ_PARSE_TRY(std::string path, p_.parse_meta_path());
        return core::MetaValue{core::MetaValue::Path{std::move(path)}};
      }
      case TokenKind::LBracket:
        break;
      default:
        return std::unexpected(p_.error_here("attribute value must be a literal, path, or homogeneous list"));
    }
    KEZ_PARSE_CHECK(enter());
    KEZ_PARSE_CHECK(p_.bump());
    core::MetaValue::List list;
    while (!p_.at(TokenKind::RBracket) && !p_.at(TokenKind::Eof)) {
      KEZ_PARSE_TRY(core::MetaValue element, value());
      list.items.push_back(std::move(element));
      KEZ_PARSE_TRY(bool comma, p_.accept(TokenKind::Comma));
      if (!comma) break;
    }
    KEZ_PARSE_CHECK(p_.expect(TokenKind::RBracket));
    --depth_;
    return core::MetaValue{std::move(list)};
  }

 private:
  // Called at the `(` or `[` that opens the next level.
  ParseResult<void> enter() {
    if (depth_ >= p_.nesting_budget()) {
      return std::unexpected(p_.error_here(
          "parser nesting budget exceeded (limit " + std::to_string(p_.nesting_budget()) + ")",
          core::DiagnosticCode::ParseResourceLimit));
    }
    ++depth_;
    return {};
  }

  ParseResult<core::MetaValue> literal() {
    switch (p_.current_kind()) {
      case TokenKind::KwTrue:
      case TokenKind::KwFalse: {
        const bool value = p_.at(TokenKind::KwTrue);
        KEZ_PARSE_CHECK(p_.bump());
        return core::MetaValue{core::MetaValue::Bool{value}};
      }
      case TokenKind::Int: {
        KEZ_PARSE_TRY(std::int64_t value, read_int(p_));
        return core::MetaValue{core::MetaValue::Int{value}};
      }
      case TokenKind::Float: {
        KEZ_PARSE_TRY(std::string text, read_float(p_));
        return core::MetaValue{core::MetaValue::Float{std::move(text)}};
      }
      default: {
        KEZ_PARSE_TRY(std::string text, p_.meta_string());
        return core::MetaValue{core::MetaValue::String{std::move(text)}};
      }
    }
  }

  Parser& p_;
  std::size_t depth_ = 0;
};


}  // namespace

ParseResult<std::vector<core::Attribute>> Parser::parse_outer_attributes() {
  std::vector<core::Attribute> attributes;
  while (at(TokenKind::Hash) && lookahead().kind == TokenKind::LBracket) {
    KEZ_PARSE_CHECK(expect(TokenKind::Hash));
    KEZ_PARSE_CHECK(expect(TokenKind::LBracket));
    KEZ_PARSE_TRY(core::MetaItem meta, parse_meta_item());
    KEZ_PARSE_CHECK(expect(TokenKind::RBracket));
    auto attribute = core::attribute_from_meta(std::move(meta));
    if (!attribute) return std::unexpected(error_here(std::move(attribute.error())));
    attributes.push_back(std::move(*attribute));
  }
  return attributes;
}

ParseResult<core::MetaItem> Parser::parse_meta_item() { return MetaReader(*this).item(); }

ParseResult<core::MetaValue> Parser::parse_meta_value() { return MetaReader(*this).value(); }

ParseResult<std::string> Parser::parse_meta_path() {
  KEZ_PARSE_TRY(std::string path, expect_meta_name());
  while (at(TokenKind::ColonColon)) {
    KEZ_PARSE_CHECK(bump());
    KEZ_PARSE_TRY(std::string segment, expect_meta_name());
    path += "::";
    path += segment;
  }
  return path;
}

ParseResult<std::string> Parser::expect_meta_name() {
  // Keywords other than the two boolean literals serve as names (`#[fn]`).
  const std::string_view text = current_text();
  if (!lex::is_meta_name(current_kind(), text)) {
    return std::unexpected(error_here("expected attribute identifier"));
  }
  std::string name(text);
  KEZ_PARSE_CHECK(bump());
  return name;
}

ParseResult<std::string> Parser::meta_string() {
  auto inner = at(TokenKind::Str) ? core::attribute_string(current_text())
                                  : core::attribute_string(std::string_view());
  if (!inner) return std::unexpected(error_here(std::move(inner.error())));
  KEZ_PARSE_CHECK(bump());
  return std::move(*inner);
}

std::optional<std::string> Parser::leading_documentation() const {
  if (!current().comment_before) return std::nullopt;
  const token::SourceRange& leading = current().leading;
  const std::string_view trivia = lexer().text().substr(leading.start, leading.len);
  // The trivia is walked token by token in place, and each piece joins the
  // text as it comes: a cut (a blank line, a plain comment) starts it over.
  // A token list and a list of pieces cost more than the rest together.
  std::string joined;
  bool any_piece = false;
  const auto add_piece = [&](std::string_view piece) {
    if (any_piece) joined += '\n';
    joined += piece;
    any_piece = true;
  };
  const auto* const begin = reinterpret_cast<const lex::scan::Byte*>(trivia.data());
  const auto* const end = begin + trivia.size();
  for (const lex::scan::Byte* at = begin; at < end;) {
    const lex::scan::Scanned token = lex::scan::scan_token(begin, at, end);
    const std::string_view text(reinterpret_cast<const char*>(at), static_cast<std::size_t>(token.end - at));
    at = token.end;
    if (token.kind == TokenKind::Whitespace) {
      if (tokenize::count_line_breaks(text) >= 2) {
        joined.clear();
        any_piece = false;
      }
      continue;
    }
    if (token.kind != TokenKind::LineComment && token.kind != TokenKind::BlockComment) continue;
    const std::string_view comment = trim_text(text);
    if (comment.starts_with("///")) {
      add_piece(trim_text(comment.substr(3)));
    } else if (comment.size() >= 5 && comment.starts_with("/**") && comment.ends_with("*/")) {
      add_piece(normalize_doc_comment(comment.substr(3, comment.size() - 5)));
    } else {
      joined.clear();
      any_piece = false;
    }
  }
  const std::string_view doc = trim_text(joined);
  if (doc.empty()) return std::nullopt;
  if (doc.size() == joined.size()) return joined;
  return std::string(doc);
}

std::string normalize_doc_comment(std::string_view inner) {
  std::string out;
  std::size_t at = 0;
  bool first = true;
  while (at < inner.size()) {
    std::size_t newline = inner.find('\n', at);
    const std::size_t stop = newline == std::string_view::npos ? inner.size() : newline;
    std::string_view line = trim_text(inner.substr(at, stop - at));
    while (!line.empty() && line.front() == '*') line.remove_prefix(1);
    line = trim_text(line);
    if (!first) out += '\n';
    out += line;
    first = false;
    at = newline == std::string_view::npos ? inner.size() : newline + 1;
  }
  return std::string(trim_text(out));
}

}  // namespace kez::parser
