// Waiting for the server. A test waits for what the server owes it (a line
// on standard error, a publication, a request of its own) for as long as it
// takes; the one deadline here only turns a hang into a failure, and it is
// long enough that no loaded machine reaches it. A slow run is slower,
// never red.
import assert from 'node:assert/strict';

// How long any wait lasts before the test calls the server hung.
export const HANG_GUARD_MS = 120000;

// Resolves with the value of `condition()` (which may be async) once it
// holds, asked again every `pollMs`; fails naming `what`, with `detail()`,
// past the guard.
export async function until(what, condition, detail = () => '', pollMs = 20) {
  const start = Date.now();
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() - start > HANG_GUARD_MS) {
      const more = detail();
      assert.fail(`timed out after ${HANG_GUARD_MS} ms waiting for ${what}${more ? `:\n${more}` : ''}`);
    }
    await new Promise((resolve) => setTimeout(resolve, pollMs));
  }
}

// Publications by URI, in arrival order.
export function collectDiagnostics(connection) {
  const byUri = new Map();
  connection.onNotification('textDocument/publishDiagnostics', (params) => {
    if (!byUri.has(params.uri)) byUri.set(params.uri, []);
    byUri.get(params.uri).push(params);
  });
  return byUri;
}
