// The editor parser: one forward pass over the lexer's tokens, trivia
// included, with one token of lookahead (two for `#[`). Every token is
// appended to the tree exactly once. Trivia go into whatever node is open
// when the next significant token is consumed, which fixes where comments
// land: nodes opened before their first token hold the trivia in front of
// it, nodes wrapped at a checkpoint start at their first significant token.
#include "server/syntax/parser.hpp"

#include <ostream>
#include <span>
#include <utility>

#include "common/core/stop.hpp"
#include "common/lex/grammar.hpp"
#include "common/lex/lex.hpp"
#include "server/syntax/separators.hpp"

namespace kez::syntax {
namespace {

using K = SyntaxKind;
using T = lex::TokenKind;
using Code = core::DiagnosticCode;

constexpr std::uint32_t NO_TOKEN = 0xFFFF'FFFFu;

bool is_literal(T kind) {
  return kind == T::KwTrue || kind == T::KwFalse || kind == T::Int || kind == T::Float || kind == T::Str;
}

class Parser {
 public:
  Parser(std::string_view text, std::span<const lex::LexToken> tokens) : text_(text), tokens_(tokens) {
    builder_.reserve(text.size(), tokens_.size());
  }

  Parse run() {
    for (const lex::LexToken& t : tokens_) {
      if (t.has_error()) errors_.push_back(lexer_error(t));
    }
    builder_.start_node(K::SourceFile);
    file_loop();
    builder_.finish_node();
    SyntaxNode root = builder_.finish();
    if (root.kind() != K::SourceFile) {
      core::internal_stop("parser invariant: source_file always builds a SourceFile root");
    }
    return Parse{std::move(errors_), std::move(root)};
  }

 private:
  // ---- token model

  std::uint32_t count() const { return static_cast<std::uint32_t>(tokens_.size()); }

  // Index of the first significant token at or after the position, or
  // NO_TOKEN. Cached for the current position.
  std::uint32_t peek_index() {
    if (peek_for_ != pos_) {
      peek_for_ = pos_;
      std::uint32_t i = pos_;
      while (i < count() && lex::is_trivia(tokens_[i].kind)) ++i;
      peek_ = (i < count() && tokens_[i].kind != T::Eof) ? i : NO_TOKEN;
    }
    return peek_;
  }
  bool at_end() { return peek_index() == NO_TOKEN; }
  // The peeked kind; Eof stands for "no token".
  T peek() {
    const std::uint32_t i = peek_index();
    return i == NO_TOKEN ? T::Eof : tokens_[i].kind;
  }
  bool at(T kind) { return peek() == kind; }
  std::string_view current_text() {
    const std::uint32_t i = peek_index();
    return i == NO_TOKEN ? std::string_view() : tokens_[i].text(text_);
  }
  // The significant token after the peeked one.
  T peek_second() {
    const std::uint32_t i = peek_index();
    if (i == NO_TOKEN) return T::Eof;
    for (std::uint32_t j = i + 1; j < count(); ++j) {
      if (!lex::is_trivia(tokens_[j].kind)) return tokens_[j].kind;
    }
    return T::Eof;
  }
  bool at_ident_or_self() { return at(T::Ident) || at(T::KwSelf); }

  void push_tok(std::uint32_t i) {
    const lex::LexToken& t = tokens_[i];
    builder_.token(from_token_kind(t.kind), t.text(text_));
  }
  // Appends the trivia before the next significant token (all that remain
  // when none does).
  void push_trivia() {
    const std::uint32_t i = peek_index();
    const std::uint32_t stop = i == NO_TOKEN ? count() : i;
    while (pos_ < stop) push_tok(pos_++);
  }
  void bump() {
    push_trivia();
    if (pos_ < count()) push_tok(pos_++);
  }
  bool accept(T kind) {
    if (!at(kind)) return false;
    bump();
    return true;
  }
  void expect(T kind) {
    if (accept(kind)) return;
    const bool closing = kind == T::Gt || kind == T::RParen || kind == T::RBrace || kind == T::RBracket;
    error(closing ? Code::ParseMissingDelimiter : Code::ParseUnexpectedToken,
          "expected `" + std::string(lex::user_string(kind)) + "`" + found());
  }
  void expect_ident() {
    if (at_ident_or_self()) {
      bump();
    } else {
      error(Code::ParseUnexpectedToken, "expected identifier" + found());
    }
  }
  // The tail kezc's parser gives a message that names the token it stopped
  // at: the kind's display text, `<eof>` when only trivia remain.
  std::string found() { return ", found `" + std::string(lex::user_string(peek())) + "`"; }
  std::uint32_t error_offset() {
    const std::uint32_t i = peek_index();
    return i == NO_TOKEN ? static_cast<std::uint32_t>(text_.size()) : tokens_[i].start;
  }
  void error(Code code, std::string message) {
    errors_.push_back(ParseError{std::move(message), error_offset(), code});
  }
  void error_bump() {
    if (at_end()) return;
    builder_.start_node(K::ErrorNode);
    bump();
    builder_.finish_node();
  }
  void wrap(TreeBuilder::Checkpoint cp, K kind) {
    builder_.start_node_at(cp, kind);
    builder_.finish_node();
    note_finished(cp, kind);
  }
  // The last node finished at a checkpoint: of the nodes that start there,
  // the outermost is finished last.
  void note_finished(TreeBuilder::Checkpoint cp, K kind) { last_finished_ = {cp.pending, kind}; }
  // Whether a significant token was consumed since `before` (a peek index).
  bool progressed(std::uint32_t before) const { return before == NO_TOKEN ? false : pos_ > before; }

