/*
 * Parses a piece of text through one grammar rule and prints the resulting tree as a short string,
 * so that a test can compare strings. A test passes one of the entry lambdas to parse_text, which
 * builds a parser, runs the rule, checks the parser's state afterwards and returns the tree or a
 * copy of the error. The sketch overloads then print the tree by recursing into each other, while
 * error_text does the same job for a failed parse. min_budget goes around parse_text and runs the
 * rule itself under growing budgets.
 */
#pragma once
// Test helpers for the expression, statement, pattern and type grammar: run
// one entry point over a text and print the resulting tree compactly, so
// that cases read as `"1 + 2 * 3"` -> `"Add(1, Mul(2, 3))"`. The printer is
// `sketch`, not `dump`: ast::dump takes the same trees, and a call would find
// both by their argument's namespace wherever both headers are included.
#include <gtest/gtest.h>

#include <sstream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "compiler/ast/ast.hpp"
#include "compiler/parser/parser.hpp"

namespace kez::parser::testing {

// Declared ahead because the definitions call each other in a circle: an expression prints its
// blocks, a block its statements and a statement its expressions.
std::string sketch(const ast::Expr& e);
std::string sketch(const ast::Pattern& p);
std::string sketch(const ast::Type& t);
std::string sketch(const ast::Block& b);
std::string sketch(const ast::Stmt& s);

inline const char* bin_name(ast::BinOp op) {
  // The operator's numeric value is the index, so this order must match the enumerators of
  // ast::BinOp: value 0 prints "Add", value 2 "Mul". An enumerator inserted in the middle without
  // its name here would shift the names of those after it.
  static constexpr const char* kNames[] = {"Add", "Sub", "Mul", "Div",      "Rem",
                                           "Eq",  "Ne",  "Lt",  "Le",       "Gt",
                                           "Ge",  "And", "Or",  "Coalesce", "In"};
  return kNames[static_cast<int>(op)];
}

template <class List, class F>
std::string join(const List& items, F&& f) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The separator goes in front of each item but the first, so an empty list gives "" and a
    // single item stands alone.
    if (i) out += ", ";
    out += f(items[i]);
  }
  return out;
}

inline std::string segments(std::span<const std::string> s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) out += (i ? "::" : "") + s[i];
  return out;
}

inline std::string sketch(const ast::Type& t) {
  using T = ast::Type;
  if (auto* n = std::get_if<T::Named>(&t)) {
    if (n->args.empty()) return n->name;
    return n->name + "<" + join(n->args, [](auto& a) { return sketch(a); }) + ">";
  }
  if (auto* r = std::get_if<T::Ref>(&t))
    return std::string(r->is_mut ? "&mut " : "&") + sketch(*r->inner);
  if (auto* f = std::get_if<T::Fn>(&t))
    return "fn(" + join(f->params, [](auto& a) { return sketch(a); }) + ") -> " + sketch(*f->ret);
  if (auto* tu = std::get_if<T::Tuple>(&t)) {
    std::string inner = join(tu->elements, [](auto& a) { return sketch(a); });
    // The comma after a lone element marks a one-element tuple: a tuple holding only T prints
    // "(T,)", one holding T and U prints "(T, U)".
    return "(" + inner + (tu->elements.size() == 1 ? ",)" : ")");
  }
  if (std::holds_alternative<T::Never>(t)) return "!";
  // Reached by whatever alternative was not tested above. A Tuple without elements prints the same
  // "()".
  return "()";
}

