-- Hand-written twin of main.kez.
local setmetatable = setmetatable

local queue, qn, sent, held = {}, 0, 0, 0

local function send(dest, kind, datum, data)
  qn = qn + 1
  queue[qn] = { dest = dest, kind = kind, datum = datum, data = data }
  sent = sent + 1
end

local function class()
  local c = {}
  c.__index = c
  return c
end

local Idle, Worker, Handler, Device = class(), class(), class(), class()

function Idle:handle(p)
  local remaining = self.remaining
  if remaining == 0 then
    held = held + 1
    return
  end
  self.remaining = remaining - 1
  local seed = (self.seed * 1103515245 + 12345) % 2147483648
  self.seed = seed
  if seed % 4 == 0 then
    send(3, 1, p.datum + 1, p.data)
  else
    send(2, 0, seed % 26, p.data)
  end
end

function Idle:report()
  return "idle seed " .. self.seed
end

function Worker:handle(p)
  local toggle = 1 - self.toggle
  self.toggle = toggle
  local data, datum, letter = p.data, p.datum, self.letter
  for i = 1, #data do
    letter = (letter + datum + i) % 26
    data[i] = letter
  end
  self.letter = letter
  send(3 + toggle, 2, letter, data)
end

function Worker:report()
  return "worker letter " .. self.letter
end

function Handler:handle(p)
  local pending = self.pending + 1
  local total = self.total + p.datum + p.data[1]
  self.total = total
  if pending == 2 then
    self.pending = 0
    send(self.device, 3, total % 1000, p.data)
  else
    self.pending = pending
    send(1, 4, p.datum, p.data)
  end
end

function Handler:report()
  return "handler total " .. self.total
end

function Device:handle(p)
  local count = self.count + 1
  self.count = count
  self.last = p.datum
  send(1, 5, count % 7, p.data)
end

function Device:report()
  return "device count " .. self.count .. " last " .. self.last
end

local rounds = bench_size() * 1000
local tasks = {
  setmetatable({ remaining = rounds, seed = 1 }, Idle),
  setmetatable({ toggle = 0, letter = 0 }, Worker),
  setmetatable({ pending = 0, total = 0, device = 5 }, Handler),
  setmetatable({ pending = 0, total = 0, device = 6 }, Handler),
  setmetatable({ count = 0, last = 0 }, Device),
  setmetatable({ count = 0, last = 0 }, Device),
}
for k = 0, 3 do
  send(1, 0, k, { 0, 0, 0, 0 })
end
local head = 1
while head <= qn do
  local p = queue[head]
  tasks[p.dest]:handle(p)
  head = head + 1
end
print("sent " .. sent .. " held " .. held)
for i = 1, #tasks do
  print(tasks[i]:report())
end
