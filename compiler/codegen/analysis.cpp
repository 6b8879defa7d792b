// Syntactic searches and the removability of expressions.
#include <algorithm>
#include <cctype>

#include "common/text/integer_literal.hpp"
#include "common/text/lua_literal.hpp"
#include "compiler/codegen/codegen.hpp"
#include "compiler/ast/deep.hpp"
#include "compiler/ast/walk.hpp"
#include "compiler/backend_layout/names.hpp"

namespace kez::codegen {

namespace {

// Looks for a path of exactly one segment spelled like `name`; true means found. The comparison is
// by spelling alone, so a use of an inner binding with the same name counts too, and a path of two
// or more segments does not match.
struct Mentions : ast::Visitor {
  std::string_view name;
  bool expr(const ast::Expr& e) override {
    if (auto* path = std::get_if<ast::ExprKind::Path>(&e.kind)) {
      return path->segments.size() == 1 && path->segments[0] == name;
    }
    return ast::expr_children(e, *this);
  }
  bool block(const ast::Block& b) override { return ast::block_children(b, *this); }
  bool pattern(const ast::Pattern& p) override { return ast::pattern_children(p, *this); }
};

// `?` or `return` that would leave the closure being inlined.
struct FindsExit : ast::Visitor {
  bool expr(const ast::Expr& e) override {
    if (std::holds_alternative<ast::ExprKind::Try>(e.kind)) return true;
    return ast::expr_children(e, *this);
  }
  bool block(const ast::Block& b) override {
    for (const auto& s : b.stmts) {
      if (std::holds_alternative<ast::Stmt::Return>(s)) return true;
      if (ast::stmt_children(s, *this)) return true;
    }
    // The tail is not among the statements, so it needs its own visit; a block may have none.
    return b.tail && expr(*b.tail);
  }
  // An exit in a nested closure leaves just that closure. Walking into it would report exits that
  // do not concern the body being inlined.
  bool enter_closures() const override { return false; }
};

// Collects each run of letters, digits and underscores that starts with a letter or underscore,
// with no regard for Lua syntax. Keywords and words in strings or comments are taken too, and
// "0x1F" yields "x1F" because the leading digit is skipped. Extra names merely make may_substitute
// refuse more and local_is_read answer true more often; a missed name would be the harmful case.
void scan_lua_identifiers(std::string_view text, std::set<std::string>& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    // The character tests are undefined for negative values, which a plain char can hold for bytes
    // from 0x80 up.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isalpha(c) || c == '_') {
      std::size_t j = i;
      while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
      out.emplace(text.substr(i, j - i));
      // Jumps over the whole word, so that "foo" does not also yield "oo" and "o".
      i = j;
    } else {
      ++i;
    }
  }
}

// Gathers names instead of searching for one, so `block` ignores what the walk below a statement
// returns and itself returns false to let the walk go on.
struct RawLua : ast::Visitor {
  std::set<std::string>* names = nullptr;
  bool expr(const ast::Expr& e) override { return ast::expr_children(e, *this); }
  bool block(const ast::Block& b) override {
    for (const auto& s : b.stmts) {
      if (auto* lua = std::get_if<ast::Stmt::Lua>(&s)) scan_lua_identifiers(lua->code, *names);
      ast::stmt_children(s, *this);
    }
    if (b.tail) expr(*b.tail);
    return false;
  }
};

