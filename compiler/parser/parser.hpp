#pragma once
// The compiler's recursive-descent parser: its state, the primitives every
// grammar rule uses, and the parse error. One token of lookahead, no
// backtracking, no recovery: every operation returns its result or the
// first ParseError, and that error ends the parse of the file.
//
// The grammar lives in separate files, one per area, all as members of
// Parser declared below: parser_attrs.cpp (attributes, doc comments),
// parser_items.cpp (items, generics), parser_stmt.cpp (blocks, statements,
// control flow), parser_pattern.cpp, parser_type.cpp, parser_expr.cpp
// (operators, primary and postfix expressions) and parser_file.cpp (the
// entry functions and file loop). Helpers private to one file are free
// functions there taking a Parser&; the primitives are public for them.
//
// Neighbours: the parser reads tokens through compiler/parser/lexer
// (kez::lexer, one token of lookahead) over compiler/parser/tokenize
// (kez::tokenize, trivia runs and lines); the lexer proper is common/lex,
// the tree it builds compiler/ast.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/core/cfg.hpp"
#include "common/core/core.hpp"
#include "common/lex/lex.hpp"
#include "compiler/ast/ast.hpp"
#include "compiler/parser/lexer/lexer.hpp"

namespace kez::parser {

struct ParseError {
  // Carries the code, the parser's file id, the offending token's range and
  // one argument "message".
  core::StructuredDiagnostic diagnostic;
  std::string message;
  std::size_t line = 0;  // 1-based; 0 means no line

  // `location.file` names the file being parsed (a token's own range holds
  // file 0, so callers put the parser's file id there).
  static ParseError at_code(const token::SourceRange& location, core::DiagnosticCode code,
                            std::string message);
  // The fixed mapping of the cursor's error marks to parse errors.
  static ParseError from_cursor(const tokenize::CursorError& error, std::uint32_t file);
};

// "{line}: {message}", or the message alone when the line is 0.
std::string to_string(const ParseError& error);
std::ostream& operator<<(std::ostream& out, const ParseError& error);

// A parse error as the grammar rules hand it up: one pointer. The error is
// built on the one failing path only, so a rule's result need be no larger
// than its value, and a result without a value fits in two registers. Reads
// as the error it holds.
class ParseFailure {
 public:
  ParseFailure(ParseError error);
  ParseFailure(ParseFailure&& other) noexcept : error_(std::exchange(other.error_, nullptr)) {}
  ParseFailure& operator=(ParseFailure&& other) noexcept {
    std::swap(error_, other.error_);
    return *this;
  }
  ParseFailure(const ParseFailure&) = delete;
  ParseFailure& operator=(const ParseFailure&) = delete;
  // Only the test is inline; freeing the error is not. Every rule result
  // is destroyed, and with the error's whole destructor inside, the
  // result's destructor was left out of line: a call for each of them.
  ~ParseFailure() {
    if (error_ != nullptr) [[unlikely]] release(error_);
  }

  const ParseError& operator*() const { return *error_; }
  const ParseError* operator->() const { return error_; }
  operator const ParseError&() const { return *error_; }

 private:
  static void release(ParseError* error) noexcept;

  ParseError* error_;  // owned; empty only once moved from
};

template <class T>
using ParseResult = std::expected<T, ParseFailure>;
// What the entry functions hand to the rest of the compiler: the error
// itself, once per file.
template <class T>
using EntryResult = std::expected<T, ParseError>;

// True when the text starts with a lowercase letter or `_`: the pattern
// grammar's test for a binding.
bool starts_lowercase(std::string_view text);

// The normalised text inside a `/** ... */` comment.
std::string normalize_doc_comment(std::string_view inner);

class Parser {
 public:
  Parser(lexer::KezLexer lexer, std::uint32_t file, std::size_t nesting_budget);

