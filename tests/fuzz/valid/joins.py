#!/usr/bin/env python3
"""Programs made of the places where values meet, valid and ill typed, with
the verdict their own type model gives.

Every place where values meet (`if`/`else if`/`match`/`if let` values, list
elements, map-literal values, `loop` break values, the two sides of `??`, a
generic parameter met twice in one call) is written with each side on a line
of its own. The model computes one type from all the sides, in any order and
at every depth:
  - a part one side leaves open (`None`, `[]`, `#{}`, the other side of
    `Ok(v)`/`Err(e)`) is filled from another side;
  - where the number kinds differ the joined type has `f64`;
  - a struct beside `&dyn Shape` gives `&dyn Shape` when it implements it;
  - any other difference is refused at the later side;
then checks each side against that type as if it were written there: below
the top an `i64` converts only inside list, map, `Some`/`Ok`/`Err` and struct
literals; a name or a call must have the joined type exactly.

A valid program prints each joined value through a text built from it (its
methods called, its elements read), so a value of the wrong kind prints
wrong and a join kezc cannot type is refused. An ill-typed program changes
one side of one place (or one argument, or one returned value) to a type
that differs at depth; the model says on which line the refusal belongs.
The model alone decides: nothing here runs kezc.

  tests/fuzz/valid/joins.py --seed 7 --out /tmp/j7            # a valid one
  tests/fuzz/valid/joins.py --seed 7 --ill --out /tmp/j7bad   # an ill-typed one
"""
import argparse
import os
import random
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from generate import lua_float, wrap, write_program  # noqa: E402

I64, F64, BOOL, STR = "i64", "f64", "bool", "String"
HOLE = "?"
DYN = ("dyn",)
MAP_KEYS = ["a", "b", "c", "d"]
SHAPES = ("Sq", "Ci")          # implement Shape
OTHER = "Tri"                  # does not


class Refused(Exception):
    def __init__(self, side):
        self.side = side


def tname(t):
    if isinstance(t, str):
        return t
    k = t[0]
    if k == "vec":
        return f"Vec<{tname(t[1])}>"
    if k == "opt":
        return f"Option<{tname(t[1])}>"
    if k == "res":
        return f"Result<{tname(t[1])}, {tname(t[2])}>"
    if k == "map":
        return f"HashMap<String, {tname(t[1])}>"
    if k == "cell":
        return f"Cell<{tname(t[1])}>"
    if k == "dyn":
        return "&dyn Shape"
    if k == "struct":
        return t[1]
    raise ValueError(t)


def has_hole(t):
    return t == HOLE or (isinstance(t, tuple) and any(has_hole(a) for a in t[1:] if not isinstance(a, str) or a == HOLE))


def join(a, b):
    """The type of two sides; raises Refused(None) where they differ."""
    if a == HOLE:
        return b
    if b == HOLE:
        return a
    if a == b:
        return a
    if {a, b} == {I64, F64}:
        return F64
    if isinstance(a, tuple) and isinstance(b, tuple):
        if a[0] == "struct" and b == DYN and a[1] in SHAPES:
            return DYN
        if b[0] == "struct" and a == DYN and b[1] in SHAPES:
            return DYN
        if a[0] == b[0] and a[0] in ("vec", "opt", "res", "map", "cell"):
            return (a[0],) + tuple(join(x, y) for x, y in zip(a[1:], b[1:]))
    raise Refused(None)


# ---------------------------------------------------------------------------
# Expressions: literal constructors down to opaque leaves
# ---------------------------------------------------------------------------

class E:
    """kind: list, map, some, none, ok, err, empty_list, empty_map, struct
    (a Sq/Ci/Tri literal), cell, or opaque (a name, a call, a number: a
    value whose type is fixed)."""

    def __init__(self, kind, kids=(), code=None, ty=None, value=None, keys=None, name=None):
        self.kind, self.kids, self._code, self.ty, self.value, self.keys, self.name = \
            kind, list(kids), code, ty, value, keys, name

    @property
    def code(self):
        k = self.kind
        if k == "opaque":
            return self._code
        if k == "list":
            return "[" + ", ".join(x.code for x in self.kids) + "]"
        if k == "empty_list":
            return "[]"
        if k == "map":
            return "#{" + ", ".join(f'"{key}": {x.code}' for key, x in zip(self.keys, self.kids)) + "}"
        if k == "empty_map":
            return "#{}"
        if k == "some":
            return f"Some({self.kids[0].code})"
        if k == "none":
            return "None"
        if k == "ok":
            return f"Ok({self.kids[0].code})"
        if k == "err":
            return f"Err({self.kids[0].code})"
        if k == "cell":
            return f"Cell {{ v: {self.kids[0].code} }}"
        if k == "struct":
            field = {"Sq": "s", "Ci": "r", "Tri": "b"}[self.name]
            return f"{self.name} {{ {field}: {self.kids[0].code} }}"
        raise ValueError(k)


def typeof(e):
    """The type an expression has before any written type is met, holes
    where it leaves a part open. A list or map literal is itself a place
    where its elements meet."""
    k = e.kind
    if k == "opaque":
        return e.ty
    if k in ("list", "map"):
        t = HOLE
        for x in e.kids:
            t = join(t, typeof(x))
        for x in e.kids:
            check(x, t)
        return ("vec" if k == "list" else "map", t)
    if k == "empty_list":
        return ("vec", HOLE)
    if k == "empty_map":
        return ("map", HOLE)
    if k == "some":
        return ("opt", typeof(e.kids[0]))
    if k == "none":
        return ("opt", HOLE)
    if k == "ok":
        return ("res", typeof(e.kids[0]), HOLE)
    if k == "err":
        return ("res", HOLE, typeof(e.kids[0]))
    if k == "cell":
        return ("cell", typeof(e.kids[0]))
    if k == "struct":
        return ("struct", e.name)
    raise ValueError(k)


