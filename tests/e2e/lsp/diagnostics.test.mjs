// Documents opened, changed and closed by a client library we did not
// write, and the diagnostics the server pushes for them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { makeTree } from './lib/document.mjs';
import { initialize, startServer } from './lib/server.mjs';

// Every publishDiagnostics in arrival order; `next` waits for the next one.
function collectPublished(connection) {
  const queue = [];
  const waiting = [];
  connection.onNotification('textDocument/publishDiagnostics', (params) => {
    const waiter = waiting.shift();
    if (waiter) waiter(params);
    else queue.push(params);
  });
  return {
    next: () => (queue.length > 0 ? Promise.resolve(queue.shift()) : new Promise((resolve) => waiting.push(resolve))),
    pending: () => queue.length,
  };
}

async function openServer(t) {
  const server = startServer(t);
  await initialize(server.connection, { workspaceFolders: null });
  const dir = makeTree(t);
  const published = collectPublished(server.connection);
  return { server, connection: server.connection, published, uri: pathToFileURL(join(dir, 'main.kez')).href };
}

const open = (connection, uri, version, text) =>
  connection.sendNotification('textDocument/didOpen', { textDocument: { uri, languageId: 'kez', version, text } });
const change = (connection, uri, version, text) =>
  connection.sendNotification('textDocument/didChange', { textDocument: { uri, version }, contentChanges: [{ text }] });

const withParseError = [
  'fn main() {',
  '    main();',
  '    let x: = 1; let unused = 0;',
  '    let y: i64 = true;',
  '}',
  '',
].join('\n');

test('an opened document gets its parse error and type mismatch once, with its version', async (t) => {
  const { connection, published, uri } = await openServer(t);
  await open(connection, uri, 1, withParseError);
  const first = await published.next();
  assert.equal(first.uri, uri);
  assert.equal(first.version, 1);
  const onLine = (line) => first.diagnostics.filter((d) => d.range.start.line === line);
  // Line 3 (index 2) shows its parse error and nothing that follows from it.
  assert.deepEqual(onLine(2), [{
    range: { start: { line: 2, character: 11 }, end: { line: 2, character: 11 } },
    severity: 1,
    code: 'E0001',
    source: 'kez-ide',
    message: 'parse error: expected identifier, found `=`',
  }]);
  const line4 = onLine(3).filter((d) => d.code === 'E0200');
  assert.equal(line4.length, 1, JSON.stringify(first.diagnostics));
  assert.equal(line4[0].message, '`y` annotated as `i64` but initialized with `bool`');
  assert.equal(line4[0].severity, 1);
  assert.equal(line4[0].source, 'kez-ide');
  // One publication for one open: the next one is the change's.
  await change(connection, uri, 2, 'pub fn main() {}\n');
  const second = await published.next();
  assert.equal(second.version, 2);
  assert.deepEqual(second.diagnostics, []);
});

test('only newer versions publish; a close clears without a version', async (t) => {
  const { connection, published, uri } = await openServer(t);
  await open(connection, uri, 1, 'fn main() {}\n');
  assert.equal((await published.next()).version, 1);

  await change(connection, uri, 1, 'fn main( {}\n');  // same version: ignored
  await change(connection, uri, 0, 'fn main( {}\n');  // older: ignored
  await change(connection, uri, 2, 'fn main() { let x = ; }\n');
  const applied = await published.next();
  assert.equal(applied.version, 2, 'the ignored changes published nothing');
  assert.equal(applied.diagnostics[0].message, 'parse error: expected expression, found `;`');

  await connection.sendNotification('textDocument/didClose', { textDocument: { uri } });
  const closed = await published.next();
  assert.deepEqual(closed, { uri, diagnostics: [] });
  assert.equal(published.pending(), 0);
});

test('columns count UTF-16 code units', async (t) => {
  const { connection, published, uri } = await openServer(t);
  await open(connection, uri, 1, 'pub fn main() {\n    let s = "😀"; let x = ;\n}\n');
  const { diagnostics } = await published.next();
  // The `;` is byte 28 of the line; the emoji's four bytes are two units.
  assert.deepEqual(diagnostics[0].range.start, { line: 1, character: 26 });
});

