// Calls, operators, literals, trait objects and iterator steps as an
// editor meets them: a program kezc refuses shows each of kezc's errors on its line in
// kezc's words, and the forms kezc builds show no error at all.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { assertKezcErrorsPublished, publishedErrors } from './lib/refusals.mjs';

const refused = [
  // Operators on a generic body's own values, lists whose elements
  // disagree where a parameter is bound, bounds written with arguments on
  // a standard trait, and what the iterator steps are given.
  'values_of_generic_operators_and_adapters',
  // A `T` held where another type is declared, in each place's own words.
  'rigid_type_parameters',
  // Struct literals of variants, traits and standard items that declare
  // no fields, or not the ones given.
  'struct_literals_of_what_declares_no_fields',
  // A generic function handed to a method whose parameter type the
  // receiver leaves open.
  'generic_functions_given_to_open_methods',
  // Values given where a trait object goes whose types lack the trait.
  'trait_object_without_impl',
];

for (const name of refused) {
  test(`${name}: kezc's errors are published on their lines in kezc's words`,
    (t) => assertKezcErrorsPublished(t, name));
}

// Each builds with kezc: the same forms used as their types allow.
const built = [
  ['a parameter\'s operators give the parameter',
    'fn flip<T: Neg>(x: T) -> T {\n    -x\n}\nfn sum<T: Add>(a: T, b: T) -> T {\n    let c = a + b;\n    c + a\n}\n' +
    'print("{} {}", flip(2), sum(1.5, 2.5));\n'],
  ['lists whose elements agree bind the parameter',
    'fn joined<T: ToString>(values: Vec<T>) -> String {\n    values.iter().map(|v| v.to_string()).fold("", |acc, s| acc + s)\n}\n' +
    'print("{} {}", joined([1, 2.5]), joined(["a", "b"]));\nlet o = [None, Some(1)];\nprint("{}", o.len());\n'],
  ['steps given what they take',
    'fn double(x: i64) -> i64 {\n    x * 2\n}\nlet v = [1, 2, 3];\nlet k = 1;\n' +
    'let n = v.iter().map(double).filter(|x| x > 2).filter_map(|x| Some(x)).skip(k).take(k + 1).count();\n' +
    'print("{}", n);\n'],
  ['a standard trait written with arguments',
    'fn same<T: PartialEq<T>>(a: T, b: T) -> bool {\n    a == b\n}\nprint("{}", same(1, 1));\n'],
];

for (const [name, text] of built) {
  test(`${name}: no error where kezc builds`, async (t) => {
    assert.deepEqual(await publishedErrors(t, text), []);
  });
}
