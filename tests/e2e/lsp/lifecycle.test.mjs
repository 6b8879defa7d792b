// The server's life as a client library we did not write sees it: the
// handshake and what it announces, dispatch errors, shutdown and exit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { errorOf, initialize, startServer } from './lib/server.mjs';

const hoverParams = { textDocument: { uri: 'file:///nowhere/a.kez' }, position: { line: 0, character: 0 } };

const expectedCapabilities = {
  textDocumentSync: 1,
  hoverProvider: true,
  completionProvider: { resolveProvider: true, triggerCharacters: [':', '.'] },
  signatureHelpProvider: { triggerCharacters: ['(', ','], retriggerCharacters: [','] },
  definitionProvider: true,
  implementationProvider: true,
  referencesProvider: true,
  documentHighlightProvider: true,
  documentSymbolProvider: true,
  workspaceSymbolProvider: true,
  codeActionProvider: true,
  codeLensProvider: { resolveProvider: false },
  documentFormattingProvider: true,
  documentRangeFormattingProvider: true,
  documentOnTypeFormattingProvider: { firstTriggerCharacter: '\n' },
  renameProvider: { prepareProvider: true },
  documentLinkProvider: { resolveProvider: false },
  foldingRangeProvider: true,
  callHierarchyProvider: true,
  semanticTokensProvider: {
    legend: {
      tokenTypes: ['namespace', 'type', 'struct', 'enum', 'interface', 'function', 'method', 'property', 'enumMember',
        'variable', 'parameter', 'macro', 'keyword', 'string', 'number', 'comment', 'operator'],
      tokenModifiers: ['declaration', 'readonly', 'static', 'defaultLibrary', 'unused', 'mutable', 'inactive'],
    },
    range: true,
    full: true,
  },
  selectionRangeProvider: true,
  inlayHintProvider: true,
};

test('initialize announces the capabilities; shutdown and exit end with status 0', async (t) => {
  const server = startServer(t);
  const result = await initialize(server.connection, { workspaceFolders: null });
  assert.deepEqual(result, { capabilities: expectedCapabilities });
  assert.equal(Object.keys(result.capabilities).length, 22);
  assert.ok(server.stderr().startsWith('kez-lsp: starting...\n'), server.stderr());

  assert.equal(await server.connection.sendRequest('shutdown'), null);
  assert.deepEqual(await errorOf(server.connection.sendRequest('textDocument/hover', hoverParams)),
    { code: -32600, message: 'server is shutting down', data: undefined });
  await server.connection.sendNotification('exit');
  const { code } = await server.exited;
  assert.equal(code, 0);
  assert.ok(server.stderr().endsWith('kez-lsp: shutdown complete\n'), server.stderr());
});

test('dispatch: unknown methods, a second initialize, bad params; exit before shutdown is ignored', async (t) => {
  const server = startServer(t);
  const { connection } = server;
  await initialize(connection);

  for (const method of ['textDocument/declaration', 'textDocument/Hover', 'initialize', 'codeLens/resolve']) {
    const params = method === 'initialize' ? { processId: null, rootUri: null, capabilities: {} } : hoverParams;
    assert.deepEqual(await errorOf(connection.sendRequest(method, params)),
      { code: -32601, message: `unknown request: ${method}`, data: undefined }, method);
  }

  const invalid = await errorOf(connection.sendRequest('textDocument/hover', null));
  assert.equal(invalid.code, -32602);
  assert.match(invalid.message, /^invalid params: textDocument\/hover: /);
  const rename = await errorOf(connection.sendRequest('textDocument/rename', hoverParams));
  assert.equal(rename.code, -32602);
  assert.equal(rename.message, 'invalid rename params: textDocument/rename: /newName: required member is missing');

  await connection.sendNotification('exit');
  assert.equal(await connection.sendRequest('textDocument/hover', hoverParams), null);
  assert.equal(server.child.exitCode, null);

  assert.equal(await connection.sendRequest('shutdown'), null);
  await connection.sendNotification('exit');
  assert.equal((await server.exited).code, 0);
});

test('a client that closes its stream without shutdown still ends with status 0', async (t) => {
  const server = startServer(t);
  await initialize(server.connection);
  server.child.stdin.end();
  assert.equal((await server.exited).code, 0);
  assert.ok(server.stderr().endsWith('kez-lsp: shutdown complete\n'), server.stderr());
});

test('a handshake that never completes ends with status 1 and says why', async (t) => {
  const server = startServer(t);
  server.child.stdin.end();
  assert.equal((await server.exited).code, 1);
  assert.match(server.stderr(), /^kez-lsp: starting...\nkez-lsp: initialize handshake: .+\n$/);
});