  static ParseError lexer_error(const lex::LexToken& t) {
    switch (t.error) {
      case lex::LexErrorKind::UnknownCharacter: return {"unknown character", t.start, Code::ParseUnexpectedToken};
      case lex::LexErrorKind::UnterminatedString:
        return {"unterminated string", t.start, Code::ParseUnterminatedString};
      case lex::LexErrorKind::UnterminatedBlockComment:
        return {"unterminated block comment", t.start, Code::ParseUnterminatedComment};
      case lex::LexErrorKind::UnterminatedLuaBlock:
        return {"unterminated lua block", t.start, Code::ParseUnexpectedToken};
      default: core::internal_stop("lexer token carries an unknown error mark");
    }
  }

  // ---- nesting budget

  // One level of a recursive construct. Past the budget the construct is
  // not parsed: its tokens up to the next closing delimiter, `;` or `,` at
  // its own bracket depth are kept as error nodes, and the one error names
  // the budget.
  //
  // Levels are taken where kezc's parser takes them, so that the editor
  // reports the limit on exactly the inputs the build refuses: every block,
  // pattern, pattern literal (and each `-` inside one) and type; three per
  // expression (the expression, its binary level and its first operand);
  // two more per right operand of a binary or range operator and one more
  // per prefix operator. Attribute lists count on a depth of their own, one
  // per `(` or `[` that opens a nested list.
  class Level {
   public:
    explicit Level(Parser& p) : Level(p, p.depth_) {}
    Level(Parser& p, std::uint32_t& depth) : p_(p), depth_(depth), ok_(depth < PARSER_NESTING_BUDGET) {
      if (ok_) {
        ++depth_;
      } else {
        p_.skip_too_deep();
      }
    }
    ~Level() {
      if (ok_) --depth_;
    }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
    bool ok() const { return ok_; }

   private:
    Parser& p_;
    std::uint32_t& depth_;
    bool ok_;
  };

  void skip_too_deep() {
    error(Code::ParseResourceLimit,
          "parser nesting budget exceeded (limit " + std::to_string(PARSER_NESTING_BUDGET) + ")");
    std::uint32_t balance = 0;
    for (;;) {
      const T k = peek();
      if (k == T::Eof) break;
      const bool closing = k == T::RParen || k == T::RBracket || k == T::RBrace;
      if (balance == 0 && (closing || k == T::Semi || k == T::Comma)) break;
      if (k == T::LParen || k == T::LBracket || k == T::LBrace) ++balance;
      if (closing) --balance;
      error_bump();
    }
  }

  // Sets the no-struct-literal flag for one sub-parse.
  class StructFlag {
   public:
    StructFlag(Parser& p, bool value) : p_(p), saved_(p.no_struct_literal_) { p_.no_struct_literal_ = value; }
    ~StructFlag() { p_.no_struct_literal_ = saved_; }
    StructFlag(const StructFlag&) = delete;
    StructFlag& operator=(const StructFlag&) = delete;

   private:
    Parser& p_;
    bool saved_;
  };

  // ---- list shapes

  template <class F>
  void separated_list(T close, F element) {
    while (!at_end() && !at(close)) {
      element();
      if (!accept(T::Comma)) break;
    }
    expect(close);
  }

  template <class F>
  void open_list(T close, F element) {
    // A run of tokens no element can start is reported at its first token
    // only: each later one would repeat what the first said.
    bool skipping = false;
    while (!at_end() && !at(close)) {
      const std::uint32_t before = peek_index();
      const std::size_t reported = errors_.size();
      element();
      if (progressed(before)) {
        skipping = false;
        continue;
      }
      if (skipping) errors_.resize(reported);
      skipping = true;
      error_bump();
    }
    expect(close);
  }

  // ---- file level

  bool starts_item() {
    const T k = peek();
    if (k == T::Hash) return peek_second() == T::LBracket;
    return lex::starts_item(k, current_text());
  }

