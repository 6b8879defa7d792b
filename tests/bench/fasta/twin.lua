-- Hand-written twin of main.kez.
local sub, byte, concat = string.sub, string.byte, table.concat

local letters = "acgtBDHKMNRSVWY"
local weights = { 37788, 17234, 17234, 37788, 2799, 2799, 2799, 2799, 2799, 2799, 2799, 2799, 2799, 2799, 2799 }
local nweights = #weights
local last_letter = sub(letters, -1)

local last = 42
local lines = bench_size() * 100
local labelled, gc, checksum = 0, 0, 0
local buf = {}
for n = 1, lines do
  for k = 1, 60 do
    last = (last * 3877 + 29573) % 139968
    local acc, c = 0, last_letter
    for i = 1, nweights do
      acc = acc + weights[i]
      if last < acc then
        c = sub(letters, i, i)
        break
      end
    end
    if c == "c" or c == "g" then
      gc = gc + 1
    end
    buf[k] = c
  end
  local line = concat(buf, "", 1, 60)
  local label = ">" .. n .. " " .. sub(line, 1, 8) .. " len=" .. #line
  labelled = labelled + #label
  checksum = (checksum * 7 + byte(line, n % 60 + 1)) % 1000003
end
print("lines " .. lines .. " gc " .. gc .. " labels " .. labelled .. " checksum " .. checksum)