  // Lexes the whole text without a budget and builds a parser over it: for
  // callers that parse a fragment (tests, tools). The text must outlive the
  // parser.
  static EntryResult<Parser> over_text(std::string_view text, std::uint32_t file,
                                       std::size_t nesting_budget);

  // ---- state
  const lexer::KezLexer& lexer() const { return lexer_; }
  lexer::KezLexer& lexer() { return lexer_; }
  const tokenize::CursorToken& current() const { return lexer_.current(); }
  const tokenize::CursorToken& lookahead() const { return lexer_.lookahead(); }
  lex::TokenKind current_kind() const { return lexer_.current().kind; }
  bool at(lex::TokenKind kind) const { return lexer_.current().kind == kind; }
  std::string_view current_text() const { return lexer_.current_text(); }
  std::uint32_t file() const { return file_; }
  std::size_t depth() const { return depth_; }
  std::size_t nesting_budget() const { return nesting_budget_; }

  // While set, a path followed by `{` is not a struct literal (conditions
  // of `if`, `while`, `match`, ...). Saved and restored by the rules that
  // change it.
  bool no_struct_literal = false;

  // ---- primitives
  // Every token passes through here: the common path is inline, the error
  // out of line. These primitives run once or more per token, and left to
  // itself the compiler keeps an out-of-line copy of each that most rules
  // call, so they are forced inline.
  [[gnu::always_inline]] ParseResult<void> bump() {
    auto moved = lexer_.bump();
    if (!moved) [[unlikely]] return std::unexpected(cursor_error(moved.error()));
    return {};
  }
  // Consumes the current token if it has `kind`; reports whether it did.
  [[gnu::always_inline]] ParseResult<bool> accept(lex::TokenKind kind) {
    if (!at(kind)) return false;
    if (auto moved = bump(); !moved) [[unlikely]] return std::unexpected(std::move(moved.error()));
    return true;
  }
  // Consumes a token of `kind` or fails with "expected `{}`, found `{}`".
  [[gnu::always_inline]] ParseResult<void> expect(lex::TokenKind kind) {
    if (at(kind)) [[likely]] return bump();
    return std::unexpected(expected_error(kind));
  }
  // An identifier or `self`, consumed; else "expected identifier, found `{}`".
  ParseResult<std::string> expect_ident();
  // The same, as a view into the source text (which outlives the parser):
  // for rules that build the name straight in the node that keeps it. Most
  // names pass through here, so it is inline.
  [[gnu::always_inline]] ParseResult<std::string_view> expect_ident_text() {
    if (!at(lex::TokenKind::Ident) && !at(lex::TokenKind::KwSelf)) [[unlikely]] {
      return std::unexpected(ident_error());
    }
    std::string_view name = current_text();
    if (auto moved = bump(); !moved) [[unlikely]] return std::unexpected(std::move(moved.error()));
    return name;
  }
  // The same, copied into `out`: for a name kept in a node already built,
  // which a returned string would reach only by one more move.
  ParseResult<void> expect_ident_into(std::string& out);

  // Makes an expression node: the next expression id, and a range from
  // `start` to the end of the last consumed token.
  ast::Expr mk(ast::ExprKind&& kind, std::size_t start, std::size_t line);
  // The same node built straight inside a successful ParseResult, for rules
  // that return it: the node is not moved again on the way out.
  ParseResult<ast::Expr> mk_result(ast::ExprKind&& kind, std::size_t start, std::size_t line);
  // The same, with the kind `K` built from `args` in its final place: an
  // expression kind is a large variant, and each move of one visits it.
  template <class K, class... Args>
  ParseResult<ast::Expr> make(std::size_t start, std::size_t line, Args&&... args) {
    ParseResult<ast::Expr> result(std::in_place);
    result->kind.emplace<K>(std::forward<Args>(args)...);
    stamp(*result, start, line);
    return result;
  }
  // Turns `node`, whose contents the arguments have already taken (it is a
  // leaf), into a node of kind `K` in place: how a postfix or operator chain
  // grows around its left operand.
  template <class K, class... Args>
  void remake(ast::Expr& node, std::size_t start, std::size_t line, Args&&... args) {
    node.kind.emplace<K>(std::forward<Args>(args)...);
    stamp(node, start, line);
  }
  ast::TypeId next_type_id();
  ast::PatternId next_pattern_id();
  ast::TraitRefId next_trait_ref_id();
  ast::GenericParamId next_generic_param_id();