  // Whether the next token begins a statement or an item. Anything else
  // after an expression (a stray `)` or `:`) is reported by the statement
  // it fails to begin, so a missing `;` is not reported before it too.
  bool starts_statement() {
    if (starts_item()) return true;
    switch (peek()) {
      case T::KwLet: case T::KwWhile: case T::KwFor: case T::KwReturn: case T::KwBreak: case T::KwContinue:
      case T::LuaBlock: case T::KwIf: case T::KwLoop: case T::KwMatch: case T::KwTrue: case T::KwFalse:
      case T::Int: case T::Float: case T::Str: case T::Ident: case T::KwSelf: case T::OrOr: case T::Pipe:
      case T::Hash: case T::LParen: case T::LBrace: case T::LBracket: case T::Minus: case T::Bang: case T::Amp:
        return true;
      default:
        return false;
    }
  }

  void file_loop() {
    while (pos_ < count()) {
      if (at_end()) {
        while (pos_ < count()) push_tok(pos_++);
        break;
      }
      push_trivia();
      const std::uint32_t before = peek_index();
      if (starts_item()) {
        item();
      } else {
        statement(true);
      }
      if (!progressed(before)) error_bump();
    }
  }

  void item() {
    const auto cp = builder_.checkpoint();
    const bool attributed = at(T::Hash);
    outer_attributes();
    // As in kezc, attributes followed by no item are reported as such; a
    // `pub` after them starts one, and what follows it is the item.
    const bool item_follows = lex::starts_item(peek(), current_text());
    accept(T::KwPub);
    switch (peek()) {
      case T::Ident:
        if (current_text() == "annotation") {
          annotation_decl();
          return wrap(cp, K::AnnotationDecl);
        }
        break;
      case T::KwFn:
        fn_sig();
        block();
        return wrap(cp, K::FnDecl);
      case T::KwStruct:
        struct_decl();
        return wrap(cp, K::StructDecl);
      case T::KwEnum:
        enum_decl();
        return wrap(cp, K::EnumDecl);
      case T::KwTrait:
        trait_decl();
        return wrap(cp, K::TraitDecl);
      case T::KwImpl:
        impl_decl();
        return wrap(cp, K::ImplDecl);
      case T::KwUse:
        use_decl();
        return wrap(cp, K::UseDecl);
      case T::KwExtern:
        extern_block();
        return wrap(cp, K::ExternBlock);
      default:
        break;
    }
    error(Code::ParseExpectedItem,
          attributed && !item_follows
              ? std::string("outer attributes currently require an item")
              : "expected item (`annotation`/`fn`/`struct`/`enum`/`impl`/`trait`/`extern`/`use`)" + found());
    error_bump();
  }

  void param_decl() {
    builder_.start_node(K::ParamDecl);
    expect_ident();
    expect(T::Colon);
    ty();
    builder_.finish_node();
  }

  void annotation_decl() {
    bump();  // the word `annotation`
    expect_ident();
    expect(T::LParen);
    separated_list(T::RParen, [&] { param_decl(); });
    expect(T::Semi);
  }

  void struct_decl() {
    expect(T::KwStruct);
    expect_ident();
    opt_generics();
    opt_where();
    if (!accept(T::Semi)) field_list();
  }

  void enum_decl() {
    expect(T::KwEnum);
    expect_ident();
    opt_generics();
    opt_where();
    builder_.start_node(K::VariantList);
    expect(T::LBrace);
    separated_list(T::RBrace, [&] {
      builder_.start_node(K::EnumVariant);
      outer_attributes();
      expect_ident();
      if (at(T::LBrace)) {
        field_list();
      } else if (at(T::LParen)) {
        bump();
        separated_list(T::RParen, [&] { ty(); });
      }
      builder_.finish_node();
    });
    builder_.finish_node();
  }

  void trait_decl() {
    expect(T::KwTrait);
    expect_ident();
    opt_generics();
    opt_where();
    expect(T::LBrace);
    open_list(T::RBrace, [&] {
      builder_.start_node(K::TraitMethodSig);
      outer_attributes();
      fn_sig();
      if (at(T::LBrace)) {
        block();
      } else {
        expect(T::Semi);
      }
      builder_.finish_node();
    });
  }

  void impl_decl() {
    expect(T::KwImpl);
    opt_generics();
    impl_name();
    skip_angles();
    if (accept(T::KwFor)) {
      impl_name();
      skip_angles();
    }
    opt_where();
    expect(T::LBrace);
    open_list(T::RBrace, [&] {
      // Taken before the method's trivia are appended, so the method holds
      // its own leading comments.
      const auto cp = builder_.checkpoint();
      outer_attributes();
      accept(T::KwPub);
      fn_sig();
      block();
      wrap(cp, K::FnDecl);
    });
  }

