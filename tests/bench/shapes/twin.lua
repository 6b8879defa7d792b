-- Hand-written twin of main.kez.
local setmetatable = setmetatable
local PI = 3.141592653589793

local Circle = {}
Circle.__index = Circle
function Circle:area() local r = self.r return PI * r * r end
function Circle:perimeter() return 2.0 * PI * self.r end
function Circle:scale(k) self.r = self.r * k end

local Rect = {}
Rect.__index = Rect
function Rect:area() return self.w * self.h end
function Rect:perimeter() return 2.0 * (self.w + self.h) end
function Rect:scale(k) self.w = self.w * k self.h = self.h * k end

local Triangle = {}
Triangle.__index = Triangle
function Triangle:area()
  local a, b, c = self.a, self.b, self.c
  local s = (a + b + c) / 2.0
  return s * (s - a) * (s - b) * (s - c) / 4.0
end
function Triangle:perimeter() return self.a + self.b + self.c end
function Triangle:scale(k) self.a = self.a * k self.b = self.b * k self.c = self.c * k end

local shapes = {}
for i = 0, 299 do
  local x = i % 17 + 1.0
  if i % 3 == 0 then
    shapes[i + 1] = setmetatable({ r = x }, Circle)
  elseif i % 3 == 1 then
    shapes[i + 1] = setmetatable({ w = x, h = x + 2.0 }, Rect)
  else
    shapes[i + 1] = setmetatable({ a = x + 3.0, b = x + 4.0, c = x + 5.0 }, Triangle)
  end
end
local total_area, total_perimeter = 0.0, 0.0
for round = 0, bench_size() * 10 - 1 do
  local k = round % 2 == 0 and 1.5 or 1.0 / 1.5
  for i = 1, #shapes do
    local s = shapes[i]
    total_area = total_area + s:area()
    total_perimeter = total_perimeter + s:perimeter()
    s:scale(k)
  end
end
print("area " .. total_area .. " perimeter " .. total_perimeter)