// kezc refuses two expression statements without a `;` between them, at the
// second one; an `if`, a `match` or a block needs none, nor does the last
// statement of a block or of the file.
test('a missing `;` between expression statements is a parse error where kezc reports it', async (t) => {
  const { connection, published, uri } = await openServer(t);
  await open(connection, uri, 1, [
    'print("a")',                       // 0
    'print("b");',                      // 1: kezc stops here
    'if true { print("c") } print("d");', // 2
    'fn f() { let x = 1; x }',          // 3
    'fn g() { f() f() }',               // 4
    '',
  ].join('\n'));
  const { diagnostics } = await published.next();
  assert.deepEqual(diagnostics.map((d) => [d.range.start.line, d.range.start.character, d.code, d.message]), [
    [1, 0, 'E0001', 'parse error: expected `;` or `<eof>`, found `<ident>`'],
    [4, 13, 'E0001', 'parse error: expected `;` or `}`, found `<ident>`'],
  ]);
});

// A field no type of the value has is refused as kezc refuses it; a
// generic parameter, which stands for values of many types, has none.
test('a misspelt field is reported where it is read', async (t) => {
  const { connection, published, uri } = await openServer(t);
  await open(connection, uri, 1, [
    'struct P { name: String }',
    'fn show<T>(p: P, t: T) -> String { let _n = t.name; p.nmae }',
    'print("{}", show(P { name: "a" }, 1));',
    '',
  ].join('\n'));
  const { diagnostics } = await published.next();
  assert.deepEqual(diagnostics, [{
    range: { start: { line: 1, character: 44 }, end: { line: 1, character: 50 } },
    severity: 1,
    code: 'E0209',
    source: 'kez-ide',
    message: 'type `T` has no field `name`: a type parameter has no fields',
  }, {
    range: { start: { line: 1, character: 52 }, end: { line: 1, character: 58 } },
    severity: 1,
    code: 'E0209',
    source: 'kez-ide',
    message: 'struct `P` has no field `nmae`',
  }]);
});

// A constant map key written twice is refused as kezc refuses it, naming the
// line of the first; CR LF line ends and a ranged edit leave the count and
// the UTF-16 columns right.
test('a map literal that repeats a key is reported at the repeat', async (t) => {
  const { connection, published, uri } = await openServer(t);
  await open(connection, uri, 1, [
    'let m = #{',                 // 0
    '    "😀": 1,',               // 1
    '    "b": 2,',                // 2
    '};',                         // 3
    'print("{}", m.len());',      // 4
    '',
  ].join('\r\n'));
  assert.deepEqual((await published.next()).diagnostics, []);
  // `"b"` becomes `"\u{1F600}"`, which is the key of line 2.
  await connection.sendNotification('textDocument/didChange', {
    textDocument: { uri, version: 2 },
    contentChanges: [{ range: { start: { line: 2, character: 4 }, end: { line: 2, character: 7 } }, text: '"\\u{1F600}"' }],
  });
  const { diagnostics, version } = await published.next();
  assert.equal(version, 2);
  assert.deepEqual(diagnostics, [{
    range: { start: { line: 2, character: 4 }, end: { line: 2, character: 15 } },
    severity: 1,
    code: 'E0200',
    source: 'kez-ide',
    message: 'map literal repeats the key `"\\u{1F600}"` (first at line 2); a map keeps one value per key',
  }]);
});