  // The type and the trait of an impl may be named by path (`a::Shape`).
  void impl_name() {
    expect_ident();
    while (accept(T::ColonColon)) expect_ident();
  }

  void use_decl() {
    expect(T::KwUse);
    for (;;) {
      expect_ident();
      if (!accept(T::ColonColon)) break;
      if (at(T::LBrace)) {
        bump();
        separated_list(T::RBrace, [&] {
          expect_ident();
          if (accept(T::KwAs)) expect_ident();
        });
        break;
      }
    }
    if (accept(T::KwAs)) expect_ident();
    expect(T::Semi);
  }

  void extern_block() {
    expect(T::KwExtern);
    accept(T::Str);
    // Without its `{` the block holds nothing: what follows is read as the
    // file's own items, not as one long list of broken declarations.
    if (!at(T::LBrace)) {
      expect(T::LBrace);
      return;
    }
    expect(T::LBrace);
    open_list(T::RBrace, [&] {
      builder_.start_node(K::ExternFnDecl);
      outer_attributes();
      accept(T::KwPub);
      expect(T::KwFn);
      expect_ident();
      skip_angles();
      expect(T::LParen);
      while (!at_end() && !at(T::RParen)) {
        if (at(T::DotDot)) {
          bump();
          accept(T::Dot);
          break;
        }
        param_decl();
        if (!accept(T::Comma)) break;
      }
      expect(T::RParen);
      if (accept(T::Arrow)) ty();
      // The compiler takes a `where` clause here too.
      opt_where();
      expect(T::Semi);
      builder_.finish_node();
    });
  }

  // ---- attributes

  void outer_attributes() {
    while (at(T::Hash) && peek_second() == T::LBracket) {
      builder_.start_node(K::Attribute);
      expect(T::Hash);
      expect(T::LBracket);
      meta_item();
      expect(T::RBracket);
      builder_.finish_node();
    }
  }

  void expect_meta_name() {
    if (lex::is_meta_name(peek(), current_text())) {
      bump();
    } else {
      error(Code::ParseUnexpectedToken, "expected attribute identifier");
    }
  }

  void meta_item() {
    builder_.start_node(K::MetaItem);
    if (is_literal(peek())) {
      bump();
    } else {
      expect_meta_name();
      while (accept(T::ColonColon)) expect_meta_name();
      if (accept(T::Eq)) {
        meta_value();
      } else if (at(T::LParen)) {
        Level level(*this, meta_depth_);
        if (level.ok()) {
          bump();
          separated_list(T::RParen, [&] { meta_item(); });
        }
      }
    }
    builder_.finish_node();
  }

  void meta_value() {
    builder_.start_node(K::MetaValue);
    const T k = peek();
    if (is_literal(k)) {
      bump();
    } else if (k == T::Ident) {
      bump();
      while (accept(T::ColonColon)) expect_meta_name();
    } else if (k == T::LBracket) {
      Level level(*this, meta_depth_);
      if (level.ok()) {
        bump();
        separated_list(T::RBracket, [&] { meta_value(); });
      }
    } else {
      error(Code::ParseUnexpectedToken, "attribute value must be a literal, path, or homogeneous list");
      error_bump();
    }
    builder_.finish_node();
  }

  // ---- generics, bounds, where clauses, fields, signatures

  void opt_generics() {
    if (!at(T::Lt)) return;
    builder_.start_node(K::GenericParams);
    bump();
    separated_list(T::Gt, [&] {
      builder_.start_node(K::GenericParam);
      expect_ident();
      if (accept(T::Colon)) bound_list();
      builder_.finish_node();
    });
    builder_.finish_node();
  }

  void path_tail_raw() {
    while (at(T::ColonColon)) {
      bump();
      if (at_ident_or_self()) {
        bump();
      } else {
        error(Code::ParseUnexpectedToken, "expected identifier" + found());
      }
    }
  }

  void bound_list() {
    for (;;) {
      expect_ident();
      path_tail_raw();
      skip_angles();
      if (!accept(T::Plus)) break;
    }
  }

  void opt_where() {
    if (!(at(T::Ident) && current_text() == "where")) return;
    builder_.start_node(K::WhereClause);
    bump();
    while (!at_end() && !at(T::Semi) && !at(T::LBrace)) {
      expect_ident();
      path_tail_raw();
      skip_angles();
      if (accept(T::Colon)) bound_list();
      if (!accept(T::Comma)) break;
    }
    builder_.finish_node();
  }

