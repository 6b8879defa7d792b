// Starts the built kez-lsp for one test: a fresh TMPDIR (the server writes
// its copy of the standard library there), a protocol connection from the
// client library, and the server's standard error kept for checks.
//
// Every test that starts a server is also held to two rules when it ends:
// each request the client sent is answered exactly once (and nothing is
// answered that was not asked), and every line on standard error begins
// "kez-lsp: ". To see every answer, the hook closes the server's input and
// waits for the process to end before checking.
//
// KEZ_LSP_RECORD=<dir> keeps the bytes each server was sent in a file there
// (the message-loop fuzzer's cases start from such streams).
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { appendFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import rpc from 'vscode-jsonrpc/node.js';
import protocol from 'vscode-languageserver-protocol/node.js';
import { HANG_GUARD_MS, collectDiagnostics, until } from './wait.mjs';

export const SERVER = process.env.KEZ_LSP;

let recordings = 0;

// Counts the client's requests and the server's answers by id. Ids are kept
// with their JSON type, so 1 and "1" stay apart.
export class AnswerLedger {
  constructor() {
    this.asked = new Map();
    this.answered = new Map();
  }

  static key(id) { return JSON.stringify(id); }

  // A message the client sent.
  sent(message) {
    if (message && message.method !== undefined && message.id !== undefined && message.id !== null) {
      const key = AnswerLedger.key(message.id);
      const entry = this.asked.get(key) ?? { method: message.method, count: 0 };
      entry.count += 1;
      this.asked.set(key, entry);
    }
  }

  // A message the server sent; its own requests are not answers.
  received(message) {
    if (message && message.method === undefined && message.id !== undefined && message.id !== null) {
      const key = AnswerLedger.key(message.id);
      this.answered.set(key, (this.answered.get(key) ?? 0) + 1);
    }
  }

  // Why the answers do not match the requests, one line each.
  faults() {
    const out = [];
    for (const [key, { method, count }] of this.asked) {
      const got = this.answered.get(key) ?? 0;
      if (got !== count) out.push(`${method} (id ${key}) was asked ${count} time(s) and answered ${got} time(s)`);
    }
    for (const [key, got] of this.answered) {
      if (!this.asked.has(key)) out.push(`${got} answer(s) to id ${key}, which the client never asked`);
    }
    return out;
  }
}

// The lines of standard error that do not begin "kez-lsp: ".
export function foreignStderrLines(text) {
  const lines = text.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  return lines.filter((line) => !line.startsWith('kez-lsp: '));
}

class LedgerReader extends rpc.StreamMessageReader {
  constructor(readable, ledger) {
    super(readable);
    this.ledger = ledger;
  }

  listen(callback) {
    return super.listen((message) => {
      this.ledger.received(message);
      callback(message);
    });
  }
}

class LedgerWriter extends rpc.StreamMessageWriter {
  constructor(writable, ledger) {
    super(writable);
    this.ledger = ledger;
  }

  write(message) {
    this.ledger.sent(message);
    return super.write(message);
  }
}

function record(child) {
  const dir = process.env.KEZ_LSP_RECORD;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  const file = join(dir, `${process.pid}-${++recordings}.bin`);
  const write = child.stdin.write.bind(child.stdin);
  child.stdin.write = (chunk, encoding, ...rest) => {
    const bytes = typeof chunk === 'string' ? Buffer.from(chunk, typeof encoding === 'string' ? encoding : 'utf8') : chunk;
    appendFileSync(file, bytes);
    return write(chunk, encoding, ...rest);
  };
}

// `options.tmp` gives the server the TMPDIR of an earlier one. With
// `options.raw` no connection is made: the test writes bytes to
// `child.stdin` itself and reads messages with `rawPeer`; the end-of-test
// checks then see the requests it hands to `ledger.sent`.
export function startServer(t, options = {}) {
  if (!SERVER) throw new Error('KEZ_LSP must name the kez-lsp binary');
  const tmp = options.tmp ?? mkdtempSync(join(tmpdir(), 'kez-lsp-test-'));
  const child = spawn(SERVER, [], { stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, TMPDIR: tmp } });
  record(child);
  // A server that has ended refuses what is still written; the test's own
  // checks say what went wrong, not an unhandled pipe error.
  child.stdin.on('error', () => {});
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = once(child, 'exit').then(([code, signal]) => ({ code, signal }));
  const closed = once(child, 'close');
  const ledger = new AnswerLedger();
  let connection;
  if (!options.raw) {
    connection = protocol.createProtocolConnection(new LedgerReader(child.stdout, ledger),
      new LedgerWriter(child.stdin, ledger));
    connection.listen();
  }
  t.after(async () => {
    // Whatever the test left running is answered or cancelled once the
    // server's input ends; its output is whole once the process is gone.
    if (child.stdin.writable) child.stdin.end();
    let timer;
    const ended = await Promise.race([
      closed.then(() => true),
      new Promise((resolve) => { timer = setTimeout(() => resolve(false), HANG_GUARD_MS); }),
    ]);
    clearTimeout(timer);
    connection?.dispose();
    if (child.exitCode === null && child.signalCode === null) child.kill();
    rmSync(tmp, { recursive: true, force: true });
    const faults = [];
    if (!ended) faults.push(`the server did not end within ${HANG_GUARD_MS} ms of its input closing`);
    faults.push(...ledger.faults());
    for (const line of foreignStderrLines(stderr)) faults.push(`stderr line without "kez-lsp: ": ${JSON.stringify(line)}`);
    if (faults.length) throw new Error(`server checks failed:\n${faults.join('\n')}`);
  });
  return {
    child,
    connection,
    exited,
    ledger,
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

// A server whose one workspace folder is `root`, past the handshake and its
// scan of the folder, with the publications it made collected by URI from
// the start (`published`).
export async function scannedServer(t, root) {
  const server = startServer(t);
  const { connection } = server;
  connection.onRequest('client/registerCapability', () => null);
  connection.onRequest('workspace/configuration', (params) => params.items.map(() => null));
  const published = collectDiagnostics(connection);
  await initialize(connection, { workspaceFolders: [{ uri: pathToFileURL(root).href, name: 'w' }] });
  await until('the workspace scan', () => server.stderr().includes(`under ${root}\n`), () => server.stderr());
  return { server, connection, published };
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

// Raw bytes out of the server as messages, read by the client library's
// reader; every message also goes to the ledger.
export function rawPeer(server) {
  const reader = new LedgerReader(server.child.stdout, server.ledger);
  const messages = [];
  const waiters = [];
  reader.listen((message) => {
    messages.push(message);
    for (let i = waiters.length - 1; i >= 0; i -= 1) {
      if (waiters[i].test()) waiters.splice(i, 1)[0].resolve();
    }
  });
  const wait = (test) => (test() ? Promise.resolve() : new Promise((resolve) => waiters.push({ test, resolve })));
  return {
    messages,
    // Resolves once a message matching `predicate` has arrived; gives it.
    async next(predicate) {
      await wait(() => messages.some(predicate));
      return messages.find(predicate);
    },
    answerTo(id) { return this.next((message) => message.id === id && message.method === undefined); },
  };
}

// The frame of one message body, given as a value or as text.
export function frame(body) {
  const bytes = Buffer.from(typeof body === 'string' ? body : JSON.stringify(body), 'utf8');
  return Buffer.concat([Buffer.from(`Content-Length: ${bytes.length}\r\n\r\n`, 'ascii'), bytes]);
}
