-- Hand-written twin of main.kez.
local function sieve(limit)
  local flags = {}
  for i = 1, limit + 1 do
    flags[i] = true
  end
  local count = 0
  for i = 2, limit do
    if flags[i + 1] then
      count = count + 1
      for j = i * i, limit, i do
        flags[j + 1] = false
      end
    end
  end
  return count
end

local size = bench_size() * 10000
local total = 0
for _ = 1, 10 do
  total = total + sieve(size)
end
print("primes below " .. size .. ": " .. total // 10)
