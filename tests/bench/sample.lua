-- Where a program spends its Lua instructions: runs the program given as
-- the first argument with a hook every 1000 VM instructions and prints,
-- to standard error, the functions that took the most samples (file and
-- line of their definition, and the name a call gave it). Time spent inside C functions is not seen;
-- it is charged to no one.
local counts, names, total = {}, {}, 0
local getinfo = debug.getinfo
local function hook()
  local info = getinfo(2, "Sn")
  local key = info.short_src:match("[^/]*$") .. ":" .. info.linedefined
  counts[key] = (counts[key] or 0) + 1
  -- The name the first sampled call used: Lua knows a function only by
  -- the expression that called it.
  -- A tail call leaves no name.
  names[key] = names[key] or info.name or (info.linedefined == 0 and "(main chunk)" or nil)
  total = total + 1
end
local chunk = assert(loadfile(arg[1]))
local real_print = print
print = function() end
debug.sethook(hook, "", 1000)
chunk()
debug.sethook()
print = real_print
local keys = {}
for key in pairs(counts) do
  keys[#keys + 1] = key
end
table.sort(keys, function(a, b)
  if counts[a] ~= counts[b] then
    return counts[a] > counts[b]
  end
  return a < b
end)
for i = 1, math.min(8, #keys) do
  local key = keys[i]
  io.stderr:write(string.format("  %5.1f%%  %s %s\n", 100 * counts[key] / total, key, names[key] or "(tail-called)"))
end
