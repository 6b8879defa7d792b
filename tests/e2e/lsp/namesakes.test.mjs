// Names that kezc keeps apart, as a real client meets them. A function or
// a struct beside a module of its name, and a module named like a standard
// function: what is under the cursor is what kezc reads there, and a
// rename leaves a program kezc still builds (its edits are written to disk
// and the program checked). An import named like a module hides it in the
// module that writes it, with kezc's refusal on kezc's line. And names a
// Lua file defines keep them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { makeTree, positionIn, rangeIn } from './lib/document.mjs';
import { errorsOf } from './lib/refusals.mjs';
import { errorOf, scannedServer } from './lib/server.mjs';

const KEZC = process.env.KEZC;
const FAIL = join(dirname(fileURLToPath(import.meta.url)), '..', 'fail');

// A server over a folder holding `files`, scanned, with main.kez open.
async function workspace(t, files) {
  const dir = makeTree(t, files);
  const { server, connection } = await scannedServer(t, dir);
  const uri = pathToFileURL(join(dir, 'main.kez')).href;
  await connection.sendNotification('textDocument/didOpen',
    { textDocument: { uri, languageId: 'kez', version: 1, text: files['main.kez'] } });
  const text = files['main.kez'];
  const at = (line, needle, nth = 0) => ({ textDocument: { uri }, position: positionIn(text, line, needle, nth) });
  return { dir, server, connection, uri, text, at };
}

// Writes a workspace edit's changes into the files on disk.
function applyEdit(edit) {
  for (const [uri, edits] of Object.entries(edit.changes ?? {})) {
    const path = fileURLToPath(uri);
    const lines = readFileSync(path, 'utf8').split('\n');
    const offset = ({ line, character }) =>
      lines.slice(0, line).reduce((sum, text) => sum + text.length + 1, 0) + character;
    let text = lines.join('\n');
    const ordered = [...edits].sort((a, b) => offset(b.range.start) - offset(a.range.start));
    for (const { range, newText } of ordered) {
      text = text.slice(0, offset(range.start)) + newText + text.slice(offset(range.end));
    }
    writeFileSync(path, text);
  }
}

// kezc's verdict on the folder's program: its exit status and stderr.
function kezcCheck(dir) {
  assert.ok(KEZC, 'KEZC must name the kezc binary');
  const run = spawnSync(KEZC, ['check', 'main.kez'], { cwd: dir, encoding: 'utf8' });
  return { status: run.status, stderr: run.stderr };
}

const helperTarget = (dir) => ({
  uri: pathToFileURL(join(dir, 'util.kez')).href,
  range: { start: { line: 0, character: 7 }, end: { line: 0, character: 13 } },
});

test('a function beside the module of its name: cursor queries and a rename kezc builds', async (t) => {
  const files = {
    'main.kez': [
      'fn util() -> i64 { 1 }',                    // 0
      'let n: i64 = util() + util::helper();',     // 1
      'print("{} {}", n, util::helper());',        // 2
      '',
    ].join('\n'),
    'util.kez': 'pub fn helper() -> i64 { 2 }\n',
  };
  const { dir, connection, uri, text, at } = await workspace(t, files);
  assert.equal(kezcCheck(dir).status, 0, 'kezc builds the program as written');

  // The module's function, through the path.
  const hover = await connection.sendRequest('textDocument/hover', at(1, 'helper'));
  assert.match(hover?.contents?.value ?? '', /fn helper\(\) -> i64/);
  assert.deepEqual(await connection.sendRequest('textDocument/definition', at(2, 'helper')), helperTarget(dir));

  // The function's uses are its calls; the path's `util::` is the module.
  const fnUses = [
    { uri, range: rangeIn(text, 0, 'util') },
    { uri, range: rangeIn(text, 1, 'util') },
  ];
  assert.deepEqual(await connection.sendRequest('textDocument/references',
    { ...at(0, 'util'), context: { includeDeclaration: true } }), fnUses);
  const highlights = await connection.sendRequest('textDocument/documentHighlight', at(1, 'util'));
  assert.deepEqual(highlights.map((h) => h.range), fnUses.map((u) => u.range));

  const renamed = await connection.sendRequest('textDocument/rename', { ...at(0, 'util'), newName: 'utl' });
  assert.deepEqual(renamed.changes[uri].map((e) => e.range), fnUses.map((u) => u.range));
  applyEdit(renamed);
  assert.match(readFileSync(join(dir, 'main.kez'), 'utf8'), /utl\(\) \+ util::helper\(\)/);
  assert.deepEqual(kezcCheck(dir), { status: 0, stderr: '' });
});

test('a struct beside the module of its name: a rename kezc builds', async (t) => {
  const files = {
    'main.kez': [
      'struct util { n: i64 }',                    // 0
      'let u: util = util { n: 1 };',              // 1
      'print("{} {}", u.n, util::helper());',      // 2
      '',
    ].join('\n'),
    'util.kez': 'pub fn helper() -> i64 { 2 }\n',
  };
  const { dir, connection, uri, text, at } = await workspace(t, files);
  assert.equal(kezcCheck(dir).status, 0, 'kezc builds the program as written');

  assert.deepEqual(await connection.sendRequest('textDocument/definition', at(2, 'helper')), helperTarget(dir));
  assert.deepEqual(await connection.sendRequest('textDocument/definition', at(2, 'util')),
    { uri: pathToFileURL(join(dir, 'util.kez')).href,
      range: { start: { line: 0, character: 0 }, end: { line: 0, character: 0 } } });

  const renamed = await connection.sendRequest('textDocument/rename', { ...at(1, 'util', 1), newName: 'Utl' });
  assert.deepEqual(renamed.changes[uri].map((e) => e.range),
    [rangeIn(text, 0, 'util'), rangeIn(text, 1, 'util'), rangeIn(text, 1, 'util', 1)]);
  applyEdit(renamed);
  assert.deepEqual(kezcCheck(dir), { status: 0, stderr: '' });
});