  // Runs `step` one nesting level deeper; fails with code 6 when the depth
  // has already reached the budget. `step` returns a ParseResult.
  template <class Step>
  auto with_nesting(Step&& step) -> std::invoke_result_t<Step&> {
    if (depth_ >= nesting_budget_) return std::unexpected(nesting_exceeded());
    // The step's result becomes this function's result in place: a named
    // local beside the early return above would be moved out instead.
    NestingLevel level(depth_);
    return step();
  }

  // Elements of the lists being parsed (call arguments, statements of a
  // block, match arms, type arguments, ...), a nested list above the list it
  // stands in. A finished list is moved out at its exact size, so the tree
  // keeps no spare capacity and growing a list moves nothing but this stack.
  template <class T>
  class PendingList;
  template <class T>
  PendingList<T> start_list();

  // True when a blank line stands in the trivia before the current token.
  bool blank_line_before_current() const;

  // Location of the current token, with the parser's file id: the range to
  // keep in the tree (the cursor's own ranges hold file 0, which costs the
  // tokenizer nothing to write).
  token::SourceRange current_location() const {
    token::SourceRange location = current().range;
    location.file = file_;
    return location;
  }
  // An error of `code` at the current token.
  ParseError error_here(std::string message,
                        core::DiagnosticCode code = core::DiagnosticCode::ParseUnexpectedToken) const;
  // Display text of the current token's kind, for "found `{}`".
  std::string_view found() const;

  // ---- attributes and doc comments
  ParseResult<std::vector<core::Attribute>> parse_outer_attributes();
  ParseResult<core::MetaItem> parse_meta_item();
  ParseResult<core::MetaValue> parse_meta_value();
  ParseResult<std::string> parse_meta_path();
  ParseResult<std::string> expect_meta_name();
  ParseResult<std::string> meta_string();
  std::optional<std::string> leading_documentation() const;

  // ---- items, generics
  // An item into `item`, which the caller keeps where the item will stay
  // (an item moved into place walks its whole declaration, and destroying
  // the moved-from one walks it again). On an error `item` holds a part.
  ParseResult<void> parse_item_into(ast::Item& item, std::optional<std::string> doc);
  ParseResult<ast::FnDecl> parse_fn();
  // The same into a declaration the caller holds (the item or the impl's
  // method list), which a returned one would reach only by moves.
  ParseResult<void> parse_fn_into(ast::FnDecl& fn);
  ParseResult<std::vector<ast::Field>> parse_field_list();
  ParseResult<std::vector<ast::GenericParam>> parse_generics();
  // With `plain_args`, each argument at the outer level adds its text when
  // it is a single identifier and "" otherwise.
  ParseResult<void> skip_generics(std::vector<std::string>* plain_args = nullptr);
  // The type arguments of an impl's self type, read as types; `plain_args`
  // as `skip_generics` gives them.
  ParseResult<void> parse_type_arguments(std::vector<std::string>& plain_args, std::vector<ast::Type>& types);
  // Bounds on `generics` merge into them; with `owner`, the generics of
  // the impl or trait around a method, bounds on one of those are kept in
  // `owner_bounds` instead.
  ParseResult<void> parse_where(std::vector<ast::GenericParam>& generics,
                                const std::vector<ast::GenericParam>* owner = nullptr,
                                std::vector<ast::GenericParam>* owner_bounds = nullptr);
  // The generics of the impl or trait whose method is read next; taken
  // (and cleared) by that method's signature.
  const std::vector<ast::GenericParam>* method_owner_generics = nullptr;

