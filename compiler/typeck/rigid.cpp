// A generic body's own type parameters. The body must work for every type
// a caller may choose, so its `T` is one fixed type it does not know: a `T`
// fits only `T`. Letting `0` stand for a `T`, or a `T` for an `i64`, builds
// a program that fails in Lua once a caller picks another type.
#include <cstddef>

#include "compiler/typeck/relations.hpp"
#include "compiler/typeck/tc.hpp"

namespace kez::typeck {

bool Tc::breaks_rigid(const Ty& place, const Ty& value, bool place_rigid) const {
  // Outside generic bodies (the usual case) nothing is rigid.
  if (gen_bounds.empty()) return false;
  auto rigid = [&](const Ty& ty) { return ty.is(TyTag::Param) && gen_bounds.contains(ty.param_id()); };
  // An explicit stack: both types are capped in depth, but the walk costs
  // no frames either way.
  struct Pair {
    const Ty* place;
    const Ty* value;
  };
  std::vector<Pair> stack{{&place, &value}};
  while (!stack.empty()) {
    const Ty& a = *stack.back().place;
    const Ty& b = *stack.back().value;
    stack.pop_back();
    if (a.is(TyTag::Never) || b.is(TyTag::Never) || a.is(TyTag::Unknown) || b.is(TyTag::Unknown)) continue;
    const bool place_fixed = place_rigid && rigid(a);
    if (rigid(b)) {
      // A callee's parameter or a trait object takes the value as it is
      // (the bound check and the trait check judge it); a fixed place only
      // the same parameter.
      if (a.is(TyTag::Dyn) || (a.is(TyTag::Param) && !place_fixed)) continue;
      if (a == b) continue;
      return true;
    }
    if (place_fixed) {
      // Another type's parameter read through a bare generic type is not
      // known either way.
      if (b.is(TyTag::Param)) continue;
      return true;
    }
    if (a.tag() != b.tag() || a.same_record(b)) continue;
    auto pairs = [&](std::span<const Ty> xs, std::span<const Ty> ys) {
      if (xs.size() != ys.size()) return;
      for (std::size_t i = 0; i < xs.size(); ++i) stack.push_back({&xs[i], &ys[i]});
    };
    switch (a.tag()) {
      case TyTag::Vec:
      case TyTag::Option:
      case TyTag::Iterator:
        stack.push_back({&a.first(), &b.first()});
        break;
      case TyTag::Result:
      case TyTag::HashMap:
        stack.push_back({&a.first(), &b.first()});
        stack.push_back({&a.second(), &b.second()});
        break;
      case TyTag::Tuple:
        pairs(a.list(), b.list());
        break;
      case TyTag::Fn:
        pairs(a.list(), b.list());
        if (a.list().size() == b.list().size()) stack.push_back({&a.first(), &b.first()});
        break;
      case TyTag::Named:
        if (a.def() == b.def() && a.args().size() == b.args().size()) pairs(a.args(), b.args());
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace kez::typeck
