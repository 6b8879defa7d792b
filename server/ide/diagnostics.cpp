/*
 * Gathers the problems the editor shows for one file. `fast_diagnostics` starts with the parse
 * errors, adds either the declaration-file rules or the inference findings and lints of the
 * bodies, then the checks of trait impls, item names and Lua limits, and finally sorts the list
 * and drops what shares a line with a syntax error. `diagnostics_in_project` adds annotation
 * findings after that step and sorts again. Inference findings carry ids of body elements, which
 * `place` turns into a message and a range through the body's source map. A cancelled run ends
 * between steps with an empty list.
 */
#include "server/ide/diagnostics.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <set>
#include <type_traits>
#include <tuple>

#include "common/text/lua_literal.hpp"
#include "server/analysis/cfg_findings.hpp"
#include "server/analysis/item_names.hpp"
#include "server/analysis/member_index.hpp"
#include "server/analysis/trait_impls.hpp"
#include "server/ide/annotation_diagnostics.hpp"
#include "server/ide/host.hpp"
#include "server/ide/lints.hpp"
#include "server/ide/lua_limits.hpp"
#include "server/ide/reference_index.hpp"
#include "server/ide/records.hpp"
#include "server/syntax/ast.hpp"
#include "server/syntax/line_index.hpp"

namespace kez::ide {

namespace {

// Codes order with "none" first.
std::uint32_t code_rank(const std::optional<core::DiagnosticCode>& code) {
  // Adding one keeps 0 free for a missing code: a code with the value 0 ranks as 1 and still sorts
  // after it.
  return code ? static_cast<std::uint32_t>(*code) + 1 : 0;
}

// Moved, not copied: a large file's findings number in the tens of
// thousands, and a copy held each of them twice at once.
void append(std::vector<Diagnostic>& out, std::vector<Diagnostic> more) {
  // An empty list takes over the other's buffer whole, without touching its elements. Callers hand
  // their list over with `std::move`, as the parameter is taken by value.
  if (out.empty()) {
    out = std::move(more);
    return;
  }
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

// Orders by file, range, code, class and last by message. These are the fields
// `diagnostic_duplicates` compares, so after a sort equal diagnostics are neighbours. A field
// added to one of the two functions has to be added to the other.
bool diagnostic_less(const Diagnostic& a, const Diagnostic& b) {
  auto key = [](const Diagnostic& d) {
    return std::make_tuple(d.file, d.range.start, d.range.end, code_rank(d.code), d.diagnostic_class);
  };
  // The message stays out of the tuple, since `std::make_tuple` would copy the string for every
  // comparison, and is looked at only when all the rest is equal.
  if (key(a) != key(b)) return key(a) < key(b);
  return a.message < b.message;
}

bool diagnostic_duplicates(const Diagnostic& a, const Diagnostic& b) {
  return a.file == b.file && a.range == b.range && a.code == b.code && a.diagnostic_class == b.diagnostic_class &&
         a.message == b.message;
}

void sort_and_dedup(std::vector<Diagnostic>& diagnostics) {
  // `std::unique` drops only neighbours that repeat, so the sort has to come first.
  std::stable_sort(diagnostics.begin(), diagnostics.end(), diagnostic_less);
  diagnostics.erase(std::unique(diagnostics.begin(), diagnostics.end(), diagnostic_duplicates), diagnostics.end());
}

// Points at the declared name, so that a finding does not underline a whole function. A
// declaration whose name is missing falls back to the range of the node and still has a place to
// be shown.
core::TextRange named_range(const syntax::SyntaxNode& node) {
  if (auto name = syntax::ast::token(node, syntax::SyntaxKind::Ident)) return name->text_range();
  return node.text_range();
}

// Removes every finding that is not of the syntax class and starts on the same line as one that
// is. Only the start of a range counts: a finding that begins a line earlier and runs across the
// broken line stays. The order of what is left does not change.
void suppress_cascade(std::vector<Diagnostic>& diagnostics, std::string_view text) {
  // The lines the editor shows: a lone CR ends one too.
  const syntax::LineIndex index(text);
  const std::vector<std::uint32_t>& line_starts = index.line_starts();
  auto line_of = [&](const Diagnostic& d) {
    auto after = std::upper_bound(line_starts.begin(), line_starts.end(), d.range.start);
    return static_cast<std::size_t>(after - line_starts.begin()) - 1;
  };
  // The lines are collected before anything is erased, as a syntax error may come after the
  // findings it hides.
  std::vector<std::size_t> syntax_lines;
  for (const Diagnostic& d : diagnostics) {
    if (d.diagnostic_class == DiagnosticClass::Syntax) syntax_lines.push_back(line_of(d));
  }
  if (syntax_lines.empty()) return;
  // Sorted for the binary search below; a line listed twice does no harm.
  std::sort(syntax_lines.begin(), syntax_lines.end());
  std::erase_if(diagnostics, [&](const Diagnostic& d) {
    return d.diagnostic_class != DiagnosticClass::Syntax &&
           std::binary_search(syntax_lines.begin(), syntax_lines.end(), line_of(d));
  });
}

namespace {

// Whether `node` is a unary expression written with `&`.
bool is_reference_expr(const syntax::SyntaxNode& node) {
  // The kind is checked first because the result of the cast is dereferenced at once.
  if (node.kind() != syntax::SyntaxKind::UnaryExpr) return false;
  const auto op = syntax::ast::UnaryExpr::cast(node)->op();
  return op && op->kind() == syntax::SyntaxKind::Amp;
}

}  // namespace

// Turns parse errors into diagnostics with an empty range at the place of the error, then adds
// those for a prefix `&`, which the parser accepts. All are of the syntax class, so
// `suppress_cascade` keeps them and hides other findings on their lines.
std::vector<Diagnostic> parse_diagnostics(const syntax::Parse& parse, std::string_view text, analysis::FileId file) {
  std::vector<Diagnostic> out;
  const auto end = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), UINT32_MAX));
  for (const syntax::ParseError& error : parse.errors) {
    // An offset past the text is pulled back to its end: an error at 120 in a text of 100 bytes is
    // shown at 100.
    std::uint32_t at = std::min(error.offset, end);
    out.push_back(Diagnostic{"parse error: " + error.message, core::TextRange(at, at), file, error.code,
                             DiagnosticClass::Syntax});
  }
  // The editor's parser keeps a prefix `&` as a unary expression, so that
  // the formatter gives it back as written; kezc's grammar has no such
  // operator and stops at the `&`. Of `& &x` only the outer one is
  // reported, as kezc never reads further.
  for (const syntax::SyntaxToken& token : parse.root.tokens()) {
    // The walk covers all tokens of the file. An `&` also stands in places such as `&self`, so the
    // node that owns the token decides.
    if (token.kind() != syntax::SyntaxKind::Amp) continue;
    const syntax::SyntaxNode owner = token.parent();
    if (!is_reference_expr(owner)) continue;
    // In `& &x` the inner operator's parent is the outer unary expression, so the inner one is
    // skipped and the outer one alone is reported.
    if (const auto outer = owner.parent(); outer && is_reference_expr(*outer)) continue;
    const std::uint32_t at = token.text_range().start;
    out.push_back(Diagnostic{"parse error: expected expression, found `&`", core::TextRange(at, at), file,
                             core::DiagnosticCode::ParseUnexpectedToken, DiagnosticClass::Syntax});
  }
  return out;
}

