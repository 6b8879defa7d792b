// The standard library's copy on disk and the file watchers the server
// registers with a real client: what is written under TMPDIR and kept on a
// second run, and the register and unregister requests around each library
// configuration.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, realpathSync, rmSync, statSync, writeFileSync }
  from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { makeTree, openDocument } from './lib/document.mjs';
import { initialize, startServer } from './lib/server.mjs';
import { HANG_GUARD_MS, until } from './lib/wait.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const embedded = join(here, '..', '..', '..', 'common', 'resources', 'std');

async function shutdown(server) {
  assert.equal(await server.connection.sendRequest('shutdown'), null);
  await server.connection.sendNotification('exit');
  assert.equal((await server.exited).code, 0);
}

// The client's side of the server's own requests: every request is kept
// and answered by `answer` (a result, or a thrown ResponseError).
function recordRequests(connection, answer = () => null) {
  const seen = [];
  const waiters = [];
  for (const method of ['client/registerCapability', 'client/unregisterCapability']) {
    connection.onRequest(method, (params) => {
      seen.push({ method, params });
      for (const waiter of waiters.splice(0)) waiter();
      return answer(method, params);
    });
  }
  return {
    seen,
    async count(n) {
      const start = Date.now();
      while (seen.length < n) {
        if (Date.now() - start > HANG_GUARD_MS) assert.fail(`only ${seen.length} of ${n} requests: ${JSON.stringify(seen)}`);
        await new Promise((resolve) => { waiters.push(resolve); setTimeout(resolve, 50); });
      }
    },
  };
}

test('the standard library is copied under TMPDIR once and restored when changed', async (t) => {
  const first = startServer(t);
  await initialize(first.connection);
  await shutdown(first);
  const dir = join(first.tmp, 'kez-std', 'v1');
  const names = readdirSync(dir).sort();
  assert.deepEqual(names, readdirSync(embedded).sort());
  for (const name of names) assert.deepEqual(readFileSync(join(dir, name)), readFileSync(join(embedded, name)), name);
  assert.equal(statSync(dir).mode & 0o777, 0o700);

  // A second server over the same TMPDIR rewrites nothing intact and
  // restores what was changed.
  const mtimes = Object.fromEntries(names.map((name) => [name, statSync(join(dir, name)).mtimeMs]));
  writeFileSync(join(dir, 'fmt.kezi'), 'changed');
  const second = startServer(t, { tmp: first.tmp });
  await initialize(second.connection);
  await shutdown(second);
  assert.deepEqual(readFileSync(join(dir, 'fmt.kezi')), readFileSync(join(embedded, 'fmt.kezi')));
  for (const name of names.filter((name) => name !== 'fmt.kezi')) {
    assert.equal(statSync(join(dir, name)).mtimeMs, mtimes[name], name);
  }
});

// Navigation opens the copy in the editor, where it can be edited and
// saved, and a server of another build may rewrite the same directory; the
// targets' offsets are those of the built-in text.
test('a standard-library target puts back a copy that changed since start-up', async (t) => {
  const server = startServer(t);
  await initialize(server.connection);
  const uri = await openDocument(server, 'main.kez', 'print("x");\n');
  const definition = () => server.connection.sendRequest('textDocument/definition',
    { textDocument: { uri }, position: { line: 0, character: 2 } });
  const fmt = join(server.tmp, 'kez-std', 'v1', 'fmt.kezi');
  const named = (location) => {
    const line = readFileSync(fmt, 'utf8').split('\n')[location.range.start.line];
    return line.slice(location.range.start.character, location.range.end.character);
  };
  const before = await definition();
  assert.equal(before.uri, pathToFileURL(fmt).href);
  assert.equal(named(before), 'print');

  for (const changed of ['// a line the editor added\n' + readFileSync(fmt, 'utf8'), 'gone to nothing']) {
    writeFileSync(fmt, changed);
    const after = await definition();
    assert.deepEqual(after, before);
    assert.equal(named(after), 'print');
    assert.deepEqual(readFileSync(fmt), readFileSync(join(embedded, 'fmt.kezi')));
  }
  await shutdown(server);
});

