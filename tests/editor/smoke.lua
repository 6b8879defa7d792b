-- Drives kez-lsp from Neovim's own client (0.7 API), headless:
--   KEZ_LSP=build/server/lsp/kez-lsp \
--     nvim --headless -u NONE -i NONE -c 'luafile tests/editor/smoke.lua'
-- The client is set up by README.md's Neovim snippet, run as written with
-- the server's path filled in. The test opens the fixture project next to
-- this file, edits the buffer without ever saving it, and checks what the
-- server answers as this client reads it: the number-form document sync
-- (whole text on each change, no save ever needed), the diagnostics, hover,
-- definition, a call snippet as the client expands it, formatting edits as
-- the client applies them, and semantic tokens, including the one token of
-- a comment over three lines. Then it jumps into the standard library's
-- copy and opens a stray file with no main.kez above it: both must go to
-- the one server already running. Last, a declaration file and a file with a
-- typo beside main.kez. Any mismatch ends Neovim with status 1.

-- Only a guard against a hang, as long as the node client suite's
-- HANG_GUARD_MS: every wait ends as soon as what it waits for arrives.
local timeout_ms = 120000
local here = vim.fn.fnamemodify(debug.getinfo(1, 'S').source:sub(2), ':p:h')
local root = here .. '/project'
local path = root .. '/main.kez'
local server = os.getenv('KEZ_LSP')

local failures = {}
local function check(ok, what, got)
  if not ok then
    table.insert(failures, what .. (got ~= nil and (': got ' .. vim.inspect(got)) or ''))
  end
  return ok
end

local function finish()
  for _, failure in ipairs(failures) do io.stderr:write('smoke: ' .. failure .. '\n') end
  if #failures > 0 then vim.cmd('cquit 1') end
  vim.cmd('qall!')
end

-- A hard stop: the remaining checks would only repeat the same failure.
local function require_that(ok, what, got)
  if not check(ok, what, got) then finish() end
end

local function lines_of(file)
  local out = {}
  for line in io.lines(file) do table.insert(out, line) end
  return out
end

-- The 0-based line holding `needle`, and the 0-based column where it starts.
local function find(buf, needle)
  for i, line in ipairs(vim.api.nvim_buf_get_lines(buf, 0, -1, true)) do
    local at = line:find(needle, 1, true)
    if at then return i - 1, at - 1 end
  end
  error('not in the buffer: ' .. needle)
end

require_that(server ~= nil and vim.fn.executable(server) == 1, 'KEZ_LSP names no kez-lsp binary', server)
vim.opt.swapfile = false
-- The edited buffer stays, unsaved, while the others are opened.
vim.opt.hidden = true
local disk_before = table.concat(lines_of(path), '\n')

-- Each publication for the fixture's buffer, in the order they arrive,
-- and the last one for every other file.
local publications = {}
local last_publication = {}
local publish = vim.lsp.handlers['textDocument/publishDiagnostics']
vim.lsp.handlers['textDocument/publishDiagnostics'] = function(err, result, ctx, config)
  if result and vim.uri_to_fname(result.uri) == path then
    table.insert(publications, { version = result.version, diagnostics = result.diagnostics })
  elseif result then
    last_publication[vim.uri_to_fname(result.uri)] = result.diagnostics
  end
  return publish(err, result, ctx, config)
end

-- The README's snippet, with the server's path in place of its placeholder.
local snippet
do
  local readme = table.concat(lines_of(here .. '/../../README.md'), '\n')
  local section = readme:find('## Using kez-lsp', 1, true)
  require_that(section ~= nil, 'README.md has no section "Using kez-lsp"')
  local first, last = readme:find('```lua\n', section, true)
  local close = first and readme:find('\n```', last, true)
  require_that(close ~= nil, 'no Lua block under "Using kez-lsp" in README.md')
  local placeholder = '"/path/to/build/server/lsp/kez-lsp"'
  local count
  snippet, count = readme:sub(last + 1, close):gsub(vim.pesc(placeholder), function() return vim.inspect(server) end)
  require_that(count == 1, 'the README snippet names the server once, as ' .. placeholder, count)
end

-- Every client the snippet starts is counted, and gets a standard-library
-- copy of its own and an exit handler; the snippet itself is unchanged.
local started = {}
local exit_code
local tmp = vim.fn.tempname()
vim.fn.mkdir(tmp, 'p')
local start_client = vim.lsp.start_client
vim.lsp.start_client = function(config)
  config.cmd_env = { TMPDIR = tmp }
  config.on_exit = function(code) exit_code = code end
  local id = start_client(config)
  table.insert(started, { id = id, root = config.root_dir })
  return id
