// Declaration files opened in the editor, lines ended by lone carriage
// returns, blocks written with their brace on a line of its own, and input
// nested past the parser's limit, as a client library we did not write sees
// them. Each wait is for a publication, a scan line or an answer; the final
// checks of a document follow a request whose answer comes after its
// publication.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { makeTree } from './lib/document.mjs';
import { initialize, startServer } from './lib/server.mjs';
import { collectDiagnostics, until } from './lib/wait.mjs';

const open = (connection, uri, text) => connection.sendNotification('textDocument/didOpen',
  { textDocument: { uri, languageId: 'kez', version: 1, text } });

// The diagnostics last published for `uri`, read after a request that the
// server answers once everything before it is out.
async function settled(connection, published, uri) {
  await until(`a publication for ${uri}`, () => published.has(uri));
  await connection.sendRequest('textDocument/documentSymbol', { textDocument: { uri } });
  const list = published.get(uri);
  return list[list.length - 1].diagnostics;
}

// Offsets of a position the way the protocol counts lines: CR LF, LF and
// a lone CR each end one.
function offsetOf(text, position) {
  let line = 0;
  let at = 0;
  while (line < position.line && at < text.length) {
    const c = text[at];
    at += 1;
    if (c === '\r' && text[at] === '\n') at += 1;
    if (c === '\n' || c === '\r') line += 1;
  }
  let end = at;
  while (end < text.length && text[end] !== '\n' && text[end] !== '\r') end += 1;
  return Math.min(at + position.character, end);
}

function applyEdits(text, edits) {
  const sorted = [...edits].sort((a, b) => offsetOf(text, b.range.start) - offsetOf(text, a.range.start));
  let out = text;
  for (const edit of sorted) {
    out = out.slice(0, offsetOf(out, edit.range.start)) + edit.newText + out.slice(offsetOf(out, edit.range.end));
  }
  return out;
}

test('a file whose lines end in lone carriage returns is formatted whole and its findings sit on their lines',
  async (t) => {
    const server = startServer(t);
    const { connection } = server;
    const published = collectDiagnostics(connection);
    await initialize(connection, { workspaceFolders: null });
    const dir = makeTree(t);
    const uri = pathToFileURL(join(dir, 'main.kez')).href;
    const text = 'fn main() {\rlet y: i64 = true;\rprint("{}", y);\r}\r';
    await open(connection, uri, text);

    const diagnostics = await settled(connection, published, uri);
    const mismatch = diagnostics.filter((d) => d.code === 'E0200');
    assert.equal(mismatch.length, 1, JSON.stringify(diagnostics));
    assert.deepEqual(mismatch[0].range, { start: { line: 1, character: 13 }, end: { line: 1, character: 17 } });

    const edits = await connection.sendRequest('textDocument/formatting',
      { textDocument: { uri }, options: { tabSize: 4, insertSpaces: true } });
    assert.equal(edits.length, 1);
    // The edit spans every line the client counts: applied, nothing of the
    // old body is left behind the new one.
    assert.deepEqual(edits[0].range, { start: { line: 0, character: 0 }, end: { line: 4, character: 0 } });
    const formatted = applyEdits(text, edits);
    assert.equal(formatted, edits[0].newText);
    assert.equal(formatted.split('let y').length, 2, formatted);
  });

test('a file whose lines end in lone carriage returns formats as its line-feed twin', async (t) => {
  const server = startServer(t);
  const { connection } = server;
  await initialize(connection, { workspaceFolders: null });
  const dir = makeTree(t);
  // A comment on a line of its own after a statement, and documentation
  // above a function after a statement: neither may join the line before.
  const lf = 'let x: i64 = 1;\n// own line\nprint("{}", x);\n\n/// about f\nfn f() {\n    let y = 2;\n    // inside\n    print("{}", y);\n}\n';
  const formatted = {};
  for (const [name, text] of [['lf', lf], ['cr', lf.replaceAll('\n', '\r')]]) {
    const uri = pathToFileURL(join(dir, `${name}.kez`)).href;
    await open(connection, uri, text);
    const edits = await connection.sendRequest('textDocument/formatting',
      { textDocument: { uri }, options: { tabSize: 4, insertSpaces: true } });
    formatted[name] = applyEdits(text, edits ?? []);
  }
  assert.equal(formatted.lf, lf);
  assert.equal(formatted.cr, formatted.lf);
});

