// Lints and annotation checks as a client sees them: one sorted list per
// document, annotation errors with severity 1 and lints with severity 2.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { makeTree, rangeIn } from './lib/document.mjs';
import { initialize, startServer } from './lib/server.mjs';

const text = [
  '#[targets(function)]',
  'annotation ann(x: i64, y: i64);',
  '#[ann(1, y = 2, y = 3, z = 4)] fn f() {}',
  'fn g() -> i64 { return 1; let x = 2; x }',
  'fn h() { loop { } }',
  'fn k() { let mut m = 1; m; }',
  '',
].join('\n');

const rangeOf = (line, needle, nth = 0) => rangeIn(text, line, needle, nth);

const finding = (range, severity, code, message) => ({ range, severity, code, source: 'kez-ide', message });

test('annotation errors and lints of one document, sorted by position', async (t) => {
  const server = startServer(t);
  await initialize(server.connection, { workspaceFolders: null });
  const dir = makeTree(t);
  const uri = pathToFileURL(join(dir, 'main.kez')).href;
  const published = new Promise((resolve) => {
    server.connection.onNotification('textDocument/publishDiagnostics', resolve);
  });
  await server.connection.sendNotification('textDocument/didOpen', {
    textDocument: { uri, languageId: 'kez', version: 1, text },
  });
  const { diagnostics } = await published;
  assert.deepEqual(diagnostics, [
    finding(rangeOf(2, 'ann'), 1, 'E0253', 'missing annotation argument `x`'),
    finding(rangeOf(2, '1'), 1, 'E0253', 'annotation `ann` requires named arguments'),
    finding(rangeOf(2, 'y', 1), 1, 'E0253', 'duplicate annotation argument `y`'),
    finding(rangeOf(2, 'z'), 1, 'E0253', 'unknown annotation argument `z`'),
    finding(rangeOf(2, 'f', 1), 2, 'W0303', 'unused function `f`'),
    finding(rangeOf(3, 'g'), 2, 'W0303', 'unused function `g`'),
    finding(rangeOf(3, 'x', 0), 2, 'W0302', 'unreachable code'),
    finding(rangeOf(4, 'h'), 2, 'W0303', 'unused function `h`'),
    finding(rangeOf(4, 'loop { }'), 2, 'W0304', '`loop` without an exit may run forever'),
    finding(rangeOf(5, 'k'), 2, 'W0303', 'unused function `k`'),
    finding(rangeOf(5, 'm', 1), 2, 'W0301', 'redundant `mut` \u2014 `m` is never assigned'),
  ]);
});
