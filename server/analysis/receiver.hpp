#pragma once
// Fitting a template type (an impl's self type, a type template, a trait
// template) to a concrete type. Unlike unification only the template binds
// parameters, the concrete side is taken as it is, and there is no numeric
// leniency: an impl for i64 does not apply to f64.
#include <vector>

#include "server/analysis/ids.hpp"
#include "server/analysis/ty.hpp"
#include "server/analysis/unify.hpp"

namespace kez::analysis::member {

// Whether `template_ty` fits `actual`, binding the template's parameters in
// `substitution`. Bindings made before a failure stay.
bool bind_receiver_type(const Ty& template_ty, const Ty& actual, Substitution& substitution);
// Equal lengths, and each element fits in order; stops at the first failure.
bool bind_receiver_slices(const std::vector<Ty>& templates, const std::vector<Ty>& actuals,
                          Substitution& substitution);
// The same fit, except that the parameters of `type_def` inside `actual`
// (the type written with its own parameters, as inside its own impl) fit
// anything.
bool bind_associated_type(const Ty& template_ty, const Ty& actual, DefId type_def, Substitution& substitution);

}  // namespace kez::analysis::member
