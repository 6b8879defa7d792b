-- kez_std: the run-time half of the Kez standard library.
--
-- Generated programs load this module with require("kez_std") and check
-- ABI_VERSION before touching any member. The value shapes below are a
-- contract with the code generator:
--   Option<T>     Some(v) is v itself, None is nil
--   Result<T, E>  { ok_flag, payload } with the result metatable
--   Vec<T>        elements at 1..n, count in field n, vector metatable
--   HashMap<K, V> { values = {...}, n = count } with the map metatable
--   Iter<T>       { next_value = fn } with the iterator metatable
--   String        a plain Lua string
-- Because nil stands for None and also ends a sequence, a None element
-- cannot travel through an iterator: it ends the iteration.

local error = error
local getmetatable = getmetatable
local next = next
local pairs = pairs
local rawget = rawget
local pcall = pcall
local require = require
local select = select
local setmetatable = setmetatable
local tostring = tostring
local type = type
local lua_print = print

local sbyte = string.byte
local sfind = string.find
local sgmatch = string.gmatch
local sgsub = string.gsub
local slower = string.lower
local srep = string.rep
local ssub = string.sub
local supper = string.upper
local tconcat = table.concat
local mtointeger = math.tointeger
local mtype = math.type
local mininteger = math.mininteger
local utf8_char = utf8.char
local utf8_codes = utf8.codes
local utf8_len = utf8.len
local utf8_charpattern = utf8.charpattern

-- table.create only preallocates; older Lua versions lack it and an empty
-- table behaves the same.
local tcreate = table.create or function() return {} end

local ABI_VERSION = 2

-- Whether two values that are not `==` may still be equal by value: both
-- tables under one metatable that leaves equality to us (no __eq).
local function compared_by_content(left, right)
  if type(left) ~= "table" or type(right) ~= "table" then
    return false
  end
  local meta = getmetatable(left)
  return meta == getmetatable(right) and (meta == nil or rawget(meta, "__eq") == nil)
end

-- Equality by value (values_equal below) for values nested deeper than
-- a recursive walk should go: it keeps its own stack of the tables being
-- compared, since a long linked list is as deep as it is long and Lua's
-- call stack ends near a hundred thousand levels. Each level still visits
-- its keys in table order and checks the right side's extra keys last, so
-- user __eq functions are asked in the order the recursive walk asks them.
local function stacked_equal(left, right)
  local lefts, rights, keys = { left }, { right }, {}
  local depth = 1
  while depth > 0 do
    local outer = lefts[depth]
    local key, value = next(outer, keys[depth])
    if key == nil then
      for extra in next, rights[depth] do
        if rawget(outer, extra) == nil then
          return false
        end
      end
      lefts[depth], rights[depth], keys[depth] = nil, nil, nil
      depth = depth - 1
    else
      keys[depth] = key
      local other = rawget(rights[depth], key)
      if other == nil then
        return false
      end
      if value ~= other then
        if not compared_by_content(value, other) then
          return false
        end
        depth = depth + 1
        lefts[depth], rights[depth] = value, other
      end
    end
  end
  return true
end

-- How deep the recursive walk goes before it hands a value to
-- stacked_equal; values this shallow compare without building a stack.
local RECURSION_LIMIT = 100

-- Two tables that compared_by_content accepts, equal field by field.
local function content_equal(left, right, depth)
  for key, value in next, left do
    local other = rawget(right, key)
    if other == nil then
      return false
    end
    if value ~= other then
      if not compared_by_content(value, other) then
        return false
      end
      if depth >= RECURSION_LIMIT then
        if not stacked_equal(value, other) then
          return false
        end
      elseif not content_equal(value, other, depth + 1) then
        return false
      end
    end
  end
  for key in next, right do
    if rawget(left, key) == nil then
      return false
    end
  end
  return true
end

