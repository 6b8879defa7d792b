/*
 * Types a single method call on an iterator: an adapter gives a new iterator type, a consumer
 * gives the final value's type. The receiver type carries the item type and a draft of the chain
 * so far; adapters extend that draft, and consumers hand it to `finish_iter_plan` with their
 * result. The method name is looked up among the adapters first, then among the consumers, and a
 * name found in neither gives the unknown type. Most errors are reported without stopping, so that
 * the rest of the chain can still be typed.
 */
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "compiler/typeck/relations.hpp"
#include "compiler/typeck/tc.hpp"

namespace kez::typeck {

namespace {

template <class Kind>
const Kind* kind_of(const ast::Expr& expr) {
  return std::get_if<Kind>(&static_cast<const ast::ExprKind::variant&>(expr.kind));
}

// Looks at the written form only: `-3` and `-n` count whatever `n` holds, while a variable with a
// negative value does not.
bool is_negation(const ast::Expr& expr) {
  const auto* unary = kind_of<ast::ExprKind::Unary>(expr);
  return unary != nullptr && unary->op == ast::UnaryOp::Neg;
}

// For a function type, `list()` holds the parameters and `first()` the type it returns; the checks
// below read closures this way.
std::string parameter_count(const Ty& fn) { return std::to_string(fn.list().size()); }

}  // namespace

Ty Tc::infer_iterator_method(const Ty& receiver, const ast::Expr& call, const ast::ExprKind::MethodCall& kind,
                             const std::vector<Ty>& arg_tys) {
  const std::string& name = kind.extra->method;
  const ast::SourceRange& range = call.range;
  const Ty& item = receiver.first();
  const std::shared_ptr<const IterDraft>& draft = receiver.draft();
  const auto& args = kind.args;

  // One more step on the receiver's chain. An iterator of unknown origin
  // has no chain; it still carries the new item type.
  auto push_adapter = [&](IterAdapterKind adapter, Ty output) {
    if (!draft || !draft->source) return Ty::iterator(std::move(output), nullptr);
    IterAdapter step{item.name(), output.name(), range, adapter};
    // The draft is shared and const, so the new step goes into the draft that `extend` returns,
    // not into the receiver's.
    return Ty::iterator(output, IterDraft::extend(draft, std::move(step)));
  };
  // A consumer call with the wrong number of arguments returns before it gets here, so no plan is
  // finished for it. One whose closure is wrong still gets a plan.
  auto consume = [&](IterConsumerKind consumer, Ty result) {
    finish_iter_plan(draft, consumer, call.id, range, item, result);
    return result;
  };

  if (name != "collect" && !kind.extra->turbofish.empty()) {
    err(range, "iterator method `" + name + "` does not accept explicit type arguments");
  }

  if (auto adapter = adapter_kind_from_method(name)) {
    const bool takes_argument = *adapter != IterAdapterKind::Enumerate && *adapter != IterAdapterKind::Rev;
    // This check must come before the switch, whose cases read `arg_tys.front()` and
    // `args.front()` without testing for an empty list.
    if (arg_tys.size() != (takes_argument ? 1u : 0u)) {
      err(range, "iterator adapter `" + name + "` has invalid arguments");
      return push_adapter(*adapter, Ty::unknown());
    }
    switch (*adapter) {
      case IterAdapterKind::Map: {
        const Ty& fn = arg_tys.front();
        if (!fn.is(TyTag::Fn)) {
          err(args.front().range, "iterator map argument must be a closure");
          return push_adapter(*adapter, Ty::unknown());
        }
        // The wrong parameter count is reported, but the closure's return type still becomes the
        // item type, so later steps are checked against it.
        if (fn.list().size() != 1) {
          err(args.front().range, "iterator map closure expects 1 parameter, found " + parameter_count(fn));
        }
        return push_adapter(*adapter, fn.first());
      }
      case IterAdapterKind::Filter: {
        const Ty& fn = arg_tys.front();
        if (!fn.is(TyTag::Fn)) {
          err(args.front().range, "iterator filter argument must be a closure");
        } else {
          expect_bool(fn.first(), args.front().range, "iterator filter predicate");
          if (fn.list().size() != 1) {
            err(args.front().range, "iterator filter closure expects 1 parameter, found " + parameter_count(fn));
          }
        }
        return push_adapter(*adapter, item);
      }
      case IterAdapterKind::FilterMap: {
        const Ty& fn = arg_tys.front();
        Ty output = Ty::unknown();
        // The test for a function comes first because `first()` is the return type only for a
        // function. A return type that is still open is refused here too.
        if (!fn.is(TyTag::Fn) || fn.first().is_open()) {
          err(args.front().range, "iterator filter_map argument must be a closure");
        } else if (fn.first().is(TyTag::Option)) {
          // The outer `first()` unwraps the option: a closure returning `Option<String>` gives
          // items of type `String`.
          output = fn.first().first();
        } else {
          err(args.front().range,
              "iterator filter_map closure must return `Option<_>`, found `" + fn.first().name() + "`");
        }
        // Tests for a function again, as the first branch above is also taken by an argument that
        // is none.
        if (fn.is(TyTag::Fn) && fn.list().size() != 1) {
          err(args.front().range, "iterator filter_map closure expects 1 parameter, found " + parameter_count(fn));
        }
        return push_adapter(*adapter, std::move(output));
      }
      case IterAdapterKind::Enumerate:
        // Over `String` items this gives `(i64, String)`, the position first.
        return push_adapter(*adapter, Ty::tuple({Ty::i64(), item}));
      case IterAdapterKind::Take:
      case IterAdapterKind::Skip: {
        const Ty& count = arg_tys.front();
        // An open type passes, since it may still turn out to be `i64`.
        if (!count.is_open() && !count.is(TyTag::I64)) {
          err(args.front().range, "iterator " + name + " count must be `i64`, found `" + count.name() + "`");
        }
        if (is_negation(args.front())) err(args.front().range, "iterator " + name + " count must be non-negative");
        return push_adapter(*adapter, item);
      }
      case IterAdapterKind::Rev:
        return push_adapter(*adapter, item);
    }
  }

  auto consumer = consumer_kind_from_method(name);
  // Only adapters and consumers are typed here; the caller gives every
  // other method of `Iter` the general typing.
  if (!consumer) return Ty::unknown();
  std::size_t wanted = 0;
  switch (*consumer) {
    case IterConsumerKind::Fold: wanted = 2; break;
    case IterConsumerKind::Any:
    case IterConsumerKind::All:
    case IterConsumerKind::Find: wanted = 1; break;
    default: wanted = 0; break;
  }
  if (arg_tys.size() != wanted) {
    err(range, "iterator consumer `" + name + "` has invalid arguments");
    return Ty::unknown();
  }

  switch (*consumer) {
    case IterConsumerKind::Collect: {
      // Without a written target the result is a list of the items: `collect()` over `i64` gives
      // `Vec<i64>`.
      if (kind.extra->turbofish.size() != 1) return consume(*consumer, Ty::vec(item));
      Ty target = ty_of(kind.extra->turbofish.front());
      if (!target.is(TyTag::Vec)) {
        err(range, "iterator collect target must be `Vec<_>`, found `" + target.name() + "`");
        return consume(*consumer, Ty::vec(Ty::unknown()));
      }
      Ty element = target.first();
      // An element type left unknown in the target is filled in from the items, so the result does
      // not carry the unknown any further.
      if (element.is(TyTag::Unknown)) {
        element = item;
        target = Ty::vec(item);
      }
      if (!compatible(element, item)) {
        err(range, "collect target element type `" + element.name() + "` is incompatible with iterator item `" +
                       item.name() + "`");
      }
      // After a mismatch the written target is still the result, so later code is checked against
      // what the program says.
      return consume(*consumer, std::move(target));
    }
    case IterConsumerKind::Fold: {
      const Ty& accumulator = arg_tys[0];
      const Ty& fn = arg_tys[1];
      const ast::SourceRange& at = args[1].range;
      // The tests form one chain, so at most one error is reported, and each may rely on those
      // before it: `first()` is read only once the argument is known to be a function of two
      // parameters.
      if (!fn.is(TyTag::Fn)) {
        err(at, "iterator fold second argument must be a closure");
      } else if (fn.list().size() != 2) {
        err(at, "iterator fold closure expects 2 parameters, found " + parameter_count(fn));
      } else if (!compatible(accumulator, fn.first())) {
        err(at, "iterator fold closure must return accumulator type `" + accumulator.name() + "`, found `" +
                    fn.first().name() + "`");
      } else if (accumulator.is(TyTag::I64) && fn.first().is(TyTag::F64)) {
        // An integer start that the closure turns into floats (`fold(0, |s, x| s + x)`
        // over f64 items): the result is an f64, so `/` on it divides as floats
        // and an empty iterator gives 0.0, not an integer.
        widen_to_float(args[0]);
        return consume(*consumer, Ty::f64());
      }
      // Also reached after any of the errors above, with the start value's type standing as the
      // result.
      return consume(*consumer, accumulator);
    }
    case IterConsumerKind::Count:
      return consume(*consumer, Ty::i64());
    case IterConsumerKind::Next:
      // An option, because the iterator may have no item left.
      return consume(*consumer, Ty::option(item));
    case IterConsumerKind::Any:
    case IterConsumerKind::All:
    case IterConsumerKind::Find: {
      const Ty& fn = arg_tys.front();
      const ast::SourceRange& at = args.front().range;
      if (!fn.is(TyTag::Fn) || fn.list().size() != 1) {
        err(at, "iterator " + name + " argument must be a one-parameter closure");
      }
      // Separate from the check above, so a closure with two parameters still has its return type
      // checked.
      if (fn.is(TyTag::Fn)) expect_bool(fn.first(), at, "iterator " + name + " predicate");
      return consume(*consumer, *consumer == IterConsumerKind::Find ? Ty::option(item) : Ty::boolean());
    }
    case IterConsumerKind::ForBody:
      break;
  }
  return Ty::unknown();
}

}  // namespace kez::typeck