inline std::string sketch(const ast::Pattern& p) {
  using P = ast::Pattern;
  if (std::holds_alternative<P::Wildcard>(p)) return "_";
  if (auto* b = std::get_if<P::Binding>(&p)) return "bind " + b->name;
  if (auto* l = std::get_if<P::Literal>(&p)) return "lit " + sketch(*l->expr);
  if (auto* r = std::get_if<P::Range>(&p))
    return sketch(*r->lo) + (r->inclusive ? "..=" : "..") + sketch(*r->hi);
  if (auto* pa = std::get_if<P::Path>(&p)) return "path " + segments(pa->segments);
  if (auto* ts = std::get_if<P::TupleStruct>(&p))
    return segments(ts->path) + "(" + join(ts->elements, [](auto& e) { return sketch(e); }) + ")";
  // std::get throws std::bad_variant_access for another alternative, so a new pattern kind needs
  // its own test above this line.
  auto& s = std::get<P::Struct>(p);
  std::string inner = join(s.fields, [](auto& f) { return f.first + ": " + sketch(f.second); });
  // The rest marker comes after the fields, with a comma only if there are some: "P {a: _, ..}"
  // against "P {..}".
  if (s.rest) inner += inner.empty() ? ".." : ", ..";
  return segments(s.path) + " {" + inner + "}";
}

// An empty box means there is no else part and adds nothing. An else-if shows up as a nested If,
// as in "If(a, {} else If(b, {}))".
inline std::string dump_else(const ast::Box<ast::ElseBranch>& e) {
  if (!e) return "";
  if (auto* b = std::get_if<ast::ElseBranch::Block>(&*e)) return " else " + sketch(b->block);
  return " else " + sketch(std::get<ast::ElseBranch::If>(*e).expr);
}