// Checks the literals below a node and appends a diagnostic for each refused one. The visits to
// literals return false even after a report, so one bad literal does not hide the next.
struct Literals : ast::Visitor {
  std::vector<core::StructuredDiagnostic>* out = nullptr;
  // Refused integers, strings and floats share one diagnostic code; the "message" argument is what
  // tells them apart.
  void report(const ast::Expr& e, std::string message) {
    core::StructuredDiagnostic d;
    d.code = core::DiagnosticCode::TypeMismatch;
    d.file = e.range.file;
    d.range = core::TextRange{static_cast<std::uint32_t>(e.range.start), static_cast<std::uint32_t>(e.range.end())};
    out->push_back(std::move(d).with_argument("message", std::move(message)).with_argument("line", std::to_string(e.range.line)));
  }
  bool expr(const ast::Expr& e) override {
    // Has to come first: returning here keeps the walk from reaching the operand, where the
    // integer check below would judge the digits without their minus sign.
    if (negated_smallest_int(e)) return false;
    if (auto* lit = std::get_if<ast::ExprKind::Int>(&e.kind)) {
      if (!kez_int_value(lit->text)) report(e, text::integer_literal_problem(lit->text));
      return false;
    }
    if (auto* lit = std::get_if<ast::ExprKind::Str>(&e.kind)) {
      if (auto bad = text::invalid_string_escape(lit->text)) report(e, text::refused_escape_message(*bad));
      return false;
    }
    if (auto* lit = std::get_if<ast::ExprKind::Float>(&e.kind)) {
      if (!text::lua_float_literal(lit->text)) report(e, text::refused_float_message(lit->text));
      return false;
    }
    // Paths and booleans: nothing to check and nothing below, so
    // the walk into their (absent) children is skipped.
    if (ast::is_leaf(e)) return false;
    return ast::expr_children(e, *this);
  }
  bool block(const ast::Block& b) override { return ast::block_children(b, *this); }
  bool pattern(const ast::Pattern& p) override { return ast::pattern_children(p, *this); }
};

// Any binding site (let, for, closure parameter, pattern binding) whose Lua
// name in the current module is `lua_name`.
struct Redeclares : ast::Visitor {
  const backend_layout::BackendLayout* layout = nullptr;
  std::uint32_t module = 0;
  std::string_view lua_name;
  // Compares after mapping to Lua, because shadowing in the generated code is decided by the Lua
  // spelling and not by the Kez one.
  bool takes(std::string_view kez_name) const { return layout->local_name(module, kez_name) == lua_name; }
  bool expr(const ast::Expr& e) override {
    // Parameters are plain names rather than nodes, so they are compared here before the walk goes
    // on into the closure.
    if (auto* closure = std::get_if<ast::ExprKind::Closure>(&e.kind)) {
      for (const auto& p : closure->params)
        if (takes(p.name)) return true;
    }
    return ast::expr_children(e, *this);
  }
  bool block(const ast::Block& b) override {
    for (const auto& s : b.stmts) {
      // The name a `let` or `for` introduces is tested here; the child walk after it covers the
      // initialisers and nested bodies, which may bind the name again.
      if (auto* let = std::get_if<ast::Stmt::Let>(&s); let && takes(let->name)) return true;
      if (auto* fr = std::get_if<ast::Stmt::For>(&s); fr && takes(fr->name)) return true;
      if (ast::stmt_children(s, *this)) return true;
    }
    return b.tail && expr(*b.tail);
  }
  bool pattern(const ast::Pattern& p) override {
    if (auto* binding = std::get_if<ast::Pattern::Binding>(&p)) return takes(binding->name);
    return ast::pattern_children(p, *this);
  }
};

}  // namespace

bool expression_mentions_binding(const ast::Expr& expr, std::string_view name) {
  Mentions m;
  m.name = name;
  return m.expr(expr);
}

bool block_mentions_binding(const ast::Block& block, std::string_view name) {
  Mentions m;
  m.name = name;
  return m.block(block);
}

// Matches come from path expressions reached below the pattern; the names the pattern itself binds
// are not compared.
bool pattern_mentions_binding(const ast::Pattern& pattern, std::string_view name) {
  Mentions m;
  m.name = name;
  return m.pattern(pattern);
}