// Rules of kezc's checker the editor holds too, each shown on the line kezc
// names: a generic body's own parameter fits only itself, `print` is no
// operand, an `if` without `else` has no value, a bounded parameter answers
// its bounds' methods only.
test("refusals of kezc's checker are shown where kezc reports them", async (t) => {
  const { connection, published, uri } = await openServer(t);
  await open(connection, uri, 1, [
    'trait Named { fn name(&self) -> String; }',   // 0
    'fn zero<T>(x: T) -> T {',                     // 1
    '    return 0;',                               // 2
    '}',                                           // 3
    'fn greet<T: Named>(who: T) -> String {',      // 4
    '    who.describe()',                          // 5
    '}',                                           // 6
    'let c = true;',                               // 7
    'let r = if c { 5 };',                         // 8
    'let n = print + 1;',                          // 9
    '',
  ].join('\n'));
  const { diagnostics } = await published.next();
  const errors = diagnostics.filter((d) => d.severity === 1).map((d) => [d.range.start.line, d.message]);
  assert.deepEqual(errors, [
    [2, 'expected return type `T`, found `i64`'],
    [5, 'type `T` has no method `describe`'],
    [8, '`if` without `else` has no value when its condition fails; add an `else` branch'],
    [9, '`print` is a function and cannot be an operand'],
  ]);
});

test('a match is judged by its arms together, however deep the case they leave out', async (t) => {
  const { connection, published, uri } = await openServer(t);
  await open(connection, uri, 1, [
    'enum Shape { Dot, Box { wide: bool } }',                      // 0
    'fn f(o: Option<Option<i64>>, s: Shape) -> i64 {',            // 1
    '    let a = match o {',                                       // 2
    '        Some(Some(n)) => n,',                                 // 3
    '        None => 0,',                                          // 4
    '    };',                                                      // 5
    '    let b = match s {',                                       // 6
    '        Shape::Box { wide: true } => 1,',                     // 7
    '        Shape::Box { wide: false } | Shape::Dot => 2,',       // 8
    '    };',                                                      // 9
    '    let c = match (o) {',                                     // 10
    '        Some(None) | None => 0,',                             // 11
    '        Some(Some(_)) if a > 1 => 1,',                        // 12
    '    };',                                                      // 13
    '    a + b + c',                                               // 14
    '}',                                                           // 15
    'print("{}", f(None, Shape::Dot));',                           // 16
    '',
  ].join('\n'));
  const { diagnostics } = await published.next();
  const errors = diagnostics.filter((d) => d.severity === 1);
  assert.deepEqual(errors.map((d) => [d.range.start.line, d.code, d.message]), [
    [2, 'E0211', 'non-exhaustive match'],
    [10, 'E0211', 'non-exhaustive match'],
  ]);
  // Shown at the scrutinee, as kezc shows it.
  assert.deepEqual(errors[0].range, { start: { line: 2, character: 18 }, end: { line: 2, character: 19 } });
});

test('an argument of the wrong type names what it is given to, as kezc does', async (t) => {
  const { connection, published, uri } = await openServer(t);
  await open(connection, uri, 1, [
    'fn add(a: i64, b: i64) -> i64 { a + b }',
    'struct P { x: i64 }',
    'impl P { fn dist(self, o: i64) -> i64 { self.x + o } }',
    'enum Slot<T> { Has(T), Empty }',
    'fn firsts(v: Vec<Option<f64>>) -> i64 { v.len() }',
    'fn slots(v: Vec<Slot<f64>>) -> i64 { v.len() }',
    'let g = add;',
    'let m = P::dist;',
    'let p = P { x: 1 };',
    'let held = [Slot::Has(1)];',
    'print("{}", g(1, "x") + m(p, true) + p.dist("y") + firsts([Some(1), None]) + slots([Slot::Has(1), Slot::Empty]) + slots(held));',
    '',
  ].join('\n'));
  const { diagnostics } = await published.next();
  const errors = diagnostics.filter((d) => d.severity === 1).map((d) => `${d.range.start.line + 1}: ${d.message}`);
  // The list literals are built of floats for their places; the list
  // already built of integers is not.
  assert.deepEqual(errors, [
    '11: argument 2 of closure `g` expects `i64`, found `String`',
    '11: argument 2 of closure `m` expects `i64`, found `bool`',
    '11: argument 1 of `P::dist` expects `i64`, found `String`',
    '11: argument 1 of `slots` expects `Vec<Slot<f64>>`, found `Vec<Slot<i64>>`',
  ]);
});
