-- Hand-written twin of main.kez.
local sqrt = math.sqrt

local function times(out, v, n)
  for i = 0, n - 1 do
    local sum = 0.0
    for j = 0, n - 1 do
      local ij = i + j
      sum = sum + 1.0 / (ij * (ij + 1) // 2 + i + 1) * v[j + 1]
    end
    out[i + 1] = sum
  end
end

local function times_transposed(out, v, n)
  for i = 0, n - 1 do
    local sum = 0.0
    for j = 0, n - 1 do
      local ij = i + j
      sum = sum + 1.0 / (ij * (ij + 1) // 2 + j + 1) * v[j + 1]
    end
    out[i + 1] = sum
  end
end

local function times_both(out, v, tmp, n)
  times(tmp, v, n)
  times_transposed(out, tmp, n)
end

local n = bench_size() * 10
local u, v, tmp = {}, {}, {}
for i = 1, n do
  u[i], v[i], tmp[i] = 1.0, 0.0, 0.0
end
for _ = 1, 10 do
  times_both(v, u, tmp, n)
  times_both(u, v, tmp, n)
end
local vbv, vv = 0.0, 0.0
for i = 1, n do
  local ui, vi = u[i], v[i]
  vbv = vbv + ui * vi
  vv = vv + vi * vi
end
print(sqrt(vbv / vv))
