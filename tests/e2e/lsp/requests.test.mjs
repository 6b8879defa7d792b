// Every request the server serves, announced or not, through a client
// library we did not write, on one project; then the requests no other file
// pins down: implementation, prepare-rename and the workspace symbol
// search's matching.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import rpc from 'vscode-jsonrpc/node.js';
import { makeTree, positionIn, rangeIn } from './lib/document.mjs';
import { initialize, startServer } from './lib/server.mjs';
import { until } from './lib/wait.mjs';

const text = [
  '/// Something with an area. See [docs/shapes.md].', // 0
  'trait Shape { fn area(&self) -> i64; }',           // 1
  'struct Sq { side: i64 }',                          // 2
  'impl Shape for Sq { fn area(&self) -> i64 { self.side * self.side } }', // 3
  'struct Circle { r: i64 }',                         // 4
  'impl Shape for Circle { fn area(&self) -> i64 { 3 * self.r * self.r } }', // 5
  'impl Sq { fn grow(&self) -> Sq { Sq { side: self.side + 1 } } }', // 6
  'fn make_vector(n: i64) -> Vec<i64> { [n] }',       // 7
  'fn main() {',                                      // 8
  '    let sq = Sq { side: 2 };',                     // 9
  '    let total = sq.area() + sq.grow().area();',    // 10
  '    print("{}", total);',                          // 11
  '    print("{}", make_vector(total));',             // 12
  '}',                                                // 13
  '',
].join('\n');

const position = (line, needle, nth = 0) => positionIn(text, line, needle, nth);
const rangeOf = (line, needle, nth = 0) => rangeIn(text, line, needle, nth);

// The document on disk in a workspace folder, as an editor opens a project;
// ready once the folder is indexed and the document's diagnostics are out.
async function openProject(t) {
  const root = makeTree(t);
  writeFileSync(join(root, 'main.kez'), text);
  const server = startServer(t);
  const { connection } = server;
  const uri = pathToFileURL(join(root, 'main.kez')).href;
  const published = new Promise((resolve) => {
    connection.onNotification('textDocument/publishDiagnostics', (params) => { if (params.uri === uri) resolve(params); });
  });
  const capabilities = (await initialize(connection,
    { workspaceFolders: [{ uri: pathToFileURL(root).href, name: 'w' }] })).capabilities;
  await connection.sendNotification('textDocument/didOpen', { textDocument: { uri, languageId: 'kez', version: 1, text } });
  await published;
  await until('the scan', () => server.stderr().includes(`kez-lsp: indexed 1 source(s) under ${root}\n`),
    () => server.stderr());
  return { server, connection, capabilities, uri };
}

// Until the start-up scans are in, a job the server runs on a worker may be
// answered "content modified"; a client asks again, and so does this.
async function untilUnmodified(send) {
  for (let attempt = 0; ; attempt++) {
    try {
      return await send();
    } catch (error) {
      if (!(error instanceof rpc.ResponseError) || error.code !== -32801 || attempt === 20) throw error;
    }
  }
}

const isLocation = (value) => typeof value?.uri === 'string' && typeof value?.range?.start?.line === 'number';
const nonEmpty = (value) => Array.isArray(value) && value.length > 0;

