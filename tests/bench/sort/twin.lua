-- Hand-written twin of main.kez.
local function insertion_sort(v, lo, hi)
  for i = lo + 1, hi do
    local x = v[i]
    local j = i - 1
    while j >= lo and v[j] > x do
      v[j + 1] = v[j]
      j = j - 1
    end
    v[j + 1] = x
  end
end

local function quicksort(v, lo, hi)
  if hi - lo < 16 then
    return insertion_sort(v, lo, hi)
  end
  local pivot = v[(lo + hi) // 2]
  local i, j = lo, hi
  while i <= j do
    while v[i] < pivot do i = i + 1 end
    while v[j] > pivot do j = j - 1 end
    if i <= j then
      v[i], v[j] = v[j], v[i]
      i, j = i + 1, j - 1
    end
  end
  quicksort(v, lo, j)
  quicksort(v, i, hi)
end

local n = bench_size() * 1000
local seed = 42
local checksum = 0
for round = 0, 4 do
  local v = {}
  for i = 1, n do
    seed = (seed * 1103515245 + 12345) % 2147483648
    v[i] = seed % 100000
  end
  quicksort(v, 1, n)
  for i = 1, n do
    checksum = (checksum * 31 + v[i] * (i % 7 + round)) % 1000000007
  end
end
print("checksum " .. checksum)
