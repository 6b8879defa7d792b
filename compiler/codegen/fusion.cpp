// Planned iterator chains lowered to one Lua loop each. The loop reads the
// source by index (vectors), by number (ranges) or through the runtime
// iterator's `next` (the pieces of `chars` and `split`, which the runtime
// only hands out one at a time), runs every adapter on the current element
// and feeds the consumer, so that no iterator object and no per-element
// closure call is left for chains whose functions are closure literals.
#include "compiler/codegen/fusion.hpp"

#include <string_view>
#include <vector>

#include "common/core/stop.hpp"

namespace kez::codegen {

namespace {

using B = lua_ir::BinaryOp;
using K = ast::ExprKind;
using lua_ir::InlineStatement;

using Source = typeck::IterSourceKind;
using Adapter = typeck::IterAdapterKind;
using Consumer = typeck::IterConsumerKind;

constexpr std::size_t kMaxFusedAdapters = 32;

// How the loop reaches the source's elements.
enum class Walk : std::uint8_t { Indexed, Numeric, Stepped };

// A function argument of an adapter or consumer: a closure literal is
// inlined at every use; any other function value is evaluated once before
// the loop and called per element.
struct Function {
  const ast::Expr* literal = nullptr;
  std::optional<Expr> value;
};

struct AdapterState {
  std::optional<std::string> counter;
  std::optional<std::string> limit;
  Function function;
};

Expr name(const std::string& text) { return Expr::name(text); }

Expr one_more(const Expr& value) { return Expr::binary(value, B::Add, Expr::integer("1")); }

bool is_closure(const ast::Expr& expr) { return std::holds_alternative<K::Closure>(expr.kind); }

// The function argument at `position`, made ready for use inside the loop.
Function prepare_function(Codegen& cg, const std::vector<ast::Expr>* arguments, std::size_t position) {
  Function f;
  if (arguments == nullptr || arguments->size() <= position) return f;
  const ast::Expr& argument = (*arguments)[position];
  if (is_closure(argument)) {
    f.literal = &argument;
    return f;
  }
  Expr lowered = cg.gen_inline(argument);
  if (lowered.as<Expr::Name>() != nullptr) {
    f.value = std::move(lowered);
    return f;
  }
  const std::string t = cg.temporary();
  cg.local(t, std::move(lowered));
  f.value = name(t);
  return f;
}

// The function applied to `arguments`; nothing when the call has no such
// argument (a checked program always has it).
std::optional<Expr> apply(Codegen& cg, const Function& f, ExprList arguments) {
  if (f.literal != nullptr) return cg.gen_inlined_closure(*f.literal, arguments);
  if (f.value) return Expr::call(*f.value, std::move(arguments));
  return std::nullopt;
}

bool positive_literal(const ast::Expr& expr) {
  const auto* literal = std::get_if<K::Int>(&expr.kind);
  if (literal == nullptr) return false;
  const auto value = kez_int_value(literal->text);
  return value && *value > 0;
}

// Whether a collect can size its table up front: the source knows its
// length and every adapter keeps one element per element.
bool keeps_count(const IterChain& chain, Walk walk) {
  if (walk != Walk::Indexed) return false;
  for (const auto& adapter : chain.adapters) {
    if (adapter.kind != Adapter::Map && adapter.kind != Adapter::Enumerate && adapter.kind != Adapter::Rev) return false;
  }
  return true;
}

// Whether the set-up of a loop declares locals of its own (a copy of the
// source, bounds, counters, limits, function values, a result local). They
// then go in a `do` block with the loop, so that they end with it and do not
// count against Lua's 200 locals of the enclosing function.
bool needs_scope(Codegen& cg, const IterChain& chain, Source source, Consumer consumer,
                 const ValueTarget& target, bool declared) {
  if (source != Source::Vec && source != Source::Iter && source != Source::IntoIter) return true;
  if (!cg.is_immutable_local_path(*chain.source)) return true;
  auto stored = [](const std::vector<ast::Expr>* arguments, std::size_t position) {
    return arguments != nullptr && arguments->size() > position && !is_closure((*arguments)[position]) &&
           !std::holds_alternative<K::Path>((*arguments)[position].kind);
  };
  for (const auto& adapter : chain.adapters) {
    if (adapter.kind == Adapter::Take || adapter.kind == Adapter::Skip || adapter.kind == Adapter::Enumerate) return true;
    if ((adapter.kind == Adapter::Map || adapter.kind == Adapter::Filter || adapter.kind == Adapter::FilterMap) && stored(adapter.arguments, 0))
      return true;
  }
  if (consumer == Consumer::Fold && stored(chain.consumer_arguments, 1)) return true;
  if ((consumer == Consumer::Any || consumer == Consumer::All || consumer == Consumer::Find) && stored(chain.consumer_arguments, 0)) return true;
  if (consumer == Consumer::ForBody || declared) return false;
  const auto* place = target.kind == ValueTarget::Kind::Assign ? target.place.as<Expr::Name>() : nullptr;
  return place == nullptr || !std::string_view(place->text).starts_with("__t");
}

}  // namespace

std::optional<IterChain> fusible_chain(const ast::Expr& expr, const IterPlanShape& plan, bool with_consumer) {
  if (plan.consumer > Consumer::Next) return std::nullopt;
  // Every adapter adds locals or a nested block to the loop, and Lua loads
  // neither more than 200 locals nor deeply nested blocks in one function;
  // very long chains run on the runtime's iterators instead.
  if (plan.adapters.size() > kMaxFusedAdapters) return std::nullopt;
  auto chain = extract_iter_chain(expr, plan, with_consumer);
  if (!chain) return std::nullopt;
  // A range held in a local is a runtime iterator object, not bounds.
  if ((plan.source == Source::Range || plan.source == Source::RangeInclusive) &&
      !std::holds_alternative<K::Range>(chain->source->kind)) {
    return std::nullopt;
  }
  // `?.` anywhere in the chain makes its value optional; the checker does
  // not plan such chains, and a loop could not skip the rest when nil.
  std::size_t calls = plan.adapters.size() + (with_consumer ? 1 : 0) + (plan.source >= Source::Iter ? 1 : 0);
  const ast::Expr* current = &expr;
  for (std::size_t i = 0; i < calls; ++i) {
    const auto* call = std::get_if<K::MethodCall>(&current->kind);
    if (call == nullptr || call->optional()) return std::nullopt;
    current = call->receiver.get();
  }
  return chain;
}

IterResult init_iter_result(Codegen& cg, const ValueTarget& target, const std::optional<std::string>& declared,
                            Expr initial) {
  if (declared) {
    cg.local(*declared, std::move(initial));
    return {name(*declared), true};
  }
  // Only a temporary is written before the loop: a user variable receiving
  // the result may still be read by the chain's own closures, which must see
  // its earlier value until the loop is done.
  if (target.kind == ValueTarget::Kind::Assign) {
    const auto* place = target.place.as<Expr::Name>();
    if (place != nullptr && std::string_view(place->text).starts_with("__t")) {
      cg.builder.assign(target.place, std::move(initial));
      return {target.place, true};
    }
  }
  const std::string t = cg.temporary();
  cg.local(t, std::move(initial));
  return {name(t), false};
}

void gen_iter_loop(Codegen& cg, const IterChain& chain, Source source, Consumer consumer,
                   const IterForContext* for_context, const ValueTarget& target,
                   const std::optional<std::string>& declared) {
  std::size_t reversals = 0;
  for (const auto& adapter : chain.adapters) reversals += adapter.kind == Adapter::Rev ? 1 : 0;
  const bool reversed = reversals % 2 == 1;

  const bool scoped = needs_scope(cg, chain, source, consumer, target, declared.has_value());
  // A declared result outlives the block: it is declared before it and
  // assigned inside.
  if (scoped && declared) cg.local(*declared, std::nullopt);
  if (scoped) cg.builder.begin_do();

  // 1. The source.
  Walk walk = Walk::Indexed;
  Expr src;
  Expr low;
  Expr high;
  bool inclusive = false;
  if (source == Source::Vec || source == Source::Iter || source == Source::IntoIter) {
    Expr lowered = cg.gen_inline(*chain.source);
    if (cg.is_immutable_local_path(*chain.source)) {
      src = std::move(lowered);
    } else {
      const std::string t = cg.temporary();
      cg.local(t, std::move(lowered));
      src = name(t);
    }
  } else if (source == Source::Range || source == Source::RangeInclusive) {
    const auto* range = std::get_if<K::Range>(&chain.source->kind);
    if (range == nullptr) core::internal_stop("fused range source is a range expression");
    walk = Walk::Numeric;
    inclusive = source == Source::RangeInclusive;
    const std::string a = cg.temporary();
    cg.local(a, cg.gen_inline(*range->lo));
    const std::string b = cg.temporary();
    cg.local(b, cg.gen_inline(*range->hi));
    low = name(a);
    high = name(b);
  } else {
    ExprList arguments{cg.gen_inline(*chain.source)};
    if (chain.source_arguments != nullptr) {
      for (const auto& argument : *chain.source_arguments) arguments.push_back(cg.gen_inline(argument));
    }
    Expr call = cg.standard_call("std::string", source == Source::Chars ? "chars" : "split", std::move(arguments));
    // The runtime hands these pieces out one at a time. Forwards the loop
    // steps through them; backwards it needs them all first.
    if (reversed) {
      call = Expr::method_call(std::move(call), "collect", {});
    } else {
      walk = Walk::Stepped;
    }
    const std::string t = cg.temporary();
    cg.local(t, std::move(call));
    src = name(t);
  }

  // 2. Adapter state, in chain order, so that limits and function values
  // are evaluated once and in the order they are written.
  std::vector<AdapterState> states(chain.adapters.size());
  for (std::size_t i = 0; i < chain.adapters.size(); ++i) {
    const auto& adapter = chain.adapters[i];
    AdapterState& state = states[i];
    switch (adapter.kind) {
      case Adapter::Take:
      case Adapter::Skip: {
        Expr limit = adapter.arguments->empty() ? Expr::integer("0") : cg.gen_inline((*adapter.arguments)[0]);
        state.limit = cg.temporary();
        cg.local(*state.limit, std::move(limit));
        state.counter = cg.temporary();
        cg.local(*state.counter, Expr::integer("0"));
        break;
      }
      case Adapter::Enumerate:
        state.counter = cg.temporary();
        cg.local(*state.counter, Expr::integer("0"));
        break;
      case Adapter::Map:
      case Adapter::Filter:
      case Adapter::FilterMap:
        state.function = prepare_function(cg, adapter.arguments, 0);
        break;
      default:
        break;
    }
  }

  // 3. The accumulator.
  const std::vector<ast::Expr>* consumer_arguments = chain.consumer_arguments;
  std::optional<Expr> initial;
  Function reduce;
  const bool presized = consumer == Consumer::Collect && keeps_count(chain, walk);
  switch (consumer) {
    case Consumer::Collect: {
      Expr table = presized ? cg.table_create(Expr::field(src, "n"), 2)
                            : Expr::table({lua_ir::TableField::named("n", Expr::integer("0"))});
      initial = cg.standard_call("std::vec", "from_table", {std::move(table)});
      break;
    }
    case Consumer::Fold:
      initial = consumer_arguments != nullptr && !consumer_arguments->empty()
                    ? cg.gen_inline((*consumer_arguments)[0])
                    : Expr::nil();
      reduce = prepare_function(cg, consumer_arguments, 1);
      break;
    case Consumer::Count:
      initial = Expr::integer("0");
      break;
    case Consumer::Any:
      initial = Expr::boolean(false);
      reduce = prepare_function(cg, consumer_arguments, 0);
      break;
    case Consumer::All:
      initial = Expr::boolean(true);
      reduce = prepare_function(cg, consumer_arguments, 0);
      break;
    case Consumer::Find:
      initial = Expr::nil();
      reduce = prepare_function(cg, consumer_arguments, 0);
      break;
    case Consumer::Next:
      initial = Expr::nil();
      break;
    default:
      break;
  }
  std::optional<IterResult> result;
  if (initial) {
    if (scoped && declared) {
      cg.builder.assign(name(*declared), std::move(*initial));
      result = IterResult{name(*declared), true};
    } else {
      result = init_iter_result(cg, target, declared, std::move(*initial));
    }
    if (presized) cg.builder.assign(Expr::field(result->accumulator, "n"), Expr::integer("0"));
  }

  // A `take` whose limit is not positive lets nothing through, and the
  // runtime's take then never reads the elements before it; the loop must
  // not run the earlier adapters' functions for a first element either.
  std::optional<Expr> guard;
  for (std::size_t i = 0; i < chain.adapters.size(); ++i) {
    if (chain.adapters[i].kind != Adapter::Take) continue;
    const auto& arguments = *chain.adapters[i].arguments;
    if (!arguments.empty() && positive_literal(arguments[0])) continue;
    Expr test = Expr::binary(name(*states[i].limit), B::Gt, Expr::integer("0"));
    guard = guard ? Expr::binary(std::move(*guard), B::And, std::move(test)) : std::move(test);
  }
  if (guard) cg.builder.begin_if(std::move(*guard));

  // 4. The loop header.
  const std::string item = cg.temporary();
  // Read at every step of the loop body: one shared node for all of them.
  const Expr item_value = name(item);
  switch (walk) {
    case Walk::Indexed: {
      const std::string index = cg.temporary();
      if (reversed) {
        cg.builder.begin_numeric_for_with_step(index, Expr::field(src, "n"), Expr::integer("1"), Expr::integer("-1"));
      } else {
        cg.builder.begin_numeric_for_with_step(index, Expr::integer("1"), Expr::field(src, "n"), std::nullopt);
      }
      cg.local(item, Expr::index(src, name(index)));
      break;
    }
    case Walk::Numeric: {
      const std::string index = cg.temporary();
      Expr top = inclusive ? high : cg.exclusive_upper(high, nullptr);
      if (reversed) {
        cg.builder.begin_numeric_for_with_step(index, std::move(top), low, Expr::integer("-1"));
      } else {
        cg.builder.begin_numeric_for_with_step(index, low, std::move(top), std::nullopt);
      }
      cg.local(item, name(index));
      break;
    }
    case Walk::Stepped: {
      // The step itself, which `next` would only call: the runtime's step
      // for a one-byte separator is Lua's own pattern matcher, so each
      // piece then costs one call into C and none into Lua. It is read
      // once, before the loop: the iterator sits in this loop's own
      // temporary, which no call of the body can reach.
      const std::string step = cg.temporary();
      cg.local(step, Expr::field(src, "next_value"));
      cg.builder.begin_while(Expr::boolean(true));
      cg.local(item, Expr::call(name(step), {}));
      cg.builder.compact_if(Expr::binary(item_value, B::Eq, Expr::nil()), {InlineStatement::break_loop()});
      break;
    }
  }

  // 5. The adapters on the current element.
  std::size_t open = 0;
  for (std::size_t i = 0; i < chain.adapters.size(); ++i) {
    const AdapterState& state = states[i];
    switch (chain.adapters[i].kind) {
      case Adapter::Map:
        if (auto mapped = apply(cg, state.function, {item_value})) cg.builder.assign(item_value, std::move(*mapped));
        break;
      case Adapter::Filter:
        if (auto kept = apply(cg, state.function, {item_value})) {
          cg.builder.begin_if(std::move(*kept));
          ++open;
        }
        break;
      case Adapter::FilterMap:
        if (auto mapped = apply(cg, state.function, {item_value})) {
          cg.builder.assign(item_value, std::move(*mapped));
          cg.builder.begin_if(Expr::binary(item_value, B::Ne, Expr::nil()));
          ++open;
        }
        break;
      case Adapter::Enumerate: {
        const Expr counter = name(*state.counter);
        cg.builder.assign(item_value, Expr::table({lua_ir::TableField::positional(counter),
                                                   lua_ir::TableField::positional(item_value),
                                                   lua_ir::TableField::named("n", Expr::integer("2"))}));
        cg.builder.assign(counter, one_more(counter));
        break;
      }
      case Adapter::Take: {
        const Expr counter = name(*state.counter);
        cg.builder.compact_if(Expr::binary(counter, B::Ge, name(*state.limit)), {InlineStatement::break_loop()});
        cg.builder.assign(counter, one_more(counter));
        break;
      }
      case Adapter::Skip: {
        const Expr counter = name(*state.counter);
        cg.builder.begin_if(Expr::binary(counter, B::Lt, name(*state.limit)));
        cg.builder.assign(counter, one_more(counter));
        cg.builder.begin_else();
        ++open;
        break;
      }
      default:
        break;
    }
  }

  // 6. The consumer.
  const Expr acc = result ? result->accumulator : Expr::nil();
  switch (consumer) {
    case Consumer::ForBody:
      if (for_context != nullptr && for_context->body != nullptr) {
        // The body sits in a block of its own that ends with the continue
        // label: Lua accepts a jump over the body's locals only to a label
        // that closes its block, and the take checks still follow.
        const bool has_continue = Codegen::loop_body_has_continue(*for_context->body);
        if (has_continue) cg.builder.begin_do();
        cg.local(for_context->variable, item_value);
        cg.lower_block_to(*for_context->body, ValueTarget::discard());
        if (has_continue) {
          cg.builder.label("continue");
          cg.builder.end_block();
        }
      }
      break;
    case Consumer::Collect: {
      const Expr size = Expr::field(acc, "n");
      cg.builder.assign(Expr::index(acc, one_more(size)), item_value);
      cg.builder.assign(size, one_more(size));
      break;
    }
    case Consumer::Fold:
      if (auto next = apply(cg, reduce, {acc, item_value})) cg.builder.assign(acc, std::move(*next));
      break;
    case Consumer::Count:
      cg.builder.assign(acc, one_more(acc));
      break;
    case Consumer::Any:
      if (auto hit = apply(cg, reduce, {item_value})) {
        cg.builder.compact_if(std::move(*hit), {InlineStatement::assign(acc, Expr::boolean(true)),
                                                InlineStatement::break_loop()});
      }
      break;
    case Consumer::All:
      if (auto hit = apply(cg, reduce, {item_value})) {
        cg.builder.compact_if(Expr::unary(lua_ir::UnaryOp::Not, std::move(*hit)),
                              {InlineStatement::assign(acc, Expr::boolean(false)), InlineStatement::break_loop()});
      }
      break;
    case Consumer::Find:
      if (auto hit = apply(cg, reduce, {item_value})) {
        cg.builder.compact_if(std::move(*hit), {InlineStatement::assign(acc, item_value), InlineStatement::break_loop()});
      }
      break;
    case Consumer::Next:
      cg.builder.assign(acc, item_value);
      cg.builder.statement({lua_ir::Statement::Break{}});
      break;
    default:
      break;
  }

  // 7. Close-out: the adapters' open ifs, then the take checks, so that the
  // loop ends right after the element that reached a limit.
  for (; open > 0; --open) cg.builder.end_block();
  for (std::size_t i = 0; i < chain.adapters.size(); ++i) {
    if (chain.adapters[i].kind != Adapter::Take) continue;
    cg.builder.compact_if(Expr::binary(name(*states[i].counter), B::Ge, name(*states[i].limit)),
                          {InlineStatement::break_loop()});
  }
  cg.builder.end_block();
  if (guard) cg.builder.end_block();

  // 8. Delivery.
  if (result) {
    switch (target.kind) {
      case ValueTarget::Kind::Discard:
        break;
      case ValueTarget::Kind::Assign:
        if (!result->delivered) cg.builder.assign(target.place, result->accumulator);
        break;
      case ValueTarget::Kind::Return:
        cg.builder.statement({lua_ir::Statement::Return{{result->accumulator}}});
        break;
    }
  }
  if (scoped) cg.builder.end_block();
}

namespace {

// The plan and chain of a consuming expression, when it can be fused.
std::optional<std::pair<const IterPlanShape*, IterChain>> consuming_chain(const Codegen& cg, const ast::Expr& expr) {
  // A consumer is always the last method call of its chain; every other
  // expression, nearly all of those lowered, is told apart before the plan
  // lookup.
  if (!std::holds_alternative<K::MethodCall>(expr.kind)) return std::nullopt;
  const IterPlanShape* plan = cg.facts.types.iter_plans.get(expr.id);
  if (plan == nullptr || plan->consumer == Consumer::ForBody) return std::nullopt;
  auto chain = fusible_chain(expr, *plan, true);
  if (!chain) return std::nullopt;
  return std::pair{plan, std::move(*chain)};
}

}  // namespace

std::optional<Expr> fuse_inline(Codegen& cg, const ast::Expr& expr) {
  auto found = consuming_chain(cg, expr);
  if (!found) return std::nullopt;
  const std::string t = cg.temporary();
  cg.local(t, std::nullopt);
  gen_iter_loop(cg, found->second, found->first->source, found->first->consumer, nullptr,
                ValueTarget::assign(name(t)), std::nullopt);
  return name(t);
}

bool fuse_to(Codegen& cg, const ast::Expr& expr, const ValueTarget& target) {
  auto found = consuming_chain(cg, expr);
  if (!found) return false;
  gen_iter_loop(cg, found->second, found->first->source, found->first->consumer, nullptr, target, std::nullopt);
  return true;
}

bool fuse_let(Codegen& cg, const ast::Expr& init, const std::string& lua_name) {
  auto found = consuming_chain(cg, init);
  if (!found) return false;
  gen_iter_loop(cg, found->second, found->first->source, found->first->consumer, nullptr,
                ValueTarget::assign(name(lua_name)), lua_name);
  return true;
}

bool fuse_for(Codegen& cg, const ast::Stmt::For& loop) {
  const auto plan = cg.facts.types.iter_plans.find(loop.iterable->id);
  if (plan == cg.facts.types.iter_plans.end()) return false;
  IterForContext context{cg.layout.local_name(cg.current_module, loop.name), &loop.body};
  std::optional<IterChain> chain;
  Source source = plan->second.source;
  if (plan->second.consumer != Consumer::ForBody) {
    // The iterable consumes a chain of its own and builds a vector (the
    // checker keeps that chain's plan): loop over the vector it builds.
    chain = IterChain{};
    chain->source = loop.iterable.get();
    source = Source::Vec;
  } else {
    const bool bare = plan->second.adapters.empty();
    // Bare vectors and bare ranges already get their own plain loops.
    if (bare && (source == Source::Vec || std::holds_alternative<K::Range>(loop.iterable->kind))) return false;
    chain = fusible_chain(*loop.iterable, plan->second, false);
    if (!chain) return false;
  }
  cg.loop_targets.emplace_back();
  gen_iter_loop(cg, *chain, source, Consumer::ForBody, &context, ValueTarget::discard(), std::nullopt);
  cg.loop_targets.pop_back();
  return true;
}

}  // namespace kez::codegen
