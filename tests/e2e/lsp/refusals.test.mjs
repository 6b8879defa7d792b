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
];

for (const name of programs) {
  test(`${name}: each of kezc's errors is published on its line in its words`,
    (t) => assertKezcErrorsPublished(t, name));
}
