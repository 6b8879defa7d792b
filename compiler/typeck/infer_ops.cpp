#include <optional>
#include <string>
#include <utility>

#include "compiler/typeck/relations.hpp"
#include "compiler/typeck/tc.hpp"

namespace kez::typeck {

namespace {

std::string_view spelling(ast::BinOp op) {
  switch (op) {
    case ast::BinOp::Add: return "+";
    case ast::BinOp::Sub: return "-";
    case ast::BinOp::Mul: return "*";
    case ast::BinOp::Div: return "/";
    case ast::BinOp::Rem: return "%";
    case ast::BinOp::Eq: return "==";
    case ast::BinOp::Ne: return "!=";
    case ast::BinOp::Lt: return "<";
    case ast::BinOp::Le: return "<=";
    case ast::BinOp::Gt: return ">";
    case ast::BinOp::Ge: return ">=";
    case ast::BinOp::And: return "&&";
    case ast::BinOp::Or: return "||";
    case ast::BinOp::Coalesce: return "??";
    case ast::BinOp::In: return "in";
  }
  return "?";
}

struct OperatorTrait {
  core::BuiltinTrait trait;
  std::string_view trait_name;
  std::string_view method;
};

OperatorTrait operator_trait(ast::BinOp op) {
  switch (op) {
    case ast::BinOp::Sub: return {core::BuiltinTrait::Sub, "Sub", "sub"};
    case ast::BinOp::Mul: return {core::BuiltinTrait::Mul, "Mul", "mul"};
    case ast::BinOp::Div: return {core::BuiltinTrait::Div, "Div", "div"};
    case ast::BinOp::Rem: return {core::BuiltinTrait::Rem, "Rem", "rem"};
    default: return {core::BuiltinTrait::Add, "Add", "add"};
  }
}

std::string cannot_apply(ast::BinOp op, const Ty& left, const Ty& right) {
  return "cannot apply binary `" + std::string(spelling(op)) + "` to `" + left.name() + "` and `" + right.name() +
         "`";
}

}  // namespace

void Tc::expect_bool(const Ty& ty, const ast::SourceRange& range, std::string_view context) {
  if (ty.is(TyTag::Bool) || ty.is_open()) return;
  err(range, std::string(context) + " must be `bool`, found `" + ty.name() + "`");
}

void Tc::check_branching_operands(ast::BinOp op, const Ty& left, const ast::Expr& lhs, const Ty& right,
                                  const ast::Expr& rhs) {
  using B = ast::BinOp;
  // What the operator needs of an operand, given the other one: Lua's
  // arithmetic and ordering meet the branch's value as it is, and `&&` and
  // `||` would hand a non-boolean on.
  auto needed = [&](const Ty& other) -> std::optional<Ty> {
    switch (op) {
      case B::Add:
      case B::Sub:
      case B::Mul:
      case B::Div:
      case B::Rem:
      case B::Lt:
      case B::Le:
      case B::Gt:
      case B::Ge:
        if (other.is_numeric() || other.is(TyTag::String)) return other;
        return std::nullopt;
      case B::And:
      case B::Or: return Ty::boolean();
      default: return std::nullopt;
    }
  };
  auto check = [&](const Ty& ty, const ast::Expr& operand, const Ty& other, std::string_view side) {
    if (!ty.is(TyTag::Unknown)) return;
    const std::optional<Ty> place = needed(other);
    if (!place) return;
    check_branch_values(*place, operand, [&](const Ty& found) {
      return std::string(side) + " operand of `" + std::string(spelling(op)) + "` must be `" + place->name() +
             "`, found `" + found.name() + "`";
    });
  };
  check(left, lhs, right, "left");
  check(right, rhs, left, "right");
}

Ty Tc::infer_binary(ast::BinOp op, const Ty& left, const Ty& right, const ast::SourceRange& range) {
  switch (op) {
    case ast::BinOp::Add:
    case ast::BinOp::Sub:
    case ast::BinOp::Mul:
    case ast::BinOp::Div:
    case ast::BinOp::Rem: {
      if (op == ast::BinOp::Add && left.is(TyTag::String) && right.is(TyTag::String)) return Ty::string();
      if (left.is_numeric()) {
        if (right.is_numeric()) {
          return left.is(TyTag::F64) || right.is(TyTag::F64) ? Ty::f64() : Ty::i64();
        }
        // A number and a trait object, or a value of a parameter that may
        // be any type with the operator: `T: Add` adds a T to a T only.
        if (!right.is(TyTag::Unknown)) invalid_binary(range, cannot_apply(op, left, right));
        return Ty::unknown();
      }
      const OperatorTrait trait = operator_trait(op);
      if (left.is(TyTag::Named)) {
        auto traits = hir.type_traits.find(left.def());
        if (traits == hir.type_traits.end() || !traits->second.contains(hir::TraitTarget::builtin(trait.trait))) {
          invalid_binary(range, "type `" + left.name() + "` does not implement operator trait `" +
                                    std::string(trait.trait_name) + "`");
          return Ty::unknown();
        }
        auto method = hir.methods.find(std::pair<hir::DefId, std::string_view>{left.def(), trait.method});
        if (method == hir.methods.end()) {
          // The impl without its method gives the type no metamethod.
          invalid_binary(range, "type `" + left.name() + "` does not implement operator trait `" +
                                    std::string(trait.trait_name) + "`: its impl has no method `" +
                                    std::string(trait.method) + "`");
          return Ty::unknown();
        }
        auto sig = method_sigs.find(method->second);
        if (sig == method_sigs.end()) return Ty::unknown();
        const auto& params = *sig->second->params;
        if (params.empty() || params.front().is_open() || right.is_open() || compatible(params.front(), right)) {
          return sig->second->ret;
        }
        invalid_binary(range, "right operand of `" + std::string(spelling(op)) + "` must be `" +
                                  params.front().name() + "`, found `" + right.name() + "`");
        return Ty::unknown();
      }
      if (left.is(TyTag::Param)) {
        auto bounds = gen_bounds.find(left.param_id());
        bool bounded = false;
        if (bounds != gen_bounds.end()) {
          for (const auto& bound : bounds->second) bounded = bounded || bound == hir::TraitTarget::builtin(trait.trait);
        }
        if (!bounded) {
          invalid_binary(range, "type `" + left.name() + "` does not implement operator trait `" +
                                    std::string(trait.trait_name) + "`");
          return Ty::unknown();
        }
        // The bound gives the operator on two values of the parameter: a
        // caller's type answers it with its own method, which takes its
        // own type, so `x + 1` fails once T is a struct.
        if (!(right == left) && !right.is(TyTag::Unknown) && !right.is(TyTag::Never)) {
          invalid_binary(range, "right operand of `" + std::string(spelling(op)) + "` must be `" + left.name() +
                                    "`, found `" + right.name() + "`");
          return Ty::unknown();
        }
        // The value stays the parameter's, so `x / d / d` is lowered by the
        // operands' run-time types again instead of being left unknown.
        return left;
      }
      if (left.is(TyTag::Unknown)) return Ty::unknown();
      // A trait object is a table whose type may have no such operator.
      if (left.is(TyTag::Dyn) || !right.is(TyTag::Unknown)) invalid_binary(range, cannot_apply(op, left, right));
      return Ty::unknown();
    }
    case ast::BinOp::Eq:
    case ast::BinOp::Ne:
      if (!left.is_open() && !right.is_open() && !compatible(left, right)) {
        invalid_binary(range, cannot_apply(op, left, right));
      }
      return Ty::boolean();
    case ast::BinOp::Lt:
    case ast::BinOp::Le:
    case ast::BinOp::Gt:
    case ast::BinOp::Ge: {
      // Lua orders numbers and strings only. A parameter's values are
      // ordered when its bound says so (its callers then give numbers or
      // strings); a trait object never is.
      auto orderable_param = [&](const Ty& ty) {
        if (!ty.is(TyTag::Param)) return false;
        auto bounds = gen_bounds.find(ty.param_id());
        if (bounds == gen_bounds.end()) return false;
        for (const auto& bound : bounds->second) {
          if (bound == hir::TraitTarget::builtin(core::BuiltinTrait::PartialOrd) ||
              bound == hir::TraitTarget::builtin(core::BuiltinTrait::Ord)) {
            return true;
          }
        }
        return false;
      };
      const bool ordered = left.is(TyTag::Unknown) || right.is(TyTag::Unknown) ||
                           (left.is_numeric() && right.is_numeric()) ||
                           (left.is(TyTag::String) && right.is(TyTag::String)) ||
                           (orderable_param(left) && right == left);
      if (!ordered) invalid_binary(range, cannot_apply(op, left, right));
      return Ty::boolean();
    }
    case ast::BinOp::And:
    case ast::BinOp::Or:
      expect_bool(left, range, "operand of `&&`/`||`");
      expect_bool(right, range, "operand of `&&`/`||`");
      return Ty::boolean();
    case ast::BinOp::Coalesce: {
      if (left.is(TyTag::Option)) {
        const Ty& inner = left.first();
        if (auto joined = join_types(inner, right)) return *joined;
        err(range, "right operand of `??` must be `" + inner.name() + "`, found `" + right.name() + "`");
        return Ty::unknown();
      }
      if (left.is(TyTag::Unknown)) return right;
      invalid_binary(range, "left operand of `??` must be `Option`, found `" + left.name() + "`");
      return Ty::unknown();
    }
    case ast::BinOp::In: {
      std::optional<Ty> element;
      switch (right.tag()) {
        case TyTag::String: element = Ty::string(); break;
        case TyTag::Vec:
        case TyTag::Iterator:
        case TyTag::HashMap: element = right.first(); break;  // maps are searched by key
        case TyTag::Unknown: break;
        default: invalid_binary(range, "right operand of `in` is not searchable: `" + right.name() + "`");
      }
      if (element && !element->is_open() && !left.is_open() && !compatible(*element, left)) {
        err(range, "`in` expects `" + element->name() + "`, found `" + left.name() + "`");
      }
      return Ty::boolean();
    }
  }
  return Ty::unknown();
}

Ty Tc::infer_closure(const ast::SourceRange& range, const ast::List<ast::ClosureParam>& params,
                     const ast::Box<ast::Type>& return_type, const ast::ClosureBody& body,
                     const ClosureContext& context) {
  std::vector<Ty> param_types;
  param_types.reserve(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].ty) {
      param_types.push_back(ty_of(*params[i].ty));
    } else if (i < context.expected_params.size()) {
      param_types.push_back(context.expected_params[i]);
    } else {
      param_types.push_back(Ty::unknown());
    }
  }
  if (context.report_unknown_params || context.quiet_unknown_params) {
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (!param_types[i].is(TyTag::Unknown)) continue;
      if (auto local = hir.binding_target(params[i].name_range)) unknown_reported_locals.insert(*local);
      if (context.quiet_unknown_params) continue;
      err(params[i].name_range, "cannot infer type of closure parameter `" + params[i].name +
                                    "`; add a type annotation or use it in a supported call context");
    }
  }

  std::optional<Ty> written_return;
  if (return_type) written_return = ty_of(*return_type);
  closure_depths.push_back(scopes.depth());
  closure_fused.push_back(context.fused_consumer);
  closure_returns.emplace_back();
  closure_written_returns.push_back(written_return);
  closure_try_sites.emplace_back();
  push();
  for (std::size_t i = 0; i < params.size(); ++i) bind(params[i].name, param_types[i]);

  Ty body_type = Ty::unknown();
  bool has_tail = true;
  // Whether the body can end by reaching its end rather than by leaving.
  bool ends_by_value = true;
  const ast::Expr* tail = nullptr;
  if (const auto* block = std::get_if<ast::ClosureBody::Block>(&body)) {
    body_type = check_block(*block->block);
    has_tail = static_cast<bool>(block->block->tail);
    tail = block->block->tail.get();
    ends_by_value = !endless_blocks.contains(block->block.get());
  } else if (const auto* expr = std::get_if<ast::ClosureBody::Expr>(&body); expr && expr->expr) {
    body_type = infer(*expr->expr);
    tail = expr->expr.get();
    ends_by_value = !never_ends(*tail, body_type);
  }
  if (written_return && tail) coerce_to_float(*written_return, body_type, *tail);
  // Without a written type the body's value is the closure's result, which
  // its caller uses: branches that disagree there would hand the caller a
  // value of either type.
  if (!written_return && ends_by_value && tail != nullptr) check_if_value(*tail, body_type);

  pop();
  std::vector<Ty> returns = std::move(closure_returns.back());
  closure_returns.pop_back();
  closure_written_returns.pop_back();
  std::vector<std::pair<const ast::Expr*, Ty>> try_sites = std::move(closure_try_sites.back());
  closure_try_sites.pop_back();
  closure_depths.pop_back();
  closure_fused.pop_back();

  Ty inferred = body_type;
  if (!returns.empty()) {
    inferred = returns.front();
    for (std::size_t i = 1; i < returns.size(); ++i) inferred = join_types(inferred, returns[i]).value_or(Ty::unknown());
    if (has_tail) inferred = join_types(inferred, body_type).value_or(Ty::unknown());
  }

  Ty ret = inferred;
  if (written_return) {
    ret = *written_return;
    // Each value the closure can give is held against the written type on
    // its own: values that disagree join to an unknown type, which would
    // pass, and the caller would be handed a value of another type.
    // A body that only leaves through `return`, `panic` or the like
    // gives no value of its own. A float is no integer here either, as
    // for a function's return type: `-> i64` would hand out 7.5.
    auto mismatch = [&](const Ty& found) {
      return "closure expects return type `" + ret.name() + "`, found `" + found.name() + "`";
    };
    std::vector<Ty> given = std::move(returns);
    if (ends_by_value) given.push_back(body_type);
    bool reported = false;
    for (const Ty& found : given) {
      if (ret.is_open() || found.is_open() || (compatible(ret, found) && !narrows_to_integer(ret, found))) continue;
      err(range, mismatch(found));
      reported = true;
      break;
    }
    if (!reported && ends_by_value && tail != nullptr) check_branch_values(ret, *tail, mismatch);
  } else if (!returns.empty()) {
    // Without a written type the values must agree among themselves: their
    // unknown join would let a caller use one as if it were the other.
    std::vector<Ty> given = std::move(returns);
    if (has_tail) given.push_back(std::move(body_type));
    std::optional<Ty> seen;
    for (const Ty& found : given) {
      if (found.is_open()) continue;
      if (seen && !compatible(*seen, found)) {
        err(range, "closure returns both `" + seen->name() + "` and `" + found.name() +
                       "`; its values must have one type");
        break;
      }
      seen = seen ? join_types(*seen, found).value_or(*seen) : found;
    }
  }
  // A `?` leaves the closure with a `None` or an error of its own: the
  // values the closure gives must be of that kind, or its caller would
  // take the error for a value.
  for (const auto& [site, operand] : try_sites) check_try_leaving(*site, operand, ret, "closure");
  return Ty::fn(std::move(param_types), std::move(ret));
}

