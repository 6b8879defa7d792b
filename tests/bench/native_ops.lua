-- Writes to standard output the generated program given as the first
-- argument with every call of the runtime's integer division and remainder
-- helpers replaced by Lua's own operators: number.idiv(a, b) becomes
-- ((a) // (b)) and number.irem(a, b) becomes ((a) % (b)). The two agree
-- only where no operand is negative, so the rewritten program means
-- something else in general; run.sh uses it only to learn what share of
-- a program's time those calls take, and only where the rewritten program
-- prints what the generated one prints.
local path = assert(arg[1], "usage: native_ops.lua GENERATED.lua")
local file = assert(io.open(path, "rb"))
local text = file:read("a")
file:close()

-- The local the file head binds the helper table to; a program name that
-- takes `number` gives it another.
local helper = text:match("\nlocal ([%w_]+) = [%w_]+%.number\n")
if helper == nil then
  io.write(text)
  return
end

-- The position just past the string literal that opens at `from`.
local function skip_string(from)
  local quote = text:sub(from, from)
  local at = from + 1
  while true do
    local c = text:sub(at, at)
    if c == "" then
      error("unterminated string literal at byte " .. from)
    end
    if c == "\\" then
      at = at + 2
    elseif c == quote then
      return at + 1
    else
      at = at + 1
    end
  end
end

-- The rewritten text of text[first..last], which holds whole expressions.
local rewrite

-- The two arguments of the call whose "(" stands at `open`, rewritten, and
-- the position just past its ")".
local function arguments(open)
  local depth, comma, at = 1, nil, open + 1
  while depth > 0 do
    local c = text:sub(at, at)
    if c == "" then
      error("unbalanced call at byte " .. open)
    elseif c == '"' or c == "'" then
      at = skip_string(at) - 1
    elseif c == "(" or c == "{" or c == "[" then
      depth = depth + 1
    elseif c == ")" or c == "}" or c == "]" then
      depth = depth - 1
    elseif c == "," and depth == 1 then
      comma = at
    end
    at = at + 1
  end
  assert(comma, "a helper call with one argument at byte " .. open)
  return rewrite(open + 1, comma - 1), rewrite(comma + 1, at - 2), at
end

local call = "^" .. helper:gsub("%p", "%%%0") .. "%.(i[%w_]*)%("

-- Where the comment opening at `from` ("--") ends: after its line, or
-- after the closing bracket of a long comment.
local function skip_comment(from)
  local equals = text:match("^%-%-%[(=*)%[", from)
  if equals then
    local _, close = text:find("]" .. equals .. "]", from, true)
    return (close or #text) + 1
  end
  return (text:find("\n", from, true) or #text) + 1
end

function rewrite(first, last)
  local out = {}
  local copied = first
  local at = first
  while at <= last do
    local c = text:sub(at, at)
    local name = text:match(call, at)
    if c == '"' or c == "'" then
      at = skip_string(at)
    elseif c == "-" and text:sub(at + 1, at + 1) == "-" then
      at = skip_comment(at)
    elseif (name == "idiv" or name == "irem") and not text:sub(at - 1, at - 1):match("[%w_.]") then
      local left, right, after = arguments(at + #helper + #name + 1)
      local operator = name == "idiv" and "//" or "%"
      out[#out + 1] = text:sub(copied, at - 1)
      out[#out + 1] = "((" .. left:match("^%s*(.-)%s*$") .. ") " .. operator .. " (" .. right:match("^%s*(.-)%s*$") .. "))"
      at = after
      copied = after
    else
      at = at + 1
    end
  end
  out[#out + 1] = text:sub(copied, last)
  return table.concat(out)
end

io.write(rewrite(1, #text))
