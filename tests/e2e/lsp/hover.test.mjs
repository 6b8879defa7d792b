// Hovers as a client library we did not write receives them: the exact
// markdown, never a range, and null where there is nothing to show.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { openDocument } from './lib/document.mjs';
import { initialize, startServer } from './lib/server.mjs';

const FOOTER = '\n\n---\n\n'
  + '[Go to Definition](command:editor.action.revealDefinition) \u00b7 '
  + '[Find References](command:editor.action.referenceSearch.trigger) \u00b7 '
  + '[Peek Definition](command:editor.action.peekDefinition)';

function hoverAt(connection, uri, line, character) {
  return connection.sendRequest('textDocument/hover', { textDocument: { uri }, position: { line, character } });
}

test('hover: locals, switched-off code, standard methods and documents in no project', async (t) => {
  const server = startServer(t);
  const { connection } = server;
  await initialize(connection);
  const uri = await openDocument(server, 'main.kez', [
    'fn main() {',                 // 0
    '    let x = 1;',              // 1
    '    let y = x + 1;',          // 2
    '    let v: Vec<i64> = [];',   // 3
    '    v.push(1);',              // 4
    '}',                           // 5
    '#[cfg(feature = "extra")]',   // 6
    'fn extra() {',                // 7
    '    main();',                 // 8
    '}',
    '',
  ].join('\n'));

  // The whole answer, bytes and members, for a local's use.
  assert.deepEqual(await hoverAt(connection, uri, 2, 12),
    { contents: { kind: 'markdown', value: '```kez\nlet x: i64\n```' + FOOTER } });

  const inactive = await hoverAt(connection, uri, 8, 5);
  assert.equal(inactive.range, undefined);
  assert.equal(inactive.contents.value, '```kez\n'
    + 'inactive: `#[cfg(feature = "extra")]` is false for the current project configuration'
    + '\n```' + FOOTER);

  // A standard method: its owner's place in the library as context and the
  // library's documentation after the signature.
  const push = await hoverAt(connection, uri, 4, 7);
  assert.equal(push.contents.value, '`std::vec::Vec`\n\n```kez\nfn push(&mut self, i64) -> ()\n```'
    + '\n\n---\n\nAppend `value`.' + FOOTER);

  // Between tokens with nothing to show, and a document the server never saw.
  assert.equal(await hoverAt(connection, uri, 5, 1), null);
  const unknown = pathToFileURL(join(server.tmp, 'never-opened.kez')).href;
  assert.equal(await hoverAt(connection, unknown, 0, 0), null);
});

// The standard library's structs are written by name as the program's own
// are: a literal and a pattern of one type what they bind.
test('hover: locals made by a standard struct\'s literal and pattern', async (t) => {
  const server = startServer(t);
  const { connection } = server;
  await initialize(connection);
  const uri = await openDocument(server, 'main.kez', [
    'let t = AnnotationTarget { module: "m", kind: "fn", path: [] };',  // 0
    'let e = AnnotationEntry { annotation: "R", target: t, args: HashMap::new() };',  // 1
    'match e {',  // 2
    '    AnnotationEntry { annotation: name, .. } => print("{}", name),',  // 3
    '}',
    '',
  ].join('\n'));
  const typed = (type) => `\`std::annotations::${type}\`\n\n\`\`\`kez\n`;
  assert.equal((await hoverAt(connection, uri, 1, 4)).contents.value,
    typed('AnnotationEntry') + 'let e: AnnotationEntry\n```' + FOOTER);
  assert.equal((await hoverAt(connection, uri, 1, 51)).contents.value,
    typed('AnnotationTarget') + 'let t: AnnotationTarget\n```' + FOOTER);
  assert.equal((await hoverAt(connection, uri, 3, 34)).contents.value, '```kez\nlet name: String\n```' + FOOTER);
});

// What one call gave a generic method, as the editor shows it: the hover
// on the adapter and on its consumer, and the signature help inside the
// call; and a match of `Some` and `None` typed as kezc types it.
test('hover and signature help: generic methods as the call filled them', async (t) => {
  const server = startServer(t);
  const { connection } = server;
  await initialize(connection);
  const text = [
    'let xs: Vec<i64> = [1, 2];',                                  // 0
    'let ys = xs.iter().map(|x| x > 1).collect();',                // 1
    'let m = match xs.len() { 1 => Some("a"), _ => None };',       // 2
    '',
  ].join('\n');
  const uri = await openDocument(server, 'generic.kez', text);
  const signatureOf = async (line, needle) => {
    const hover = await hoverAt(connection, uri, line, text.split('\n')[line].indexOf(needle) + 1);
    return hover.contents.value.match(/```kez\n(.*)\n```/)[1];
  };
  assert.equal(await signatureOf(1, 'map'), 'fn map(self, fn(i64) -> bool) -> Iterator<bool>');
  assert.equal(await signatureOf(1, 'collect'), 'fn collect(self) -> Vec<bool>');
  assert.equal(await signatureOf(2, 'm '), 'let m: Option<String>');
  const help = await connection.sendRequest('textDocument/signatureHelp',
    { textDocument: { uri }, position: { line: 1, character: text.split('\n')[1].indexOf('x > 1') } });
  assert.equal(help.signatures[0].label, 'fn(fn(i64) -> bool) -> Iterator<bool>');
});
