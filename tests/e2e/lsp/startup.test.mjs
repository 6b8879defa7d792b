// Start-up as an editor really does it: documents open while the workspace
// and library scans still run, and the folder's settings must hold whichever
// scan ends first. Nothing here sleeps for a fixed time: each wait is for a
// line on standard error or a publication, and the final checks follow a
// request whose answer comes after everything the server sent before it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { makeTree } from './lib/document.mjs';
import { initialize, startServer } from './lib/server.mjs';
import { collectDiagnostics, until } from './lib/wait.mjs';

// Enough files to keep a scan busy while the client goes on.
function filler(count, extension, text) {
  const files = {};
  for (let i = 0; i < count; i++) files[`filler/f${i}${extension}`] = text(i);
  return files;
}

async function shutdown(server) {
  assert.equal(await server.connection.sendRequest('shutdown'), null);
  await server.connection.sendNotification('exit');
  assert.equal((await server.exited).code, 0);
  for (const line of server.stderr().split('\n').filter((line) => line !== '')) {
    assert.ok(line.startsWith('kez-lsp: '), line);
  }
}

const cfgText = [
  '#[cfg(fast)]',
  'fn f(x: i64) {}',
  '#[cfg(not(fast))]',
  'fn g(y: i64) {}',
  'fn main() {',
  '    f(1);',
  '}',
  '',
].join('\n');

const unusedNames = (params) => params.diagnostics
  .map((d) => /^unused variable `(.*)`$/.exec(d.message)?.[1]).filter((name) => name !== undefined).sort();

// The client's cfg for the folder, with a library so that both scans have
// work: a large library makes its scan end last, a large folder makes the
// workspace scan end last. Either way the flag is in force at the end, and
// stays so after an edit.
for (const [order, libraryFiles, folderFiles] of [
  ['the library scan ends last', 600, 0],
  ['the workspace scan ends last', 1, 600],
]) {
  test(`the folder's cfg from the client holds after start-up when ${order}`, async (t) => {
    const lib = makeTree(t, filler(libraryFiles, '.kezi', (i) => `fn lib_${i}(x: i64) -> i64\n`));
    const root = makeTree(t, { 'main.kez': cfgText, ...filler(folderFiles, '.kez', (i) => `pub fn f${i}() -> i64 { ${i} }\n`) });
    const server = startServer(t);
    const { connection } = server;
    connection.onRequest('client/registerCapability', () => null);
    const published = collectDiagnostics(connection);
    await initialize(connection, {
      workspaceFolders: [{ uri: pathToFileURL(root).href, name: 'w' }],
      initializationOptions: { kez: { library: [lib], workspaceSettings: [{ projectIndex: 0, cfgFlags: ['fast'] }] } },
    });
    const uri = pathToFileURL(join(root, 'main.kez')).href;
    await connection.sendNotification('textDocument/didOpen',
      { textDocument: { uri, languageId: 'kez', version: 1, text: cfgText } });

    await until('the workspace scan', () => server.stderr().includes(`kez-lsp: indexed ${folderFiles + 1} source(s) under ${root}\n`));
    await until('the flag in force', () => (published.get(uri) ?? []).some((p) => unusedNames(p).includes('x')));
    await connection.sendNotification('textDocument/didChange',
      { textDocument: { uri, version: 2 }, contentChanges: [{ text: cfgText }] });
    await until('the edit published', () => published.get(uri).some((p) => p.version === 2));
    // Only the function the flag switches on has its parameter reported.
    assert.deepEqual(unusedNames(published.get(uri).find((p) => p.version === 2)), ['x']);

    const hover = await connection.sendRequest('textDocument/hover',
      { textDocument: { uri }, position: { line: 3, character: 5 } });
    assert.match(hover.contents.value, /inactive: `#\[cfg\(not\(fast\)\)\]` is false/);
    await shutdown(server);
  });
}

