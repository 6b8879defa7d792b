// Names, patterns, annotation declarations and items kezc refuses, opened
// in a workspace folder as an editor opens it: each refusal is an error on
// kezc's line, in kezc's words, and what kezc builds shows no error.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { makeTree, rangeIn } from './lib/document.mjs';
import { initialize, startServer } from './lib/server.mjs';
import { collectDiagnostics, until } from './lib/wait.mjs';

// Opens every .kez file of `files` in a server whose one folder holds them,
// once the folder is indexed; the errors (severity 1) last published for
// each.
async function errorsOf(t, files) {
  const root = makeTree(t, files);
  const server = startServer(t);
  const { connection } = server;
  connection.onRequest('client/registerCapability', () => null);
  connection.onRequest('workspace/configuration', (params) => params.items.map(() => null));
  const published = collectDiagnostics(connection);
  await initialize(connection, { workspaceFolders: [{ uri: pathToFileURL(root).href, name: 'w' }] });
  await until('the workspace scan', () => server.stderr().includes(`under ${root}\n`));
  const out = {};
  for (const [name, text] of Object.entries(files)) {
    if (!name.endsWith('.kez')) continue;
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

const shown = (errors) => errors.map((d) => [d.message, d.range]);

test('an annotation declared with an unknown retention is refused there, and names nothing where used', async (t) => {
  const main = [
    '#[targets(function)]',
    '#[retention(format)]',
    '#[repeatable]',
    'pub annotation Route(path: String);',
    '',
    '#[Route(path = "/a")]',
    '#[Route(path = "/b")]',
    'pub fn handler() -> String {',
    '    "h"',
    '}',
    'print("{}", handler());',
    '',
  ].join('\n');
  const errors = await errorsOf(t, { 'main.kez': main });
  assert.deepEqual(shown(errors['main.kez']), [
    ['unknown annotation retention `format`', rangeIn(main, 3, 'Route')],
    ['`Route` does not name an annotation', rangeIn(main, 5, 'Route')],
    ['`Route` does not name an annotation', rangeIn(main, 6, 'Route')],
  ]);
  // The same declaration with a retention kezc knows builds.
  const fixed = await errorsOf(t, { 'main.kez': main.replace('format', 'runtime') });
  assert.deepEqual(fixed['main.kez'], []);
});
