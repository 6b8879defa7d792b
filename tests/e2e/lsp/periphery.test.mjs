// Requests that change text without asking the analysis, through a client
// library we did not write: formatting, range and on-type formatting, and
// the search-and-replace command.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { openDocument } from './lib/document.mjs';
import { errorOf, initialize, startServer } from './lib/server.mjs';

const options = { tabSize: 4, insertSpaces: true };

test('formatting answers one whole-document edit, or null when there is nothing to do', async (t) => {
  const server = startServer(t);
  const { connection } = server;
  await initialize(connection);
  const formatted = 'fn main() {\n    let x = 1;\n}\n';
  const messy = 'fn main(){let x=1;}\n';
  const tidy = await openDocument(server, 'tidy.kez', formatted);
  const untidy = await openDocument(server, 'untidy.kez', messy);
  const broken = await openDocument(server, 'broken.kez', 'fn main( {\n');

  assert.equal(await connection.sendRequest('textDocument/formatting', { textDocument: { uri: tidy }, options }), null);
  assert.equal(await connection.sendRequest('textDocument/formatting', { textDocument: { uri: broken }, options }), null);
  const whole = [{ range: { start: { line: 0, character: 0 }, end: { line: 1, character: 0 } }, newText: formatted }];
  assert.deepEqual(await connection.sendRequest('textDocument/formatting', { textDocument: { uri: untidy }, options }),
    whole);

  // A small range formats the whole document; a range after the end, nothing.
  const range = (line, character) => ({ start: { line, character }, end: { line, character: character + 3 } });
  assert.deepEqual(await connection.sendRequest('textDocument/rangeFormatting',
    { textDocument: { uri: untidy }, range: range(0, 10), options }), whole);
  assert.equal(await connection.sendRequest('textDocument/rangeFormatting',
    { textDocument: { uri: untidy }, range: range(4, 0), options }), null);

  // A document the server has never seen has nothing to format.
  const unknown = pathToFileURL(join(server.tmp, 'never-opened.kez')).href;
  assert.equal(await connection.sendRequest('textDocument/formatting', { textDocument: { uri: unknown }, options }),
    null);
});

test('on-type formatting after a line feed continues doc comments and indents after a brace', async (t) => {
  const server = startServer(t);
  const { connection } = server;
  await initialize(connection);
  const uri = await openDocument(server, 'typing.kez', 'struct P {}\n    /// doc\n\n    fn f() {\n\n');
  const onType = (line, character, ch) => connection.sendRequest('textDocument/onTypeFormatting',
    { textDocument: { uri }, position: { line, character }, ch, options });
  const insertAt = (line, newText) =>
    [{ range: { start: { line, character: 0 }, end: { line, character: 0 } }, newText }];

  assert.deepEqual(await onType(1, 11, '\n'), insertAt(2, '/// '));
  assert.deepEqual(await onType(3, 12, '\n'), insertAt(4, '        '));
  assert.equal(await onType(1, 11, ';'), null);
  assert.equal(await onType(0, 5, '\n'), null);
});

test('kez.ssr replaces exact text in the files the server knows', async (t) => {
  const server = startServer(t);
  const { connection } = server;
  await initialize(connection);
  const uri = await openDocument(server, 'ssr.kez', 'aaa\n');
  const many = await openDocument(server, 'many.kez', 'zqz\n'.repeat(150));
  const ssr = (...args) => connection.sendRequest('workspace/executeCommand', { command: 'kez.ssr', arguments: args });

  const edit = await ssr('aa', 'b');
  assert.deepEqual(edit.changes[uri],
    [{ range: { start: { line: 0, character: 0 }, end: { line: 0, character: 2 } }, newText: 'b' }]);
  assert.equal(edit.documentChanges, undefined);

  const capped = await ssr('zqz', 'y');
  assert.equal(capped.changes[many].length, 101);
  assert.deepEqual(capped.changes[many][100].range,
    { start: { line: 100, character: 0 }, end: { line: 100, character: 3 } });

  for (const args of [['x', ''], ['', 'x'], [1, 'x']]) {
    assert.deepEqual(await errorOf(ssr(...args)),
      { code: -32602, message: 'SSR: pattern and replacement must be non-empty', data: undefined }, JSON.stringify(args));
  }
  assert.equal(await ssr('aa'), null);
  assert.equal(await ssr('no such text anywhere \u2603', 'x'), null);
  assert.equal(await connection.sendRequest('workspace/executeCommand', { command: 'kez.other', arguments: ['aa', 'b'] }),
    null);
});

