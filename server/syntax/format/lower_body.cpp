// Blocks, statements, expressions, match arms and patterns.
#include <functional>
#include <string_view>
#include <utility>
#include <variant>

#include "common/text/utf8.hpp"
#include "common/text/white_space.hpp"
#include "server/syntax/line_index.hpp"
#include "server/syntax/format/lower.hpp"
#include "server/syntax/format/lowering.hpp"

namespace kez::format {

namespace ast = syntax::ast;
using syntax::SyntaxElement;
using syntax::SyntaxKind;
using syntax::SyntaxNode;
using syntax::SyntaxToken;

// One nesting level of the rendering functions; past the limit the file is
// marked too deep and nothing below is rendered.
class Lowering::Level {
 public:
  // The depth is raised even when the limit is passed, because the destructor lowers it
  // unconditionally. The flag is only set here and not reset when the level ends, so shallower
  // calls that start later also see it and stop.
  explicit Level(Lowering& lowering) : lowering_(lowering) {
    if (++lowering_.depth_ > LOWERING_DEPTH_LIMIT) lowering_.too_deep_ = true;
  }
  ~Level() { --lowering_.depth_; }
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;
  // To be asked right after construction: a caller that gets false returns an empty result without
  // descending, which is what bounds the recursion. The document built from then on is incomplete,
  // with the flag as the sign of it.
  bool ok() const { return !lowering_.too_deep_; }

