// The transport against a client library we did not write: its framing,
// ids and message shapes must meet ours. KEZ_LSP_ECHO names the echo peer
// built from server/lsp.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import rpc from 'vscode-jsonrpc/node.js';
import protocol from 'vscode-languageserver-protocol/node.js';

const ECHO = process.env.KEZ_LSP_ECHO;
if (!ECHO) throw new Error('KEZ_LSP_ECHO must name the echo server binary');

// The child is killed when its test ends, so a failing test cannot leave it
// holding the runner.
function start(t) {
  const child = spawn(ECHO, [], { stdio: ['pipe', 'pipe', 'pipe'] });
  t.after(() => { if (child.exitCode === null && child.signalCode === null) child.kill(); });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = once(child, 'exit').then(([code, signal]) => ({ code, signal, stderr }));
  return { child, exited };
}

function connect(child) {
  const connection = protocol.createProtocolConnection(
    new rpc.StreamMessageReader(child.stdout),
    new rpc.StreamMessageWriter(child.stdin));
  connection.listen();
  return connection;
}

// Raw bytes in, messages out through the library's reader.
function rawPeer(child) {
  const reader = new rpc.StreamMessageReader(child.stdout);
  const messages = [];
  const waiters = [];
  reader.listen((message) => {
    messages.push(message);
    while (waiters.length && waiters[0].count <= messages.length) waiters.shift().resolve();
  });
  return {
    messages,
    until(count) {
      if (messages.length >= count) return Promise.resolve();
      return new Promise((resolve) => waiters.push({ count, resolve }));
    },
  };
}

function frame(body) {
  const bytes = Buffer.from(typeof body === 'string' ? body : JSON.stringify(body), 'utf8');
  return Buffer.concat([Buffer.from(`Content-Length: ${bytes.length}\r\n\r\n`, 'ascii'), bytes]);
}

const initializeParams = { processId: null, rootUri: null, capabilities: {}, initializationOptions: { x: [1, 'é'] } };

async function initialize(connection) {
  const echoedParams = new Promise((resolve) => connection.onNotification('echo/initialized', resolve));
  const result = await connection.sendRequest('initialize', initializeParams);
  assert.deepEqual(result, { capabilities: { experimental: { echo: true } } });
  await connection.sendNotification('initialized', {});
  assert.deepEqual(await echoedParams, initializeParams);
}

test('handshake, requests, notifications and shutdown through the client library', async (t) => {
  const { child, exited } = start(t);
  const connection = connect(child);
  await initialize(connection);

  const text = 'h\u00e9llo \u{1D11E} "quoted" \\ \n';
  assert.deepEqual(await connection.sendRequest('echo/one', { text }), { method: 'echo/one', params: { text } });
  assert.deepEqual(await connection.sendRequest('echo/none'), { method: 'echo/none', params: null });

  const big = 'x'.repeat(6 * 1024 * 1024) + '\u00e9';
  const answer = await connection.sendRequest('echo/big', { big });
  assert.equal(answer.params.big.length, big.length);
  assert.equal(answer.params.big, big);

  const notified = new Promise((resolve) => connection.onNotification('echo/notification', resolve));
  await connection.sendNotification('custom/note', { list: [1, 2] });
  assert.deepEqual(await notified, { method: 'custom/note', params: { list: [1, 2] } });

  const [a, b, c] = await Promise.all([1, 2, 3].map((n) => connection.sendRequest('echo/many', { n })));
  assert.deepEqual([a.params.n, b.params.n, c.params.n], [1, 2, 3]);

  assert.equal(await connection.sendRequest('shutdown'), null);
  await assert.rejects(connection.sendRequest('echo/late'), (error) => {
    assert.equal(error.code, -32600);
    assert.equal(error.message, 'server is shutting down');
    assert.equal(error.data, undefined);
    return true;
  });
  // stdin stays open: the process must still end after exit.
  await connection.sendNotification('exit');
  const { code } = await exited;
  assert.equal(code, 0);
  connection.dispose();
});