  // ---- blocks, statements, control flow
  ParseResult<ast::Block> parse_block();
  ParseResult<ast::Block> parse_block_inner();
  ParseResult<ast::Stmt> parse_let();
  ParseResult<ast::Stmt> parse_while();
  ParseResult<ast::Stmt> parse_for();
  ParseResult<ast::Stmt> parse_return();
  ParseResult<ast::Expr> parse_if();
  // Empty when the current token is not `else`.
  ParseResult<ast::Box<ast::ElseBranch>> parse_else();
  ParseResult<ast::Expr> parse_match();
  ParseResult<ast::Expr> parse_cond();

  // ---- patterns and types
  ParseResult<ast::Pattern> parse_pattern();
  ParseResult<ast::Expr> parse_pattern_literal();
  ParseResult<ast::Type> parse_type();

  // ---- expressions
  ParseResult<ast::Expr> parse_expr();
  ParseResult<ast::Expr> parse_expr_allow_struct();
  ParseResult<ast::Expr> parse_bin(std::uint8_t min_level);
  ParseResult<ast::Expr> parse_unary();
  ParseResult<std::vector<std::pair<std::string, ast::Expr>>> parse_struct_lit_fields();
  ParseResult<ast::Expr> parse_map_literal(std::size_t start, std::size_t line);
  ParseResult<std::vector<ast::Expr>> parse_call_args();

 private:
  // The bodies of parse_expr, parse_bin and parse_unary once the caller has
  // checked the budget for every level they enter before reading a token.
  // Inlined into those (all in parser_expr.cpp), so that an expression costs
  // one call per rule it recurses through rather than one per level.
  [[gnu::always_inline]] inline ParseResult<ast::Expr> expr_level();
  [[gnu::always_inline]] inline ParseResult<ast::Expr> bin_level(std::uint8_t min_level);
  [[gnu::always_inline]] inline ParseResult<ast::Expr> unary_level();

  ParseError nesting_exceeded() const;
  ParseError cursor_error(const tokenize::CursorError& error) const;
  // "expected `{kind}`, found `{}`" at the current token.
  ParseError expected_error(lex::TokenKind kind) const;
  // "expected identifier, found `{}`" at the current token.
  ParseError ident_error() const;
  // Gives a finished node the next expression id and its range. Every
  // expression passes through here, so it is inline.
  [[gnu::always_inline]] void stamp(ast::Expr& node, std::size_t start, std::size_t line) {
    if (next_expr_ == kLastId) [[unlikely]] id_overflow("expression ID overflow");
    node.id = {file_, next_expr_++};
    node.range = node_range(start, line);
  }
  // From `start` to the end of the last consumed token.
  [[gnu::always_inline]] token::SourceRange node_range(std::size_t start, std::size_t line) const {
    std::size_t len = 0;
    if (const auto& previous = lexer_.previous(); previous && previous->end() >= start) {
      len = previous->end() - start;
    }
    // Every expression passes through here: the common case is built in
    // place, and only values beyond 32 bits take the out-of-line checks
    // (which stop, or hold a line at the largest value).
    constexpr std::size_t kMax = 0xFFFF'FFFFu;
    if ((start | len | line) > kMax || len > kMax - start) [[unlikely]] {
      return token::SourceRange::at(start, len, line, file_);
    }
    return token::SourceRange{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(len),
                              static_cast<std::uint32_t>(line), file_};
  }
  // Unreachable under the token budget; a stop rather than a diagnostic.
  static constexpr std::uint32_t kLastId = 0xFFFF'FFFFu;
  [[noreturn]] static void id_overflow(std::string_view message);

  // One level deeper for the scope of a nested step.
  class NestingLevel {
   public:
    explicit NestingLevel(std::size_t& depth) : depth_(depth) { ++depth_; }
    ~NestingLevel() { --depth_; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;

   private:
    std::size_t& depth_;
  };

