// Completion after a module's name beside a namesake, as a real client
// asks for it: `util::` names the module `util.kez` beside `fn util` or
// `struct util`, and what `use geom as util;` binds before it. Each program
// is one kezc builds, so the path is read as kezc reads it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { makeTree, positionIn } from './lib/document.mjs';
import { scannedServer } from './lib/server.mjs';

const KEZC = process.env.KEZC;
const MODULES = {
  'util.kez': 'pub fn helper() -> i64 { 2 }\n',
  'geom.kez': 'pub fn gadget() -> i64 { 3 }\n',
};

// [row, main.kez, line of the path, the name after `util::`, offered, not offered]
const ROWS = [
  ['fn util', [
    'fn util() -> i64 { 1 }',
    'let n: i64 = util() + util::helper();',
    'print("{}", n);',
  ], 1, 'helper', 'helper', 'gadget'],
  ['struct util', [
    'struct util { n: i64 }',
    'let u: util = util { n: util::helper() };',
    'print("{}", u.n);',
  ], 1, 'helper', 'helper', 'gadget'],
  ['use geom as util', [
    'use geom as util;',
    'print("{}", util::gadget());',
  ], 1, 'gadget', 'gadget', 'helper'],
];

for (const [row, lines, line, name, offered, hidden] of ROWS) {
  test(`completion after util:: beside ${row}`, async (t) => {
    const main = `${lines.join('\n')}\n`;
    const dir = makeTree(t, { ...MODULES, 'main.kez': main });
    assert.ok(KEZC, 'KEZC must name the kezc binary');
    const kezc = spawnSync(KEZC, ['check', 'main.kez'], { cwd: dir, encoding: 'utf8' });
    assert.equal(kezc.status, 0, kezc.stderr);

    const { connection } = await scannedServer(t, dir);
    const uri = pathToFileURL(join(dir, 'main.kez')).href;
    await connection.sendNotification('textDocument/didOpen',
      { textDocument: { uri, languageId: 'kez', version: 1, text: main } });

    const start = positionIn(main, line, `util::${name}`);
    const labelsAt = async (typed) => {
      const position = { line, character: start.character + 'util::'.length + typed };
      const answer = await connection.sendRequest('textDocument/completion', { textDocument: { uri }, position });
      return (Array.isArray(answer) ? answer : answer?.items ?? []).map((item) => item.label);
    };
    // Right after `::`, and with the name's first letter typed.
    for (const typed of [0, 1]) {
      const labels = await labelsAt(typed);
      assert.ok(labels.includes(offered), `${typed}: ${JSON.stringify(labels)}`);
      assert.ok(!labels.includes(hidden), `${typed}: ${JSON.stringify(labels)}`);
    }
  });
}
