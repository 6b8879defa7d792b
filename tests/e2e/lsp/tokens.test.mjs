// The shape of a document as a client library we did not write reads it:
// semantic tokens decoded with the legend the server announced, folding
// ranges from the text, selection ranges from the syntax tree.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import protocol from 'vscode-languageserver-protocol/node.js';
import { decodeTokens, openDocument } from './lib/document.mjs';
import { initialize, startServer } from './lib/server.mjs';

test('folding: brace blocks over several lines and runs of doc comments', async (t) => {
  const server = startServer(t);
  const { connection } = server;
  await initialize(connection);
  const uri = await openDocument(server, 'fold.kez', [
    '/// A point.',           // 0
    '/// With two fields.',   // 1
    'fn main() {',            // 2
    '    let s = "{";',       // 3: a brace in a string still opens
    '    if s == "" { }',     // 4: one line, no fold
    '}',                      // 5
    '}',                      // 6: the `{` of line 3 closes here
    '/// lone',               // 7
    'fn g() {}',
    '',
  ].join('\n'));

  const folds = await connection.sendRequest('textDocument/foldingRange', { textDocument: { uri } });
  assert.deepEqual(folds, [
    { startLine: 3, startCharacter: 13, endLine: 5, endCharacter: 1, kind: 'region' },
    { startLine: 2, startCharacter: 10, endLine: 6, endCharacter: 1, kind: 'region' },
    { startLine: 0, endLine: 1, endCharacter: 80, kind: 'comment' },
  ]);

  const unknown = pathToFileURL(join(server.tmp, 'never-opened.kez')).href;
  assert.equal(await connection.sendRequest('textDocument/foldingRange', { textDocument: { uri: unknown } }), null);
});

test('selection ranges: from the node around the cursor out to the whole file', async (t) => {
  const server = startServer(t);
  const { connection } = server;
  await initialize(connection);
  const text = 'fn main() {\n    let total = first + second;\n}\n';
  const uri = await openDocument(server, 'select.kez', text);

  const [inside, ...rest] = await connection.sendRequest('textDocument/selectionRange',
    { textDocument: { uri }, positions: [{ line: 1, character: 27 }] });
  assert.equal(rest.length, 0);
  const chain = [];
  for (let s = inside; s; s = s.parent) chain.push(s.range);
  // `second` spans characters 24..30: the path expression holding it comes
  // first, never the token alone; the whole file comes last.
  assert.deepEqual(chain[0], { start: { line: 1, character: 24 }, end: { line: 1, character: 30 } });
  assert.deepEqual(chain[chain.length - 1], { start: { line: 0, character: 0 }, end: { line: 3, character: 0 } });
  for (let i = 1; i < chain.length; i++) {
    const [inner, outer] = [chain[i - 1], chain[i]];
    const before = (a, b) => a.line < b.line || (a.line === b.line && a.character <= b.character);
    assert.ok(before(outer.start, inner.start) && before(inner.end, outer.end), JSON.stringify(chain));
  }

  const empty = await openDocument(server, 'empty.kez', '');
  assert.deepEqual(await connection.sendRequest('textDocument/selectionRange',
    { textDocument: { uri: empty }, positions: [{ line: 0, character: 0 }] }), []);
  const unknown = pathToFileURL(join(server.tmp, 'never-opened.kez')).href;
  assert.equal(await connection.sendRequest('textDocument/selectionRange',
    { textDocument: { uri: unknown }, positions: [{ line: 0, character: 0 }] }), null);
});


test('semantic tokens: the relative encoding, decoded with the announced legend', async (t) => {
  const server = startServer(t);
  const { connection } = server;
  const { capabilities } = await initialize(connection);
  const legend = capabilities.semanticTokensProvider.legend;
  const uri = await openDocument(server, 'tokens.kez', [
    'fn main() {',            // 0
    '',                       // 1
    '',                       // 2
    '    true; 5;',           // 3: tokens at characters 4 and 10
    '  // end',               // 4: one at character 2
    '    let n = "é😀";',     // 5
    '    n',                  // 6
    '}',
    '',
  ].join('\n'));

  const full = await connection.sendRequest('textDocument/semanticTokens/full', { textDocument: { uri } });
  assert.deepEqual(full.data.slice(0, 15), [
    3, 4, 4, legend.tokenTypes.indexOf('keyword'), 1 << legend.tokenModifiers.indexOf('defaultLibrary'),
    0, 6, 1, legend.tokenTypes.indexOf('number'), 0,
    1, 2, 6, legend.tokenTypes.indexOf('comment'), 0,
  ]);
  const { SemanticTokenTypes: T, SemanticTokenModifiers: M } = protocol;
  assert.deepEqual(decodeTokens(full.data, legend), [
    { line: 3, character: 4, length: 4, type: T.keyword, modifiers: [M.defaultLibrary] },
    { line: 3, character: 10, length: 1, type: T.number, modifiers: [] },
    { line: 4, character: 2, length: 6, type: T.comment, modifiers: [] },
    { line: 5, character: 8, length: 1, type: T.variable, modifiers: [M.declaration] },
    // "é" is one UTF-16 unit, the emoji two: the quoted string is five.
    { line: 5, character: 12, length: 5, type: T.string, modifiers: [] },
    { line: 6, character: 4, length: 1, type: T.variable, modifiers: [] },
  ]);

  // A range ending exactly where `5` starts leaves it out.
  const ranged = await connection.sendRequest('textDocument/semanticTokens/range',
    { textDocument: { uri }, range: { start: { line: 3, character: 0 }, end: { line: 3, character: 10 } } });
  assert.deepEqual(decodeTokens(ranged.data, legend),
    [{ line: 3, character: 4, length: 4, type: T.keyword, modifiers: [M.defaultLibrary] }]);

  const unknown = pathToFileURL(join(server.tmp, 'never-opened.kez')).href;
  assert.equal(await connection.sendRequest('textDocument/semanticTokens/full', { textDocument: { uri: unknown } }), null);
});