  void skip_angles() {
    if (!at(T::Lt)) return;
    std::uint32_t depth = 0;
    for (;;) {
      const T k = peek();
      if (k == T::Eof) {
        error(Code::ParseMissingDelimiter, "unterminated `<...>`");
        return;
      }
      if (k == T::Lt) {
        ++depth;
      } else if (k == T::Gt) {
        if (depth == 1) {
          bump();
          return;
        }
        --depth;
      }
      bump();
    }
  }

  void field_list() {
    builder_.start_node(K::FieldList);
    expect(T::LBrace);
    separated_list(T::RBrace, [&] {
      builder_.start_node(K::FieldDecl);
      outer_attributes();
      accept(T::KwPub);
      expect_ident();
      expect(T::Colon);
      ty();
      builder_.finish_node();
    });
    builder_.finish_node();
  }

  void fn_sig() {
    expect(T::KwFn);
    expect_ident();
    opt_generics();
    expect(T::LParen);
    if (at(T::Amp)) {
      bump();
      accept(T::KwMut);
      expect(T::KwSelf);
      accept(T::Comma);
    } else if (at(T::KwSelf)) {
      bump();
      accept(T::Comma);
    }
    separated_list(T::RParen, [&] { param_decl(); });
    if (accept(T::Arrow)) ty();
    opt_where();
  }

  // ---- types

  void ty() {
    push_trivia();
    const auto cp = builder_.checkpoint();
    Level level(*this);
    if (!level.ok()) return;
    switch (peek()) {
      case T::Bang:
        bump();
        return wrap(cp, K::NeverType);
      case T::Amp:
        bump();
        accept(T::KwMut);
        accept(T::KwDyn);
        ty();
        return wrap(cp, K::RefType);
      case T::KwFn:
        bump();
        expect(T::LParen);
        separated_list(T::RParen, [&] { ty(); });
        if (accept(T::Arrow)) ty();
        return wrap(cp, K::FnType);
      case T::LParen:
        bump();
        separated_list(T::RParen, [&] { ty(); });
        return wrap(cp, K::TupleType);
      default:
        break;
    }
    for (;;) {
      expect_ident();
      if (!at(T::ColonColon)) break;
      bump();
    }
    if (at(T::Lt)) type_args();
    wrap(cp, K::PathType);
  }

  void type_args() {
    builder_.start_node(K::TypeArgs);
    bump();
    separated_list(T::Gt, [&] { ty(); });
    builder_.finish_node();
  }

  // ---- statements and blocks

  void statement(bool top_level) {
    switch (peek()) {
      case T::KwLet: {
        builder_.start_node(K::LetStmt);
        expect(T::KwLet);
        accept(T::KwMut);
        expect_ident();
        if (accept(T::Colon)) ty();
        expect(T::Eq);
        expr();
        expect(T::Semi);
        return builder_.finish_node();
      }
      case T::KwWhile: {
        builder_.start_node(K::WhileStmt);
        expect(T::KwWhile);
        if (at(T::KwLet)) {
          bump();
          pattern();
          expect(T::Eq);
        }
        condition();
        block();
        return builder_.finish_node();
      }
      case T::KwFor: {
        builder_.start_node(K::ForStmt);
        expect(T::KwFor);
        expect_ident();
        expect(T::KwIn);
        condition();
        block();
        return builder_.finish_node();
      }
      case T::KwReturn:
      case T::KwBreak: {
        builder_.start_node(peek() == T::KwReturn ? K::ReturnStmt : K::BreakStmt);
        bump();
        if (!accept(T::Semi)) {
          expr();
          expect(T::Semi);
        }
        return builder_.finish_node();
      }
      case T::KwContinue: {
        builder_.start_node(K::ContinueStmt);
        bump();
        expect(T::Semi);
        return builder_.finish_node();
      }
      case T::LuaBlock: {
        // kezc takes embedded Lua between the file's items only; inside a
        // block it is no expression. The node stays, so the rest reads on.
        if (!top_level) error(Code::ParseUnexpectedToken, "expected expression, found `lua! { ... }`");
        const auto cp = builder_.checkpoint();
        bump();
        // As in the compiler, a `;` after the block belongs to it.
        accept(T::Semi);
        return wrap(cp, K::LuaStmt);
      }
      default: {
        const auto cp = builder_.checkpoint();
        last_finished_ = {NO_TOKEN, K::ErrorNode};
        const std::size_t errors_before = errors_.size();
        expr();
        // kezc ends an expression statement with `;` unless the expression
        // is an `if`, a `match`, a `loop` or a block, or the statement is
        // the last of its block or file. The tree is the same either way;
        // an expression that already failed is not reported twice.
        const bool block_like = last_finished_.first == cp.pending &&
                                (last_finished_.second == K::IfExpr || last_finished_.second == K::MatchExpr ||
                                 last_finished_.second == K::LoopExpr || last_finished_.second == K::Block);
        if (!accept(T::Semi) && !block_like && errors_.size() == errors_before && starts_statement()) {
          error(Code::ParseUnexpectedToken,
                std::string(top_level ? kMissingSeparatorAtTopLevel : kMissingSeparatorInBlock) + found());
        }
        return wrap(cp, K::ExprStmt);
      }
    }
  }