test('an opened declaration file shows the declaration rules and nothing of its empty bodies', async (t) => {
  const lib = makeTree(t, {
    'shapes.kezi': [
      '/// Built elsewhere.',
      'pub fn area() -> i64 {}',
      'pub fn broken() -> i64 { 1 }',
      '',
    ].join('\n'),
  });
  const mainText = 'fn main() {\n    let h: HashMap<i64, i64> = HashMap::new();\n    print("{} {}", h.len(), shapes::area());\n}\n';
  const root = makeTree(t, {
    'main.kez': mainText,
    'extra.kezi': 'pub fn made() -> i64 {}\nlet stray = 1;\n',
  });
  const server = startServer(t);
  const { connection } = server;
  connection.onRequest('client/registerCapability', () => null);
  connection.onRequest('workspace/configuration', (params) => params.items.map(() => null));
  const published = collectDiagnostics(connection);
  await initialize(connection, {
    workspaceFolders: [{ uri: pathToFileURL(root).href, name: 'w' }],
    initializationOptions: { kez: { library: [lib] } },
  });
  const mainUri = pathToFileURL(join(root, 'main.kez')).href;
  await open(connection, mainUri, mainText);
  await until('the workspace scan (the source and the declaration file)', () => server.stderr().includes(`kez-lsp: indexed 2 source(s) under ${root}\n`));
  const at = (line, needle) => ({ textDocument: { uri: mainUri }, position: { line, character: mainText.split('\n')[line].indexOf(needle) } });

  // The library outside the folder, reached as its module: its own errors
  // and its outline, without a word about `area`'s empty body.
  const libUri = pathToFileURL(join(lib, 'shapes.kezi')).href;
  const toLib = await until('the library', async () => {
    const found = await connection.sendRequest('textDocument/definition', at(2, 'area'));
    return found && (Array.isArray(found) ? found[0] : found);
  });
  assert.equal(toLib.uri, libUri);
  await open(connection, libUri, readFileSync(join(lib, 'shapes.kezi'), 'utf8'));
  const libDiagnostics = await settled(connection, published, libUri);
  assert.deepEqual(libDiagnostics.map((d) => [d.code, d.message, d.range.start.line]), [
    ['E0108', 'function `broken` in a declaration file must have an empty body', 2],
  ]);
  const outline = await connection.sendRequest('textDocument/documentSymbol', { textDocument: { uri: libUri } });
  assert.deepEqual(outline.map((s) => s.name), ['area', 'broken']);

  // A declaration file of the folder itself.
  const extraUri = pathToFileURL(join(root, 'extra.kezi')).href;
  await open(connection, extraUri, 'pub fn made() -> i64 {}\nlet stray = 1;\n');
  assert.deepEqual((await settled(connection, published, extraUri)).map((d) => [d.code, d.message]), [
    ['E0108', 'declaration files cannot contain top-level executable statements'],
  ]);

  // The standard library's copy on disk, reached by definition: no finding
  // at all (its empty bodies gave 13 false type errors).
  const toStd = await connection.sendRequest('textDocument/definition', at(1, 'new'));
  const stdTarget = Array.isArray(toStd) ? toStd[0] : toStd;
  assert.match(stdTarget.uri, /\/hashmap\.kezi$/);
  await open(connection, stdTarget.uri, readFileSync(fileURLToPath(stdTarget.uri), 'utf8'));
  assert.deepEqual(await settled(connection, published, stdTarget.uri), []);
});

test('a block on a line of its own is found and reported from its brace', async (t) => {
  const server = startServer(t);
  const { connection } = server;
  const published = collectDiagnostics(connection);
  await initialize(connection, { workspaceFolders: null });
  const dir = makeTree(t);
  const uri = pathToFileURL(join(dir, 'main.kez')).href;
  const text = [
    'fn main() {',
    '    return;',
    '    while true',
    '    {',
    '        print("{}", 1);',
    '    }',
    '}',
    '',
  ].join('\n');
  await open(connection, uri, text);
  // The loop's body, and the statement inside it.
  const unreachable = (await settled(connection, published, uri)).filter((d) => d.code === 'W0302');
  assert.deepEqual(unreachable.map((d) => d.range), [
    { start: { line: 3, character: 4 }, end: { line: 5, character: 5 } },
    { start: { line: 4, character: 8 }, end: { line: 4, character: 22 } },
  ]);

  const [selection] = await connection.sendRequest('textDocument/selectionRange',
    { textDocument: { uri }, positions: [{ line: 4, character: 9 }] });
  const chain = [];
  for (let step = selection; step; step = step.parent) chain.push(step.range);
  assert.ok(chain.some((r) => r.start.line === 3 && r.start.character === 4 && r.end.line === 5), JSON.stringify(chain));
  assert.ok(!chain.some((r) => r.start.line === 2 && r.end.line === 5 && r.start.character > 4), JSON.stringify(chain));
});

test('parentheses nested past the limit kezc sets are reported as kezc reports them', async (t) => {
  const server = startServer(t);
  const { connection } = server;
  const published = collectDiagnostics(connection);
  await initialize(connection, { workspaceFolders: null });
  const dir = makeTree(t);
  const deep = pathToFileURL(join(dir, 'deep.kez')).href;
  const fits = pathToFileURL(join(dir, 'fits.kez')).href;
  const nested = (n) => `fn main() {\n    let x = ${'('.repeat(n)}1${')'.repeat(n)};\n    print("{}", x);\n}\n`;
  await open(connection, deep, nested(200));
  await open(connection, fits, nested(160));
  const limit = (await settled(connection, published, deep)).filter((d) => d.code === 'E0006');
  assert.deepEqual(limit.map((d) => [d.message, d.range.start.line]),
    [['parse error: parser nesting budget exceeded (limit 512)', 1]]);
  assert.deepEqual((await settled(connection, published, fits)).filter((d) => d.severity === 1), []);
});