// Takes the body and not the closure expression, since FindsExit does not enter closures and would
// stop at the outer one.
bool closure_body_exits(const ast::ClosureBody& body) {
  FindsExit f;
  if (auto* b = std::get_if<ast::ClosureBody::Block>(&body)) return f.block(*b->block);
  return f.expr(*std::get<ast::ClosureBody::Expr>(body).expr);
}

// Adds to `raw_lua_names` without clearing it, so names from several blocks pile up. It has to run
// on a block before may_substitute or local_is_read is asked about that block's locals, or uses in
// raw Lua go unnoticed.
void Codegen::note_raw_lua(const ast::Block& block) {
  RawLua r;
  r.names = &raw_lua_names;
  r.block(block);
}

// Raw Lua refers to a local by its Lua name. If the code says `n + 1`, the local `n` has to exist
// under that name, so replacing it by its value is refused.
bool Codegen::may_substitute(std::string_view kez_name) const {
  return !raw_lua_names.contains(layout.local_name(current_module, kez_name));
}

// A local counts as read if Kez code uses it or if raw Lua contains the root name of its place.
// One that has neither a recorded use nor a place in the layout is unread.
bool Codegen::local_is_read(std::uint32_t local) const {
  if (local_uses.contains(local)) return true;
  auto place = layout.locals.find(local);
  return place != layout.locals.end() && raw_lua_names.contains(place->second.root);
}

bool Codegen::redeclares_lua_name(const ast::Expr& scope, std::string_view lua_name) const {
  Redeclares r;
  r.layout = &layout;
  r.module = current_module;
  r.lua_name = lua_name;
  return r.expr(scope);
}

bool Codegen::redeclares_lua_name(const ast::Block& scope, std::string_view lua_name) const {
  Redeclares r;
  r.layout = &layout;
  r.module = current_module;
  r.lua_name = lua_name;
  return r.block(scope);
}

// Does for the statements from `first` on, and the tail, what Redeclares::block does for a whole
// block; the two must stay in step. With `first` equal to the number of statements just the tail
// is searched.
bool Codegen::redeclares_lua_name_from(const ast::Block& scope, std::size_t first, std::string_view lua_name) const {
  Redeclares r;
  r.layout = &layout;
  r.module = current_module;
  r.lua_name = lua_name;
  for (std::size_t i = first; i < scope.stmts.size(); ++i) {
    const auto& s = scope.stmts[i];
    if (auto* let = std::get_if<ast::Stmt::Let>(&s); let && r.takes(let->name)) return true;
    if (auto* fr = std::get_if<ast::Stmt::For>(&s); fr && r.takes(fr->name)) return true;
    if (ast::stmt_children(s, r)) return true;
  }
  return scope.tail && r.expr(*scope.tail);
}

// An empty result means that no literal was refused. The visitor holds a pointer to the local
// `out` for the length of the walk.
std::vector<core::StructuredDiagnostic> check_literals(const ast::Block& block) {
  std::vector<core::StructuredDiagnostic> out;
  Literals l;
  l.out = &out;
  l.block(block);
  return out;
}

std::vector<core::StructuredDiagnostic> check_literals(const ast::Expr& expr) {
  std::vector<core::StructuredDiagnostic> out;
  Literals l;
  l.out = &out;
  l.expr(expr);
  return out;
}

// ---------------------------------------------------------------- removability

bool Codegen::closure_invocation_is_removable(const ast::Expr& expr) {
  auto* closure = std::get_if<ast::ExprKind::Closure>(&expr.kind);
  // A callback that is not written as a closure in place, such as a function passed by name, has
  // no body to inspect here and is refused.
  if (closure == nullptr) return false;
  // Returns are allowed from here on, whatever the caller's own setting, because a `return` in the
  // body ends this invocation and nothing around it.
  if (auto* b = std::get_if<ast::ClosureBody::Block>(&closure->body)) return block_is_removable(*b->block, true);
  return expression_is_removable_with_returns(*std::get<ast::ClosureBody::Expr>(closure->body).expr, true);
}

