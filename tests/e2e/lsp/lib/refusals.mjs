// Opening programs as an editor does and reading back the errors the
// server publishes, for the suites that hold them to kezc's verdicts.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { makeTree } from './document.mjs';
import { initialize, scannedServer, startServer } from './server.mjs';
import { collectDiagnostics, until } from './wait.mjs';

const FAIL = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'fail');

// kezc's expected errors of a failing program: `name.kez:LINE: message`
// per line, the first after "kezc: ". Lines counted from 0, as the
// protocol counts them; null for an error kezc gives no line
// (`name.kez: message`).
function kezcErrors(name) {
  const out = [];
  for (const line of readFileSync(join(FAIL, `${name}.stderr`), 'utf8').split('\n')) {
    const found = /^(?:kezc: )?[^:]+\.kez:(?:(\d+):)? (.*)$/.exec(line);
    if (found) out.push([found[1] === undefined ? null : Number(found[1]) - 1, found[2]]);
  }
  return out;
}

// The errors the server publishes first for `text` opened as main.kez
// outside any folder, as [line, message] pairs.
export async function publishedErrors(t, text) {
  const dir = makeTree(t, { 'main.kez': text });
  const server = startServer(t);
  const published = collectDiagnostics(server.connection);
  await initialize(server.connection, { workspaceFolders: null });
  const uri = pathToFileURL(join(dir, 'main.kez')).href;
  await server.connection.sendNotification('textDocument/didOpen',
    { textDocument: { uri, languageId: 'kez', version: 1, text } });
  const [first] = await until('the first publication', () => published.get(uri));
  return first.diagnostics.filter((d) => d.severity === 1).map((d) => [d.range.start.line, d.message]);
}

// The fail program `name` opened: each of kezc's errors is published on
// its line in its words (one kezc gives no line, on any line), and no
// other error on a line kezc does not name.
export async function assertKezcErrorsPublished(t, name) {
  const errors = await publishedErrors(t, readFileSync(join(FAIL, `${name}.kez`), 'utf8'));
  const expected = kezcErrors(name);
  assert.ok(expected.length >= 2, `${name}.stderr lists kezc's errors`);
  const shown = ([line, message]) => errors.some(([l, m]) => (line === null || l === line) && m === message);
  assert.deepEqual(expected.filter((pair) => !shown(pair)), [], JSON.stringify(errors));
  const lines = new Set(expected.map(([line]) => line));
  const lineless = new Set(expected.filter(([line]) => line === null).map(([, message]) => message));
  assert.deepEqual(errors.filter(([line, message]) => !lines.has(line) && !lineless.has(message)), [],
    'errors kezc does not report');
}

// Opens every .kez file of `files` (or those `opened` names) in a server
// whose one folder holds them, once the folder is indexed; the errors
// (severity 1) last published for each.
export async function errorsOf(t, files, opened = Object.keys(files).filter((name) => name.endsWith('.kez'))) {
  const root = makeTree(t, files);
  const { connection, published } = await scannedServer(t, root);
  const out = {};
  for (const name of opened) {
    const text = files[name];
    const uri = pathToFileURL(join(root, name)).href;
    await connection.sendNotification('textDocument/didOpen',
      { textDocument: { uri, languageId: 'kez', version: 1, text } });
    await until(`a publication for ${name}`, () => published.has(uri));
    // Answered after the publication of the opened text.
    await connection.sendRequest('textDocument/documentSymbol', { textDocument: { uri } });
    const list = published.get(uri);
    out[name] = list[list.length - 1].diagnostics.filter((d) => d.severity === 1);
  }
  return out;
}
