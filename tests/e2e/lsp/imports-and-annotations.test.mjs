// Standard functions renamed by imports and annotations used on
// declarations, opened as an editor opens them: each of kezc's refusals is
// an error on kezc's line in kezc's words, and what kezc builds shows none.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rangeIn } from './lib/document.mjs';
import { assertKezcErrorsPublished, errorsOf } from './lib/refusals.mjs';

const refused = [
  // `use print as say;`: templates, argument counts and values read as
  // the standard function's, whatever the import calls it.
  'format_templates_through_renamed_functions',
  // Annotation uses on each kind of declaration, on the line kezc names:
  // targets, runtime targets, repetitions, arguments, schema attributes
  // where no annotation is declared, impls and imports.
  'annotation_uses_refused',
];

for (const name of refused) {
  test(`${name}: kezc's errors are published on their lines in kezc's words`,
    (t) => assertKezcErrorsPublished(t, name));
}

test('a variant named through an imported enum is no argument kezc takes; one through its module is', async (t) => {
  const main = [
    'use m::Level;',
    '#[targets(function)]',
    'annotation Log(l: Level);',
    '#[Log(l = Level::Low)]',
    'fn f() {}',
    '#[Log(l = m::Level::High)]',
    'fn g() {}',
    'print("{}", 1);',
    '',
  ].join('\n');
  const library = 'pub enum Level { Low, High }\n';
  const errors = await errorsOf(t, { 'main.kez': main, 'm.kez': library });
  assert.deepEqual(errors['main.kez'].map((d) => [d.message, d.range]),
    [['annotation argument `l` has the wrong type', rangeIn(main, 4, 'f', 1)]]);
  assert.deepEqual(errors['m.kez'], []);
  // Written through the module, as kezc reads it, the program builds.
  const fixed = await errorsOf(t, { 'main.kez': main.replace('l = Level::Low', 'l = m::Level::Low'), 'm.kez': library });
  assert.deepEqual(fixed['main.kez'], []);
});
