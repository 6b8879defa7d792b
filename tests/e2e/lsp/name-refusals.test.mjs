// Names, patterns, annotation declarations and items kezc refuses, opened
// in a workspace folder as an editor opens it: each refusal is an error on
// kezc's line, in kezc's words, and what kezc builds shows no error.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rangeIn } from './lib/document.mjs';
import { errorsOf } from './lib/refusals.mjs';

const shown = (errors) => errors.map((d) => [d.message, d.range]);

test('an annotation declared with an unknown retention is refused there, and names nothing where used', async (t) => {
  const main = [
    '#[targets(function)]',
    '#[retention(format)]',
    '#[repeatable]',
    'pub annotation Route(path: String);',
    '',
    '#[Route(path = "/a")]',
    '#[Route(path = "/b")]',
    'pub fn handler() -> String {',
    '    "h"',
    '}',
    'print("{}", handler());',
    '',
  ].join('\n');
  const errors = await errorsOf(t, { 'main.kez': main });
  assert.deepEqual(shown(errors['main.kez']), [
    ['unknown annotation retention `format`', rangeIn(main, 3, 'Route')],
    // kezc names a use's fault on the line of the declaration it stands
    // on, where the two uses' findings are one.
    ['`Route` does not name an annotation', rangeIn(main, 7, 'handler')],
  ]);
  // The same declaration with a retention kezc knows builds.
  const fixed = await errorsOf(t, { 'main.kez': main.replace('format', 'runtime') });
  assert.deepEqual(fixed['main.kez'], []);
});

test('a name no longer resolving after a type parameter is renamed is refused where it is written', async (t) => {
  // The impl's type arguments, a path through the parameter and the
  // parameter as a value.
  const main = [
    'struct Lifo<T> { items: Vec<T> }',
    'trait Make { fn make() -> Self; }',
    'impl<T> Lifo<values> {',
    '    fn size(&self) -> i64 { 0 }',
    '}',
    'impl<T: Make> Lifo<T> {',
    '    fn made() -> T { T::make() }',
    '    fn kind(v: T) -> T {',
    '        let k = T;',
    '        v',
    '    }',
    '}',
    '',
  ].join('\n');
  const errors = await errorsOf(t, { 'main.kez': main });
  assert.deepEqual(shown(errors['main.kez']), [
    ['cannot resolve name `values`', rangeIn(main, 2, 'values')],
    ['cannot resolve name `T::make`', rangeIn(main, 6, 'T::make')],
    ['cannot resolve name `T`', rangeIn(main, 8, 'T')],
  ]);
});

test('a name every alternative binds carries the payload type into the arm', async (t) => {
  const main = [
    'enum Shape { Circle(i64), Square(i64), Dot }',
    'fn area(s: Shape) -> i64 {',
    '    match s {',
    '        Shape::Circle(r) | Shape::Square(r) => r.len(),',
    '        Shape::Dot => 0,',
    '    }',
    '}',
    'print("{}", area(Shape::Dot));',
    '',
  ].join('\n');
  const errors = await errorsOf(t, { 'main.kez': main });
  assert.deepEqual(errors['main.kez'].map((d) => [d.message, d.range.start.line]),
    [['type `i64` has no method `len`', 3]]);
});

test('a continue in a step of a chain nothing consumes is refused on the line kezc names', async (t) => {
  const main = [
    'let v = [1, 2, 3];',
    'for x in v {',
    '    let w = v.iter().map(|y| {',
    '        if y == 2 {',
    '            continue;',
    '        }',
    '        y * x',
    '    });',
    '    let n = v.iter().map(|y| { if y == x { break; } y }).count();',
    '    print("{} {}", w.count(), n);',
    '}',
    '',
  ].join('\n');
  const errors = await errorsOf(t, { 'main.kez': main });
  // The consumed chain may be fused into a loop: that is kezc's plan, and
  // the editor says nothing there.
  assert.deepEqual(errors['main.kez'].map((d) => [d.message, d.range.start.line]), [
    ['`continue` has no loop to continue in the Lua it compiles to: a closure\'s body is not part of the loops '
      + 'around the closure, so leave the closure with `return` instead', 3],
  ]);
});
