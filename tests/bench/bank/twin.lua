-- Hand-written twin of main.kez: failures travel as nil and a reason.
local accounts = {}
local failures = 0

local function find(id)
  local a = accounts[id]
  if a == nil then
    return nil, "no such account"
  end
  return a
end

local function withdraw(id, amount)
  local a, why = find(id)
  if not a then
    return nil, why
  end
  local balance = a.balance
  if balance < amount then
    return nil, "insufficient funds"
  end
  balance = balance - amount
  a.balance = balance
  a.ops = a.ops + 1
  return balance
end

local function deposit(id, amount)
  if amount <= 0 then
    return nil, "bad amount"
  end
  local a, why = find(id)
  if not a then
    return nil, why
  end
  local balance = a.balance + amount
  a.balance = balance
  a.ops = a.ops + 1
  return balance
end

local function transfer(from, to, amount)
  if amount <= 0 then
    return nil, "bad amount"
  end
  local ok, why = find(to)
  if not ok then
    return nil, why
  end
  ok, why = withdraw(from, amount)
  if not ok then
    return nil, why
  end
  return deposit(to, amount)
end

local count = 100
for id = 1, count do
  accounts[id] = { id = id, balance = 1000, ops = 0 }
end
local seed, moved = 5, 0
local reasons = {}
for _ = 1, bench_size() * 1000 do
  seed = (seed * 1103515245 + 12345) % 2147483648
  local from = seed % (count + 3) + 1
  local to = seed // 128 % (count + 3) + 1
  local amount = seed // 16384 % 700 - 20
  local balance, why = transfer(from, to, amount)
  if balance then
    moved = moved + amount
    if balance < 0 then
      print("negative balance")
    end
  else
    failures = failures + 1
    reasons[why] = (reasons[why] or 0) + 1
  end
end
local total, ops = 0, 0
for id = 1, count do
  local a = accounts[id]
  total = total + a.balance
  ops = ops + a.ops
end
print("moved " .. moved .. " total " .. total .. " ops " .. ops .. " failures " .. failures)
for _, reason in ipairs({ "no such account", "insufficient funds", "bad amount" }) do
  print(reason .. ": " .. (reasons[reason] or 0))
end