Ty Tc::infer_vec_literal(const std::vector<ast::Expr>& elements, const std::optional<Ty>& expected) {
  if (expected && expected->is(TyTag::Vec)) {
    const Ty& element_type = expected->first();
    for (const auto& element : elements) {
      Ty found = infer(element);
      check_if_value(element, found);
      literal_part_types.insert_or_assign(element.id, found);
      coerce_to_float(element_type, found, element);
      auto mismatch = [&](const Ty& value) {
        return "Vec element expects `" + element_type.name() + "`, found `" + value.name() + "`";
      };
      if (fits_written(element_type, found, element)) {
        check_branch_values(element_type, element, mismatch);
        continue;
      }
      err(element.range, mismatch(found));
    }
    return Ty::vec(element_type);
  }
  Ty acc = Ty::unknown();
  std::vector<JoinSide> sides;
  sides.reserve(elements.size());
  bool refused = false;
  for (const auto& element : elements) {
    Ty found = infer(element);
    check_if_value(element, found);
    literal_part_types.insert_or_assign(element.id, found);
    if (found.is(TyTag::I64)) int_branch_values.insert(element.id);
    // The body's own type parameter is one type it does not know: only its
    // own values are of it (`[x, Some(x)]` is no list of `T`).
    if (auto joined = join_types(acc, found)) {
      acc = std::move(*joined);
    } else {
      refused = true;
      err(element.range,
          "Vec literal mixes incompatible element types `" + acc.name() + "` and `" + found.name() + "`");
    }
    sides.push_back({&element, std::move(found)});
  }
  // `[1, 2.5]` is a list of f64: its integers are stored as floats, and
  // `[Some(1), Some(2.5)]` its payloads; `[ints, [2.5]]` cannot be.
  if (!refused) {
    if (const JoinSide* misfit = settle_sides(acc, sides)) {
      err(misfit->expr->range,
          "Vec literal mixes incompatible element types `" + acc.name() + "` and `" + misfit->ty.name() + "`");
    }
  }
  return Ty::vec(std::move(acc));
}

}  // namespace kez::typeck