test('code actions: the unused-variable fix for a published warning, missing match arms, a trailing comma', async (t) => {
  const server = startServer(t);
  const { connection } = server;
  await initialize(connection);
  const text = [
    'enum C { A, B }',
    'fn f(c: C) {',
    '    match c {}',
    '}',
    'fn main() {',
    '    let count = 1;',
    '    f(C::A,);',
    '}',
    'fn g(c: C) -> i64 { match c { C::A => 1, _ => 2 } }',
    '',
  ].join('\n');
  const name = 'actions.kez';
  const published = new Promise((resolve) => {
    connection.onNotification('textDocument/publishDiagnostics', (params) => {
      if (params.uri.endsWith(name)) resolve(params.diagnostics);
    });
  });
  const uri = await openDocument(server, name, text);
  const unused = (await published).find((d) => d.code === 'W0300');
  assert.ok(unused, 'a W0300 warning for `count`');
  const point = (line, character) => ({ start: { line, character }, end: { line, character } });
  const actions = (range, diagnostics = []) =>
    connection.sendRequest('textDocument/codeAction', { textDocument: { uri }, range, context: { diagnostics } });

  assert.deepEqual(await actions(unused.range, [unused]), [{
    title: 'Rename to `_count` (suppress warning)',
    kind: 'quickfix',
    diagnostics: [unused],
    isPreferred: true,
    edit: { changes: { [uri]: [{ range: unused.range, newText: '_count' }] } },
  }]);
  // A code sent as a number is not the lint's code.
  assert.deepEqual(await actions(unused.range, [{ ...unused, code: 300 }]), []);

  assert.deepEqual(await actions(point(2, 6)), [{
    title: 'Fill match arms (2 missing)',
    kind: 'quickfix',
    edit: { changes: { [uri]: [{ range: point(2, 13), newText: '\n        C::A => todo(),\n        C::B => todo(),\n    ' }] } },
  }]);
  assert.deepEqual(await actions(point(6, 10)), [{
    title: 'Remove trailing comma',
    kind: 'refactor.rewrite',
    edit: { changes: { [uri]: [{ range: { start: { line: 6, character: 10 }, end: { line: 6, character: 11 } }, newText: '' }] } },
  }]);
  // A catch-all arm already takes every value: arms filled in above it would take its values.
  assert.deepEqual(await actions(point(8, 22)), []);
  const unknown = pathToFileURL(join(server.tmp, 'never-opened.kez')).href;
  assert.equal(await connection.sendRequest('textDocument/codeAction',
    { textDocument: { uri: unknown }, range: point(0, 0), context: { diagnostics: [] } }), null);
});

test('type hierarchy: a struct is a type item, a trait lists its implementing types', async (t) => {
  const server = startServer(t);
  const { connection } = server;
  await initialize(connection);
  const uri = await openDocument(server, 'types.kez', [
    'trait Display {}',
    'trait Shape {}',
    'struct Point {}',
    'impl Display for Point {}',
    'impl Shape for Vec<Point> {}',
    'impl Shape for Point {}',
    '',
  ].join('\n'));
  const prepare = (line, character) => connection.sendRequest('textDocument/prepareTypeHierarchy',
    { textDocument: { uri }, position: { line, character } });
  const name = (line, start, end) => ({ start: { line, character: start }, end: { line, character: end } });

  const [point] = await prepare(2, 8);
  assert.equal(point.kind, 23);
  assert.deepEqual(point.selectionRange, name(2, 7, 12));
  assert.deepEqual(Object.keys(point.data), ['project', 'target']);
  const [shape] = await prepare(1, 7);
  const subtypes = await connection.sendRequest('typeHierarchy/subtypes', { item: shape });
  assert.deepEqual(subtypes.map((item) => [item.name, item.kind]), [['Point', 23]]);
  // Through the impl: every trait of `Point`, as interfaces.
  const [impl] = await prepare(3, 19);
  const supertypes = await connection.sendRequest('typeHierarchy/supertypes', { item: impl });
  assert.deepEqual(supertypes.map((item) => [item.name, item.kind]), [['Display', 11], ['Shape', 11]]);

  for (const target of [-1, 1.5]) {
    const sent = { ...shape, data: { project: shape.data.project, target } };
    assert.deepEqual(await connection.sendRequest('typeHierarchy/subtypes', { item: sent }), []);
  }
});

