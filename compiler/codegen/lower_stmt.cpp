// Complete lowering of statements and of statement-shaped expressions into a
// value target: every loop form with break values and labelled `continue`,
// `let` with its never-read and `?` forms, `return` and `break`.
#include "common/core/stop.hpp"
#include "compiler/codegen/codegen.hpp"
#include "compiler/ast/deep.hpp"
#include "compiler/codegen/fusion.hpp"
#include "compiler/ast/walk.hpp"
#include "compiler/backend_layout/names.hpp"

namespace kez::codegen {

namespace {

using B = lua_ir::BinaryOp;
using K = ast::ExprKind;
using S = ast::Stmt;

Expr error_call(const char* message) {
  return Expr::call(Expr::name("error"), {Expr::string(lua_ir::lua_string(message))});
}

std::optional<Expr> conjunction(ExprList tests) {
  std::optional<Expr> cond;
  for (auto& t : tests) cond = cond ? Expr::binary(std::move(*cond), B::And, std::move(t)) : std::move(t);
  return cond;
}

void deliver_value(Codegen& cg, Expr value, const ValueTarget& target) {
  switch (target.kind) {
    case ValueTarget::Kind::Discard:
      // Lua has no expression statements. A call stands alone; any other
      // value that still does work when evaluated (a constructor holding a
      // call, an index or field read that may fail) is kept in a temporary.
      if (value.is_call()) {
        cg.builder.expression(std::move(value));
      } else if (value.as<Expr::Name>() == nullptr && value.as<Expr::Nil>() == nullptr &&
                 value.as<Expr::Boolean>() == nullptr && value.as<Expr::Integer>() == nullptr &&
                 value.as<Expr::Number>() == nullptr && value.as<Expr::String>() == nullptr) {
        cg.local(cg.temporary(), std::move(value));
      }
      return;
    case ValueTarget::Kind::Assign:
      cg.builder.assign(target.place, std::move(value));
      return;
    case ValueTarget::Kind::Return:
      cg.builder.statement({lua_ir::Statement::Return{{std::move(value)}}});
      return;
  }
}

// A `continue` can sit in any statement or expression of a loop body, a
// `let` initialiser or a `return` value included; only a closure body
// starts a new function where the loop's label is out of reach.
struct ContinueSearch : ast::Visitor {
  bool expr(const ast::Expr& e) override { return ast::expr_children(e, *this); }
  bool block(const ast::Block& b) override {
    for (const auto& s : b.stmts)
      if (std::holds_alternative<S::Continue>(s)) return true;
    return ast::block_children(b, *this);
  }
  bool enter_closures() const override { return false; }
};

std::optional<std::uint32_t> binding_local(const Codegen& cg, const token::SourceRange& range) {
  return cg.local_of_binding(range);
}

bool is_statement_shaped(const ast::Expr& e) {
  return std::holds_alternative<K::Loop>(e.kind) || std::holds_alternative<K::MethodCall>(e.kind) ||
         std::holds_alternative<K::Try>(e.kind) || std::holds_alternative<K::Match>(e.kind) ||
         std::holds_alternative<K::If>(e.kind) || std::holds_alternative<K::IfLet>(e.kind) ||
         std::holds_alternative<K::Block>(e.kind) || std::holds_alternative<K::Assign>(e.kind);
}

bool is_value_branching(const ast::Expr& e) {
  return std::holds_alternative<K::Match>(e.kind) || std::holds_alternative<K::If>(e.kind) ||
         std::holds_alternative<K::IfLet>(e.kind) || std::holds_alternative<K::Block>(e.kind);
}

// Leaves the current function, or the closure body being inlined, with
// `value` when `cond` holds.
void exit_when(Codegen& cg, Expr cond, std::optional<Expr> value) {
  if (!cg.inline_returns.empty()) {
    const auto& [result, label] = cg.inline_returns.back();
    cg.builder.begin_if(std::move(cond));
    cg.builder.assign(Expr::name(result), value ? std::move(*value) : Expr::nil());
    cg.builder.statement({lua_ir::Statement::Goto{label}});
    cg.builder.end_block();
    return;
  }
  cg.builder.compact_if(std::move(cond), {value ? lua_ir::InlineStatement::return_value(std::move(*value))
                                                : lua_ir::InlineStatement::return_nil()});
}

// Lowers `expr` into a builder of its own: the expression, and the
// statements it needs, which the caller places where they must run.
std::pair<Expr, lua_ir::Block> lower_aside(Codegen& cg, const ast::Expr& expr) {
  lua_ir::Builder main = std::exchange(cg.builder, lua_ir::Builder());
  cg.builder.push_anchor(expr.range);
  Expr value = cg.gen_inline(expr);
  cg.builder.pop_anchor();
  lua_ir::Block prelude = std::exchange(cg.builder, std::move(main)).finish();
  return {std::move(value), std::move(prelude)};
}

// Appends statements lowered aside, each under the source anchor it had.
void replay(Codegen& cg, const lua_ir::Block& block) {
  for (const auto& entry : block.entries) cg.builder.replay(entry);
}

// Runs `lower` and keeps the Lua locals it declares (temporaries: the
// caller binds nothing that later statements read) inside a `do` block.
// A Lua function holds at most 200 locals at once; without the block the
// temporaries of every earlier statement would still count.
template <class Lower>
void with_scoped_temporaries(Codegen& cg, Lower lower) {
  lua_ir::Builder main = std::exchange(cg.builder, lua_ir::Builder());
  lower();
  lua_ir::Block lowered = std::exchange(cg.builder, std::move(main)).finish();
  bool declares = false;
  for (const auto& entry : lowered.entries) {
    if (entry.is_blank()) continue;
    const auto& node = entry.statement->statement.node;
    declares = declares || std::holds_alternative<lua_ir::Statement::Local>(node) ||
               std::holds_alternative<lua_ir::Statement::Function>(node);
  }
  if (declares) cg.builder.begin_do();
  replay(cg, lowered);
  if (declares) cg.builder.end_block();
}

void lower_let(Codegen& cg, const S::Let& let) {
  const ast::Expr& init = let.init;
  const std::string name = cg.layout.local_name(cg.current_module, let.name);
  if (auto local = binding_local(cg, let.name_range); local && !cg.raw_lua_names.contains(name)) {
    auto uses = cg.local_uses.find(*local);
    if (uses == cg.local_uses.end() || uses->second == 0) {
      if (cg.expression_is_removable_with_returns(init, false)) return;
      bool discard = is_statement_shaped(init);
      if (auto* call = std::get_if<K::Call>(&init.kind)) {
        const TargetRef callee = cg.expression_target(*call->callee);
        if (callee.tag == TargetRef::Tag::Def && callee.id < cg.facts.names.definitions.size() &&
            cg.definition(callee.id).kind != backend_layout::ProgramNames::DefKind::Variant) {
          discard = true;
        }
      }
      if (discard) {
        cg.lower_expr_to(init, ValueTarget::discard());
        return;
      }
    }
  }
  if (let.ty) {
    cg.builder.statement({lua_ir::Statement::RawLine{"---@type " + cg.doc_type(*let.ty)}});
  }
  // An integer stored as an f64 goes through gen_inline, which makes it a
  // float; the shortcuts below would store the integer.
  if (cg.facts.types.int_to_float_exprs.contains(init.id)) {
    cg.local(name, cg.gen_inline(init));
    return;
  }
  const bool is_try = std::holds_alternative<K::Try>(init.kind);
  if (!is_try && expression_mentions_binding(init, let.name)) {
    cg.local(name, cg.gen_inline(init));
    return;
  }
  if (auto* closure = std::get_if<K::Closure>(&init.kind)) {
    cg.gen_closure_local(name, closure->params, closure->body);
    return;
  }
  if (auto* tryx = std::get_if<K::Try>(&init.kind)) {
    Expr operand = cg.gen_inline(*tryx->inner);
    if (cg.facts.types.result_try_exprs.contains(init.id)) {
      const std::string t = cg.temporary();
      cg.local(t, std::move(operand));
      exit_when(cg, result_is_err(Expr::name(t)), Expr::name(t));
      cg.local(name, result_payload(Expr::name(t)));
      return;
    }
    // `v` may stand for the operand's own name only while nothing in the
    // block declares that name again: after `let opt = 100;` it would read
    // the new local.
    const auto* operand_name = operand.as<Expr::Name>();
    if (cg.is_immutable_local_path(*tryx->inner) && operand_name != nullptr && cg.may_substitute(let.name) &&
        !cg.substitutions.empty() && binding_local(cg, let.name_range) && !cg.open_blocks.empty() &&
        !cg.redeclares_lua_name_from(*cg.open_blocks.back().block, cg.open_blocks.back().statement + 1,
                                     operand_name->text)) {
      exit_when(cg, Expr::binary(operand, B::Eq, Expr::nil()), std::nullopt);
      cg.bind_local_substitution(let.name_range, std::move(operand));
      return;
    }
    cg.local(name, std::move(operand));
    exit_when(cg, Expr::binary(Expr::name(name), B::Eq, Expr::nil()), std::nullopt);
    return;
  }
  if (is_value_branching(init)) {
    cg.local(name, std::nullopt);
    with_scoped_temporaries(cg, [&] { cg.lower_expr_to(init, ValueTarget::assign(Expr::name(name))); });
    return;
  }
  if (fuse_let(cg, init, name)) return;
  cg.local(name, cg.gen_inline(init));
}

void lower_return(Codegen& cg, const S::Return& ret) {
  if (!cg.inline_returns.empty()) {
    const auto [result, label] = cg.inline_returns.back();
    if (ret.value) {
      cg.builder.push_anchor(ret.value->range);
      cg.lower_expr_to_inner(*ret.value, ValueTarget::assign(Expr::name(result)));
      cg.builder.pop_anchor();
    } else {
      cg.builder.assign(Expr::name(result), Expr::nil());
    }
    cg.builder.statement({lua_ir::Statement::Goto{label}});
    return;
  }
  cg.builder.begin_do();
  if (ret.value) {
    cg.builder.push_anchor(ret.value->range);
    cg.lower_expr_to_inner(*ret.value, ValueTarget::to_return());
    cg.builder.pop_anchor();
  } else {
    cg.builder.statement({lua_ir::Statement::Return{{}}});
  }
  cg.builder.end_block();
}

void lower_break(Codegen& cg, const S::Break& brk) {
  const bool has_place = !cg.loop_targets.empty() && cg.loop_targets.back().has_value();
  if (has_place) {
    const Expr place = *cg.loop_targets.back();
    if (brk.value) {
      cg.builder.push_anchor(brk.value->range);
      cg.lower_expr_to_inner(*brk.value, ValueTarget::assign(place));
      cg.builder.pop_anchor();
    } else {
      cg.builder.assign(place, Expr::nil());
    }
  } else if (brk.value) {
    cg.builder.push_anchor(brk.value->range);
    cg.lower_expr_to_inner(*brk.value, ValueTarget::discard());
    cg.builder.pop_anchor();
  }
  cg.builder.statement({lua_ir::Statement::Break{}});
}

void loop_body(Codegen& cg, const ast::Block& body) {
  cg.lower_block_to(body, ValueTarget::discard());
  if (Codegen::loop_body_has_continue(body)) cg.builder.label("continue");
}

// Opens `if <pattern matches value> then`, binds the pattern and lowers
// `body` into `target`; the caller closes the `if`.
void begin_pattern_branch(Codegen& cg, const ast::Pattern& pattern, const ast::Expr& value, const ast::Block& body,
                          const ValueTarget& target) {
  Expr scrutinee = cg.scrutinee_value(value);
  ExprList tests;
  std::vector<PatternBinding> bindings;
  cg.pat_test(pattern, scrutinee, std::nullopt, tests, bindings);
  auto cond = conjunction(std::move(tests));
  cg.builder.begin_if(cond ? std::move(*cond) : Expr::boolean(true));
  cg.substitutions.emplace_back();
  cg.emit_pattern_bindings(bindings, nullptr, &body);
  cg.lower_block_to(body, target);
  cg.substitutions.pop_back();
}

// Closes the `if` of a loop's test with an `else` that leaves the loop; a
// `continue` in the body lands after that `if`, at the end of the pass.
void leave_when_test_fails(Codegen& cg, const ast::Block& body) {
  cg.builder.begin_else();
  cg.builder.statement({lua_ir::Statement::Break{}});
  cg.builder.end_block();
  if (Codegen::loop_body_has_continue(body)) cg.builder.label("continue");
}

void lower_while(Codegen& cg, const S::While& wh) {
  // The condition is lowered aside first: when it needs statements of its
  // own they must run again before every test, inside the loop.
  auto [cond, prelude] = lower_aside(cg, wh.cond);
  cg.loop_targets.emplace_back();
  if (prelude.entries.empty()) {
    cg.builder.begin_while(std::move(cond));
    loop_body(cg, wh.body);
  } else {
    cg.builder.begin_while(Expr::boolean(true));
    replay(cg, prelude);
    cg.builder.begin_if(std::move(cond));
    cg.lower_block_to(wh.body, ValueTarget::discard());
    leave_when_test_fails(cg, wh.body);
  }
  cg.loop_targets.pop_back();
  cg.builder.end_block();
}

void lower_while_let(Codegen& cg, const S::WhileLet& wl) {
  cg.builder.begin_while(Expr::boolean(true));
  cg.loop_targets.emplace_back();
  if (std::holds_alternative<K::Path>(wl.value.kind)) {
    const TargetRef target = cg.expression_target(wl.value);
    if (target.tag == TargetRef::Tag::Error) {
      core::internal_stop("typed expression " + std::to_string(wl.value.id.local) + " has no resolved target");
    }
  }
  // A mutable local is copied each iteration: the body may assign it while
  // the bindings still stand for the value that matched.
  begin_pattern_branch(cg, *wl.pattern, wl.value, wl.body, ValueTarget::discard());
  leave_when_test_fails(cg, wl.body);
  cg.loop_targets.pop_back();
  cg.builder.end_block();
}

enum class ValueLoop : std::uint8_t { List, Iterator, Either };

// How a `for` steps through a value that is not a range. The checker plans
// every loop over a list or an iterator; a plan of another consumer belongs
// to the iterable itself (`s.split(",").collect()` makes a list), and a
// value without a plan has a type the checker left open (a parameter
// written `Iter<T>`), so the loop tells a list from an iterator at run time.
ValueLoop value_loop_shape(const IterPlanShape* plan) {
  using Consumer = typeck::IterConsumerKind;
  if (plan == nullptr) return ValueLoop::Either;
  if (plan->consumer == Consumer::ForBody) {
    return plan->source == typeck::IterSourceKind::Vec ? ValueLoop::List : ValueLoop::Iterator;
  }
  if (plan->consumer == Consumer::Collect) return ValueLoop::List;
  return ValueLoop::Either;
}

void lower_for(Codegen& cg, const S::For& fr) {
  const auto* range = std::get_if<K::Range>(&fr.iterable->kind);
  if (range != nullptr && fr.body.stmts.empty() && !fr.body.tail &&
      cg.expression_is_removable_with_returns(*range->lo, false) &&
      cg.expression_is_removable_with_returns(*range->hi, false)) {
    return;
  }
  if (fuse_for(cg, fr)) return;
  cg.loop_targets.emplace_back();
  const std::string var = cg.layout.local_name(cg.current_module, fr.name);
  auto plan = cg.facts.types.iter_plans.find(fr.iterable->id);
  if (range != nullptr) {
    Expr lo = cg.gen_inline(*range->lo);
    Expr hi = cg.gen_inline(*range->hi);
    Expr upper = range->inclusive ? hi : cg.exclusive_upper(hi, range->hi.get());
    bool pushed = false;
    if (const auto* low = std::get_if<K::Int>(&range->lo->kind)) {
      auto value = kez_int_value(low->text);
      if (value && *value >= 0) {
        auto local = binding_local(cg, fr.name_range);
        if (!local) core::internal_stop("resolved for binding has a local identity");
        cg.nonnegative_locals.push_back(*local);
        pushed = true;
      }
    }
    cg.builder.begin_numeric_for_with_step(var, std::move(lo), std::move(upper), std::nullopt);
    loop_body(cg, fr.body);
    cg.builder.end_block();
    if (pushed) cg.nonnegative_locals.pop_back();
  } else {
    // The loop's temporaries end with it.
    cg.builder.begin_do();
    const std::string held = cg.temporary();
    cg.local(held, cg.gen_inline(*fr.iterable));
    switch (value_loop_shape(plan == cg.facts.types.iter_plans.end() ? nullptr : &plan->second)) {
      case ValueLoop::List: {
        const std::string index = cg.temporary();
        cg.builder.begin_numeric_for_with_step(index, Expr::integer("1"), Expr::field(Expr::name(held), "n"),
                                               std::nullopt);
        cg.local(var, Expr::index(Expr::name(held), Expr::name(index)));
        break;
      }
      case ValueLoop::Iterator:
        cg.builder.begin_while(Expr::boolean(true));
        cg.local(var, Expr::method_call(Expr::name(held), "next", {}));
        cg.builder.compact_if(Expr::binary(Expr::name(var), B::Eq, Expr::nil()),
                              {lua_ir::InlineStatement::break_loop()});
        break;
      case ValueLoop::Either: {
        // Only a list has a count: step through it by index, and through
        // anything else with `next`.
        const std::string count = cg.temporary();
        const std::string index = cg.temporary();
        cg.local(count, Expr::field(Expr::name(held), "n"));
        cg.local(index, Expr::integer("0"));
        cg.builder.begin_while(Expr::boolean(true));
        cg.local(var, std::nullopt);
        cg.builder.begin_if(Expr::binary(Expr::name(count), B::Ne, Expr::nil()));
        cg.builder.assign(Expr::name(index), Expr::binary(Expr::name(index), B::Add, Expr::integer("1")));
        cg.builder.compact_if(Expr::binary(Expr::name(index), B::Gt, Expr::name(count)),
                              {lua_ir::InlineStatement::break_loop()});
        cg.builder.assign(Expr::name(var), Expr::index(Expr::name(held), Expr::name(index)));
        cg.builder.begin_else();
        cg.builder.assign(Expr::name(var), Expr::method_call(Expr::name(held), "next", {}));
        cg.builder.compact_if(Expr::binary(Expr::name(var), B::Eq, Expr::nil()),
                              {lua_ir::InlineStatement::break_loop()});
        cg.builder.end_block();
        break;
      }
    }
    loop_body(cg, fr.body);
    cg.builder.end_block();
    cg.builder.end_block();
  }
  cg.loop_targets.pop_back();
}

void lower_if_chain(Codegen& cg, const K::If& first, const ValueTarget& target) {
  // Else-if chains may be long: walk them in a loop instead of recursing
  // per link. A link whose condition needs no statements continues the
  // same Lua `if` with `elseif`; nesting each link in the previous one's
  // `else` would soon pass the block depth Lua's parser accepts.
  const K::If* current = &first;
  std::size_t open = 1;
  std::size_t anchors = 0;
  cg.builder.begin_if(cg.gen_inline(*current->cond));
  while (true) {
    cg.lower_block_to(*current->then_block, target);
    if (!current->else_branch) {
      if (target.kind == ValueTarget::Kind::Assign) {
        cg.builder.begin_else();
        cg.builder.assign(target.place, Expr::nil());
      }
      break;
    }
    if (auto* block = std::get_if<ast::ElseBranch::Block>(&*current->else_branch)) {
      cg.builder.begin_else();
      cg.lower_block_to(block->block, target);
      break;
    }
    const auto& next = std::get<ast::ElseBranch::If>(*current->else_branch).expr;
    const auto* next_if = std::get_if<K::If>(&next.kind);
    if (next_if == nullptr) {
      cg.builder.begin_else();
      cg.lower_expr_to(next, target);
      break;
    }
    auto [cond, prelude] = lower_aside(cg, *next_if->cond);
    if (prelude.entries.empty()) {
      cg.builder.begin_else_if(std::move(cond));
    } else {
      // The condition's statements must run only when the earlier tests
      // failed, so this link opens an `if` inside the `else`.
      cg.builder.begin_else();
      cg.builder.push_anchor(next.range);
      ++anchors;
      replay(cg, prelude);
      cg.builder.begin_if(std::move(cond));
      ++open;
    }
    current = next_if;
  }
  for (std::size_t i = 0; i < open; ++i) cg.builder.end_block();
  for (std::size_t i = 0; i < anchors; ++i) cg.builder.pop_anchor();
}

void lower_else(Codegen& cg, const ast::ElseBranch* branch, const ValueTarget& target) {
  if (branch == nullptr) {
    if (target.kind == ValueTarget::Kind::Assign) {
      cg.builder.begin_else();
      cg.builder.assign(target.place, Expr::nil());
    }
    return;
  }
  cg.builder.begin_else();
  if (auto* block = std::get_if<ast::ElseBranch::Block>(branch)) {
    cg.lower_block_to(block->block, target);
  } else {
    cg.lower_expr_to(std::get<ast::ElseBranch::If>(*branch).expr, target);
  }
}

void lower_if_let(Codegen& cg, const K::IfLet& iflet, const ValueTarget& target) {
  begin_pattern_branch(cg, *iflet.pattern, *iflet.value, *iflet.then_block, target);
  lower_else(cg, iflet.else_branch ? &*iflet.else_branch : nullptr, target);
  cg.builder.end_block();
}

void lower_flag_match(Codegen& cg, const K::Match& match, const ValueTarget& target) {
  // Each arm is its own `if` guarded by the flag, so an arm whose pattern
  // holds but whose guard fails lets the later arms try.
  const std::string s = cg.temporary();
  Expr value = cg.gen_inline(*match.scrutinee);
  cg.local(s, std::move(value));
  const std::string matched = cg.temporary();
  cg.local(matched, Expr::boolean(false));
  for (const auto& arm : match.arms) {
    ArmTests at = cg.arm_tests(arm, Expr::name(s), std::nullopt);
    Expr cond = Expr::unary(lua_ir::UnaryOp::Not, Expr::name(matched));
    if (auto tests = conjunction(at.tests)) cond = Expr::binary(std::move(cond), B::And, std::move(*tests));
    cg.builder.begin_if(std::move(cond));
    cg.substitutions.emplace_back();
    cg.emit_arm_bindings(at, &arm.body);
    if (arm.guard) cg.builder.begin_if(cg.gen_inline(*arm.guard));
    cg.builder.assign(Expr::name(matched), Expr::boolean(true));
    cg.builder.push_anchor(arm.body.range);
    cg.lower_expr_to_inner(arm.body, target);
    cg.builder.pop_anchor();
    if (arm.guard) cg.builder.end_block();
    cg.substitutions.pop_back();
    cg.builder.end_block();
  }
  cg.builder.compact_if(Expr::unary(lua_ir::UnaryOp::Not, Expr::name(matched)),
                        {lua_ir::InlineStatement::expression(error_call("non-exhaustive match"))});
}

void lower_assign(Codegen& cg, const ast::Expr& expr, const K::Assign& assign, const ValueTarget& target) {
  if (!assign.op) {
    Expr place = cg.gen_inline(*assign.target);
    cg.builder.push_anchor(assign.value->range);
    cg.lower_expr_to_inner(*assign.value, ValueTarget::assign(std::move(place)));
    cg.builder.pop_anchor();
  } else {
    // Base and index are evaluated once, as the source reads them once.
    Expr place;
    if (auto* index = std::get_if<K::Index>(&assign.target->kind)) {
      Expr base = cg.gen_inline(*index->base);
      const std::string b = cg.temporary();
      cg.local(b, std::move(base));
      Expr key = cg.gen_inline(*index->index);
      const std::string i = cg.temporary();
      cg.local(i, std::move(key));
      place = Expr::index(Expr::name(b), Expr::name(i));
    } else if (auto* field = std::get_if<K::Field>(&assign.target->kind)) {
      Expr base = cg.gen_inline(*field->base);
      const std::string b = cg.temporary();
      cg.local(b, std::move(base));
      place = Expr::field(Expr::name(b), backend_layout::user_identifier(field->name()));
    } else {
      place = cg.gen_inline(*assign.target);
    }
    Expr rhs = cg.gen_inline(*assign.value);
    const auto& types = cg.facts.types;
    Expr next;
    if (types.dynamic_arith_exprs.contains(expr.id)) {
      next = cg.dynamic_arith(*assign.op, place, std::move(rhs));
    } else if (*assign.op == ast::BinOp::Add && types.str_concat_exprs.contains(expr.id)) {
      next = Expr::parenthesized(Expr::binary(place, B::Concat, std::move(rhs)));
    } else if (*assign.op == ast::BinOp::Div && types.int_div_exprs.contains(expr.id)) {
      next = cg.helper_call("idiv", {place, std::move(rhs)});
    } else if (*assign.op == ast::BinOp::Rem && types.int_rem_exprs.contains(expr.id)) {
      next = cg.helper_call("irem", {place, std::move(rhs)});
    } else {
      next = Expr::binary(place, binop_lua(*assign.op), std::move(rhs));
    }
    cg.builder.assign(std::move(place), std::move(next));
  }
  if (target.kind == ValueTarget::Kind::Assign) cg.builder.assign(target.place, Expr::nil());
  if (target.kind == ValueTarget::Kind::Return) cg.builder.statement({lua_ir::Statement::Return{{}}});
}

// A block whose last statement leaves it never reaches its end, so no
// value needs to be delivered there.
bool ends_by_jumping(const ast::Block& block) {
  if (block.stmts.empty()) return false;
  const auto& last = block.stmts.back();
  return std::holds_alternative<S::Return>(last) || std::holds_alternative<S::Break>(last) ||
         std::holds_alternative<S::Continue>(last);
}


}  // namespace

// Function bodies and top-level code make the same choice, so both read
// alike in the source map.
const token::SourceRange* statement_anchor(const ast::Stmt& stmt) {
  if (auto* e = std::get_if<ast::Stmt::Expr>(&stmt)) return &e->expr.range;
  if (auto* w = std::get_if<ast::Stmt::While>(&stmt)) return &w->cond.range;
  if (auto* r = std::get_if<ast::Stmt::Return>(&stmt)) return r->value ? &r->value->range : nullptr;
  if (auto* b = std::get_if<ast::Stmt::Break>(&stmt)) return b->value ? &b->value->range : nullptr;
  if (auto* wl = std::get_if<ast::Stmt::WhileLet>(&stmt)) return &wl->value.range;
  if (auto* l = std::get_if<ast::Stmt::Let>(&stmt)) return &l->name_range;
  if (auto* f = std::get_if<ast::Stmt::For>(&stmt)) return &f->name_range;
  if (auto* lua = std::get_if<ast::Stmt::Lua>(&stmt)) return &lua->range;
  return nullptr;
}

bool Codegen::loop_body_has_continue(const ast::Block& body) {
  ContinueSearch search;
  return search.block(body);
}

void Codegen::lower_block_to(const ast::Block& block, const ValueTarget& target) {
  substitutions.emplace_back();
  open_blocks.push_back({&block, 0});
  // The tail and each next statement are asked for ahead, loaded by the
  // time their turn comes.
  if (block.tail) prefetch_node(*block.tail);
  for (std::size_t i = 0; i < block.stmts.size(); ++i) {
    if (i + 1 < block.stmts.size()) prefetch_node(block.stmts[i + 1]);
    if (i < block.blank_before.size() && block.blank_before[i]) builder.blank();
    open_blocks.back().statement = i;
    const auto* anchor = statement_anchor(block.stmts[i]);
    if (anchor != nullptr) builder.push_anchor(*anchor);
    lower_stmt(block.stmts[i]);
    if (anchor != nullptr) builder.pop_anchor();
  }
  if (block.tail) {
    if (block.tail_blank_before) builder.blank();
    builder.push_anchor(block.tail->range);
    lower_expr_to_inner(*block.tail, target);
    builder.pop_anchor();
  } else if (target.kind == ValueTarget::Kind::Assign && !ends_by_jumping(block)) {
    builder.assign(target.place, Expr::nil());
  }
  open_blocks.pop_back();
  substitutions.pop_back();
}

void Codegen::lower_stmt(const ast::Stmt& stmt) {
  ast::deep_call([&] {
    if (auto* lua = std::get_if<S::Lua>(&stmt)) {
      builder.statement({lua_ir::Statement::RawLua{lua->code}});
    } else if (auto* let = std::get_if<S::Let>(&stmt)) {
      lower_let(*this, *let);
    } else if (auto* ex = std::get_if<S::Expr>(&stmt)) {
      if (expression_is_removable_with_returns(ex->expr, false)) return;
      with_scoped_temporaries(*this, [&] {
        builder.push_anchor(ex->expr.range);
        lower_expr_to_inner(ex->expr, ValueTarget::discard());
        builder.pop_anchor();
      });
    } else if (auto* ret = std::get_if<S::Return>(&stmt)) {
      lower_return(*this, *ret);
    } else if (auto* wh = std::get_if<S::While>(&stmt)) {
      lower_while(*this, *wh);
    } else if (auto* lp = std::get_if<S::Loop>(&stmt)) {
      gen_loop_to(lp->body, ValueTarget::discard());
    } else if (auto* fr = std::get_if<S::For>(&stmt)) {
      lower_for(*this, *fr);
    } else if (auto* wl = std::get_if<S::WhileLet>(&stmt)) {
      lower_while_let(*this, *wl);
    } else if (auto* brk = std::get_if<S::Break>(&stmt)) {
      lower_break(*this, *brk);
    } else {
      builder.statement({lua_ir::Statement::Goto{"continue"}});
    }
  });
}

void Codegen::lower_expr_to(const ast::Expr& expr, const ValueTarget& target) {
  builder.push_anchor(expr.range);
  lower_expr_to_inner(expr, target);
  builder.pop_anchor();
}

namespace {

bool statement_shaped(const ast::Expr& expr) {
  return std::holds_alternative<K::Loop>(expr.kind) || std::holds_alternative<K::If>(expr.kind) ||
         std::holds_alternative<K::IfLet>(expr.kind) || std::holds_alternative<K::Match>(expr.kind) ||
         std::holds_alternative<K::Block>(expr.kind);
}

// The Lua names a place expression reads (its root and any index keys).
void place_names(const Expr& place, std::vector<std::string>& out) {
  if (auto* name = place.as<Expr::Name>()) {
    out.push_back(name->text);
  } else if (auto* field = place.as<Expr::Field>()) {
    place_names(*field->base, out);
  } else if (auto* index = place.as<Expr::Index>()) {
    place_names(*index->base, out);
    place_names(*index->key, out);
  } else if (auto* paren = place.as<Expr::Parenthesized>()) {
    place_names(*paren->inner, out);
  }
}

// Whether some binding inside `expr` takes a Lua name the place reads.
// Temporaries are never redeclared.
bool place_is_rebound(const Codegen& cg, const Expr& place, const ast::Expr& expr) {
  std::vector<std::string> names;
  place_names(place, names);
  for (const auto& name : names) {
    if (name.starts_with("__t")) continue;
    if (cg.redeclares_lua_name(expr, name)) return true;
  }
  return false;
}

}  // namespace

void Codegen::lower_expr_to_inner(const ast::Expr& expr, const ValueTarget& target) {
  ast::deep_call([&] {
    // Only values that are not branches are made floats (their branches are
    // recorded instead); gen_inline converts them.
    if (facts.types.int_to_float_exprs.contains(expr.id)) {
      deliver_value(*this, gen_inline(expr), target);
      return;
    }
    if (fuse_to(*this, expr, target)) return;
    if (target.kind == ValueTarget::Kind::Assign && statement_shaped(expr) && place_is_rebound(*this, target.place, expr)) {
      // The branches would write the place from inside the value's own
      // scopes, where a `let` of the same Lua name hides it: the value is
      // computed into a temporary first.
      const std::string t = temporary();
      local(t, std::nullopt);
      lower_expr_to_inner(expr, ValueTarget::assign(Expr::name(t)));
      builder.assign(target.place, Expr::name(t));
      return;
    }
    if (auto* loop = std::get_if<K::Loop>(&expr.kind)) {
      gen_loop_to(*loop->body, target);
    } else if (auto* ifx = std::get_if<K::If>(&expr.kind)) {
      lower_if_chain(*this, *ifx, target);
    } else if (auto* iflet = std::get_if<K::IfLet>(&expr.kind)) {
      lower_if_let(*this, *iflet, target);
    } else if (auto* match = std::get_if<K::Match>(&expr.kind)) {
      bool guarded = false;
      for (const auto& arm : match->arms) guarded = guarded || arm.guard.has_value();
      if (target.kind == ValueTarget::Kind::Return && !guarded) {
        gen_return_match(*match->scrutinee, match->arms);
      } else {
        lower_flag_match(*this, *match, target);
      }
    } else if (auto* block = std::get_if<K::Block>(&expr.kind)) {
      // A `do` keeps the block's locals from outliving it in Lua as well.
      builder.begin_do();
      lower_block_to(*block->block, target);
      builder.end_block();
    } else if (auto* assign = std::get_if<K::Assign>(&expr.kind)) {
      lower_assign(*this, expr, *assign, target);
    } else {
      deliver_value(*this, gen_inline(expr), target);
    }
  });
}

void Codegen::gen_loop_to(const ast::Block& body, const ValueTarget& target) {
  std::optional<Expr> place;
  if (target.kind == ValueTarget::Kind::Assign) place = target.place;
  if (target.kind == ValueTarget::Kind::Return) {
    const std::string t = temporary();
    local(t, std::nullopt);
    place = Expr::name(t);
  }
  builder.begin_while(Expr::boolean(true));
  loop_targets.push_back(place);
  loop_body(*this, body);
  loop_targets.pop_back();
  builder.end_block();
  if (target.kind == ValueTarget::Kind::Return) builder.statement({lua_ir::Statement::Return{{*place}}});
}

void Codegen::gen_closure_local(const std::string& name, const ast::List<ast::ClosureParam>& params,
                                const ast::ClosureBody& body) {
  std::vector<std::string> names;
  for (const auto& p : params) names.push_back(layout.local_name(current_module, p.name));
  builder.begin_function(lua_ir::FunctionTarget::local(name), std::move(names));
  // The closure is a Lua function of its own: `return` and `?` leave it,
  // and `break` cannot reach a loop outside it.
  auto exits = std::exchange(inline_returns, {});
  auto loops = std::exchange(loop_targets, {});
  if (auto* block = std::get_if<ast::ClosureBody::Block>(&body)) {
    lower_block_to(*block->block, ValueTarget::to_return());
  } else {
    const auto& expr = *std::get<ast::ClosureBody::Expr>(body).expr;
    builder.push_anchor(expr.range);
    substitutions.emplace_back();
    lower_expr_to_inner(expr, ValueTarget::to_return());
    substitutions.pop_back();
    builder.pop_anchor();
  }
  inline_returns = std::move(exits);
  loop_targets = std::move(loops);
  builder.end_block();
}

}  // namespace kez::codegen
