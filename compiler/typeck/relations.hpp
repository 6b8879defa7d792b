#pragma once
// The relations every part of the checker uses: compatibility, the join of
// two branch types, binding generic parameters against actual types and
// substituting those bindings. All are pure and report nothing.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "compiler/ast/ast.hpp"
#include "compiler/typeck/ty.hpp"

namespace kez::typeck {

// Never and the open types are compatible with anything, at every depth;
// i64 and f64 with each other, except inside a function type; otherwise
// shapes must agree.
bool compatible(const Ty& a, const Ty& b);

// `compatible`, but a trait object meets only what could implement its
// trait (a struct, an enum or an open type), as it does inside a
// container: where no impl is checked, `&dyn Shape` against `f64` would
// pass unchecked.
bool compatible_as_declared(const Ty& a, const Ty& b);

// An i64 on one side where the other has an f64, at the same position of
// both shapes, at any depth (function types included). Where no value is
// converted on its way, as between a function and the function type it is
// given for, or between an impl's method and its trait's, the two number
// kinds are two types.
bool numbers_differ(const Ty& a, const Ty& b);

// A float that would land where `place` holds an integer, at the same
// position of both shapes (a list, option, result, map, tuple or a generic
// type's arguments). `compatible` lets the two numbers mix so that integers
// can widen; the other way would keep a float in an integer place.
bool narrows_to_integer(const Ty& place, const Ty& value);

// An integer that would land, inside a list, option, result, map, tuple
// or a generic type's arguments, where `place` holds an f64 at
// the same position. A lone i64 given for an f64 is converted where it is
// given; inside a value already built it would stay a Lua integer.
bool widens_inside(const Ty& place, const Ty& value);

// Whether a value of type `value` may stand where `place` is written.
// `Converted` when only an i64 below the top of an f64 of `place` keeps it
// from fitting: a literal shape (`[1]`, `Some(1)`, a struct literal) is
// built with floats there, any other value (a name, a call) would keep Lua
// integers and is refused by the caller. An i64 at the top is converted
// where it is given, so it fits. Never and the unknown type fit anywhere;
// a trait object or a type parameter fits as `compatible` has it (their
// impls and rigidity are checked where the place is). Inside a function
// type the number kinds must agree: no value is converted on its way into
// or out of a function.
enum class Standing : std::uint8_t { Fits, Converted, Refused };
Standing stands_as_written(const Ty& place, const Ty& value);

// Which traits each struct and enum implements, as the resolved program
// lists them: a struct meets a trait object only through one of these.
using TypeTraits = std::map<hir::DefId, std::set<hir::TraitTarget>>;

// The one type a value from either side has, wherever values meet
// (branches, arms, list elements, map values, `break` values, the sides of
// `??`, a type parameter met twice): computed from both sides in any order
// and at every depth. A part one side leaves unknown, or never reaches, is
// the other side's; where the number kinds differ it is f64; a struct or
// enum beside a trait object it implements is the trait object. A type
// parameter or a trait object is never filled from the other side. Absent
// when the two cannot be one type. Iterators meet by their item type; the
// chain kept is `a`'s.
std::optional<Ty> join(const Ty& a, const Ty& b, const TypeTraits& traits);

// Walks `declared` against `actual`, binding parameters. False only on a
// binding that conflicts; shape mismatches are left to `compatible`.
// A parameter met again is rebound to the `join` of both, which `traits`
// decides for a struct beside a trait object (none implements any without).
bool unify_generic(const Ty& declared, const Ty& actual, GenericBindings& bindings,
                   const TypeTraits* traits = nullptr);

// `ty` with parameters replaced by their bindings (unbound ones become
// Unknown); absent when nothing changed, so callers keep the value they
// hold.
std::optional<Ty> subst_ty_changed(const Ty& ty, const GenericBindings& bindings);

// The owner's parameters followed by the method's own; no deduplication.
std::vector<ast::GenericParam> merge_generics(const std::vector<ast::GenericParam>& first,
                                              const std::vector<ast::GenericParam>& second);

}  // namespace kez::typeck
