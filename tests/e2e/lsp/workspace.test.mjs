// Workspace folders, project files and library settings as a real client
// drives them: what the scans find, what the configuration reports, and the
// library the folder's project file names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { decodeTokens, makeTree } from './lib/document.mjs';
import { initialize, startServer } from './lib/server.mjs';
import { until } from './lib/wait.mjs';

const folderOf = (path) => ({ uri: pathToFileURL(path).href, name: 'w' });

// Resolves once the server's standard error holds `text`.
async function stderrHas(server, text) {
  await until(`"${text}" on stderr`, () => server.stderr().includes(text), () => server.stderr());
}

async function shutdown(server) {
  assert.equal(await server.connection.sendRequest('shutdown'), null);
  await server.connection.sendNotification('exit');
  assert.equal((await server.exited).code, 0);
}

test('the workspace scan indexes the sources the ignore rules and pruning leave', async (t) => {
  const fn = 'fn f() {}\n';
  const root = makeTree(t, {
    'a.kez': fn, 'b.kez': fn, 'sub/c.kez': fn, 'notes.txt': fn,
    '.hidden/x.kez': fn, 'node_modules/x.kez': fn, 'target/x.kez': fn, 'Target/x.kez': fn,
    '.gitignore': 'b.kez\n', '.kezignore': '!b.kez\n',
  });
  const server = startServer(t);
  await initialize(server.connection, { workspaceFolders: [folderOf(root)] });
  await stderrHas(server, `kez-lsp: indexed 4 source(s) under ${root}\n`);
  await shutdown(server);
  assert.equal(server.stderr().split('kez-lsp: indexed').length, 2, server.stderr());
});

test('the symbol search lists what the scan indexed and nothing it skipped', async (t) => {
  const fn = (name) => `fn ${name}() {}\n`;
  const root = makeTree(t, {
    'main.kez': fn('f_main'), 'a.kez': fn('f_a'), 'b.kez': fn('f_b'), 'sub/c.kez': fn('f_c'),
    // Longer than one read from disk: the symbol after the padding must be found.
    'big.kez': '// padding\n'.repeat(20000) + fn('f_big'),
    'notes.txt': fn('f_notes'), '.hidden/x.kez': fn('f_hidden'), 'node_modules/x.kez': fn('f_node'),
    'target/x.kez': fn('f_target'), 'Target/x.kez': fn('f_upper_target'),
    '.gitignore': 'b.kez\n', '.kezignore': '!b.kez\n',
  });
  const server = startServer(t);
  await initialize(server.connection, { workspaceFolders: [folderOf(root)] });
  await stderrHas(server, `kez-lsp: indexed 6 source(s) under ${root}\n`);
  // The library scan may land while the search runs; a client asks again
  // when told the input changed.
  let symbols;
  for (let attempt = 0; symbols === undefined; ++attempt) {
    try {
      symbols = await server.connection.sendRequest('workspace/symbol', { query: 'F_' });
    } catch (error) {
      if (error.code !== -32801 || attempt >= 20) throw error;
    }
  }
  assert.deepEqual(symbols.map((s) => s.name), ['f_a', 'f_b', 'f_big', 'f_c', 'f_main', 'f_upper_target']);
  assert.equal(symbols[0].location.uri, pathToFileURL(join(root, 'a.kez')).href);
  assert.equal(symbols[2].location.uri, pathToFileURL(join(root, 'big.kez')).href);
  assert.equal(symbols[2].location.range.start.line, 20000);
  await shutdown(server);
});

test('an empty first folder gets no project and no line', async (t) => {
  const empty = makeTree(t, { 'notes.txt': '' });
  const full = makeTree(t, { 'main.kez': 'fn main() {}\n' });
  const server = startServer(t);
  await initialize(server.connection, { workspaceFolders: [folderOf(empty), folderOf(full)] });
  await stderrHas(server, `kez-lsp: indexed 1 source(s) under ${full}\n`);
  await shutdown(server);
  assert.ok(!server.stderr().includes(`under ${empty}\n`), server.stderr());
});

