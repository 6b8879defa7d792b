// What the server takes for the project, as clients announce it: the
// declaration files of a folder, the first diagnostics of a document opened
// while the folder is being read, documents outside every folder (untitled
// ones included), clients that name only a root, and a folder reached
// through a symbolic link.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { makeTree, positionIn } from './lib/document.mjs';
import { initialize, startServer } from './lib/server.mjs';
import { HANG_GUARD_MS } from './lib/wait.mjs';

// A server that never sends what a test waits for fails the test, not the run;
// a whole test outlasts any one of its waits.
const TIMEOUT_MS = 2 * HANG_GUARD_MS;
const folderOf = (path) => ({ uri: pathToFileURL(path).href, name: 'w' });

// Every publication the server sends, in order, by URI.
function collectPublications(connection) {
  const byUri = new Map();
  const waiters = [];
  connection.onNotification('textDocument/publishDiagnostics', (params) => {
    if (!byUri.has(params.uri)) byUri.set(params.uri, []);
    byUri.get(params.uri).push(params.diagnostics);
    for (let i = waiters.length - 1; i >= 0; i -= 1) {
      if (waiters[i].test()) waiters.splice(i, 1)[0].resolve();
    }
  });
  const of = (uri) => byUri.get(uri) ?? [];
  return {
    of,
    // Resolves with the `count`-th list published for `uri` (from 1).
    async nth(uri, count) {
      if (of(uri).length < count) await new Promise((resolve) => waiters.push({ test: () => of(uri).length >= count, resolve }));
      return of(uri)[count - 1];
    },
    // Resolves with the first list for `uri` published after `seen` lists
    // that `accept` takes.
    async until(uri, accept, seen = 0) {
      for (let count = seen + 1; ; count += 1) {
        const list = await this.nth(uri, count);
        if (accept(list)) return list;
      }
    },
  };
}

