// What the client tests do with folders and documents: make a folder for
// one test, open a document in the server's temporary directory, find a
// word's position and range in a test's text, and decode semantic tokens
// with the legend the server announced.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { pathToFileURL } from 'node:url';

// A folder for one test holding `files` (relative path to text), removed
// when the test ends.
export function makeTree(t, files = {}) {
  const root = realpathSync(mkdtempSync(join(tmpdir(), 'kez-lsp-')));
  t.after(() => rmSync(root, { recursive: true, force: true }));
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, name)), { recursive: true });
    writeFileSync(join(root, name), text);
  }
  return root;
}

// Opens `text` as `name` in the server's temporary directory; its URI.
export async function openDocument(server, name, text) {
  const uri = pathToFileURL(join(server.tmp, name)).href;
  await server.connection.sendNotification('textDocument/didOpen',
    { textDocument: { uri, languageId: 'kez', version: 1, text } });
  return uri;
}

// The start of the `nth` (from 0) occurrence of `needle` on line `line` of
// `text`; the texts are ASCII, so bytes and UTF-16 units agree.
export function positionIn(text, line, needle, nth = 0) {
  const lineText = text.split('\n')[line];
  let at = lineText.indexOf(needle);
  for (let i = 0; i < nth; i++) at = lineText.indexOf(needle, at + 1);
  assert.ok(at >= 0, `${needle} on line ${line}`);
  return { line, character: at };
}

// The range of that occurrence.
export function rangeIn(text, line, needle, nth = 0) {
  const start = positionIn(text, line, needle, nth);
  return { start, end: { line, character: start.character + needle.length } };
}

// Five integers per token, relative to the token before.
export function decodeTokens(data, legend) {
  const out = [];
  let line = 0;
  let character = 0;
  for (let i = 0; i < data.length; i += 5) {
    const [deltaLine, deltaStart, length, type, bits] = data.slice(i, i + 5);
    line += deltaLine;
    character = deltaLine === 0 ? character + deltaStart : deltaStart;
    const modifiers = legend.tokenModifiers.filter((_, bit) => bits & (1 << bit));
    out.push({ line, character, length, type: legend.tokenTypes[type], modifiers });
  }
  return out;
}