-- Kez `==` on values that are tables: equal by value, recursively (variant
-- tags, payloads, fields, elements, map entries). A type whose table holds
-- __eq (a user's PartialEq) decides for its own values wherever they sit,
-- since the first `==` asks it. Generated code reaches this through
-- number.eq.
local function values_equal(left, right)
  if left == right then
    return true
  end
  -- Most unequal pairs are numbers or strings: they are told apart here,
  -- without a call.
  if type(left) ~= "table" then
    return false
  end
  return compared_by_content(left, right) and content_equal(left, right, 1)
end

---------------------------------------------------------------------------
-- fmt
---------------------------------------------------------------------------

-- A template is read left to right: `{{` and `}}` stand for one brace, and
-- a brace pair holding only colons, letters, digits, dots and question marks
-- takes the next argument. Reading in one pass matters where the two meet:
-- in "{{{}}}" the middle pair is a placeholder, giving "{5}".
local PLACEHOLDER = "^{[:%w%.%?]*}"

-- A template read once into its literal texts around the placeholders:
-- plan[1] .. arg1 .. plan[2] .. arg2 .. ... .. plan[holes + 1].
local function parse_template(template)
  local plan = {}
  local holes = 0
  local text = {}
  local size = 0
  local pos = 1
  while true do
    local brace = sfind(template, "[{}]", pos)
    if not brace then
      break
    end
    size = size + 1
    text[size] = ssub(template, pos, brace - 1)
    local pair = ssub(template, brace, brace + 1)
    if pair == "{{" or pair == "}}" then
      size = size + 1
      text[size] = ssub(pair, 1, 1)
      pos = brace + 2
    else
      local _, close = sfind(template, PLACEHOLDER, brace)
      if close then
        holes = holes + 1
        plan[holes] = tconcat(text, "", 1, size)
        size = 0
        pos = close + 1
      else
        size = size + 1
        text[size] = ssub(template, brace, brace)
        pos = brace + 1
      end
    end
  end
  size = size + 1
  text[size] = ssub(template, pos)
  plan[holes + 1] = tconcat(text, "", 1, size)
  plan.holes = holes
  return plan
end

-- Templates are nearly always literals of the program, so each is read
-- once. Text built at run time could make the cache grow without end: it
-- starts afresh once it holds PLAN_LIMIT templates.
local PLAN_LIMIT = 512
local plans = {}
local plan_count = 0

-- Arguments are turned into text left to right, so a __tostring with side
-- effects sees the order the template gives; missing ones print as "nil",
-- which is tostring(nil).
local function format(template, ...)
  local plan = plans[template]
  if plan == nil then
    plan = parse_template(template)
    if plan_count >= PLAN_LIMIT then
      plans = {}
      plan_count = 0
    end
    plan_count = plan_count + 1
    plans[template] = plan
  end
  local holes = plan.holes
  if holes == 0 then
    return plan[1]
  elseif holes == 1 then
    return plan[1] .. tostring((...)) .. plan[2]
  elseif holes == 2 then
    local a, b = ...
    return plan[1] .. tostring(a) .. plan[2] .. tostring(b) .. plan[3]
  elseif holes == 3 then
    local a, b, c = ...
    return plan[1] .. tostring(a) .. plan[2] .. tostring(b) .. plan[3] .. tostring(c) .. plan[4]
  end
  local args = { ... }
  local parts = {}
  local n = 0
  for hole = 1, holes do
    parts[n + 1] = plan[hole]
    parts[n + 2] = tostring(args[hole])
    n = n + 2
  end
  parts[n + 1] = plan[holes + 1]
  return tconcat(parts, "", 1, n + 1)
end

local fmt = {}

fmt.format = format

function fmt.print(template, ...)
  lua_print(format(template, ...))
end

function fmt.panic(template, ...)
  error(format(template, ...), 2)
end

function fmt.assert(condition, message, ...)
  if condition then
    return
  end
  if message == nil then
    error("assertion failed", 2)
  end
  -- The message is not checked to be text: a number or a flag is shown
  -- as itself rather than failing inside the template reader.
  error(format(tostring(message), ...), 2)
end

function fmt.assert_eq(left, right)
  if not values_equal(left, right) then
    error("assertion failed: left != right", 2)
  end
end

function fmt.assert_ne(left, right)
  if values_equal(left, right) then
    error("assertion failed: left == right", 2)
  end
end

function fmt.unreachable()
  error("entered unreachable code", 2)
end

function fmt.unimplemented()
  error("not implemented", 2)
end

function fmt.todo()
  error("not yet implemented", 2)
end

---------------------------------------------------------------------------
-- number: Kez integer division truncates toward zero, Lua's floors.
---------------------------------------------------------------------------

local number = {}

-- Floor and truncation agree when the quotient is not negative. A floored
-- quotient above 0 shows that with one comparison (the usual case); a
-- quotient of 0 does not: -5 // inf is -0.0, which the sign fix makes 1.0,
-- so a 0 is passed only when both operands are at least 0.
function number.idiv(left, right)
  local quotient = left // right
  if quotient > 0 or (left >= 0 and right > 0) then
    return quotient
  end
  if left % right ~= 0 and (left < 0) ~= (right < 0) then
    quotient = quotient + 1
  end
  return quotient
end

number.eq = values_equal

-- The last integer of the range a..limit. Nothing comes before the smallest
-- integer: a float below every integer then makes a numeric for loop (and
-- a reversed one) end before its first round.
function number.last_before(limit)
  if limit == mininteger then
    return -1 / 0
  end
  return limit - 1
end

function number.irem(left, right)
  if left >= 0 and right > 0 then
    return left % right
  end
  local remainder = left % right
  if remainder ~= 0 and (remainder < 0) ~= (left < 0) then
    remainder = remainder - right
  end
  return remainder
end

---------------------------------------------------------------------------
-- Method tables. Each is its own __index and stays private to this file;
-- values reach their methods only through their metatables.
---------------------------------------------------------------------------

local result_methods = {}
result_methods.__index = result_methods

local iter_methods = {}
iter_methods.__index = iter_methods

local vec_methods = {}
vec_methods.__index = vec_methods

local map_methods = {}
map_methods.__index = map_methods

-- Constructors keep setmetatable's answer in a local and return that: a
-- tail call into a C function costs Lua more than a call and a return,
-- and result.ok and result.err run once for every Ok and Err a program
-- builds.
local function new_vec()
  local made = setmetatable({ n = 0 }, vec_methods)
  return made
end

-- The step is also the object's own `next`, found before the method table
-- and called with the iterator as its one argument, which none of this
-- file's steps reads: a loop's `it:next()` is then one call instead of two.
local function new_iter(next_value)
  local made = setmetatable({ next_value = next_value, next = next_value }, iter_methods)
  return made
end

---------------------------------------------------------------------------
-- result
---------------------------------------------------------------------------

local result = {}

function result.ok(value)
  local made = setmetatable({ true, value }, result_methods)
  return made
end

function result.err(value)
  local made = setmetatable({ false, value }, result_methods)
  return made
end

function result_methods.is_ok(self)
  return self[1]
end

function result_methods.is_err(self)
  return not self[1]
end

function result_methods.unwrap(self)
  if self[1] then
    return self[2]
  end
  error(self[2], 2)
end

function result_methods.expect(self, message)
  if self[1] then
    return self[2]
  end
  error(tostring(message) .. ": " .. tostring(self[2]), 2)
end

function result_methods.unwrap_or(self, default)
  if self[1] then
    return self[2]
  end
  return default
end

---------------------------------------------------------------------------
-- iter
---------------------------------------------------------------------------

local iter = {}

-- A step from outside may read its arguments, so it is reached through the
-- method `next`, which calls it with none.
function iter.new(next_value)
  local made = setmetatable({ next_value = next_value }, iter_methods)
  return made
end

function iter.range(start_value, end_value, inclusive)
  local current = start_value
  if inclusive then
    -- Stop after yielding end_value instead of stepping past it: at
    -- math.maxinteger the step would wrap around and never exceed it.
    local done = false
    return new_iter(function()
      if done or not (current <= end_value) then
        done = true
        return nil
      end
      local value = current
      if value == end_value then
        done = true
      else
        current = value + 1
      end
      return value
    end)
  end
  return new_iter(function()
    if current < end_value then
      local value = current
      current = value + 1
      return value
    end
    return nil
  end)
end

function iter_methods.next(self)
  return self.next_value()
end

function iter_methods.map(self, transform)
  local source = self.next_value
  return new_iter(function()
    local value = source()
    if value == nil then
      return nil
    end
    return transform(value)
  end)
end

function iter_methods.filter(self, predicate)
  local source = self.next_value
  return new_iter(function()
    while true do
      local value = source()
      if value == nil then
        return nil
      end
      if predicate(value) then
        return value
      end
    end
  end)
end

function iter_methods.filter_map(self, transform)
  local source = self.next_value
  return new_iter(function()
    while true do
      local value = source()
      if value == nil then
        return nil
      end
      local mapped = transform(value)
      if mapped ~= nil then
        return mapped
      end
    end
  end)
end

function iter_methods.enumerate(self)
  local source = self.next_value
  local index = 0
  return new_iter(function()
    local value = source()
    if value == nil then
      return nil
    end
    local pair = { index, value, n = 2 }
    index = index + 1
    return pair
  end)
end

function iter_methods.take(self, count)
  local source = self.next_value
  -- A negative count gives nothing, like 0.
  local remaining = count
  return new_iter(function()
    if remaining <= 0 then
      return nil
    end
    remaining = remaining - 1
    -- One value even from a step that answers none at its end.
    return (source())
  end)
end

function iter_methods.skip(self, count)
  local source = self.next_value
  local pending = count
  return new_iter(function()
    while pending > 0 do
      pending = pending - 1
      if source() == nil then
        pending = 0
        return nil
      end
    end
    return (source())
  end)
end

function iter_methods.rev(self)
  local source = self.next_value
  local buffer = {}
  local size = 0
  local value = source()
  while value ~= nil do
    size = size + 1
    buffer[size] = value
    value = source()
  end
  local position = size
  return new_iter(function()
    if position < 1 then
      return nil
    end
    local item = buffer[position]
    buffer[position] = nil
    position = position - 1
    return item
  end)
end

function iter_methods.collect(self)
  local source = self.next_value
  local out = new_vec()
  local size = 0
  local value = source()
  while value ~= nil do
    size = size + 1
    out[size] = value
    value = source()
  end
  out.n = size
  return out
end

function iter_methods.fold(self, accumulator, reduce)
  local source = self.next_value
  local value = source()
  while value ~= nil do
    accumulator = reduce(accumulator, value)
    value = source()
  end
  return accumulator
end

function iter_methods.count(self)
  local source = self.next_value
  local size = 0
  while source() ~= nil do
    size = size + 1
  end
  return size
end

function iter_methods.any(self, predicate)
  local source = self.next_value
  local value = source()
  while value ~= nil do
    if predicate(value) then
      return true
    end
    value = source()
  end
  return false
end

function iter_methods.all(self, predicate)
  local source = self.next_value
  local value = source()
  while value ~= nil do
    if not predicate(value) then
      return false
    end
    value = source()
  end
  return true
end

function iter_methods.find(self, predicate)
  local source = self.next_value
  local value = source()
  while value ~= nil do
    if predicate(value) then
      return value
    end
    value = source()
  end
  return nil
end

function iter_methods.contains(self, needle)
  local source = self.next_value
  local value = source()
  while value ~= nil do
    if values_equal(value, needle) then
      return true
    end
    value = source()
  end
  return false
end

---------------------------------------------------------------------------
-- vec
---------------------------------------------------------------------------

local vec = {}

vec.new = new_vec

function vec.from_table(values)
  -- Generated code always passes n; a hand-written table without it is
  -- counted rather than left with a missing length.
  if values.n == nil then
    values.n = #values
  end
  local made = setmetatable(values, vec_methods)
  return made
end

function vec_methods.len(self)
  return self.n
end

function vec_methods.push(self, value)
  local size = self.n + 1
  self[size] = value
  self.n = size
end

function vec_methods.pop(self)
  local size = self.n
  if size == 0 then
    return nil
  end
  local value = self[size]
  self[size] = nil
  self.n = size - 1
  return value
end

-- The element index as an integer when it addresses an element, else nil.
local function element_index(self, index)
  if type(index) ~= "number" then
    return nil
  end
  local position = mtointeger(index)
  if position == nil or position < 1 or position > self.n then
    return nil
  end
  return position
end

-- The table holds nothing but the elements at 1 to n and the count under
-- "n", so a stored value found under another key is the count itself; the
-- bounds are checked all the same, for a table given to from_table with
-- more entries than its n.
function vec_methods.get(self, index)
  local value = self[index]
  if value ~= nil and index ~= "n" and index >= 1 and index <= self.n then
    return value
  end
  return nil
end

function vec_methods.first(self)
  if self.n == 0 then
    return nil
  end
  return self[1]
end

function vec_methods.last(self)
  local size = self.n
  if size == 0 then
    return nil
  end
  return self[size]
end

function vec_methods.set(self, index, value)
  -- A whole number within the elements, asked without a call: a float
  -- such as 2.0 stores under the integer key 2, as Lua normalises it.
  if index >= 1 and index <= self.n and index == index // 1 then
    self[index] = value
    return
  end
  local position = element_index(self, index)
  if position == nil then
    -- Storing outside 1..n would leave an element that len and iter do
    -- not see and that a later push overwrites.
    error("index out of bounds: the length is " .. tostring(self.n)
      .. " but the index is " .. tostring(index), 2)
  end
  self[position] = value
end

function vec_methods.contains(self, needle)
  for position = 1, self.n do
    if values_equal(self[position], needle) then
      return true
    end
  end
  return false
end

local function vec_iter(self)
  local position = 0
  return new_iter(function()
    -- n is read at every step so that the iterator follows the vector.
    if position >= self.n then
      return nil
    end
    position = position + 1
    return self[position]
  end)
end

vec_methods.iter = vec_iter
vec_methods.into_iter = vec_iter

---------------------------------------------------------------------------
-- map
---------------------------------------------------------------------------

local map = {}

function map.new(capacity)
  local size = capacity
  if size == nil or size < 0 then
    size = 0
  end
  local made = setmetatable({ values = tcreate(0, size), n = 0 }, map_methods)
  return made
end

function map.from_table(values)
  local count = 0
  for _ in pairs(values) do
    count = count + 1
  end
  local made = setmetatable({ values = values, n = count }, map_methods)
  return made
end

function map_methods.insert(self, key, value)
  local values = self.values
  local previous = values[key]
  values[key] = value
  -- Storing nil removes the key, so only changes between absent and
  -- present move the count.
  if previous == nil then
    if value ~= nil then
      self.n = self.n + 1
    end
  elseif value == nil then
    self.n = self.n - 1
  end
  return previous
end

function map_methods.get(self, key)
  return self.values[key]
end

function map_methods.contains_key(self, key)
  return self.values[key] ~= nil
end

function map_methods.remove(self, key)
  local values = self.values
  local previous = values[key]
  if previous ~= nil then
    values[key] = nil
    self.n = self.n - 1
  end
  return previous
end

function map_methods.len(self)
  return self.n
end

---------------------------------------------------------------------------
-- string (functions take the string first; there is no string metatable)
---------------------------------------------------------------------------

local kstring = {}

function kstring.new()
  return ""
end

local function same_string(value)
  return value
end

kstring.to_string = same_string
kstring.to_owned = same_string
kstring.clone = same_string

function kstring.len(value)
  return #value
end

function kstring.is_empty(value)
  return #value == 0
end

kstring.to_uppercase = supper
kstring.to_lowercase = slower

-- Lua's %s class: tab, newline, vertical tab, form feed, carriage return
-- and space.
local function is_space_byte(b)
  return b == 32 or (b >= 9 and b <= 13)
end

-- Both trims scan bytes directly: a pattern such as "^(.-)%s*$" takes
-- quadratic time on long inner runs of white space.
local function trim_start(value)
  local first = sfind(value, "[^%s]")
  if first == nil then
    return ""
  end
  return ssub(value, first)
end

local function trim_end(value)
  local last = #value
  while last > 0 and is_space_byte(sbyte(value, last)) do
    last = last - 1
  end
  return ssub(value, 1, last)
end

kstring.trim_start = trim_start
kstring.trim_end = trim_end

function kstring.trim(value)
  return trim_end(trim_start(value))
end

function kstring.contains(value, needle)
  return sfind(value, needle, 1, true) ~= nil
end

function kstring.starts_with(value, prefix)
  return ssub(value, 1, #prefix) == prefix
end

function kstring.ends_with(value, suffix)
  local size = #suffix
  if size == 0 then
    return true
  end
  if size > #value then
    return false
  end
  return ssub(value, -size) == suffix
end

function kstring.replace(value, from, to)
  if #from == 0 then
    return value
  end
  -- Most calls find nothing to replace: answering the value itself spares
  -- building a table and joining it.
  local first, last = sfind(value, from, 1, true)
  if first == nil then
    return value
  end
  local pieces = {}
  local count = 0
  local position = 1
  repeat
    count = count + 1
    pieces[count] = ssub(value, position, first - 1)
    count = count + 1
    pieces[count] = to
    position = last + 1
    first, last = sfind(value, from, position, true)
  until first == nil
  count = count + 1
  pieces[count] = ssub(value, position)
  return tconcat(pieces)
end

function kstring.repeat_(value, count)
  -- Lua's rep copies the empty string once per repetition, so a large
  -- count of nothing would run for as long as the count is large.
  if count <= 0 or value == "" then
    return ""
  end
  return srep(value, count)
end

-- "repeat" is a Lua keyword, so the field is only reachable by string key.
kstring["repeat"] = kstring.repeat_

-- Where the pieces of a text come from the pattern matcher, the matcher
-- is the step itself, so a loop over them calls no Lua function per
-- piece. Once they run out it answers nothing at all, which every reader
-- of a step takes as one nil; `next`, which the program calls and may pass
-- on, answers the nil itself.
local function next_piece(self)
  return (self.next_value())
end

function kstring.chars(value)
  -- Text that is valid throughout needs no check per character: the
  -- pattern matcher cuts it into the same characters utf8.codes decodes
  -- and utf8.char encodes again, one call into C each. Any other text
  -- is decoded as it is reached, so a fault raises only there.
  if utf8_len(value) ~= nil then
    local made = setmetatable({ next_value = sgmatch(value, utf8_charpattern), next = next_piece }, iter_methods)
    return made
  end
  local step, state, control = utf8_codes(value)
  local done = false
  return new_iter(function()
    if done then
      return nil
    end
    local position, code = step(state, control)
    if position == nil then
      done = true
      return nil
    end
    control = position
    return utf8_char(code)
  end)
end

-- The pattern of the pieces around each one-byte separator met so far:
-- the longest runs of other bytes. An empty run counts only where it does
-- not end where the last piece ended, so two separators in a row, or one
-- at either end, give an empty piece exactly as the plain search below
-- does. Read once per separator, so at most 256 entries.
local piece_patterns = {}

local function piece_pattern(separator)
  local class = sfind(separator, "^%p$") and "%" .. separator or separator
  local pattern = "[^" .. class .. "]*"
  piece_patterns[separator] = pattern
  return pattern
end

function kstring.split(value, separator)
  local pattern = piece_patterns[separator]
  if pattern == nil and #separator == 1 then
    pattern = piece_pattern(separator)
  end
  if pattern ~= nil then
    local made = setmetatable({ next_value = sgmatch(value, pattern), next = next_piece }, iter_methods)
    return made
  end
  local done = false
  if #separator == 0 then
    return new_iter(function()
      if done then
        return nil
      end
      done = true
      return value
    end)
  end
  local position = 1
  return new_iter(function()
    if done then
      return nil
    end
    local first, last = sfind(value, separator, position, true)
    if first == nil then
      done = true
      return ssub(value, position)
    end
    local piece = ssub(value, position, first - 1)
    position = last + 1
    return piece
  end)
end

---------------------------------------------------------------------------
-- annotations: the registry of annotations kept at run time
---------------------------------------------------------------------------

local REGISTRY_MODULE = "kez_annotations"

local annotations = {
  ABI_VERSION = 1,
  entries = {},
}

local registry_initialised = false

function annotations.set_entries(entries)
  annotations.entries = entries
  registry_initialised = true
end

-- Whether require would find the registry module. The searchers are asked
-- the way require asks them, so that a registry that exists but fails to
-- load is told apart from a program that has none.
local function registry_available()
  if package.loaded[REGISTRY_MODULE] ~= nil then
    return true
  end
  local searchers = package.searchers
  for position = 1, #searchers do
    local loader = searchers[position](REGISTRY_MODULE)
    if type(loader) == "function" then
      return true
    end
  end
  return false
end

local function initialise_registry()
  -- Marked first: the registry module calls set_entries while it loads.
  registry_initialised = true
  local ok, failure = pcall(function()
    if registry_available() then
      require(REGISTRY_MODULE)
    end
  end)
  if not ok then
    -- A broken registry must not pass for an empty one, now or later.
    registry_initialised = false
    error(failure, 0)
  end
end

-- A plain Lua list from the registry as a vector, in place, with the
-- lists nested in it. List arguments may nest as deep as their source, so
-- the walk keeps its own stack.
local function lists_as_vectors(list)
  if type(list) ~= "table" or getmetatable(list) ~= nil then
    return list
  end
  local pending = { list }
  local count = 1
  while count > 0 do
    local current = pending[count]
    pending[count] = nil
    count = count - 1
    current.n = #current
    setmetatable(current, vec_methods)
    for position = 1, current.n do
      local element = current[position]
      if type(element) == "table" and getmetatable(element) == nil then
        count = count + 1
        pending[count] = element
      end
    end
  end
  return list
end

-- The registry writes an entry's arguments, its list arguments and its
-- target's path as plain Lua tables, while programs read them as the
-- declared HashMap<String, Box>, the Vec a list parameter declares and
-- Vec<String>. They are wrapped once, in place, so later finds hand out
-- the same values. A bundle's target is the item itself, not a record
-- with a module name, and is left as it is.
local function as_declared(entry)
  local args = entry.args
  if getmetatable(args) ~= map_methods then
    args = args or {}
    for _, value in next, args do
      lists_as_vectors(value)
    end
    entry.args = map.from_table(args)
  end
  local target = entry.target
  if type(target) == "table" and getmetatable(target) == nil and type(target.module) == "string" then
    lists_as_vectors(target.path)
  end
  return entry
end

function annotations.find(annotation)
  if not registry_initialised then
    initialise_registry()
  end
  local name = annotation
  if type(annotation) == "table" then
    name = annotation.key
  end
  local found = new_vec()
  local size = 0
  local entries = annotations.entries
  for position = 1, #entries do
    local entry = entries[position]
    if entry.annotation == name then
      size = size + 1
      found[size] = as_declared(entry)
    end
  end
  found.n = size
  return found
end

function annotations.load(entry)
  local target = entry.target
  local kind = target.kind
  local path = target.path
  local value = require(target.module)
  local last = #path
  local held_back = kind == "field" or kind == "variant_field"
  if held_back then
    last = last - 1
  end
  for position = 1, last do
    value = value[path[position]]
  end
  if held_back then
    return { owner = value, member = path[#path], kind = kind }
  end
  return value
end

---------------------------------------------------------------------------

return {
  ABI_VERSION = ABI_VERSION,
  fmt = fmt,
  number = number,
  result = result,
  iter = iter,
  vec = vec,
  map = map,
  string = kstring,
  annotations = annotations,
}