test('every served request answers a client once, without an error, on a real document', async (t) => {
  const { server, connection, capabilities, uri } = await openProject(t);
  const textDocument = { uri };
  const at = (line, needle, nth) => ({ textDocument, position: position(line, needle, nth) });
  const options = { tabSize: 4, insertSpaces: true };
  const whole = { start: { line: 0, character: 0 }, end: { line: 14, character: 0 } };

  // Each announced capability and the methods served without one: the
  // request, and what its answer must look like on this document.
  const announced = {
    hoverProvider: [['textDocument/hover', at(10, 'total'), (r) => r.contents.kind === 'markdown']],
    completionProvider: [['textDocument/completion', at(10, 'area'), (r) => nonEmpty(r.items ?? r)]],
    signatureHelpProvider: [['textDocument/signatureHelp', { textDocument, position: position(12, 'total') },
      (r) => r.signatures.length === 1]],
    definitionProvider: [['textDocument/definition', at(10, 'grow'), (r) => isLocation(r) || isLocation(r[0])]],
    implementationProvider: [['textDocument/implementation', at(1, 'area'), (r) => r.length === 2]],
    referencesProvider: [['textDocument/references', { ...at(9, 'sq'), context: { includeDeclaration: true } },
      (r) => r.length === 3 && r.every(isLocation)]],
    documentHighlightProvider: [['textDocument/documentHighlight', at(9, 'sq'), (r) => r.length === 3]],
    documentSymbolProvider: [['textDocument/documentSymbol', { textDocument }, nonEmpty]],
    workspaceSymbolProvider: [['workspace/symbol', { query: 'shape' }, nonEmpty]],
    codeActionProvider: [['textDocument/codeAction', { textDocument, range: whole, context: { diagnostics: [] } },
      (r) => r === null || Array.isArray(r)]],
    codeLensProvider: [['textDocument/codeLens', { textDocument }, nonEmpty]],
    documentFormattingProvider: [['textDocument/formatting', { textDocument, options }, nonEmpty]],
    documentRangeFormattingProvider: [['textDocument/rangeFormatting', { textDocument, range: whole, options },
      nonEmpty]],
    documentOnTypeFormattingProvider: [['textDocument/onTypeFormatting',
      { textDocument, position: { line: 9, character: 0 }, ch: '\n', options }, (r) => r === null || Array.isArray(r)]],
    renameProvider: [
      ['textDocument/prepareRename', at(9, 'sq'), (r) => r.start.line === 9],
      ['textDocument/rename', { ...at(9, 'sq'), newName: 'square' }, (r) => r.changes[uri].length === 3],
    ],
    documentLinkProvider: [['textDocument/documentLink', { textDocument }, (r) => r.length === 1]],
    foldingRangeProvider: [['textDocument/foldingRange', { textDocument }, nonEmpty]],
    callHierarchyProvider: [['textDocument/prepareCallHierarchy', at(6, 'grow'), (r) => r.length === 1]],
    semanticTokensProvider: [
      ['textDocument/semanticTokens/full', { textDocument }, (r) => r.data.length > 0 && r.data.length % 5 === 0],
      ['textDocument/semanticTokens/range', { textDocument, range: rangeOf(9, 'let sq') },
        (r) => r.data.length === 5]],
    selectionRangeProvider: [['textDocument/selectionRange', { textDocument, positions: [position(10, 'area')] },
      (r) => r.length === 1 && r[0].parent]],
    inlayHintProvider: [['textDocument/inlayHint', { textDocument, range: whole }, nonEmpty]],
  };
  const unannounced = [
    ['completionItem/resolve', { label: 'x' }, (r) => r.label === 'x'],
    ['textDocument/prepareTypeHierarchy', at(2, 'Sq'), nonEmpty],
    ['workspace/executeCommand', { command: 'kez.ssr', arguments: ['sq'] }, (r) => r === null],
  ];

  // Sync is announced but is no request.
  assert.deepEqual(Object.keys(announced).sort(),
    Object.keys(capabilities).filter((key) => key !== 'textDocumentSync').sort(),
    'a capability without a request here');

  const requests = [...Object.values(announced).flat(), ...unannounced];
  const answers = await Promise.allSettled(
    requests.map(([method, params]) => untilUnmodified(() => connection.sendRequest(method, params))));
  requests.forEach(([method, , accept], i) => {
    const answer = answers[i];
    assert.equal(answer.status, 'fulfilled', `${method}: ${answer.reason}`);
    assert.ok(answer.value !== undefined && accept(answer.value), `${method}: ${JSON.stringify(answer.value)}`);
  });

  // The hierarchies' follow-up requests take the item a prepare answered.
  const [grow] = await connection.sendRequest('textDocument/prepareCallHierarchy', at(6, 'grow'));
  const incoming = await connection.sendRequest('callHierarchy/incomingCalls', { item: grow });
  assert.deepEqual(incoming.map((call) => [call.from.name, call.fromRanges]), [['main', [rangeOf(10, 'grow')]]]);
  const outgoing = await connection.sendRequest('callHierarchy/outgoingCalls', { item: incoming[0].from });
  assert.deepEqual(outgoing.map((call) => call.to.name).sort(), ['area', 'grow', 'make_vector']);
  const [sq] = await connection.sendRequest('textDocument/prepareTypeHierarchy', at(2, 'Sq'));
  assert.deepEqual((await connection.sendRequest('typeHierarchy/supertypes', { item: sq })).map((item) => item.name),
    ['Shape']);
  const [shape] = await connection.sendRequest('textDocument/prepareTypeHierarchy', at(1, 'Shape'));
  assert.deepEqual((await connection.sendRequest('typeHierarchy/subtypes', { item: shape }))
    .map((item) => item.name).sort(), ['Circle', 'Sq']);

  assert.equal(await connection.sendRequest('shutdown'), null);
  await connection.sendNotification('exit');
  assert.equal((await server.exited).code, 0);
  for (const line of server.stderr().split('\n').filter((line) => line !== '')) {
    assert.ok(line.startsWith('kez-lsp: '), line);
  }
});

