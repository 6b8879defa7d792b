// What kezc refuses or accepts before it types a body (module names, `cfg`
// conditions, the type arguments of written types), opened in a workspace
// folder as an editor opens it: each refusal is an error where it is
// written, in kezc's words, and a program kezc accepts shows no error.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rangeIn } from './lib/document.mjs';
import { errorsOf } from './lib/refusals.mjs';

test('a module named like a library is no value: its bare name is refused where it is written', async (t) => {
  const table = 'pub fn rows() -> i64 {\n    3\n}\n\ntable("table module initialised");\n';
  const errors = await errorsOf(t, { 'main.kez': 'print("rows {}", table::rows());\n', 'table.kez': table });
  assert.deepEqual(errors['main.kez'], []);
  assert.deepEqual(errors['table.kez'].map((d) => [d.message, d.range]),
    [['cannot resolve name `table`', rangeIn(table, 4, 'table')]]);
});

test('a cfg condition kezc cannot read is an error at its predicate, in each file', async (t) => {
  const main = '#[cfg(all(feature = "fast", not(debug(1, 2))))]\nfn mode() -> i64 { 1 }\n\nprint("{}", 1);\n';
  const util = 'pub struct S {\n    #[cfg(not(a, b))]\n    pub x: i64,\n}\n';
  const errors = await errorsOf(t, { 'main.kez': main, 'util.kez': util });
  assert.deepEqual(errors['main.kez'].map((d) => [d.message, d.range]),
    [['unsupported cfg predicate `debug`; expected all, any, or not', rangeIn(main, 0, 'debug')]]);
  assert.deepEqual(errors['util.kez'].map((d) => [d.message, d.range]),
    [['not requires exactly one condition', rangeIn(util, 1, 'not')]]);
});

test('types written with another number of type arguments than they declare show no error', async (t) => {
  // kezc reads the arguments by position: a missing one is unknown, one too
  // many is never looked at, and an impl over another count serves every
  // value of its type.
  const main = [
    'struct W<T> { x: T }',
    'enum E<T> { A(T), B }',
    'struct H { w: W, e: E<bool, bool> }',
    'impl W<i64, bool> {',
    '    fn get(self) -> i64 { 1 }',
    '}',
    'fn f(w: W, s: Vec<W<i64, i64>>) -> W<i64, bool> { W { x: s.len() + w.get() } }',
    'let h = H { w: W { x: 1 }, e: E::B };',
    'let a: W = f(h.w, [W { x: 2 }]);',
    'let b: Option = Some(1);',
    'print("{} {}", a.get(), b.is_some());',
    '',
  ].join('\n');
  const errors = await errorsOf(t, { 'main.kez': main });
  assert.deepEqual(errors['main.kez'], []);
});
