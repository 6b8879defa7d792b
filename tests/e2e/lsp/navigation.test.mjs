// References, definitions, highlights, rename and code lenses as a real
// client sees them, and a references request the client cancels.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import rpc from 'vscode-jsonrpc/node.js';
import { makeTree, rangeIn } from './lib/document.mjs';
import { errorOf, initialize, startServer } from './lib/server.mjs';
import { until } from './lib/wait.mjs';

const text = [
  'pub fn counter() {}',                              // 0
  'struct Lonely {}',                                 // 1
  'trait Shape { fn area(&self) -> i64; }',           // 2
  'struct Sq {}',                                     // 3
  'impl Shape for Sq { fn area(&self) -> i64 { 1 } }', // 4
  'impl Shape for Lonely { fn area(&self) -> i64 { 2 } }', // 5
  'fn main() {',                                      // 6
  '    let value = 1;',                               // 7
  '    let twice = value + value;',                   // 8
  '    counter = main;',                              // 9
  '    let again = counter;',                         // 10
  '    print("done");',                               // 11
  '}',                                                // 12
  '',
].join('\n');

const rangeOf = (line, needle, nth = 0) => rangeIn(text, line, needle, nth);

test('references, definition, highlights, rename and lenses of one document', async (t) => {
  const server = startServer(t);
  const connection = server.connection;
  await initialize(connection, { workspaceFolders: null });
  const uri = pathToFileURL(join(makeTree(t), 'main.kez')).href;
  await connection.sendNotification('textDocument/didOpen', {
    textDocument: { uri, languageId: 'kez', version: 1, text },
  });
  const textDocument = { uri };
  const at = (line, needle, nth = 0) => ({ textDocument, position: rangeOf(line, needle, nth).start });

  const local = at(8, 'value');
  const withDeclaration = await connection.sendRequest('textDocument/references',
    { ...local, context: { includeDeclaration: true } });
  assert.deepEqual(withDeclaration, [
    { uri, range: rangeOf(7, 'value') },
    { uri, range: rangeOf(8, 'value') },
    { uri, range: rangeOf(8, 'value', 1) },
  ]);
  const without = await connection.sendRequest('textDocument/references',
    { ...local, context: { includeDeclaration: false } });
  assert.equal(without.length, 2);

  const print = at(11, 'print');
  const builtin = await connection.sendRequest('textDocument/definition',
    { textDocument, position: { line: 11, character: print.position.character + 2 } });
  const stdDir = pathToFileURL(join(realpathSync(server.tmp), 'kez-std', 'v1')).href;
  assert.ok(builtin && builtin.uri.startsWith(`${stdDir}/`), JSON.stringify(builtin));

  // Declared, assigned once, read once: text, write, read.
  const highlights = await connection.sendRequest('textDocument/documentHighlight', at(10, 'counter'));
  assert.deepEqual(highlights.map((h) => h.kind), [1, 3, 2]);
  assert.deepEqual(highlights.map((h) => h.range), [rangeOf(0, 'counter'), rangeOf(9, 'counter'), rangeOf(10, 'counter')]);

  const refused = await errorOf(connection.sendRequest('textDocument/rename', { ...local, newName: '1x' }));
  assert.deepEqual(refused, { code: -32602, message: 'cannot rename at this position', data: undefined });
  // `main` is read inside the local's reach, so it would come to mean the local.
  const taken = await errorOf(connection.sendRequest('textDocument/rename', { ...local, newName: 'main' }));
  assert.deepEqual(taken, {
    code: -32602,
    message: 'cannot rename to `main`: that name is already in use where the renamed name is visible',
    data: undefined,
  });
  const renamed = await connection.sendRequest('textDocument/rename', { ...local, newName: '_' });
  assert.equal(renamed.changes[uri].length, 3);
  assert.ok(renamed.changes[uri].every((edit) => edit.newText === '_'));

  const lenses = await connection.sendRequest('textDocument/codeLens', { textDocument });
  const titleAt = (line, needle) => lenses.find((lens) =>
    lens.range.start.line === line && lens.range.start.character === rangeOf(line, needle).start.character)?.command;
  assert.deepEqual(titleAt(6, 'main'), { title: '1 reference(s)', command: '' });
  assert.deepEqual(titleAt(4, 'area'), { title: '0 reference(s)', command: '' });
  assert.deepEqual(titleAt(1, 'Lonely'), { title: '1 impl(s)', command: '' });
  assert.deepEqual(titleAt(2, 'Shape'), { title: '2 impl(s)', command: '' });
  assert.ok(lenses.every((lens) => lens.range.start.line !== 3 || lens.command.title === '1 impl(s)'));
});