test('framing from hand-made bytes: headers, splits, batching, bad bodies', async (t) => {
  const { child, exited } = start(t);
  const peer = rawPeer(child);
  const init = { jsonrpc: '2.0', id: 1, method: 'initialize', params: { capabilities: {} } };
  // Content-Type is accepted and ignored.
  const body = Buffer.from(JSON.stringify(init));
  child.stdin.write(`Content-Length: ${body.length}\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n`);
  child.stdin.write(body);
  await peer.until(1);
  assert.deepEqual(peer.messages[0], { jsonrpc: '2.0', id: 1, result: { capabilities: { experimental: { echo: true } } } });

  // A header split across writes, then two messages in one write.
  const initialized = frame({ jsonrpc: '2.0', method: 'initialized', params: {} });
  child.stdin.write(initialized.subarray(0, 7));
  await new Promise((resolve) => setTimeout(resolve, 30));
  child.stdin.write(initialized.subarray(7));
  await peer.until(2);  // echo/initialized
  child.stdin.write(Buffer.concat([
    frame({ jsonrpc: '2.0', id: 'two', method: 'a' }),
    frame({ jsonrpc: '2.0', id: 3, method: 'b', params: { k: null } }),
  ]));
  await peer.until(4);
  assert.deepEqual(peer.messages[2], { jsonrpc: '2.0', id: 'two', result: { method: 'a', params: null } });
  assert.deepEqual(peer.messages[3], { jsonrpc: '2.0', id: 3, result: { method: 'b', params: { k: null } } });

  // Malformed JSON and JSON that is no message: answered with a null id, and
  // the stream goes on.
  child.stdin.write(Buffer.concat([frame('{"jsonrpc":'), frame('[1,2]'), frame({ jsonrpc: '2.0', id: 4, method: 'c' })]));
  await peer.until(7);
  assert.equal(peer.messages[4].id, null);
  assert.equal(peer.messages[4].error.code, -32700);
  assert.equal(peer.messages[5].id, null);
  assert.equal(peer.messages[5].error.code, -32600);
  assert.deepEqual(peer.messages[6], { jsonrpc: '2.0', id: 4, result: { method: 'c', params: null } });

  // A stream closed without shutdown ends the process normally.
  child.stdin.end();
  const { code } = await exited;
  assert.equal(code, 0);
});

test('a broken header is answered and ends the stream', async (t) => {
  const { child, exited } = start(t);
  const peer = rawPeer(child);
  child.stdin.write(frame({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { capabilities: {} } }));
  child.stdin.write(frame({ jsonrpc: '2.0', method: 'initialized', params: {} }));
  child.stdin.write('Content-Length: 99999999999\r\n\r\n');
  const { code } = await exited;
  await peer.until(3);
  // The reply comes from the reader thread, so its place among the others
  // is not fixed.
  const errors = peer.messages.filter((message) => message.error);
  assert.deepEqual(errors.map((message) => [message.id, message.error.code]), [[null, -32700]]);
  // The session failed: the process says so in its status.
  assert.equal(code, 1);
});

test('requests before initialize are refused and the handshake still completes', async (t) => {
  const { child, exited } = start(t);
  const peer = rawPeer(child);
  child.stdin.write(Buffer.concat([
    frame({ jsonrpc: '2.0', id: 1, method: 'textDocument/hover', params: {} }),
    frame({ jsonrpc: '2.0', id: 2, method: 'initialize', params: { capabilities: {} } }),
    frame({ jsonrpc: '2.0', method: 'initialized', params: {} }),
    frame({ jsonrpc: '2.0', id: 3, method: 'shutdown' }),
    frame({ jsonrpc: '2.0', method: 'exit' }),
  ]));
  const { code } = await exited;
  assert.equal(code, 0);
  await peer.until(4);
  assert.deepEqual(peer.messages[0], { jsonrpc: '2.0', id: 1, error: { code: -32002, message: 'server not initialized' } });
  assert.equal(peer.messages[1].id, 2);
  assert.equal(peer.messages[2].method, 'echo/initialized');
  assert.deepEqual(peer.messages[3], { jsonrpc: '2.0', id: 3, result: null });
});

test('a handshake cut short ends the process with status 1', async (t) => {
  const { child, exited } = start(t);
  child.stdin.end();
  const { code, stderr } = await exited;
  assert.equal(code, 1);
  assert.match(stderr, /initialize handshake/);
});
