// Programs kezc refuses, opened as an editor opens them: the server
// publishes each of kezc's errors on its line in kezc's words, and no error
// on any other line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { makeTree } from './lib/document.mjs';
import { initialize, startServer } from './lib/server.mjs';
import { collectDiagnostics, until } from './lib/wait.mjs';

const FAIL = join(dirname(fileURLToPath(import.meta.url)), '..', 'fail');

// kezc's expected errors of a failing program: `name.kez:LINE: message`
// per line, the first after "kezc: ". Lines counted from 0, as the
// protocol counts them.
function kezcErrors(name) {
  const out = [];
  for (const line of readFileSync(join(FAIL, `${name}.stderr`), 'utf8').split('\n')) {
    const found = /^(?:kezc: )?[^:]+\.kez:(\d+): (.*)$/.exec(line);
    if (found) out.push([Number(found[1]) - 1, found[2]]);
  }
  return out;
}

const programs = [
  // Operator, order and program trait bounds held against the caller's types.
  'bounds_of_standard_traits_at_calls',
  // `print` and `format` passed where a function type goes, and a template
  // read through the local bound to `print`.
  'functions_of_any_arity_as_values',
  // `if` and `match` values whose branches disagree, refused where used.
  'branches_that_disagree_where_used',
];

for (const name of programs) {
  test(`${name}: each of kezc's errors is published on its line in its words`, async (t) => {
    const text = readFileSync(join(FAIL, `${name}.kez`), 'utf8');
    const dir = makeTree(t, { 'main.kez': text });
    const server = startServer(t);
    const published = collectDiagnostics(server.connection);
    await initialize(server.connection, { workspaceFolders: null });
    const uri = pathToFileURL(join(dir, 'main.kez')).href;
    await server.connection.sendNotification('textDocument/didOpen',
      { textDocument: { uri, languageId: 'kez', version: 1, text } });
    const [first] = await until(`diagnostics of ${name}`, () => published.get(uri));

    const errors = first.diagnostics.filter((d) => d.severity === 1).map((d) => [d.range.start.line, d.message]);
    const expected = kezcErrors(name);
    assert.ok(expected.length >= 3, `${name}.stderr lists kezc's errors`);
    const shown = (pair) => errors.some(([line, message]) => line === pair[0] && message === pair[1]);
    assert.deepEqual(expected.filter((pair) => !shown(pair)), [], JSON.stringify(errors));
    const lines = new Set(expected.map(([line]) => line));
    assert.deepEqual(errors.filter(([line]) => !lines.has(line)), [], 'errors kezc does not report');
  });
}
