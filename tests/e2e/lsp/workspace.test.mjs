// Workspace folders, project files and library settings as a real client
// drives them: what the scans find, what the configuration reports, and the
// library the folder's project file names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { initialize, startServer } from './lib/server.mjs';

// A folder tree for one test, removed at its end.
function makeTree(t, files) {
  const root = realpathSync(mkdtempSync(join(tmpdir(), 'kez-ws-')));
  t.after(() => rmSync(root, { recursive: true, force: true }));
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, name)), { recursive: true });
    writeFileSync(join(root, name), text);
  }
  return root;
}

const folderOf = (path) => ({ uri: pathToFileURL(path).href, name: 'w' });

// Resolves once the server's standard error holds `text`.
async function stderrHas(server, text, timeoutMs = 10000) {
  const start = Date.now();
  while (!server.stderr().includes(text)) {
    if (Date.now() - start > timeoutMs) assert.fail(`no "${text}" on stderr:\n${server.stderr()}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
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
    'notes.txt': fn('f_notes'), '.hidden/x.kez': fn('f_hidden'), 'node_modules/x.kez': fn('f_node'),
    'target/x.kez': fn('f_target'), 'Target/x.kez': fn('f_upper_target'),
    '.gitignore': 'b.kez\n', '.kezignore': '!b.kez\n',
  });
  const server = startServer(t);
  await initialize(server.connection, { workspaceFolders: [folderOf(root)] });
  await stderrHas(server, `kez-lsp: indexed 5 source(s) under ${root}\n`);
  const symbols = await server.connection.sendRequest('workspace/symbol', { query: 'F_' });
  assert.deepEqual(symbols.map((s) => s.name), ['f_a', 'f_b', 'f_c', 'f_main', 'f_upper_target']);
  assert.equal(symbols[0].location.uri, pathToFileURL(join(root, 'a.kez')).href);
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
  const start = Date.now();
  while (count() < 2 && Date.now() - start < 10000) await new Promise((resolve) => setTimeout(resolve, 20));
  assert.equal(count(), 2, server.stderr());
  await shutdown(server);
});

test('with no client settings the folder\'s cfg applies once both scans are in', async (t) => {
  const text = [
    '#[cfg(fast)]',
    'fn f(x: i64) {}',
    '#[cfg(not(fast))]',
    'fn g(y: i64) {}',
    'fn main() {',
    '  f(1);',
    '}',
    '',
  ].join('\n');
  const root = makeTree(t, { 'main.kez': text, '.kezrc.toml': '[build]\ncfg = { fast = true }\n' });
  const server = startServer(t);
  const published = [];
  server.connection.onNotification('textDocument/publishDiagnostics', (params) => published.push(params));
  await initialize(server.connection, { workspaceFolders: [folderOf(root)] });
  const uri = pathToFileURL(join(root, 'main.kez')).href;
  await server.connection.sendNotification('textDocument/didOpen',
    { textDocument: { uri, languageId: 'kez', version: 1, text } });

  // Only an active function has its unused parameter reported: `f` once
  // the flag is in force, and `g` never after that.
  const unused = (params, name) => params.diagnostics.some((d) => d.message === `unused variable \`${name}\``);
  const start = Date.now();
  while (!published.some((params) => unused(params, 'x'))) {
    if (Date.now() - start > 10000) assert.fail(`no lint on x: ${JSON.stringify(published)}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  const active = published.find((params) => unused(params, 'x'));
  assert.equal(active.uri, uri);
  assert.ok(!unused(active, 'y'), JSON.stringify(active));
  await shutdown(server);
  assert.ok(unused(published.at(-1), 'x') && !unused(published.at(-1), 'y'), JSON.stringify(published.at(-1)));
});