  void block() {
    const auto cp = builder_.checkpoint();
    builder_.start_node(K::Block);
    Level level(*this);
    if (level.ok()) {
      expect(T::LBrace);
      StructFlag flag(*this, false);
      while (!at_end() && !at(T::RBrace)) {
        push_trivia();
        const std::uint32_t before = peek_index();
        statement(false);
        if (!progressed(before)) error_bump();
      }
      expect(T::RBrace);
    }
    builder_.finish_node();
    note_finished(cp, K::Block);
  }

  // ---- expressions

  // An expression with struct literals forbidden (conditions, iterables,
  // scrutinees, guards) or allowed (inside brackets, bodies).
  void condition() {
    StructFlag flag(*this, true);
    expr();
  }
  void open_expr() {
    StructFlag flag(*this, false);
    expr();
  }

  void expr() {
    push_trivia();
    const auto cp = builder_.checkpoint();
    Level level(*this);
    if (!level.ok()) return;
    bin(0);
    if (lex::is_assignment_operator(peek())) {
      bump();
      expr();
      wrap(cp, K::AssignExpr);
    }
  }

  // Precedence climbing: a left-associative chain loops here, so its length
  // costs no stack; only the operand levels above `min` recurse.
  void bin(std::uint8_t min) {
    push_trivia();
    const auto cp = builder_.checkpoint();
    Level level(*this);
    if (!level.ok()) return;
    unary();
    for (;;) {
      const T k = peek();
      if (lex::is_range_operator(k)) {
        if (min > lex::RANGE_LEVEL) return;
        bump();
        bin(lex::RANGE_LEVEL + 1);
        wrap(cp, K::RangeExpr);
        continue;
      }
      const auto level = lex::binary_level(k);
      if (!level || *level < min) return;
      bump();
      bin(static_cast<std::uint8_t>(*level + 1));
      wrap(cp, K::BinExpr);
    }
  }

  void unary() {
    push_trivia();
    const auto cp = builder_.checkpoint();
    Level level(*this);
    if (!level.ok()) return;
    const T k = peek();
    if (k == T::Minus || k == T::Bang || k == T::Amp) {
      bump();
      unary();
      return wrap(cp, K::UnaryExpr);
    }
    primary(cp);
    postfix(cp);
  }

  void primary(TreeBuilder::Checkpoint cp) {
    const T k = peek();
    switch (k) {
      case T::Eof:
        error(Code::ParseUnexpectedToken, "expected expression" + found());
        return error_bump();
      case T::KwIf: return if_expr();
      case T::KwLoop:
        builder_.start_node(K::LoopExpr);
        expect(T::KwLoop);
        block();
        builder_.finish_node();
        return note_finished(cp, K::LoopExpr);
      case T::KwTrue:
      case T::KwFalse:
      case T::Int:
      case T::Float:
      case T::Str:
        bump();
        return wrap(cp, K::LiteralExpr);
      case T::KwMatch: return match_expr();
      case T::Ident:
      case T::KwSelf: return path_expr(cp);
      case T::OrOr:
      case T::Pipe: return closure(cp);
      case T::Hash: return table();
      case T::LParen:
        bump();
        open_expr();
        expect(T::RParen);
        return wrap(cp, K::ParenExpr);
      case T::LBrace: return block();
      case T::LBracket:
        bump();
        separated_list(T::RBracket, [&] { open_expr(); });
        return wrap(cp, K::ArrayExpr);
      default:
        error(Code::ParseUnexpectedToken, "expected expression" + found());
        return error_bump();
    }
  }

  void path_expr(TreeBuilder::Checkpoint cp) {
    expect_ident();
    while (at(T::ColonColon)) {
      bump();
      expect_ident();
    }
    if (no_struct_literal_ || !at(T::LBrace)) return wrap(cp, K::PathExpr);
    expect(T::LBrace);
    separated_list(T::RBrace, [&] {
      builder_.start_node(K::StructLitField);
      expect_ident();
      if (accept(T::Colon)) open_expr();
      builder_.finish_node();
    });
    wrap(cp, K::StructLitExpr);
  }

