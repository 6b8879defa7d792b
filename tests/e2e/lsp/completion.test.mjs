// Completion as a client library we did not write sees it: member, type,
// keyword and attribute candidates with their kinds, sort keys and inserts;
// an edit that replaces what it completes; the incomplete list past 100
// items; resolve adding the documentation.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { openDocument } from './lib/document.mjs';
import { initialize, startServer } from './lib/server.mjs';

// The position just after the first `needle` of `text`.
function after(text, needle) {
  const at = text.indexOf(needle);
  assert.notEqual(at, -1, needle);
  const before = text.slice(0, at + needle.length).split('\n');
  return { line: before.length - 1, character: before[before.length - 1].length };
}

function offsetOf(text, { line, character }) {
  const lines = text.split('\n');
  let offset = 0;
  for (let i = 0; i < line; i++) offset += lines[i].length + 1;
  return offset + character;
}

// The text after the item's edits, applied from the last position to the
// first as a client does. The test texts are ASCII, so UTF-16 columns are
// byte columns.
function applyItem(text, item) {
  const edits = [item.textEdit, ...(item.additionalTextEdits ?? [])].filter(Boolean);
  edits.sort((a, b) => offsetOf(text, b.range.start) - offsetOf(text, a.range.start));
  for (const edit of edits) {
    text = text.slice(0, offsetOf(text, edit.range.start)) + edit.newText + text.slice(offsetOf(text, edit.range.end));
  }
  return text;
}

function itemsOf(answer) {
  return Array.isArray(answer) ? answer : answer.items;
}

const complete = (connection, uri, position) =>
  connection.sendRequest('textDocument/completion', { textDocument: { uri }, position });

test('members after a dot: fields, a method with its call snippet, postfix snippets that replace the receiver',
  async (t) => {
    const server = startServer(t);
    const { connection } = server;
    await initialize(connection);
    const text = [
      'struct P {',
      '    /// The first coordinate.',
      '    x: i64,',
      '    y: i64,',
      '}',
      'impl P {',
      '    fn len(&self, n: i64) -> i64 { n }',
      '}',
      'fn main() {',
      '    let p = P { x: 1, y: 2 };',
      '    p.',
      '}',
      '',
    ].join('\n');
    const uri = await openDocument(server, 'members.kez', text);
    const items = itemsOf(await complete(connection, uri, after(text, '    p.')));
    const byLabel = new Map(items.map((item) => [item.label, item]));

    for (const field of ['x', 'y']) {
      assert.equal(byLabel.get(field)?.kind, 5, field);
      assert.equal(byLabel.get(field).sortText, `09_${field}`);
    }
    const len = byLabel.get('len');
    assert.equal(len.kind, 2);
    assert.equal(len.insertText, 'len(${1:n: i64})$0');
    assert.equal(len.insertTextFormat, 2);
    assert.equal(len.labelDetails.detail, ' fn len(&self, n: i64) -> i64');
    assert.equal(len.labelDetails.description, 'method');

    const postfix = byLabel.get('.if');
    assert.equal(postfix.sortText, '14_.if');
    assert.equal(postfix.kind, 14);
    const applied = applyItem(text, postfix);
    // The snippet text as written, before the client expands its tab stop.
    assert.ok(applied.includes('\n    if p { $0 }\n'), applied);
    assert.ok(!applied.includes('p.'), applied);
    // Members rank before the postfix snippets, and the order is kept.
    assert.ok(items.indexOf(byLabel.get('x')) < items.indexOf(postfix));

    // Resolve adds the field's documentation as markdown; an item without
    // data, or with data naming no declaration, comes back as it was sent.
    const x = byLabel.get('x');
    assert.deepEqual(Object.keys(x.data), ['end', 'file_id', 'start']);
    const resolved = await connection.sendRequest('completionItem/resolve', x);
    assert.deepEqual(resolved.documentation, { kind: 'markdown', value: 'The first coordinate.' });
    const stale = { ...x, data: { ...x.data, start: -1 } };
    assert.deepEqual(await connection.sendRequest('completionItem/resolve', stale), stale);
    const inverted = { ...x, data: { ...x.data, start: x.data.end + 1 } };
    assert.deepEqual(await connection.sendRequest('completionItem/resolve', inverted), inverted);
  });

// Where a file is being written: at its end, inside a function whose brace
// is not closed yet, the document growing one change at a time.
test('typing at the end of a file: members, locals, a match being written and an open call', async (t) => {
  const server = startServer(t);
  const { connection } = server;
  await initialize(connection);
  const start = 'struct P { x: i64 }\nenum Sh { Dot, Pair(i64, i64) }\nfn g(a: i64, b: bool) -> i64 { a }\n' +
    'fn f(p: P, s: Sh) {\n    let total = 1;\n';
  const uri = await openDocument(server, 'typing.kez', start);
  let version = 1;
  const typed = async (tail) => {
    const text = start + tail;
    version += 1;
    await connection.sendNotification('textDocument/didChange',
      { textDocument: { uri, version }, contentChanges: [{ text }] });
    const lines = text.split('\n');
    return { line: lines.length - 1, character: lines[lines.length - 1].length };
  };
  const labels = async (tail) => itemsOf(await complete(connection, uri, await typed(tail))).map((i) => i.label);

  assert.ok((await labels('    p.')).includes('x'));
  const scope = await labels('    ');
  for (const name of ['total', 'p', 's']) assert.ok(scope.includes(name), name);
  const arms = await labels('    match s {\n        ');
  for (const name of ['Dot', 'Pair']) assert.ok(arms.includes(name), name);

  const help = await connection.sendRequest('textDocument/signatureHelp',
    { textDocument: { uri }, position: await typed('    g(total, ') });
  assert.equal(help.signatures[0].label, 'fn(a: i64, b: bool) -> i64');
  assert.equal(help.activeParameter, 1);
});