namespace {

// Only a block with nothing but trivia, or no block at all, is empty: the
// parser wraps every expression of a block in a statement.
bool has_body(const syntax::SyntaxNode& node) {
  for (const syntax::SyntaxNode& child : node.children()) {
    // The first block decides, as the search returns once it has looked through it. One statement
    // in the block is enough for a body.
    if (child.kind() != syntax::SyntaxKind::Block) continue;
    for (const syntax::SyntaxNode& inner : child.children()) {
      if (syntax::ast::Stmt::cast(inner)) return true;
    }
    return false;
  }
  return false;
}

// Keeps the messages readable for a declaration the parser recovered without a name.
std::string name_or_missing(const syntax::SyntaxNode& node) {
  if (auto name = syntax::ast::token(node, syntax::SyntaxKind::Ident)) return std::string(name->text());
  return "<missing>";
}

// The syntax class is chosen although these are rules about content: `suppress_cascade` therefore
// keeps such an error and hides the semantic findings on its line.
Diagnostic declaration_error(std::string message, core::TextRange range, analysis::FileId file) {
  return Diagnostic{std::move(message), range, file, core::DiagnosticCode::NameInvalidDeclaration,
                    DiagnosticClass::Syntax};
}

}  // namespace

bool is_declaration_file(const analysis::BaseDb& db, analysis::FileId file) {
  // Either sign is enough: the kind the file is registered with, or the `.kezi` ending of its
  // path. A file without a path that is not registered as a declaration file counts as an ordinary
  // one.
  if (db.vfs().file_kind(file) == analysis::kDeclarationFile) return true;
  const analysis::VfsPath* path = db.vfs().file_path(file);
  return path != nullptr && path->text().ends_with(".kezi");
}