 private:
  Lowering& lowering_;
};

namespace {

// Tokens whose inner white space has to survive. Collapsing a string `"a  b"` would change its
// value, and pulling the line after a line comment up onto it would make that code part of the
// comment.
bool holds_verbatim_token(const SyntaxNode& node) {
  for (const SyntaxToken& token : node.tokens()) {
    const SyntaxKind kind = token.kind();
    if (kind == SyntaxKind::LineComment || kind == SyntaxKind::BlockComment || kind == SyntaxKind::Str ||
        kind == SyntaxKind::LuaBlock) {
      return true;
    }
  }
  return false;
}

// The character at either end of what a document prints, looking through
// its structure; a line break counts as a space.
std::optional<char> edge_char(const Doc& doc, bool last) {
  // An explicit stack instead of recursion, so a deeply nested document does not use up the call
  // stack. It points into `doc`, which has to outlive the search.
  std::vector<const Doc*> stack{&doc};
  while (!stack.empty()) {
    const Doc* d = stack.back();
    stack.pop_back();
    switch (d->kind()) {
      case Doc::Kind::Text:
        // An empty text prints no character, so the search goes on to its neighbour rather than
        // ending here.
        if (!d->string().empty()) return last ? d->string().back() : d->string().front();
        break;
      case Doc::Kind::Line:
      case Doc::Kind::HardLine: return ' ';
      case Doc::Kind::Concat:
        // The stack is popped from the back. For the last character the children are pushed in
        // order, so that the last one is looked at first; for the first character they are pushed
        // in reverse.
        if (last) {
          for (const Doc& child : d->children()) stack.push_back(&child);
        } else {
          for (auto it = d->children().rbegin(); it != d->children().rend(); ++it) stack.push_back(&*it);
        }
        break;
      case Doc::Kind::Nest:
      case Doc::Kind::Group: stack.push_back(&d->children()[0]); break;
      // Which alternative gets printed is not known until layout, so one is picked: the second,
      // which the lists here pass as nil beside the "," of a broken list.
      case Doc::Kind::IfBreak: stack.push_back(&d->children()[1]); break;
      // Other kinds count as printing nothing at this edge, and the search moves on to what stands
      // next to them.
      default: break;
    }
  }
  return std::nullopt;
}

// Whether two characters written together begin a longer token than either
// alone (`?` `.` reads as `?.`, `&` `&` as `&&`, `.` `.` as `..`).
bool fuses(char a, char b) {
  // The order within a pair matters: `?` before `.` is listed, `.` before `?` is not. Longer
  // tokens such as `..=` are caught by their first two characters.
  static constexpr std::string_view PAIRS[] = {"?.", "??", "&&", "..", "||", "->", "=>", "==", "!=", "<=",
                                               ">=", "+=", "-=", "*=", "/=", "%=", "::", "//", "/*"};
  for (std::string_view pair : PAIRS) {
    if (pair[0] == a && pair[1] == b) return true;
  }
  return false;
}

// `left` then `right`, with a space between when the two would fuse.
void append_apart(std::vector<Doc>& parts, Doc right) {
  if (!parts.empty()) {
    // Only the last part is examined, not those before it. With no known character on either side
    // no space is added. For `&` applied to `&x` the edges are `&` and `&`, so the result is `&
    // &x`.
    const std::optional<char> a = edge_char(parts.back(), true);
    const std::optional<char> b = edge_char(right, false);
    if (a && b && fuses(*a, *b)) parts.push_back(Doc::text(" "));
  }
  parts.push_back(std::move(right));
}

// The same five forms that `expr_inline` hands to `postfix_chain`; the two lists have to agree. A
// form absent here would end the walk down the receivers and be rendered through recursion,
// costing a level for each link.
bool is_postfix(const ast::Expr& expr) {
  return std::holds_alternative<ast::TryExpr>(expr.value) || std::holds_alternative<ast::CallExpr>(expr.value) ||
         std::holds_alternative<ast::MethodCallExpr>(expr.value) ||
         std::holds_alternative<ast::FieldExpr>(expr.value) || std::holds_alternative<ast::IndexExpr>(expr.value);
}

// "::" and the type arguments of a method call or field, when written.
std::string turbofish(const SyntaxNode& node) {
  // The `::` token decides, not the type arguments: when it is written without any, the bare `::`
  // is still printed.
  if (!ast::token(node, SyntaxKind::ColonColon)) return "";
  const std::optional<ast::TypeArgs> args = ast::child<ast::TypeArgs>(node);
  return "::" + (args ? ser_node(args->syntax()) : std::string());
}

std::string dot_of(const SyntaxNode& node) { return ast::token(node, SyntaxKind::QuestionDot) ? "?." : "."; }

// The leading `self` and identifier tokens of a pattern joined by "::".
std::string path_text(const SyntaxNode& pattern) {
  // Written separators and trivia are skipped and "::" is put back between the names, so the
  // source's spacing does not matter. For `Shape :: Circle(r)` the `(` ends the loop and the
  // result is `Shape::Circle`.
  std::string out;
  bool first = true;
  for (const SyntaxElement& element : pattern.children_with_tokens()) {
    if (element.is_node()) continue;
    const SyntaxKind kind = element.kind();
    if (syntax::is_trivia(kind) || kind == SyntaxKind::ColonColon) continue;
    if (kind != SyntaxKind::Ident && kind != SyntaxKind::KwSelf) break;
    if (!first) out += "::";
    out += element.text();
    first = false;
  }
  return out;
}

std::string join_strings(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// The items of a delimited list (arguments, array, struct literal or table)
// with the comments around them, when it has any.
struct CommentedItems {
  // Each item already carries its own leading and trailing comments, but not its ",", which
  // whoever lays out the list adds.
  std::vector<Doc> items;
  // Comments with no item after them to attach to; in a list without items, all of its comments.
  std::vector<Doc> dangling;
  // Set by the first comment found, wherever it ends up. Callers use it to choose `broken_inside`
  // over the layout that may fit on one line.
  bool commented = false;
};

// Unlike the members of a declaration, an item is followed by its "," before
// a comment on its line, so a comment belongs to the item before it when no
// line break separates them, and to the item after it otherwise.
CommentedItems commented_items(const SyntaxNode& list,
                               const std::function<std::optional<Doc>(const SyntaxNode&)>& render) {
  // The comments are kept apart from the document until the scan is over, since a trailing comment
  // is met only after its item has been stored.
  struct Item {
    std::vector<Comment> leading;
    Doc doc;
    std::vector<Comment> trailing;
  };
  std::vector<Item> items;
  std::vector<Comment> pending;
  bool line_break = true;  // since the last item
  CommentedItems out;
  // Consumes one piece of trivia and returns true, or returns false for any other token. The scan
  // of a node's own leading trivia stops on that false.
  const auto take = [&](const SyntaxToken& token) {
    const SyntaxKind kind = token.kind();
    if (kind == SyntaxKind::LineComment || kind == SyntaxKind::BlockComment) {
      out.commented = true;
      Comment comment{std::string(token.text())};
      // In `a, // x` the comma does not touch `line_break`, so the comment goes to `a`. Had a line
      // break come after the comma, the comment would wait in `pending` for the next item.
      if (!items.empty() && !line_break) {
        items.back().trailing.push_back(std::move(comment));
      } else {
        pending.push_back(std::move(comment));
      }
      return true;
    }
    if (kind == SyntaxKind::Whitespace) {
      // Only white space tokens count as line breaks here. A block comment that spans several
      // lines does not itself separate the item from a comment after it.
      if (syntax::line_ends(token.text()) > 0) line_break = true;
      return true;
    }
    return false;
  };
  for (const SyntaxElement& child : list.children_with_tokens()) {
    if (const std::optional<SyntaxToken> token = child.as_token()) {
      // The result is not needed: delimiters and commas are dropped here, because the layout
      // functions write their own.
      take(*token);
      continue;
    }
    const SyntaxNode node = *child.as_node();
    // The trivia a node may begin with.
    for (const SyntaxElement& inner : node.children_with_tokens()) {
      const std::optional<SyntaxToken> token = inner.as_token();
      if (!token || !take(*token)) break;
    }
    std::optional<Doc> doc = render(node);
    // A child the callback declines is not an item. Pending comments stay pending for the next
    // one, and `line_break` keeps its value.
    if (!doc) continue;
    items.push_back(Item{std::move(pending), std::move(*doc), {}});
    // A moved-from vector has no specified content, so it is emptied before the next item's
    // comments are collected.
    pending.clear();
    line_break = false;
  }
  for (Item& item : items) {
    std::vector<Doc> parts = leading_doc(item.leading);
    parts.push_back(std::move(item.doc));
    // The trailing comments are line suffixes, held back until the line ends. The "," that
    // `broken_inside` adds after this document is therefore printed before them: `a, // x`, not `a
    // // x,`.
    parts.push_back(trailing_doc(item.trailing));
    out.items.push_back(Doc::concat(std::move(parts)));
  }
  // Whatever is still pending had no item after it.
  for (Comment& comment : pending) out.dangling.push_back(Doc::text(std::move(comment.text)));
  return out;
}

// A list with comments between its delimiters is always broken: one item a
// line with its ",", comments on their own lines above their item or at the
// end of its line, and those after the last item on lines below it.
Doc broken_inside(CommentedItems list) {
  // Read before the items are moved away below, after which the vector no longer tells whether
  // there were any.
  const bool any = !list.items.empty();
  std::vector<Doc> inner{Doc::hard_line(),
                         Doc::join(Doc::concat({Doc::text(","), Doc::hard_line()}), std::move(list.items))};
  // With no items a comma would stand alone in front of the comments, so it is added only after an
  // item.
  if (any) inner.push_back(Doc::text(","));
  for (std::size_t i = 0; i < list.dangling.size(); ++i) {
    // Without items the first comment uses the hard line that already follows the opening
    // delimiter; another one would leave an empty line. With one item `a` and one comment the
    // lines are `a,` and then the comment.
    if (any || i > 0) inner.push_back(Doc::hard_line());
    inner.push_back(std::move(list.dangling[i]));
  }
  // The last hard line is outside the nest, so the closing delimiter returns to the outer column.
  // It also keeps a final line comment from swallowing that delimiter.
  return Doc::concat({Doc::nest(Doc::concat(std::move(inner))), Doc::hard_line()});
}

}  // namespace

// ---- shared helpers

std::string compact(const SyntaxNode& node) {
  const std::string_view text = node.text();
  // One such token anywhere in the node is enough to return the whole source text unchanged, line
  // breaks included.
  if (holds_verbatim_token(node)) return std::string(text);
  std::string out;
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size();) {
    // Decoded by code point because white space beyond ASCII takes several bytes. Bytes that do
    // not decode are copied through as they stand.
    const text::Decoded d = text::decode_utf8(text, i);
    if (d.valid && text::is_white_space(d.code_point)) {
      // A run of white space is only remembered here and written as one space before the next
      // character. Leading white space finds `out` empty and trailing white space is never
      // written, so `  a \n b ` becomes `a b`.
      pending_space = !out.empty();
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      out.append(text.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

// On one line `spaced` gives `{ a, b }`, otherwise `[a, b]`. When the group breaks, each item gets
// its own line and the last one a ",". The closing line break is outside the nest, so `close`
// lines up with the opening line.
Doc wrap_list(const std::string& open, std::vector<Doc> items, const std::string& close, bool spaced) {
  if (items.empty()) return Doc::text(open + close);
  const Doc l = spaced ? Doc::line() : Doc::soft_line();
  return Doc::concat(
      {Doc::text(open),
       Doc::group(Doc::concat({Doc::nest(Doc::concat({l, Doc::join(Doc::concat({Doc::text(","), Doc::line()}),
                                                                     std::move(items)),
                                                      Doc::if_break(Doc::text(","), Doc::nil())})),
                               l})),
       Doc::text(close)});
}

std::string tok_text(const SyntaxElement& element) {
  if (element.is_node()) return "";
  return std::string(element.text());
}

// Looks at direct children only, so names inside nested nodes do not count. In `a.b` the receiver
// `a` is a child node, and the token found is `b`.
std::optional<SyntaxToken> name_token(const SyntaxNode& node) {
  for (const SyntaxElement& element : node.children_with_tokens()) {
    if (element.is_token() && (element.kind() == SyntaxKind::Ident || element.kind() == SyntaxKind::KwSelf)) {
      return element.as_token();
    }
  }
  return std::nullopt;
}

// The forms that end in `}` and can stand as a statement without a `;`. `stmt_doc` drops the `;`
// after them unless told to keep it.
bool is_block_like(const ast::Expr& expr) {
  return std::holds_alternative<ast::LoopExpr>(expr.value) || std::holds_alternative<ast::IfExpr>(expr.value) ||
         std::holds_alternative<ast::MatchExpr>(expr.value) || std::holds_alternative<ast::Block>(expr.value);
}

// Tokens that would extend an expression standing before them. Several can also begin a statement,
// such as `-`, `*`, `&`, `(` and `[`, and these are where dropping a `;` would join two
// statements.
bool continues_expression(SyntaxKind kind) {
  switch (kind) {
    case SyntaxKind::LParen:
    case SyntaxKind::LBracket:
    case SyntaxKind::Dot:
    case SyntaxKind::QuestionDot:
    case SyntaxKind::Question:
    case SyntaxKind::QuestionQuestion:
    case SyntaxKind::DotDot:
    case SyntaxKind::DotDotEq:
    case SyntaxKind::Plus:
    case SyntaxKind::Minus:
    case SyntaxKind::Star:
    case SyntaxKind::Slash:
    case SyntaxKind::Percent:
    case SyntaxKind::EqEq:
    case SyntaxKind::BangEq:
    case SyntaxKind::Lt:
    case SyntaxKind::LtEq:
    case SyntaxKind::Gt:
    case SyntaxKind::GtEq:
    case SyntaxKind::AndAnd:
    case SyntaxKind::OrOr:
    case SyntaxKind::Pipe:
    case SyntaxKind::Amp:
    case SyntaxKind::KwIn:
    case SyntaxKind::KwAs:
    case SyntaxKind::Eq:
    case SyntaxKind::PlusEq:
    case SyntaxKind::MinusEq:
    case SyntaxKind::StarEq:
    case SyntaxKind::SlashEq:
    case SyntaxKind::PercentEq: return true;
    default: return false;
  }
}

// Leading comments and white space do not count. A node with nothing but trivia, or no tokens,
// gives no kind.
std::optional<SyntaxKind> first_significant_kind(const SyntaxNode& node) {
  for (const SyntaxToken& token : node.tokens()) {
    if (!syntax::is_trivia(token.kind())) return token.kind();
  }
  return std::nullopt;
}

namespace {

// Whether the source's `;` after this block-like expression statement must
// stay: without it the statement would become its block's value, or the
// next statement would continue it.
bool needs_source_semi(const SyntaxNode& stmt, const std::optional<SyntaxNode>& next) {
  // A `;` the source did not have is not asked for, and other kinds of statement do not need the
  // answer.
  if (stmt.kind() != SyntaxKind::ExprStmt || !ast::token(stmt, SyntaxKind::Semi)) return false;
  if (!next) return true;
  const std::optional<SyntaxKind> first = first_significant_kind(*next);
  // In `if a {}; -b` the `;` stays, since without it the text would read as a subtraction. In `if
  // a {}; let x = 1;` it goes, because `let` cannot continue an expression.
  return first && continues_expression(*first);
}

}  // namespace

// ---- blocks and statements

Doc Lowering::block_doc(const SyntaxNode& block) {
  Level level(*this);
  if (!level.ok()) return Doc::nil();
  std::optional<SyntaxNode> tail;
  // The block's value, if it has one, is identified as its last statement child. That node is
  // remembered so the callback below can recognise it among the entries.
  if (const std::optional<ast::Block> typed = ast::Block::cast(block); typed && typed->tail()) {
    std::optional<SyntaxNode> last;
    for (const SyntaxNode& child : block.children()) {
      if (ast::Stmt::cast(child)) last = child;
    }
    tail = last;
  }
  const std::vector<Entry> entries = extract_children(block);
  // The callback receives a node without its neighbours, so the nodes are also collected here in
  // entry order, to let it look up the one that follows.
  std::vector<SyntaxNode> nodes;
  for (const Entry& entry : entries) {
    if (const auto* node = std::get_if<NodeEntry>(&entry)) nodes.push_back(node->node);
  }
  std::size_t at = 0;
  std::vector<Doc> members = list_members(entries, true, [&](const SyntaxNode& node) -> Doc {
    // Relies on `list_members` rendering each node entry once and in order. Skipping or repeating
    // one would pair the later nodes with the wrong successor.
    const std::size_t index = at++;
    const std::optional<SyntaxNode> next =
        index + 1 < nodes.size() ? std::optional<SyntaxNode>(nodes[index + 1]) : std::nullopt;
    const std::optional<ast::Stmt> stmt = ast::Stmt::cast(node);
    // A child that is not a statement is carried over from its source text rather than dropped.
    if (!stmt) return Doc::text(compact(node));
    // The value is printed without a `;`. Sent through `stmt_doc`, a final `x` would become `x;`
    // and the block would lose its value.
    if (tail && node == *tail) {
      if (const std::optional<ast::Expr> value = ast::child<ast::Expr>(node)) return expr_inline(*value);
    }
    return stmt_doc(*stmt, needs_source_semi(node, next));
  });
  return brace_block(std::move(members));
}

// `keep_semi` matters only for block-like expression statements; the other cases decide on their
// own `;`.
Doc Lowering::stmt_doc(const ast::Stmt& stmt, bool keep_semi) {
  const SyntaxNode& node = stmt.syntax();
  // The last Block child is the body. A condition or iterated expression can itself be a block and
  // comes first, so taking the first child could pick the wrong one.
  const auto body_of = [&](const SyntaxNode& owner) -> Doc {
    std::optional<SyntaxNode> last;
    for (const SyntaxNode& child : owner.children()) {
      if (child.kind() == SyntaxKind::Block) last = child;
    }
    return last ? block_doc(*last) : Doc::text("{}");
  };
  // The case numbers are positions among the alternatives of `ast::Stmt`. Reordering these would
  // send statements to the wrong case, and the `std::get` calls for `while` and `for` would throw.
  switch (stmt.index()) {
    case 0: {  // let
      std::string prefix = "let ";
      if (ast::token(node, SyntaxKind::KwMut)) prefix += "mut ";
      if (const std::optional<SyntaxToken> name = name_token(node)) prefix += name->text();
      if (const std::optional<ast::Type> type = ast::child<ast::Type>(node)) {
        prefix += ": " + ser_node(type->syntax());
      }
      const std::optional<ast::Expr> value = ast::child<ast::Expr>(node);
      if (!value) return Doc::text(prefix + ";");
      return Doc::concat({Doc::text(prefix + " = "), expr_inline(*value), Doc::text(";")});
    }
    case 1: {  // expression
      const std::optional<ast::Expr> value = ast::child<ast::Expr>(node);
      if (!value) return Doc::nil();
      // A block-like form gets its `;` back only on request; any other expression statement gets
      // one even if the source had none.
      if (is_block_like(*value)) {
        if (keep_semi) return Doc::concat({expr_inline(*value), Doc::text(";")});
        return expr_inline(*value);
      }
      return Doc::concat({expr_inline(*value), Doc::text(";")});
    }
    case 2:  // embedded Lua, as written
      return Doc::text(std::string(node.text()));
    case 3: {  // return
      const std::optional<ast::Expr> value = ast::child<ast::Expr>(node);
      if (!value) return Doc::text("return;");
      return Doc::concat({Doc::text("return "), expr_inline(*value), Doc::text(";")});
    }
    case 4: {  // while
      const std::optional<ast::Expr> condition = std::get<ast::WhileStmt>(stmt.value).condition();
      std::string head = "while ";
      if (ast::token(node, SyntaxKind::KwLet)) {
        const std::optional<ast::Pattern> pattern = ast::child<ast::Pattern>(node);
        // Only the head differs for `while let`; the condition then holds the expression to the
        // right of the `=`.
        head = "while let " + (pattern ? pat_str(*pattern) : std::string()) + " = ";
      }
      return Doc::concat({Doc::concat({Doc::text(head), e(condition), Doc::text(" ")}), body_of(node)});
    }
    case 5:  // loop
      return Doc::concat({Doc::text("loop "), body_of(node)});
    case 6: {  // for
      const std::optional<SyntaxToken> name = name_token(node);
      const std::string head = "for " + (name ? std::string(name->text()) : std::string()) + " in ";
      return Doc::concat(
          {Doc::text(head), e(std::get<ast::ForStmt>(stmt.value).iter()), Doc::text(" "), body_of(node)});
    }
    case 7: {  // break
      const std::optional<ast::Expr> value = ast::child<ast::Expr>(node);
      if (!value) return Doc::text("break;");
      return Doc::concat({Doc::text("break "), expr_inline(*value), Doc::text(";")});
    }
    default:  // continue
      return Doc::text("continue;");
  }
}

// ---- expressions

Doc Lowering::e(const std::optional<ast::Expr>& expr) { return expr ? expr_inline(*expr) : Doc::nil(); }

Doc Lowering::expr_inline(const ast::Expr& expr) {
  // Nested expressions, blocks and patterns all count against the same depth. Long operator and
  // postfix runs are walked in loops further down, so their length does not add to it.
  Level level(*this);
  if (!level.ok()) return Doc::nil();
  const SyntaxNode& node = expr.syntax();
  return std::visit(
      [&](const auto& form) -> Doc {
        using T = std::decay_t<decltype(form)>;
        if constexpr (std::is_same_v<T, ast::BinExpr>) {
          return binary_chain(form);
        } else if constexpr (std::is_same_v<T, ast::AssignExpr>) {
          const std::optional<SyntaxToken> op = form.op();
          // An operand that is missing prints as nothing, and a missing operator as `=`.
          return Doc::concat({e(ast::nth_child(node, 0)),
                              Doc::text(" " + (op ? std::string(op->text()) : std::string("=")) + " "),
                              e(ast::nth_child(node, 1))});
        } else if constexpr (std::is_same_v<T, ast::UnaryExpr>) {
          const std::optional<SyntaxToken> op = form.op();
          std::vector<Doc> parts{Doc::text(op ? std::string(op->text()) : std::string())};
          // Keeps nested prefix operators apart: `&` on `&x` gives `& &x`, while `-` on `x` gives
          // `-x`.
          append_apart(parts, e(ast::nth_child(node, 0)));
          return Doc::concat(std::move(parts));
        } else if constexpr (std::is_same_v<T, ast::RangeExpr>) {
          // Either bound may be missing, so each is found by its side of
          // the operator.
          const std::optional<SyntaxToken> inclusive = ast::token(node, SyntaxKind::DotDotEq);
          const std::optional<SyntaxToken> op = inclusive ? inclusive : ast::token(node, SyntaxKind::DotDot);
          // Without an operator the split point is the end of the node, so an expression that is
          // present counts as the lower bound. In `..b` the child starts after the operator and
          // becomes the upper one.
          const std::uint32_t at = op ? op->text_range().start : node.text_range().end;
          std::optional<ast::Expr> lower;
          std::optional<ast::Expr> upper;
          for (const SyntaxNode& child : node.children()) {
            const std::optional<ast::Expr> cast = ast::Expr::cast(child);
            if (!cast) continue;
            if (child.text_range().start < at) {
              if (!lower) lower = cast;
            } else if (!upper) {
              upper = cast;
            }
          }
          std::vector<Doc> parts;
          if (lower) parts.push_back(expr_inline(*lower));
          // A lower bound that ends in `?` would read as `?.` with the dots after it, so it is
          // printed as `x? ..y`.
          append_apart(parts, Doc::text(inclusive ? "..=" : ".."));
          if (upper) append_apart(parts, expr_inline(*upper));
          return Doc::concat(std::move(parts));
        } else if constexpr (std::is_same_v<T, ast::ClosureExpr>) {
          // A closure is rendered as tokens on one line, body included, so a block inside it does
          // not go through `block_doc`.
          return Doc::text(ser_node(node));
        } else if constexpr (std::is_same_v<T, ast::LoopExpr>) {
          const std::optional<ast::Block> body = ast::child<ast::Block>(node);
          return Doc::concat({Doc::text("loop "), body ? block_doc(body->syntax()) : Doc::text("{}")});
        } else if constexpr (std::is_same_v<T, ast::TryExpr> || std::is_same_v<T, ast::CallExpr> ||
                             std::is_same_v<T, ast::MethodCallExpr> || std::is_same_v<T, ast::FieldExpr> ||
                             std::is_same_v<T, ast::IndexExpr>) {
          return postfix_chain(expr);
        } else if constexpr (std::is_same_v<T, ast::PathExpr>) {
          return Doc::text(ser_node(node));
        } else if constexpr (std::is_same_v<T, ast::LiteralExpr>) {
          const std::optional<SyntaxToken> value = form.value();
          // The token's own text, so the spelling of a number or the inside of a string is not
          // touched.
          return Doc::text(value ? std::string(value->text()) : std::string());
        } else if constexpr (std::is_same_v<T, ast::ArrayExpr>) {
          CommentedItems items = commented_items(node, [&](const SyntaxNode& child) -> std::optional<Doc> {
            if (auto item = ast::Expr::cast(child)) return expr_inline(*item);
            return std::nullopt;
          });
          // A comment rules out the one-line form, where a line comment would hide the items and
          // the bracket after it.
          if (items.commented) return Doc::concat({Doc::text("["), broken_inside(std::move(items)), Doc::text("]")});
          return wrap_list("[", std::move(items.items), "]", false);
        } else if constexpr (std::is_same_v<T, ast::ParenExpr>) {
          return Doc::concat({Doc::text("("), e(ast::nth_child(node, 0)), Doc::text(")")});
        } else if constexpr (std::is_same_v<T, ast::IfExpr>) {
          return if_doc(form);
        } else if constexpr (std::is_same_v<T, ast::MatchExpr>) {
          return match_doc(form);
        } else if constexpr (std::is_same_v<T, ast::StructLitExpr>) {
          std::vector<std::string> segments;
          for (const SyntaxToken& segment : form.path_segments()) segments.emplace_back(segment.text());
          const std::string path = join_strings(segments, "::");
          CommentedItems fields = commented_items(node, [&](const SyntaxNode& child) -> std::optional<Doc> {
            if (child.kind() != SyntaxKind::StructLitField) return std::nullopt;
            const std::optional<SyntaxToken> name = name_token(child);
            const std::string field = name ? std::string(name->text()) : std::string();
            // With a value the field prints as `x: 1`; the shorthand without one prints as the
            // name alone.
            if (const std::optional<ast::Expr> value = ast::child<ast::Expr>(child)) {
              return Doc::concat({Doc::text(field + ": "), expr_inline(*value)});
            }
            return Doc::text(field);
          });
          if (fields.commented) {
            return Doc::concat({Doc::text(path + " {"), broken_inside(std::move(fields)), Doc::text("}")});
          }
          if (fields.items.empty()) return Doc::text(path + " {}");
          return Doc::concat(
              {Doc::text(path), Doc::text(" "), wrap_list("{", std::move(fields.items), "}", true)});
        } else if constexpr (std::is_same_v<T, ast::TableExpr>) {
          CommentedItems entries = commented_items(node, [&](const SyntaxNode& child) -> std::optional<Doc> {
            if (child.kind() != SyntaxKind::TableEntry) return std::nullopt;
            // Key and value are the entry's first and second expression; either one prints as
            // nothing when absent.
            return Doc::concat({e(ast::nth_child(child, 0)), Doc::text(": "), e(ast::nth_child(child, 1))});
          });
          if (entries.commented) {
            return Doc::concat({Doc::text("#{"), broken_inside(std::move(entries)), Doc::text("}")});
          }
          return Doc::group(wrap_list("#{", std::move(entries.items), "}", true));
        } else {
          // This branch takes what is left over. An alternative added to `ast::Expr` without a
          // branch of its own fails to compile here instead of being treated as a block.
          static_assert(std::is_same_v<T, ast::Block>);
          return block_doc(node);
        }
      },
      expr.value);
}

// A run of infix operations whose left operands nest: the parser builds
// `a + b + c` as ((a + b) + c), so the run is walked down its left side in
// a loop and printed from the innermost operand out.
Doc Lowering::binary_chain(const ast::BinExpr& outer) {
  // Filled from the outermost operation inwards. For `a + b + c` it holds the whole sum and then
  // `a + b`, and the walk ends with `a` as the base.
  std::vector<SyntaxNode> links;
  std::optional<ast::Expr> base;
  SyntaxNode current = outer.syntax();
  for (;;) {
    links.push_back(current);
    base = ast::nth_child(current, 0);
    if (!base || !std::holds_alternative<ast::BinExpr>(base->value)) break;
    current = base->syntax();
  }
  std::vector<Doc> parts{e(base)};
  // Reversed to restore source order: `a`, then ` + b`, then ` + c`. No parentheses need adding,
  // since written ones are nodes of their own and end the walk.
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    // The cast cannot come back empty: the first link is the `BinExpr` passed in, and the others
    // were checked before they were stored.
    const std::optional<SyntaxToken> op = ast::BinExpr::cast(*it)->op();
    parts.push_back(Doc::text(" " + (op ? std::string(op->text()) : std::string()) + " "));
    parts.push_back(e(ast::nth_child(*it, 1)));
  }
  return Doc::concat(std::move(parts));
}

// A postfix chain (calls, method calls, fields, indexing, `?`), walked down
// its receivers in a loop. A `?` is kept apart from a following `.`, `?.`
// or `?`, which it would otherwise fuse with.
Doc Lowering::postfix_chain(const ast::Expr& outer) {
  // Filled from the last operation back to the receiver. For `a.b(c)?` it holds the `?` and then
  // the method call, with `a` as the base, and is printed in reverse.
  std::vector<ast::Expr> links;
  std::optional<ast::Expr> base;
  ast::Expr current = outer;
  for (;;) {
    links.push_back(current);
    base = ast::nth_child(current.syntax(), 0);
    if (!base || !is_postfix(*base)) break;
    current = *base;
  }
  std::vector<Doc> parts{e(base)};
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    const SyntaxNode& node = it->syntax();
    switch (node.kind()) {
      case SyntaxKind::TryExpr: append_apart(parts, Doc::text("?")); break;
      case SyntaxKind::CallExpr: {
        std::optional<SyntaxNode> args;
        for (const SyntaxNode& child : node.children()) {
          if (child.kind() == SyntaxKind::ArgList) args = child;
        }
        parts.push_back(Doc::text("("));
        // `arg_list_doc` gives only what goes between the parentheses, so both are written here,
        // also when there is no argument list.
        parts.push_back(arg_list_doc(args));
        parts.push_back(Doc::text(")"));
        break;
      }
      case SyntaxKind::MethodCallExpr:
      case SyntaxKind::FieldExpr: {
        const std::optional<SyntaxToken> name = name_token(node);
        // After a `?` link the dot has to stay apart: `x?` followed by `.y` is printed `x? .y`,
        // since `?.` is a different token.
        append_apart(parts, Doc::text(dot_of(node)));
        parts.push_back(Doc::text((name ? std::string(name->text()) : std::string()) + turbofish(node)));
        if (node.kind() == SyntaxKind::MethodCallExpr) {
          std::optional<SyntaxNode> args;
          for (const SyntaxNode& child : node.children()) {
            if (child.kind() == SyntaxKind::ArgList) args = child;
          }
          parts.push_back(Doc::text("("));
          parts.push_back(arg_list_doc(args));
          parts.push_back(Doc::text(")"));
        }
        break;
      }
      default:  // index
        parts.push_back(Doc::text("["));
        // Child 0 is the receiver, already printed by an earlier step, so the index is child 1.
        parts.push_back(e(ast::nth_child(node, 1)));
        parts.push_back(Doc::text("]"));
        break;
    }
  }
  return Doc::concat(std::move(parts));
}

// A missing list and an empty one both give nil, so the caller's parentheses close up as `()`.
Doc Lowering::arg_list_doc(const std::optional<SyntaxNode>& args) {
  if (!args) return Doc::nil();
  CommentedItems items = commented_items(*args, [&](const SyntaxNode& child) -> std::optional<Doc> {
    if (auto item = ast::Expr::cast(child)) return expr_inline(*item);
    return std::nullopt;
  });
  if (items.commented) return broken_inside(std::move(items));
  if (items.items.empty()) return Doc::nil();
  // On one line the arguments read `a, b`. When the group breaks, each goes on its own line with a
  // "," after the last, and the closing line break returns to the column of the call.
  return Doc::group(Doc::concat({Doc::nest(Doc::concat({Doc::soft_line(),
                                                        Doc::join(Doc::concat({Doc::text(","), Doc::line()}),
                                                                  std::move(items.items)),
                                                        Doc::if_break(Doc::text(","), Doc::nil())})),
                                 Doc::soft_line()}));
}

// An `else if` chain is walked link by link, so its length costs no depth.
Doc Lowering::if_doc(const ast::IfExpr& first) {
  std::vector<Doc> parts;
  // Each pass prints one `if` with its block and then moves to the `else if` behind it, until an
  // `else` block or the end of the chain.
  std::optional<ast::IfExpr> link = first;
  while (link) {
    const SyntaxNode& node = link->syntax();
    if (ast::token(node, SyntaxKind::KwLet)) {
      const std::optional<ast::Pattern> pattern = ast::child<ast::Pattern>(node);
      parts.push_back(Doc::text("if let " + (pattern ? pat_str(*pattern) : std::string()) + " = "));
    } else {
      parts.push_back(Doc::text("if "));
    }
    parts.push_back(e(link->condition()));
    parts.push_back(Doc::text(" "));
    const std::optional<ast::Block> then = link->then_block();
    parts.push_back(then ? block_doc(then->syntax()) : Doc::text("{}"));
    // A final `else` block ends the chain, so nothing after it is looked for.
    if (const std::optional<ast::Block> otherwise = link->else_block()) {
      parts.push_back(Doc::text(" else "));
      parts.push_back(block_doc(otherwise->syntax()));
      break;
    }
    link = link->else_if();
    // Written only once another link is known to exist; a plain `if` would otherwise end in a
    // stray `else`.
    if (link) parts.push_back(Doc::text(" else "));
  }
  return Doc::concat(std::move(parts));
}

Doc Lowering::match_doc(const ast::MatchExpr& expr) {
  const SyntaxNode& node = expr.syntax();
  // The arms with the comments around them; comments on the line of the
  // opening brace go to the first arm, as in a block.
  std::vector<Entry> entries;
  // Comments taken from children that are not arms, waiting for the next arm to hold them.
  std::vector<Comment> carried;
  for (Entry& entry : extract_children(node)) {
    if (auto* arm = std::get_if<NodeEntry>(&entry)) {
      // The matched expression is among the children too. It is printed in the head below, so only
      // its comments are kept here, or they would be lost with the skipped entry.
      if (arm->node.kind() != SyntaxKind::MatchArm) {
        carried.insert(carried.end(), arm->leading.begin(), arm->leading.end());
        carried.insert(carried.end(), arm->trailing.begin(), arm->trailing.end());
        continue;
      }
      if (!carried.empty()) {
        // The carried comments come earlier in the source, so the arm's own are added behind them
        // to keep the order.
        carried.insert(carried.end(), arm->leading.begin(), arm->leading.end());
        arm->leading = std::move(carried);
        carried.clear();
      }
    }
    entries.push_back(std::move(entry));
  }
  // With no arm left to take them, the comments become entries of their own and are printed as the
  // last lines inside the braces.
  for (Comment& comment : carried) entries.emplace_back(std::move(comment));
  // Empty lines between arms are not kept, unlike those between the statements of a block.
  std::vector<Doc> arms = list_members(entries, false, [&](const SyntaxNode& arm) {
    return arm_doc(*ast::MatchArm::cast(arm));
  });
  // An empty match still gets the hard line below, so its closing brace stands on a line of its
  // own.
  Doc body = arms.empty() ? Doc::nil()
                          : Doc::nest(Doc::concat({Doc::hard_line(), Doc::join(Doc::hard_line(), std::move(arms))}));
  return Doc::concat({Doc::text("match "), e(ast::nth_child(node, 0)), Doc::text(" {"), std::move(body),
                      Doc::hard_line(), Doc::text("}")});
}

Doc Lowering::arm_doc(const ast::MatchArm& arm) {
  const SyntaxNode& node = arm.syntax();
  std::vector<std::string> patterns;
  for (const SyntaxNode& child : node.children()) {
    // Only the pattern children are used and the bars are written anew, so `A|B` becomes `A | B`
    // and a bar before the first pattern is dropped.
    if (auto pattern = ast::Pattern::cast(child)) patterns.push_back(pat_str(*pattern));
  }
  std::vector<Doc> parts{Doc::text(join_strings(patterns, " | "))};
  if (const std::optional<ast::Expr> guard = arm.guard()) {
    parts.push_back(Doc::text(" if "));
    parts.push_back(expr_inline(*guard));
  }
  if (const std::optional<ast::Expr> body = arm.body()) {
    parts.push_back(Doc::text(" => "));
    parts.push_back(expr_inline(*body));
    // The comma follows any body, including a block and the last arm's. An arm without a body ends
    // at ` =>` with no comma.
    parts.push_back(Doc::text(","));
  } else {
    parts.push_back(Doc::text(" =>"));
  }
  return Doc::concat(std::move(parts));
}

// ---- patterns

std::string Lowering::pat_str(const ast::Pattern& pattern) {
  // Patterns are built as strings, so they offer no place to break a line. Nested ones recurse
  // through here and count against the same depth as expressions.
  Level level(*this);
  if (!level.ok()) return "";
  const SyntaxNode& node = pattern.syntax();
  switch (pattern.kind()) {
    case ast::PatternKind::Wildcard: return "_";
    case ast::PatternKind::Binding: {
      const std::optional<SyntaxToken> name = pattern.binding_name();
      // A binding whose name is missing is printed as the wildcard.
      return name ? std::string(name->text()) : "_";
    }
    case ast::PatternKind::Literal: return ast::significant_text(node);
    case ast::PatternKind::Range: {
      const std::optional<ast::PatternRange> range = pattern.range();
      if (!range) return compact(node);
      // Either bound may be absent: `..=5` has no lower one and prints just the operator and `5`.
      return (range->lower ? range->lower->text() : std::string()) + std::string(range->op.text()) +
             (range->upper ? range->upper->text() : std::string());
    }
    case ast::PatternKind::Path: return path_text(node);
    case ast::PatternKind::TupleStruct: {
      std::vector<std::string> parts;
      for (const SyntaxNode& child : node.children()) {
        // Only the sub-patterns are taken, so a comma after the last one in the source disappears.
        if (auto sub = ast::Pattern::cast(child)) parts.push_back(pat_str(*sub));
      }
      return path_text(node) + "(" + join_strings(parts, ", ") + ")";
    }
    case ast::PatternKind::Struct: {
      std::vector<std::string> fields;
      ast::PatternFieldIter iter = pattern.fields();
      while (std::optional<ast::PatternField> field = iter.next()) {
        std::string text(field->name.text());
        // Three forms: `x: p` with a pattern, `x` alone as the shorthand, and `x:` when the colon
        // is there but no pattern follows, which keeps the colon.
        if (field->pattern) {
          text += ": " + pat_str(*field->pattern);
        } else if (field->colon) {
          text += ":";
        }
        fields.push_back(std::move(text));
      }
      // The rest marker is added after the fields, wherever the loop met them: `P { a, .. }`.
      if (ast::token(node, SyntaxKind::DotDot)) fields.emplace_back("..");
      if (fields.empty()) return path_text(node) + " {}";
      return path_text(node) + " { " + join_strings(fields, ", ") + " }";
    }
    case ast::PatternKind::Unknown: break;
  }
  // Reached for kinds without a rendering of their own, which keep their source text.
  return compact(node);
}

}  // namespace kez::format
