// Which files make up a program: kezc and the server pass by the same
// directories and files, so the editor's verdict on a project is the
// build's. Each row puts a file where one program might hold it and
// compares `kezc check` with what the server publishes for the root file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { makeTree } from './lib/document.mjs';
import { initialize, startServer } from './lib/server.mjs';
import { collectDiagnostics, until } from './lib/wait.mjs';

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

// The errors the server publishes for main.kez once the folder is read.
async function serverErrors(t, root, text) {
  const server = startServer(t);
  const { connection } = server;
  connection.onRequest('client/registerCapability', () => null);
  connection.onRequest('workspace/configuration', (params) => params.items.map(() => null));
  const published = collectDiagnostics(connection);
  await initialize(connection, { workspaceFolders: [{ uri: pathToFileURL(root).href, name: 'w' }] });
  await until('the workspace scan', () => server.stderr().includes(`under ${root}\n`));
  const uri = pathToFileURL(join(root, 'main.kez')).href;
  await connection.sendNotification('textDocument/didOpen',
    { textDocument: { uri, languageId: 'kez', version: 1, text } });
  await until('a publication for main.kez', () => published.has(uri));
  await connection.sendRequest('textDocument/documentSymbol', { textDocument: { uri } });
  const list = published.get(uri);
  return list[list.length - 1].diagnostics.filter((d) => d.severity === 1).map((d) => d.message);
}

for (const [row, files, main, builds] of ROWS) {
  test(`the build and the editor agree on ${row}`, async (t) => {
    assert.ok(KEZC, 'KEZC must name the kezc binary');
    const root = makeTree(t, { ...files, 'main.kez': main });
    const kezc = spawnSync(KEZC, ['check', join(root, 'main.kez')], { encoding: 'utf8' });
    assert.equal(kezc.status === 0, builds, kezc.stderr);
    const errors = await serverErrors(t, root, main);
    assert.equal(errors.length === 0, builds, JSON.stringify(errors));
  });
}
