// Programs kezc refuses, opened as an editor opens them: the server
// publishes each of kezc's errors on its line in kezc's words, and no error
// on any other line.
import { test } from 'node:test';
import { assertKezcErrorsPublished } from './lib/refusals.mjs';

const programs = [
  // Operator, order and program trait bounds held against the caller's types.
  'bounds_of_standard_traits_at_calls',
  // `print` and `format` passed where a function type goes, and a template
  // read through the local bound to `print`.
  'functions_of_any_arity_as_values',
  // `if` and `match` values whose branches disagree, refused where used.
  'branches_that_disagree_where_used',
  // Branches, list elements, map entries and payloads given to a declared
  // place, each worded by that place, and generic literals typed by their
  // fields before the place holds them.
  'branches_of_another_type',
  'branches_in_declared_places',
  'branches_without_a_value',
  'literals_in_declared_places',
  'generic_type_arguments',
  // Trait objects shown as `dyn`, inside containers and bounds.
  'trait_objects_inside_containers',
  'bounds_through_open_types',
  // Operators whose trait impl lacks its method, and `??` on each side.
  'operator_impls_without_their_method',
  'coalescing_groups_to_the_left',
  // Patterns of another type, methods of an impl over other arguments.
  'patterns_of_other_types',
  'impls_for_their_own_type_arguments',
  // Generic functions and methods named as values, and called through a
  // local.
  'generic_functions_as_values',
  'method_values_take_their_receiver',
  // Closures written over several lines whose value misfits their written
  // return type, refused on the closure's first line.
  'closure_returns_over_several_lines',
  // Branches under a written type, a call's result of another type inside
  // beside a constructor or an empty list, whichever comes first.
  'written_branches_beside_calls',
];

for (const name of programs) {
  test(`${name}: each of kezc's errors is published on its line in its words`,
    (t) => assertKezcErrorsPublished(t, name));
}