// A block can be dropped when each statement is a `let`, an expression or a permitted `return`
// whose value can be dropped, and the tail can be too. Other statements, such as loops and raw
// Lua, end in the final else and keep the block.
bool Codegen::block_is_removable(const ast::Block& block, bool allow_returns) {
  for (const auto& s : block.stmts) {
    if (auto* let = std::get_if<ast::Stmt::Let>(&s)) {
      if (!expression_is_removable_with_returns(let->init, allow_returns)) return false;
    } else if (auto* ex = std::get_if<ast::Stmt::Expr>(&s)) {
      if (!expression_is_removable_with_returns(ex->expr, allow_returns)) return false;
    } else if (auto* ret = std::get_if<ast::Stmt::Return>(&s); ret && allow_returns) {
      if (ret->value && !expression_is_removable_with_returns(*ret->value, allow_returns)) return false;
    } else {
      return false;
    }
  }
  return !block.tail || expression_is_removable_with_returns(*block.tail, allow_returns);
}

// The recursion into child expressions comes back through this function and not straight to
// removable_here, so deep_call wraps each level of nesting.
bool Codegen::expression_is_removable_with_returns(const ast::Expr& expr, bool allow_returns) {
  return ast::deep_call([&] { return removable_here(expr, allow_returns); });
}

// Peels nested method calls from the outside in: the consumer, then the adapters from last to
// first, then the source. For `v.iter().rev().map(f).count()` it takes the arguments of `count`,
// the adapters Rev and Map, and `v` as the source. The result points into `expr`, which must
// outlive it. Nothing is returned if the calls do not match the plan.
std::optional<IterChain> extract_iter_chain(const ast::Expr& expr, const IterPlanShape& plan, bool with_consumer) {
  using K = ast::ExprKind;
  using Source = typeck::IterSourceKind;
  constexpr auto kRev = typeck::IterAdapterKind::Rev;
  // Rev is accepted just at the front, where it can turn the walk over the source itself. Rev, Map
  // passes; Map, Rev fails at i = 1, since adapter 0 is not a Rev.
  for (std::size_t i = 0; i < plan.adapters.size(); ++i) {
    if (plan.adapters[i] != kRev) continue;
    for (std::size_t j = 0; j < i; ++j)
      if (plan.adapters[j] != kRev) return std::nullopt;
  }
  IterChain chain;
  const ast::Expr* current = &expr;
  // Without a consumer the outermost call is already the last adapter or the source, and
  // `consumer_arguments` stays unset.
  if (with_consumer) {
    auto* call = std::get_if<K::MethodCall>(&current->kind);
    if (call == nullptr) return std::nullopt;
    chain.consumer_arguments = &call->args;
    current = call->receiver.get();
  }
  for (auto kind = plan.adapters.rbegin(); kind != plan.adapters.rend(); ++kind) {
    auto* call = std::get_if<K::MethodCall>(&current->kind);
    if (call == nullptr) return std::nullopt;
    chain.adapters.push_back({&call->args, *kind});
    current = call->receiver.get();
  }
  // Collected from the outermost call inward, so this restores the order in which elements pass
  // through the adapters.
  std::reverse(chain.adapters.begin(), chain.adapters.end());
  switch (plan.source) {
    case Source::Chars:
    case Source::Split:
    case Source::Iter:
    case Source::IntoIter: {
      auto* call = std::get_if<K::MethodCall>(&current->kind);
      if (call == nullptr) return std::nullopt;
      // The arguments of these two are kept so that the caller can deal with them too; for the
      // other two method sources just the receiver is recorded.
      if (plan.source == Source::Chars || plan.source == Source::Split) chain.source_arguments = &call->args;
      chain.source = call->receiver.get();
      break;
    }
    // For the remaining kinds no method call makes the source, so the expression left after
    // peeling is the source.
    default:
      chain.source = current;
  }
  return chain;
}