test('a project file that does not parse is reported, with or without client settings', async (t) => {
  const root = makeTree(t, { 'main.kez': 'fn main() {}\n', '.kezrc.toml': '[workspace\n' });
  const file = join(root, '.kezrc.toml');
  const line = `kez-lsp: project configuration failed: parsing ${file}: `;

  // No initialization options: the folder's project file is still read.
  const server = startServer(t);
  await initialize(server.connection, { workspaceFolders: [folderOf(root)] });
  await stderrHas(server, line);
  const count = () => server.stderr().split(line).length - 1;
  assert.equal(count(), 1);

  await server.connection.sendNotification('workspace/didChangeConfiguration', { settings: { kez: {} } });
  await stderrHas(server, `${line}`);
  await until('the second report', () => count() >= 2, () => server.stderr());
  assert.equal(count(), 2, server.stderr());
  await shutdown(server);
});

// Resolves with the first publication for `uri` that `pred` accepts.
async function publishedFor(published, uri, pred, what) {
  let found;
  await until(what, () => (found = published.find((params) => params.uri === uri && pred(params))) !== undefined,
    () => JSON.stringify(published));
  return found;
}

const hasCode = (code) => (params) => params.diagnostics.some((d) => d.code === code);


test('with no client settings the folder\'s cfg applies once both scans are in', async (t) => {
  const text = [
    '#[cfg(fast)]',
    'fn f(x: i64) {}',
    '#[cfg(not(fast))]',
    'fn g(y: i64) {}',
    'fn main() {',
    '  f(1, 2);',
    '}',
    '',
  ].join('\n');
  const root = makeTree(t, { 'main.kez': text, '.kezrc.toml': '[build]\ncfg = { fast = true }\n' });
  const server = startServer(t);
  const published = [];
  server.connection.onNotification('textDocument/publishDiagnostics', (params) => published.push(params));
  const { capabilities } = await initialize(server.connection, { workspaceFolders: [folderOf(root)] });
  const uri = pathToFileURL(join(root, 'main.kez')).href;
  await server.connection.sendNotification('textDocument/didOpen',
    { textDocument: { uri, languageId: 'kez', version: 1, text } });

  // Only an active function is a callee whose arguments are counted and
  // whose unused parameter is reported: `f` once the flag is in force, and
  // `g` never after that. An unknown callee gives no diagnostic, so the
  // argument count is what proves `f` active.
  const unused = (params, name) => params.diagnostics.some((d) => d.message === `unused variable \`${name}\``);
  const active = await publishedFor(published, uri, (params) => hasCode('E0203')(params) && unused(params, 'x'),
    'argument count and lint of the active function');
  const count = active.diagnostics.find((d) => d.code === 'E0203');
  assert.deepEqual(count.range.start, { line: 5, character: 2 });
  assert.ok(!unused(active, 'y'), JSON.stringify(active));

  // Its tokens carry no inactive bit; those of the switched-off `g` do.
  const legend = capabilities.semanticTokensProvider.legend;
  const tokens = decodeTokens((await server.connection.sendRequest('textDocument/semanticTokens/full',
    { textDocument: { uri } })).data, legend);
  const inactiveOn = (line) => tokens.filter((tok) => tok.line === line && tok.modifiers.includes('inactive'));
  assert.ok(tokens.some((tok) => tok.line === 1), JSON.stringify(tokens));
  assert.deepEqual(inactiveOn(0), []);
  assert.deepEqual(inactiveOn(1), []);
  assert.ok(inactiveOn(3).length > 0, JSON.stringify(tokens));
  await shutdown(server);
  const last = published.filter((params) => params.uri === uri).at(-1);
  assert.ok(unused(last, 'x') && !unused(last, 'y') && hasCode('E0203')(last), JSON.stringify(last));
});