// Goes over the top level twice, once for stray statements and once for bodies, so a statement
// does not keep the functions from being checked. Functions are looked for at the top level, in
// traits and in impls, the three places the switch covers.
std::vector<Diagnostic> declaration_file_diagnostics(const syntax::SyntaxNode& root, analysis::FileId file) {
  std::vector<Diagnostic> out;
  for (const syntax::SyntaxNode& child : root.children()) {
    if (!syntax::ast::Stmt::cast(child)) continue;
    out.push_back(declaration_error("declaration files cannot contain top-level executable statements",
                                    child.text_range(), file));
    // One report stands for all stray statements of the file; the first one gets it.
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
          // A method of a trait is a node of its own kind, whereas the impl branch below looks for
          // ordinary function declarations.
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

namespace {

using analysis::InferenceDiagnostic;

std::string_view table_mutation_text(analysis::TableMutationKind kind) {
  // Without a default branch a compiler can warn when a new kind has no text. The empty string at
  // the end is for a value outside the enumeration.
  switch (kind) {
    case analysis::TableMutationKind::ArrayRemove:
      return "deleting an array element while iterating may shift elements and skip values";
    case analysis::TableMutationKind::ArrayRemoveCurrent:
      return "deleting the current array element while iterating may corrupt the iterator and skip elements";
    case analysis::TableMutationKind::ArrayResize:
      return "changing an array's length while iterating may skip elements or visit newly added values";
    case analysis::TableMutationKind::HashAssign:
      return "assigning a value while iterating a hash table may add a new key and trigger rehashing";
    case analysis::TableMutationKind::HashInsert:
      return "inserting a key while iterating a hash table may trigger rehashing and invalidate the iterator";
  }
  return "";
}

std::string in_backticks(std::string_view text) { return "`" + std::string(text) + "`"; }

// Words a type mismatch by the place the value goes to. Cases that name a callee, binding or field
// leave the switch when that name is empty, and the general sentence at the end is used, so a
// message never has a gap where the name belongs.
std::string mismatch(const analysis::Ty& expected, const analysis::Ty& found, const analysis::MismatchContext& context) {
  using analysis::MismatchContext;
  const std::string want = in_backticks(expected.to_string());
  const std::string got = in_backticks(found.to_string());
  // kezc's words for the place the value goes, where it has them.
  switch (context.kind) {
    case MismatchContext::Argument:
      if (context.callee.empty()) break;
      // The index counts from 0 and the message from 1, so index 0 reads `argument 1 of`. It is
      // widened before the addition, so a large index cannot wrap.
      return "argument " + std::to_string(std::uint64_t{context.index} + 1) + " of " + context.callee + " expects " +
             want + ", found " + got;
    case MismatchContext::LetAnnotation:
      if (context.callee.empty()) break;
      return context.callee + " annotated as " + want + " but initialized with " + got;
    case MismatchContext::Field:
      if (context.callee.empty()) break;
      return "field " + context.callee + " is declared " + want + " but given " + got;
    case MismatchContext::ReturnPosition: return "expected return type " + want + ", found " + got;
    case MismatchContext::ClosureReturn: return "closure expects return type " + want + ", found " + got;
    case MismatchContext::ClosureValues:
      return "closure returns both " + want + " and " + got + "; its values must have one type";
    case MismatchContext::Assignment: return "cannot assign " + got + " to " + want;
    case MismatchContext::CompoundAssignment:
      return "compound assignment produces " + got + " for target " + want;
    case MismatchContext::Element: return "Vec element expects " + want + ", found " + got;
    case MismatchContext::Index:
      if (context.callee.empty()) break;
      return "index of " + context.callee + " must be " + want + ", found " + got;
    default: break;
  }
  // The only message that appends the context's suffix; the specific ones above already say where
  // the value goes.
  return "type mismatch: expected " + in_backticks(expected.to_string()) + ", found " +
         in_backticks(found.to_string()) + context.suffix();
}

// The words kezc refuses a `?` with: the kinds differ, or only the errors.
std::string try_return_message(const analysis::Ty& operand, const analysis::Ty& returned, bool closure) {
  const bool is_option = operand.is(analysis::TyKind::Option);
  const std::string leaving = closure ? "closure" : "enclosing function";
  // An `Option` operand takes this branch in every case, as it has no error type that could
  // differ. A `Result` operand takes it only when the function or closure returns something else:
  // in a function returning `i64` the text ends with ``to return `Result`, found `i64` ``.
  if (is_option || !returned.is(analysis::TyKind::Result)) {
    const std::string kind = is_option ? "`Option`" : "`Result`";
    return "`?` on " + kind + " requires the " + leaving + " to return " + kind + ", found " +
           in_backticks(returned.to_string());
  }
  // Both sides are `Result` here, so the difference lies in the error, which is the second type
  // argument of the operand.
  return "`?` passes on an error of type " + in_backticks(operand.second().to_string()) + ", but the " + leaving +
         " returns " + in_backticks(returned.to_string());
}

std::string pattern_payload_message(const InferenceDiagnostic::PatternPayload& f) {
  // No expected count means a variant without a payload, which is different from an expected count
  // of 0. This check also guards the dereference in the last line.
  if (!f.expected) return "unit variant " + in_backticks(f.variant) + " has no tuple payload";
  if (f.standard) return in_backticks(f.variant) + " pattern takes exactly 1 element";
  return "variant " + in_backticks(f.variant) + " expects " + std::to_string(*f.expected) +
         " element(s) in pattern, got " + std::to_string(f.found);
}

// The message and the element a finding is shown at.
struct Placed {
  std::string message;
  // Stays empty when the source map has no range for the element; `inference_diagnostic` then
  // drops the finding.
  std::optional<analysis::SourceRange> range;
};

template <class Id>
std::optional<analysis::SourceRange> range_of(const analysis::SourceRangeTable& ranges, Id id) {
  // An id past the end of the table gives no range instead of a read outside it.
  if (id.value >= ranges.size()) return std::nullopt;
  return ranges[id.value];
}

// The line an offset of the text is on, counted from 1 as kezc counts.
std::uint32_t line_of(std::string_view text, std::uint32_t offset) {
  const std::string_view before = text.substr(0, std::min<std::size_t>(offset, text.size()));
  return static_cast<std::uint32_t>(std::ranges::count(before, '\n')) + 1;
}

// Where kezc shows a value that does not fit: a block keeps no position of
// its own there, so a block is shown at the value it ends with (through
// nested blocks), and one that ends without a value at the `if` it is a
// branch of.
analysis::ExprId value_position(const analysis::Body& body, analysis::ExprId id) {
  // Each step goes to a tail, which was lowered after its block: the walk
  // ends within the body's size.
  for (std::size_t steps = 0; steps < body.exprs.size() && id.value < body.exprs.size(); ++steps) {
    const auto* block = body.expr(id).get<analysis::Expr::Block>();
    if (block == nullptr) return id;
    // For `{ { 1 } }` the walk goes from the outer block to the inner one and then to `1`, where
    // it ends because that is no block.
    if (block->tail) {
      id = *block->tail;
      continue;
    }
    // A block does not know its parent, so the `if` is looked for among all expressions of the
    // body. The scan runs only for a finding that ends at a block without a value. When no `if`
    // has it as a branch, the block's own position is used.
    for (std::uint32_t i = 0; i < body.exprs.size(); ++i) {
      const auto* branch = body.exprs[i].get<analysis::Expr::If>();
      if (branch != nullptr && (branch->then_branch == id || branch->else_branch == id)) return analysis::ExprId(i);
    }
    return id;
  }
  return id;
}

// Picks the message and the source range for one finding. Expressions, bindings and patterns have
// separate range tables in the source map, so each kind has to look its id up in the table that
// belongs to it. `body` may be null and serves only to refine the place of an expression mismatch.
Placed place(const InferenceDiagnostic& finding, const analysis::BodySourceMap& map, std::string_view file_text,
             const analysis::Body* body) {
  auto expr = [&](analysis::ExprId id) { return range_of(map.expr_ranges, id); };
  return std::visit(
      [&](const auto& f) -> Placed {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, InferenceDiagnostic::ExprMismatch>) {
          return {mismatch(f.expected, f.found, f.context), expr(body ? value_position(*body, f.expr) : f.expr)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::BindingMismatch>) {
          return {mismatch(f.expected, f.found, f.context), range_of(map.binding_ranges, f.binding)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::PatMismatch>) {
          return {mismatch(f.expected, f.found, f.context), range_of(map.pat_ranges, f.pat)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::ExpectedBool>) {
          // The context names what has to be `bool`. Here and in the branches below an empty name
          // selects a more general sentence.
          if (!f.context.empty()) {
            return {f.context + " must be `bool`, found " + in_backticks(f.found.to_string()), expr(f.expr)};
          }
          return {"expected `bool`, found " + in_backticks(f.found.to_string()), expr(f.expr)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::ArgumentCount>) {
          if (!f.callee.empty()) {
            // With one expected argument, more allowed and none given, the text after the callee
            // reads `expects 1 or more argument(s), got 0`.
            return {f.callee + " expects " + std::to_string(f.expected) + (f.or_more ? " or more" : "") +
                        " argument(s), got " + std::to_string(f.found),
                    expr(f.call)};
          }
          return {"expected " + std::to_string(f.expected) + " arguments, found " + std::to_string(f.found),
                  expr(f.call)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::NotCallable>) {
          // Goes from the most specific to the most general: a unit variant, then something with a
          // name, then just the type of the value.
          if (!f.unit_variant.empty()) {
            return {"unit variant " + in_backticks(f.unit_variant) + " is not called with `()`", expr(f.callee)};
          }
          if (!f.named.empty()) return {"cannot call " + f.named, expr(f.callee)};
          return {"cannot call a value of type " + in_backticks(f.callee_ty.to_string()), expr(f.callee)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::NotIterable>) {
          return {"type " + in_backticks(f.iterable_ty.to_string()) + " is not iterable", expr(f.iterable)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::UnknownMethod>) {
          return {"type " + in_backticks(f.receiver_ty.to_string()) + " has no method " + in_backticks(f.name),
                  expr(f.call)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::InvalidUnary>) {
          // kezc's words: a truth for `!`, a number or an operator impl for `-`.
          const std::string operand = in_backticks(f.operand_ty.to_string());
          if (f.op == analysis::UnaryOp::Not) return {"operand of `!` must be `bool`, found " + operand, expr(f.expr)};
          if (f.op == analysis::UnaryOp::Negate) {
            // A named type could support `-` through an impl of `Neg`, so the message speaks of
            // the trait, and says so when an impl exists but lacks the method. For other types
            // there is nothing to implement and the text just refuses.
            if (f.operand_ty.is(analysis::TyKind::Named)) {
              return {"type " + operand + " does not implement operator trait `Neg`" +
                          (f.impl_without_method ? ": its impl has no method `neg`" : ""),
                      expr(f.expr)};
            }
            return {"cannot negate " + operand, expr(f.expr)};
          }
          return {"cannot apply unary " + in_backticks(analysis::unary_op_text(f.op)) + " to " +
                      in_backticks(f.operand_ty.to_string()),
                  expr(f.expr)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::InvalidBinary>) {
          return {"cannot apply binary " + in_backticks(analysis::binary_op_text(f.op)) + " to " +
                      in_backticks(f.lhs_ty.to_string()) + " and " + in_backticks(f.rhs_ty.to_string()),
                  expr(f.expr)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::InvalidTry>) {
          return {"`?` operator requires `Result` or `Option`, found " + in_backticks(f.operand_ty.to_string()),
                  expr(f.operand)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::BreakWithValue>) {
          return {"`break` with a value is only allowed in `loop`", expr(f.value)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::InvalidOptionalChain>) {
          return {"optional chaining requires `Option`, found " + in_backticks(f.receiver_ty.to_string()),
                  expr(f.receiver)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::UnsatisfiedTraitBound>) {
          if (!f.param.empty()) {
            return {"type " + in_backticks(f.ty.to_string()) + " does not implement trait " + in_backticks(f.trait) +
                        " (required by bound " + in_backticks(f.param + ": " + f.trait) + " of " +
                        in_backticks(f.callee) + ")",
                    expr(f.call)};
          }
          return {in_backticks(f.ty.to_string()) + " does not satisfy required trait bound", expr(f.call)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::ImmutableAssignment>) {
          return {"cannot assign to immutable binding " + in_backticks(f.name), expr(f.target)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::UnsafeTableMutation>) {
          return {std::string(table_mutation_text(f.kind)), expr(f.expr)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::ImmutableReceiver>) {
          return {"cannot call mutable method " + in_backticks(f.method) + " on immutable binding " +
                      in_backticks(f.name),
                  expr(f.call)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::MethodAsValue>) {
          return {in_backticks(f.path) + " cannot be used as a value; call it as a method, or wrap it in a closure",
                  expr(f.expr)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::PatternPayload>) {
          return {pattern_payload_message(f), range_of(map.pat_ranges, f.pat)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::LoopExitOutside>) {
          std::optional<analysis::SourceRange> at;
          // The exit is a plain index and not an id with a `value`, so it cannot go through
          // `range_of` and gets its own bounds check.
          if (f.exit < map.exit_ranges.size()) at = map.exit_ranges[f.exit];
          const std::string keyword = f.is_continue ? "`continue`" : "`break`";
          if (f.kept_closure) {
            // kezc names the line of the statement that holds the jump:
            // the one whose block it is in, which opens on that line.
            const auto block = f.block ? expr(*f.block) : std::nullopt;
            // Only the start moves and the end stays at the jump: with the block at 40 and `break`
            // at 60 to 65, the range becomes 40 to 65. A block that does not begin before the jump
            // changes nothing.
            if (at && block && block->start < at->start) at->start = block->start;
            return {keyword + " has no loop to " + (f.is_continue ? "continue" : "leave") +
                        " in the Lua it compiles to: a closure's body is not part of the loops around the closure, "
                        "so leave the closure with `return` instead",
                    at};
          }
          return {keyword + " outside of a loop", at};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::AlternativeBinding>) {
          const std::string name = in_backticks(f.name);
          // Two types mean that the alternatives bind the name differently. If either is missing,
          // some alternative does not bind the name at all.
          std::string message = f.first && f.other ? name + " has type " + in_backticks(f.first->to_string()) +
                                                         " in one alternative of the pattern and " +
                                                         in_backticks(f.other->to_string()) + " in another"
                                                   : name + " is not bound in every alternative of the pattern";
          return {std::move(message), range_of(map.binding_ranges, f.binding)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::IteratorArguments>) {
          return {std::string(f.adapter ? "iterator adapter " : "iterator consumer ") + in_backticks(f.name) +
                      " has invalid arguments",
                  expr(f.call)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::PrivateMethod>) {
          return {in_backticks(f.name) + " is private to " + f.owner, expr(f.expr)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::TypeAsValue>) {
          const char* what = f.is_module ? "module " : f.is_enum ? "enum " : "struct ";
          return {what + in_backticks(f.name) + " is not a value", expr(f.expr)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::UnknownField>) {
          if (!f.owner.empty()) return {f.owner + " has no field " + in_backticks(f.name), expr(f.expr)};
          return {"type " + in_backticks(f.receiver_ty.to_string()) + " has no field " + in_backticks(f.name),
                  expr(f.expr)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::RepeatedMapKey>) {
          const auto first = expr(f.first);
          // The message quotes the line of the first key. Without a range for that key there is no
          // line to give, so the finding is returned without a place and dropped.
          if (!first) return {std::string(), std::nullopt};
          return {text::repeated_map_key_message(f.written, line_of(file_text, first->start)), expr(f.expr)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::MissingField>) {
          if (!f.owner.empty()) return {f.owner + " is missing field " + in_backticks(f.name), expr(f.expr)};
          return {in_backticks(f.literal_ty.to_string()) + " is missing field " + in_backticks(f.name), expr(f.expr)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::TraitMemberPath>) {
          return {in_backticks(f.path) + " names no implementation; call it through a type that implements " +
                      in_backticks(f.trait) + ", as `Type::" + f.name + "(...)`",
                  expr(f.expr)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::AssociatedCall>) {
          const std::string path = f.owner + "::" + f.name;
          return {in_backticks(path) + " takes no `self`; call it by its path, as `" + path + "(...)`", expr(f.call)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::PatternNamesNoVariant>) {
          std::string message = f.standard_variant ? "variant " + in_backticks(f.path) + " is not a struct variant"
                                : f.record ? "pattern " + in_backticks(f.path) + " does not name a struct or an enum variant"
                                           : "pattern " + in_backticks(f.path) + " does not name an enum variant";
          return {std::move(message), range_of(map.pat_ranges, f.pat)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::NonExhaustiveMatch>) {
          return {"non-exhaustive match", expr(f.scrutinee)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::UnresolvedName>) {
          // A name can fail to resolve in a pattern or in an expression. The pattern's id is set
          // only in the first case and then decides the table; the branches below that test
          // `f.pat` work the same way.
          return {"cannot resolve name " + in_backticks(f.path), f.pat ? range_of(map.pat_ranges, *f.pat) : expr(f.expr)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::UnknownMember>) {
          std::string message = f.is_enum ? "enum " + in_backticks(f.owner) + " has no variant " + in_backticks(f.member)
                                          : in_backticks(f.owner) + " has no member " + in_backticks(f.member);
          return {std::move(message), f.pat ? range_of(map.pat_ranges, *f.pat) : expr(f.expr)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::StandardBound>) {
          const std::string trait = f.clone ? "Clone" : "ToString";
          const std::string shown = f.ty.to_string();
          // Without a type parameter the finding is about the method call itself, and the text
          // tells which bound to add. Otherwise it is about a bound of the callee that the
          // argument's type does not meet.
          if (f.param.empty()) {
            return {"type " + in_backticks(shown) + " has no method " + in_backticks(f.clone ? "clone" : "to_string") +
                        ": add the bound " + in_backticks(shown + ": " + trait),
                    expr(f.expr)};
          }
          return {"type " + in_backticks(shown) + " does not implement trait " + in_backticks(trait) +
                      " (required by bound " + in_backticks(f.param + ": " + trait) + " of " + in_backticks(f.callee) +
                      ")",
                  expr(f.expr)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::Refusal>) {
          // The binding is the narrowest place and is tried first, then the pattern, then the
          // expression.
          if (f.binding) return {f.message, range_of(map.binding_ranges, *f.binding)};
          return {f.message, f.pat ? range_of(map.pat_ranges, *f.pat) : expr(f.expr)};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::FormatTemplate>) {
          std::optional<analysis::SourceRange> at = expr(f.expr);
          // The part is an offset and a length inside the expression's text. With the expression
          // at 100 to 120, the part 5 and 3 gives 105 to 108. The part 18 and 5 would end at 123,
          // past the expression, so the whole expression is shown.
          if (at && f.part && at->start + f.part->first + f.part->second <= at->end) {
            at->start += f.part->first;
            // Relies on the start having been moved already, as the length counts from there.
            at->end = at->start + f.part->second;
          }
          return {f.message, at};
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::TryReturnMismatch>) {
          return {try_return_message(f.operand_ty, f.return_ty, f.closure), expr(f.expr)};
        } else {
          // Every other kind has a branch above. A kind added to the variant without one fails to
          // compile here instead of getting the wrong words.
          static_assert(std::is_same_v<F, InferenceDiagnostic::MethodPathCall>);
          return {"method " + in_backticks(f.path) + " takes `self`; call it on a value, as `value." + f.name +
                      "(...)`",
                  expr(f.call)};
        }
      },
      finding.kind);
}

// The member index built for exactly this map, under the map's own key.
std::shared_ptr<const analysis::MemberIndex> members_of(const analysis::BaseDb& db,
                                                        const std::shared_ptr<const analysis::DefMap>& def_map) {
  // A map of a project is keyed by the project, and a map built for a single file by its root
  // file.
  analysis::DefMapKey key = def_map->project()
                                ? analysis::DefMapKey{analysis::kProjectMap, def_map->project()->value}
                                : analysis::DefMapKey{analysis::kFileMap, def_map->root_file().value};
  return db.member_index_for_map(key, def_map);
}

// The inference findings and then the lints of every body that `def_map`
// places in `file`, in the map's order of definitions.
std::vector<Diagnostic> body_diagnostics(const analysis::BaseDb& db,
                                         const std::shared_ptr<const analysis::DefMap>& def_map,
                                         analysis::FileId file, const Cancelled& cancelled) {
  std::vector<Diagnostic> out;
  // Fetched when the first body needs it and then kept for the rest, so a file without bodies does
  // not ask for the index.
  std::shared_ptr<const analysis::MemberIndex> members;
  const auto stop = [&cancelled] { return cancelled && cancelled(); };
  for (const analysis::Definition& definition : def_map->definitions()) {
    if (definition.range.file != file || !owns_body(definition.kind)) continue;
    // What has been found so far is returned as it is. The caller polls the same callback after
    // this call and throws a partial list away.
    if (stop()) return out;
    auto body = db.body_with_source_map(definition.id);
    // A body that cannot be lowered is passed over and the others still get their findings. When
    // the reason is a cancellation, the check at the head of the loop ends the run at the next
    // body.
    if (!body || stop()) continue;
    auto resolution = db.local_resolution(definition.id);
    if (!resolution || stop()) continue;
    if (!members) members = members_of(db, def_map);
    if (stop()) return out;
    const analysis::FileText text = db.file_text(file);
    // Holds views and references and owns nothing, so `body`, `resolution` and `text` have to live
    // as long as it is used.
    const LintedBody linted{file, *body->body, *body->source_map, *resolution->resolution,
                            text ? std::string_view(*text) : std::string_view()};
    // The database's cached inference: a publication after an edit to one
    // body infers that body again, not every body of the file.
    const std::shared_ptr<const analysis::InferenceResult> cached = members ? db.infer(definition.id) : nullptr;
    if (stop()) return out;
    // Without inferred types the lints still run; the null pointer tells them that no receiver
    // types are known.
    if (!cached) {
      std::vector<Diagnostic> lints = body_lints(linted, nullptr);
      append(out, std::move(lints));
      continue;
    }
    const analysis::InferenceResult& inferred = *cached;
    for (const InferenceDiagnostic& finding : inferred.diagnostics) {
      // The body goes along so that a mismatch at a block is shown at the value the block ends
      // with. A finding without a range gives nothing and is left out.
      if (auto diagnostic = inference_diagnostic(finding, *body->source_map, linted.text, body->body.get())) {
        out.push_back(std::move(*diagnostic));
      }
    }
    // An unknown type is passed on: a receiver an error left so keeps its
    // `mut`, as it may have a method that takes `&mut self`.
    const MethodReceivers receivers{[&inferred](analysis::ExprId id) -> std::optional<analysis::Ty> {
                                      // An expression the inference has no entry for counts as
                                      // having no type, and the table is not read past its end.
                                      // The lambda refers to `inferred`, which `cached` keeps
                                      // alive until the lints have run.
                                      if (id.value >= inferred.expr_types.size()) return std::nullopt;
                                      return inferred.expr_types[id.value];
                                    },
                                    *members};
    std::vector<Diagnostic> lints = body_lints(linted, &receivers);
    append(out, std::move(lints));
  }
  return out;
}

// The file's trait impls against their traits, with the compiler's code:
// kezc refuses such an impl, so the editor must not show the file clean.
std::vector<Diagnostic> trait_impl_diagnostics(const analysis::BaseDb& db,
                                               const std::shared_ptr<const analysis::DefMap>& def_map,
                                               analysis::FileId file, const syntax::SyntaxNode& root) {
  std::vector<Diagnostic> out;
  const auto members = members_of(db, def_map);
  // The check compares impls through the member index, so without one it reports nothing.
  if (!members) return out;
  for (analysis::TraitImplFinding& finding : analysis::trait_impl_findings(*members, *def_map, file, &root)) {
    // File and range both come from the finding, so they cannot disagree.
    out.push_back(Diagnostic{std::move(finding.message), finding.range.range, finding.range.file, finding.code,
                             DiagnosticClass::Semantic});
  }
  return out;
}

// Imports and written types that name nothing, as kezc reports them.
std::vector<Diagnostic> item_name_diagnostics(const analysis::BaseDb& db,
                                              const std::shared_ptr<const analysis::DefMap>& def_map,
                                              analysis::FileId file, const syntax::SyntaxNode& root) {
  std::vector<Diagnostic> out;
  const auto project = def_map->project();
  // Inside a project the item tree is asked for under that project; a file on its own has a single
  // tree.
  const auto tree = project ? db.project_item_tree(*project, file) : db.item_tree(file);
  if (!tree) return out;
  const auto members = members_of(db, def_map);
  for (analysis::ItemNameFinding& finding :
       analysis::item_name_findings(*def_map, db.standard_library().get(), members.get(), file, root, *tree)) {
    out.push_back(Diagnostic{std::move(finding.message), finding.range, file, finding.code, DiagnosticClass::Semantic});
  }
  const analysis::ProjectData* data = project ? db.vfs().project(*project) : nullptr;
  // The attributes are checked against the project's options. A file outside a project, or one
  // whose project has no data, is checked against default options.
  for (analysis::ItemNameFinding& finding : analysis::cfg_findings(root, data ? data->cfg : core::CfgOptions{})) {
    out.push_back(Diagnostic{std::move(finding.message), finding.range, file, finding.code, DiagnosticClass::Semantic});
  }
  return out;
}

// Whether `word` stands in `text` as a whole identifier.
bool holds_word(std::string_view text, std::string_view word) {
  // `std::isalnum` is undefined for negative values, which a plain `char` can hold for bytes
  // outside ASCII, hence the cast.
  const auto identifier = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
  // Each search resumes one byte after the last hit. For `run` in `rerun run_all run`, the first
  // hit has a letter before it and the second an underscore after it; only the third stands alone
  // and counts.
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if ((at == 0 || !identifier(text[at - 1])) && (end == text.size() || !identifier(text[end]))) return true;
  }
  return false;
}

// The names under which a body can reach a private function of `file`:
// the functions' own, and those of imports that lead to one of them,
// through other imports too (`use m::helper as h;`, then `use a::h as g;`).
// A file whose text holds none of them names none of the functions, so the
// lint needs no reference of it: a root file's `main` no longer lowers and
// infers every body of the program it calls into.
std::set<std::string, std::less<>> names_reaching_private_functions(const analysis::DefMap& def_map,
                                                                    analysis::FileId file) {
  std::set<std::string, std::less<>> names;
  // Starts from the private functions declared in the file. Other kinds of definitions do not
  // matter, as the lint is about functions.
  for (const analysis::Definition& definition : def_map.definitions()) {
    if (definition.kind == analysis::DefinitionKind::Function && definition.name_range.file == file &&
        definition.visibility != analysis::Visibility::Public) {
      names.insert(definition.name);
    }
  }
  // Repeats until a pass adds nothing, because imports may be visited in any order. If `g`, which
  // leads to `h`, comes before `h`, the first pass adds `h`, the second `g`, and the third ends
  // the loop. It does end, since there are finitely many aliases and none is added twice.
  for (bool grown = true; grown;) {
    grown = false;
    for (const analysis::ModuleData& module : def_map.modules()) {
      for (const auto& [alias, path] : module.import_names) {
        // Only the last segment of the path is compared, so an import of an unrelated item with
        // the same name is taken as well. That may bring in a file too many, which costs time, but
        // does not leave out a file that uses the function.
        if (!path.empty() && names.contains(path.back()) && names.insert(alias).second) grown = true;
      }
    }
  }
  return names;
}

// The unused-function lint, fed by the cached parts of the project's
// reference index when `def_map` is the project's current map, else by an
// index built for this map alone.
std::vector<Diagnostic> unused_functions(const analysis::BaseDb& db,
                                         const std::shared_ptr<const analysis::DefMap>& def_map,
                                         analysis::FileId file) {
  // Only private functions of this file can be reported; without one the
  // index, whose build lowers and infers every body of the project, is not
  // needed at all.
  const auto& definitions = def_map->definitions();
  const bool any_private_function =
      std::any_of(definitions.begin(), definitions.end(), [file](const analysis::Definition& definition) {
        return definition.kind == analysis::DefinitionKind::Function && definition.name_range.file == file &&
               definition.visibility != analysis::Visibility::Public;
      });
  if (!any_private_function) return {};
  // Holds views and no copies, so `parse` has to stay alive until the lint has returned.
  std::vector<std::string_view> lua_blocks;
  const auto parse = db.parse(file);
  for (const syntax::SyntaxToken& token : parse->root.tokens()) {
    if (token.kind() == syntax::SyntaxKind::LuaBlock) lua_blocks.push_back(token.text());
  }
  // The project's own map: the parts of its index, of which an edit
  // rebuilds only those of the files it changed, and only of the files
  // that can name one of the functions at all.
  if (const auto project = def_map->project(); project && db.project_def_map(*project) == def_map) {
    const std::set<std::string, std::less<>> names = names_reaching_private_functions(*def_map, file);
    const auto may_name = [&db, &names, file](analysis::FileId other) {
      // The file itself is always included: its functions are declared there, and calls between
      // them have to be counted.
      if (other == file) return true;
      const analysis::FileText text = db.file_text(other);
      // A file whose text cannot be read is left out. A name inside a comment or string also
      // matches, which only means that a file is indexed without need.
      return text && std::ranges::any_of(names, [&](const std::string& name) { return holds_word(*text, name); });
    };
    const auto parts = project_reference_parts(db, *project, def_map, may_name);
    // Answers for one function which definitions contain a reference to it, put together from the
    // parts of all files that were kept. It refers to `parts`, so it must not outlive this block.
    const OccurrenceContainers containers = [&parts](analysis::DefId target) {
      std::vector<analysis::DefId> out;
      for (const auto& part : parts) {
        for (const analysis::ReferenceOccurrence& occurrence : part->naming(target)) out.push_back(occurrence.container);
      }
      return out;
    };
    return unused_function_lints(*def_map, file, containers, lua_blocks);
  }
  // Reached when the map belongs to no project or is not the very object the database now holds
  // for it. The cached parts would then describe another map, so an index is built from this one.
  // The callback never asks to stop, so this build runs to its end even if the request is
  // cancelled meanwhile.
  const std::shared_ptr<const analysis::ReferenceIndex> index = build_reference_index(db, def_map, [] { return false; });
  if (!index) return {};
  const OccurrenceContainers containers = [&index](analysis::DefId target) {
    std::vector<analysis::DefId> out;
    for (const analysis::ReferenceOccurrence& occurrence : index->occurrences(target)) {
      out.push_back(occurrence.container);
    }
    return out;
  };
  return unused_function_lints(*def_map, file, containers, lua_blocks);
}

}  // namespace

// The step from an inference finding to a diagnostic. The file is taken from the placed range and
// the code from the finding itself.
std::optional<Diagnostic> inference_diagnostic(const analysis::InferenceDiagnostic& finding,
                                               const analysis::BodySourceMap& source_map, std::string_view text,
                                               const analysis::Body* body) {
  Placed placed = place(finding, source_map, text, body);
  // A finding without a place in the source is dropped, since the editor could not show it
  // anywhere.
  if (!placed.range) return std::nullopt;
  return Diagnostic{std::move(placed.message), core::TextRange(placed.range->start, placed.range->end),
                    placed.range->file, finding.code(), DiagnosticClass::Semantic};
}

// Runs the checks of one file in a fixed order and polls `cancelled` between the costly ones. A
// stopped run returns an empty list and not a partial one, so a caller has to look at its own
// cancellation to tell this from a file without findings.
std::vector<Diagnostic> fast_diagnostics(const Analysis& analysis,
                                         const std::shared_ptr<const analysis::DefMap>& def_map,
                                         analysis::FileId file, const Cancelled& cancelled) {
  const auto stop = [&cancelled] { return cancelled && cancelled(); };
  const analysis::BaseDb& db = analysis.db();
  analysis::FileText text = db.file_text(file);
  // Without a text there is nothing to parse and no line to place a finding on.
  if (!text) return {};
  auto parse = db.parse(file);
  if (stop()) return {};
  std::vector<Diagnostic> out = parse_diagnostics(*parse, *text, file);
  if (is_declaration_file(db, file)) {
    // Its functions are declared, not written: their empty bodies are no
    // code to infer, and nothing calls them from their own file. kezc holds
    // such a file to the declaration rules and its impls to their traits.
    std::vector<Diagnostic> declarations = declaration_file_diagnostics(parse->root, file);
    append(out, std::move(declarations));
  } else {
    std::vector<Diagnostic> bodies = body_diagnostics(db, def_map, file, cancelled);
    append(out, std::move(bodies));
    // `body_diagnostics` may have returned early with part of its findings, and this check keeps
    // them from being shown.
    if (stop()) return {};
    std::vector<Diagnostic> unused = unused_functions(db, def_map, file);
    append(out, std::move(unused));
  }
  if (stop()) return {};
  std::vector<Diagnostic> impls = trait_impl_diagnostics(db, def_map, file, parse->root);
  append(out, std::move(impls));
  if (stop()) return {};
  std::vector<Diagnostic> names = item_name_diagnostics(db, def_map, file, parse->root);
  append(out, std::move(names));
  if (stop()) return {};
  std::vector<Diagnostic> limits = lua_limit_diagnostics(db, *def_map, file);
  append(out, std::move(limits));
  // The order of the steps above does not show in the result, as the list is sorted by position
  // here.
  sort_and_dedup(out);
  // Comes after every step has added its findings, so that a syntax error can hide those of all of
  // them. It only removes entries, so the list stays sorted.
  suppress_cascade(out, *text);
  return out;
}

std::vector<Diagnostic> diagnostics_in_project(const Analysis& analysis, analysis::ProjectId project,
                                               analysis::FileId file, const Cancelled& cancelled) {
  auto def_map = analysis.db().project_def_map(project);
  // A file that is no module of the project gets an empty list, even if it exists: its names could
  // not be resolved through this map.
  if (!def_map || !def_map->module_for_file(file) || (cancelled && cancelled())) return {};
  std::vector<Diagnostic> out = fast_diagnostics(analysis, def_map, file, cancelled);
  // A cancelled run has to end here, or the annotation findings alone would look like the complete
  // result.
  if (cancelled && cancelled()) return {};
  // After cascade suppression: an annotation error is never follow-on
  // noise of a parse error.
  if (const analysis::ProjectData* data = analysis.db().vfs().project(project)) {
    std::vector<Diagnostic> annotations = annotation_diagnostics(analysis, file, *def_map, data->cfg);
    append(out, std::move(annotations));
  }
  // The annotation findings were added behind a sorted list, so it is sorted a second time; this
  // also removes repeats between the two.
  sort_and_dedup(out);
  return out;
}

}  // namespace kez::ide
