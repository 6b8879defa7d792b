// Hand-made byte streams into the real server, not through the client
// library's writer: header variants, frames split or batched across writes,
// a message of several megabytes, bad bodies, and the ways a stream ends.
// Answers are read by the library's reader; every wait is for a message.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { frame, rawPeer, startServer } from './lib/server.mjs';

const uri = 'file:///raw-streams/main.kez';
const initialize = { jsonrpc: '2.0', id: 1, method: 'initialize', params: { processId: null, rootUri: null, capabilities: {} } };
const initialized = { jsonrpc: '2.0', method: 'initialized', params: {} };
const request = (id, method, params) => ({ jsonrpc: '2.0', id, method, ...(params === undefined ? {} : { params }) });
const notification = (method, params) => ({ jsonrpc: '2.0', method, params });
const didOpen = (text) => notification('textDocument/didOpen', { textDocument: { uri, languageId: 'kez', version: 1, text } });
const symbols = (id) => request(id, 'textDocument/documentSymbol', { textDocument: { uri } });

// A raw server whose requests count for the end-of-test checks.
function start(t) {
  const server = startServer(t, { raw: true });
  const peer = rawPeer(server);
  const write = (...parts) => {
    for (const part of parts) if (typeof part === 'object' && !Buffer.isBuffer(part)) server.ledger.sent(part);
    server.child.stdin.write(Buffer.concat(parts.map((part) => (Buffer.isBuffer(part) ? part : frame(part)))));
  };
  return { server, peer, write };
}

const published = (peer) => peer.next((message) => message.method === 'textDocument/publishDiagnostics');

test('a Content-Type header, a header split across writes, two messages in one write', async (t) => {
  const { server, peer, write } = start(t);
  const body = Buffer.from(JSON.stringify(initialize));
  server.ledger.sent(initialize);
  server.child.stdin.write(Buffer.concat([
    Buffer.from(`Content-Length: ${body.length}\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n`),
    body,
  ]));
  assert.equal((await peer.answerTo(1)).result.capabilities.textDocumentSync, 1);

  // The second request's header is cut inside its name; once the first is
  // answered the server has read up to the cut, and the rest follows.
  const split = frame(symbols(3));
  server.ledger.sent(symbols(3));
  write(initialized, didOpen('fn main() {}\n'), symbols(2), split.subarray(0, 9));
  assert.deepEqual((await peer.answerTo(2)).result.map((symbol) => symbol.name), ['main']);
  write(split.subarray(9));
  assert.deepEqual((await peer.answerTo(3)).result.map((symbol) => symbol.name), ['main']);

  // Two requests in one write are both answered.
  write(symbols(4), request(5, 'workspace/symbol', { query: 'main' }));
  assert.ok(Array.isArray((await peer.answerTo(4)).result));
  assert.ok(Array.isArray((await peer.answerTo(5)).result));
});

test('a document of several megabytes arrives whole', async (t) => {
  const { peer, write } = start(t);
  // The type mismatch sits after the long literal: its position is only
  // right when every byte before it was read.
  const filler = 'x'.repeat(5 * 1024 * 1024);
  const text = `fn main() {\n    let s = "${filler}";\n    let y: i64 = true;\n}\n`;
  write(initialize, initialized, didOpen(text));
  assert.equal((await peer.answerTo(1)).error, undefined);
  const { params } = await published(peer);
  const mismatch = params.diagnostics.filter((diagnostic) => diagnostic.code === 'E0200');
  assert.equal(mismatch.length, 1, JSON.stringify(params.diagnostics));
  assert.equal(mismatch[0].range.start.line, 2);
  write(symbols(2));
  assert.deepEqual((await peer.answerTo(2)).result.map((symbol) => symbol.name), ['main']);
});

test('bad bodies are answered with a null id and the stream goes on; a broken header ends it', async (t) => {
  const { server, peer, write } = start(t);
  write(initialize, initialized, Buffer.from(frame('{"jsonrpc":')), Buffer.from(frame('[1,2]')), symbols(2));
  await peer.answerTo(2);
  const replies = peer.messages.filter((message) => message.id === null);
  assert.deepEqual(replies.map((message) => message.error.code), [-32700, -32600]);

  write(Buffer.from('Content-Length: 12x\r\n\r\n'));
  const broken = await peer.next((message) => message.id === null && /^broken message header: /.test(message.error.message));
  assert.equal(broken.error.code, -32700);
  // The session failed: the client's stream cannot be read past the header.
  assert.equal((await server.exited).code, 1);
  assert.match(server.stderr(), /kez-lsp: io threads join: broken message header: /);
});

test('input closed without shutdown: what was asked is answered, then status 0', async (t) => {
  const { server, peer, write } = start(t);
  write(initialize, initialized, didOpen('fn main() { let a = 1; }\n'), request(2, 'textDocument/hover',
    { textDocument: { uri }, position: { line: 0, character: 16 } }), symbols(3));
  server.child.stdin.end();
  assert.equal((await server.exited).code, 0);
  await Promise.all([peer.answerTo(2), peer.answerTo(3)]);
  assert.ok(server.stderr().endsWith('kez-lsp: shutdown complete\n'), server.stderr());
});

test('shutdown and exit in one write end the process while its input stays open', async (t) => {
  const { server, peer, write } = start(t);
  write(initialize, initialized, didOpen('fn main() {}\n'), symbols(2), request(3, 'shutdown'),
    request(4, 'textDocument/hover', { textDocument: { uri }, position: { line: 0, character: 3 } }),
    notification('exit', null));
  assert.equal((await server.exited).code, 0);
  assert.equal(server.child.stdin.writableEnded, false);
  assert.deepEqual((await peer.answerTo(3)).result, null);
  assert.deepEqual((await peer.answerTo(4)).error, { code: -32600, message: 'server is shutting down' });
  await peer.answerTo(2);
});