test('a module named like a standard function: the call is the standard one', async (t) => {
  const files = {
    'main.kez': [
      'let s: String = format("{}", format::twice(2));', // 0
      'print("{}", s);',                                  // 1
      '',
    ].join('\n'),
    'format.kez': 'pub fn twice(n: i64) -> i64 { n * 2 }\n',
  };
  const { dir, server, connection, uri, at } = await workspace(t, files);
  assert.equal(kezcCheck(dir).status, 0, 'kezc builds the program as written');

  const hover = await connection.sendRequest('textDocument/hover', at(0, 'format'));
  const shown = hover?.contents?.value ?? '';
  assert.match(shown, /fn format/);
  assert.doesNotMatch(shown, /mod format/);
  const definition = await connection.sendRequest('textDocument/definition', at(0, 'format'));
  const stdDir = pathToFileURL(join(realpathSync(server.tmp), 'kez-std', 'v1')).href;
  assert.ok(definition?.uri?.startsWith(`${stdDir}/`), JSON.stringify(definition));
  // Through the path, the module and its function.
  const formatUri = pathToFileURL(join(dir, 'format.kez')).href;
  assert.equal((await connection.sendRequest('textDocument/definition', at(0, 'format', 1)))?.uri, formatUri);
  assert.match((await connection.sendRequest('textDocument/hover', at(0, 'twice'))).contents.value,
    /fn twice\(.*\) -> i64/);

  // The standard function is no one's to rename; the module's function is.
  await errorOf(connection.sendRequest('textDocument/rename', { ...at(0, 'format'), newName: 'shape' }));
  const renamed = await connection.sendRequest('textDocument/rename', { ...at(0, 'twice'), newName: 'double' });
  assert.deepEqual(Object.keys(renamed.changes).sort(), [formatUri, uri].sort());
  applyEdit(renamed);
  assert.deepEqual(kezcCheck(dir), { status: 0, stderr: '' });
});

// kezc's errors of a failing program of several files: [file, line from 0,
// message] of each `file.kez:LINE: message` line (the first after
// "kezc: ", a module's file after "./").
function kezcErrorsOfProgram(name) {
  const out = [];
  for (const line of readFileSync(join(FAIL, name, 'expected.stderr'), 'utf8').split('\n')) {
    const found = /^(?:kezc: )?(?:\.\/)?([^:]+\.kez):(\d+): (.*)$/.exec(line);
    if (found) out.push([found[1], Number(found[2]) - 1, found[3]]);
  }
  return out;
}

test('an import named like a module hides it from the paths of its module', async (t) => {
  const name = 'imports_named_like_modules';
  const files = {};
  for (const file of readdirSync(join(FAIL, name))) {
    if (file.endsWith('.kez')) files[file] = readFileSync(join(FAIL, name, file), 'utf8');
  }
  const expected = kezcErrorsOfProgram(name);
  assert.ok(expected.length >= 4, 'expected.stderr lists kezc\'s errors');
  const errors = await errorsOf(t, files);
  const shown = Object.entries(errors).flatMap(([file, list]) =>
    list.map((d) => [file, d.range.start.line, d.message]));
  assert.deepEqual(shown.sort(), expected.sort());
});

test('names a Lua file defines keep them: a rename is refused with the reason', async (t) => {
  const files = {
    'main.kez': [
      'let p: clock::Point = clock::origin();',     // 0
      'print("{}", clock::ticks(p.x) + p.norm());', // 1
      '',
    ].join('\n'),
    'clock.kezi': [
      'pub struct Point { pub x: i64 }',
      'impl Point {',
      '    pub fn norm(&self) -> i64 {}',
      '}',
      'pub fn ticks(n: i64) -> i64 {}',
      'pub fn origin() -> Point {}',
      '',
    ].join('\n'),
  };
  const { dir, connection, at } = await workspace(t, files);
  assert.equal(kezcCheck(dir).status, 0, 'kezc builds the program as written');
  const kept = (name) => ({
    code: -32602,
    message: `cannot rename \`${name}\`: a .kezi file declares it for Lua, and the Lua file keeps the old name`,
    data: undefined,
  });
  for (const [position, name] of [[at(1, 'ticks'), 'ticks'], [at(0, 'origin'), 'origin'], [at(1, 'x)'), 'x'],
    [at(1, 'norm'), 'norm']]) {
    assert.deepEqual(await errorOf(connection.sendRequest('textDocument/prepareRename', position)), kept(name));
    assert.deepEqual(
      await errorOf(connection.sendRequest('textDocument/rename', { ...position, newName: 'fresh' })), kept(name));
  }
  // The struct's own name is no Lua name: it is renamed, in the
  // declaration file's impl too, and kezc builds the result.
  const renamed = await connection.sendRequest('textDocument/rename', { ...at(0, 'Point'), newName: 'Spot' });
  applyEdit(renamed);
  assert.deepEqual(kezcCheck(dir), { status: 0, stderr: '' });
});
