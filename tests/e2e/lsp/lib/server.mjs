// Starts the built kez-lsp for one test: a fresh TMPDIR (the server writes
// its copy of the standard library there), a protocol connection from the
// client library, and the server's standard error kept for checks.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import rpc from 'vscode-jsonrpc/node.js';
import protocol from 'vscode-languageserver-protocol/node.js';

export const SERVER = process.env.KEZ_LSP;

// `options.tmp` gives the server the TMPDIR of an earlier one.
export function startServer(t, options = {}) {
  if (!SERVER) throw new Error('KEZ_LSP must name the kez-lsp binary');
  const tmp = options.tmp ?? mkdtempSync(join(tmpdir(), 'kez-lsp-test-'));
  const child = spawn(SERVER, [], { stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, TMPDIR: tmp } });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = once(child, 'exit').then(([code, signal]) => ({ code, signal }));
  const connection = protocol.createProtocolConnection(
    new rpc.StreamMessageReader(child.stdout),
    new rpc.StreamMessageWriter(child.stdin));
  connection.listen();
  t.after(() => {
    connection.dispose();
    if (child.exitCode === null && child.signalCode === null) child.kill();
    rmSync(tmp, { recursive: true, force: true });
  });
  return {
    child,
    connection,
    exited,
    tmp,
    stderr: () => stderr,
  };
}

// The handshake as a client does it; gives the initialize result.
export async function initialize(connection, params = {}) {
  const result = await connection.sendRequest('initialize', { processId: null, rootUri: null, capabilities: {}, ...params });
  await connection.sendNotification('initialized', {});
  return result;
}

// Resolves with the error a request is answered with; fails on a result.
export async function errorOf(promise) {
  try {
    const result = await promise;
    throw new Error(`expected an error, got ${JSON.stringify(result)}`);
  } catch (error) {
    if (!(error instanceof rpc.ResponseError)) throw error;
    return { code: error.code, message: error.message, data: error.data };
  }
}