test('a struct without impls and a function nobody names', async (t) => {
  const server = startServer(t);
  await initialize(server.connection, { workspaceFolders: null });
  const uri = pathToFileURL(join(makeTree(t), 'main.kez')).href;
  await server.connection.sendNotification('textDocument/didOpen', {
    textDocument: { uri, languageId: 'kez', version: 1, text: 'struct Point {}\nfn unused() {}\n' },
  });
  const lenses = await server.connection.sendRequest('textDocument/codeLens', { textDocument: { uri } });
  assert.deepEqual(lenses.map((lens) => lens.command.title), ['struct', '0 reference(s)']);
});

// The project is on disk and not open, so nothing has indexed it yet: the
// references job has the whole index to build when the cancel comes.
test('a references request the client cancels is answered as cancelled', async (t) => {
  const dir = makeTree(t);
  const lines = ['fn f0() {}'];
  for (let i = 1; i < 3000; i++) lines.push(`fn f${i}() { f${i - 1}(); }`);
  writeFileSync(join(dir, 'main.kez'), `${lines.join('\n')}\n`);
  const server = startServer(t);
  await initialize(server.connection, { workspaceFolders: [{ uri: pathToFileURL(dir).href, name: 'w' }] });
  await until('the scan', () => server.stderr().includes('kez-lsp: indexed 1 source(s)'), () => server.stderr());
  const source = new rpc.CancellationTokenSource();
  const pending = server.connection.sendRequest('textDocument/references', {
    textDocument: { uri: pathToFileURL(join(dir, 'main.kez')).href },
    position: { line: 0, character: 3 },
    context: { includeDeclaration: true },
  }, source.token);
  source.cancel();
  const error = await errorOf(pending);
  assert.deepEqual(error, { code: -32800, message: 'request cancelled', data: undefined });
});

// kezc looks a bare name up in the module that writes it, then in the
// root; a module in between (here `a`, the parent of `a::b`) is not
// searched, and what the root imports serves the root alone.
test('a bare name in a nested module reaches its own module and the root, not its parent', async (t) => {
  const files = {
    'main.kez': 'use a::helper;\npub fn top() -> i64 { 1 }\nprint("{}", a::b::f());\n',
    'a.kez': 'pub fn helper() -> i64 { 2 }\npub fn mid() -> i64 { 3 }\n',
    'a/b.kez': 'pub fn f() -> i64 {\n    helper() + mid() + top() + a::mid()\n}\n',
  };
  const dir = makeTree(t, files);
  const server = startServer(t);
  await initialize(server.connection, { workspaceFolders: [{ uri: pathToFileURL(dir).href, name: 'w' }] });
  await until('the scan', () => server.stderr().includes('kez-lsp: indexed 3 source(s)'), () => server.stderr());
  const uri = pathToFileURL(join(dir, 'a/b.kez')).href;
  await server.connection.sendNotification('textDocument/didOpen',
    { textDocument: { uri, languageId: 'kez', version: 1, text: files['a/b.kez'] } });
  const line = files['a/b.kez'].split('\n')[1];
  const at = (needle, nth = 0) => {
    let character = line.indexOf(needle);
    for (let i = 0; i < nth; i++) character = line.indexOf(needle, character + 1);
    return { textDocument: { uri }, position: { line: 1, character } };
  };
  const definition = (needle, nth) => server.connection.sendRequest('textDocument/definition', at(needle, nth));
  const hover = (needle, nth) => server.connection.sendRequest('textDocument/hover', at(needle, nth));

  // Imported by the root, and declared in the parent: neither is in reach.
  assert.equal(await definition('helper'), null);
  assert.equal(await hover('helper'), null);
  assert.equal(await definition('mid'), null);
  assert.equal(await hover('mid'), null);
  // Declared at the root, and the parent's item by its path.
  const mainUri = pathToFileURL(join(dir, 'main.kez')).href;
  assert.deepEqual(await definition('top'),
    { uri: mainUri, range: { start: { line: 1, character: 7 }, end: { line: 1, character: 10 } } });
  const aUri = pathToFileURL(join(dir, 'a.kez')).href;
  assert.deepEqual(await definition('mid', 1),
    { uri: aUri, range: { start: { line: 1, character: 7 }, end: { line: 1, character: 10 } } });
  assert.match((await hover('top')).contents.value, /fn top\(\) -> i64/);
});