end
local loaded, load_error = loadstring(snippet, 'README.md')
require_that(loaded ~= nil, 'the README snippet does not load', load_error)
loaded()

vim.cmd('edit ' .. vim.fn.fnameescape(path))
local buf = vim.api.nvim_get_current_buf()
require_that(#started == 1 and started[1].id ~= nil, 'opening main.kez started one client', started)
local client_id = started[1].id
check(started[1].root == root, 'the client is rooted at the folder of main.kez', started[1].root)
local client = vim.lsp.get_client_by_id(client_id)

-- Waits for a publication after the first `seen` that satisfies `accept`.
local function wait_for_publication(seen, what, accept)
  local found
  vim.wait(timeout_ms, function()
    for i = seen + 1, #publications do
      if accept(publications[i]) then found = publications[i] return true end
    end
    return false
  end, 10)
  require_that(found ~= nil, 'no diagnostics ' .. what, publications)
  return found
end

local function request(method, params, in_buf)
  local answers, err = vim.lsp.buf_request_sync(in_buf or buf, method, params, timeout_ms)
  require_that(answers ~= nil and answers[client_id] ~= nil, method .. ' was not answered', err)
  local answer = answers[client_id]
  require_that(answer.err == nil and answer.error == nil, method .. ' failed', answer.err or answer.error)
  return answer.result
end

local function at(needle, offset)
  local line, character = find(buf, needle)
  return {
    textDocument = { uri = vim.uri_from_bufnr(buf) },
    position = { line = line, character = character + (offset or 0) },
  }
end

-- The handshake: the server asks for the whole text on each change, in the
-- number form, which this client reads as "full, with saves"; the server
-- never needs a save, and ignores one.
require_that(vim.wait(timeout_ms, function() return client.initialized end, 10), 'no handshake')
-- The client lists a buffer as its own once the handshake is over.
check(vim.lsp.buf_get_clients(buf)[client_id] ~= nil, 'the buffer is attached to the client')
check(client.server_capabilities.textDocumentSync == 1, 'number-form textDocumentSync',
  client.server_capabilities.textDocumentSync)
check(client.resolved_capabilities.text_document_did_change == vim.lsp.protocol.TextDocumentSyncKind.Full,
  'the client sends whole texts', client.resolved_capabilities.text_document_did_change)

-- The type error on open, where the buffer's text puts it.
local bad_line = find(buf, 'let bad: i64 = true;')
local first = wait_for_publication(0, 'after opening', function(p)
  for _, d in ipairs(p.diagnostics) do
    if d.code == 'E0200' then return true end
  end
  return false
end)
for _, d in ipairs(first.diagnostics) do
  if d.code == 'E0200' then
    check(d.range.start.line == bad_line, 'E0200 on the line of `let bad`', d.range)
    check(d.message == '`bad` annotated as `i64` but initialized with `bool`', 'E0200 message', d.message)
    check(d.severity == 1 and d.source == 'kez-ide', 'E0200 severity and source', d)
  end
end
check(#vim.diagnostic.get(buf) == #first.diagnostics, 'the client shows every published diagnostic',
  vim.diagnostic.get(buf))

-- Hover on the use of `p`: the local's declaration as a Kez code block.
local hover = request('textDocument/hover', at('p.len(1)'))
check(hover and hover.contents and hover.contents.kind == 'markdown'
  and hover.contents.value:find('```kez\nlet p: P\n```', 1, true) ~= nil, 'hover on `p`', hover)
local hover_lines = vim.lsp.util.convert_input_to_markdown_lines(hover and hover.contents or '')
check(vim.tbl_contains(hover_lines, 'let p: P'), 'the client renders the hover', hover_lines)

-- Definition of the method through the call.
local definition = request('textDocument/definition', at('len(1)'))
if definition and definition.uri == nil then definition = definition[1] end
local len_line, len_col = find(buf, 'len(&self')
check(definition and vim.uri_to_fname(definition.uri) == path
  and definition.range.start.line == len_line and definition.range.start.character == len_col,
  'definition of `len` at its declaration', definition)

-- Semantic tokens, decoded with the legend the server announced. The block
-- comment is one token; its length counts the whole comment, line ends
-- included, in UTF-16 units.
local legend = client.server_capabilities.semanticTokensProvider.legend
local tokens = request('textDocument/semanticTokens/full', { textDocument = { uri = vim.uri_from_bufnr(buf) } })
local decoded, line, character = {}, 0, 0
for i = 1, #tokens.data, 5 do
  local d_line, d_start, length, kind = unpack(tokens.data, i, i + 3)
  line = line + d_line
  character = (d_line == 0) and (character + d_start) or d_start
  table.insert(decoded, { line = line, character = character, length = length, type = legend.tokenTypes[kind + 1] })
end
local comment_line = find(buf, '/* A comment')
local comment_text = table.concat(vim.api.nvim_buf_get_lines(buf, comment_line, comment_line + 3, true), '\n')
local comments = vim.tbl_filter(function(t) return t.type == 'comment' and t.line >= comment_line end, decoded)
check(#comments >= 1 and comments[1].line == comment_line and comments[1].character == 0
  and comments[1].length == vim.str_utfindex(comment_text), 'one token over the three-line comment', comments)
check(#comments < 2 or comments[2].line > comment_line + 2, 'no second token inside the comment', comments)

-- Formatting: the edits, applied by the client, give the tidy text. The
-- change goes back to the server as the whole new text.
local seen = #publications
local edits = request('textDocument/formatting',
  { textDocument = { uri = vim.uri_from_bufnr(buf) }, options = { tabSize = 4, insertSpaces = true } })
require_that(type(edits) == 'table' and #edits > 0, 'formatting gave no edits', edits)
vim.lsp.util.apply_text_edits(edits, buf, client.offset_encoding)
local formatted = lines_of(here .. '/main.formatted.txt')
check(vim.deep_equal(vim.api.nvim_buf_get_lines(buf, 0, -1, true), formatted), 'the formatted buffer',
  vim.api.nvim_buf_get_lines(buf, 0, -1, true))
wait_for_publication(seen, 'after formatting', function(p) return #p.diagnostics == #first.diagnostics end)
local again = request('textDocument/formatting',
  { textDocument = { uri = vim.uri_from_bufnr(buf) }, options = { tabSize = 4, insertSpaces = true } })
check(again == nil or again == vim.NIL, 'a tidy buffer has nothing to format', again)

-- Mend the type error in the buffer only: the server learns it from the
-- change notification alone, since nothing is saved.
seen = #publications
bad_line = find(buf, 'let bad: i64 = true;')
vim.api.nvim_buf_set_lines(buf, bad_line, bad_line + 1, true, { '    let bad: i64 = 1;' })
local mended = wait_for_publication(seen, 'after mending', function(p)
  for _, d in ipairs(p.diagnostics) do
    if d.code == 'E0200' then return false end
  end
  return true
end)
check(mended.version ~= nil and mended.version > (first.version or 0), 'the mended publication is versioned', mended)
check(table.concat(lines_of(path), '\n') == disk_before, 'the file on disk is untouched')

-- Completion after `p.`: the method comes as a call snippet, which the
-- client expands to plain text.
local call_line = find(buf, 'p.len(1);')
vim.api.nvim_buf_set_lines(buf, call_line + 1, call_line + 1, true, { '    p.' })
local completion = request('textDocument/completion', {
  textDocument = { uri = vim.uri_from_bufnr(buf) },
  position = { line = call_line + 1, character = 6 },
})
local items = completion and (completion.items or completion) or {}
local len_item
for _, item in ipairs(items) do
  if item.label == 'len' then len_item = item end
end
check(len_item ~= nil and len_item.insertTextFormat == 2 and len_item.insertText == 'len(${1:n: i64})$0',
  'the call snippet of `len`', len_item)
if len_item then
  check(vim.lsp.util.parse_snippet(len_item.insertText) == 'len(n: i64)', 'the client expands the snippet',
    vim.lsp.util.parse_snippet(len_item.insertText))
end

-- A save notification, which this client sends for the number form, is
-- ignored: the next request is still answered from the buffer's text.
client.notify('textDocument/didSave', { textDocument = { uri = vim.uri_from_bufnr(buf) } })
hover = request('textDocument/hover', at('p.len(1)'))
check(hover and hover.contents.value:find('let p: P', 1, true) ~= nil, 'hover after a save notification', hover)

-- A jump to a standard function lands in the standard library's copy; the
-- snippet hands that file to the server already running.
local call_line_now = find(buf, 'p.len(1);')
vim.api.nvim_buf_set_lines(buf, call_line_now + 1, call_line_now + 2, true, { '    print("{}", 1);' })
local target = request('textDocument/definition', at('print('))
if target and target.uri == nil then target = target[1] end
local target_path = target and target.uri and vim.uri_to_fname(target.uri)
require_that(target_path ~= nil and vim.startswith(target_path, tmp .. '/kez-std/'),
  'definition of `print` in the standard library copy', target)
vim.lsp.util.jump_to_location(target, client.offset_encoding)
local std_buf = vim.api.nvim_get_current_buf()
check(std_buf ~= buf and vim.api.nvim_buf_get_name(std_buf) == target_path, 'the jump opens the copy',
  vim.api.nvim_buf_get_name(std_buf))
check(vim.lsp.buf_get_clients(std_buf)[client_id] ~= nil, 'the copy is attached to the running client')
check(vim.wait(timeout_ms, function() return last_publication[target_path] ~= nil end, 10)
  and #last_publication[target_path] == 0, 'the copy is published without findings', last_publication[target_path])

-- A stray file with no main.kez above it goes to the running server too,
-- which reports its type error.
local stray_dir = tmp .. '/stray'
vim.fn.mkdir(stray_dir, 'p')
local stray = stray_dir .. '/attempt.kez'
vim.fn.writefile({ 'let bad: i64 = true;' }, stray)
require_that(vim.fn.findfile('main.kez', stray_dir .. ';') == '', 'a main.kez above ' .. stray_dir)
vim.cmd('edit ' .. vim.fn.fnameescape(stray))
local stray_buf = vim.api.nvim_get_current_buf()
check(vim.lsp.buf_get_clients(stray_buf)[client_id] ~= nil, 'the stray file is attached to the running client')
check(vim.wait(timeout_ms, function()
  for _, d in ipairs(last_publication[stray] or {}) do
    if d.code == 'E0200' then return true end
  end
  return false
end, 10), 'the stray file\'s type error is published', last_publication[stray])
check(#started == 1, 'one server for the project, the copy and the stray file', started)

-- Beside main.kez, a declaration file and a source with a typo. The
-- declaration file is a module of the project, so the call into it
-- resolves to it, and its empty bodies are no errors; the typo is one.
local function open_beside(name)
  local file = root .. '/' .. name
  vim.cmd('edit ' .. vim.fn.fnameescape(file))
  local opened = vim.api.nvim_get_current_buf()
  check(vim.lsp.buf_get_clients(opened)[client_id] ~= nil, name .. ' is attached to the running client')
  require_that(vim.wait(timeout_ms, function() return last_publication[file] ~= nil end, 10),
    'no diagnostics for ' .. name, last_publication)
  return opened, file
end
local function errors_in(list)
  return vim.tbl_filter(function(d) return d.severity == 1 end, list)
end
local _, decl_file = open_beside('lua_ext.kezi')
check(#errors_in(last_publication[decl_file]) == 0, 'no errors in the declaration file', last_publication[decl_file])
local typo_buf, typo_file = open_beside('typo.kez')
local typo_line, typo_col = find(typo_buf, 'totl + 1')
check(vim.wait(timeout_ms, function()
  for _, d in ipairs(errors_in(last_publication[typo_file])) do
    if d.range.start.line == typo_line and d.range.start.character == typo_col and d.code == 'E0100'
      and d.message == 'cannot resolve name `totl`' then
      return true
    end
  end
  return false
end, 10), 'the unresolved name at the typo, in kezc\'s words', last_publication[typo_file])
check(#errors_in(last_publication[typo_file]) == 1, 'no other error in the file with the typo',
  last_publication[typo_file])
local twice_line, twice_col = find(typo_buf, 'twice(2)')
local into_decl = request('textDocument/definition', {
  textDocument = { uri = vim.uri_from_bufnr(typo_buf) },
  position = { line = twice_line, character = twice_col },
}, typo_buf)
if into_decl and into_decl.uri == nil then into_decl = into_decl[1] end
check(into_decl and vim.uri_to_fname(into_decl.uri) == decl_file and into_decl.range.start.line == 0,
  'definition of `twice` in the declaration file', into_decl)
vim.cmd('buffer ' .. buf)

-- shutdown and exit through the client; the server ends with status 0.
vim.lsp.stop_client(client_id)
check(vim.wait(timeout_ms, function() return exit_code ~= nil end, 10), 'the server did not stop')
check(exit_code == 0, 'the server exit status', exit_code)
finish()
