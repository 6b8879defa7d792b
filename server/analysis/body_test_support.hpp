/*
 * Turns a lowered body into one line of prefix-style text that a test can compare with an expected
 * string. A test strips the marker with `fixture`, parses the remaining text, lowers it with
 * `lower_first_fn` and hands the result and the marker's offset to `BodyPrinter`. The printer
 * starts at the root expression and recurses through expressions, patterns, statements and
 * bindings, looking up ids in the body and positions in its source map. The offset has to come
 * from the same text that was parsed, since it is compared directly with source map offsets.
 * `on_ordinary_stack` stands apart and can wrap any work.
 */
#pragma once
// A compact rendering of a lowered body for the body tests, fixtures with a
// `$0` marker, and a runner that gives deep-input tests an ordinary stack.
// Placeholders print with their position: `?` when the missing piece sits
// exactly at the marker, `?@N` (empty) or `?@A..B` otherwise, so a
// placeholder put one byte off shows in the diff. Nameless bindings and name
// references print the same way.
//
//   `fn f() { a + $0 }`  renders its root as  `{ (+ a ?) }`
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "server/analysis/body.hpp"
#include "server/syntax/parser.hpp"

namespace kez::analysis::testing {

struct Fixture {
  std::string text;                 // the snippet without its marker
  std::optional<std::uint32_t> at;  // the marker's offset
};

// Cuts out the first `$0` and keeps its offset; a later `$0` stays in the text. Without a marker
// the text is copied unchanged and `at` stays empty, so every placeholder then prints with its
// offset.
inline Fixture fixture(std::string_view marked) {
  Fixture f;
  const std::size_t pos = marked.find("$0");
  if (pos == std::string_view::npos) {
    f.text = std::string(marked);
    return f;
  }
  f.text = std::string(marked.substr(0, pos)) + std::string(marked.substr(pos + 2));
  // What preceded the marker is unchanged, so its old offset is also the place in the stripped
  // text where it stood: `fn f() { a + $0 }` gives 13, and the text there continues with ` }`.
  f.at = static_cast<std::uint32_t>(pos);
  return f;
}

// Holds references into the lowered body, which must therefore outlive the printer.
class BodyPrinter {
 public:
  BodyPrinter(const LoweredBody& lowered, std::optional<std::uint32_t> marker)
      : body_(lowered.body), map_(lowered.source_map), marker_(marker) {}

  // Picks the `render` overload by the node's kind, so a new kind needs an overload of its own.
  // The id travels along because a missing node carries no position itself; its range is found in
  // the source map by id. Each level of nesting recurses, so stack use grows with the depth of the
  // input.
  std::string expr(ExprId id) const {
    const Expr& e = body_.expr(id);
    return e.visit([&](const auto& k) { return render(id, k); });
  }

  std::string pat(PatId id) const {
    const Pat& p = body_.pat(id);
    return std::visit([&](const auto& k) { return render_pat(id, k); }, p.kind);
  }

  std::string stmt(const Stmt& s) const {
    return std::visit([&](const auto& k) { return render_stmt(k); }, s.kind);
  }

  // Prints `mut x: T`, leaving out the parts that are absent. A nameless binding keeps its `mut`
  // and type around the placeholder, as in `mut ?@5: T`.
  std::string binding(BindingId id) const {
    const Binding& b = body_.binding(id);
    std::string out = b.is_mutable ? "mut " : "";
    out += b.name ? *b.name : missing_at(map_.binding_range(id));
    if (b.type_ref) out += ": " + type(*b.type_ref);
    return out;
  }

  std::string name_ref(NameRefId id) const {
    const NameRef& n = body_.name_ref(id);
    return n.name ? *n.name : missing_at(map_.name_ref_range(id));
  }

  std::string params() const {
    std::string out;
    for (BindingId b : body_.params) {
      if (!out.empty()) out += ", ";
      out += binding(b);
    }
    return out;
  }

  std::string root() const { return expr(body_.root); }

 private:
  // A type without syntax prints as fixed text with no offset, unlike the other placeholders.
  static std::string type(const TypeRef& t) { return t.syntax ? t.syntax->text : "<missing type>"; }

  std::string missing_at(SourceRange r) const {
    // Both conditions matter: a range that starts at the marker but covers text is still printed
    // in full. With the marker at 4, the range 4..4 gives `?`, 4..7 gives `?@4..7` and 6..6 gives
    // `?@6`.
    if (r.start == r.end && marker_ && *marker_ == r.start) return "?";
    std::string out = "?@" + std::to_string(r.start);
    if (r.end != r.start) out += ".." + std::to_string(r.end);
    return out;
  }

  std::string list(const std::vector<ExprId>& ids) const {
    std::string out;
    // The space goes before each element, so an empty list adds nothing and callers can append the
    // result straight after the callee or receiver.
    for (ExprId id : ids) out += " " + expr(id);
    return out;
  }

