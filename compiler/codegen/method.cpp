// Method calls: language items of Option and Result, standard bindings,
// and user methods with static or dynamic dispatch.
#include "common/core/stop.hpp"
#include "compiler/codegen/codegen.hpp"
#include "compiler/backend_layout/names.hpp"

namespace kez::codegen {

using backend_layout::user_identifier;
using B = lua_ir::BinaryOp;

// Lowers the receiver as the first operand of the run and leaves the rest to gen_inline_inner. An
// optional call keeps the receiver in a temporary and emits the call, with any statements its
// arguments need, inside a test for nil; a nil receiver therefore skips the arguments and is
// itself the result.
Expr Codegen::gen_method_call(const ast::Expr& expr, const ast::ExprKind::MethodCall& call) {
  OperandRun run;
  run.reserve(1 + call.args.size());
  if (!call.optional()) {
    add_operand(run, *call.receiver, false);
    return gen_inline_inner(run, expr, call);
  }
  const std::string t = temporary();
  local(t, gen_inline(*call.receiver));
  builder.begin_if(Expr::binary(Expr::name(t), B::Ne, Expr::nil()));
  // The mark is taken after begin_if, so it lies inside the block and not before the test.
  add_lowered_operand(run, Expr::name(t), nullptr, builder.mark());
  // The temporary is reused for the result, so the same name reads as the call's value or as nil
  // once the block is closed.
  builder.assign(Expr::name(t), gen_inline_inner(run, expr, call));
  builder.end_block();
  return Expr::name(t);
}

// `run` holds the receiver; the arguments join it as later operands, so the
// receiver is read first even when an argument needs statements.
Expr Codegen::gen_inline_inner(OperandRun& run, const ast::Expr& expr, const ast::ExprKind::MethodCall& call) {
  // Lowers the arguments behind the receiver, hands them out through `arguments` and returns the
  // receiver anew. Callers must use the returned expression, not their earlier copy, because
  // lowering an argument may have changed the first operand.
  const auto receiver_after = [&](ExprList& arguments) {
    gen_arguments(call.args, run);
    arguments.assign(std::make_move_iterator(run.values.begin() + 1), std::make_move_iterator(run.values.end()));
    return std::move(run.values.front());
  };
  // This is a copy: the run must still hold its receiver if receiver_after or gen_mapping is
  // reached below.
  Expr receiver = run.values.front();
  // Lua reads `a:m():m()` in a loop, but a receiver passed as an argument
  // or operand nests one parser level per call of the chain; a long chain
  // is cut into temporaries like any deep operand.
  if (facts.types.primitive_to_string_exprs.contains(expr.id)) {
    return Expr::call(Expr::name("tostring"), {shallow_operand(std::move(receiver))});
  }
  if (facts.types.value_method_exprs.contains(expr.id)) {
    // A table answers with its own method when its type has one; any other
    // value is its own clone, and its text is what `tostring` gives.
    const std::string& name = call.extra->method;
    const std::string t = temporary();
    // The value is read up to four times in the expression below, so it is stored first and
    // evaluated once.
    local(t, std::move(receiver));
    Expr is_table = Expr::binary(Expr::call(Expr::name("type"), {Expr::name(t)}), B::Eq, Expr::string("\"table\""));
    Expr has_method = Expr::binary(std::move(is_table), B::And, Expr::field(Expr::name(t), user_identifier(name)));
    Expr own = Expr::binary(std::move(has_method), B::And, Expr::method_call(Expr::name(t), user_identifier(name), {}));
    Expr plain = name == "to_string" ? Expr::call(Expr::name("tostring"), {Expr::name(t)}) : Expr::name(t);
    // For the number 5 the `type` test is false, so the `or` side answers: tostring(t) for
    // to_string, t itself otherwise. The parentheses keep the and/or chain whole when the result
    // becomes part of a larger expression.
    return Expr::parenthesized(Expr::binary(std::move(own), B::Or, std::move(plain)));
  }
  const auto target = facts.types.method_targets.find(expr.id);
  if (target != facts.types.method_targets.end()) {
    const std::uint32_t method = target->second;
    auto item = facts.language_items.find(method);
    if (item != facts.language_items.end()) {
      using L = LanguageItem;
      const std::size_t argc = call.args.size();
      // A case that breaks, such as a call with an unexpected argument count, goes on to the
      // standard bindings and then to the general dispatch below.
      switch (item->second) {
        case L::OptionIsSome:
          // An Option has no wrapper at run time: None is nil and Some is the bare value, so
          // comparing with nil decides the question.
          return Expr::binary(std::move(receiver), B::Ne, Expr::nil());
        case L::OptionIsNone:
          return Expr::binary(std::move(receiver), B::Eq, Expr::nil());
        case L::OptionUnwrap: {
          const std::string t = temporary();
          local(t, std::move(receiver));
          // Level 2 makes Lua report the error at the caller of the function that contains this
          // check, since the check is emitted inline.
          builder.compact_if(Expr::binary(Expr::name(t), B::Eq, Expr::nil()),
                             {lua_ir::InlineStatement::expression(Expr::call(
                                 Expr::name("error"),
                                 {Expr::string(lua_ir::lua_string("called Option::unwrap on None")),
                                  Expr::integer("2")}))});
          return Expr::name(t);
        }
        case L::OptionExpect:
          if (argc == 1) {
            const std::string t = temporary();
            local(t, std::move(receiver));
            // Lowered before the test is emitted, so statements the message needs stand ahead of
            // the `if`, while the message expression itself sits inside the error call.
            Expr message = gen_inline(call.args[0]);
            builder.compact_if(Expr::binary(Expr::name(t), B::Eq, Expr::nil()),
                               {lua_ir::InlineStatement::expression(
                                   Expr::call(Expr::name("error"), {std::move(message), Expr::integer("2")}))});
            return Expr::name(t);
          }
          break;
        case L::OptionUnwrapOr:
          if (argc == 1) {
            ExprList arguments;
            receiver = receiver_after(arguments);
            Expr fallback = std::move(arguments[0]);
            // The argument is evaluated whether or not the option holds a
            // value, before the receiver is read, as any call argument is.
            if (fallback.as<Expr::Name>() == nullptr && fallback.as<Expr::Integer>() == nullptr &&
                fallback.as<Expr::Number>() == nullptr && fallback.as<Expr::String>() == nullptr &&
                fallback.as<Expr::Boolean>() == nullptr && fallback.as<Expr::Nil>() == nullptr) {
              const std::string held = temporary();
              local(held, std::move(fallback));
              fallback = Expr::name(held);
            }
            const std::string t = temporary();
            local(t, std::move(receiver));
            builder.compact_if(Expr::binary(Expr::name(t), B::Eq, Expr::nil()),
                               {lua_ir::InlineStatement::assign(Expr::name(t), std::move(fallback))});
            return Expr::name(t);
          }
          break;
        case L::OptionMap:
          // The argument is passed on unlowered, so that gen_mapping can still see a closure
          // literal and inline it.
          if (argc == 1) return gen_mapping(run, call.args[0], false);
          break;
        case L::ResultMap:
          if (argc == 1) return gen_mapping(run, call.args[0], true);
          break;
        case L::ResultUnwrap:
        case L::ResultExpect:
        case L::ResultUnwrapOr:
        case L::ResultIsOk:
        case L::ResultIsErr: {
          ExprList arguments;
          receiver = receiver_after(arguments);
          // A Result is a table with its own methods, so these become plain colon calls on the
          // value.
          return Expr::method_call(std::move(receiver), user_identifier(call.extra->method), std::move(arguments));
        }
        default:
          break;
      }
    }
    if (facts.standard) {
      auto file = facts.def_files.find(method);
      if (file != facts.def_files.end()) {
        // Standard methods are recognised by the file that declares them, not by their name alone.
        auto binding = facts.standard->by_declaration_file.find(file->second);
        if (binding != facts.standard->by_declaration_file.end()) {
          // Without module dispatch the value carries the method itself; otherwise the method is a
          // function of the runtime module and takes the receiver as its first argument.
          if (!binding->second.module_dispatch) {
            ExprList arguments;
            receiver = receiver_after(arguments);
            return Expr::method_call(std::move(receiver), user_identifier(call.extra->method), std::move(arguments));
          }
          const std::string& name = call.extra->method;
          if (name == "len") return Expr::unary(lua_ir::UnaryOp::Len, shallow_operand(std::move(receiver)));
          if (name == "is_empty") {
            return Expr::binary(Expr::unary(lua_ir::UnaryOp::Len, shallow_operand(std::move(receiver))), B::Eq,
                                Expr::integer("0"));
          }
          // No call is emitted and nothing is copied: the receiver expression is already the
          // result.
          if (name == "clone" || name == "to_owned" || name == "to_string") return receiver;
          ExprList rest;
          receiver = receiver_after(rest);
          ExprList arguments{shallow_operand(std::move(receiver))};
          for (auto& a : rest) arguments.push_back(std::move(a));
          return runtime_call(binding->second, name, std::move(arguments));
        }
      }
    }
  }
  ExprList arguments;
  receiver = receiver_after(arguments);
  // The arguments are lowered by now, so the three forms below differ just in how they find the
  // function: by colon call, by the method's fixed place, or through the receiver's metatable.
  auto dispatch = facts.types.user_method_dispatches.find(expr.id);
  if (dispatch == facts.types.user_method_dispatches.end()) {
    return Expr::method_call(std::move(receiver), user_identifier(call.extra->method), std::move(arguments));
  }
  if (!dispatch->second.dynamic) {
    const TargetRef target = TargetRef::def(hir::DefId{dispatch->second.method});
    const Place* place = target_place_ref(target);
    if (!place) core::internal_stop("resolved user method has a backend place");
    arguments.insert(arguments.begin(), shallow_operand(std::move(receiver)));
    return Expr::call(place_expression(target, *place), std::move(arguments));
  }
  Expr self = std::move(receiver);
  // The receiver is read twice, for getmetatable and as the first argument, so it has to be a name
  // that gives the same value both times. Anything else goes into a temporary: x.draw(1) becomes
  // getmetatable(x).draw(x, 1).
  if (!is_immutable_local_path(*call.receiver) || self.as<Expr::Name>() == nullptr) {
    const std::string t = temporary();
    local(t, std::move(self));
    self = Expr::name(t);
  }
  // The type table holds the method under its Lua-safe name, as the static
  // paths call it; a keyword or reserved name looked up raw finds nothing.
  Expr function = Expr::member(Expr::call(head_global(kHeadGetmetatable), {self}), user_identifier(call.extra->method));
  arguments.insert(arguments.begin(), self);
  return Expr::call(std::move(function), std::move(arguments));
}

// Maps the Option or Result at the front of `run` through `function`. One temporary holds the
// input and then the output, so None or an Err passes through untouched. A closure literal is
// expanded in place, while any other function is lowered once, ahead of the test, as an operand
// after the receiver.
Expr Codegen::gen_mapping(OperandRun& run, const ast::Expr& function, bool result) {
  const bool literal = std::holds_alternative<ast::ExprKind::Closure>(function.kind);
  std::optional<Expr> lowered;
  if (!literal) {
    add_operand(run, function);
    lowered = std::move(run.values.back());
  }
  Expr receiver = std::move(run.values.front());
  const std::string t = temporary();
  local(t, std::move(receiver));
  // Must be called after begin_if, as the statements of an inlined closure body belong inside the
  // block. With an option holding 3 and a closure adding 1, t goes from 3 to 4; nil never enters
  // the block.
  auto apply = [&](Expr value) -> Expr {
    if (literal) return *gen_inlined_closure(function, {std::move(value)});
    return Expr::call(*lowered, {std::move(value)});
  };
  if (!result) {
    builder.begin_if(Expr::binary(Expr::name(t), B::Ne, Expr::nil()));
    builder.assign(Expr::name(t), apply(Expr::name(t)));
  } else {
    builder.begin_if(result_is_ok(Expr::name(t)));
    // The payload is taken out and mapped first, then wrapped again with `ok`, because unlike an
    // Option a Result keeps its value inside a table.
    Expr mapped = apply(result_payload(Expr::name(t)));
    builder.assign(Expr::name(t), standard_call("std::result", "ok", {std::move(mapped)}));
  }
  builder.end_block();
  return Expr::name(t);
}

}  // namespace kez::codegen
