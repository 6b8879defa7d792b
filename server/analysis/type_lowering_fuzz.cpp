// Any type text lowers without a crash, however deep or broken, and the
// result prints; a printed type made only of primitives, tuples, functions
// and the built-in containers lowers back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/analysis/type_lowering.hpp"
#include "server/analysis/unify.hpp"

namespace {

using kez::analysis::DefId;
using kez::analysis::Ty;
using kez::analysis::TyKind;

// Types whose text form is also what lowering reads: no names that need a
// resolver, no `?`, no closures (they print like functions), no iterator
// (written Iter), and no empty tuple (written like unit).
bool reads_back(const Ty& ty) {
  switch (ty.kind()) {
    case TyKind::Primitive:
    case TyKind::Never:
      return true;
    case TyKind::Tuple:
      if (ty.elements().empty()) return false;
      for (const Ty& e : ty.elements()) {
        if (!reads_back(e)) return false;
      }
      return true;
    case TyKind::Function:
      for (const Ty& p : ty.callable().params) {
        if (!reads_back(p)) return false;
      }
      return reads_back(ty.callable().ret);
    case TyKind::Vec:
    case TyKind::Option:
      return reads_back(ty.inner());
    case TyKind::HashMap:
    case TyKind::Result:
      return reads_back(ty.inner()) && reads_back(ty.second());
    default:
      return false;
  }
}

const kez::analysis::TypeLoweringContext& context() {
  static const kez::analysis::TypeLoweringContext ctx = [] {
    kez::analysis::TypeLoweringContext c;
    c.generic_names["T"] = {1, 0};
    c.preset_types["S"] = Ty::vec(Ty::i64());
    c.path_resolver = [](std::string_view path) -> std::optional<DefId> {
      if (path == "Point" || path == "a::b") return DefId(static_cast<std::uint32_t>(path.size()));
      return std::nullopt;
    };
    return c;
  }();
  return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Ty ty = context().lower_syntax(text);
  const std::string printed = ty.to_string();
  if (printed.empty()) std::abort();
  if (!(ty.join(ty) == ty)) std::abort();
  kez::analysis::Substitution s;
  (void)kez::analysis::unify(ty, ty, s);
  if (reads_back(ty) && !(context().lower_syntax(printed) == ty)) std::abort();
  return 0;
}