test('implementation: the impl methods of a trait method, in order; nothing for anything else', async (t) => {
  const { connection, uri } = await openProject(t);
  const textDocument = { uri };
  const both = [{ uri, range: rangeOf(3, 'area') }, { uri, range: rangeOf(5, 'area') }];
  assert.deepEqual(await connection.sendRequest('textDocument/implementation',
    { textDocument, position: position(1, 'area') }), both);
  // A call resolves to the one method it reaches, which belongs to an impl,
  // not to the trait; inherent methods, locals and keywords have none.
  for (const [line, needle] of [[10, 'area'], [6, 'grow'], [9, 'sq'], [8, 'fn']]) {
    assert.equal(await connection.sendRequest('textDocument/implementation',
      { textDocument, position: position(line, needle) }), null, `${needle} on line ${line}`);
  }
});

test('prepare-rename: the name\'s range under the cursor, null where nothing can be renamed', async (t) => {
  const { connection, uri } = await openProject(t);
  const textDocument = { uri };
  const prepare = (pos) => connection.sendRequest('textDocument/prepareRename', { textDocument, position: pos });
  // On a declaration, its name.
  for (const [line, needle, nth] of [[9, 'sq'], [10, 'total'], [7, 'make_vector'], [2, 'side']]) {
    assert.deepEqual(await prepare(position(line, needle, nth)), rangeOf(line, needle, nth), `${needle} on ${line}`);
  }
  // Inside a name as well as at its start.
  assert.deepEqual(await prepare({ line: 7, character: 8 }), rangeOf(7, 'make_vector'));
  // On a use, the use's own name, where the editor opens its rename box.
  for (const [line, needle, nth] of [[10, 'sq', 1], [12, 'make_vector', 0], [3, 'side', 1]]) {
    assert.deepEqual(await prepare(position(line, needle, nth)), rangeOf(line, needle, nth), `${needle} on ${line}`);
  }
  for (const [line, needle] of [[8, 'fn'], [9, '2'], [11, 'print'], [11, '"{}"']]) {
    assert.equal(await prepare(position(line, needle)), null, `${needle} on line ${line}`);
  }
});

test('workspace symbols: the query anywhere in the name, in any case; standalone declarations only', async (t) => {
  const { connection, uri } = await openProject(t);
  const symbols = (query) => untilUnmodified(() => connection.sendRequest('workspace/symbol', { query }));
  const names = async (query) => (await symbols(query)).map((s) => s.name);
  assert.ok((await names('VEC')).includes('make_vector'));
  assert.ok(!(await names('mv')).includes('make_vector'));
  // Methods and fields belong to their owners and are not listed.
  assert.deepEqual(await names('area'), []);
  assert.deepEqual(await names('side'), []);
  const [sq] = (await symbols('Sq')).filter((s) => s.name === 'Sq');
  assert.deepEqual(sq.location, { uri, range: rangeOf(2, 'Sq') });
  assert.equal(sq.kind, 23);
  assert.deepEqual(await names('zzzz'), []);
});
