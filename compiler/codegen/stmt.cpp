// Blocks, statements and value-producing expressions written to a target:
// what inlined closure bodies and the statement forms of expressions need.
#include <functional>

#include "common/core/stop.hpp"
#include "compiler/codegen/codegen.hpp"
#include "compiler/codegen/deep.hpp"
#include "compiler/lua_ir/names.hpp"

namespace kez::codegen {

using B = lua_ir::BinaryOp;

// Consumes the finished expression once, in the way its target asks. Under Discard only a call is
// written as it stands, because Lua accepts a call as a statement. A bare name or nil is dropped,
// since reading it has no effect.
void Codegen::deliver(Expr value, const ValueTarget& target) {
  switch (target.kind) {
    case ValueTarget::Kind::Discard:
      if (value.is_call()) {
        builder.expression(std::move(value));
      } else if (value.as<Expr::Name>() == nullptr && value.as<Expr::Nil>() == nullptr) {
        // Lua has no expression statements; a kept value that may still
        // fail when evaluated (an index, a division) goes into a temporary.
        local(temporary(), std::move(value));
      }
      return;
    case ValueTarget::Kind::Assign:
      builder.assign(target.place, std::move(value));
      return;
    case ValueTarget::Kind::Return:
      builder.statement({lua_ir::Statement::Return{{std::move(value)}}});
      return;
  }
}

// Statements are written in order and only the tail reaches the target. A block without a tail
// writes nothing there, so an Assign place keeps what it held. The substitution frame ends with
// the block, so nothing added to it while lowering these statements outlives them.
void Codegen::gen_block_to(const ast::Block& block, const ValueTarget& target) {
  substitutions.emplace_back();
  for (const auto& stmt : block.stmts) gen_stmt_inner(stmt);
  if (block.tail) gen_expr_to_inner(*block.tail, target);
  substitutions.pop_back();
}

// Tries the statement kinds one after another, each returning when it is done. What is left must
// be a For, and the std::get for it throws for any other alternative, so a new kind needs its own
// branch above that point.
void Codegen::gen_stmt_inner(const ast::Stmt& stmt) {
  using S = ast::Stmt;
  if (auto* lua = std::get_if<S::Lua>(&stmt)) {
    builder.push_anchor(lua->range);
    builder.statement({lua_ir::Statement::RawLua{lua->code}});
    builder.pop_anchor();
    return;
  }
  if (auto* let = std::get_if<S::Let>(&stmt)) {
    // The initializer is lowered before the local is declared, so statements it needs come first
    // and it cannot see the new name.
    Expr value = gen_inline(let->init);
    local(layout.local_name(current_module, let->name), std::move(value));
    return;
  }
  if (auto* ex = std::get_if<S::Expr>(&stmt)) {
    if (expression_is_removable_with_returns(ex->expr, false)) return;
    builder.push_anchor(ex->expr.range);
    gen_expr_to_inner(ex->expr, ValueTarget::discard());
    builder.pop_anchor();
    return;
  }
  if (auto* ret = std::get_if<S::Return>(&stmt)) {
    std::optional<Expr> value;
    if (ret->value) value = gen_inline(*ret->value);
    emit_return(std::move(value));
    return;
  }
  if (auto* brk = std::get_if<S::Break>(&stmt)) {
    if (brk->value) {
      Expr value = gen_inline(*brk->value);
      // The assignment has to precede the Break statement, which leaves the loop at once. The last
      // entry of loop_targets belongs to the innermost loop; it is empty where that loop has no
      // place for a value.
      if (!loop_targets.empty() && loop_targets.back()) builder.assign(*loop_targets.back(), std::move(value));
    }
    builder.statement({lua_ir::Statement::Break{}});
    return;
  }
  if (std::holds_alternative<S::Continue>(stmt)) {
    builder.statement({lua_ir::Statement::Goto{"continue"}});
    return;
  }
  // The label is written only for a body that contains a continue. It must stay the last thing in
  // its Lua block: Lua rejects a goto that jumps into the scope of a local, except when the label
  // ends the block.
  auto loop_body = [&](const ast::Block& body) {
    gen_block_to(body, ValueTarget::discard());
    if (block_has_continue(body)) builder.label("continue");
  };
  if (auto* wh = std::get_if<S::While>(&stmt)) {
    // The condition is evaluated inside the loop so that statements it
    // needs run before every test.
    builder.begin_while(Expr::boolean(true));
    // An empty entry is pushed even though this loop yields no value. Without it a break in the
    // body would find the entry of an enclosing loop.
    loop_targets.emplace_back();
    Expr cond = gen_inline(wh->cond);
    builder.compact_if(Expr::unary(lua_ir::UnaryOp::Not, std::move(cond)), {lua_ir::InlineStatement::break_loop()});
    // The body gets a block of its own, so its locals stay apart from temporaries the condition
    // left in the loop's block, and the continue label can stand at the end of a block.
    builder.begin_do();
    loop_body(wh->body);
    builder.end_block();
    loop_targets.pop_back();
    builder.end_block();
    return;
  }
  if (auto* lp = std::get_if<S::Loop>(&stmt)) {
    builder.begin_while(Expr::boolean(true));
    loop_targets.emplace_back();
    loop_body(lp->body);
    loop_targets.pop_back();
    builder.end_block();
    return;
  }
  if (auto* wl = std::get_if<S::WhileLet>(&stmt)) {
    builder.begin_while(Expr::boolean(true));
    loop_targets.emplace_back();
    // The value is read afresh before every test; a mutable local is copied
    // so the body's assignments cannot change what the bindings denote.
    Expr value = scrutinee_value(wl->value);
    ExprList tests;
    std::vector<PatternBinding> bindings;
    // Fills tests with the conditions the pattern needs and bindings with what its names denote.
    // The tests are joined left to right with `and`, which stops at the first false one. No tests
    // means the pattern cannot fail: no exit test is written, and only the body can end the loop.
    pat_test(*wl->pattern, value, std::nullopt, tests, bindings);
    std::optional<Expr> cond;
    for (auto& t : tests) cond = cond ? Expr::binary(std::move(*cond), B::And, std::move(t)) : std::move(t);
    if (cond) {
      // The parentheses matter because `not` binds tighter than `and` in Lua: `not a and b` would
      // negate only `a`.
      builder.compact_if(Expr::unary(lua_ir::UnaryOp::Not, Expr::parenthesized(std::move(*cond))),
                         {lua_ir::InlineStatement::break_loop()});
    }
    builder.begin_do();
    substitutions.emplace_back();
    // Names the body never mentions are removed first, so no binding is written for them.
    std::erase_if(bindings, [&](const PatternBinding& b) { return !block_mentions_binding(wl->body, b.name); });
    emit_pattern_bindings(bindings, nullptr, &wl->body);
    loop_body(wl->body);
    substitutions.pop_back();
    builder.end_block();
    loop_targets.pop_back();
    builder.end_block();
    return;
  }
  const auto& fr = std::get<S::For>(stmt);
  auto* range = std::get_if<ast::ExprKind::Range>(&fr.iterable.kind);
  if (range == nullptr) {
    gen_value_for(fr, loop_body);
    return;
  }
  Expr lo = gen_inline(*range->lo);
  Expr hi = gen_inline(*range->hi);
  // Lua's numeric `for` includes its limit, so an exclusive end is lowered by one: `0..5` runs
  // from 0 to 4, and `0..0` becomes 0 to -1, which runs no round.
  if (!range->inclusive) hi = Expr::binary(std::move(hi), B::Sub, Expr::integer("1"));
  const auto local = local_of_binding(fr.name_range);
  // With no step given Lua counts up by 1, so the variable never falls below the lower bound. If
  // that bound is known not to be negative, neither is the variable, and `i % 2` in the body can
  // stay Lua's own operator.
  const bool nonnegative = expression_is_known_nonnegative(*range->lo) && local.has_value();
  builder.begin_numeric_for_with_step(layout.local_name(current_module, fr.name), std::move(lo), std::move(hi),
                                      std::nullopt);
  loop_targets.emplace_back();
  // Registered only after both bounds are lowered and removed right after the body, so the
  // knowledge holds for the body alone. The push and the pop depend on the same flag and must stay
  // paired.
  if (nonnegative) nonnegative_locals.push_back(*local);
  loop_body(fr.body);
  if (nonnegative) nonnegative_locals.pop_back();
  loop_targets.pop_back();
  builder.end_block();
}

void Codegen::gen_value_for(const ast::Stmt::For& fr, const std::function<void(const ast::Block&)>& loop_body) {
  // A planned chain other than a bare list is an iterator object at run
  // time; everything else the checker let through is a list with its count.
  auto plan = facts.types.iter_plans.find(fr.iterable.id);
  const bool iterator = plan != facts.types.iter_plans.end() &&
                        (plan->second.source != 2 || !plan->second.adapters.empty());
  const std::string held = temporary();
  // The iterable is evaluated once, into a temporary. Assigning a new value to the source variable
  // inside the body does not change what is being walked.
  local(held, gen_inline(fr.iterable));
  const std::string variable = layout.local_name(current_module, fr.name);
  loop_targets.emplace_back();
  if (iterator) {
    builder.begin_while(Expr::boolean(true));
    // The variable is a fresh local in each round and is tested before the body runs; a nil from
    // `next` ends the loop.
    local(variable, Expr::method_call(Expr::name(held), "next", {}));
    builder.compact_if(Expr::binary(Expr::name(variable), B::Eq, Expr::nil()), {lua_ir::InlineStatement::break_loop()});
  } else {
    const std::string index = temporary();
    // Lua reads the limit once, before the first round, so a change to `n` made by the body does
    // not alter the number of rounds. Counting to `n` also means a nil element does not cut the
    // walk short.
    builder.begin_numeric_for_with_step(index, Expr::integer("1"), Expr::field(Expr::name(held), "n"), std::nullopt);
    local(variable, Expr::index(Expr::name(held), Expr::name(index)));
  }
  loop_body(fr.body);
  builder.end_block();
  loop_targets.pop_back();
}

void Codegen::gen_else_to(const ast::ElseBranch& branch, const ValueTarget& target) {
  if (auto* block = std::get_if<ast::ElseBranch::Block>(&branch)) {
    gen_block_to(block->block, target);
  } else {
    gen_expr_to_inner(std::get<ast::ElseBranch::If>(branch).expr, target);
  }
}

void Codegen::gen_if_to(const ast::ExprKind::If& first, const ValueTarget& target) {
  // Else-if chains can be very long: walk them with a loop and close every
  // opened frame at the end instead of recursing per link.
  const ast::ExprKind::If* current = &first;
  std::size_t open = 0;
  while (true) {
    // From the second link on, this runs inside the `else` just opened, so statements the
    // condition needs are executed only after the earlier tests failed. That is why links nest
    // instead of becoming `elseif`.
    Expr cond = gen_inline(*current->cond);
    builder.begin_if(std::move(cond));
    ++open;
    gen_block_to(current->then_block, target);
    if (!current->else_branch) break;
    builder.begin_else();
    const auto* next = std::get_if<ast::ElseBranch::If>(&*current->else_branch);
    const auto* next_if = next ? std::get_if<ast::ExprKind::If>(&next->expr.kind) : nullptr;
    // The else branch is a plain block or an expression other than a simple `if`, such as an `if
    // let`. It ends the chain, and gen_else_to writes it inside the open `else`.
    if (next_if == nullptr) {
      gen_else_to(*current->else_branch, target);
      break;
    }
    builder.push_anchor(next->expr.range);
    current = next_if;
    // The anchor stays pushed until the chain is closed below.
  }
  // Each link opened one frame, but the first one pushed no anchor here, so there is one pop fewer
  // than there are ends. `if a {} else if b {} else {}` closes two frames and pops one anchor.
  for (std::size_t i = 0; i < open; ++i) {
    builder.end_block();
    if (i + 1 < open) builder.pop_anchor();
  }
}

void Codegen::gen_expr_to_inner(const ast::Expr& expr, const ValueTarget& target) {
  // Tails, else branches and match arms come back through this call, so each further level of
  // nesting is wrapped by deep_call.
  deep_call([&] { gen_expr_to_here(expr, target); });
}

// Forms that branch or loop pass the target down, so each path writes the value itself; other
// expressions are lowered inline and delivered at the end. The anchor is popped at the single
// exit, so a branch must not return early.
void Codegen::gen_expr_to_here(const ast::Expr& expr, const ValueTarget& target) {
  using K = ast::ExprKind;
  builder.push_anchor(expr.range);
  const auto& kind = expr.kind;
  if (auto* ifx = std::get_if<K::If>(&kind)) {
    gen_if_to(*ifx, target);
  } else if (auto* block = std::get_if<K::Block>(&kind)) {
    builder.begin_do();
    gen_block_to(block->block, target);
    builder.end_block();
  } else if (auto* loop = std::get_if<K::Loop>(&kind)) {
    std::optional<Expr> result;
    // A break writes its value straight into the Assign place. For Return it goes into a temporary
    // declared before the loop, which is returned once the loop has ended. Discard leaves the
    // result empty.
    if (target.kind == ValueTarget::Kind::Assign) result = target.place;
    if (target.kind == ValueTarget::Kind::Return) {
      const std::string t = temporary();
      local(t, std::nullopt);
      result = Expr::name(t);
    }
    builder.begin_while(Expr::boolean(true));
    loop_targets.push_back(result);
    gen_block_to(loop->body, ValueTarget::discard());
    if (block_has_continue(loop->body)) builder.label("continue");
    loop_targets.pop_back();
    builder.end_block();
    if (target.kind == ValueTarget::Kind::Return) deliver(*result, target);
  } else if (auto* assign = std::get_if<K::Assign>(&kind)) {
    // The place is built before the value, so statements it needs come first. An assignment
    // delivers nothing to the target.
    Expr place;
    if (auto* field = std::get_if<K::Field>(&assign->target->kind)) {
      place = Expr::field(gen_inline(*field->base), backend_layout::user_identifier(field->name));
    } else if (auto* index = std::get_if<K::Index>(&assign->target->kind)) {
      Expr base = gen_inline(*index->base);
      place = Expr::index(std::move(base), gen_inline(*index->index));
    } else {
      place = gen_inline(*assign->target);
    }
    Expr value = gen_inline(*assign->value);
    if (assign->op) {
      // The checker's record for this expression id chooses the form. Lua's `/` gives a float, its
      // `%` takes the sign of the divisor and its `+` does not join strings, so those integer and
      // string cases need a helper or `..`. Otherwise `s += 2` becomes `s = s + 2`.
      const bool int_div = facts.types.int_div_exprs.contains(expr.id);
      const bool int_rem = facts.types.int_rem_exprs.contains(expr.id);
      if (*assign->op == ast::BinOp::Div && int_div) {
        value = helper_call("idiv", {place, std::move(value)});
      } else if (*assign->op == ast::BinOp::Rem && int_rem) {
        value = helper_call("irem", {place, std::move(value)});
      } else if (*assign->op == ast::BinOp::Add && facts.types.str_concat_exprs.contains(expr.id)) {
        value = Expr::binary(place, B::Concat, std::move(value));
      } else {
        value = Expr::binary(place, binop_lua(*assign->op), std::move(value));
      }
    }
    builder.assign(std::move(place), std::move(value));
  } else if (auto* iflet = std::get_if<K::IfLet>(&kind)) {
    Expr value = scrutinee_value(*iflet->value);
    ExprList tests;
    std::vector<PatternBinding> bindings;
    pat_test(*iflet->pattern, value, std::nullopt, tests, bindings);
    std::optional<Expr> cond;
    for (auto& t : tests) cond = cond ? Expr::binary(std::move(*cond), B::And, std::move(t)) : std::move(t);
    // A pattern without tests becomes `if true`, which keeps the frame that an else branch may
    // need.
    builder.begin_if(cond ? std::move(*cond) : Expr::boolean(true));
    substitutions.emplace_back();
    // Bindings are written inside the `if`, where the tests are known to have held. Their frame is
    // popped before the else branch, which must not see the pattern's names.
    emit_pattern_bindings(bindings, nullptr, &iflet->then_block);
    gen_block_to(iflet->then_block, target);
    substitutions.pop_back();
    if (iflet->else_branch) {
      builder.begin_else();
      gen_else_to(*iflet->else_branch, target);
    }
    builder.end_block();
  } else if (auto* match = std::get_if<K::Match>(&kind)) {
    Expr value = scrutinee_value(*match->scrutinee);
    bool guarded = false;
    for (const auto& arm : match->arms) guarded = guarded || arm.guard.has_value();
    if (!guarded) {
      bool opened = false;
      bool closed_else = false;
      for (const auto& arm : match->arms) {
        // The previous arm's branch is still open here, so any statement written while making the
        // tests would land in that branch. The tests must therefore stand as plain expressions.
        ArmTests at = arm_tests(arm, value, std::nullopt);
        std::optional<Expr> cond;
        for (auto& t : at.tests) cond = cond ? Expr::binary(std::move(*cond), B::And, std::move(t)) : std::move(t);
        // An arm without tests takes whatever is left: it becomes the `else`, or a plain `do`
        // block when it comes first. Arms after it can never run and are not written.
        if (!cond) {
          if (opened) builder.begin_else(); else builder.begin_do();
          closed_else = true;
        } else if (!opened) {
          builder.begin_if(std::move(*cond));
        } else {
          builder.begin_else_if(std::move(*cond));
        }
        opened = true;
        substitutions.emplace_back();
        emit_pattern_bindings(at.bindings, &arm.body);
        gen_expr_to_inner(arm.body, target);
        substitutions.pop_back();
        if (closed_else) break;
      }
      if (!closed_else) {
        if (opened) builder.begin_else(); else builder.begin_do();
        builder.expression(Expr::call(Expr::name("error"), {Expr::string(lua_ir::lua_string("non-exhaustive match"))}));
      }
      builder.end_block();
    } else {
      // With guards an arm may test true and still not be taken, so a flag
      // records whether some arm ran.
      const std::string matched = temporary();
      local(matched, Expr::boolean(false));
      for (const auto& arm : match->arms) {
        ArmTests at = arm_tests(arm, value, std::nullopt);
        // The flag is tested first, so once an arm has run, the tests of later arms are not even
        // evaluated.
        Expr cond = Expr::unary(lua_ir::UnaryOp::Not, Expr::name(matched));
        for (auto& t : at.tests) cond = Expr::binary(std::move(cond), B::And, std::move(t));
        builder.begin_if(std::move(cond));
        substitutions.emplace_back();
        emit_pattern_bindings(at.bindings, nullptr);
        // The guard comes after the bindings because it may read them. If it fails, the flag stays
        // false and the next arm gets its turn.
        if (arm.guard) builder.begin_if(gen_inline(*arm.guard));
        // Set before the body, because the body may end in a `return`, which Lua allows only as
        // the last statement of a block.
        builder.assign(Expr::name(matched), Expr::boolean(true));
        gen_expr_to_inner(arm.body, target);
        if (arm.guard) builder.end_block();
        substitutions.pop_back();
        builder.end_block();
      }
      builder.compact_if(Expr::unary(lua_ir::UnaryOp::Not, Expr::name(matched)),
                         {lua_ir::InlineStatement::expression(
                             Expr::call(Expr::name("error"), {Expr::string(lua_ir::lua_string("non-exhaustive match"))}))});
    }
  } else {
    deliver(gen_inline(expr), target);
  }
  builder.pop_anchor();
}

}  // namespace kez::codegen