  std::string path(const std::vector<NameRefId>& segments) const {
    std::string out;
    for (NameRefId n : segments) {
      // A missing segment still renders as a placeholder, so the separator stays visible: `a::`
      // followed by a gap at the marker prints `a::?`.
      if (!out.empty()) out += "::";
      out += name_ref(n);
    }
    return out;
  }

  std::string condition(const Condition& c) const {
    if (const auto* let = std::get_if<Condition::Let>(&c.value)) {
      return "(let " + pat(let->pat) + " " + expr(let->value) + ")";
    }
    return expr(std::get<Condition::Expr>(c.value).expr);
  }

  std::string render(ExprId id, const Expr::Missing&) const { return missing_at(map_.expr_range(id)); }
  std::string render(ExprId, const Expr::Literal& e) const { return e.text; }
  std::string render(ExprId, const Expr::Path& e) const { return path(e.segments); }
  std::string render(ExprId, const Expr::Unary& e) const {
    return "(" + std::string(unary_op_text(e.op)) + " " + expr(e.operand) + ")";
  }
  std::string render(ExprId, const Expr::Binary& e) const {
    return "(" + std::string(binary_op_text(e.op)) + " " + expr(e.lhs) + " " + expr(e.rhs) + ")";
  }
  std::string render(ExprId, const Expr::Range& e) const {
    // Both bounds are always rendered, so a bound that was lowered as missing shows up as a
    // placeholder.
    return std::string(e.inclusive ? "(..= " : "(.. ") + expr(e.low) + " " + expr(e.high) + ")";
  }
  std::string render(ExprId, const Expr::Closure& e) const {
    std::string out = "(closure [";
    for (std::size_t i = 0; i < e.params.size(); ++i) out += (i ? ", " : "") + binding(e.params[i]);
    out += "]";
    if (e.ret_type) out += " -> " + type(*e.ret_type);
    return out + " " + expr(e.body) + ")";
  }
  std::string render(ExprId, const Expr::Loop& e) const { return "(loop " + expr(e.body) + ")"; }
  std::string render(ExprId, const Expr::Assign& e) const {
    // A compound assignment joins its operator to `=`, so `a += 1` prints `(+= a 1)` and a plain
    // one prints `(= a 1)`.
    const std::string op = e.op ? std::string(binary_op_text(*e.op)) + "=" : "=";
    return "(" + op + " " + expr(e.target) + " " + expr(e.value) + ")";
  }
  std::string render(ExprId, const Expr::Try& e) const { return "(? " + expr(e.operand) + ")"; }
  std::string render(ExprId, const Expr::Call& e) const { return "(call " + expr(e.callee) + list(e.args) + ")"; }
  std::string render(ExprId, const Expr::MethodCall& e) const {
    // The method name leads and the receiver comes before the arguments: `a.f(b)` prints `(.f a
    // b)`, and the optional form starts with `(?.`.
    std::string out = std::string(e.optional ? "(?." : "(.") + name_ref(e.method);
    if (!e.type_args.empty()) {
      out += "::<";
      for (std::size_t i = 0; i < e.type_args.size(); ++i) out += (i ? ", " : "") + type(e.type_args[i]);
      out += ">";
    }
    return out + " " + expr(e.receiver) + list(e.args) + ")";
  }
  std::string render(ExprId, const Expr::Field& e) const {
    return std::string(e.optional ? "(?." : "(.") + name_ref(e.field) + " " + expr(e.receiver) + ")";
  }
  std::string render(ExprId, const Expr::Index& e) const {
    return "(index " + expr(e.base) + " " + expr(e.index) + ")";
  }
  std::string render(ExprId, const Expr::Paren& e) const { return "(paren " + expr(e.inner) + ")"; }
  std::string render(ExprId, const Expr::If& e) const {
    std::string out = "(if " + condition(e.condition) + " " + expr(e.then_branch);
    if (e.else_branch) out += " else " + expr(*e.else_branch);
    return out + ")";
  }
  std::string render(ExprId, const Expr::Match& e) const {
    std::string out = "(match " + expr(e.scrutinee);
    for (const MatchArm& arm : e.arms) {
      out += " [";
      // Alternatives share one bracket with their guard and body, as in `[p | q if g => b]`.
      for (std::size_t i = 0; i < arm.pats.size(); ++i) out += (i ? " | " : "") + pat(arm.pats[i]);
      if (arm.guard) out += " if " + expr(*arm.guard);
      out += " => " + expr(arm.body) + "]";
    }
    return out + ")";
  }
  std::string render(ExprId, const Expr::StructLit& e) const {
    std::string out = "(struct " + path(e.path) + " {";
    for (std::size_t i = 0; i < e.fields.size(); ++i) {
      const FieldInit& f = e.fields[i];
      out += i ? ", " : "";
      // A shorthand field has both a name reference and a value expression. `~` marks it and both
      // sides are printed, so `x` alone gives `x ~ x` and an error in either one shows.
      out += f.shorthand ? name_ref(f.name) + " ~ " + expr(f.value) : name_ref(f.name) + ": " + expr(f.value);
    }
    return out + "})";
  }
  std::string render(ExprId, const Expr::Table& e) const {
    std::string out = "(table";
    for (const auto& [k, v] : e.entries) out += " [" + expr(k) + " " + expr(v) + "]";
    return out + ")";
  }
  std::string render(ExprId, const Expr::Array& e) const {
    std::string out = "[";
    for (std::size_t i = 0; i < e.elements.size(); ++i) out += (i ? " " : "") + expr(e.elements[i]);
    return out + "]";
  }
  std::string render(ExprId, const Expr::Block& e) const {
    std::string out = "{";
    for (const Stmt& s : e.stmts) out += " " + stmt(s);
    // The tail follows the statements without a semicolon, and an empty block prints `{ }`.
    if (e.tail) out += " " + expr(*e.tail);
    return out + " }";
  }

