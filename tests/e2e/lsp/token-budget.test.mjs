// A file past kezc's token budget: kezc refuses it before reading any of
// it, and the server publishes that one refusal in kezc's words on kezc's
// line, and no finding of the program kezc never reads.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { makeTree } from './lib/document.mjs';
import { publishedErrors } from './lib/refusals.mjs';

const KEZC = process.env.KEZC;

// kezc's errors on `text` as main.kez, as [line from 0, message] pairs.
function kezcErrors(t, text) {
  assert.ok(KEZC, 'KEZC must name the kezc binary');
  const root = makeTree(t, { 'main.kez': text });
  const run = spawnSync(KEZC, ['check', join(root, 'main.kez')], { encoding: 'utf8' });
  assert.notEqual(run.status, 0, 'kezc accepted the text');
  return [...run.stderr.matchAll(/^kezc: [^\n]*?main\.kez:(\d+): (.*)$/gm)].map((m) => [Number(m[1]) - 1, m[2]]);
}

// A function of `lines` statements, each a name never read and so one
// warning each if it were analysed; thirteen tokens a line, so the budget
// runs out near line 76,900.
function statements(lines) {
  let body = 'fn main() {\n    let mut total = 0;\n';
  for (let i = 0; i < lines; i++) body += `    let v${i} = total + ${i};\n`;
  return `${body}    total;\n}\n\nmain();\n`;
}

test('a file past the token budget: the server shows only kezc\'s refusal, on its line', async (t) => {
  const text = statements(100000);
  const kezc = kezcErrors(t, text);
  assert.equal(kezc.length, 1, JSON.stringify(kezc));
  assert.equal(kezc[0][1], 'parse error: token budget exceeded (limit 1000000)');
  assert.ok(kezc[0][0] > 76000 && kezc[0][0] < 78000, `kezc's line ${kezc[0][0]}`);
  assert.deepEqual(await publishedErrors(t, text), kezc);
});