async function stderrHas(server, text, timeoutMs = HANG_GUARD_MS) {
  const start = Date.now();
  while (!server.stderr().includes(text)) {
    if (Date.now() - start > timeoutMs) assert.fail(`no "${text}" on stderr:\n${server.stderr()}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// A library scan landing while the search runs answers -32801; a client
// asks again.
async function symbolSearch(connection, query) {
  for (let attempt = 0; ; attempt += 1) {
    try {
      return await connection.sendRequest('workspace/symbol', { query });
    } catch (error) {
      if (error.code !== -32801 || attempt >= 20) throw error;
    }
  }
}

const open = (connection, uri, text) => connection.sendNotification('textDocument/didOpen',
  { textDocument: { uri, languageId: 'kez', version: 1, text } });
const messages = (list) => list.map((d) => d.message);
// kezc's words for a call of `twice` in module `module` with one argument too many.
const argumentCount = (module) => `function \`${module}::twice\` expects 1 argument(s), got 2`;

test('a declaration file in the folder is a module before and after it is opened', { timeout: TIMEOUT_MS }, async (t) => {
  const main = 'print("{}", lua_ext::twice(1, 2));\n';
  const declarations = 'pub fn twice(x: i64) -> i64 {}\n';
  const root = makeTree(t, { 'main.kez': main, 'lua_ext.kezi': declarations });
  const server = startServer(t);
  const { connection } = server;
  const published = collectPublications(connection);
  await initialize(connection, { workspaceFolders: [folderOf(root)] });
  await stderrHas(server, `kez-lsp: indexed 2 source(s) under ${root}\n`);

  const uri = pathToFileURL(join(root, 'main.kez')).href;
  const declUri = pathToFileURL(join(root, 'lua_ext.kezi')).href;
  await open(connection, uri, main);
  const first = await published.nth(uri, 1);
  assert.ok(messages(first).includes(argumentCount('lua_ext')), JSON.stringify(first));

  const at = { textDocument: { uri }, position: positionIn(main, 0, 'twice') };
  const target = { uri: declUri, range: { start: { line: 0, character: 7 }, end: { line: 0, character: 12 } } };
  assert.deepEqual(await connection.sendRequest('textDocument/definition', at), target);

  // Opening the declaration file changes neither answer.
  const seen = published.of(uri).length;
  await open(connection, declUri, declarations);
  assert.deepEqual(await connection.sendRequest('textDocument/definition', at), target);
  await connection.sendNotification('textDocument/didChange',
    { textDocument: { uri, version: 2 }, contentChanges: [{ text: main }] });
  const after = await published.nth(uri, seen + 1);
  assert.ok(messages(after).includes(argumentCount('lua_ext')), JSON.stringify(after));
});

test('the first publication of a document opened during the scan already knows the folder', { timeout: TIMEOUT_MS }, async (t) => {
  const files = { 'main.kez': 'print("{}", helpers::twice(1, 2));\n', 'helpers.kez': 'pub fn twice(x: i64) -> i64 { x * 2 }\n' };
  // Enough files that the scan is still running when the document opens.
  for (let i = 0; i < 400; i += 1) files[`filler/f${i}.kez`] = `pub fn f${i}() -> i64 { ${i} }\n`;
  const root = makeTree(t, files);
  const server = startServer(t);
  const { connection } = server;
  const published = collectPublications(connection);
  const uri = pathToFileURL(join(root, 'main.kez')).href;
  await initialize(connection, { workspaceFolders: [folderOf(root)] });
  await open(connection, uri, files['main.kez']);
  const first = await published.nth(uri, 1);
  assert.deepEqual(messages(first), [argumentCount('helpers')]);
  assert.ok(server.stderr().includes(`kez-lsp: indexed 402 source(s) under ${root}\n`), server.stderr());
});

test('untitled documents and files outside every folder each get their diagnostics', { timeout: TIMEOUT_MS }, async (t) => {
  const root = makeTree(t, { 'main.kez': 'fn main() {}\n' });
  const outside = makeTree(t);
  const mismatch = 'let x: i64 = true;\nprint("{}", x);\n';
  for (const folders of [[], [folderOf(root)]]) {
    await t.test(`with ${folders.length} folder(s)`, async (t) => {
      const server = startServer(t);
      const { connection } = server;
      const published = collectPublications(connection);
      await initialize(connection, { workspaceFolders: folders });
      const codes = (list) => list.map((d) => d.code);
      // Opened in this order, the untitled document first: its project must
      // not swallow the files opened after it.
      const uris = ['untitled:Untitled-1', pathToFileURL(join(outside, `loose${folders.length}.kez`)).href,
        'untitled:Untitled-2', pathToFileURL(join(outside, `other${folders.length}/b.kez`)).href];
      for (const uri of uris) await open(connection, uri, mismatch);
      for (const uri of uris) {
        const list = await published.until(uri, (l) => l.length > 0);
        assert.deepEqual(codes(list), ['E0200'], `${uri}: ${JSON.stringify(list)}`);
      }
    });
  }
});

test('a client that names only its root gets that folder indexed, and says so', { timeout: TIMEOUT_MS }, async (t) => {
  const root = makeTree(t, { 'main.kez': 'fn main() {}\n', 'b.kez': 'pub fn b() {}\n' });
  const cases = [
    { name: 'rootUri', params: { rootUri: pathToFileURL(root).href }, line: `taking rootUri ${pathToFileURL(root).href}` },
    { name: 'rootPath', params: { rootUri: null, rootPath: root }, line: `taking rootPath ${pathToFileURL(root).href}` },
    { name: 'null folders', params: { workspaceFolders: null, rootUri: pathToFileURL(root).href }, line: 'taking rootUri' },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const server = startServer(t);
      await initialize(server.connection, c.params);
      await stderrHas(server, `kez-lsp: indexed 2 source(s) under ${root}\n`);
      assert.ok(server.stderr().includes(c.line), server.stderr());
    });
  }
  // Folders given, even none, are the client's answer: the root is not read.
  const server = startServer(t);
  await initialize(server.connection, { workspaceFolders: [], rootUri: pathToFileURL(root).href });
  await symbolSearch(server.connection, 'b');
  assert.ok(!server.stderr().includes('indexed'), server.stderr());
});

test('locations under a folder announced through a symbolic link keep the link', { timeout: TIMEOUT_MS }, async (t) => {
  const tree = makeTree(t);
  const main = 'print("{}", util::helper());\n';
  mkdirSync(join(tree, 'real'));
  writeFileSync(join(tree, 'real', 'main.kez'), main);
  writeFileSync(join(tree, 'real', 'util.kez'), 'pub fn helper() -> i64 { 1 }\n');
  symlinkSync(join(tree, 'real'), join(tree, 'link'));
  const folder = join(tree, 'link');
  const server = startServer(t);
  const { connection } = server;
  await initialize(connection, { workspaceFolders: [folderOf(folder)] });
  await stderrHas(server, 'kez-lsp: indexed 2 source(s)');
  const uri = pathToFileURL(join(folder, 'main.kez')).href;
  await open(connection, uri, main);
  const target = await connection.sendRequest('textDocument/definition',
    { textDocument: { uri }, position: positionIn(main, 0, 'helper') });
  assert.equal(target?.uri, pathToFileURL(join(folder, 'util.kez')).href);
  const symbols = await symbolSearch(connection, 'helper');
  assert.deepEqual(symbols.map((s) => s.location.uri), [pathToFileURL(join(folder, 'util.kez')).href]);
});