test('each library configuration replaces the watcher registration', async (t) => {
  const lib = makeTree(t);
  writeFileSync(join(lib, 'a.kezi'), 'fn a()\n');

  const server = startServer(t);
  const requests = recordRequests(server.connection);
  await initialize(server.connection, { initializationOptions: { kez: { library: [lib] } } });
  await requests.count(1);
  const watcher = {
    id: 'kez-library-watcher-1',
    method: 'workspace/didChangeWatchedFiles',
    registerOptions: { watchers: [{ globPattern: `${lib}/**/*.kezi`, kind: 7 }] },
  };
  assert.deepEqual(requests.seen[0], { method: 'client/registerCapability', params: { registrations: [watcher] } });

  await server.connection.sendNotification('workspace/didChangeConfiguration', { settings: { kez: { library: [lib] } } });
  await requests.count(3);
  assert.deepEqual(requests.seen[1], {
    method: 'client/unregisterCapability',
    params: { unregisterations: [{ id: 'kez-library-watcher-1', method: 'workspace/didChangeWatchedFiles' }] },
  });
  assert.deepEqual(requests.seen[2],
    { method: 'client/registerCapability', params: { registrations: [{ ...watcher, id: 'kez-library-watcher-3' }] } });
  await shutdown(server);
});

test('a refused registration is not printed', async (t) => {
  const lib = makeTree(t);
  const server = startServer(t);
  const requests = recordRequests(server.connection, () => { throw new Error('no watching'); });
  await initialize(server.connection, { initializationOptions: { library: [lib] } });
  await requests.count(1);
  await shutdown(server);
  assert.equal(server.stderr(), 'kez-lsp: starting...\nkez-lsp: shutdown complete\n');
});

test('with no client settings the library of the folder\'s project file is read', async (t) => {
  const root = makeTree(t);
  mkdirSync(join(root, 'decl'));
  writeFileSync(join(root, 'decl', 'util.kezi'), 'fn helper(x: Int) -> Int\n');
  writeFileSync(join(root, 'main.kez'), 'fn main() {\n  helper(1, 2);\n}\n');
  writeFileSync(join(root, '.kezrc.toml'), '[workspace]\nlibrary = ["decl"]\n');

  const server = startServer(t);
  const requests = recordRequests(server.connection);
  await initialize(server.connection, { workspaceFolders: [{ uri: pathToFileURL(root).href, name: 'w' }] });
  await requests.count(1);
  assert.deepEqual(requests.seen[0].params.registrations[0].registerOptions.watchers,
    [{ globPattern: `${join(root, 'decl')}/**/*.kezi`, kind: 7 }]);
  await shutdown(server);
});

test('standard-library targets: none without a copy on disk, the configured directory once one is set', async (t) => {
  // A TMPDIR that is a plain file: the copy cannot be written.
  const dir = realpathSync(mkdtempSync(join(tmpdir(), 'kez-std-target-')));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const blocked = join(dir, 'not-a-directory');
  writeFileSync(blocked, '');
  const std = join(dir, 'std');
  mkdirSync(std);
  for (const name of readdirSync(embedded)) writeFileSync(join(std, name), readFileSync(join(embedded, name)));

  const server = startServer(t, { tmp: blocked });
  await initialize(server.connection);
  const uri = pathToFileURL(join(dir, 'main.kez')).href;
  await server.connection.sendNotification('textDocument/didOpen',
    { textDocument: { uri, languageId: 'kez', version: 1, text: 'fn main() {\n  print("x");\n}\n' } });
  const definition = () => server.connection.sendRequest('textDocument/definition',
    { textDocument: { uri }, position: { line: 1, character: 3 } });
  assert.equal(await definition(), null);

  await server.connection.sendNotification('workspace/didChangeConfiguration', { settings: { kez: { stdPath: std } } });
  let location = null;
  await until('a location after the configuration', async () => (location = await definition()) !== null,
    () => server.stderr());
  assert.equal(location.uri, pathToFileURL(join(std, 'fmt.kezi')).href);
  const line = readFileSync(join(std, 'fmt.kezi'), 'utf8').split('\n')[location.range.start.line];
  assert.equal(line.slice(location.range.start.character, location.range.end.character), 'print');
  await shutdown(server);
  // The missing copy is the one thing said: without it, definition into
  // the library had nowhere to go.
  assert.equal(server.stderr(), 'kez-lsp: starting...\n'
    + 'kez-lsp: the standard library cannot be copied to disk, so go to definition has nowhere to go in it: '
    + 'creating kez-std: Not a directory\n'
    + 'kez-lsp: shutdown complete\n');
});
