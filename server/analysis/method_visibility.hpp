// Where kezc lets code name a definition or call a method: shared by the
// findings of inference and by completion, so that the editor offers only
// what it would not then report.
#pragma once

#include "server/analysis/def_map.hpp"
#include "server/analysis/member_index.hpp"

namespace kez::analysis {

// Whether `from` is `module` or one of the modules nested in it.
bool module_within(const DefMap& map, ModuleId from, ModuleId module);

// Whether code in `from` may call `method`: a method of an inherent impl
// without `pub` is private to the impl's module and the modules nested in
// it; a trait impl's methods are as visible as their trait, and anything
// that is not such a method is not held here.
bool method_callable_from(const DefMap& map, const MemberIndex& members, ModuleId from, DefId method);

}  // namespace kez::analysis