inline std::string sketch(const ast::Expr& e) {
  using K = ast::ExprKind;
  const K& k = e.kind;
  // Int, Float and Str print their stored text without naming the kind, so a test that depends on
  // the kind must look at the node itself.
  if (auto* x = std::get_if<K::Int>(&k)) return x->text;
  if (auto* x = std::get_if<K::Float>(&k)) return x->text;
  if (auto* x = std::get_if<K::Str>(&k)) return x->text;
  if (auto* x = std::get_if<K::Bool>(&k)) return x->value ? "true" : "false";
  if (auto* x = std::get_if<K::VecLit>(&k))
    return "[" + join(x->elements, [](auto& a) { return sketch(a); }) + "]";
  if (auto* x = std::get_if<K::Closure>(&k)) {
    std::string params = join(x->params, [](const ast::ClosureParam& cp) {
      return cp.ty ? cp.name + ": " + sketch(*cp.ty) : cp.name;
    });
    std::string ret = x->return_type ? " -> " + sketch(*x->return_type) : "";
    std::string body;
    if (auto* b = std::get_if<ast::ClosureBody::Block>(&x->body))
      body = sketch(*b->block);
    else
      body = sketch(*std::get<ast::ClosureBody::Expr>(x->body).expr);
    // The parts that are absent vanish: "Closure(|x: T| -> R {tail x})" with annotations and a
    // block body, "Closure(|x| x)" without them.
    return "Closure(|" + params + "|" + ret + " " + body + ")";
  }
  if (auto* x = std::get_if<K::Path>(&k)) return segments(x->segments);
  if (auto* x = std::get_if<K::Unary>(&k))
    return std::string(x->op == ast::UnaryOp::Neg ? "Neg(" : "Not(") + sketch(*x->operand) + ")";
  if (auto* x = std::get_if<K::Binary>(&k))
    return std::string(bin_name(x->op)) + "(" + sketch(*x->lhs) + ", " + sketch(*x->rhs) + ")";
  if (auto* x = std::get_if<K::Loop>(&k)) return "Loop" + sketch(*x->body);
  if (auto* x = std::get_if<K::Call>(&k))
    return "Call(" + sketch(*x->callee) + ", [" + join(x->args, [](auto& a) { return sketch(a); }) +
           "])";
  if (auto* x = std::get_if<K::MethodCall>(&k)) {
    std::string fish = x->extra->turbofish.empty()
                           ? ""
                           : "::<" + join(x->extra->turbofish, [](auto& t) { return sketch(t); }) + ">";
    return std::string(x->optional() ? "MethodCall?(" : "MethodCall(") + sketch(*x->receiver) + ", " +
           x->extra->method + fish + ", [" + join(x->args, [](auto& a) { return sketch(a); }) + "])";
  }
  if (auto* x = std::get_if<K::Field>(&k))
    return std::string(x->optional() ? "Field?(" : "Field(") + sketch(*x->base) + ", " + x->name() + ")";
  if (auto* x = std::get_if<K::StructLit>(&k))
    return "StructLit(" + segments(x->path) + " {" +
           join(x->fields, [](auto& f) { return f.first + ": " + sketch(f.second); }) + "})";
  if (auto* x = std::get_if<K::MapLit>(&k))
    return "Map{" +
           join(x->entries, [](auto& f) { return sketch(f.first) + ": " + sketch(f.second); }) + "}";
  if (auto* x = std::get_if<K::Try>(&k)) return "Try(" + sketch(*x->inner) + ")";
  if (auto* x = std::get_if<K::Match>(&k)) {
    std::string arms = join(x->arms, [](const ast::MatchArm& a) {
      std::string pats;
      // Alternatives of one arm are joined by a bar, and the guard follows the last of them: "lit
      // 1 | lit 2 if c => y".
      for (std::size_t i = 0; i < a.patterns.size(); ++i)
        pats += (i ? " | " : "") + sketch(a.patterns[i]);
      std::string guard = a.guard ? " if " + sketch(*a.guard) : "";
      return pats + guard + " => " + sketch(a.body);
    });
    return "Match(" + sketch(*x->scrutinee) + ", [" + arms + "])";
  }
  if (auto* x = std::get_if<K::Range>(&k))
    return std::string(x->inclusive ? "RangeIncl(" : "Range(") + sketch(*x->lo) + ", " +
           sketch(*x->hi) + ")";
  if (auto* x = std::get_if<K::Index>(&k))
    return "Index(" + sketch(*x->base) + ", " + sketch(*x->index) + ")";
  if (auto* x = std::get_if<K::If>(&k))
    return "If(" + sketch(*x->cond) + ", " + sketch(*x->then_block) + dump_else(x->else_branch) + ")";
  if (auto* x = std::get_if<K::IfLet>(&k))
    return "IfLet(" + sketch(*x->pattern) + " = " + sketch(*x->value) + ", " + sketch(*x->then_block) +
           dump_else(x->else_branch) + ")";
  if (auto* x = std::get_if<K::Block>(&k)) return "Block" + sketch(*x->block);
  auto& a = std::get<K::Assign>(k);
  // Only a compound assignment carries an operator: "Assign[Add](a, 1)" against the plain
  // "Assign(a, 1)".
  std::string op = a.op ? std::string("[") + bin_name(*a.op) + "]" : "";
  return "Assign" + op + "(" + sketch(*a.target) + ", " + sketch(*a.value) + ")";
}

inline std::string sketch(const ast::Stmt& s) {
  using S = ast::Stmt;
  if (auto* x = std::get_if<S::Let>(&s))
    return std::string("let ") + (x->is_mut ? "mut " : "") + x->name +
           (x->ty ? ": " + sketch(*x->ty) : "") + " = " + sketch(x->init) + ";";
  if (auto* x = std::get_if<S::Expr>(&s)) return sketch(x->expr) + ";";
  if (auto* x = std::get_if<S::Return>(&s))
    return x->value ? "return " + sketch(*x->value) + ";" : "return;";
  if (auto* x = std::get_if<S::While>(&s)) return "while " + sketch(x->cond) + " " + sketch(x->body);
  if (auto* x = std::get_if<S::For>(&s))
    return "for " + x->name + " in " + sketch(*x->iterable) + " " + sketch(x->body);
  if (auto* x = std::get_if<S::WhileLet>(&s))
    return "while let " + sketch(*x->pattern) + " = " + sketch(x->value) + " " + sketch(x->body);
  if (auto* x = std::get_if<S::Break>(&s))
    return x->value ? "break " + sketch(*x->value) + ";" : "break;";
  if (std::holds_alternative<S::Continue>(s)) return "continue;";
  // An alternative without a case above prints its variant index instead of throwing, so the
  // mismatch is visible in the test's output.
  return "<stmt " + std::to_string(s.index()) + ">";
}

