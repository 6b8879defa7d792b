// Which files make up a program: kezc and the server pass by the same
// directories and files, so the editor's verdict on a project is the
// build's. Each row puts a file where one program might hold it and
// compares `kezc check` with what the server publishes for the root file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { makeTree } from './lib/document.mjs';
import { errorsOf } from './lib/refusals.mjs';

const KEZC = process.env.KEZC;
const BROKEN = 'fn half( {\n';
const HELPER = 'pub fn helper() -> i64 { 1 }\n';

// [row, files besides main.kez, main.kez, kezc builds it]
const ROWS = [
  ['an editor history copy', { '.history/main_20261217.kez': BROKEN }, 'print("{}", 1);\n', true],
  ['a hidden directory', { '.x/y.kez': BROKEN }, 'print("{}", 1);\n', true],
  ['a hidden scratch file', { '.scratch.kez': BROKEN, 'sub/.draft.kezi': BROKEN }, 'print("{}", 1);\n', true],
  ['a version-control directory', { '.git/h.kez': BROKEN }, 'print("{}", 1);\n', true],
  ['build output', { 'dist/out.kez': BROKEN, 'target/t.kez': BROKEN }, 'print("{}", 1);\n', true],
  ['dependencies', { 'node_modules/m/index.kez': BROKEN }, 'print("{}", 1);\n', true],
  ['a call into build output', { 'dist/lib.kez': HELPER }, 'print("{}", dist::lib::helper());\n', false],
  ['a call into a module', { 'sub/lib.kez': HELPER }, 'print("{}", sub::lib::helper());\n', true],
];

for (const [row, files, main, builds] of ROWS) {
  test(`the build and the editor agree on ${row}`, async (t) => {
    assert.ok(KEZC, 'KEZC must name the kezc binary');
    const root = makeTree(t, { ...files, 'main.kez': main });
    const kezc = spawnSync(KEZC, ['check', join(root, 'main.kez')], { encoding: 'utf8' });
    assert.equal(kezc.status === 0, builds, kezc.stderr);
    // Only the root file is opened: a file the build passes by must not
    // reach it through the folder.
    const errors = (await errorsOf(t, { ...files, 'main.kez': main }, ['main.kez']))['main.kez'];
    assert.equal(errors.length === 0, builds, JSON.stringify(errors));
  });
}
