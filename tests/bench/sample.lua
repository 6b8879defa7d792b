-- Where a program spends its Lua instructions: runs the program given as
-- the first argument with a hook every 1000 VM instructions and prints,
-- to standard error, the functions that took the most samples (file and
-- line of their definition, and the name a call gave it), then the lines
-- of the program that took the most, with their text. In the second list
-- a sample inside the runtime (or any other file) is charged to the line
-- of the program that called into it, so a line shows what its shape
-- costs whole: the runtime call and the work around it. A function left
-- by a tail call (`return result.ok(x)`) has no frame any more, so what
-- its callee does is charged to the line that called it. Time spent
-- inside C functions is not seen; it is charged to no one.
local counts, names, total = {}, {}, 0
local line_counts = {}
local getinfo = debug.getinfo
local program = "@" .. arg[1]

-- The line of the innermost frame that runs the program's own code.
local function program_line()
  local level = 3
  while true do
    local info = getinfo(level, "Sl")
    if info == nil then
      return nil
    end
    if info.source == program and info.currentline > 0 then
      return info.currentline
    end
    level = level + 1
  end
end

local function hook()
  local info = getinfo(2, "Sn")
  local key = info.short_src:match("[^/]*$") .. ":" .. info.linedefined
  counts[key] = (counts[key] or 0) + 1
  -- The name the first sampled call used: Lua knows a function only by
  -- the expression that called it.
  -- A tail call leaves no name.
  names[key] = names[key] or info.name or (info.linedefined == 0 and "(main chunk)" or nil)
  local line = program_line()
  if line then
    line_counts[line] = (line_counts[line] or 0) + 1
  end
  total = total + 1
end
local chunk = assert(loadfile(arg[1]))
local real_print = print
print = function() end
debug.sethook(hook, "", 1000)
chunk()
debug.sethook()
print = real_print

-- Keys by falling count, ties in ascending key order.
local function hottest(table_of_counts)
  local keys = {}
  for key in pairs(table_of_counts) do
    keys[#keys + 1] = key
  end
  table.sort(keys, function(a, b)
    if table_of_counts[a] ~= table_of_counts[b] then
      return table_of_counts[a] > table_of_counts[b]
    end
    return a < b
  end)
  return keys
end

local keys = hottest(counts)
for i = 1, math.min(8, #keys) do
  local key = keys[i]
  io.stderr:write(string.format("  %5.1f%%  %s %s\n", 100 * counts[key] / total, key, names[key] or "(tail-called)"))
end

local text = {}
for source_line in io.lines(arg[1]) do
  text[#text + 1] = source_line
end
local file = arg[1]:match("[^/]*$")
local lines = hottest(line_counts)
io.stderr:write("  lines, with the runtime calls they make:\n")
for i = 1, math.min(8, #lines) do
  local line = lines[i]
  io.stderr:write(string.format("  %5.1f%%  %s:%d  %s\n", 100 * line_counts[line] / total, file, line,
    (text[line] or ""):match("^%s*(.-)%s*$")))
end