inline std::string sketch(const ast::Block& b) {
  std::string out = "{";
  for (std::size_t i = 0; i < b.stmts.size(); ++i) {
    out += (i ? " " : "");
    out += sketch(b.stmts[i]);
  }
  // The word "tail" separates a block's value from an expression statement: "{x;}" has no value,
  // "{tail x}" has one, and "{let a = 1; tail a}" shows both parts.
  if (b.tail) out += std::string(b.stmts.empty() ? "" : " ") + "tail " + sketch(*b.tail);
  return out + "}";
}

// Runs `entry` on a parser over `text` (file id kFile). A successful parse
// must have consumed the whole text: a rule that stops early would
// otherwise pass unnoticed.
inline constexpr std::uint32_t kFile = 7;

// The error a parse under the file nesting budget stops with.
inline std::string nesting_budget_message() {
  // The number is kFileNestingBudget whatever budget a test hands to parse_text, so this text
  // belongs to parses under the default.
  return "parser nesting budget exceeded (limit " + std::to_string(kFileNestingBudget) + ")";
}

// The entry's value, or the error itself (a rule passes up a pointer to it).
template <class Entry>
auto parse_text(const std::string& text, Entry&& entry, std::size_t budget = kFileNestingBudget)
    -> EntryResult<typename std::invoke_result_t<Entry&, Parser&>::value_type> {
  auto parser = Parser::over_text(text, kFile, budget);
  if (!parser) {
    // A failure to set up the parser is recorded as a test failure even when the test expects an
    // error; only errors raised by the entry itself are returned quietly.
    ADD_FAILURE() << "cursor failed on " << text << ": " << parser.error();
    return std::unexpected(parser.error());
  }
  auto result = entry(*parser);
  // Checked on success only, since a failed rule stops in the middle of the text. EXPECT is used
  // because gtest's ASSERT macros need a function returning void.
  if (result) {
    EXPECT_EQ(parser->current_kind(), lex::TokenKind::Eof)
        << "input left over at byte " << parser->current().range.start << " of: " << text;
  }
  // Holds after failure too: a rule that leaves early with an error must still give back each
  // nesting level it entered.
  EXPECT_EQ(parser->depth(), 0u) << text;
  // Dereferencing copies the error into the result, which outlives the local parser.
  if (!result) return std::unexpected(*result.error());
  // A rule that yields no value has nothing to move out, and the other branch would not compile
  // for it.
  if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// The display form of a failed parse ("line: message"), or "ok".
template <class R>
std::string error_text(const R& result) {
  return result ? std::string("ok") : to_string(result.error());
}

// The smallest nesting budget under which `text` parses through `entry`.
template <class Entry>
std::size_t min_budget(const std::string& text, Entry&& entry) {
  // Each budget gets a fresh parser because a parse uses up its tokens. If 0, 1 and 2 fail and 3
  // succeeds, the answer is 3. Input left over is not checked here, unlike in parse_text.
  for (std::size_t budget = 0; budget < 64; ++budget) {
    auto parser = Parser::over_text(text, kFile, budget);
    if (parser && entry(*parser)) return budget;
  }
  // No budget below 64 worked, which is also the answer for text that is invalid under any budget.
  return 999;
}

// Lambdas rather than member pointers, because parse_text and min_budget call the entry as
// entry(*parser).
inline auto expr_entry = [](Parser& p) { return p.parse_expr(); };
inline auto block_entry = [](Parser& p) { return p.parse_block(); };
inline auto pattern_entry = [](Parser& p) { return p.parse_pattern(); };
inline auto type_entry = [](Parser& p) { return p.parse_type(); };

}  // namespace kez::parser::testing
