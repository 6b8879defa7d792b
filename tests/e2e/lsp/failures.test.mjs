// Failures the user has to hear of: each gets a "kez-lsp: " line on
// standard error and one window/showMessage naming the file or setting,
// and the server carries on as far as it can. Also a request whose method
// is no string, which is still answered under its id.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { makeTree } from './lib/document.mjs';
import { frame, initialize, rawPeer, startServer } from './lib/server.mjs';
import { HANG_GUARD_MS } from './lib/wait.mjs';

// A server that never sends what a test waits for fails the test, not the run;
// a whole test outlasts any one of its waits.
const TIMEOUT_MS = 2 * HANG_GUARD_MS;
const folderOf = (path) => ({ uri: pathToFileURL(path).href, name: 'w' });

// The showMessage notifications as they come; `next` waits for one whose
// message matches.
function collectShown(connection) {
  const shown = [];
  const waiters = [];
  connection.onNotification('window/showMessage', (params) => {
    shown.push(params);
    for (let i = waiters.length - 1; i >= 0; i -= 1) {
      if (waiters[i].test()) waiters.splice(i, 1)[0].resolve();
    }
  });
  return {
    shown,
    async next(pattern) {
      const test = () => shown.some((m) => pattern.test(m.message));
      if (!test()) await new Promise((resolve) => waiters.push({ test, resolve }));
      return shown.find((m) => pattern.test(m.message));
    },
  };
}

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The message is shown once and also stands on standard error.
async function reported(server, shown, pattern) {
  const message = await shown.next(pattern);
  assert.equal(message.type, 1, JSON.stringify(message));
  assert.equal(shown.shown.filter((m) => pattern.test(m.message)).length, 1, JSON.stringify(shown.shown));
  assert.ok(server.stderr().includes(`kez-lsp: ${message.message}\n`), server.stderr());
  return message;
}

test('a workspace file that is not UTF-8 is named, and the rest is indexed', { timeout: TIMEOUT_MS }, async (t) => {
  const root = makeTree(t, { 'main.kez': 'fn main() {}\n' });
  writeFileSync(join(root, 'latin1.kez'), Buffer.from([0x2f, 0x2f, 0x20, 0xe9, 0x0a]));
  const server = startServer(t);
  const shown = collectShown(server.connection);
  await initialize(server.connection, { workspaceFolders: [folderOf(root)] });
  await reported(server, shown, new RegExp(`^${escape(join(root, 'latin1.kez'))}: .*UTF-8`));
  assert.ok(server.stderr().includes(`kez-lsp: indexed 1 source(s) under ${root}\n`), server.stderr());
});

test('settings of the wrong type and a missing standard library are named', { timeout: TIMEOUT_MS }, async (t) => {
  const server = startServer(t);
  const { connection } = server;
  const shown = collectShown(connection);
  await initialize(connection, { workspaceFolders: null });
  const cases = [
    [{ kez: { library: 3 } }, /^settings ignored: kez\.library must be an array of paths$/],
    [{ kez: { libraryMounts: { json: 4 } } }, /^settings ignored: kez\.libraryMounts\.json must be a string path$/],
    [{ kez: { stdPath: '/no/such/kez-std-dir' } }, /^library scan failed: kez\.std\.path \/no\/such\/kez-std-dir: /],
  ];
  for (const [settings, pattern] of cases) {
    await connection.sendNotification('workspace/didChangeConfiguration', { settings });
    await reported(server, shown, pattern);
  }
});

