-- Hand-written twin of main.kez.
local concat, gmatch = table.concat, string.gmatch

local function make_lines(words, seed)
  local syllables = { "ka", "lo", "mi", "ne", "su", "ta", "ri", "po" }
  local lines, line, size = {}, {}, 0
  local x = seed
  for i = 1, words do
    x = (x * 1103515245 + 12345) % 2147483648
    local first = syllables[x % 8 + 1]
    local second = syllables[x // 8 % 8 + 1]
    size = size + 1
    if x // 64 % 3 == 0 then
      line[size] = first .. second .. first
    else
      line[size] = first .. second
    end
    if i % 12 == 0 then
      lines[#lines + 1] = concat(line, " ", 1, size)
      size = 0
    end
  end
  lines[#lines + 1] = concat(line, " ", 1, size)
  return lines
end

local lines = make_lines(bench_size() * 1000, 7)
local counts, distinct, total = {}, 0, 0
for _ = 1, 3 do
  for l = 1, #lines do
    for w in gmatch(lines[l], "%S+") do
      local c = counts[w]
      if c == nil then
        distinct = distinct + 1
        c = 0
      end
      counts[w] = c + 1
      total = total + 1
    end
  end
end
local report = {}
for _, a in ipairs({ "ka", "lo", "mi", "ne", "su", "ta", "ri", "po" }) do
  for _, b in ipairs({ "ka", "lo", "mi", "ne" }) do
    local w = a .. b
    report[#report + 1] = w .. "=" .. (counts[w] or 0) .. " "
  end
end
print(total .. " words, " .. distinct .. " distinct")
print(concat(report))