  std::string render_stmt(const Stmt::Let& s) const {
    return "let " + binding(s.binding) + " = " + expr(s.init) + ";";
  }
  std::string render_stmt(const Stmt::Expr& s) const { return expr(s.expr) + (s.has_semicolon ? ";" : ""); }
  std::string render_stmt(const Stmt::Return& s) const {
    return s.value ? "return " + expr(*s.value) + ";" : "return;";
  }
  std::string render_stmt(const Stmt::While& s) const {
    return "while " + condition(s.condition) + " " + expr(s.body);
  }
  std::string render_stmt(const Stmt::Loop& s) const { return "loop " + expr(s.body); }
  std::string render_stmt(const Stmt::For& s) const {
    return "for " + binding(s.binding) + " in " + expr(s.iterable) + " " + expr(s.body);
  }
  std::string render_stmt(const Stmt::Break& s) const { return s.value ? "break " + expr(*s.value) + ";" : "break;"; }
  std::string render_stmt(const Stmt::Continue&) const { return "continue;"; }

  std::string render_pat(PatId id, const Pat::Missing&) const { return missing_at(map_.pat_range(id)); }
  std::string render_pat(PatId, const Pat::Wildcard&) const { return "_"; }
  std::string render_pat(PatId, const Pat::Binding& p) const { return binding(p.binding); }
  // The prefix keeps a literal pattern apart from a binding or path with the same text.
  std::string render_pat(PatId, const Pat::Literal& p) const { return "lit " + p.text; }
  std::string render_pat(PatId, const Pat::Range& p) const {
    return p.low.text + (p.inclusive ? "..=" : "..") + p.high.text;
  }
  std::string render_pat(PatId, const Pat::Path& p) const { return path(p.segments); }
  std::string render_pat(PatId, const Pat::TupleStruct& p) const {
    std::string out = path(p.path) + "(";
    for (std::size_t i = 0; i < p.args.size(); ++i) out += (i ? ", " : "") + pat(p.args[i]);
    return out + ")";
  }
  std::string render_pat(PatId, const Pat::Record& p) const {
    std::string out = path(p.path) + " {";
    for (std::size_t i = 0; i < p.fields.size(); ++i) {
      const PatField& f = p.fields[i];
      out += i ? ", " : " ";
      out += f.shorthand ? name_ref(f.name) + " ~ " + pat(f.pat) : name_ref(f.name) + ": " + pat(f.pat);
    }
    // The rest marker needs a comma only after a field: `P { x ~ x, .. }`, but `P { .. }` when
    // there are none.
    if (p.rest) out += p.fields.empty() ? " .." : ", ..";
    return out + " }";
  }

  const Body& body_;
  const BodySourceMap& map_;
  std::optional<std::uint32_t> marker_;
};

// The first function declaration of the text, lowered.
inline LoweredBody lower_first_fn(const syntax::Parse& parse, FileId file = FileId(1)) {
  for (const syntax::SyntaxNode& c : parse.root.children()) {
    // Only direct children of the root are tried, so a function nested inside another item is not
    // found. Text with no top-level function falls through to lowering the whole chunk, which lets
    // a fixture be bare statements.
    if (c.kind() == syntax::SyntaxKind::FnDecl) return lower_fn_body(DefId(7), file, c);
  }
  return lower_chunk_body(DefId(7), file, parse.root);
}

// Runs `work` on a thread with an 8 MiB stack, the usual main-thread size.
inline void on_ordinary_stack(const std::function<void()>& work) {
  pthread_attr_t attr;
  // A failed `ASSERT_EQ` returns from this function alone; the calling test carries on with the
  // failure recorded.
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 8u << 20), 0);
  pthread_t thread;
  // The thread gets its own heap copy of the callable through the `void*` argument and deletes it
  // after the call.
  auto* task = new std::function<void()>(work);
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  auto* fn = static_cast<std::function<void()>*>(arg);
                  (*fn)();
                  delete fn;
                  return nullptr;
                },
                task),
            0);
  // Joining before returning keeps anything `work` captured by reference alive while it runs, and
  // makes its results visible to the caller.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace kez::analysis::testing
