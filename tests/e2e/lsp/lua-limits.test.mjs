// Lua's limits, which kezc holds its output to: a root module whose chunk
// would need more than 200 Lua locals, and statements nested deeper than
// Lua's parser goes. `kezc check` and the server give one verdict on each
// workspace, the server in kezc's words, where kezc's message points.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { makeTree } from './lib/document.mjs';
import { errorsOf } from './lib/refusals.mjs';

const KEZC = process.env.KEZC;

// kezc's verdict on the workspace: null when it builds, else its one
// message, without the "kezc: <path>/main.kez: " it is printed after.
function kezcRefusal(t, files) {
  assert.ok(KEZC, 'KEZC must name the kezc binary');
  const root = makeTree(t, files);
  const run = spawnSync(KEZC, ['check', join(root, 'main.kez')], { encoding: 'utf8' });
  if (run.status === 0) return null;
  const found = /^kezc: [^\n]*?main\.kez: (.*)$/m.exec(run.stderr);
  assert.ok(found, run.stderr);
  return found[1];
}

// Module files beside the root file, each a local of the chunk, and the
// runtime's table constructor their tables are made with: with an empty
// root file, those are all its locals.
function besideTheRoot(count) {
  const files = { 'main.kez': '' };
  for (let i = 0; i < count; i++) files[`m${i}.kez`] = `pub fn f() -> i64 { ${i} }\n`;
  return files;
}

for (const [count, builds] of [[199, true], [200, false]]) {
  test(`${count} module files beside the root file: kezc and the editor agree`, async (t) => {
    const files = besideTheRoot(count);
    const refused = kezcRefusal(t, files);
    assert.equal(refused === null, builds, refused ?? '');
    const errors = (await errorsOf(t, files, ['main.kez']))['main.kez'];
    if (builds) {
      assert.deepEqual(errors, []);
      return;
    }
    assert.match(refused, /^the generated Lua main chunk would need 201 locals, more than Lua's limit of 200;/);
    // The editor knows the items' locals only, which here are all of them.
    assert.deepEqual(errors.map((d) => [d.range.start.line, d.message]),
      [[0, refused.replace('would need ', 'would need at least ')]]);
  });
}

// `loops` `while` loops inside one another in `fn deep`, on line 2 of its
// file.
function deepFunction(loops, visibility) {
  return `\n${visibility}fn deep() -> i64 {\n    let mut x = 0;\n${'    while x < 1 {\n'.repeat(loops)}`
    + `        x += 1;\n${'    }\n'.repeat(loops)}    x\n}\n`;
}

// 179 loops nest the innermost statement 181 deep (the chunk and the
// function's body are two levels), one past the limit; 178 build.
for (const [where, loops, builds] of [
  ['the root file', 179, false], ['the root file', 178, true],
  ['a module file', 179, false], ['a module file', 178, true],
]) {
  test(`${loops} nested loops in ${where}: kezc and the editor agree`, async (t) => {
    const files = where === 'the root file'
      ? { 'main.kez': `${deepFunction(loops, '')}print("{}", deep());\n` }
      : { 'main.kez': 'print("{}", util::deep());\n', 'util.kez': deepFunction(loops, 'pub ') };
    const refused = kezcRefusal(t, files);
    assert.equal(refused === null, builds, refused ?? '');
    const opened = where === 'the root file' ? 'main.kez' : 'util.kez';
    const errors = await errorsOf(t, files);
    if (builds) {
      assert.deepEqual(Object.values(errors).flat(), []);
      return;
    }
    assert.equal(refused, 'function `deep` (line 2) nests its Lua statements 181 deep, more than Lua\'s parser '
      + 'accepts (at most 180 here); move some of the inner blocks into functions');
    // On the line the message names, in the function's own file.
    assert.deepEqual(errors[opened].map((d) => [d.range.start.line, d.message]), [[1, refused]]);
    for (const [name, list] of Object.entries(errors)) if (name !== opened) assert.deepEqual(list, [], name);
  });
}