  void closure(TreeBuilder::Checkpoint cp) {
    if (at(T::OrOr)) {
      bump();
    } else {
      expect(T::Pipe);
      separated_list(T::Pipe, [&] {
        builder_.start_node(K::ParamDecl);
        expect_ident();
        if (accept(T::Colon)) ty();
        builder_.finish_node();
      });
    }
    if (accept(T::Arrow)) ty();
    if (at(T::LBrace)) {
      block();
    } else {
      open_expr();
    }
    wrap(cp, K::ClosureExpr);
  }

  void table() {
    builder_.start_node(K::TableExpr);
    expect(T::Hash);
    expect(T::LBrace);
    separated_list(T::RBrace, [&] {
      builder_.start_node(K::TableEntry);
      open_expr();
      expect(T::Colon);
      open_expr();
      builder_.finish_node();
    });
    builder_.finish_node();
  }

  void match_expr() {
    const auto cp = builder_.checkpoint();
    expect(T::KwMatch);
    condition();
    expect(T::LBrace);
    open_list(T::RBrace, [&] {
      builder_.start_node(K::MatchArm);
      pattern();
      while (accept(T::Pipe)) pattern();
      if (accept(T::KwIf)) condition();
      expect(T::FatArrow);
      open_expr();
      accept(T::Comma);
      builder_.finish_node();
    });
    wrap(cp, K::MatchExpr);
  }

  // An `else if` chain is read in a loop: each link's checkpoint is kept and
  // the links are wrapped innermost first once the chain ends, so a chain of
  // any length costs no stack. Each nested `IfExpr` starts at its `if`.
  void if_expr() {
    std::vector<TreeBuilder::Checkpoint> links;
    for (;;) {
      push_trivia();
      links.push_back(builder_.checkpoint());
      expect(T::KwIf);
      if (at(T::KwLet)) {
        bump();
        pattern();
        expect(T::Eq);
      }
      condition();
      block();
      if (!accept(T::KwElse)) break;
      if (!at(T::KwIf)) {
        block();
        break;
      }
    }
    for (auto it = links.rbegin(); it != links.rend(); ++it) wrap(*it, K::IfExpr);
  }

  void postfix(TreeBuilder::Checkpoint cp) {
    for (;;) {
      switch (peek()) {
        case T::Question:
          bump();
          wrap(cp, K::TryExpr);
          break;
        case T::Dot:
        case T::QuestionDot:
          bump();
          expect_ident();
          if (accept(T::ColonColon)) {
            if (at(T::Lt)) {
              type_args();
            } else {
              error(Code::ParseUnexpectedToken, "expected `<`" + found());
            }
          }
          if (at(T::LParen)) {
            arg_list();
            wrap(cp, K::MethodCallExpr);
          } else {
            wrap(cp, K::FieldExpr);
          }
          break;
        case T::LParen:
          arg_list();
          wrap(cp, K::CallExpr);
          break;
        case T::LBracket:
          bump();
          open_expr();
          expect(T::RBracket);
          wrap(cp, K::IndexExpr);
          break;
        default: return;
      }
    }
  }

  void arg_list() {
    builder_.start_node(K::ArgList);
    expect(T::LParen);
    separated_list(T::RParen, [&] { open_expr(); });
    builder_.finish_node();
  }

  // ---- patterns

  void pattern() {
    push_trivia();
    builder_.start_node(K::Pattern);
    Level level(*this);
    if (level.ok()) pattern_body();
    builder_.finish_node();
  }

  void pattern_body() {
    const T k = peek();
    if (k == T::Eof) {
      error(Code::ParseUnexpectedToken, "expected pattern" + found());
      return error_bump();
    }
    if (is_literal(k) || k == T::Minus) {
      pattern_literal();
      if (accept(T::DotDotEq) || accept(T::DotDot)) pattern_literal();
      return;
    }
    if (k != T::Ident && k != T::KwSelf) {
      error(Code::ParseUnexpectedToken, "expected pattern" + found());
      return error_bump();
    }
    if (k == T::Ident && current_text() == "_") return bump();
    expect_ident();
    while (at(T::ColonColon)) {
      bump();
      expect_ident();
    }
    if (at(T::LParen)) {
      bump();
      separated_list(T::RParen, [&] { pattern(); });
    } else if (at(T::LBrace)) {
      bump();
      while (!at_end() && !at(T::RBrace)) {
        if (accept(T::DotDot)) break;
        expect_ident();
        if (accept(T::Colon)) pattern();
        if (!accept(T::Comma)) break;
      }
      expect(T::RBrace);
    }
  }

  void pattern_literal() {
    Level level(*this);
    if (!level.ok()) return;
    if (accept(T::Minus)) return pattern_literal();
    if (is_literal(peek())) return bump();
    error(Code::ParseUnexpectedToken, "expected literal in pattern" + found());
    error_bump();
  }

