-- Hand-written twin of main.kez: failures travel as nil and a reason, and
-- remainders keep the sign of the dividend as in Kez.
local fmod = math.fmod

local function build(depth, seed)
  if depth == 0 then
    return { op = "num", value = seed % 9 + 1 }
  end
  local next = (seed * 1103515245 + 12345) % 2147483648
  local left = build(depth - 1, next)
  local right = build(depth - 1, next // 7)
  local k = next % 32
  local op
  if k <= 5 or (k >= 15 and k <= 20) then
    op = "add"
  elseif k <= 9 or (k >= 21 and k <= 24) then
    op = "sub"
  elseif k <= 14 or (k >= 25 and k <= 30) then
    op = "mul"
  else
    op = "div"
  end
  return { op = op, left = left, right = right }
end

local function eval(e)
  local op = e.op
  if op == "num" then
    return e.value
  end
  local x, why = eval(e.left)
  if not x then
    return nil, why
  end
  local y
  y, why = eval(e.right)
  if not y then
    return nil, why
  end
  if op == "add" then
    return fmod(x + y, 1000003)
  elseif op == "sub" then
    return fmod(x - y, 1000003)
  elseif op == "mul" then
    return fmod(x * y, 1000003)
  end
  if y == 0 then
    return nil, "division by zero"
  end
  local q = x // y
  if q < 0 and q * y ~= x then
    q = q + 1
  end
  return q
end

local ok, failed, sum = 0, 0, 0
for i = 0, bench_size() * 10 - 1 do
  local tree = build(9, i + 1)
  for _ = 1, 4 do
    local v = eval(tree)
    if v then
      ok = ok + 1
      sum = fmod(sum + v, 1000003)
    else
      failed = failed + 1
    end
  end
end
print("ok " .. ok .. " failed " .. failed .. " sum " .. sum)
