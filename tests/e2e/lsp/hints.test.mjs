// Inlay hints, signature help, the document outline and doc-comment links as
// a client library we did not write sends and reads them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openDocument } from './lib/document.mjs';
import { initialize, startServer } from './lib/server.mjs';

test('inlay hints: the inferred type after a binding, as label parts', async (t) => {
  const server = startServer(t);
  const { connection } = server;
  const init = await initialize(connection);
  assert.equal(init.capabilities.inlayHintProvider, true);
  const uri = await openDocument(server, 'hints.kez', 'fn main() {\n    let x = 1;\n    let y: i64 = 2;\n}\n');

  const hints = await connection.sendRequest('textDocument/inlayHint',
    { textDocument: { uri }, range: { start: { line: 0, character: 0 }, end: { line: 4, character: 0 } } });
  assert.equal(hints.length, 1, JSON.stringify(hints));
  const [hint] = hints;
  assert.deepEqual(hint.position, { line: 1, character: 9 });
  assert.equal(hint.kind, 1);
  assert.equal(hint.paddingLeft, true);
  assert.deepEqual(hint.label.map((part) => part.value), [': ', 'i64']);
  assert.deepEqual(hint.label[0], { value: ': ' });
  assert.deepEqual(hint.label[1].tooltip, { kind: 'markdown', value: '```kez\ni64\n```' });
});

test('signature help: the parameter being written, null outside a call', async (t) => {
  const server = startServer(t);
  const { connection } = server;
  await initialize(connection);
  const uri = await openDocument(server, 'sig.kez',
    'fn f(a: i64, b: i64) -> i64 { a + b }\nfn main() {\n    f(a, b);\n}\n');
  const at = (character) => connection.sendRequest('textDocument/signatureHelp',
    { textDocument: { uri }, position: { line: 2, character } });

  const second = await at(10);  // f(a, b|)
  assert.equal(second.activeSignature, 0);
  assert.equal(second.activeParameter, 1);
  assert.equal(second.signatures.length, 1);
  assert.equal(second.signatures[0].label, 'fn(a: i64, b: i64) -> i64');
  assert.deepEqual(second.signatures[0].parameters, [{ label: 'a: i64' }, { label: 'b: i64' }]);
  assert.equal((await at(6)).activeParameter, 0);  // f(|a, b)
  assert.equal(await at(0), null);
});

test('document symbols: one symbol for a struct, its impl not listed', async (t) => {
  const server = startServer(t);
  const { connection } = server;
  await initialize(connection);
  const uri = await openDocument(server, 'symbols.kez', 'struct P { x: i64 }\nimpl P { fn m(&self) {} }\n');
  const symbols = await connection.sendRequest('textDocument/documentSymbol', { textDocument: { uri } });
  assert.equal(symbols.length, 1, JSON.stringify(symbols));
  assert.equal(symbols[0].name, 'P');
  assert.equal(symbols[0].kind, 23);
  assert.equal('children' in symbols[0], false);
  assert.deepEqual(symbols[0].selectionRange, { start: { line: 0, character: 7 }, end: { line: 0, character: 8 } });
});

test('document links: bracketed paths in doc comments', async (t) => {
  const server = startServer(t);
  const { connection } = server;
  await initialize(connection);
  const uri = await openDocument(server, 'links.kez',
    '/// See [docs/guide.md] and [x]\n// [not] a doc comment\n/// [two words] []\nfn f() {}\n');
  const links = await connection.sendRequest('textDocument/documentLink', { textDocument: { uri } });
  assert.deepEqual(links, [
    { range: { start: { line: 0, character: 8 }, end: { line: 0, character: 23 } }, target: 'file:///docs/guide.md' },
    { range: { start: { line: 0, character: 28 }, end: { line: 0, character: 31 } }, target: 'file:///x' },
  ]);
});
