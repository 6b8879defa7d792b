-- Hand-written twin of main.kez.
local byte, sub, concat = string.byte, string.sub, table.concat

local function distance(a, b)
  local la, lb = #a, #b
  local prev, cur = {}, {}
  for j = 0, lb do
    prev[j + 1], cur[j + 1] = j, 0
  end
  for i = 1, la do
    cur[1] = i
    local ca = byte(a, i)
    for j = 1, lb do
      local cost = ca == byte(b, j) and 0 or 1
      local best = prev[j + 1] + 1
      local insertion = cur[j] + 1
      if insertion < best then best = insertion end
      local substitution = prev[j] + cost
      if substitution < best then best = substitution end
      cur[j + 1] = best
    end
    prev, cur = cur, prev
  end
  return prev[lb + 1]
end

local function word(seed, length)
  local letters = "abcdefghij"
  local parts = {}
  local x = seed
  for i = 1, length do
    x = (x * 1103515245 + 12345) % 2147483648
    local k = x % 10 + 1
    parts[i] = sub(letters, k, k)
  end
  return concat(parts)
end

local count = bench_size()
local words = {}
for i = 0, count - 1 do
  words[i + 1] = word(i + 1, 20 + i % 15)
end
local total = 0
for i = 1, count do
  local wi = words[i]
  for j = 1, count do
    total = total + distance(wi, words[j])
  end
end
print("first " .. words[1] .. " total distance " .. total)