// What kezc refuses, the editor does not lead to: `self::` names no module,
// and a method without `pub` is called only from its own module. What it
// accepts stays quiet: `let o = None;` is an option, and a `mut` that a
// mutating call through a field needs is no warning.
test('paths through self, private methods, a None in a let and a mut kept by a field', async (t) => {
  const files = {
    'main.kez': [
      'use self::a::b::mk;',                        // 0
      'let s = a::b::mk();',                        // 1
      'print("{}", self::a::b::mk().shown());',     // 2
      'print("{}", s.hidden());',                   // 3
      'let mut o = None;',                          // 4
      'o = Some(1);',                               // 5
      'let mut bag = a::b::mk();',                  // 6
      'bag.items.push(1);',                         // 7
      'print("{} {}", o.unwrap_or(0), bag.items.len());', // 8
      's.',                                         // 9
      '',
    ].join('\n'),
    'a/b.kez': [
      'pub struct S { items: Vec<i64> }',
      'impl S {',
      '    fn hidden(&self) -> i64 { 1 }',
      '    pub fn shown(&self) -> i64 { self.hidden() }',
      '}',
      'pub fn mk() -> S { S { items: [] } }',
      '',
    ].join('\n'),
  };
  const dir = makeTree(t, files);
  const server = startServer(t);
  const { connection } = server;
  const published = new Map();
  connection.onNotification('textDocument/publishDiagnostics', (params) => published.set(params.uri, params));
  await initialize(connection, { workspaceFolders: [{ uri: pathToFileURL(dir).href, name: 'w' }] });
  await until('the scan', () => server.stderr().includes('kez-lsp: indexed 2 source(s)'), () => server.stderr());
  const uri = pathToFileURL(join(dir, 'main.kez')).href;
  await connection.sendNotification('textDocument/didOpen',
    { textDocument: { uri, languageId: 'kez', version: 1, text: files['main.kez'] } });
  const lines = files['main.kez'].split('\n');
  const at = (line, needle) => ({ textDocument: { uri }, position: { line, character: lines[line].indexOf(needle) } });

  // kezc: cannot resolve name `self::a::b::mk`. Nothing to go to.
  assert.equal(await connection.sendRequest('textDocument/definition', at(0, 'mk')), null);
  assert.equal(await connection.sendRequest('textDocument/definition', at(2, 'mk')), null);
  assert.equal(await connection.sendRequest('textDocument/hover', at(2, 'mk')), null);

  await until('the publication', () => published.has(uri));
  const diagnostics = published.get(uri).diagnostics.map((d) => `${d.range.start.line} ${d.code} ${d.message}`);
  assert.deepEqual(diagnostics, [
    '0 E0100 cannot resolve name `self::a::b::mk`',
    '2 E0100 cannot resolve name `self::a::b::mk`',
    '3 E0102 `hidden` is private to module `a::b`',
    '10 E0001 parse error: expected identifier, found `<eof>`',
  ]);

  const hover = await connection.sendRequest('textDocument/hover', at(4, 'o'));
  assert.match(hover.contents.value, /let o: Option<\?>/);

  const completion = await connection.sendRequest('textDocument/completion',
    { textDocument: { uri }, position: { line: 9, character: 2 } });
  const labels = (completion.items ?? completion).map((item) => item.label);
  assert.ok(labels.includes('shown') && labels.includes('items'), JSON.stringify(labels));
  assert.ok(!labels.includes('hidden'), JSON.stringify(labels));
});