def check(e, w, top=True):
    """Raises Refused(None) unless e may stand where w is written."""
    k = e.kind
    if k == "opaque":
        s = e.ty
        if s == w or (top and s == I64 and w == F64) or \
                (top and w == DYN and isinstance(s, tuple) and s[0] == "struct" and s[1] in SHAPES):
            return
        raise Refused(None)
    if w == HOLE:
        # Only a type an earlier error left unknown is a hole here.
        raise Refused(None)
    if k == "struct":
        if w == ("struct", e.name) or (w == DYN and e.name in SHAPES):
            check(e.kids[0], {"Sq": I64, "Ci": F64, "Tri": I64}[e.name], True)
            return
        raise Refused(None)
    want = {"list": "vec", "empty_list": "vec", "map": "map", "empty_map": "map", "some": "opt", "none": "opt",
            "ok": "res", "err": "res", "cell": "cell"}[k]
    if not isinstance(w, tuple) or w[0] != want:
        raise Refused(None)
    if k in ("list", "map", "some", "ok", "cell"):
        for x in e.kids:
            check(x, w[1], True)
    elif k == "err":
        check(e.kids[0], w[2], True)


def meet(sides):
    """The joined type of the sides, or Refused(index of the side refused)."""
    t = HOLE
    for i, s in enumerate(sides):
        try:
            t = join(t, typeof(s))
        except Refused:
            raise Refused(i)
    if has_hole(t):
        # Left open by every side: not refused where nothing asks for the
        # part, so the model makes no verdict of it.
        r = Refused(len(sides) - 1)
        r.open = True
        raise r
    bad = []
    for i, s in enumerate(sides):
        try:
            check(s, t)
        except Refused:
            bad.append(i)
    if bad:
        r = Refused(bad[0])
        r.all = bad
        raise r
    return t


def value(e):
    k = e.kind
    if k == "opaque":
        return e.value
    if k == "list":
        return [value(x) for x in e.kids]
    if k == "map":
        # A key given `None` is not in the map at run time.
        return {key: v for key, v in zip(e.keys, (value(x) for x in e.kids)) if v != ("None",)}
    if k == "empty_list":
        return []
    if k == "empty_map":
        return {}
    if k == "some":
        # `Some(None)` is `None` at run time.
        inner = value(e.kids[0])
        return ("None",) if inner == ("None",) else ("Some", inner)
    if k == "none":
        return ("None",)
    if k == "ok":
        return ("Ok", value(e.kids[0]))
    if k == "err":
        return ("Err", value(e.kids[0]))
    if k == "cell":
        return ("Cell", value(e.kids[0]))
    if k == "struct":
        return (e.name, value(e.kids[0]))
    raise ValueError(k)


def area(v):
    name, x = v
    return x * 1.5 if name == "Sq" else x * 2.0


class Render:
    """A Kez expression of type String showing a value of a known type,
    and the text it gives."""

    def __init__(self):
        self.n = 0

    def fresh(self):
        self.n += 1
        return f"q{self.n}"

    def __call__(self, t, code, v):
        if t in (I64, BOOL):
            return f'format("{{}}", {code})', str(v).lower() if t == BOOL else str(v)
        if t == F64:
            return f'format("{{}}", {code})', lua_float(float(v))
        if t == STR:
            return code, v
        k = t[0]
        if k == "vec":
            x, a = self.fresh(), self.fresh()
            inner, _ = self(t[1], x, v[0] if v else self.sample(t[1]))
            shown = [self(t[1], x, e)[1] for e in v]
            # The last element is read apart through `get`, which must
            # find it.
            lc, lt = self(("opt", t[1]), f"{code}.get({code}.len())",
                          ("Some", v[-1]) if v and v[-1] != ("None",) else ("None",))
            return (f'(format("{{}}:", {code}.len()) + {code}.iter().fold("", |{a}, {x}| {a} + {inner} + ";")'
                    f' + {lc})', f"{len(v)}:" + "".join(s + ";" for s in shown) + lt)
        if k == "opt":
            x = self.fresh()
            if v[0] == "Some" and v[1] == ("None",):
                v = v[1]
            inner, text = self(t[1], x, v[1] if v[0] == "Some" else self.sample(t[1]))
            return (f'(match {code} {{ Some({x}) => "S(" + {inner} + ")", None => "N" }})',
                    f"S({text})" if v[0] == "Some" else "N")
        if k == "res":
            x = self.fresh()
            ok, ot = self(t[1], x, v[1] if v[0] == "Ok" else self.sample(t[1]))
            er, et = self(t[2], x, v[1] if v[0] == "Err" else self.sample(t[2]))
            return (f'(match {code} {{ Ok({x}) => "O(" + {ok} + ")", Err({x}) => "E(" + {er} + ")" }})',
                    f"O({ot})" if v[0] == "Ok" else f"E({et})")
        if k == "map":
            parts, texts = [], []
            for key in MAP_KEYS + ["zz"]:
                x = self.fresh()
                inner, text = self(t[1], x, v.get(key, self.sample(t[1])))
                parts.append(f'(match {code}.get("{key}") {{ Some({x}) => {inner}, None => "-" }})')
                texts.append(text if key in v else "-")
            return (f'(format("{{}}#", {code}.len()) + ' + ' + "," + '.join(parts) + ")",
                    f"{len(v)}#" + ",".join(texts))
        if k == "cell":
            inner, text = self(t[1], f"{code}.v", v[1])
            return f'("C(" + {inner} + ")")', f"C({text})"
        if k in ("dyn", "struct"):
            if k == "struct" and t[1] == OTHER:
                return f'format("T{{}}", {code}.b)', f"T{v[1]}"
            return (f'({code}.tag() + format("{{}}", {code}.area()))',
                    ("sq" if v[0] == "Sq" else "ci") + lua_float(area(v)))
        raise ValueError(t)

    def sample(self, t):
        """Some value of t: only its code is used, for an arm not taken."""
        if t == I64:
            return 0
        if t == F64:
            return 0.0
        if t == BOOL:
            return False
        if t == STR:
            return ""
        k = t[0]
        if k == "vec":
            return []
        if k == "opt":
            return ("None",)
        if k == "res":
            return ("Ok", self.sample(t[1]))
        if k == "map":
            return {}
        if k == "cell":
            return ("Cell", self.sample(t[1]))
        if k == "dyn":
            return ("Sq", 0)
        return (t[1], 0)