test('call hierarchy: a method is a function item whose callers carry their call sites', async (t) => {
  const server = startServer(t);
  const { connection } = server;
  await initialize(connection);
  const uri = await openDocument(server, 'calls.kez', [
    'struct P {}',
    'impl P { fn area(&self) -> i64 { 1 } }',
    'fn main() {',
    '    let p = P {};',
    '    p.area();',
    '    p.area();',
    '}',
    '',
  ].join('\n'));
  const at = (method, line, character) => connection.sendRequest(method,
    { textDocument: { uri }, position: { line, character } });
  const range = (line, start, end) => ({ start: { line, character: start }, end: { line, character: end } });

  const [area] = await at('textDocument/prepareCallHierarchy', 1, 14);
  assert.equal(area.kind, 12);
  assert.deepEqual(Object.keys(area.data), ['project', 'target']);
  assert.equal(area.data.project, 0);
  assert.ok(Number.isInteger(area.data.target) && area.data.target >= 0);
  assert.equal(await at('textDocument/prepareTypeHierarchy', 1, 14), null);
  // A struct is a type item and no call item.
  assert.equal(await at('textDocument/prepareCallHierarchy', 0, 8), null);
  assert.equal((await at('textDocument/prepareTypeHierarchy', 0, 8)).length, 1);

  const incoming = await connection.sendRequest('callHierarchy/incomingCalls', { item: area });
  assert.deepEqual(incoming.map((call) => [call.from.name, call.fromRanges]),
    [['main', [range(4, 6, 10), range(5, 6, 10)]]]);
  const outgoing = await connection.sendRequest('callHierarchy/outgoingCalls', { item: incoming[0].from });
  assert.deepEqual(outgoing.map((call) => [call.to.name, call.fromRanges.length]), [['area', 2]]);

  const stale = { ...area, data: { project: 0, target: -1 } };
  assert.deepEqual(await connection.sendRequest('callHierarchy/incomingCalls', { item: stale }), []);
  assert.deepEqual(await connection.sendRequest('typeHierarchy/supertypes', { item: stale }), []);
});

test('code actions: an assignment to an immutable variable adds `mut` where it is declared', async (t) => {
  const server = startServer(t);
  const { connection } = server;
  await initialize(connection);
  const name = 'mut.kez';
  const published = new Promise((resolve) => {
    connection.onNotification('textDocument/publishDiagnostics', (params) => {
      if (params.uri.endsWith(name)) resolve(params.diagnostics);
    });
  });
  const uri = await openDocument(server, name, 'fn main() {\n    let total = 1;\n    total = 2;\n}\n');
  const assigned = (await published).find((d) => d.code === 'E0212');
  assert.ok(assigned, 'an E0212 error for the assignment');
  const declared = { start: { line: 1, character: 8 }, end: { line: 1, character: 8 } };
  assert.deepEqual(await connection.sendRequest('textDocument/codeAction',
    { textDocument: { uri }, range: assigned.range, context: { diagnostics: [assigned] } }), [{
    title: 'Add `mut` to variable',
    kind: 'quickfix',
    diagnostics: [assigned],
    isPreferred: true,
    edit: { changes: { [uri]: [{ range: declared, newText: 'mut ' }] } },
  }]);
});
