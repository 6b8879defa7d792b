// Documents the build passes by, opened in the editor: a scratch file, an
// editor's history copy, a file in a hidden directory, build output. Each
// is checked as `kezc check` checks it, with kezc's errors on kezc's lines,
// and closing it clears them; none of them joins the folder's program, so
// a path into build output stays refused there as kezc refuses it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { makeTree } from './lib/document.mjs';
import { scannedServer } from './lib/server.mjs';
import { until } from './lib/wait.mjs';

const KEZC = process.env.KEZC;

const TYPE_ERROR = 'fn half(n: i64) -> i64 { n / 2 }\nlet s: String = half(4);\n';
// A type error on line 1 and a syntax error on line 2.
const BROKEN = `${TYPE_ERROR}let t: i64 = ;\n`;
const PASSED_BY = ['.scratch.kez', '.history/main_1.kez', '.x/y.kez', 'dist/bad.kez'];

// kezc's errors for `name` under `dir`, as [line from 0, message].
function kezcErrors(dir, name) {
  assert.ok(KEZC, 'KEZC must name the kezc binary');
  const run = spawnSync(KEZC, ['check', name], { cwd: dir, encoding: 'utf8' });
  assert.notEqual(run.status, 0, `kezc refuses ${name}`);
  const out = [];
  for (const line of run.stderr.split('\n')) {
    const found = /^kezc: [^:]+:(\d+): (.*)$/.exec(line);
    if (found) out.push([Number(found[1]) - 1, found[2]]);
  }
  assert.ok(out.length > 0, run.stderr);
  return out;
}

// A server over a folder holding `files`, once the folder is indexed, with
// a way to open and close documents and read their last publication.
async function workspace(t, files) {
  const root = makeTree(t, files);
  const { connection, published } = await scannedServer(t, root);
  const uriOf = (name) => pathToFileURL(join(root, name)).href;
  // The errors last published for `name` once the server has answered a
  // request sent after the notification.
  const settled = async (name) => {
    const uri = uriOf(name);
    await until(`a publication for ${name}`, () => published.has(uri));
    await connection.sendRequest('textDocument/documentSymbol', { textDocument: { uri: uriOf('main.kez') } });
    const list = published.get(uri);
    return list[list.length - 1];
  };
  const errors = (publication) =>
    publication.diagnostics.filter((d) => d.severity === 1).map((d) => [d.range.start.line, d.message]);
  return {
    root,
    published,
    errors,
    async open(name, text = files[name]) {
      published.delete(uriOf(name));
      await connection.sendNotification('textDocument/didOpen',
        { textDocument: { uri: uriOf(name), languageId: 'kez', version: 1, text } });
      return settled(name);
    },
    async close(name) {
      published.delete(uriOf(name));
      await connection.sendNotification('textDocument/didClose', { textDocument: { uri: uriOf(name) } });
      return settled(name);
    },
  };
}

test('a document the build passes by gets its own errors while open, and none once closed', async (t) => {
  const files = { 'main.kez': 'print("{}", 1);\n' };
  for (const name of PASSED_BY) files[name] = BROKEN;
  const w = await workspace(t, files);
  // kezc stops at the syntax error, so the type error's words come from
  // the text without it.
  const [typeError] = kezcErrors(makeTree(t, { 'main.kez': TYPE_ERROR }), 'main.kez');
  assert.equal(typeError[0], 1);

  assert.deepEqual(w.errors(await w.open('main.kez')), []);
  for (const name of PASSED_BY) {
    const shown = w.errors(await w.open(name));
    for (const expected of [...kezcErrors(w.root, name), typeError]) {
      assert.ok(shown.some(([line, message]) => line === expected[0] && message === expected[1]),
        `${name}: ${JSON.stringify(expected)} among ${JSON.stringify(shown)}`);
    }
    // The function above them is sound.
    assert.deepEqual(shown.filter(([line]) => line === 0), [], name);
  }
  // Each is a program of its own: the folder's program is still clean.
  assert.deepEqual(w.errors(await w.open('main.kez', 'print("{}", 2);\n')), []);
  for (const name of PASSED_BY) {
    const closed = await w.close(name);
    assert.deepEqual(closed.diagnostics, [], name);
    assert.equal(closed.version ?? null, null, name);
  }
});

test('an open document in build output is no module of the folder: a path into it stays refused', async (t) => {
  const main = 'print("{}", dist::lib::helper());\n';
  const files = { 'main.kez': main, 'dist/lib.kez': 'pub fn helper() -> i64 { 1 }\n' };
  const w = await workspace(t, files);
  const refused = kezcErrors(w.root, 'main.kez');
  assert.deepEqual(w.errors(await w.open('dist/lib.kez')), []);
  // Opened after the module it names, so that it is judged with it open.
  const shown = w.errors(await w.open('main.kez'));
  assert.deepEqual(shown.map(([line]) => line), refused.map(([line]) => line), JSON.stringify(shown));
  assert.deepEqual(shown.map(([, message]) => message), refused.map(([, message]) => message));
});
