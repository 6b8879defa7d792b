// Where kezc lets code name a definition or call a method: shared by the
// findings of inference and by completion, so that the editor offers only
// what it would not then report.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// What a path `Owner::name` reaches among a type's methods, as kezc fills a
// type's table: the method of that name its impls define (inherent or of a
// trait; the last of several), else the default body of a trait it
// implements; through a trait, the trait's own method. A path holds an
// impl's method to the method's own `pub`, in the impl's module, whatever
// its trait: the trait makes it callable with `.`, not nameable. A default
// takes its trait's `pub`, in the type's module; a trait's method the
// trait's, in the trait's module.
struct PathMethod {
  DefId def;
  ModuleId module;
  bool is_public = false;
};
std::optional<PathMethod> method_named_by_path(const DefMap& map, const MemberIndex& members, DefId owner,
                                               std::string_view name);

// kezc's refusal of `Owner::name` written in `from` when the method it
// reaches is private there: "`name` is private to module `m`".
std::optional<std::string> private_path_method(const DefMap& map, const MemberIndex& members, ModuleId from,
                                               DefId owner, std::string_view name);

}  // namespace kez::analysis