test('types after a colon, keywords at an expression start', async (t) => {
  const server = startServer(t);
  const { connection } = server;
  await initialize(connection);
  const text = 'fn main() {\n    let v: \n    let mut x = 1;\n    x = \n}\n';
  const uri = await openDocument(server, 'positions.kez', text);

  const types = itemsOf(await complete(connection, uri, after(text, 'let v: ')));
  const labels = new Set(types.map((item) => item.label));
  assert.equal(types.find((item) => item.label === 'i64')?.sortText, '09_i64');
  // Of the keyword kind only the pattern-loop snippets remain.
  assert.deepEqual(types.filter((item) => item.labelDetails?.description === 'keyword').map((item) => item.label)
    .sort(), ['if let', 'while let']);
  assert.ok(!labels.has('x'));

  const start = itemsOf(await complete(connection, uri, after(text, '    x = ')));
  const keywords = new Set(start.filter((item) => item.labelDetails?.description === 'keyword')
    .map((item) => item.label));
  assert.equal(start.find((item) => item.label === 'let')?.sortText, '49_let');
  for (const absent of ['fn', 'struct', 'use', 'pub', 'type']) assert.ok(!keywords.has(absent), absent);
  for (const present of ['let', 'if', 'match', 'return', 'true']) assert.ok(keywords.has(present), present);
});

test('a generic parameter where a type is written, and the fields of a standard struct after its dot',
  async (t) => {
    const server = startServer(t);
    const { connection } = server;
    await initialize(connection);
    const text = [
      'fn describe(entry: AnnotationEntry) {',
      '    entry.',
      '}',
      'fn first<Item>(xs: Vec<Item>) {',
      '    let v: I',
      '}',
      '',
    ].join('\n');
    const uri = await openDocument(server, 'generics.kez', text);

    const types = itemsOf(await complete(connection, uri, after(text, 'let v: I')));
    const param = types.find((item) => item.label === 'Item');
    assert.equal(param?.kind, 25);
    assert.equal(param.labelDetails.description, 'type parameter');

    const fields = itemsOf(await complete(connection, uri, after(text, '    entry.')));
    const byLabel = new Map(fields.map((item) => [item.label, item]));
    for (const field of ['annotation', 'args', 'target']) assert.equal(byLabel.get(field)?.kind, 5, field);
    assert.equal(byLabel.get('target').labelDetails.detail, ': AnnotationTarget');
  });

test('attribute names on a struct: the built-in ones and the annotations that may target it', async (t) => {
  const server = startServer(t);
  const { connection } = server;
  await initialize(connection);
  const text = [
    '#[targets(struct)]',
    'annotation tag(name: String);',
    '#[targets(function)]',
    'annotation only_fns();',
    '#[]',  // the client closed the bracket
    'struct S {}',
    '',
  ].join('\n');
  const uri = await openDocument(server, 'attrs.kez', text);
  const items = itemsOf(await complete(connection, uri, { line: 4, character: 2 }));
  assert.deepEqual(items.map((item) => item.label).sort(), ['cfg', 'cfg_attr', 'tag']);
  const tag = items.find((item) => item.label === 'tag');
  assert.equal(tag.kind, 8);
  assert.equal(tag.labelDetails.detail, ': annotation tag(name: String)');
  assert.equal(tag.sortText, '99_tag');
});

test('past 100 items the list is marked incomplete and still holds every item', async (t) => {
  const server = startServer(t);
  const { connection } = server;
  await initialize(connection);
  // Each struct's fields and the five postfix snippets.
  const fields = (n) => Array.from({ length: n }, (_, i) => `    f${i}: i64,`).join('\n');
  const text = `struct A {\n${fields(95)}\n}\nstruct B {\n${fields(96)}\n}\n` +
    'fn one(a: A) {\n    a.\n}\nfn other(b: B) {\n    b.\n}\n';
  const uri = await openDocument(server, 'many.kez', text);

  const hundred = await complete(connection, uri, after(text, '    a.'));
  assert.ok(Array.isArray(hundred));
  assert.equal(hundred.length, 100);
  const more = await complete(connection, uri, after(text, '    b.'));
  assert.equal(more.isIncomplete, true);
  assert.equal(more.items.length, 101);

  const unknown = pathToFileURL(join(server.tmp, 'never-opened.kez')).href;
  assert.deepEqual(await complete(connection, unknown, { line: 0, character: 0 }), []);
});