# ---------------------------------------------------------------------------
# The program
# ---------------------------------------------------------------------------

PLACES = ["if", "else_if", "match", "if_let", "list", "map", "loop", "coalesce", "pick"]
FEATURES = ["open_first_side", "number_kinds_at_depth", "struct_beside_dyn", "nested_containers",
            "return_statements", "written_argument", "mut_self_methods", "while_let", "generic_traits",
            "generic_enums", "generic_methods", "f64_trait_methods", "collect_enumerate", "vec_methods",
            "debug_format", "closure_return_types", "range_or_string_patterns", "ordered_bounds",
            "three_deep_modules", "generic_parameter_sides"] + [f"place_{p}" for p in PLACES]


class Prog:
    def __init__(self, seed, ill=False):
        self.r = random.Random(seed * 2 + (1 if ill else 0))
        self.seed = seed
        self.ill = ill
        self.used = set()
        self.decl = []              # lines of main.kez before the statements
        self.lines = []             # statements of main.kez
        self.expected = []
        self.globals = []           # (name, type, value): written-type lets
        self.makers = []            # (name, type, value): functions returning a value
        self.render = Render()
        self.counter = 0
        self.errors = None          # for an ill-typed program: the lines refused
        self.mutated = None         # what was changed, in words
        self.files = {}
        self.deep = False

    def chance(self, p):
        return self.r.random() < p

    def fresh(self, base):
        self.counter += 1
        return f"{base}{self.counter}"

    # -- types and values --------------------------------------------------

    def rand_type(self, depth=0, parent=None):
        r = self.r.random()
        if depth >= 2 or r < 0.25:
            return self.r.choice([I64, F64, F64, STR, DYN, ("struct", "Sq")] if depth else [I64, F64, STR, DYN])
        k = self.r.choice(["vec", "vec", "opt", "opt", "res", "map", "cell"])
        if k == "map" and depth > 0:
            k = "vec"
        if k == "opt" and parent in ("vec", "map"):
            # A `None` element is Lua's nil: a list or map holding one has
            # no length of its own.
            k = "res"
        if k == "res":
            return ("res", self.rand_type(depth + 1, k), self.r.choice([STR, I64, F64]))
        return (k, self.rand_type(depth + 1, k))

    def num(self, w, exact):
        """A number for a place of kind w: an i64 where an f64 is wanted
        when the place converts it."""
        if w == I64 or (w == F64 and not exact and self.chance(0.5)):
            v = self.r.choice([0, 1, 2, 3, 7, -4, 12, 3037000500])
            if self.chance(0.3) and any(t == I64 for _, t, _ in self.globals):
                n, _, gv = self.r.choice([g for g in self.globals if g[1] == I64])
                return E("opaque", code=n, ty=I64, value=gv)
            return E("opaque", code=f"({v})" if v < 0 else str(v), ty=I64, value=v)
        v = self.r.choice([0.5, 1.5, 2.25, -0.75, 10.0, 4.0])
        return E("opaque", code=f"({v!r})" if v < 0 else repr(v), ty=F64, value=v)

    def literal(self, w, open_ok=True, struct=None, exact=False, depth=0):
        """An expression that may stand where w is written. exact: every
        number has w's own kind (a value behind a name or a call)."""
        if w in (I64, F64):
            return self.num(w, exact)
        if w == STR:
            s = self.r.choice(["ab", "kez", "x y", ""])
            return E("opaque", code=f'"{s}"', ty=STR, value=s)
        if w == BOOL:
            b = self.chance(0.5)
            return E("opaque", code=str(b).lower(), ty=BOOL, value=b)
        k = w[0]
        if k in ("dyn", "struct"):
            name = w[1] if k == "struct" else (struct or self.r.choice(SHAPES))
            if k == "dyn" and self.chance(0.25) and not exact:
                named = [g for g in self.globals if g[1] == DYN]
                if named:
                    n, _, gv = self.r.choice(named)
                    return E("opaque", code=n, ty=DYN, value=gv)
            inner = self.num(F64 if name == "Ci" else I64, True)
            return E("struct", [inner], name=name)
        if open_ok and not exact and self.chance(0.3):
            self.used.add("open_first_side")
            if k == "vec":
                return E("empty_list")
            if k == "opt":
                return E("none")
            if k == "map":
                return E("empty_map")
            if k == "res":
                return E("err", [self.literal(w[2], True, struct, exact, depth + 1)]) if self.chance(0.5) else \
                    E("ok", [self.literal(w[1], True, struct, exact, depth + 1)])
        if depth >= 1 and not exact and self.chance(0.2):
            named = [g for g in self.globals + self.makers if g[1] == w]
            if named:
                n, _, gv = self.r.choice(named)
                return E("opaque", code=n if not n.endswith(")") else n, ty=w, value=gv)
        if k == "vec":
            n = self.r.randint(1, 3)
            # One struct for all the elements, or the list mixes them.
            s = struct or self.r.choice(SHAPES)
            return E("list", [self.literal(w[1], True, s, exact, depth + 1) for _ in range(n)])
        if k == "map":
            keys = sorted(self.r.sample(["a", "b", "c", "d"], self.r.randint(1, 3)))
            s = struct or self.r.choice(SHAPES)
            return E("map", [self.literal(w[1], True, s, exact, depth + 1) for _ in keys], keys=keys)
        if k == "opt":
            return E("some", [self.literal(w[1], True, struct, exact, depth + 1)])
        if k == "res":
            if self.chance(0.6):
                return E("ok", [self.literal(w[1], True, struct, exact, depth + 1)])
            return E("err", [self.literal(w[2], True, struct, exact, depth + 1)])
        if k == "cell":
            return E("cell", [self.literal(w[1], True, struct, exact, depth + 1)])
        raise ValueError(w)

    def named(self, w):
        """A name or a call of exactly type w, declared for it."""
        as_let = self.chance(0.5)
        saved = self.globals
        if not as_let:
            # A function's body sees no top-level `let`.
            self.globals = []
        e = self.literal(w, open_ok=True, exact=True)
        while True:
            try:
                check(e, w)
                typeof(e)
                break
            except Refused:
                e = self.literal(w, open_ok=False, exact=True)
        self.globals = saved
        if as_let:
            n = self.fresh("g")
            self.decl_let(n, w, e)
            self.globals.append((n, w, value(e)))
            return E("opaque", code=n, ty=w, value=value(e))
        n = self.fresh("mk")
        self.decl += [f"fn {n}() -> {tname(w)} {{", f"    {e.code}", "}", ""]
        self.makers.append((f"{n}()", w, value(e)))
        return E("opaque", code=f"{n}()", ty=w, value=value(e))

    def decl_let(self, n, w, e):
        self.lines.append(f"let {n}: {tname(w)} = {e.code};")

    def side(self, w, struct):
        """A side for a place whose sides meet at w."""
        if self.chance(0.3):
            return self.named(w)
        return self.literal(w, True, struct)

    def sides_for(self, w, n):
        struct = self.r.choice(SHAPES)
        for _ in range(30):
            sides = [self.side(w, struct) for _ in range(n)]
            try:
                t = meet(sides)
                return sides, t
            except Refused:
                continue
        e = self.named(w)
        return [e] * n, w

    # -- places ----------------------------------------------------------------

    def place(self, kind, sides, name):
        """Lines binding `name` to the value of the place, and for each side
        the index of its line among them; the value's chooser."""
        self.used.add(f"place_{kind}")
        s = [x.code for x in sides]
        n = len(sides)
        lines, at = [], []
        if kind in ("if", "else_if", "match", "loop", "if_let"):
            pick = self.r.randrange(n)
        if kind == "if":
            c = self.cond(pick == 0)
            lines += [f"let {name} = if {c} {{"]
            at.append(len(lines)); lines.append(f"    {s[0]}")
            lines.append("} else {")
            at.append(len(lines)); lines.append(f"    {s[1]}")
            lines.append("};")
        elif kind == "else_if":
            lines.append(f"let {name} = if {self.cond(pick == 0)} {{")
            at.append(len(lines)); lines.append(f"    {s[0]}")
            for i in range(1, n - 1):
                lines.append(f"}} else if {self.cond(pick == i)} {{")
                at.append(len(lines)); lines.append(f"    {s[i]}")
            lines.append("} else {")
            at.append(len(lines)); lines.append(f"    {s[-1]}")
            lines.append("};")
        elif kind == "match":
            k = self.fresh("k")
            self.lines.append(f"let {k} = {pick if pick < n - 1 else 9};")
            lines.append(f"let {name} = match {k} {{")
            for i in range(n - 1):
                pat = str(i) if not self.chance(0.3) else f"{i} | {i + 20}"
                if pat != str(i):
                    self.used.add("range_or_string_patterns")
                at.append(len(lines)); lines.append(f"    {pat} => {s[i]},")
            at.append(len(lines)); lines.append(f"    _ => {s[-1]},")
            lines.append("};")
        elif kind == "if_let":
            o = self.fresh("o")
            self.lines.append(f"let {o}: Option<i64> = {'Some(4)' if pick == 0 else 'None'};")
            lines.append(f"let {name} = if let Some(y) = {o} {{")
            at.append(len(lines)); lines.append(f"    {s[0]}")
            lines.append("} else {")
            at.append(len(lines)); lines.append(f"    {s[1]}")
            lines.append("};")
        elif kind == "loop":
            lines.append(f"let {name} = loop {{")
            for i in range(n - 1):
                lines.append(f"    if {self.cond(pick == i)} {{")
                at.append(len(lines)); lines.append(f"        break {s[i]};")
                lines.append("    }")
            at.append(len(lines)); lines.append(f"    break {s[-1]};")
            lines.append("};")
        elif kind == "list":
            lines.append(f"let {name} = [")
            for i in range(n):
                at.append(len(lines)); lines.append(f"    {s[i]},")
            lines.append("];")
            pick = None
        elif kind == "map":
            lines.append(f"let {name} = #{{")
            for i in range(n):
                at.append(len(lines)); lines.append(f'    "{"abcdefg"[i]}": {s[i]},')
            lines.append("};")
            pick = None
        elif kind == "pick":
            c = self.chance(0.5)
            pick = 0 if c else 1
            lines.append(f"let {name} = pick(")
            lines.append(f"    {str(c).lower()},")
            at.append(len(lines)); lines.append(f"    {s[0]},")
            at.append(len(lines)); lines.append(f"    {s[1]}")
            lines.append(");")
        elif kind == "coalesce":
            raise ValueError("?? is made by coalesce()")
        return lines, at, pick

    def cond(self, holds):
        n = self.fresh("c")
        self.lines.append(f"let {n} = {'true' if holds else 'false'};")
        return n

    def show(self, name, t, v):
        code, text = self.render(t, name, v)
        self.lines.append(f'print("{{}}", {code});')
        self.expected.append(text)

    def note_type(self, t, sides):
        def walk(t, depth):
            if isinstance(t, tuple) and t[0] in ("vec", "opt", "res", "map", "cell"):
                if depth >= 1:
                    self.used.add("nested_containers")
                for a in t[1:]:
                    walk(a, depth + 1)
        walk(t, 0)

        def leaves(e, depth):
            if e.kind == "opaque" and e.ty == I64 and depth > 0:
                yield "int"
            if e.kind == "struct" and depth >= 0:
                yield "struct"
            for x in e.kids:
                yield from leaves(x, depth + 1)
        ft = repr(t)
        for s in sides:
            ls = set(leaves(s, 0))
            if "int" in ls and "f64" in ft:
                self.used.add("number_kinds_at_depth")
            if "struct" in ls and "dyn" in ft:
                self.used.add("struct_beside_dyn")

    def join_stmt(self, mutate=False):
        """One place; mutate: its last side gets a type that differs at
        depth. Returns the (line index, what) refused when mutated."""
        kind = self.r.choice(PLACES)
        w = self.rand_type(0, "vec" if kind in ("list", "map") else None)
        n = {"else_if": 3, "match": self.r.randint(2, 4), "list": self.r.randint(2, 4),
             "map": self.r.randint(2, 3), "loop": self.r.randint(2, 3)}.get(kind, 2)
        if kind == "coalesce":
            return self.coalesce(w, mutate)
        sides, t = self.sides_for(w, n)
        if self.chance(0.5) and kind not in ("pick",):
            # An open first side: the case a first-side-wins join gets wrong.
            o = self.literal(w, True, None)
            if o.kind in ("none", "empty_list", "empty_map", "err", "ok"):
                try:
                    t = meet([o] + sides[1:])
                    sides = [o] + sides[1:]
                except Refused:
                    pass
        refused = None
        if mutate:
            for _ in range(10):
                bad, why = self.differ(t, sides)
                trial = sides[:-1] + [bad]
                try:
                    t2 = meet(trial)   # the model keeps it valid: a valid program
                except Refused as r:
                    if getattr(r, "open", False):
                        continue
                    sides, refused = trial, getattr(r, "all", [r.side])
                    self.mutated = why
                    break
                sides, t = trial, t2
                break
        name = self.fresh("j")
        lines, at, pick = self.place(kind, sides, name)
        start = len(self.lines)
        self.lines += lines
        if refused is not None:
            self.errors = [start + at[i] for i in refused]
            # The value is unknown after the refusal; what uses it asks
            # nothing more of it.
            self.lines.append(f"let {name}x = {name};")
            return
        self.note_type(t, sides)
        if kind == "list":
            jt, jv = ("vec", t), [value(s) for s in sides]
        elif kind == "map":
            keys = "abcdefg"[:len(sides)]
            jt, jv = ("map", t), {k: value(s) for k, s in zip(keys, sides)}
        else:
            jt, jv = t, value(sides[pick])
        self.show(name, jt, jv)

    def coalesce(self, w, mutate):
        """`o ?? d`: the inner type of o and d meet."""
        self.used.add("place_coalesce")
        if w in (I64, F64):
            # Plain numbers of two kinds beside `??` are not made.
            w = ("vec", w)
        struct = self.r.choice(SHAPES)
        for _ in range(30):
            r = self.r.random()
            if r < 0.4:
                left = self.named(("opt", w))
                inner = [E("opaque", code=left.code, ty=w, value=left.value[1] if left.value[0] == "Some" else None)]
            elif r < 0.6:
                self.used.add("open_first_side")
                left, inner = E("none"), []
            else:
                left = E("some", [self.literal(w, True, struct)])
                inner = [left.kids[0]]
            right = self.side(w, struct)
            try:
                t = meet(inner + [right])
                break
            except Refused:
                continue
        else:
            return
        why = None
        if mutate:
            for _ in range(10):
                bad, why = self.differ(t, inner + [right])
                try:
                    t2 = meet(inner + [bad])
                except Refused as r:
                    if getattr(r, "open", False):
                        why = None
                        continue
                    right = bad
                    break
                right, t, why = bad, t2, None
                break
        name = self.fresh("j")
        self.lines.append(f"let {name} = {left.code} ?? {right.code};")
        if why is not None:
            self.errors = [len(self.lines) - 1]
            self.mutated = "`??`: " + why
            self.lines.append(f"let {name}x = {name};")
            return
        self.note_type(t, inner + [right])
        taken = value(left)[0] == "Some"
        self.show(name, t, value(inner[0]) if taken else value(right))

    def differ(self, t, sides):
        """A side whose type differs from t at depth."""
        kinds = ["element", "named_number"]
        path_num = self.find(t, lambda x: x == F64, 1)
        if path_num is None:
            kinds.remove("named_number")
        if self.find(t, lambda x: x == DYN or x == ("struct", "Sq"), 0) is not None:
            kinds.append("struct")
        if self.find(t, lambda x: isinstance(x, tuple) and x[0] == "res", 0) is not None:
            kinds.append("error_type")
        k = self.r.choice(kinds)
        if k == "named_number":
            wt = self.replace(t, path_num, I64)
            return self.named(wt), f"a name of type {tname(wt)} where the others make {tname(t)}"
        if k == "struct":
            p = self.find(t, lambda x: x == DYN or x == ("struct", "Sq"), 0)
            wt = self.replace(t, p, ("struct", OTHER))
            return self.literal(wt, False), f"a {OTHER} where the others make {tname(t)}"
        if k == "error_type":
            p = self.find(t, lambda x: isinstance(x, tuple) and x[0] == "res", 0)
            old = self.at(t, p)
            wt = self.replace(t, p, ("res", old[1], I64 if old[2] != I64 else STR))
            return self.named(wt), f"another error type: {tname(wt)} where the others make {tname(t)}"
        # Another element type at some depth.
        paths = [p for p in self.paths(t) if p] or [()]
        p = self.r.choice(paths)
        old = self.at(t, p)
        # No `None` inside a list: Lua's length of it is not fixed.
        in_list = self.at(t, p[:-1])[0] in ("vec", "map")
        new = self.r.choice([x for x in (I64, STR, BOOL, ("vec", I64), ("opt", STR)) if x != old and
                             not (old == F64 and x == I64) and not (old == DYN and x == ("struct", "Sq")) and
                             not (in_list and x[0] == "opt")])
        wt = self.replace(t, p, new)
        e = self.named(wt) if self.chance(0.5) else self.literal(wt, False)
        return e, f"{tname(wt)} where the others make {tname(t)}"

    def paths(self, t, p=()):
        out = [p]
        if isinstance(t, tuple) and t[0] in ("vec", "opt", "res", "map", "cell"):
            for i, a in enumerate(t[1:]):
                out += self.paths(a, p + (i + 1,))
        return out

    def find(self, t, pred, min_depth):
        cands = [p for p in self.paths(t) if len(p) >= min_depth and pred(self.at(t, p))]
        return self.r.choice(cands) if cands else None

    def at(self, t, p):
        for i in p:
            t = t[i]
        return t

    def replace(self, t, p, new):
        if not p:
            return new
        return t[:p[0]] + (self.replace(t[p[0]], p[1:], new),) + t[p[0] + 1:]

    # -- written places: an argument and a returned value --------------------------

    def written_arg(self, mutate=False):
        """A value given where a parameter's type is written."""
        self.used.add("written_argument")
        w = self.rand_type()
        f = self.fresh("take")
        body, _ = Render()(w, "x", self.render.sample(w))
        self.decl += [f"fn {f}(x: {tname(w)}) -> String {{", f"    {body}", "}", ""]
        e = self.side(w, self.r.choice(SHAPES))
        try:
            check(e, w)
            typeof(e)
        except Refused:
            e = self.named(w)
        why = None
        if mutate:
            bad, why = self.differ(w, [e])
            try:
                check(bad, w)
                typeof(bad)
            except Refused:
                e = bad
                self.lines += [f"print(\"{{}}\", {f}(", f"    {e.code}", "));"]
                self.errors = [len(self.lines) - 2]
                self.mutated = "argument: " + why
                return
            e = bad
        self.lines += [f"print(\"{{}}\", {f}(", f"    {e.code}", "));"]
        _, text = Render()(w, "x", value(e))
        self.expected.append(text)

    def returned(self, mutate=False):
        """A function returning a joined value bound first by `let`, the
        join's first side open: kezc must type the local from both sides."""
        self.used.add("return_statements")
        w = self.rand_type()
        while not isinstance(w, tuple) or w[0] not in ("vec", "opt", "res", "map"):
            w = self.rand_type()
        f = self.fresh("ret")
        saved = (self.globals, self.makers)
        self.globals, self.makers = [], [m for m in self.makers]
        opened = {"vec": E("empty_list"), "opt": E("none"), "map": E("empty_map")}.get(w[0]) or \
            E("err", [self.literal(w[2], False)])
        full = self.literal(w, False, exact=True)
        self.globals = saved[0]
        try:
            t = meet([opened, full])
        except Refused:
            return
        ret = t
        why = None
        if mutate:
            p = self.find(t, lambda x: x in (I64, F64, STR), 1)
            if p is None:
                return
            old = self.at(t, p)
            ret = self.replace(t, p, {I64: F64, F64: I64, STR: I64}[old])
            why = f"returned as {tname(ret)}, the local is {tname(t)}"
        early = self.chance(0.5)
        lines = [f"fn {f}(c: bool) -> {tname(ret)} {{",
                 f"    let o = if c {{ {opened.code} }} else {{ {full.code} }};"]
        if early:
            lines += ["    if c {", "        return o;", "    }"]
        lines += ["    o", "}", ""]
        self.decl += lines
        if mutate:
            # Both the `return o;` and the tail are refused.
            base = len(self.decl) - len(lines)
            self.errors = [("decl", base + i) for i, line in enumerate(lines) if line.strip() in ("o", "return o;")]
            self.mutated = why
            return
        c = self.chance(0.5)
        self.show(f"{f}({str(c).lower()})", t, value(opened) if c else value(full))

    def over_param(self, mutate=False):
        """Sides inside a generic function: `None` beside `Some(x)` of a
        `T` is valid; a struct beside `x: T` is refused at the later side."""
        self.used.add("generic_parameter_sides")
        f = self.fresh("gen")
        first = self.chance(0.5)
        if mutate:
            sides = ["Sq { s: 9 }", "x"] if first else ["x", "Sq { s: 9 }"]
            lines = [f"fn {f}<T: Shape>(c: bool, x: T) -> f64 {{", "    let z = if c {", f"        {sides[0]}",
                     "    } else {", f"        {sides[1]}", "    };", "    z.area()", "}", ""]
            base = len(self.decl)
            self.decl += lines
            self.errors = [("decl", base + 4)]
            self.mutated = "a struct beside a value of a type parameter"
            return
        sides = ["None", "Some(x)"] if first else ["Some(x)", "None"]
        self.decl += [f"fn {f}<T: Shape>(c: bool, x: T) -> String {{", "    let o = if c {", f"        {sides[0]}",
                      "    } else {", f"        {sides[1]}", "    };",
                      '    match o { Some(y) => y.tag() + format("{}", y.area()), None => "none" }', "}", ""]
        c = self.chance(0.5)
        v = self.r.choice([("Sq", 3), ("Ci", 0.5)])
        lit = f"Sq {{ s: {v[1]} }}" if v[0] == "Sq" else f"Ci {{ r: {v[1]} }}"
        self.lines.append(f'print("{{}}", {f}({str(c).lower()}, {lit}));')
        taken_none = c == (sides[0] == "None")
        self.expected.append("none" if taken_none else ("sq" if v[0] == "Sq" else "ci") + lua_float(area(v)))

    # -- the blind spots: statements over features seldom generated ------------

    def extras(self):
        r = self.r
        which = r.sample(["mut_self", "while_let", "generic_trait", "generic_enum", "generic_method",
                          "collect", "vec_methods", "debug", "closure_ret", "patterns", "bounds"],
                         r.randint(3, 7))
        for w in which:
            getattr(self, "x_" + w)()

    def x_mut_self(self):
        self.used.add("mut_self_methods")
        n = self.fresh("cnt")
        a, b = self.r.randint(-5, 9), self.r.randint(1, 4)
        self.lines += [f"let mut {n} = Counter {{ n: {a}, seen: [] }};"]
        vals = []
        total = a
        for _ in range(b):
            k = self.r.randint(-3, 7)
            vals.append(k)
            total = wrap(total + k)
            self.lines.append(f"{n}.add({k if k >= 0 else f'({k})'});")
        self.lines.append(f'print("{{}} {{}}", {n}.n, {n}.seen.len());')
        self.expected.append(f"{total} {len(vals)}")
        self.lines.append(f'print("{{}}", {n}.last_or(-1));')
        self.expected.append(str(vals[-1]))

    def x_while_let(self):
        self.used.add("while_let")
        self.used.add("vec_methods")
        xs = [self.r.randint(-5, 20) for _ in range(self.r.randint(0, 5))]
        v, acc = self.fresh("st"), self.fresh("acc")
        self.lines += [f"let mut {v}: Vec<i64> = [{', '.join(str(x) for x in xs)}];", f"let mut {acc} = \"\";",
                       f"while let Some(top) = {v}.pop() {{",
                       f'    {acc} = {acc} + format("{{}},", top);', "}",
                       f'print("{{}}|{{}}", {acc}, {v}.len());']
        self.expected.append("".join(f"{x}," for x in reversed(xs)) + "|0")

    def x_generic_trait(self):
        self.used.add("generic_traits")
        self.used.add("f64_trait_methods")
        s = self.r.randint(-3, 9)
        r = self.r.choice([0.5, 1.5, 2.25])
        self.lines += [f'print("{{}} {{}}", Sq {{ s: {s} }}.conv(), Ci {{ r: {r} }}.conv());']
        self.expected.append(f"{lua_float(s * 0.5)} ci:{lua_float(r)}")
        self.lines += [f'print("{{}}", total_area([Sq {{ s: {s} }}, Sq {{ s: 2 }}]));']
        self.expected.append(lua_float(s * 1.5 + 2 * 1.5))

    def x_generic_enum(self):
        self.used.add("generic_enums")
        if self.chance(0.5):
            v = self.r.randint(-9, 9)
            self.lines.append(f"let {(n := self.fresh('ei'))}: Either<i64, String> = Either::L({v if v >= 0 else f'({v})'});")
            text = str(wrap(v * 2))
        else:
            s = self.r.choice(["ab", "kez"])
            self.lines.append(f'let {(n := self.fresh("ei"))}: Either<i64, String> = Either::R("{s}");')
            text = s + "!"
        self.lines.append(f'print("{{}}", side_text({n}));')
        self.expected.append(text)

    def x_generic_method(self):
        self.used.add("generic_methods")
        v = self.r.choice([1.5, 2.0, -0.5])
        k = self.r.randint(0, 5)
        self.lines.append(f'print("{{}}", Cell {{ v: {v!r} }}.with_count({k}, "u").len());')
        self.expected.append(str(k))

    def x_collect(self):
        self.used.add("collect_enumerate")
        xs = [self.r.randint(-4, 9) for _ in range(self.r.randint(1, 4))]
        m = self.r.randint(1, 3)
        n = self.fresh("col")
        self.lines.append(f"let {n}: Vec<i64> = [{', '.join(str(x) for x in xs)}].iter().map(|x| x * {m}).collect();")
        e = self.fresh("en")
        self.lines += [f'let mut {e} = "";', f"for pair in {n}.iter().enumerate() {{",
                       f'    {e} = {e} + format("{{}}={{}} ", pair[1], pair[2]);', "}", f'print("{{}}", {e});']
        self.expected.append("".join(f"{i}={x * m} " for i, x in enumerate(xs)))

    def x_vec_methods(self):
        self.used.add("vec_methods")
        xs = [self.r.randint(-4, 9) for _ in range(self.r.randint(1, 5))]
        n = self.fresh("vm")
        self.lines.append(f"let mut {n}: Vec<i64> = [{', '.join(str(x) for x in xs)}];")
        i = self.r.randint(0, len(xs) + 1)
        got = str(xs[i - 1]) if 1 <= i <= len(xs) else "none"
        self.lines.append(f'print("{{}}", match {n}.get({i}) {{ Some(x) => format("{{}}", x), None => "none" }});')
        self.expected.append(got)
        # The last element through `get`.
        self.lines.append(f'print("{{}}", {n}.get({n}.len()).unwrap());')
        self.expected.append(str(xs[-1]))
        k = self.r.randint(1, len(xs))
        nv = self.r.randint(30, 40)
        self.lines.append(f"{n}.set({k}, {nv});")
        xs[k - 1] = nv
        probe = self.r.choice(xs + [99])
        self.lines.append(f'print("{{}} {{}}", {n}.contains({probe}), {n}.pop().unwrap());')
        self.expected.append(f"{'true' if probe in xs else 'false'} {xs[-1]}")
        xs.pop()
        self.lines.append(f'print("{{}} {{}}", {n}.first().unwrap_or(-1), {n}.last().unwrap_or(-1));')
        self.expected.append(f"{xs[0] if xs else -1} {xs[-1] if xs else -1}")

    def x_debug(self):
        self.used.add("debug_format")
        k = self.r.randint(-5, 9)
        f = self.r.choice([0.5, 2.0])
        s = self.r.choice(["ab", "q"])
        self.lines.append(f'print("{{:?}} {{:?}} {{:?}}", {k if k >= 0 else f"({k})"}, {f!r}, "{s}");')
        self.expected.append(f'{k} {lua_float(f)} {s}')

    def x_closure_ret(self):
        self.used.add("closure_return_types")
        k = self.r.randint(-3, 5)
        n = self.fresh("cl")
        self.lines.append(f"let {n} = |x: i64| -> f64 {{ x * 0.5 + {k if k >= 0 else f'({k})'} }};")
        a = self.r.randint(-4, 8)
        self.lines.append(f'print("{{}}", {n}({a if a >= 0 else f"({a})"}));')
        self.expected.append(lua_float(a * 0.5 + k))

    def x_patterns(self):
        self.used.add("range_or_string_patterns")
        a = self.r.randint(-3, 12)
        self.lines.append(f'print("{{}}", match {a if a >= 0 else f"({a})"} {{ 0..=3 => "low", 4 | 5 => "mid", 6..10 => "high", _ => "out" }});')
        self.expected.append("low" if 0 <= a <= 3 else "mid" if a in (4, 5) else "high" if 6 <= a < 10 else "out")
        s = self.r.choice(["ab", "kez", "zz"])
        self.lines.append(f'print("{{}}", match "{s}" {{ "ab" | "ba" => 1, "kez" => 2, _ => 3 }});')
        self.expected.append({"ab": "1", "kez": "2"}.get(s, "3"))

    def x_bounds(self):
        self.used.add("ordered_bounds")
        a, b = self.r.choice([(2.5, 1.0), (-1.0, 0.5)])
        i, j = self.r.randint(-5, 5), self.r.randint(-5, 5)
        self.lines.append(f'print("{{}} {{}} {{}}", larger({a!r}, {b!r}), larger({i if i >= 0 else f"({i})"}, {j if j >= 0 else f"({j})"}), square({b!r}));')
        self.expected.append(f"{lua_float(max(a, b))} {max(i, j)} {lua_float(b * b)}")

    # -- assembly ------------------------------------------------------------

    def prelude(self):
        shapes = [
            "pub trait Shape {", "    fn area(&self) -> f64;", "    fn tag(&self) -> String;", "}", "",
            "pub struct Sq {", "    pub s: i64,", "}", "",
            "pub struct Ci {", "    pub r: f64,", "}", "",
            "pub struct Tri {", "    pub b: i64,", "}", "",
            "impl Shape for Sq {", "    fn area(&self) -> f64 {", "        self.s * 1.5", "    }", "",
            "    fn tag(&self) -> String {", '        "sq"', "    }", "}", "",
            "impl Shape for Ci {", "    fn area(&self) -> f64 {", "        self.r * 2.0", "    }", "",
            "    fn tag(&self) -> String {", '        "ci"', "    }", "}", "",
            "pub trait Conv<T> {", "    fn conv(&self) -> T;", "}", "",
            "impl Conv<f64> for Sq {", "    fn conv(&self) -> f64 {", "        self.s * 0.5", "    }", "}", "",
            "impl Conv<String> for Ci {", "    fn conv(&self) -> String {", '        format("ci:{}", self.r)', "    }",
            "}", "",
            "pub fn total_area(xs: Vec<&dyn Shape>) -> f64 {", "    let mut t = 0.0;", "    for x in xs.iter() {",
            "        t = t + x.area();", "    }", "    return t;", "}", ""]
        if self.chance(0.5):
            self.used.add("three_deep_modules")
            self.deep = True
            self.files["geo/flat/shapes.kez"] = "\n".join(shapes) + "\n"
            self.files["geo/flat.kez"] = "pub fn unit() -> i64 {\n    1\n}\n"
            head = ["use geo::flat::shapes::Shape;", "use geo::flat::shapes::Sq;", "use geo::flat::shapes::Ci;",
                    "use geo::flat::shapes::Tri;", "use geo::flat::shapes::Conv;",
                    "use geo::flat::shapes::total_area;", ""]
        else:
            head = [line.replace("pub ", "") if line.startswith("pub ") else line for line in shapes]
        self.decl = ["// Generated program of places where values meet, seed %d%s." %
                     (self.seed, ", ill typed" if self.ill else ""), ""] + head + [
            "struct Cell<T> {", "    v: T,", "}", "",
            "impl<T> Cell<T> {", "    fn with_count<U>(&self, n: i64, u: U) -> Vec<U> {", "        let mut out: Vec<U> = [];",
            "        let mut i = 0;", "        while i < n {", "            out.push(u);", "            i += 1;", "        }",
            "        out", "    }",
            "}", "",
            "struct Counter {", "    n: i64,", "    seen: Vec<i64>,", "}", "",
            "impl Counter {", "    fn add(&mut self, k: i64) {", "        self.n = self.n + k;",
            "        self.seen.push(k);", "    }", "",
            "    fn last_or(&self, d: i64) -> i64 {", "        self.seen.last() ?? d", "    }", "}", "",
            "enum Either<A, B> {", "    L(A),", "    R(B),", "}", "",
            "fn side_text(e: Either<i64, String>) -> String {", "    match e {",
            '        Either::L(n) => format("{}", n * 2),', '        Either::R(s) => s + "!",', "    }", "}", "",
            "fn pick<T>(c: bool, a: T, b: T) -> T {", "    if c {", "        return a;", "    }", "    b", "}", "",
            "fn larger<T: PartialOrd>(a: T, b: T) -> T {", "    if a > b { a } else { b }", "}", "",
            "fn square<T: Mul>(a: T) -> T {", "    a * a", "}", ""]

    def build(self):
        self.prelude()
        # Some values of written types to be named by the sides.
        dv = self.r.choice(SHAPES)
        self.lines.append(f"let dy: &dyn Shape = {'Sq { s: 5 }' if dv == 'Sq' else 'Ci { r: 1.25 }'};")
        self.globals.append(("dy", DYN, (dv, 5 if dv == "Sq" else 1.25)))
        self.lines.append("let kn: i64 = 6;")
        self.globals.append(("kn", I64, 6))
        steps = self.r.randint(4, 9)
        bad_at = self.r.randrange(steps) if self.ill else -1
        for i in range(steps):
            pick = self.r.random()
            if pick < 0.7:
                self.join_stmt(mutate=i == bad_at)
            elif pick < 0.8:
                self.written_arg(mutate=i == bad_at)
            elif pick < 0.87:
                self.over_param(mutate=i == bad_at)
            else:
                self.returned(mutate=i == bad_at)
            if i == bad_at and self.errors is None:
                # The change the model knows to keep it valid: the program
                # stays a valid one.
                bad_at = -2
        if self.errors is None:
            self.extras()
        decl_n = len(self.decl)
        text = self.decl + self.lines
        if self.errors is not None:
            self.error_lines = sorted(1 + (e[1] if isinstance(e, tuple) else decl_n + e) for e in self.errors)
        else:
            self.error_lines = None
        self.files["main.kez"] = "\n".join(text) + "\n"
        return self.files, "".join(x + "\n" for x in self.expected)


def make(seed, ill=False):
    """(files, expected output, features used, refused lines of main.kez or
    None for a valid program, what was changed)."""
    p = Prog(seed, ill)
    files, expected = p.build()
    return files, expected, p.used, p.error_lines, p.mutated


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--seed", type=int, required=True)
    ap.add_argument("--ill", action="store_true")
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    files, expected, used, errors, why = make(args.seed, args.ill)
    write_program(args.out, files, expected)
    print(" ".join(sorted(used)))
    if errors:
        print(f"refused at main.kez:{','.join(map(str, errors))}: {why}")


if __name__ == "__main__":
    sys.exit(main())