  std::string_view text_;
  std::span<const lex::LexToken> tokens_;
  std::uint32_t pos_ = 0;
  std::uint32_t peek_for_ = NO_TOKEN;
  std::uint32_t peek_ = NO_TOKEN;
  std::uint32_t depth_ = 0;
  std::uint32_t meta_depth_ = 0;
  bool no_struct_literal_ = false;
  std::pair<std::uint32_t, K> last_finished_{NO_TOKEN, K::ErrorNode};
  TreeBuilder builder_;
  std::vector<ParseError> errors_;
};

std::string_view code_name(Code code) {
  switch (code) {
    case Code::ParseUnexpectedToken: return "ParseUnexpectedToken";
    case Code::ParseUnterminatedString: return "ParseUnterminatedString";
    case Code::ParseUnterminatedComment: return "ParseUnterminatedComment";
    case Code::ParseExpectedItem: return "ParseExpectedItem";
    case Code::ParseMissingDelimiter: return "ParseMissingDelimiter";
    case Code::ParseResourceLimit: return "ParseResourceLimit";
    default: return core::as_str(code);
  }
}

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += HEX[b >> 4];
      out += HEX[b & 0xF];
    } else {
      out += c;
    }
  }
}

}  // namespace

Parse parse_source_file(std::string_view text) {
  // The editor parses a document again on every edit. Lexing into one array
  // per thread spares a fresh token array each time, which for a large
  // document is megabytes the kernel zeroes; an array grown by an unusually
  // large document is not kept.
  constexpr std::size_t kKeptTokenBytes = std::size_t{8} << 20;
  thread_local std::vector<lex::LexToken> tokens;
  // A byte-order mark that opens a file read from disk, as some editors
  // save one, is white space to the tree, as it is to kezc: otherwise the
  // file's first item is lost to a syntax error.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) {
    constexpr auto kMark = static_cast<std::uint32_t>(kByteOrderMark.size());
    lex::lex_into(text.substr(kMark), tokens);
    for (lex::LexToken& token : tokens) {
      token.start += kMark;
      token.end += kMark;
    }
    tokens.insert(tokens.begin(), lex::LexToken{0, kMark, lex::TokenKind::Whitespace, lex::LexErrorKind::None});
  } else {
    lex::lex_into(text, tokens);
  }
  // kezc blanks the mark, and its spaces join the white space after it.
  const std::size_t joined =
      text.starts_with(kByteOrderMark) && tokens.size() > 1 && tokens[1].kind == lex::TokenKind::Whitespace ? 1 : 0;
  // Parsing a text kezc refuses would build its whole tree, bodies and
  // findings for nothing: the analysis of a 7.8 MB file of such statements
  // held ten times what kezc does to refuse it.
  if (tokens.size() - joined > PARSER_TOKEN_BUDGET) {
    const std::uint32_t at = tokens[PARSER_TOKEN_BUDGET + joined].start;
    TreeBuilder builder;
    builder.start_node(SyntaxKind::SourceFile);
    builder.token(from_token_kind(lex::TokenKind::Unknown), text);
    builder.finish_node();
    tokens = std::vector<lex::LexToken>();
    return Parse{{ParseError{"token budget exceeded (limit " + std::to_string(PARSER_TOKEN_BUDGET) + ")", at,
                             Code::ParseResourceLimit}},
                 builder.finish()};
  }
  Parse parse = Parser(text, tokens).run();
  if (tokens.capacity() * sizeof(lex::LexToken) > kKeptTokenBytes) tokens = std::vector<lex::LexToken>();
  return parse;
}

std::string debug_string(const ParseError& error) {
  std::string out = "ParseError { message: \"";
  append_escaped(out, error.message);
  out += "\", offset: " + std::to_string(error.offset) + ", code: ";
  out += code_name(error.code);
  out += " }";
  return out;
}

std::string debug_string(const std::vector<ParseError>& errors) {
  std::string out = "[";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_string(errors[i]);
  }
  out += "]";
  return out;
}

std::ostream& operator<<(std::ostream& out, const ParseError& error) { return out << debug_string(error); }

std::string debug_tree(const SyntaxNode& node) {
  std::string out;
  std::size_t depth = 0;
  for (const auto& ev : node.preorder_with_tokens()) {
    if (ev.kind == WalkEventKind::Leave) {
      if (ev.element.is_node()) --depth;
      continue;
    }
    out.append(depth * 2, ' ');
    const core::TextRange r = ev.element.text_range();
    out += kind_name(ev.element.kind());
    out += "@" + std::to_string(r.start) + ".." + std::to_string(r.end);
    if (ev.element.is_token()) {
      out += " \"";
      append_escaped(out, ev.element.as_token()->text());
      out += "\"";
    } else {
      ++depth;
    }
    out += "\n";
  }
  return out;
}

}  // namespace kez::syntax