  std::vector<ast::Expr> pending_exprs_;
  std::vector<ast::Stmt> pending_stmts_;
  std::vector<ast::MatchArm> pending_arms_;
  std::vector<ast::Type> pending_types_;
  std::vector<std::pair<std::string, ast::Expr>> pending_fields_;
  std::vector<ast::ClosureParam> pending_closure_params_;

  lexer::KezLexer lexer_;
  std::size_t nesting_budget_;
  std::size_t depth_ = 0;
  std::uint32_t file_;
  std::uint32_t next_expr_ = 0;
  std::uint32_t next_pattern_ = 0;
  std::uint32_t next_type_ = 0;
  std::uint32_t next_trait_ref_ = 0;
  std::uint32_t next_generic_param_ = 0;
};

// One list on the parser's pending stack. Whatever is still pending when it
// goes out of scope (a failed parse) is dropped with it.
template <class T>
class Parser::PendingList {
 public:
  explicit PendingList(std::vector<T>& stack) : stack_(stack), base_(stack.size()) {}
  ~PendingList() { drop(); }
  PendingList(const PendingList&) = delete;
  PendingList& operator=(const PendingList&) = delete;

  void push_back(T&& value) { stack_.push_back(std::move(value)); }
  template <class... Args>
  void emplace_back(Args&&... args) {
    stack_.emplace_back(std::forward<Args>(args)...);
  }

  bool empty() const { return stack_.size() == base_; }

  std::vector<T> take() {
    const auto first = stack_.begin() + static_cast<std::ptrdiff_t>(base_);
    std::vector<T> out(std::make_move_iterator(first), std::make_move_iterator(stack_.end()));
    drop();
    return out;
  }
  // The same as a fixed list, whose block the elements reach in one move.
  ast::List<T> take_list() {
    T* const first = stack_.data() + base_;
    ast::List<T> out(std::make_move_iterator(first), std::make_move_iterator(stack_.data() + stack_.size()));
    drop();
    return out;
  }

 private:
  void drop() { stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(base_), stack_.end()); }

  std::vector<T>& stack_;
  std::size_t base_;
};

template <class T>
Parser::PendingList<T> Parser::start_list() {
  if constexpr (std::is_same_v<T, ast::Expr>) {
    return PendingList<T>(pending_exprs_);
  } else if constexpr (std::is_same_v<T, ast::Stmt>) {
    return PendingList<T>(pending_stmts_);
  } else if constexpr (std::is_same_v<T, ast::MatchArm>) {
    return PendingList<T>(pending_arms_);
  } else if constexpr (std::is_same_v<T, ast::Type>) {
    return PendingList<T>(pending_types_);
  } else if constexpr (std::is_same_v<T, ast::ClosureParam>) {
    return PendingList<T>(pending_closure_params_);
  } else {
    static_assert(std::is_same_v<T, std::pair<std::string, ast::Expr>>, "no pending stack for this element");
    return PendingList<T>(pending_fields_);
  }
}

// ---- file entry (the driver, module discovery and the standard-library
// loader call this once per file with the budgets below)
EntryResult<ast::Program> parse_with_semantic_file_and_budget(std::string_view text, std::uint32_t file,
                                                             std::size_t token_budget,
                                                             std::size_t nesting_budget);
EntryResult<ast::Program> parse_token_stream_with_file(std::vector<lex::LexToken> tokens,
                                                       std::string_view text, std::uint32_t file,
                                                       std::size_t token_budget,
                                                       std::size_t nesting_budget);

// The budgets every source file of a program is parsed under, the root
// file, its modules and the standard library's declarations alike.
inline constexpr std::size_t kFileTokenBudget = 1'000'000;
inline constexpr std::size_t kFileNestingBudget = 512;

}  // namespace kez::parser
