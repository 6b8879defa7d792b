-- Tests of the standard library's Lua runtime and of the consistency of the
-- standard-library files with it.
--
-- Usage: lua5.4 runtime_test.lua <std-dir>
-- Exits with status 1 when any case fails.

table.create = table.create or function() return {} end

local std_dir = arg[1]
if std_dir == nil then
  io.stderr:write("usage: runtime_test.lua <std-dir>\n")
  os.exit(2)
end

package.path = std_dir .. "/?.lua;" .. package.path

local THIS_FILE = "runtime_test.lua"

-- A fresh copy of the runtime, so that the registry state and captured
-- globals of one group of cases do not leak into the next.
local function fresh_runtime()
  package.loaded.kez_std = nil
  package.loaded.kez_annotations = nil
  package.preload.kez_annotations = nil
  return require("kez_std")
end

local k = fresh_runtime()

---------------------------------------------------------------------------
-- Comparison and reporting
---------------------------------------------------------------------------

local function show(value)
  if type(value) == "string" then
    return string.format("%q", value)
  end
  if math.type(value) == "float" then
    return string.format("%.17g (float)", value)
  end
  if type(value) ~= "table" then
    return tostring(value)
  end
  local keys = {}
  for key in pairs(value) do
    keys[#keys + 1] = key
  end
  table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
  local parts = {}
  for _, key in ipairs(keys) do
    parts[#parts + 1] = tostring(key) .. "=" .. show(value[key])
  end
  return "{" .. table.concat(parts, ", ") .. "}"
end

-- Numbers must agree in subtype too: an integer result where a float is
-- due (or the reverse) is a fault of its own.
local function same(got, want)
  if type(got) ~= type(want) then
    return false
  end
  if type(got) == "number" then
    return math.type(got) == math.type(want) and got == want
  end
  if type(got) ~= "table" then
    return got == want
  end
  for key, value in pairs(want) do
    if not same(got[key], value) then
      return false
    end
  end
  for key in pairs(got) do
    if want[key] == nil then
      return false
    end
  end
  return true
end

local failures = 0
local total = 0

local function fail(name, detail)
  failures = failures + 1
  io.stderr:write("FAIL " .. name .. ": " .. detail .. "\n")
end

-- Runs one case: its function returns the values to compare with `want`
-- (several values through `values`), or raises. `err` is the expected
-- ending of the error message, `err_has` a text it must contain (for
-- Lua's own errors, whose wording differs between versions).
local function check(case)
  total = total + 1
  local name = case[1]
  local packed = table.pack(pcall(case[2]))
  if case.err_has ~= nil then
    if packed[1] then
      fail(name, "expected an error containing " .. show(case.err_has) .. ", got success")
    elseif type(packed[2]) ~= "string" or not packed[2]:find(case.err_has, 1, true) then
      fail(name, "expected an error containing " .. show(case.err_has) .. ", got " .. show(packed[2]))
    end
    return
  end
  if case.err ~= nil then
    if packed[1] then
      fail(name, "expected error ending in " .. show(case.err) .. ", got success")
      return
    end
    local message = packed[2]
    if type(message) ~= "string" or message:sub(-#case.err) ~= case.err then
      fail(name, "expected error ending in " .. show(case.err) .. ", got " .. show(message))
      return
    end
    if case.at_caller and not message:find(THIS_FILE, 1, true) then
      fail(name, "error not positioned at the caller: " .. show(message))
    end
    return
  end
  if not packed[1] then
    fail(name, "unexpected error " .. show(packed[2]))
    return
  end
  local got = table.pack(table.unpack(packed, 2, packed.n))
  local want = case.want
  if type(want) ~= "table" or want.n == nil then
    want = table.pack(want)
  end
  if got.n ~= want.n then
    fail(name, "expected " .. want.n .. " value(s), got " .. got.n .. ": " .. show(got))
    return
  end
  for i = 1, want.n do
    if not same(got[i], want[i]) then
      fail(name, "value " .. i .. ": expected " .. show(want[i]) .. ", got " .. show(got[i]))
      return
    end
  end
end

local function run_all(cases)
  for _, case in ipairs(cases) do
    check(case)
  end
end

-- Several results of one call, compared as one list.
local function values(...)
  return table.pack(...)
end

-- Pulls an iterator dry (with a safety limit) into a plain list.
local function drain(it, limit)
  local out = {}
  local count = 0
  limit = limit or 1000
  while count < limit do
    local value = it:next()
    if value == nil then
      break
    end
    count = count + 1
    out[count] = value
  end
  return out
end

-- A source iterator over a list that counts how often it is pulled.
local function counting_source(list)
  local pulls = { count = 0 }
  local position = 0
  local it = k.iter.new(function()
    pulls.count = pulls.count + 1
    position = position + 1
    return list[position]
  end)
  return it, pulls
end

local function vec_of(...)
  local v = k.vec.new()
  for i = 1, select("#", ...) do
    v:push((select(i, ...)))
  end
  return v
end

-- The elements 1..n of a vector as a plain list (n itself checked apart).
local function elements(v)
  local out = {}
  for i = 1, v.n do
    out[i] = v[i]
  end
  return out
end

---------------------------------------------------------------------------
-- Root table and ABI
---------------------------------------------------------------------------

run_all({
  { "root table holds exactly the nine members", function()
    local keys = {}
    for key in pairs(k) do
      keys[#keys + 1] = key
    end
    table.sort(keys)
    return keys
  end, want = { "ABI_VERSION", "annotations", "fmt", "iter", "map", "number",
                "result", "string", "vec" } },
  { "runtime ABI", function() return k.ABI_VERSION end, want = 2 },
  { "registry ABI", function() return k.annotations.ABI_VERSION end, want = 1 },
  { "registry starts empty", function() return #k.annotations.entries end, want = 0 },
  { "require gives one instance", function()
    return rawequal(require("kez_std"), k)
  end, want = true },
  { "result constructors only", function()
    local keys = {}
    for key in pairs(k.result) do keys[#keys + 1] = key end
    table.sort(keys)
    return keys
  end, want = { "err", "ok" } },
})

---------------------------------------------------------------------------
-- number
---------------------------------------------------------------------------

do
  local idiv, irem = k.number.idiv, k.number.irem
  local cases = {
    -- left, right, quotient, remainder
    { -7, 2, -3, -1 },
    { 7, -2, -3, 1 },
    { -7, -2, 3, -1 },
    { 7, 2, 3, 1 },
    { -8, 2, -4, 0 },
    { 8, -2, -4, 0 },
    { 0, 5, 0, 0 },
    { 0, -5, 0, 0 },
    { 5, 7, 0, 5 },
    { -1, 3, 0, -1 },
    { 1, -3, 0, 1 },
    { math.mininteger, 1, math.mininteger, 0 },
    { -7.0, 2, -3.0, -1.0 },
    { 7, -2.0, -3.0, 1.0 },
    { 7.5, 2, 3.0, 1.5 },
    { -7.5, 2, -3.0, -1.5 },
  }
  local list = {}
  for _, c in ipairs(cases) do
    local l, r, q, m = c[1], c[2], c[3], c[4]
    list[#list + 1] = { "idiv(" .. l .. ", " .. r .. ")", function() return idiv(l, r) end, want = q }
    list[#list + 1] = { "irem(" .. l .. ", " .. r .. ")", function() return irem(l, r) end, want = m }
    list[#list + 1] = { "idiv*right+irem == left for " .. l .. ", " .. r, function()
      return idiv(l, r) * r + irem(l, r) == l
    end, want = true }
  end
  list[#list + 1] = { "integer division by zero raises", function() return idiv(1, 0) end, err_has = "" }
  list[#list + 1] = { "integer remainder by zero raises", function() return irem(1, 0) end, err_has = "" }
  list[#list + 1] = { "float division by zero follows float rules", function()
    return idiv(1.0, 0) == math.huge
  end, want = true }
  run_all(list)
end

-- The helpers answer some operands by a shorter road than the definition
-- walks (no sign fix for a quotient above 0 or when both are
-- non-negative). Whatever road they take, every pair of these operands
-- must give what the definition gives, down to the subtype, the sign of a
-- zero, NaN and the text of Lua's own error.
do
  local idiv, irem = k.number.idiv, k.number.irem
  local function defined_idiv(left, right)
    local quotient = left // right
    if left % right ~= 0 and (left < 0) ~= (right < 0) then
      quotient = quotient + 1
    end
    return quotient
  end
  local function defined_irem(left, right)
    local remainder = left % right
    if remainder ~= 0 and (remainder < 0) ~= (left < 0) then
      remainder = remainder - right
    end
    return remainder
  end
  -- One text per outcome, so that two outcomes are the same exactly when
  -- their texts are: -0.0 and 0.0 differ, every NaN is alike, and an
  -- error is its message without the position Lua puts before it.
  local function outcome(f, left, right)
    local ok, value = pcall(f, left, right)
    if not ok then
      return "error " .. tostring(value):gsub("^[^:]*:%d+: ", "")
    end
    if value ~= value then
      return "float nan"
    end
    if value == 0 and math.type(value) == "float" and 1 / value < 0 then
      return "float -0.0"
    end
    return math.type(value) .. " " .. string.format("%.17g", value)
  end
  local operands = {
    0, 1, -1, 2, -2, 3, -3, 7, -7, 128, 2147483648,
    math.maxinteger, math.mininteger, math.mininteger + 1,
    0.0, -0.0, 0.5, -0.5, 2.0, -2.0, 7.5, -7.5, 2.0 ^ 53, -(2.0 ^ 63),
    math.huge, -math.huge, 0 / 0,
    -- Quotients that floor to 0 or -0.0, or overflow to an infinity,
    -- which idiv's one-comparison road must leave to the sign fix.
    0.25, -0.25, 1e308, -1e308, 5e-324, -5e-324,
  }
  local list = {}
  for _, pair in ipairs({ { "idiv", idiv, defined_idiv }, { "irem", irem, defined_irem } }) do
    local name, helper, defined = pair[1], pair[2], pair[3]
    local wrong = {}
    for _, left in ipairs(operands) do
      for _, right in ipairs(operands) do
        local got, want = outcome(helper, left, right), outcome(defined, left, right)
        if got ~= want then
          wrong[#wrong + 1] = string.format("%s(%s, %s): %s, defined %s", name, show(left), show(right), got, want)
        end
      end
    end
    list[#list + 1] = { name .. " gives what its definition gives for every pair of edge operands", function()
      return wrong
    end, want = {} }
  end
  -- The texts must tell the outcomes apart, or the comparison above
  -- could not fail.
  list[#list + 1] = { "outcomes of a zero's sign, NaN and division by zero are told apart", function()
    local by_zero = outcome(defined_idiv, 1, 0)
    return outcome(defined_idiv, -0.0, 1), outcome(defined_idiv, 0.0, 1), outcome(defined_irem, 0 / 0, 1),
      by_zero:find("^error attempt") ~= nil, by_zero:find(".lua:", 1, true) == nil
  end, want = values("float -0.0", "float 0", "float nan", true, true) }
  run_all(list)
end

-- Equality by value: what generated code calls for `==` on values that
-- are tables, and what assert_eq and contains use.
do
  local eq = k.number.eq
  local vec, result, map = k.vec.from_table, k.result, k.map.from_table
  local Point = {}
  Point.__index = Point
  -- A type whose own __eq compares only `value`.
  local Loose = {}
  Loose.__index = Loose
  Loose.__eq = function(a, b) return a.value == b.value end
  local function loose(value, label) return setmetatable({ value = value, label = label }, Loose) end
  -- A linked list as variants nest it, deeper than Lua's call stack goes;
  -- `bottom` sits in its last link.
  local function chain(length, bottom)
    local list = { tag = "Nil", bottom }
    for i = 1, length do
      list = { tag = "Cons", i, list }
    end
    return list
  end
  local cases = {
    -- name, left, right, equal
    { "integers", 1, 1, true },
    { "integer and float of one value", 1, 1.0, true },
    { "strings", "a", "b", false },
    { "nil and nil", nil, nil, true },
    { "nil and a table", nil, {}, false },
    { "unit variants", { tag = "Idle" }, { tag = "Idle" }, true },
    { "variant tags differ", { tag = "Idle" }, { tag = "Busy" }, false },
    { "payloads", { tag = "Busy", 3 }, { tag = "Busy", 3 }, true },
    { "payloads differ", { tag = "Busy", 3 }, { tag = "Busy", 4 }, false },
    { "a field missing on one side", { x = 1 }, { x = 1, y = 2 }, false },
    { "a field missing on the other side", { x = 1, y = 2 }, { x = 1 }, false },
    { "same metatable, fields equal", setmetatable({ x = 1 }, Point), setmetatable({ x = 1 }, Point), true },
    { "metatables differ", setmetatable({ x = 1 }, Point), { x = 1 }, false },
    { "vectors", vec({ 1, 2, n = 2 }), vec({ 1, 2, n = 2 }), true },
    { "vectors of different lengths", vec({ 1, 2, n = 2 }), vec({ 1, 2, 3, n = 3 }), false },
    { "vectors ending in None", vec({ 1, n = 2 }), vec({ 1, n = 1 }), false },
    { "nested vectors", vec({ vec({ 1, n = 1 }), n = 1 }), vec({ vec({ 1, n = 1 }), n = 1 }), true },
    { "results", result.ok(1), result.ok(1), true },
    { "ok and err", result.ok(1), result.err(1), false },
    { "maps in any order", map({ a = 1, b = 2 }), map({ b = 2, a = 1 }), true },
    { "maps differ", map({ a = 1 }), map({ a = 2 }), false },
    { "own __eq decides", loose(1, "a"), loose(1, "b"), true },
    { "own __eq says no", loose(1, "a"), loose(2, "a"), false },
    { "own __eq inside a vector", vec({ loose(1, "a"), n = 1 }), vec({ loose(1, "b"), n = 1 }), true },
    { "own __eq inside a payload", { tag = "Some", loose(5, "x") }, { tag = "Some", loose(5, "y") }, true },
    { "own __eq inside a payload says no", { tag = "Some", loose(5, "x") }, { tag = "Some", loose(6, "x") }, false },
    { "a list deeper than the call stack", chain(200000, 0), chain(200000, 0), true },
    { "deep lists that differ in their last link", chain(200000, 0), chain(200000, 1), false },
    { "deep lists of different lengths", chain(200000, 0), chain(199999, 0), false },
    { "a later field differs after a deep equal one", { chain(1000, 0), 1 }, { chain(1000, 0), 2 }, false },
    { "a later field matches after a deep equal one", { chain(1000, 0), 1 }, { chain(1000, 0), 1 }, true },
    { "a field missing deep inside a list", chain(1000, { x = 1 }), chain(1000, { x = 1, y = 2 }), false },
    { "own __eq deep inside a list", chain(1000, loose(1, "a")), chain(1000, loose(1, "b")), true },
  }
  -- Lists around the depth where the walk changes its means.
  for length = 97, 103 do
    cases[#cases + 1] = { "lists of length " .. length, chain(length, 0), chain(length, 0), true }
    cases[#cases + 1] = { "lists of length " .. length .. " that differ last", chain(length, 0), chain(length, 1), false }
  end
  local list = {}
  for _, c in ipairs(cases) do
    local left, right, want = c[2], c[3], c[4]
    list[#list + 1] = { "eq: " .. c[1], function() return eq(left, right) end, want = want }
    list[#list + 1] = { "eq is symmetric: " .. c[1], function() return eq(right, left) end, want = want }
  end
  list[#list + 1] = { "assert_eq compares by value", function()
    k.fmt.assert_eq(vec({ 1, n = 1 }), vec({ 1, n = 1 }))
    return true
  end, want = true }
  list[#list + 1] = { "assert_ne compares by value", function()
    k.fmt.assert_ne(vec({ 1, n = 1 }), vec({ 1, n = 1 }))
  end, err = "assertion failed: left == right" }
  list[#list + 1] = { "vector contains by value", function()
    return vec({ { x = 1 }, n = 1 }):contains({ x = 1 })
  end, want = true }
  list[#list + 1] = { "iterator contains by value", function()
    return vec({ { x = 1 }, n = 1 }):iter():contains({ x = 2 })
  end, want = false }
  -- The last value of a..limit, as the bound of a numeric for loop.
  local last_before = k.number.last_before
  local function rounds(low, limit)
    local count = 0
    for _ = low, last_before(limit) do
      count = count + 1
      if count > 5 then break end
    end
    return count
  end
  list[#list + 1] = { "last_before of an ordinary bound", function() return last_before(10) end, want = 9 }
  list[#list + 1] = { "last_before of a negative bound", function() return last_before(-3) end, want = -4 }
  list[#list + 1] = { "a range up to the smallest integer is empty", function()
    return rounds(0, math.mininteger)
  end, want = 0 }
  list[#list + 1] = { "a range from and up to the smallest integer is empty", function()
    return rounds(math.mininteger, math.mininteger)
  end, want = 0 }
  list[#list + 1] = { "a reversed loop from below the smallest integer is empty", function()
    local count = 0
    for _ = last_before(math.mininteger), math.mininteger, -1 do count = count + 1 end
    return count
  end, want = 0 }
  list[#list + 1] = { "a range just above the smallest integer has its rounds", function()
    return rounds(math.mininteger, math.mininteger + 2)
  end, want = 2 }
  run_all(list)
end

---------------------------------------------------------------------------
-- fmt
---------------------------------------------------------------------------

run_all({
  { "format: escapes, names with underscore, missing argument", function()
    return k.fmt.format("{{}} {} {a_b} {}", 1)
  end, want = "{} 1 {a_b} nil" },
  { "format: specifications are ignored", function()
    return k.fmt.format("{0}|{:?}|{:.2}|{x.y?}", "a", "b", 3, true)
  end, want = "a|b|3|true" },
  { "format: percent signs in template and arguments stay", function()
    return k.fmt.format("%d {}% {}", "50%", "%1")
  end, want = "%d 50%% %1" },
  { "format: argument text with braces is not formatted again", function()
    return k.fmt.format("{} {}", "{}", "x")
  end, want = "{} x" },
  { "format: explicit nil argument", function()
    return k.fmt.format("[{}] [{}]", nil, 2)
  end, want = "[nil] [2]" },
  { "format: no placeholders, extra arguments ignored", function()
    return k.fmt.format("plain", 1, 2)
  end, want = "plain" },
  { "format: doubled closing brace alone", function()
    return k.fmt.format("a}}b{{c")
  end, want = "a}b{c" },
  { "format: integers and floats keep their Lua text", function()
    return k.fmt.format("{} {}", 3, 0.5)
  end, want = "3 0.5" },
  { "format: NUL bytes in the template survive", function()
    return k.fmt.format("a\0b {}", 1)
  end, want = "a\0b 1" },
  { "format: a template read before gives the new arguments", function()
    local first = k.fmt.format("<{}|{}>", 1, 2)
    return first, k.fmt.format("<{}|{}>", "x", nil)
  end, want = values("<1|2>", "<x|nil>") },
  { "format: many placeholders, fewer arguments", function()
    return k.fmt.format("{}{}{}{{{}}}{}{}", 1, 2, 3, 4, 5)
  end, want = "123{4}5nil" },
  { "format: arguments become text left to right", function()
    local order = {}
    local function probe(name)
      return setmetatable({}, { __tostring = function() order[#order + 1] = name return name end })
    end
    local two = k.fmt.format("{}-{}", probe("a"), probe("b"))
    local five = k.fmt.format("{}{}{}{}{}", probe("c"), probe("d"), probe("e"), probe("f"), probe("g"))
    return two, five, table.concat(order)
  end, want = values("a-b", "cdefg", "abcdefg") },
  { "format: templates beyond the cache's size still read right", function()
    local first = k.fmt.format("first {}", 0)
    for i = 1, 2000 do
      if k.fmt.format("t" .. i .. " {}", i) ~= "t" .. i .. " " .. i then
        return "wrong at " .. i
      end
    end
    return first, k.fmt.format("first {}", 1)
  end, want = values("first 0", "first 1") },

  { "panic raises the formatted text at the caller", function()
    k.fmt.panic("bad {} of {}", "value", 3)
  end, err = "bad value of 3", at_caller = true },
  { "assert: true condition", function() return k.fmt.assert(true) end, want = values() },
  { "assert: any non-false value passes", function() return k.fmt.assert(0, "never") end, want = values() },
  { "assert: false without message", function() k.fmt.assert(false) end,
    err = "assertion failed", at_caller = true },
  { "assert: nil condition fails", function() k.fmt.assert(nil) end, err = "assertion failed" },
  { "assert: formatted message", function() k.fmt.assert(false, "{} > {}", 1, 2) end,
    err = "1 > 2", at_caller = true },
  { "assert: a message that is not text is shown as itself", function() k.fmt.assert(false, true) end,
    err = "true", at_caller = true },
  { "assert_eq: equal", function() return k.fmt.assert_eq("a", "a") end, want = values() },
  { "assert_eq: different", function() k.fmt.assert_eq(1, 2) end,
    err = "assertion failed: left != right", at_caller = true },
  { "assert_eq: integer and float of one value are equal", function()
    return k.fmt.assert_eq(1, 1.0)
  end, want = values() },
  { "assert_ne: different", function() return k.fmt.assert_ne(1, 2) end, want = values() },
  { "assert_ne: equal", function() k.fmt.assert_ne("x", "x") end,
    err = "assertion failed: left == right", at_caller = true },
  { "unreachable", function() k.fmt.unreachable() end, err = "entered unreachable code", at_caller = true },
  { "unimplemented", function() k.fmt.unimplemented() end, err = "not implemented", at_caller = true },
  { "todo", function() k.fmt.todo() end, err = "not yet implemented", at_caller = true },
})

do
  -- print goes through Lua's print; capture it for one fresh runtime.
  local lines = {}
  local saved = print
  print = function(...)
    local parts = table.pack(...)
    for i = 1, parts.n do parts[i] = tostring(parts[i]) end
    lines[#lines + 1] = table.concat(parts, "\t")
  end
  local ok, message = pcall(function()
    local runtime = fresh_runtime()
    runtime.fmt.print("{} + {} = {}", 1, 2, 3)
    runtime.fmt.print("{{literal}}")
  end)
  print = saved
  k = fresh_runtime()
  run_all({
    { "print writes one formatted line per call", function()
      assert(ok, message)
      return lines
    end, want = { "1 + 2 = 3", "{literal}" } },
  })
end

---------------------------------------------------------------------------
-- result
---------------------------------------------------------------------------

do
  local ok_value = k.result.ok(5)
  local err_value = k.result.err("boom")
  local table_payload = { code = 7 }
  run_all({
    { "ok shape", function() return ok_value[1], ok_value[2] end, want = values(true, 5) },
    { "err shape", function() return err_value[1], err_value[2] end, want = values(false, "boom") },
    { "ok and err share one metatable", function()
      return getmetatable(ok_value) == getmetatable(err_value) and getmetatable(ok_value) ~= nil
    end, want = true },
    { "is_ok / is_err on ok", function() return ok_value:is_ok(), ok_value:is_err() end, want = values(true, false) },
    { "is_ok / is_err on err", function() return err_value:is_ok(), err_value:is_err() end, want = values(false, true) },
    { "unwrap ok", function() return ok_value:unwrap() end, want = 5 },
    { "unwrap err raises the payload", function() err_value:unwrap() end, err = "boom", at_caller = true },
    { "unwrap err keeps a table payload as the error value", function()
      local okay, raised = pcall(function() k.result.err(table_payload):unwrap() end)
      return okay, rawequal(raised, table_payload)
    end, want = values(false, true) },
    { "expect ok", function() return ok_value:expect("load") end, want = 5 },
    { "expect err joins message and payload", function() err_value:expect("load") end,
      err = "load: boom", at_caller = true },
    { "expect err with a non-string payload", function() k.result.err(42):expect("code") end,
      err = "code: 42" },
    { "unwrap_or ok", function() return ok_value:unwrap_or(0) end, want = 5 },
    { "unwrap_or err", function() return err_value:unwrap_or(0) end, want = 0 },
    { "ok with a nil payload is still ok", function()
      local r = k.result.ok(nil)
      return r:is_ok(), r:unwrap()
    end, want = values(true, nil) },
    { "no map method on results", function() return ok_value.map end, want = nil },
  })
end

---------------------------------------------------------------------------
-- iter
---------------------------------------------------------------------------

local function range_list(a, b, inclusive)
  return function() return drain(k.iter.range(a, b, inclusive)) end
end

run_all({
  { "range exclusive", range_list(1, 3, false), want = { 1, 2 } },
  { "range inclusive", range_list(1, 3, true), want = { 1, 2, 3 } },
  { "range empty", range_list(3, 3, false), want = {} },
  { "range inclusive single", range_list(3, 3, true), want = { 3 } },
  { "range inclusive reversed bounds", range_list(4, 3, true), want = {} },
  { "range exclusive negative", range_list(-2, 1, false), want = { -2, -1, 0 } },
  { "range inclusive ending at the largest integer ends",
    range_list(math.maxinteger - 1, math.maxinteger, true),
    want = { math.maxinteger - 1, math.maxinteger } },
  { "range exclusive ending at the largest integer",
    range_list(math.maxinteger - 2, math.maxinteger, false),
    want = { math.maxinteger - 2, math.maxinteger - 1 } },
  { "range inclusive from the smallest integer",
    range_list(math.mininteger, math.mininteger + 1, true),
    want = { math.mininteger, math.mininteger + 1 } },
  { "range of floats", range_list(0.5, 2, true), want = { 0.5, 1.5 } },
  { "range stays exhausted", function()
    local it = k.iter.range(1, 2, true)
    drain(it)
    return it:next(), it:next()
  end, want = values(nil, nil) },
  { "range inclusive stays exhausted at the largest integer", function()
    local it = k.iter.range(math.maxinteger, math.maxinteger, true)
    return it:next(), it:next(), it:next()
  end, want = values(math.maxinteger, nil, nil) },

  { "new wraps a next function", function()
    local n = 0
    return drain(k.iter.new(function()
      n = n + 1
      if n <= 3 then return n * 10 end
    end))
  end, want = { 10, 20, 30 } },
  { "map", function()
    return drain(k.iter.range(1, 4, false):map(function(x) return x * x end))
  end, want = { 1, 4, 9 } },
  { "map stops at the first nil result", function()
    return drain(vec_of(1, 2, 3):iter():map(function(x) if x ~= 2 then return x end end))
  end, want = { 1 } },
  { "filter", function()
    return drain(k.iter.range(1, 10, true):filter(function(x) return x % 3 == 0 end))
  end, want = { 3, 6, 9 } },
  { "filter_map keeps non-nil results", function()
    return drain(k.iter.range(1, 6, true):filter_map(function(x)
      if x % 2 == 0 then return x * 100 end
    end))
  end, want = { 200, 400, 600 } },
  { "enumerate counts from zero with pairs of n = 2", function()
    return drain(vec_of("a", "b"):iter():enumerate())
  end, want = { { 0, "a", n = 2 }, { 1, "b", n = 2 } } },
  { "take", function() return drain(k.iter.range(1, 10, true):take(3)) end, want = { 1, 2, 3 } },
  { "take more than available", function() return drain(k.iter.range(1, 3, true):take(10)) end, want = { 1, 2, 3 } },
  { "take negative gives nothing", function() return drain(k.iter.range(1, 3, true):take(-2)) end, want = {} },
  { "take 0 never pulls its source", function()
    local source, pulls = counting_source({ 1, 2, 3 })
    local out = drain(source:take(0))
    return out, pulls.count
  end, want = values({}, 0) },
  { "take stops pulling once its count is given", function()
    local source, pulls = counting_source({ 1, 2, 3, 4, 5 })
    local it = source:take(2)
    local out = drain(it)
    it:next()
    return out, pulls.count
  end, want = values({ 1, 2 }, 2) },
  { "take is lazy", function()
    local source, pulls = counting_source({ 1, 2 })
    source:take(2)
    return pulls.count
  end, want = 0 },
  { "skip", function() return drain(k.iter.range(1, 6, true):skip(4)) end, want = { 5, 6 } },
  { "skip more than available", function() return drain(vec_of(1, 2, 3):iter():skip(5)) end, want = {} },
  { "skip negative skips nothing", function() return drain(k.iter.range(1, 3, true):skip(-1)) end, want = { 1, 2, 3 } },
  { "skip pulls nothing until the first next", function()
    local source, pulls = counting_source({ 1, 2, 3, 4 })
    local it = source:skip(2)
    local before = pulls.count
    local first = it:next()
    return before, first, pulls.count
  end, want = values(0, 3, 3) },
  { "skip drops only once", function()
    local it = k.iter.range(1, 5, true):skip(2)
    return it:next(), it:next(), it:next(), it:next()
  end, want = values(3, 4, 5, nil) },
  { "rev", function() return drain(k.iter.range(1, 4, true):rev()) end, want = { 4, 3, 2, 1 } },
  { "rev of nothing", function() return drain(k.iter.range(1, 1, false):rev()) end, want = {} },
  { "rev drains its source when called", function()
    local source, pulls = counting_source({ 1, 2, 3 })
    source:rev()
    return pulls.count
  end, want = 4 },
  { "collect gives a vector", function()
    local v = k.iter.range(1, 3, true):collect()
    return v.n, v:len(), elements(v), getmetatable(v) == getmetatable(k.vec.new())
  end, want = values(3, 3, { 1, 2, 3 }, true) },
  { "collect of nothing", function()
    local v = k.iter.range(1, 1, false):collect()
    return v:len(), v:first()
  end, want = values(0, nil) },
  { "fold", function()
    return k.iter.range(1, 4, true):fold(0, function(acc, x) return acc + x end)
  end, want = 10 },
  { "fold keeps element order", function()
    return vec_of("a", "b", "c"):iter():fold("", function(acc, x) return acc .. x end)
  end, want = "abc" },
  { "fold of nothing returns the accumulator", function()
    return k.iter.range(1, 1, false):fold("init", function() return "changed" end)
  end, want = "init" },
  { "count", function() return k.iter.range(0, 7, false):count() end, want = 7 },
  { "count of nothing", function() return k.iter.range(0, 0, false):count() end, want = 0 },
  { "any true stops at the first match", function()
    local source, pulls = counting_source({ 1, 5, 2, 7 })
    return source:any(function(x) return x > 4 end), pulls.count
  end, want = values(true, 2) },
  { "any false", function()
    return k.iter.range(1, 3, true):any(function(x) return x > 4 end)
  end, want = false },
  { "any of nothing", function() return k.iter.range(1, 1, false):any(function() return true end) end, want = false },
  { "all true", function()
    return k.iter.range(1, 3, true):all(function(x) return x > 0 end)
  end, want = true },
  { "all false stops at the first failure", function()
    local source, pulls = counting_source({ 1, -1, 2 })
    return source:all(function(x) return x > 0 end), pulls.count
  end, want = values(false, 2) },
  { "all of nothing", function() return k.iter.range(1, 1, false):all(function() return false end) end, want = true },
  { "find", function()
    return k.iter.range(1, 10, true):find(function(x) return x * x > 20 end)
  end, want = 5 },
  { "find nothing", function()
    return k.iter.range(1, 3, true):find(function(x) return x > 3 end)
  end, want = nil },
  { "contains stops at the value", function()
    local source, pulls = counting_source({ "a", "b", "c" })
    return source:contains("b"), pulls.count
  end, want = values(true, 2) },
  { "contains absent", function() return vec_of(1, 2):iter():contains(3) end, want = false },
  { "chained adapters", function()
    return drain(k.iter.range(1, 20, true)
      :filter(function(x) return x % 2 == 1 end)
      :map(function(x) return x * 10 end)
      :skip(1)
      :take(3)
      :enumerate()
      :map(function(p) return p[1] .. ":" .. p[2] end))
  end, want = { "0:30", "1:50", "2:70" } },
  { "adapters are lazy until pulled", function()
    local source, pulls = counting_source({ 1, 2, 3 })
    local calls = 0
    local it = source:map(function(x) calls = calls + 1; return x end)
      :filter(function() return true end):enumerate()
    local before = pulls.count + calls
    it:next()
    return before, pulls.count, calls
  end, want = values(0, 1, 1) },
})

---------------------------------------------------------------------------
-- vec
---------------------------------------------------------------------------

run_all({
  { "new is empty", function()
    local v = k.vec.new()
    return v.n, v:len(), v:first(), v:last(), v:pop(), v:get(1)
  end, want = values(0, 0, nil, nil, nil, nil) },
  { "push, len, first, last", function()
    local v = vec_of("a", "b", "c")
    return v:len(), v.n, v:first(), v:last(), elements(v)
  end, want = values(3, 3, "a", "c", { "a", "b", "c" }) },
  { "get reads keys 1..n", function()
    local v = vec_of(10, 20, 30)
    return v:get(1), v:get(3), v:get(0), v:get(4), v:get(-1)
  end, want = values(10, 30, nil, nil, nil) },
  { "get with an integral float index", function() return vec_of(10, 20):get(2.0) end, want = 20 },
  { "get with a fractional index", function() return vec_of(10, 20):get(1.5) end, want = nil },
  { "get does not hand out the count", function() return vec_of(10, 20):get("n") end, want = nil },
  { "get ignores entries beyond n", function()
    return k.vec.from_table({ 1, 2, 3, n = 2 }):get(3)
  end, want = nil },
  { "set with an integral float index", function()
    local v = vec_of(1, 2)
    v:set(2.0, 9)
    return elements(v)
  end, want = { 1, 9 } },
  { "set with a fractional index is an error", function() vec_of(1, 2):set(1.5, 9) end,
    err = "index out of bounds: the length is 2 but the index is 1.5" },
  { "get after pop does not see the removed element", function()
    local v = vec_of(1, 2, 3)
    v:pop()
    return v:get(3), v:len()
  end, want = values(nil, 2) },
  { "pop returns elements last first", function()
    local v = vec_of(1, 2)
    return v:pop(), v:pop(), v:pop(), v:len()
  end, want = values(2, 1, nil, 0) },
  { "set replaces an element", function()
    local v = vec_of(1, 2, 3)
    v:set(2, 20)
    return elements(v), v:len()
  end, want = values({ 1, 20, 3 }, 3) },
  { "set past the end is an error", function() vec_of(1, 2):set(3, 9) end,
    err = "index out of bounds: the length is 2 but the index is 3", at_caller = true },
  { "set at 0 is an error", function() vec_of(1):set(0, 9) end,
    err = "index out of bounds: the length is 1 but the index is 0" },
  { "set on an empty vector is an error", function() k.vec.new():set(1, 9) end,
    err = "index out of bounds: the length is 0 but the index is 1" },
  -- Indices that no comparison admits, and an integer past n as a float.
  { "set with a NaN index is an error", function() vec_of(1):set(0 / 0, 9) end,
    err_has = "index out of bounds: the length is 1 but the index is " },
  { "set with an infinite index is an error", function() vec_of(1):set(1 / 0, 9) end,
    err_has = "index out of bounds: the length is 1 but the index is " },
  { "set with an integral float past the end is an error", function() vec_of(1, 2):set(3.0, 9) end,
    err_has = "index out of bounds: the length is 2 but the index is 3.0" },
  { "a refused set leaves no hidden element", function()
    local v = vec_of(1, 2)
    pcall(v.set, v, 3, 99)
    local after_get = v:get(3)
    v:push(3)
    return after_get, elements(v), drain(v:iter())
  end, want = values(nil, { 1, 2, 3 }, { 1, 2, 3 }) },
  { "set may store nil inside the bounds", function()
    local v = vec_of(1, 2, 3)
    v:set(2, nil)
    return v:len(), v:get(2), drain(v:iter())
  end, want = values(3, nil, { 1 }) },
  { "contains", function()
    local v = vec_of("x", "y")
    return v:contains("y"), v:contains("z")
  end, want = values(true, false) },
  { "contains ignores keys beyond n", function()
    local v = vec_of(1, 2, 3)
    v:pop()
    return v:contains(3)
  end, want = false },
  { "iter and into_iter are one function", function()
    local v = k.vec.new()
    return v.iter == v.into_iter
  end, want = true },
  { "iter follows pushes made while iterating", function()
    local v = vec_of(1, 2)
    local it = v:iter()
    local first = it:next()
    v:push(3)
    return first, drain(it)
  end, want = values(1, { 2, 3 }) },
  { "iter ends at a nil element while len counts it", function()
    local v = k.vec.new()
    v:push(1)
    v:push(nil)
    v:push(3)
    return v:len(), drain(v:iter())
  end, want = values(3, { 1 }) },
  { "from_table keeps the table and its n", function()
    local t = { "p", "q", n = 2 }
    local v = k.vec.from_table(t)
    return rawequal(v, t), v:len(), v:last()
  end, want = values(true, 2, "q") },
  { "from_table counts a table without n", function()
    return k.vec.from_table({ 4, 5, 6 }):len()
  end, want = 3 },
  { "from_table with nil elements keeps the given n", function()
    return k.vec.from_table({ 1, nil, 3, n = 3 }):len()
  end, want = 3 },
  { "vector methods are not reachable from the root member", function()
    return k.vec.push, k.vec.len
  end, want = values(nil, nil) },
})

---------------------------------------------------------------------------
-- map
---------------------------------------------------------------------------

run_all({
  { "new is empty", function()
    local m = k.map.new()
    return m:len(), m.n, m:get("a"), m:contains_key("a")
  end, want = values(0, 0, nil, false) },
  { "new with a capacity is empty", function() return k.map.new(16):len() end, want = 0 },
  { "insert of a new key counts it", function()
    local m = k.map.new()
    local previous = m:insert("a", 1)
    return previous, m:len(), m:get("a"), m:contains_key("a")
  end, want = values(nil, 1, 1, true) },
  { "insert of an existing key keeps the count and returns the old value", function()
    local m = k.map.new()
    m:insert("a", 1)
    local previous = m:insert("a", 2)
    return previous, m:len(), m:get("a")
  end, want = values(1, 1, 2) },
  { "insert of nil for an absent key keeps the count", function()
    local m = k.map.new()
    local previous = m:insert("a", nil)
    return previous, m:len(), m:contains_key("a")
  end, want = values(nil, 0, false) },
  { "insert of nil over a present key uncounts it", function()
    local m = k.map.new()
    m:insert("a", 1)
    m:insert("b", 2)
    local previous = m:insert("a", nil)
    return previous, m:len(), m:contains_key("a")
  end, want = values(1, 1, false) },
  { "false is a present value", function()
    local m = k.map.new()
    m:insert("f", false)
    return m:len(), m:contains_key("f"), m:get("f")
  end, want = values(1, true, false) },
  { "remove of a present key", function()
    local m = k.map.new()
    m:insert(1, "one")
    m:insert(2, "two")
    local removed = m:remove(1)
    return removed, m:len(), m:contains_key(1), m:get(2)
  end, want = values("one", 1, false, "two") },
  { "remove of an absent key", function()
    local m = k.map.new()
    m:insert(1, "one")
    return m:remove(5), m:len()
  end, want = values(nil, 1) },
  { "remove twice counts once", function()
    local m = k.map.new()
    m:insert("k", "v")
    m:remove("k")
    m:remove("k")
    return m:len()
  end, want = 0 },
  { "integer and integral float keys are one key", function()
    local m = k.map.new()
    m:insert(1, "a")
    local previous = m:insert(1.0, "b")
    return previous, m:len()
  end, want = values("a", 1) },
  { "from_table counts its entries", function()
    local m = k.map.from_table({ a = 1, b = 2, [3] = "c" })
    return m:len(), m:get("b"), m:get(3)
  end, want = values(3, 2, "c") },
  { "from_table wraps the table itself", function()
    local t = { x = 1 }
    return rawequal(k.map.from_table(t).values, t)
  end, want = true },
  { "insert under a nil key raises Lua's error", function()
    k.map.new():insert(nil, 1)
  end, err = "index is nil" },
  { "insert under a NaN key raises Lua's error", function()
    k.map.new():insert(0 / 0, 1)
  end, err = "index is NaN" },
})

---------------------------------------------------------------------------
-- string
---------------------------------------------------------------------------

do
  local s = k.string
  local function pieces(it) return drain(it) end
  run_all({
    { "new", function() return s.new() end, want = "" },
    { "to_string, to_owned and clone are one function", function()
      return s.to_string == s.to_owned and s.to_owned == s.clone, s.clone("x")
    end, want = values(true, "x") },
    { "len counts bytes", function() return s.len("h\u{E9}"), s.len("") end, want = values(3, 0) },
    { "is_empty", function() return s.is_empty(""), s.is_empty(" ") end, want = values(true, false) },
    { "to_uppercase", function() return s.to_uppercase("aBc1") end, want = "ABC1" },
    { "to_lowercase", function() return s.to_lowercase("AbC1") end, want = "abc1" },
    { "trim removes every Lua white space byte", function()
      return s.trim(" \t\n\v\f\rmid dle \t\n\v\f\r")
    end, want = "mid dle" },
    { "trim_start", function() return s.trim_start("  a b  ") end, want = "a b  " },
    { "trim_end", function() return s.trim_end("  a b  ") end, want = "  a b" },
    { "trim of white space only", function()
      return s.trim(" \t "), s.trim_start(" \t "), s.trim_end(" \t ")
    end, want = values("", "", "") },
    { "trim of the empty string", function() return s.trim("") end, want = "" },
    { "trim keeps non-breaking bytes", function() return s.trim("\u{A0}x\u{A0}") end, want = "\u{A0}x\u{A0}" },
    { "trim of a long inner white-space run is fast and right", function()
      local text = "a" .. string.rep(" ", 200000) .. "b "
      local started = os.clock()
      local out = s.trim_end(text)
      return #out, os.clock() - started < 1
    end, want = values(200002, true) },
    { "contains is a plain search", function()
      return s.contains("abc", "b"), s.contains("abc", "a.c"), s.contains("a.c", "a.c"), s.contains("x", "")
    end, want = values(true, false, true, true) },
    { "contains with percent", function()
      return s.contains("100%", "0%"), s.contains("100", "%d")
    end, want = values(true, false) },
    { "starts_with", function()
      return s.starts_with("prefix", "pre"), s.starts_with("prefix", "fix"),
        s.starts_with("ab", "abc"), s.starts_with("", ""), s.starts_with("x", "")
    end, want = values(true, false, false, true, true) },
    { "ends_with", function()
      return s.ends_with("suffix", "fix"), s.ends_with("suffix", "suf"),
        s.ends_with("bc", "abc"), s.ends_with("abc", ""), s.ends_with("", "")
    end, want = values(true, false, false, true, true) },
    { "replace non-overlapping from the left", function() return s.replace("aaa", "aa", "b") end, want = "ba" },
    { "replace every occurrence", function() return s.replace("a-b-c", "-", "+") end, want = "a+b+c" },
    { "replace with percent in pattern and replacement", function()
      return s.replace("50% off, 50% more", "50%", "%1%%")
    end, want = "%1%% off, %1%% more" },
    { "replace with magic characters", function()
      return s.replace("a.b.c", ".", "[.]")
    end, want = "a[.]b[.]c" },
    { "replace with an empty from leaves the value", function() return s.replace("abc", "", "x") end, want = "abc" },
    { "replace with an empty to deletes", function() return s.replace("banana", "an", "") end, want = "ba" },
    { "replace without a match", function() return s.replace("abc", "z", "y") end, want = "abc" },
    { "replace without a match keeps a value that looks like a pattern", function()
      return s.replace("a%.b", "%d", "x"), s.replace("", "a", "x")
    end, want = values("a%.b", "") },
    { "replace at the start, at the end, and at both", function()
      return s.replace("xab", "x", "yz"), s.replace("abx", "x", "yz"), s.replace("xabx", "x", ""),
        s.replace("ab", "ab", "c")
    end, want = values("yzab", "abyz", "ab", "c") },
    { "replace overlapping occurrences takes the leftmost first", function()
      return s.replace("aaaa", "aa", "b"), s.replace("aaaaa", "aa", "b"), s.replace("baaa", "aa", "c")
    end, want = values("bb", "bba", "bca") },
    { "replace with an empty from in an empty value", function() return s.replace("", "", "x") end, want = "" },
    { "replace growing text does not loop", function() return s.replace("aa", "a", "aa") end, want = "aaaa" },
    { "repeat", function() return s["repeat"]("ab", 3) end, want = "ababab" },
    { "repeat and repeat_ are one function", function() return s["repeat"] == s.repeat_ end, want = true },
    { "repeat zero and negative", function()
      return s.repeat_("ab", 0), s.repeat_("ab", -4)
    end, want = values("", "") },
    { "repeat of the empty string returns for any count", function()
      -- Copied one repetition at a time, this count would never finish.
      return s.repeat_("", math.maxinteger)
    end, want = values("") },
    { "chars yields code points", function()
      return pieces(s.chars("a\u{E9}\u{20AC}\u{1F600}"))
    end, want = { "a", "\u{E9}", "\u{20AC}", "\u{1F600}" } },
    { "chars of the empty string", function() return pieces(s.chars("")) end, want = {} },
    { "chars stays exhausted", function()
      local it = s.chars("a")
      return it:next(), it:next(), it:next()
    end, want = values("a", nil, nil) },
    { "chars raises on invalid UTF-8 when reached", function()
      local it = s.chars("a\255")
      local first = it:next()
      assert(first == "a")
      it:next()
    end, err = "invalid UTF-8 code" },
    { "split keeps empty pieces and the rest", function()
      return pieces(s.split("a,b,", ","))
    end, want = { "a", "b", "" } },
    { "split of the empty string", function() return pieces(s.split("", ",")) end, want = { "" } },
    { "split by the empty separator yields the value once", function()
      return pieces(s.split("abc", ""))
    end, want = { "abc" } },
    { "split by a multi-byte separator", function()
      return pieces(s.split("a::b:c::", "::"))
    end, want = { "a", "b:c", "" } },
    { "split with percent and magic characters", function()
      return pieces(s.split("1%2%.3", "%."))
    end, want = { "1%2", "3" } },
    { "split with a leading separator", function() return pieces(s.split(",x", ",")) end, want = { "", "x" } },
    -- A one-byte separator goes through a pattern class: bytes that are
    -- magic there, a letter, a digit, a zero byte and a byte of a longer
    -- character must still split only on themselves, and runs of them and
    -- separators at either end give empty pieces.
    { "split by one byte that patterns treat specially", function()
      local out = {}
      for _, case in ipairs({ { "a%%b", "%" }, { "]a]]", "]" }, { "^x^", "^" }, { "-a-b", "-" },
                              { "a.b..", "." }, { "x[y", "[" }, { "aXbXX", "X" }, { "1020", "0" },
                              { "a\0b", "\0" }, { "h\195\169h", "\195" }, { "%", "%" } }) do
        out[#out + 1] = table.concat(pieces(s.split(case[1], case[2])), "|")
      end
      return out
    end, want = { "a||b", "|a||", "|x|", "|a|b", "a|b||", "x|y", "a|b||", "1|2|", "a|b", "h|\169h", "|" } },
    { "split is lazy and stays exhausted", function()
      local it = s.split("a b", " ")
      return it:next(), it:next(), it:next(), it:next()
    end, want = values("a", "b", nil, nil) },
    { "string results chain with iterator methods", function()
      return s.split("3,1,2", ","):map(tonumber):fold(0, function(a, b) return a + b end)
    end, want = 6 },
  })
end

-- A loop over split's pieces calls the step, next_value, and the program
-- calls next; each road has a shorter form for some separators (the step
-- of a one-byte separator is Lua's pattern matcher). For every pair of
-- these texts and separators both roads must give the pieces the
-- definition gives (a plain search from the position after the last
-- separator), and next, also after a take or skip, must answer exactly
-- one nil once they run out, as a value passed on to a Lua function that
-- counts its arguments.
do
  local s = k.string
  local function defined_split(value, separator)
    if separator == "" then
      return { value }
    end
    local out, position = {}, 1
    while true do
      local first, last = string.find(value, separator, position, true)
      if first == nil then
        out[#out + 1] = string.sub(value, position)
        return out
      end
      out[#out + 1] = string.sub(value, position, first - 1)
      position = last + 1
    end
  end
  local function by_step(it)
    local out, step = {}, it.next_value
    for _ = 1, 1000 do
      local piece = step()
      if piece == nil then
        return out
      end
      out[#out + 1] = piece
    end
    return out
  end
  -- The count of values next answers at the end, and after that.
  local function ending(it)
    for _ = 1, 1000 do
      if it:next() == nil then
        break
      end
    end
    return select("#", it:next()) .. select("#", it:next())
  end
  local texts = { "", " ", "a", "a b", " a ", "a  b", "a,b,", ",,", "%", "a%b%", "]a]]", "^x^",
                  "-a-b", "a.b..", "x[y", "a\0b\0", "h\195\169h", "ab::cd::", "::", "a::b:c", "1%2%.3" }
  local separators = { " ", ",", "%", "]", "^", "-", ".", "[", "\0", "\195", "a", "", "::", "%.", "ab" }
  local wrong = {}
  for _, text in ipairs(texts) do
    for _, separator in ipairs(separators) do
      local want = table.concat(defined_split(text, separator), "|")
      local stepped = table.concat(by_step(s.split(text, separator)), "|")
      local pulled = table.concat(drain(s.split(text, separator)), "|")
      local ends = ending(s.split(text, separator)) .. ending(s.split(text, separator):take(100))
        .. ending(s.split(text, separator):skip(1))
      if stepped ~= want or pulled ~= want or ends ~= "111111" then
        wrong[#wrong + 1] = string.format("split(%q, %q): step %q, next %q, defined %q, end counts %s",
          text, separator, stepped, pulled, want, ends)
      end
    end
  end
  run_all({
    { "split by step and by next gives the defined pieces and one nil at the end", function()
      return wrong
    end, want = {} },
  })
end

-- chars takes a shorter road through text that is valid UTF-8 throughout.
-- By step and by next, every text here must give the characters the
-- definition gives (utf8.codes decoding, utf8.char encoding again), and a
-- text with a fault must give the characters before it and then Lua's
-- own error, as the definition does, whatever the fault.
do
  local s = k.string
  -- The characters, then "error" and the message without its position
  -- when one is raised; `pull` answers the next character of `it`.
  local function gathered(fill)
    local out = {}
    local ok, failure = pcall(fill, out)
    if not ok then
      out[#out + 1] = "error " .. tostring(failure):gsub("^[^:]*:%d+: ", "")
    end
    return table.concat(out, "|")
  end
  local function outcome(it, pull)
    return gathered(function(out)
      for _ = 1, 1000 do
        local c = pull(it)
        if c == nil then
          return
        end
        out[#out + 1] = c
      end
    end)
  end
  local function defined(value)
    return gathered(function(out)
      for _, code in utf8.codes(value) do
        out[#out + 1] = utf8.char(code)
      end
    end)
  end
  local function by_step(it) return it.next_value() end
  local function by_next(it) return it:next() end
  local texts = { "", "a", "abc", "\u{E9}t\u{E9}", "\u{20AC}\u{1F600}x", "\0a\0", "\u{7F}\u{80}\u{7FF}\u{800}",
                  "\u{FFFF}\u{10000}\u{10FFFF}", "a\255", "\128a", "a\128", "\195", "a\195", "\195\169\169",
                  "\192\128", "\224\128\128", "\237\160\128", "\244\144\128\128", "\248\136\128\128\128",
                  "ok\226\130", "x\226\130\172\172y" }
  local wrong = {}
  for _, text in ipairs(texts) do
    local want = defined(text)
    local stepped, pulled = outcome(s.chars(text), by_step), outcome(s.chars(text), by_next)
    local ends = 1
    if not want:find("error", 1, true) then
      local it = s.chars(text)
      while it:next() ~= nil do end
      ends = select("#", it:next())
    end
    if stepped ~= want or pulled ~= want or ends ~= 1 then
      wrong[#wrong + 1] = string.format("chars(%q): step %q, next %q, defined %q, values at the end %d",
        text, stepped, pulled, want, ends)
    end
  end
  run_all({
    { "chars by step and by next gives the defined characters and faults", function()
      return wrong
    end, want = {} },
  })
end

---------------------------------------------------------------------------
-- annotations
---------------------------------------------------------------------------

-- Counts how often require asks the searchers for the registry module.
local function install_registry_probe()
  local probe = { asked = 0 }
  local searcher = function(name)
    if name == "kez_annotations" then
      probe.asked = probe.asked + 1
    end
    return "\n\tno probe module '" .. name .. "'"
  end
  table.insert(package.searchers, 1, searcher)
  probe.remove = function()
    for i, entry in ipairs(package.searchers) do
      if entry == searcher then
        table.remove(package.searchers, i)
        return
      end
    end
  end
  return probe
end

local function entry(annotation, module, kind, path)
  return { annotation = annotation, target = { module = module, kind = kind, path = path }, args = {} }
end

run_all({
  { "find without a registry module gives an empty vector, asking once", function()
    local runtime = fresh_runtime()
    local probe = install_registry_probe()
    local ok, first, second = pcall(function()
      return runtime.annotations.find("app::Route"), runtime.annotations.find("app::Route")
    end)
    probe.remove()
    assert(ok, first)
    return first:len(), second:len(), probe.asked,
      getmetatable(first) == getmetatable(runtime.vec.new())
  end, want = values(0, 0, 1, true) },
  { "find loads the registry module, which installs its entries", function()
    local runtime = fresh_runtime()
    local loads = 0
    package.preload.kez_annotations = function()
      loads = loads + 1
      local M = require("kez_std").annotations
      M.set_entries({
        entry("app::Route", "app", "function", { "handler" }),
        entry("app::Other", "app", "struct", { "Thing" }),
        entry("app::Route", "app", "function", { "index" }),
      })
      return M
    end
    local found = runtime.annotations.find("app::Route")
    runtime.annotations.find("app::Route")
    return loads, found:len(), found[1].target.path[1], found[2].target.path[1]
  end, want = values(1, 2, "handler", "index") },
  { "find hands out arguments as a map, the same one on every find", function()
    local runtime = fresh_runtime()
    package.preload.kez_annotations = function()
      local M = require("kez_std").annotations
      local routed = entry("app::Route", "app", "function", { "handler" })
      routed.args = { path = "/x", methods = { "GET" } }
      M.set_entries({ routed, entry("app::Route", "app", "function", { "index" }) })
      return M
    end
    local first = runtime.annotations.find("app::Route")
    local again = runtime.annotations.find("app::Route")
    local args = first[1].args
    return args:get("path"), args:len(), args:contains_key("methods"), args:get("missing"),
      first[2].args:len(), again[1].args == args,
      getmetatable(args) == getmetatable(runtime.map.new())
  end, want = values("/x", 2, true, nil, 0, true, true) },
  { "find hands out a target's path and list arguments as vectors, nested lists too", function()
    local runtime = fresh_runtime()
    local routed = entry("app::Route", "app", "field", { "Row", "id" })
    routed.args = { methods = { "GET", "PUT" }, grid = { { 1, 2 }, {}, { { 3 } } }, none = {} }
    runtime.annotations.set_entries({ routed })
    local found = runtime.annotations.find("app::Route")[1]
    local again = runtime.annotations.find("app::Route")[1]
    local vector = getmetatable(runtime.vec.new())
    local path, methods, grid = found.target.path, found.args:get("methods"), found.args:get("grid")
    return path:len(), path:last(), getmetatable(path) == vector,
      methods:len(), methods:contains("PUT"), found.args:get("none"):len(),
      grid:len(), grid[1]:len(), grid[2]:len(), grid[3][1]:first(), getmetatable(grid[3][1]) == vector,
      again.args:get("methods") == methods and again.target.path == path
  end, want = values(2, "id", true, 2, true, 0, 3, 2, 0, 3, true, true) },
  { "find leaves a bundle's targets, the items themselves, as they are", function()
    local runtime = fresh_runtime()
    local Row = { path = { "not", "a", "locator" } }
    local field = { owner = Row, member = "id", kind = "field" }
    runtime.annotations.set_entries({
      { annotation = "r", target = Row, args = {} },
      { annotation = "r", target = field, args = {} },
    })
    local found = runtime.annotations.find("r")
    return found[1].target == Row, getmetatable(Row.path), found[2].target == field, field.path
  end, want = values(true, nil, true, nil) },
  { "find accepts a table standing for its key", function()
    local runtime = fresh_runtime()
    runtime.annotations.set_entries({ entry("a::B", "m", "function", { "f" }) })
    return runtime.annotations.find({ key = "a::B" }):len(), runtime.annotations.find({ key = "a::C" }):len()
  end, want = values(1, 0) },
  { "set_entries before find means no registry module is required", function()
    local runtime = fresh_runtime()
    local loads = 0
    package.preload.kez_annotations = function() loads = loads + 1; return {} end
    runtime.annotations.set_entries({ entry("x", "m", "function", { "f" }) })
    return runtime.annotations.find("x"):len(), loads
  end, want = values(1, 0) },
  { "a registry module that fails to load is reported", function()
    local runtime = fresh_runtime()
    package.preload.kez_annotations = function()
      error("runtime annotation metadata ABI mismatch", 0)
    end
    runtime.annotations.find("x")
  end, err = "runtime annotation metadata ABI mismatch" },
  { "a failing registry module is reported again on the next find", function()
    local runtime = fresh_runtime()
    package.preload.kez_annotations = function() error("broken registry", 0) end
    pcall(runtime.annotations.find, "x")
    runtime.annotations.find("x")
  end, err = "broken registry" },
  { "a registry that requires a missing module is reported", function()
    local runtime = fresh_runtime()
    package.preload.kez_annotations = function() return require("kez_no_such_module") end
    runtime.annotations.find("x")
  end, err_has = "kez_no_such_module" },
  { "a generated registry file and its target module load from disk", function()
    local dir = os.tmpname()
    os.remove(dir)
    assert(os.execute("mkdir -p '" .. dir .. "'"))
    local function write(name, text)
      local file = assert(io.open(dir .. "/" .. name, "w"))
      file:write(text)
      file:close()
    end
    write("kez_annotations.lua", table.concat({
      "-- Generated by kezc. Runtime annotation metadata ABI 1.",
      "local entries = {",
      '    { annotation = "app::Route", target = { module = "kez_test_app", kind = "function", path = {"handler"} }, args = { path = "/" } },',
      '    { annotation = "app::Column", target = { module = "kez_test_app", kind = "field", path = {"Row", "id"} }, args = {} },',
      "}",
      'local M = require("kez_std").annotations',
      "M.set_entries(entries)",
      "return M",
      "",
    }, "\n"))
    write("kez_test_app.lua", 'return { handler = function() return "routed" end, Row = { kind = "row" } }\n')
    local runtime = fresh_runtime()
    local saved = package.path
    package.path = dir .. "/?.lua;" .. saved
    local ok, routes, columns = pcall(function()
      return runtime.annotations.find("app::Route"), runtime.annotations.find("app::Column")
    end)
    local loaded_ok, called, column = false, nil, nil
    if ok then
      loaded_ok, called, column = pcall(function()
        return runtime.annotations.load(routes[1])(), runtime.annotations.load(columns[1])
      end)
    end
    package.path = saved
    package.loaded.kez_test_app = nil
    os.remove(dir .. "/kez_annotations.lua")
    os.remove(dir .. "/kez_test_app.lua")
    os.remove(dir)
    assert(ok, routes)
    assert(loaded_ok, called)
    return routes:len(), routes[1].args:get("path"), called, column.owner.kind, column.member, column.kind
  end, want = values(1, "/", "routed", "row", "id", "field") },
  { "a bundle-style registry replaces load and registers itself", function()
    local runtime = fresh_runtime()
    local handler = function() return "bundled" end
    local registry = require("kez_std").annotations
    registry.set_entries({ { annotation = "app::Route", target = handler, args = {} } })
    function registry.load(e) return e.target end
    package.loaded.kez_annotations = registry
    local found = runtime.annotations.find("app::Route")
    return found:len(), runtime.annotations.load(found[1])()
  end, want = values(1, "bundled") },
  { "a registry file with a syntax error is reported", function()
    local dir = os.tmpname()
    os.remove(dir)
    assert(os.execute("mkdir -p '" .. dir .. "'"))
    local file = assert(io.open(dir .. "/kez_annotations.lua", "w"))
    file:write("return {{{\n")
    file:close()
    local runtime = fresh_runtime()
    local saved = package.path
    package.path = dir .. "/?.lua;" .. saved
    local ok, message = pcall(runtime.annotations.find, "x")
    package.path = saved
    os.remove(dir .. "/kez_annotations.lua")
    os.remove(dir)
    return ok, type(message) == "string" and message:find("kez_annotations", 1, true) ~= nil
  end, want = values(false, true) },
})

do
  local runtime = fresh_runtime()
  local app = { a = { b = { c = 42 } }, handler = function() return "h" end, Shape = { Circle = "variant" } }
  package.preload.app_module = function() return app end
  local load = runtime.annotations.load
  run_all({
    { "load of a function target", function()
      return load(entry("r", "app_module", "function", { "handler" }))()
    end, want = "h" },
    { "load walks the whole path", function()
      return load(entry("r", "app_module", "const", { "a", "b", "c" }))
    end, want = 42 },
    { "load of a field holds the last name back", function()
      local got = load(entry("r", "app_module", "field", { "a", "b", "c" }))
      return rawequal(got.owner, app.a.b), got.member, got.kind
    end, want = values(true, "c", "field") },
    { "load of a variant field holds the last name back", function()
      local got = load(entry("r", "app_module", "variant_field", { "Shape", "Circle", "radius" }))
      return got.owner, got.member, got.kind
    end, want = values("variant", "radius", "variant_field") },
    { "load with an empty path gives the module value", function()
      return rawequal(load(entry("r", "app_module", "module", {})), app)
    end, want = true },
    { "load of a missing module raises", function()
      load(entry("r", "kez_missing_target_module", "function", { "f" }))
    end, err_has = "kez_missing_target_module" },
  })
  package.preload.app_module = nil
  package.loaded.app_module = nil
end

k = fresh_runtime()

---------------------------------------------------------------------------
-- The standard-library files agree with the runtime
---------------------------------------------------------------------------

local function read_file(name)
  local file = assert(io.open(std_dir .. "/" .. name, "rb"))
  local text = file:read("a")
  file:close()
  return text
end

local STD_FILES = {
  "std.toml", "annotations.kezi", "fmt.kezi", "hashmap.kezi", "iter.kezi",
  "option.kezi", "result.kezi", "string.kezi", "vec.kezi", "kez_std.lua",
}

local function declared_functions(file)
  local names = {}
  for name in read_file(file):gmatch("pub fn ([%w_]+)") do
    names[#names + 1] = name
  end
  return names
end

do
  local list = {}
  for _, name in ipairs(STD_FILES) do
    list[#list + 1] = { name .. " is ASCII with LF line ends", function()
      local text = read_file(name)
      return text:find("[\128-\255\r]") == nil, text:sub(-1) == "\n"
    end, want = values(true, true) }
  end

  -- Where each declared function is found at run time.
  local function on_value(value)
    return function(fn_name) return value[fn_name] end
  end
  local function in_table(t)
    return function(fn_name) return rawget(t, fn_name) end
  end
  local homes = {
    { "fmt.kezi", in_table(k.fmt), {} },
    { "annotations.kezi", in_table(k.annotations), {} },
    { "string.kezi", in_table(k.string), {} },
    { "vec.kezi", on_value(k.vec.new()), { new = k.vec.new } },
    { "hashmap.kezi", on_value(k.map.new()), { new = k.map.new } },
    { "iter.kezi", on_value(k.iter.range(0, 0, false)), {} },
    -- Result::map is lowered by the compiler itself.
    { "result.kezi", on_value(k.result.ok(1)), { map = true } },
  }
  for _, home in ipairs(homes) do
    local file, lookup, elsewhere = home[1], home[2], home[3]
    list[#list + 1] = { "every function of " .. file .. " exists at run time", function()
      local missing = {}
      local names = declared_functions(file)
      assert(#names > 0, "no functions found in " .. file)
      for _, fn_name in ipairs(names) do
        if elsewhere[fn_name] == nil and type(lookup(fn_name)) ~= "function" then
          missing[#missing + 1] = fn_name
        end
      end
      return missing
    end, want = {} }
  end

  list[#list + 1] = { "every export in std.toml is a root member", function()
    local missing = {}
    for export in read_file("std.toml"):gmatch('\nexport = "([^"]+)"') do
      if type(k[export]) ~= "table" then
        missing[#missing + 1] = export
      end
    end
    return missing
  end, want = {} }
  list[#list + 1] = { "every ABI in std.toml is the runtime's", function()
    local wrong = {}
    local count = 0
    for abi in read_file("std.toml"):gmatch("\nabi = (%d+)") do
      count = count + 1
      if tonumber(abi) ~= k.ABI_VERSION then
        wrong[#wrong + 1] = abi
      end
    end
    return count, wrong
  end, want = values(8, {}) }
  run_all(list)
end

---------------------------------------------------------------------------

if failures > 0 then
  io.stderr:write(string.format("%d of %d runtime cases failed\n", failures, total))
  os.exit(1)
end
print(string.format("all %d runtime cases passed", total))