test('a document whose text is not UTF-8 opens, with its bytes replaced, and is named once', { timeout: TIMEOUT_MS }, async (t) => {
  const server = startServer(t, { raw: true });
  const peer = rawPeer(server);
  const uri = pathToFileURL(join(realpathSync(server.tmp), 'latin1.kez')).href;
  const init = { jsonrpc: '2.0', id: 1, method: 'initialize', params: { processId: null, capabilities: {} } };
  server.ledger.sent(init);
  // A comment in Latin-1 as an editor may send it: the byte as it is.
  const text = Buffer.concat([Buffer.from('// caf'), Buffer.from([0xe9]), Buffer.from('\\nlet n: i64 = true;\\n')]);
  const raw = (head, tail) => {
    const bytes = Buffer.concat([Buffer.from(head), text, Buffer.from(tail)]);
    return Buffer.concat([Buffer.from(`Content-Length: ${bytes.length}\r\n\r\n`, 'ascii'), bytes]);
  };
  const didOpen = raw(`{"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"${uri}",`
    + '"languageId":"kez","version":1,"text":"', '"}}}');
  const didChange = raw(`{"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":"${uri}",`
    + '"version":2},"contentChanges":[{"text":"', '"}]}}');
  server.child.stdin.write(Buffer.concat([frame(init), frame({ jsonrpc: '2.0', method: 'initialized', params: {} }),
    didOpen, didChange]));
  const published = await peer.next((m) => m.method === 'textDocument/publishDiagnostics' && m.params.uri === uri);
  const errors = published.params.diagnostics.filter((d) => d.severity === 1);
  assert.deepEqual(errors.map((d) => [d.code, d.range.start.line]), [['E0200', 1]]);
  const shown = await peer.next((m) => m.method === 'window/showMessage');
  assert.equal(shown.params.type, 1);
  assert.match(shown.params.message, /latin1\.kez: file is not valid UTF-8/);
  // The change with the same bytes is applied and not announced again.
  await peer.next((m) => m.method === 'textDocument/publishDiagnostics' && m.params.uri === uri && m.params.version === 2);
  assert.equal(peer.messages.filter((m) => m.method === 'window/showMessage').length, 1);
  assert.ok(server.stderr().includes(`kez-lsp: ${shown.params.message}\n`), server.stderr());
});

test('a shared standard-library copy that cannot be written gives way to the user\'s own', { timeout: TIMEOUT_MS }, async (t) => {
  const cases = [
    ['a file in its place', (dir) => writeFileSync(join(dir, 'kez-std'), '')],
  ];
  for (const [name, plant] of cases) {
    await t.test(name, async (t) => {
      const tmp = mkdtempSync(join(tmpdir(), 'kez-lsp-test-'));
      plant(tmp);
      const server = startServer(t, { tmp });
      const { connection } = server;
      await initialize(connection, { workspaceFolders: null });
      const uri = pathToFileURL(join(makeTree(t), 'main.kez')).href;
      const text = 'print("{}", 1);\n';
      await connection.sendNotification('textDocument/didOpen', { textDocument: { uri, languageId: 'kez', version: 1, text } });
      const target = await connection.sendRequest('textDocument/definition',
        { textDocument: { uri }, position: { line: 0, character: 2 } });
      const own = pathToFileURL(join(realpathSync(tmp), `kez-std-${process.getuid()}`, 'v1')).href;
      assert.ok(target && target.uri.startsWith(`${own}/`), JSON.stringify(target));
      assert.ok(server.stderr().includes('kez-lsp: the shared copy of the standard library cannot be used ('),
        server.stderr());
    });
  }
});

test('a request whose method is no string is refused under its own id', { timeout: TIMEOUT_MS }, async (t) => {
  const server = startServer(t, { raw: true });
  const peer = rawPeer(server);
  const messages = [
    { jsonrpc: '2.0', id: 1, method: 'initialize', params: { processId: null, capabilities: {} } },
    { jsonrpc: '2.0', method: 'initialized', params: {} },
    { jsonrpc: '2.0', id: 7, method: 42 },
    { jsonrpc: '2.0', id: 'eight', method: null, params: {} },
  ];
  for (const message of messages) server.ledger.sent(message);
  server.child.stdin.write(Buffer.concat(messages.map((message) => frame(message))));
  for (const id of [7, 'eight']) {
    const answer = await peer.answerTo(id);
    assert.equal(answer.error.code, -32600, JSON.stringify(answer));
    assert.match(answer.error.message, /"method" is not a string/);
  }
});