test('documents opened while the workspace scan runs keep their text, their project and fresh diagnostics', async (t) => {
  const root = makeTree(t, {
    'main.kez': 'fn main() {}\n',
    'util.kez': 'pub fn helper() -> i64 { 1 }\n',
    ...filler(600, '.kez', (i) => `pub fn f${i}() -> i64 { ${i} }\n`),
  });
  const outside = makeTree(t, {});
  const server = startServer(t);
  const { connection } = server;
  const published = collectDiagnostics(connection);
  await initialize(connection, { workspaceFolders: [{ uri: pathToFileURL(root).href, name: 'w' }] });

  // The editor's text differs from the disk's: it calls into the other
  // module, which only the scan brings in, and it is longer.
  const mainText = [
    'fn main() {',
    '    let v = util::helper();',
    '    let w = v + extra();',
    '    print("{}", w);',
    '}',
    'fn extra() -> i64 { 2 }',
    '',
  ].join('\n');
  const scratchText = 'fn main() {\n    let s = util::helper();\n    print("{}", s);\n}\n';
  const looseText = 'fn main() {\n    let loose = 1;\n    print("{}", loose);\n}\n';
  const docs = {
    main: pathToFileURL(join(root, 'main.kez')).href,
    scratch: pathToFileURL(join(root, 'scratch.kez')).href, // never saved
    loose: pathToFileURL(join(outside, 'loose.kez')).href, // in no folder
  };
  for (const [name, text] of [['main', mainText], ['scratch', scratchText], ['loose', looseText]]) {
    await connection.sendNotification('textDocument/didOpen',
      { textDocument: { uri: docs[name], languageId: 'kez', version: 1, text } });
  }

  await until('the workspace scan', () => server.stderr().includes(`kez-lsp: indexed 602 source(s) under ${root}\n`));
  const hoverAt = (uri, line, character) =>
    connection.sendRequest('textDocument/hover', { textDocument: { uri }, position: { line, character } });
  // Answered after everything sent before it, the republished diagnostics
  // included.
  const w = await hoverAt(docs.main, 2, 8);
  assert.ok(w?.contents.value.includes('```kez\nlet w: i64\n```'), JSON.stringify(w));

  // Without any edit: the scan's modules resolve, in the editor's text, so
  // no errors remain (warnings, such as lints on `main`, may). A document's
  // publication is computed once the files it depends on are loaded, on a
  // worker, so it may reach the client after the hover's answer.
  for (const name of ['main', 'scratch', 'loose']) {
    const errors = () => published.get(docs[name])?.at(-1)?.diagnostics.filter((d) => d.severity === 1);
    await until(`a publication without errors for ${name}`, () => errors()?.length === 0,
      () => JSON.stringify(published.get(docs[name]) ?? 'nothing published'));
  }
  const definition = await connection.sendRequest('textDocument/definition',
    { textDocument: { uri: docs.main }, position: { line: 1, character: 18 } });
  const target = Array.isArray(definition) ? definition[0] : definition;
  assert.equal(target?.uri ?? target?.targetUri, pathToFileURL(join(root, 'util.kez')).href, JSON.stringify(definition));

  const s = await hoverAt(docs.scratch, 1, 8);
  assert.ok(s?.contents.value.includes('```kez\nlet s: i64\n```'), JSON.stringify(s));
  const loose = await hoverAt(docs.loose, 1, 8);
  assert.ok(loose?.contents.value.includes('```kez\nlet loose: i64\n```'), JSON.stringify(loose));

  // Formatting works on the editor's text, not the disk's one line: one
  // edit over the whole of the editor's seven lines.
  const edits = await connection.sendRequest('textDocument/formatting',
    { textDocument: { uri: docs.main }, options: { tabSize: 4, insertSpaces: true } });
  assert.equal(edits?.length, 1, JSON.stringify(edits));
  assert.deepEqual(edits[0].range, { start: { line: 0, character: 0 }, end: { line: 6, character: 0 } });
  assert.ok(edits[0].newText.startsWith('fn main() {\n    let v = util::helper();\n'), edits[0].newText);
  await shutdown(server);
});

// The library scan runs at every start-up; when the folder configures no
// library it installs what is already in force, which changes no input, so
// requests sent while it runs keep their answers instead of being refused
// as outdated (-32801).
test('requests sent while an unconfiguring library scan runs are all answered with results', async (t) => {
  // Large enough that each answer takes a while, so some are still being
  // computed when the scan ends.
  const text = Array.from({ length: 400 }, (_, i) =>
    `fn f${i}(x: i64) -> i64 {\n    let n = x + ${i};\n    print("{}", n);\n    n\n}\n`).join('');
  const root = makeTree(t, { 'main.kez': text });
  const server = startServer(t);
  const { connection } = server;
  // No folder, so the library scan is the only one.
  await initialize(connection);
  const uri = pathToFileURL(join(root, 'main.kez')).href;
  await connection.sendNotification('textDocument/didOpen', { textDocument: { uri, languageId: 'kez', version: 1, text } });

  const answers = await Promise.allSettled(Array.from({ length: 40 }, (_, i) => (i % 2 === 0
    ? connection.sendRequest('textDocument/hover', { textDocument: { uri }, position: { line: 1, character: 8 } })
    : connection.sendRequest('textDocument/semanticTokens/full', { textDocument: { uri } }))));
  const refused = answers.filter((a) => a.status === 'rejected').map((a) => `${a.reason?.code}: ${a.reason?.message}`);
  assert.deepEqual(refused, []);
  for (const [i, a] of answers.entries()) {
    if (i % 2 === 0) assert.ok(a.value?.contents.value.includes('let n: i64'), JSON.stringify(a.value));
    else assert.ok(a.value?.data.length > 0, JSON.stringify(a.value));
  }
  await shutdown(server);
});