// The chain can go when its source, adapter arguments and consumer arguments all can. The outer
// `allow_returns` is not passed in: a `return` in the source or a count would leave the
// surrounding function, so those are checked with false, while closure bodies may return.
bool Codegen::iter_chain_is_removable(const ast::Expr& expr, const IterPlanShape& plan) {
  using Adapter = typeck::IterAdapterKind;
  using Consumer = typeck::IterConsumerKind;
  const auto chain = extract_iter_chain(expr, plan, true);
  if (!chain) return false;
  if (!expression_is_removable_with_returns(*chain->source, false)) return false;
  if (chain->source_arguments) {
    for (const auto& a : *chain->source_arguments)
      if (!expression_is_removable_with_returns(a, false)) return false;
  }
  for (const auto& adapter : chain->adapters) {
    const auto& args = *adapter.arguments;
    switch (adapter.kind) {
      case Adapter::Map:
      case Adapter::Filter:
      case Adapter::FilterMap:  // an inlined closure without effects
        if (args.empty() || !closure_invocation_is_removable(args[0])) return false;
        break;
      case Adapter::Take:
      case Adapter::Skip:
        if (args.empty() || !expression_is_removable_with_returns(args[0], false)) return false;
        break;
      // Kinds not listed, Rev among them, pass without a look at their arguments. A new kind that
      // takes a closure or a value needs a case above.
      default:
        break;
    }
  }
  // Set because the chain was extracted with `with_consumer` true.
  const auto& consumer = *chain->consumer_arguments;
  switch (plan.consumer) {
    case Consumer::ForBody:
      return false;
    case Consumer::Fold:
      // The first argument is the plain starting value, the second the closure run for each
      // element, hence the two different checks.
      return consumer.size() == 2 && expression_is_removable_with_returns(consumer[0], false) &&
             closure_invocation_is_removable(consumer[1]);
    case Consumer::Any:
    case Consumer::All:
    case Consumer::Find:
      return !consumer.empty() && closure_invocation_is_removable(consumer[0]);
    default:  // collect, count, next
      return true;
  }
}