test('with no client settings the library the folder\'s project file names is scanned', async (t) => {
  // The library directory's files are modules named by their path in it.
  const text = 'fn main() {\n  util::helper(1, 2);\n}\n';
  const root = makeTree(t, {
    'main.kez': text,
    'decl/util.kezi': '// Helpers.\nfn helper(x: i64) -> i64\n',
    '.kezrc.toml': '[workspace]\nlibrary = ["decl"]\n',
  });
  const server = startServer(t);
  const published = [];
  server.connection.onNotification('textDocument/publishDiagnostics', (params) => published.push(params));
  await initialize(server.connection, { workspaceFolders: [folderOf(root)] });
  const uri = pathToFileURL(join(root, 'main.kez')).href;
  await server.connection.sendNotification('textDocument/didOpen',
    { textDocument: { uri, languageId: 'kez', version: 1, text } });

  // The call is checked against the library's declaration ...
  const counted = await publishedFor(published, uri, hasCode('E0203'), 'argument count against the library');
  assert.equal(counted.diagnostics.find((d) => d.code === 'E0203').message,
    'function `util::helper` expects 1 argument(s), got 2');
  // ... and leads to it.
  const location = await server.connection.sendRequest('textDocument/definition',
    { textDocument: { uri }, position: { line: 1, character: 10 } });
  assert.deepEqual(location, {
    uri: pathToFileURL(join(root, 'decl', 'util.kezi')).href,
    range: { start: { line: 1, character: 3 }, end: { line: 1, character: 9 } },
  });
  await shutdown(server);
});

test('a folder nested in another owns its files, and the outer folder still sees them as modules', async (t) => {
  const roots = {
    'main.kez': 'fn main() {\n  b::util::helper(1, 2);\n}\n',
    'b/main.kez': 'fn main() {\n  util::helper(1, 2);\n}\n',
  };
  const root = makeTree(t, { ...roots, 'b/util.kez': 'pub fn helper(x: i64) -> i64 { x }\n' });
  const server = startServer(t);
  const published = [];
  server.connection.onNotification('textDocument/publishDiagnostics', (params) => published.push(params));
  await initialize(server.connection, { workspaceFolders: [folderOf(root), folderOf(join(root, 'b'))] });
  // Each folder's scan finds what lies below it; the inner folder's files
  // enter the analysis once.
  await stderrHas(server, `kez-lsp: indexed 3 source(s) under ${root}\n`);
  await stderrHas(server, `kez-lsp: indexed 2 source(s) under ${join(root, 'b')}\n`);
  // Each root file's call is counted against the helper, so each project
  // reaches the inner folder's module.
  for (const [file, text] of Object.entries(roots)) {
    const uri = pathToFileURL(join(root, file)).href;
    await server.connection.sendNotification('textDocument/didOpen',
      { textDocument: { uri, languageId: 'kez', version: 1, text } });
    const counted = await publishedFor(published, uri, hasCode('E0203'), `argument count in ${file}`);
    // Each names the helper by its path from its own project's root.
    const helper = file === 'main.kez' ? 'b::util::helper' : 'util::helper';
    assert.equal(counted.diagnostics.find((d) => d.code === 'E0203').message,
      `function \`${helper}\` expects 1 argument(s), got 2`);
  }
  await shutdown(server);
});

test('a folder\'s project file saved on disk and reported as changed applies its cfg', async (t) => {
  const text = '#[cfg(fast)]\nfn f(x: i64) {}\nfn main() {\n  f(1, 2);\n}\n';
  const root = makeTree(t, { 'main.kez': text });
  const server = startServer(t);
  const published = [];
  server.connection.onNotification('textDocument/publishDiagnostics', (params) => published.push(params));
  await initialize(server.connection, { workspaceFolders: [folderOf(root)] });
  await stderrHas(server, `kez-lsp: indexed 1 source(s) under ${root}\n`);
  const uri = pathToFileURL(join(root, 'main.kez')).href;
  await server.connection.sendNotification('textDocument/didOpen',
    { textDocument: { uri, languageId: 'kez', version: 1, text } });
  // Switched off, `f` is no callee whose arguments are counted.
  await publishedFor(published, uri, () => true, 'a first publication');
  assert.ok(!published.some(hasCode('E0203')), JSON.stringify(published));

  writeFileSync(join(root, '.kezrc.toml'), '[build]\ncfg = { fast = true }\n');
  await server.connection.sendNotification('workspace/didChangeWatchedFiles',
    { changes: [{ uri: pathToFileURL(join(root, '.kezrc.toml')).href, type: 1 }] });
  await server.connection.sendNotification('textDocument/didChange',
    { textDocument: { uri, version: 2 }, contentChanges: [{ text }] });
  await publishedFor(published, uri, hasCode('E0203'), 'argument count once the flag is in force');
  await shutdown(server);
});
