-- Hand-written twin of main.kez.
local function place(size, cols, up, down, row)
  if row == size then
    return 1
  end
  local found = 0
  for col = 0, size - 1 do
    local u, d = row + col + 1, row - col + size
    if not cols[col + 1] and not up[u] and not down[d] then
      cols[col + 1], up[u], down[d] = true, true, true
      found = found + place(size, cols, up, down, row + 1)
      cols[col + 1], up[u], down[d] = false, false, false
    end
  end
  return found
end

local function solve(size)
  local cols, up, down = {}, {}, {}
  for i = 1, size do
    cols[i] = false
  end
  for i = 1, 2 * size do
    up[i], down[i] = false, false
  end
  return place(size, cols, up, down, 0)
end

for n = 4, bench_size() do
  print(n .. " queens: " .. solve(n) .. " solutions")
end
