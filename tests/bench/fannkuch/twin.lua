-- Hand-written twin of main.kez.
local function fannkuch(n)
  local perm, perm1, count = {}, {}, {}
  for i = 1, n do
    perm[i], perm1[i], count[i] = 0, i - 1, 0
  end
  local max_flips, checksum, permutations = 0, 0, 0
  local r = n
  while true do
    while r ~= 1 do
      count[r] = r
      r = r - 1
    end
    for i = 1, n do
      perm[i] = perm1[i]
    end
    local flips = 0
    local k = perm[1]
    while k ~= 0 do
      local lo, hi = 1, k + 1
      while lo < hi do
        perm[lo], perm[hi] = perm[hi], perm[lo]
        lo, hi = lo + 1, hi - 1
      end
      flips = flips + 1
      k = perm[1]
    end
    if flips > max_flips then
      max_flips = flips
    end
    if permutations % 2 == 0 then
      checksum = checksum + flips
    else
      checksum = checksum - flips
    end
    permutations = permutations + 1
    while true do
      if r == n then
        print(checksum)
        return max_flips
      end
      local first = perm1[1]
      for i = 1, r do
        perm1[i] = perm1[i + 1]
      end
      perm1[r + 1] = first
      local c = count[r + 1] - 1
      count[r + 1] = c
      if c > 0 then
        break
      end
      r = r + 1
    end
  end
end

local n = bench_size()
local flips = fannkuch(n)
print("Pfannkuchen(" .. n .. ") = " .. flips)