// Decides whether evaluating `expr` can be left out when its value is not needed. Each kind of
// expression needs a rule of its own to be accepted, and `allow_returns` is handed down to the
// children.
bool Codegen::removable_here(const ast::Expr& expr, bool allow_returns) {
  using K = ast::ExprKind;
  // Comes before the rules by kind, because a chain is itself a method call and would be refused
  // by the method rule below.
  if (auto plan = facts.types.iter_plans.find(expr.id); plan != facts.types.iter_plans.end()) {
    return iter_chain_is_removable(expr, plan->second);
  }
  auto removable = [&](const ast::Expr& e) { return expression_is_removable_with_returns(e, allow_returns); };
  const auto& kind = expr.kind;
  // Evaluating one of these computes nothing else: a closure is just created and its body does not
  // run, so the body is not examined.
  if (std::holds_alternative<K::Int>(kind) || std::holds_alternative<K::Float>(kind) ||
      std::holds_alternative<K::Str>(kind) || std::holds_alternative<K::Bool>(kind) ||
      std::holds_alternative<K::Closure>(kind) || std::holds_alternative<K::Path>(kind)) {
    return true;
  }
  if (auto* list = std::get_if<K::VecLit>(&kind)) {
    for (const auto& e : list->elements)
      if (!removable(e)) return false;
    return true;
  }
  if (auto* lit = std::get_if<K::StructLit>(&kind)) {
    for (const auto& [name, e] : lit->fields)
      if (!removable(e)) return false;
    return true;
  }
  if (auto* map = std::get_if<K::MapLit>(&kind)) {
    for (const auto& [k, v] : map->entries)
      if (!removable(k) || !removable(v)) return false;
    return true;
  }
  if (auto* unary = std::get_if<K::Unary>(&kind)) {
    // Operators not recorded as primitive are kept, whatever their operand.
    return facts.types.primitive_op_exprs.contains(expr.id) && removable(*unary->operand);
  }
  if (auto* binary = std::get_if<K::Binary>(&kind)) {
    // A zero divisor can raise an error, which dropping the expression would hide. So `x / 2` may
    // go, while `x / 0`, `x / y` and `x / 2.0` stay: the divisor must be an integer literal with a
    // known value other than zero.
    if (binary->op == ast::BinOp::Div || binary->op == ast::BinOp::Rem) {
      auto* lit = std::get_if<K::Int>(&binary->rhs->kind);
      const auto value = lit ? kez_int_value(lit->text) : std::nullopt;
      if (!value || *value == 0) return false;
    }
    return facts.types.primitive_op_exprs.contains(expr.id) && removable(*binary->lhs) && removable(*binary->rhs);
  }
  if (auto* range = std::get_if<K::Range>(&kind)) return removable(*range->lo) && removable(*range->hi);
  if (auto* call = std::get_if<K::Call>(&kind)) {
    bool callee_ok = false;
    if (std::holds_alternative<K::Path>(call->callee->kind)) {
      const TargetRef target = expression_target(*call->callee);
      // Constructing an enum variant just builds a value. A call to another definition is kept,
      // since its body is not examined here.
      if (target.tag == TargetRef::Tag::Def) {
        callee_ok = definition(target.id).kind == backend_layout::ProgramNames::DefKind::Variant;
      } else if (target.tag == TargetRef::Tag::Builtin) {
        const auto rule = facts.rule(target.as_builtin());
        // A builtin needs a rule of a kind other than Nil; without a rule at all the call is kept.
        callee_ok = rule && rule->kind != CodegenRule::Kind::Nil;
      }
    } else {
      // A callee that is not a path qualifies just as a closure called on the spot, whose body can
      // be examined.
      callee_ok = closure_invocation_is_removable(*call->callee);
    }
    if (!callee_ok) return false;
    for (const auto& a : call->args)
      if (!removable(a)) return false;
    return true;
  }
  if (auto* method = std::get_if<K::MethodCall>(&kind)) {
    if (method->optional()) return false;
    // The closure runs at most as part of this call, so its body is checked as an invocation and
    // not as a mere closure value.
    if (facts.types.option_map_exprs.contains(expr.id)) {
      return removable(*method->receiver) && !method->args.empty() &&
             closure_invocation_is_removable(method->args[0]);
    }
    if (facts.types.str_method_exprs.contains(expr.id)) {
      // A name belongs in this list if the method neither changes anything nor fails, since calls
      // to it may vanish from the output. String methods outside it are kept.
      static constexpr std::string_view kPure[] = {"len", "clone", "is_empty", "to_owned", "to_string"};
      bool pure = false;
      for (auto name : kPure) pure = pure || method->extra->method == name;
      if (!pure || !removable(*method->receiver)) return false;
      for (const auto& a : method->args)
        if (!removable(a)) return false;
      return true;
    }
    return false;
  }
  if (auto* ifx = std::get_if<K::If>(&kind)) {
    if (!removable(*ifx->cond) || !block_is_removable(*ifx->then_block, allow_returns)) return false;
    if (!ifx->else_branch) return true;
    if (auto* b = std::get_if<ast::ElseBranch::Block>(&*ifx->else_branch)) return block_is_removable(b->block, allow_returns);
    // An `else if` is an expression of its own, so a long chain is handled one step per recursion.
    return removable(std::get<ast::ElseBranch::If>(*ifx->else_branch).expr);
  }
  if (auto* block = std::get_if<K::Block>(&kind)) return block_is_removable(*block->block, allow_returns);
  // Kinds without a rule are kept. This includes `?`, which is refused even where `return` is
  // allowed.
  return false;
}

}  // namespace kez::codegen
