-- Hand-written twin of main.kez.
local function make(depth)
  if depth == 0 then
    return {}
  end
  depth = depth - 1
  return { left = make(depth), right = make(depth) }
end

local function check(node)
  local left = node.left
  if left then
    local right = node.right
    if right then
      return 1 + check(left) + check(right)
    end
    return 1 + check(left)
  end
  return 1
end

local max_depth = bench_size()
local stretch = max_depth + 1
print("stretch tree of depth " .. stretch .. "\t check: " .. check(make(stretch)))
local long_lived = make(max_depth)
for depth = 4, max_depth, 2 do
  local iterations = 1 << (max_depth - depth + 4)
  local sum = 0
  for _ = 1, iterations do
    sum = sum + check(make(depth))
  end
  print(iterations .. "\t trees of depth " .. depth .. "\t check: " .. sum)
end
print("long lived tree of depth " .. max_depth .. "\t check: " .. check(long_lived))
