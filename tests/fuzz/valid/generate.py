#!/usr/bin/env python3
"""Valid Kez programs with the lines they must print.

The generator is type-directed: it picks a type, then builds an expression
of that type from the program's own declarations and the standard steps, so
every program is well typed by construction. Each expression is a small tree
that the generator also evaluates itself, with Kez's meanings (integer
division truncates and the remainder keeps the dividend's sign, floats print
as Lua prints them, integers wrap at 64 bits), so the expected output never
comes from running what kezc wrote.

A program is made of declaration groups (traits with default methods and
impls for several structs, trait objects in every place a type is written,
bounded generics, generic functions given as values, nested enums matched
with guards, functions using `?`, closures, iterator chains, HashMaps,
number and string arithmetic), some of them placed in module files in
directories, and a root that prints. Programs depend only on the seed.

  tests/fuzz/valid/generate.py --seed 7 --out /tmp/p7   # writes one program
"""
import argparse
import math
import os
import random
import sys

I64, F64, BOOL, STR = "i64", "f64", "bool", "String"
PRIMS = (I64, F64, BOOL, STR)


def vec(t):
    return ("vec", t)


def opt(t):
    return ("opt", t)


def res(t):
    return ("res", t)


def dyn(trait):
    return ("dyn", trait)


def fnt(params, ret):
    return ("fn", tuple(params), ret)


def tname(t):
    if isinstance(t, str):
        return t
    k = t[0]
    if k == "vec":
        return f"Vec<{tname(t[1])}>"
    if k == "opt":
        return f"Option<{tname(t[1])}>"
    if k == "res":
        return f"Result<{tname(t[1])}, String>"
    if k == "map":
        return f"HashMap<String, {tname(t[1])}>"
    if k == "dyn":
        return f"&dyn {t[1]}"
    if k in ("struct", "enum"):
        return t[1]
    if k == "fn":
        return f"fn({', '.join(tname(p) for p in t[1])}) -> {tname(t[2])}"
    raise ValueError(t)


# ---------------------------------------------------------------------------
# Values and Kez's number rules
# ---------------------------------------------------------------------------

def wrap(n):
    n &= (1 << 64) - 1
    return n - (1 << 64) if n >= 1 << 63 else n


def idiv(a, b):
    q = abs(a) // abs(b)
    return wrap(q if (a < 0) == (b < 0) else -q)


def irem(a, b):
    return wrap(a - b * idiv(a, b))


def fmod_lua(a, b):
    # Lua's float modulo: fmod, then moved toward the divisor's sign.
    m = math.fmod(a, b)
    if (m > 0 and b < 0) or (m < 0 and b > 0):
        m += b
    return m


def lua_float(x):
    if x != x:
        raise ValueError("nan is never generated")
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    s = "%.14g" % x
    if all(c in "-0123456789" for c in s):
        s += ".0"
    return s


def show(v, t):
    if t == I64:
        return str(v)
    if t == F64:
        return lua_float(v)
    if t == BOOL:
        return "true" if v else "false"
    if t == STR:
        return v
    raise ValueError(t)


NONE = ("None",)


def some(v):
    return ("Some", v)


class SV:
    """A struct value: its type's name and its fields."""

    def __init__(self, ty, fields):
        self.ty = ty
        self.fields = fields


class EV:
    def __init__(self, enum, variant, payload):
        self.enum = enum
        self.variant = variant
        self.payload = payload


class Ret(Exception):
    """`?` leaving a function with its None or Err."""

    def __init__(self, value):
        self.value = value


# ---------------------------------------------------------------------------
# Expression trees: each node knows its text and its value
# ---------------------------------------------------------------------------

class N:
    """A node whose children are all evaluated, then combined by fn."""

    def __init__(self, code, fn, kids=()):
        self.code = code
        self.fn = fn
        self.kids = kids

    def ev(self, env):
        return self.fn(*[k.ev(env) for k in self.kids])


def lit(code, value):
    return N(code, lambda: value)


class Var:
    def __init__(self, name):
        self.code = name

    def ev(self, env):
        if self.code.startswith("self."):
            return env["self"].fields[self.code[5:]]
        return env[self.code]


class If:
    def __init__(self, c, a, b):
        self.c, self.a, self.b = c, a, b
        if isinstance(b, If):
            self.code = f"if {c.code} {{ {a.code} }} else {b.code}"
        else:
            self.code = f"if {c.code} {{ {a.code} }} else {{ {b.code} }}"

    def ev(self, env):
        return self.a.ev(env) if self.c.ev(env) else self.b.ev(env)


class AndOr:
    def __init__(self, op, a, b):
        self.op, self.a, self.b = op, a, b
        self.code = f"({a.code} {op} {b.code})"

    def ev(self, env):
        x = self.a.ev(env)
        if self.op == "&&":
            return x and self.b.ev(env)
        return x or self.b.ev(env)


class Block:
    """`{ let a = e; ...; tail }`"""

    def __init__(self, lets, tail):
        self.lets, self.tail = lets, tail
        inner = " ".join(f"let {n}{': ' + tname(t) if t else ''} = {e.code};" for n, t, e in lets)
        self.code = f"{{ {inner} {tail.code} }}"

    def ev(self, env):
        env = dict(env)
        for n, _, e in self.lets:
            env[n] = e.ev(env)
        return self.tail.ev(env)


class Lam:
    """A closure; its value is a Python function over the captured env."""

    def __init__(self, params, body, annotate=True):
        self.params, self.body = params, body
        ps = ", ".join(f"{n}: {tname(t)}" if annotate else n for n, t in params)
        self.code = f"|{ps}| {body.code}"

    def ev(self, env):
        # A later `let` of the same name is a new local: the closure keeps
        # the one it saw.
        env = dict(env)

        def call(*args):
            e = dict(env)
            for (n, _), a in zip(self.params, args):
                e[n] = a
            return self.body.ev(e)
        return call


class Try:
    def __init__(self, e):
        self.e = e
        self.code = f"{paren(e.code)}?"

    def ev(self, env):
        v = self.e.ev(env)
        if v[0] in ("None", "Err"):
            raise Ret(v)
        return v[1]


class Match:
    """arms: (pattern, guard or None, body). Patterns are tuples:
    ("_",), ("bind", name), ("lit", code, value), ("var", enum, variant, [subpatterns])."""

    def __init__(self, scrut, arms):
        self.scrut, self.arms = scrut, arms
        parts = []
        for p, g, b in arms:
            parts.append(f"{pat_code(p)}{' if ' + g.code if g else ''} => {b.code},")
        self.code = f"match {scrut.code} {{ {' '.join(parts)} }}"

    def ev(self, env):
        v = self.scrut.ev(env)
        for p, g, b in self.arms:
            binds = {}
            if pat_match(p, v, binds):
                e = dict(env)
                e.update(binds)
                if g is None or g.ev(e):
                    return b.ev(e)
        raise AssertionError("generated match is not exhaustive")


def pat_code(p):
    k = p[0]
    if k == "_":
        return "_"
    if k == "bind":
        return p[1]
    if k == "lit":
        return p[1]
    if k == "some":
        return f"Some({pat_code(p[1])})"
    if k == "none":
        return "None"
    if k == "ok":
        return f"Ok({pat_code(p[1])})"
    if k == "err":
        return f"Err({pat_code(p[1])})"
    _, enum, variant, subs = p
    if subs is None:
        return f"{enum}::{variant}"
    return f"{enum}::{variant}({', '.join(pat_code(s) for s in subs)})"


def pat_match(p, v, binds):
    k = p[0]
    if k == "_":
        return True
    if k == "bind":
        binds[p[1]] = v
        return True
    if k == "lit":
        return v == p[2]
    if k == "some":
        return v[0] == "Some" and pat_match(p[1], v[1], binds)
    if k == "none":
        return v[0] == "None"
    if k == "ok":
        return v[0] == "Ok" and pat_match(p[1], v[1], binds)
    if k == "err":
        return v[0] == "Err" and pat_match(p[1], v[1], binds)
    _, enum, variant, subs = p
    if v.variant != variant:
        return False
    return all(pat_match(s, x, binds) for s, x in zip(subs or [], v.payload))


# ---------------------------------------------------------------------------
# The program being made
# ---------------------------------------------------------------------------

WORDS = ["ab", "kez", "lua", "io", "zeta", "mo", "q", "data", "x1", "yy", "top", "a b", "rr"]
FEATURES = [
    "traits_defaults", "dyn_vec", "dyn_option", "dyn_result", "dyn_field", "dyn_map", "dyn_return",
    "dyn_branch", "bounded_generics", "generic_structs", "operator_traits", "generic_fn_values", "generic_fn_steps", "closures",
    "iterator_chains", "try_option", "try_result", "hashmap", "int_div_rem_negative",
    "float_arith", "strings", "nested_enums_guards", "modules",
]


class Fn:
    def __init__(self, name, params, ret, body=None, path=None):
        self.name = name            # name within its module
        self.params = params        # [(name, type)]
        self.ret = ret
        self.body = body
        self.path = path or name    # how the root names it

    def call(self, prog, args):
        env = dict(zip([p for p, _ in self.params], args))
        try:
            return self.body.ev(env)
        except Ret as r:
            return r.value


class Struct:
    def __init__(self, name, fields, trait, module):
        self.name = name
        self.fields = fields        # [(name, type)]
        self.trait = trait
        self.module = module
        self.methods = {}           # name -> body over `self`
        self.inherent = None        # (name, body over `self` and `n`)


class Trait:
    def __init__(self, name, tag, val, dflt_s, dflt_i):
        self.name = name
        self.tag, self.val = tag, val             # required: -> String, -> i64
        self.dflt_s, self.dflt_i = dflt_s, dflt_i  # default methods
        self.defaults = {}
        self.impls = []


class Gen:
    def __init__(self, seed, features=None):
        self.r = random.Random(seed)
        self.seed = seed
        self.allowed = set(features) if features else set(FEATURES)
        self.used = set()
        self.counter = 0
        self.fns = []              # plain functions callable from expressions
        self.structs = []
        self.traits = []
        self.enums = []            # (name, inner name, rate fn)
        self.files = {}            # rel path -> list of text chunks
        self.module_dirs = []
        self.in_impls = False
        self.pt_k = 1
        self.root_uses = []
        self.main = []             # [statement, [lines it prints]]
        self.depth_limit = 3

    # -- helpers ------------------------------------------------------------

    def fresh(self, base):
        self.counter += 1
        return f"{base}{self.counter}"

    def on(self, feature):
        return feature in self.allowed

    def use(self, feature):
        self.used.add(feature)

    def chance(self, p):
        return self.r.random() < p

    def small_int(self):
        return self.r.randint(-12, 25)

    def int_lit(self, v=None):
        v = self.small_int() if v is None else v
        return lit(f"({v})" if v < 0 else str(v), v)

    def float_lit(self):
        v = self.r.choice([0.5, 1.5, 2.0, 2.25, 3.0, 4.5, 0.25, 10.0, 7.75, 1.0, 6.5])
        if self.chance(0.3):
            v = -v
        return lit(f"({v!r})" if v < 0 else repr(v), v)

    def str_lit(self, s=None):
        s = self.r.choice(WORDS) if s is None else s
        return lit(f'"{s}"', s)

    def where(self, rel):
        self.files.setdefault(rel, [])
        return self.files[rel]

    # -- type-directed expressions --------------------------------------------

    def gen(self, t, d, sc, w=False):
        """An expression of type t at depth d, using the variables in sc
        (a list of (name, type)). w: the place has its type written (a
        parameter, a field, an annotated `let`, a return), so an empty list,
        a `None`, an `Err` or branches of different structs may stand there."""
        if isinstance(t, str):
            return getattr(self, "g_" + {"i64": "int", "f64": "float", "bool": "bool", "String": "str"}[t])(d, sc)
        k = t[0]
        if k in ("vec", "opt", "res", "dyn"):
            return getattr(self, "g_" + k)(t, d, sc, w)
        return getattr(self, "g_" + k)(t, d, sc)

    def vars_of(self, t, sc):
        return [n for n, vt in sc if vt == t]

    def pick(self, options):
        """options: [(weight, thunk)] with thunk None when not applicable."""
        options = [(w, f) for w, f in options if f is not None and w > 0]
        total = sum(w for w, _ in options)
        x = self.r.random() * total
        for w, f in options:
            x -= w
            if x <= 0:
                return f()
        return options[-1][1]()

    def leaf_ok(self, d):
        return d >= self.depth_limit

    def g_int(self, d, sc):
        vs = self.vars_of(I64, sc)
        deep = not self.leaf_ok(d)
        opts = [
            (3, lambda: self.int_lit()),
            (4 if vs else 0, lambda: Var(self.r.choice(vs))),
        ]
        if deep:
            n = d + 1
            opts += [
                (4, lambda: self.arith_int(n, sc)),
                (2 if self.on("int_div_rem_negative") else 0, lambda: self.divrem_int(n, sc)),
                (1, lambda: N(f"(-{(a := self.gen(I64, n, sc)).code})", lambda x: wrap(-x), (a,))),
                (1, lambda: If(self.gen(BOOL, n, sc), self.gen(I64, n, sc), self.gen(I64, n, sc))),
                (2, lambda: self.call_fn(I64, n, sc)),
                (1 if self.on("strings") else 0, lambda: self.method0(self.gen(STR, n, sc), "len", lambda s: len(s.encode()), "strings")),
                (1 if self.on("strings") and self.on("iterator_chains") else 0, lambda: self.pieces(n, sc)),
                (2 if self.traits else 0, lambda: self.trait_call(I64, n, sc)),
                (1 if self.structs else 0, lambda: self.field_read(I64, n, sc)),
                (1 if not self.in_impls and any(s.inherent for s in self.structs) else 0,
                 lambda: self.inherent_call(n, sc)),
                (2, lambda: self.opt_default(I64, n, sc)),
                (2 if self.vars_of(("map", I64), sc) else 0, lambda: self.map_read(I64, sc)),
                (1, lambda: self.res_default(I64, n, sc)),
                (2 if self.on("iterator_chains") else 0, lambda: self.fold_int(n, sc)),
                (1 if self.on("iterator_chains") else 0, lambda: self.count_chain(n, sc)),
                (1 if self.on("generic_fn_values") else 0, lambda: self.generic_value_call(I64, n, sc)),
                (2 if self.on("generic_fn_steps") else 0, lambda: self.generic_step(I64, n, sc)),
                (1 if self.on("closures") else 0, lambda: self.closure_apply(I64, n, sc)),
                (2 if self.enums else 0, lambda: self.enum_rate(n, sc)),
                (1, lambda: self.block(I64, n, sc)),
                (1 if self.on("generic_structs") and not self.in_impls else 0, lambda: self.boxed(I64, n, sc)),
                (1 if self.on("operator_traits") and not self.in_impls else 0, lambda: self.pt_field(n, sc)),
                (1 if any(getattr(f, "bounded", None) for f in self.fns) else 0, lambda: self.bounded_call(n, sc)),
                (1, lambda: self.match_opt(I64, n, sc)),
            ]
        return self.pick(opts)

    def arith_int(self, d, sc):
        op = self.r.choice(["+", "-", "*", "+", "-"])
        a, b = self.gen(I64, d, sc), self.gen(I64, d, sc)
        f = {"+": lambda x, y: wrap(x + y), "-": lambda x, y: wrap(x - y), "*": lambda x, y: wrap(x * y)}[op]
        return N(f"({a.code} {op} {b.code})", f, (a, b))

    def divrem_int(self, d, sc):
        self.use("int_div_rem_negative")
        op = self.r.choice(["/", "%"])
        a = self.gen(I64, d, sc)
        dv = self.r.choice([2, 3, 4, 5, 7, -2, -3, -4, -7])
        b = self.int_lit(dv)
        if self.chance(0.3):
            a = N(f"({a.code} - {20})", lambda x: wrap(x - 20), (a,))
        f = idiv if op == "/" else irem
        return N(f"({a.code} {op} {b.code})", f, (a, b))

    def g_float(self, d, sc):
        self.use("float_arith")
        vs = self.vars_of(F64, sc)
        opts = [(3, lambda: self.float_lit()), (3 if vs else 0, lambda: Var(self.r.choice(vs)))]
        if not self.leaf_ok(d):
            n = d + 1

            def arith():
                op = self.r.choice(["+", "-", "*"])
                a, b = self.gen(F64, n, sc), self.gen(F64, n, sc)
                f = {"+": lambda x, y: x + y, "-": lambda x, y: x - y, "*": lambda x, y: x * y}[op]
                return N(f"({a.code} {op} {b.code})", f, (a, b))

            def div():
                op = self.r.choice(["/", "%"])
                a = self.gen(F64, n, sc)
                b = self.r.choice([2.0, 4.0, -2.0, 0.5, -0.25, 8.0, 1.5])
                bl = lit(f"({b!r})" if b < 0 else repr(b), b)
                f = (lambda x, y: x / y) if op == "/" else fmod_lua
                return N(f"({a.code} {op} {bl.code})", f, (a, bl))

            def mixed():
                # An integer operand makes no integer of a float.
                a, b = self.gen(F64, n, sc), self.gen(I64, n, sc)
                op = self.r.choice(["+", "*"])
                return N(f"({a.code} {op} {b.code})", (lambda x, y: x + y) if op == "+" else (lambda x, y: x * y),
                         (a, b))

            opts += [
                (4, arith), (2, div), (1, mixed),
                (1, lambda: If(self.gen(BOOL, n, sc), self.gen(F64, n, sc), self.gen(F64, n, sc))),
                (2, lambda: self.call_fn(F64, n, sc)),
                (1 if self.structs else 0, lambda: self.field_read(F64, n, sc)),
                (1, lambda: self.opt_default(F64, n, sc)),
                (1 if self.on("closures") else 0, lambda: self.closure_apply(F64, n, sc)),
                (1 if self.on("generic_fn_values") else 0, lambda: self.generic_value_call(F64, n, sc)),
                (1 if self.on("generic_fn_steps") else 0, lambda: self.generic_step(F64, n, sc)),
                (1, lambda: self.block(F64, n, sc)),
            ]
        return self.pick(opts)

    def g_bool(self, d, sc):
        vs = self.vars_of(BOOL, sc)
        opts = [(1, lambda: (lambda b: lit("true" if b else "false", b))(self.chance(0.5))),
                (2 if vs else 0, lambda: Var(self.r.choice(vs)))]
        n = d + 1
        opts += [(4, lambda: self.compare(I64, n, sc)), (1, lambda: self.compare(F64, n, sc))]
        if not self.leaf_ok(d):
            opts += [
                (2, lambda: AndOr(self.r.choice(["&&", "||"]), self.gen(BOOL, n, sc), self.gen(BOOL, n, sc))),
                (1, lambda: N(f"!({(a := self.gen(BOOL, n, sc)).code})", lambda x: not x, (a,))),
                (2 if self.on("strings") else 0, lambda: self.str_pred(n, sc)),
                (1, lambda: self.method0(self.gen(opt(I64), n, sc), self.r.choice(["is_some", "is_none"]),
                                         None)),
                (1, lambda: self.method0(self.gen(res(I64), n, sc), self.r.choice(["is_ok", "is_err"]), None)),
                (1 if self.on("iterator_chains") else 0, lambda: self.any_all(n, sc)),
                (1 if self.on("operator_traits") and not self.in_impls else 0, lambda: self.pt_eq(n, sc)),
                (1, lambda: self.guarded_unwrap(n, sc)),
                (1, lambda: self.vec_contains(n, sc)),
            ]
        return self.pick(opts)

    def guarded_unwrap(self, d, sc):
        """`unwrap` on the right of `&&`: reached only when the left holds."""
        o = self.gen(opt(I64), d, sc)
        k = self.r.randint(-3, 9)
        code = f"({paren(o.code)}.is_some() && ({paren(o.code)}.unwrap() > {f'({k})' if k < 0 else k}))"
        return N(code, lambda v: v[0] == "Some" and v[1] > k, (o,))

    def compare(self, t, d, sc):
        op = self.r.choice(["<", "<=", ">", ">=", "==", "!="])
        a, b = self.gen(t, min(d, self.depth_limit), sc), self.gen(t, min(d, self.depth_limit), sc)
        f = {"<": lambda x, y: x < y, "<=": lambda x, y: x <= y, ">": lambda x, y: x > y,
             ">=": lambda x, y: x >= y, "==": lambda x, y: x == y, "!=": lambda x, y: x != y}[op]
        return N(f"({a.code} {op} {b.code})", f, (a, b))

    def str_pred(self, d, sc):
        self.use("strings")
        m = self.r.choice(["contains", "starts_with", "ends_with", "eq"])
        a = self.gen(STR, d, sc)
        b = self.str_lit(self.r.choice(["a", "k", "z", "ab", "o", "1"]))
        if m == "eq":
            b = self.gen(STR, d, sc)
            return N(f"({a.code} == {b.code})", lambda x, y: x == y, (a, b))
        f = {"contains": lambda x, y: y in x, "starts_with": lambda x, y: x.startswith(y),
             "ends_with": lambda x, y: x.endswith(y)}[m]
        return N(f"{a.code}.{m}({b.code})", f, (a, b))

    def method0(self, recv, name, f, feature=None):
        if feature:
            self.use(feature)
        if f is None:
            f = {"is_some": lambda v: v[0] == "Some", "is_none": lambda v: v[0] == "None",
                 "is_ok": lambda v: v[0] == "Ok", "is_err": lambda v: v[0] == "Err"}[name]
        code = recv.code
        if not (code.endswith(")") or code.endswith("]") or code.isidentifier() or code.startswith('"')):
            code = f"({code})"
        return N(f"{code}.{name}()", f, (recv,))

    def g_str(self, d, sc):
        vs = self.vars_of(STR, sc)
        opts = [(3, lambda: self.str_lit()), (3 if vs else 0, lambda: Var(self.r.choice(vs)))]
        if not self.leaf_ok(d):
            n = d + 1

            def concat():
                self.use("strings")
                a, b = self.gen(STR, n, sc), self.gen(STR, n, sc)
                return N(f"({a.code} + {b.code})", lambda x, y: x + y, (a, b))

            def fmt():
                self.use("strings")
                ts = [self.r.choice(PRIMS) for _ in range(self.r.randint(1, 3))]
                args = [self.gen(t, n, sc) for t in ts]
                sep = self.r.choice(["-", ":", " ", "/", ""])
                tmpl = sep.join("{}" for _ in ts)
                tmpl = self.r.choice(["", "<", "v="]) + tmpl
                return N(f'format("{tmpl}", {", ".join(a.code for a in args)})',
                         lambda *vals: fill(tmpl, [show(v, t) for v, t in zip(vals, ts)]), tuple(args))

            def strm():
                self.use("strings")
                m = self.r.choice(["to_uppercase", "to_lowercase", "trim", "repeat", "replace", "to_string"])
                a = self.gen(STR, n, sc)
                if m == "repeat":
                    k = self.r.randint(0, 3)
                    return N(f"{paren(a.code)}.repeat({k})", lambda x: x * k, (a,))
                if m == "replace":
                    fr = self.r.choice(["a", "b", "o", "k", "zz", "1"])
                    to = self.r.choice(["", "-", "AA", "o"])
                    return N(f'{paren(a.code)}.replace("{fr}", "{to}")', lambda x: x.replace(fr, to), (a,))
                if m == "trim":
                    a = N(f'(" " + {a.code} + "  ")', lambda x: " " + x + "  ", (a,))
                    return N(f"{a.code}.trim()", lambda x: x.strip(" "), (a,))
                f = {"to_uppercase": str.upper, "to_lowercase": str.lower, "to_string": lambda x: x}[m]
                return N(f"{paren(a.code)}.{m}()", f, (a,))

            opts += [
                (3 if self.on("strings") else 0, concat), (2 if self.on("strings") else 0, fmt),
                (2 if self.on("strings") else 0, strm),
                (1, lambda: If(self.gen(BOOL, n, sc), self.gen(STR, n, sc), self.gen(STR, n, sc))),
                (2, lambda: self.call_fn(STR, n, sc)),
                (2 if self.traits else 0, lambda: self.trait_call(STR, n, sc)),
                (1 if self.structs else 0, lambda: self.field_read(STR, n, sc)),
                (1, lambda: self.opt_default(STR, n, sc)),
                (2 if self.vars_of(("map", STR), sc) else 0, lambda: self.map_read(STR, sc)),
                (1, lambda: self.res_default(STR, n, sc)),
                (1 if self.on("generic_fn_values") else 0, lambda: self.generic_value_call(STR, n, sc)),
                (1 if self.on("generic_fn_steps") else 0, lambda: self.generic_step(STR, n, sc)),
                (1, lambda: self.block(STR, n, sc)),
                (1 if self.on("generic_structs") and not self.in_impls else 0, lambda: self.boxed(STR, n, sc)),
                (1, lambda: self.match_res(n, sc)),
            ]
        return self.pick(opts)

    # -- composite types ------------------------------------------------------

    def g_vec(self, t, d, sc, w=False):
        et = t[1]
        vs = self.vars_of(t, sc)
        if vs and self.chance(0.5):
            return Var(self.r.choice(vs))
        n = max(d + 1, self.depth_limit - 1)
        k = self.r.randint(0 if w else 1, 4)
        if isinstance(et, tuple) and et[0] == "dyn":
            self.use("dyn_vec")
            tr = next(x for x in self.traits if x.name == et[1])
            if w == "let" and self.on("dyn_branch") and len(tr.impls) > 1 and self.chance(0.3):
                # Branches that are lists of different structs, each held by
                # the written list type.
                self.use("dyn_branch")
                c = self.gen(BOOL, n, sc)
                a = [self.g_dyn(et, n, sc) for _ in range(self.r.randint(1, 3))]
                b = [self.g_dyn(et, n, sc) for _ in range(self.r.randint(1, 3))]
                la = N(f"[{', '.join(i.code for i in a)}]", lambda *xs: list(xs), tuple(a))
                lb = N(f"[{', '.join(i.code for i in b)}]", lambda *xs: list(xs), tuple(b))
                return If(c, la, lb)
            if w == "let":
                # Only a literal under an annotated `let` is typed by the
                # written element type: its elements may differ.
                items = [self.g_dyn(et, n, sc) for _ in range(k)]
            elif self.chance(0.6):
                s = self.r.choice(tr.impls)
                items = [self.struct_lit(s, n, sc) for _ in range(k)]
            else:
                vs = self.vars_of(et, sc)
                items = [Var(self.r.choice(vs)) if vs and self.chance(0.5) else self.call_fn(et, n, sc)
                         for _ in range(k)]
        else:
            items = [self.gen(et, n, sc) for _ in range(k)]
        return N(f"[{', '.join(i.code for i in items)}]", lambda *xs: list(xs), tuple(items))

    def g_opt(self, t, d, sc, w=False):
        et = t[1]
        vs = self.vars_of(t, sc)
        n = d + 1
        opts = [
            (3, lambda: N(f"Some({(a := self.gen(et, n, sc)).code})", some, (a,))),
            (1 if w else 0, lambda: lit("None", NONE)),
            (3 if vs else 0, lambda: Var(self.r.choice(vs))),
            (2, lambda: self.call_fn(t, n, sc)),
        ]
        if not self.leaf_ok(d):
            opts += [
                (1 if et == I64 and self.on("iterator_chains") else 0, lambda: self.find_chain(n, sc)),
                (1, lambda: self.vec_end(et, n, sc)),
                (1 if self.on("closures") and et in (I64, STR) else 0, lambda: self.opt_map_closure(et, n, sc)),
                (2 if self.on("generic_fn_steps") and et in PRIMS else 0, lambda: self.opt_map_generic(et, n, sc)),
            ]
        return self.pick(opts)

    def g_res(self, t, d, sc, w=False):
        et = t[1]
        vs = self.vars_of(t, sc)
        n = d + 1
        opts = [
            (3 if w else 0, lambda: N(f"Ok({(a := self.gen(et, n, sc)).code})", lambda v: ("Ok", v), (a,))),
            (1 if w else 0, lambda: N(f"Err({(a := self.gen(STR, self.depth_limit, sc)).code})", lambda v: ("Err", v), (a,))),
            (3 if vs else 0, lambda: Var(self.r.choice(vs))),
            (3, lambda: self.call_fn(t, n, sc)),
        ]
        return self.pick(opts)

    def g_struct(self, t, d, sc):
        s = next(s for s in self.structs if s.name == t[1])
        vs = self.vars_of(t, sc)
        if vs and self.chance(0.4):
            return Var(self.r.choice(vs))
        return self.struct_lit(s, d + 1, sc)

    def written(self, t, d, sc):
        """A value for a place whose type is written."""
        if t == F64 and self.chance(0.15):
            # An integer written where an f64 is expected is a float.
            k = self.small_int()
            return lit(f"({k})" if k < 0 else str(k), float(k))
        return self.gen(t, d, sc, True)

    def struct_lit(self, s, d, sc):
        vals = [self.written(ft, max(d, self.depth_limit - 1), sc) for _, ft in s.fields]
        code = f"{s.name} {{ {', '.join(f'{fn}: {v.code}' for (fn, _), v in zip(s.fields, vals))} }}"
        names = [fn for fn, _ in s.fields]
        return N(code, lambda *xs: SV(s.name, dict(zip(names, xs))), tuple(vals))

    def g_dyn(self, t, d, sc, w=False):
        """A value where `&dyn Trait` is written."""
        tr = next(x for x in self.traits if x.name == t[1])
        vs = self.vars_of(t, sc)
        n = d + 1
        opts = [
            (3, lambda: self.struct_lit(self.r.choice(tr.impls), n, sc)),
            (2 if vs else 0, lambda: Var(self.r.choice(vs))),
            (2, lambda: self.call_fn(t, n, sc)),
        ]
        if w and self.on("dyn_branch") and not self.leaf_ok(d) and len(tr.impls) > 1:
            opts.append((2, lambda: self.dyn_branch(tr, n, sc)))
        return self.pick(opts)

    def dyn_branch(self, tr, d, sc):
        """Branches of different structs, held by the written `&dyn Trait`."""
        self.use("dyn_branch")
        a, b = self.r.sample(tr.impls, 2)
        if self.chance(0.2):
            c = self.r.choice(tr.impls)
            return If(self.gen(BOOL, d, sc), self.struct_lit(a, d, sc),
                      If(self.gen(BOOL, d, sc), self.struct_lit(b, d, sc), self.struct_lit(c, d, sc)))
        if self.chance(0.5):
            return If(self.gen(BOOL, d, sc), self.struct_lit(a, d, sc), self.struct_lit(b, d, sc))
        scrut = self.gen(I64, d, sc)
        k = self.r.randint(-3, 6)
        c = self.r.choice(tr.impls)
        arms = [(("lit", str(k), k), None, self.struct_lit(a, d, sc)),
                (("bind", "w"), AndOr("&&", lit("true", True), N("(w > 2)", lambda w: w > 2, (Var("w"),))),
                 self.struct_lit(c, d, sc)),
                (("_",), None, self.struct_lit(b, d, sc))]
        return Match(scrut, arms)

    def g_map(self, t, d, sc):
        vs = self.vars_of(t, sc)
        if vs and self.chance(0.6):
            return Var(self.r.choice(vs))
        self.use("hashmap")
        keys = self.r.sample(WORDS, self.r.randint(1, 3))
        vals = [self.gen(t[1], self.depth_limit, sc) for _ in keys]
        code = "#{" + ", ".join(f'"{k}": {v.code}' for k, v in zip(keys, vals)) + "}"
        return N(code, lambda *xs: dict(zip(keys, xs)), tuple(vals))

    def g_enum(self, t, d, sc):
        e = next(e for e in self.enums if e["name"] == t[1])
        vs = self.vars_of(t, sc)
        if vs and self.chance(0.4):
            return Var(self.r.choice(vs))
        return self.enum_value(e, d + 1, sc)

    def enum_value(self, e, d, sc):
        self.use("nested_enums_guards")
        outer, inner = e["name"], e["inner"]
        v = self.r.choice(["P", "Q", "R"])
        if v == "R":
            return lit(f"{outer}::R", EV(outer, "R", []))
        if v == "Q":
            a, b = self.gen(I64, self.depth_limit, sc), self.gen(I64, self.depth_limit, sc)
            return N(f"{outer}::Q({a.code}, {b.code})", lambda x, y: EV(outer, "Q", [x, y]), (a, b))
        w = self.r.choice(["X", "Y", "Z"])
        if w == "Z":
            iv = lit(f"{inner}::Z", EV(inner, "Z", []))
        elif w == "X":
            a = self.gen(I64, self.depth_limit, sc)
            iv = N(f"{inner}::X({a.code})", lambda x: EV(inner, "X", [x]), (a,))
        else:
            a = self.gen(STR, self.depth_limit, sc)
            iv = N(f"{inner}::Y({a.code})", lambda x: EV(inner, "Y", [x]), (a,))
        return N(f"{outer}::P({iv.code})", lambda x: EV(outer, "P", [x]), (iv,))

    def g_fn(self, t, d, sc):
        _, params, ret = t
        named = [f for f in self.fns if tuple(p for _, p in f.params) == params and f.ret == ret]
        # Closures do not escape to the program's functions: a function value
        # is a named function, or a generic one fixed by the written type.
        opts = [(2 if named else 0, lambda: self.fn_ref(self.r.choice(named)))]
        if params == (ret,) and self.on("generic_fn_values"):
            opts.append((1, lambda: self.ident_ref()))
        return self.pick(opts)

    def fn_ref(self, f):
        return N(f.path, lambda: (lambda *a: f.call(self, list(a))))

    def ident_ref(self):
        self.use("generic_fn_values")
        return lit("ident", lambda x: x)

    def closure(self, params, ret, d, sc):
        self.use("closures")
        names = [(self.fresh("c"), p) for p in params]
        if self.chance(0.3):
            # A block body with a local of its own.
            y = self.fresh("cy")
            first = self.gen(params[0], self.depth_limit - 1, sc + names)
            tail = self.gen(ret, self.depth_limit - 1, sc + names + [(y, params[0])])
            return Lam(names, Block([(y, None, first)], tail))
        body = self.gen(ret, max(d + 1, self.depth_limit - 1), sc + names)
        return Lam(names, body)

    # -- productions that reach declarations and the standard steps ------------

    def call_fn(self, t, d, sc):
        cands = [f for f in self.fns if f.ret == t and not getattr(f, "bounded", None)]
        if not cands:
            if t in PRIMS:
                return self.gen(t, self.depth_limit, sc)
            # A value of a written type, through an annotated `let`.
            name = self.fresh("w")
            return Block([(name, t, self.gen(t, max(d, self.depth_limit - 1), sc, True))], Var(name))
        f = self.r.choice(cands)
        args = [self.written(pt, max(d, self.depth_limit - 1), sc) for _, pt in f.params]
        for fe in getattr(f, "features", ()):
            self.use(fe)
        return N(f"{f.path}({', '.join(a.code for a in args)})", lambda *xs: f.call(self, list(xs)), tuple(args))

    def dispatch(self, sv, method, args=()):
        s = next(s for s in self.structs if s.name == sv.ty)
        body = s.methods.get(method)
        if body is None:
            body = s.trait.defaults[method]
        env = {"self": sv}
        try:
            return body.ev(env)
        except Ret as r:
            return r.value

    def trait_call(self, t, d, sc):
        tr = self.r.choice(self.traits)
        names = {I64: [tr.val, tr.dflt_i], STR: [tr.tag, tr.dflt_s]}[t]
        m = self.r.choice(names)
        if m in (tr.dflt_i, tr.dflt_s):
            self.use("traits_defaults")
        svars = [n for n, vt in sc if vt in [("struct", s.name) for s in tr.impls]]
        kind = self.r.random()
        if kind < 0.45:
            recv = self.gen(dyn(tr.name), d, sc)
        elif kind < 0.75 or not svars:
            recv = self.struct_lit(self.r.choice(tr.impls), d, sc)
        else:
            recv = Var(self.r.choice(svars))
        return N(f"{paren(recv.code)}.{m}()", lambda v: self.dispatch(v, m), (recv,))

    def inherent_call(self, d, sc):
        s = self.r.choice([s for s in self.structs if s.inherent])
        m, body = s.inherent
        vs = self.vars_of(("struct", s.name), sc)
        recv = Var(self.r.choice(vs)) if vs and self.chance(0.6) else self.struct_lit(s, d, sc)
        x = self.gen(I64, d, sc)

        def run(sv, n):
            try:
                return body.ev({"self": sv, "n": n})
            except Ret as r:
                return r.value
        return N(f"{paren(recv.code)}.{m}({x.code})", run, (recv, x))

    def field_read(self, t, d, sc):
        cands = [(s, fn) for s in self.structs for fn, ft in s.fields if ft == t]
        if not cands:
            return self.gen(t, self.depth_limit, sc)
        s, fname = self.r.choice(cands)
        vs = self.vars_of(("struct", s.name), sc)
        recv = Var(self.r.choice(vs)) if vs and self.chance(0.7) else self.struct_lit(s, d, sc)
        return N(f"{paren(recv.code)}.{fname}", lambda v: v.fields[fname], (recv,))

    def opt_default(self, t, d, sc):
        o = self.gen(opt(t), d, sc)
        dflt = self.gen(t, self.depth_limit, sc)
        if self.chance(0.5):
            return N(f"({o.code} ?? {dflt.code})", lambda v, x: v[1] if v[0] == "Some" else x, (o, dflt))
        return N(f"{paren(o.code)}.unwrap_or({dflt.code})", lambda v, x: v[1] if v[0] == "Some" else x, (o, dflt))

    def boxed(self, t, d, sc):
        """A generic struct of the program: its field of type T read back
        through a method, or its other field."""
        self.use("generic_structs")
        c = self.gen(I64, self.depth_limit, sc)
        if t == I64 and self.chance(0.4):
            it = self.r.choice(PRIMS)
            x = self.gen(it, d, sc)
            return N(f"(Boxed {{ item: {x.code}, count: {c.code} }}).times()", lambda _, n: wrap(n * 2), (x, c))
        x = self.gen(t, d, sc)
        return N(f"(Boxed {{ item: {x.code}, count: {c.code} }}).get()", lambda v, _: v, (x, c))

    def pt(self, d, sc):
        """A value of the struct with operator impls: (text, value fn, kids)."""
        if d < self.depth_limit and self.chance(0.5):
            a, b = self.pt(d + 1, sc), self.pt(d + 1, sc)
            if self.chance(0.2):
                return N(f"(-{a.code})", lambda p: (-p[0], p[1]), (a,))
            k = self.pt_k
            return N(f"({a.code} + {b.code})", lambda p, q: (wrap(p[0] + q[0]), wrap(p[1] + q[1] * k)), (a, b))
        x, y = self.gen(I64, self.depth_limit, sc), self.gen(I64, self.depth_limit, sc)
        return N(f"Pt {{ x: {x.code}, y: {y.code} }}", lambda a, b: (a, b), (x, y))

    def pt_field(self, d, sc):
        self.use("operator_traits")
        p = self.pt(d, sc)
        f = self.r.choice(["x", "y"])
        return N(f"{paren(p.code)}.{f}", lambda v: v[0] if f == "x" else v[1], (p,))

    def pt_eq(self, d, sc):
        self.use("operator_traits")
        a, b = self.pt(d, sc), self.pt(d, sc)
        op = self.r.choice(["==", "!="])
        return N(f"({a.code} {op} {b.code})", lambda p, q: (p[0] == q[0]) == (op == "=="), (a, b))

    def map_read(self, t, sc):
        self.use("hashmap")
        m = self.r.choice(self.vars_of(("map", t), sc))
        k = self.r.choice(WORDS[:8])
        dflt = self.gen(t, self.depth_limit, sc)
        if self.chance(0.3):
            return N(f'{m}.contains_key("{k}")', lambda mv: k in mv, (Var(m),)) if t == BOOL else \
                N(f'(if {m}.contains_key("{k}") {{ {m}.len() }} else {{ 0 }})', lambda mv: len(mv) if k in mv else 0,
                  (Var(m),)) if t == I64 else N(f'({m}.get("{k}") ?? {dflt.code})',
                                                lambda mv, x: mv.get(k, x), (Var(m), dflt))
        return N(f'({m}.get("{k}") ?? {dflt.code})', lambda mv, x: mv.get(k, x), (Var(m), dflt))

    def res_default(self, t, d, sc):
        o = self.gen(res(t), d, sc)
        dflt = self.gen(t, self.depth_limit, sc)
        return N(f"{paren(o.code)}.unwrap_or({dflt.code})", lambda v, x: v[1] if v[0] == "Ok" else x, (o, dflt))

    def match_opt(self, t, d, sc):
        o = self.gen(opt(I64), d, sc)
        b = self.fresh("m")
        guard_k = self.r.randint(-2, 8)
        arms = [(("some", ("bind", b)), N(f"({b} > {guard_k})", lambda x: x > guard_k, (Var(b),)),
                 self.gen(t, d, sc + [(b, I64)])),
                (("some", ("_",)), None, self.gen(t, d, sc)),
                (("none",), None, self.gen(t, d, sc))]
        return Match(o, arms)

    def match_res(self, d, sc):
        o = self.gen(res(I64), d, sc)
        b, e = self.fresh("ok"), self.fresh("e")
        arms = [(("ok", ("bind", b)), None, self.gen(STR, d, sc + [(b, I64)])),
                (("err", ("bind", e)), None, self.gen(STR, d, sc + [(e, STR)]))]
        return Match(o, arms)

    def block(self, t, d, sc):
        lets = []
        inner = list(sc)
        for _ in range(self.r.randint(1, 2)):
            lt = self.r.choice([I64, STR, F64, BOOL, vec(I64)])
            name = self.fresh("b")
            lets.append((name, lt if self.chance(0.4) or lt == vec(I64) else None, self.gen(lt, d, inner)))
            inner.append((name, lt))
        return Block(lets, self.gen(t, d, inner))

    def int_vec(self, d, sc):
        return self.gen(vec(I64), d, sc)

    def fold_int(self, d, sc):
        self.use("iterator_chains")
        src, steps, fn = self.chain(d, sc)
        acc, x = self.fresh("acc"), self.fresh("x")
        op = self.r.choice(["+", "-", "max"])
        init = self.int_lit()
        if op == "max":
            body = If(N(f"({x} > {acc})", lambda a, b: a > b, (Var(x), Var(acc))), Var(x), Var(acc))
        else:
            body = N(f"({acc} {op} {x})", (lambda a, b: wrap(a + b)) if op == "+" else (lambda a, b: wrap(a - b)),
                     (Var(acc), Var(x)))
        lam = Lam([(acc, I64), (x, I64)], body, annotate=False)

        def run(xs, start, f):
            a = start
            for v in fn(xs):
                a = f(a, v)
            return a
        return N(f"{src.code}{steps}.fold({init.code}, {lam.code})", run, (src, init, lam))

    def count_chain(self, d, sc):
        self.use("iterator_chains")
        src, steps, fn = self.chain(d, sc)
        return N(f"{src.code}{steps}.count()", lambda xs: len(fn(xs)), (src,))

    def chain(self, d, sc):
        """A source list and a few steps over i64: (source, text, list fn)."""
        if self.chance(0.25):
            # A range is an iterator of its own.
            a = self.r.randint(-5, 5)
            b = self.r.randint(a - 1, a + 6)
            inclusive = self.chance(0.5)
            vals = list(range(a, b + 1 if inclusive else b))
            src = lit(f"({a}..{'=' if inclusive else ''}{b})", vals)
        else:
            v = self.int_vec(max(d, self.depth_limit - 1), sc)
            src = N(f"{paren(v.code)}.iter()", lambda xs: xs, (v,))
        text, fns = "", []
        for _ in range(self.r.randint(0, 3)):
            s = self.r.choice(["map", "filter", "take", "skip", "rev", "map_fn", "filter_map_try"])
            tries = [f for f in self.fns if f.ret == opt(I64) and [t for _, t in f.params] == [I64]]
            if s == "filter_map_try" and tries and self.on("closures"):
                # `?` in a closure leaves the closure, not the function
                # around it.
                self.use("try_option")
                self.use("closures")
                q = self.r.choice(tries)
                v = self.fresh("n")
                text += f".filter_map(|{v}| Some({q.path}({v})? + 1))"

                def step(xs, q=q):
                    out = []
                    for x in xs:
                        r = q.call(self, [x])
                        if r[0] == "Some":
                            out.append(wrap(r[1] + 1))
                    return out
                fns.append(step)
            elif s == "map":
                k = self.r.randint(-3, 5)
                op = self.r.choice(["+", "*", "-"])
                v = self.fresh("n")
                f = {"+": lambda x, k=k: wrap(x + k), "*": lambda x, k=k: wrap(x * k), "-": lambda x, k=k: wrap(x - k)}[op]
                kc = f"({k})" if k < 0 else str(k)
                text += f".map(|{v}| {v} {op} {kc})"
                fns.append(lambda xs, f=f: [f(x) for x in xs])
            elif s == "map_fn" and self.on("generic_fn_steps"):
                self.use("generic_fn_steps")
                text += ".map(ident)"
            elif s == "filter":
                k = self.r.randint(-3, 8)
                v = self.fresh("n")
                if self.chance(0.5):
                    text += f".filter(|{v}| {v} > {f'({k})' if k < 0 else k})"
                    fns.append(lambda xs, k=k: [x for x in xs if x > k])
                else:
                    m = self.r.choice([2, 3])
                    text += f".filter(|{v}| {v} % {m} == 0)"
                    fns.append(lambda xs, m=m: [x for x in xs if irem(x, m) == 0])
            elif s in ("take", "skip"):
                k = self.r.randint(0, 4)
                text += f".{s}({k})"
                fns.append((lambda xs, k=k: xs[:k]) if s == "take" else (lambda xs, k=k: xs[k:]))
            elif s == "rev":
                text += ".rev()"
                fns.append(lambda xs: xs[::-1])

        def run(xs):
            for f in fns:
                xs = f(xs)
            return xs
        if fns or text:
            self.use("iterator_chains")
        return src, text, run

    def pieces(self, d, sc):
        """The pieces or characters of a text, counted or filtered."""
        self.use("strings")
        self.use("iterator_chains")
        a = self.gen(STR, d, sc)
        if self.chance(0.5):
            sep = self.r.choice(["-", " ", "a", "o", "ab"])
            src, cut = f'{paren(a.code)}.split("{sep}")', lambda x: x.split(sep)
        else:
            src, cut = f"{paren(a.code)}.chars()", lambda x: list(x)
        v = self.fresh("p")
        if self.chance(0.5):
            return N(f"{src}.count()", lambda x: len(cut(x)), (a,))
        k = self.r.randint(0, 3)
        return N(f"{src}.filter(|{v}| {v}.len() > {k}).count()",
                 lambda x: sum(1 for p in cut(x) if len(p.encode()) > k), (a,))

    def any_all(self, d, sc):
        self.use("iterator_chains")
        src, steps, fn = self.chain(d, sc)
        m = self.r.choice(["any", "all"])
        k = self.r.randint(-2, 6)
        v = self.fresh("n")
        f = (lambda xs: any(x > k for x in fn(xs))) if m == "any" else (lambda xs: all(x > k for x in fn(xs)))
        return N(f"{src.code}{steps}.{m}(|{v}| {v} > {f'({k})' if k < 0 else k})", f, (src,))

    def find_chain(self, d, sc):
        self.use("iterator_chains")
        src, steps, fn = self.chain(d, sc)
        k = self.r.randint(-2, 6)
        v = self.fresh("n")

        def run(xs):
            for x in fn(xs):
                if x > k:
                    return some(x)
            return NONE
        return N(f"{src.code}{steps}.find(|{v}| {v} > {f'({k})' if k < 0 else k})", run, (src,))

    def vec_end(self, et, d, sc):
        src = self.gen(vec(et), d, sc)
        m = self.r.choice(["first", "last"])
        return N(f"{paren(src.code)}.{m}()",
                 lambda xs: (some(xs[0] if m == "first" else xs[-1]) if xs else NONE), (src,))

    def vec_contains(self, d, sc):
        src = self.gen(vec(I64), d, sc)
        x = self.gen(I64, self.depth_limit, sc)
        return N(f"{paren(src.code)}.contains({x.code})", lambda xs, v: v in xs, (src, x))

    def opt_map_closure(self, et, d, sc):
        self.use("closures")
        o = self.gen(opt(et), d, sc)
        v = self.fresh("o")
        body = self.gen(et, self.depth_limit - 1, sc + [(v, et)])
        lam = Lam([(v, et)], body, annotate=False)
        return N(f"{paren(o.code)}.map({lam.code})", lambda ov, f: some(f(ov[1])) if ov[0] == "Some" else ov, (o, lam))

    def opt_map_generic(self, et, d, sc):
        """A generic function given to Option::map."""
        self.use("generic_fn_steps")
        o = self.gen(opt(et), d, sc)
        return N(f"{paren(o.code)}.map(ident)", lambda ov: ov, (o,))

    def generic_value_call(self, t, d, sc):
        """Generic functions as values given to the program's functions."""
        self.use("generic_fn_values")
        x = self.gen(t, d, sc)
        k = self.r.choice(["apply", "twice", "ident", "bound", "then", "then_wrap"])
        if k == "ident":
            return N(f"ident({x.code})", lambda v: v, (x,))
        if k == "then":
            # Nothing but the other argument fixes `ident` here.
            return N(f"then(ident, {x.code})", lambda v: v, (x,))
        if k == "then_wrap":
            dflt = self.gen(t, self.depth_limit, sc)
            return N(f"(then(wrap, {x.code}) ?? {dflt.code})", lambda v, _: v, (x, dflt))
        if k == "bound" and t == I64:
            return Block([("g", None, lit("ident", None))], N(f"g({x.code})", lambda v: v, (x,)))
        if k == "apply":
            f = self.gen(fnt([t], t), d, sc)
            return N(f"apply({f.code}, {x.code})", lambda g, v: g(v), (f, x))
        f = self.gen(fnt([t], t), d, sc)
        return N(f"twice({f.code}, {x.code})", lambda g, v: g(g(v)), (f, x))

    def generic_step(self, t, d, sc):
        """A generic function given to a standard step: the receiver fixes
        its type parameter."""
        self.use("generic_fn_steps")
        k = self.r.choice(["map_fold", "filter_map", "opt"]) if t == I64 else "opt"
        if k == "opt":
            o = self.gen(opt(t), d, sc)
            dflt = self.gen(t, self.depth_limit, sc)
            return N(f"({paren(o.code)}.map(ident) ?? {dflt.code})", lambda v, x: v[1] if v[0] == "Some" else x,
                     (o, dflt))
        src = self.int_vec(d, sc)
        if k == "map_fold":
            return N(f"{paren(src.code)}.iter().map(ident).fold(0, |a, b| a + b)",
                     lambda xs: wrap(sum(xs)), (src,))
        return N(f"{paren(src.code)}.iter().filter_map(wrap).count()", lambda xs: len(xs), (src,))

    def closure_apply(self, t, d, sc):
        x = self.gen(t, d, sc)
        ks = self.vars_of(fnt([t], t), sc)
        if ks and self.chance(0.7):
            # A closure bound by `let`, called.
            self.use("closures")
            k = self.r.choice(ks)
            return N(f"{k}({x.code})", lambda g, v: g(v), (Var(k), x))
        f = self.gen(fnt([t], t), d, sc)
        cands = [fn for fn in self.fns if fn.name.startswith("hof") and fn.params[1][1] == t]
        if cands and self.chance(0.5):
            h = self.r.choice(cands)
            return N(f"{h.path}({f.code}, {x.code})", lambda g, v: h.call(self, [g, v]), (f, x))
        return N(f"apply({f.code}, {x.code})", lambda g, v: g(v), (f, x))

    def enum_rate(self, d, sc):
        e = self.r.choice(self.enums)
        v = self.gen(("enum", e["name"]), d, sc)
        f = e["rate"]
        return N(f"{f.path}({v.code})", lambda x: f.call(self, [x]), (v,))

    def bounded_call(self, d, sc):
        self.use("bounded_generics")
        fs = [f for f in self.fns if getattr(f, "bounded", False)]
        f = self.r.choice(fs)
        tr = f.bounded
        args = []
        for _ in f.params:
            s = self.r.choice(tr.impls)
            args.append(self.struct_lit(s, d, sc))
        return N(f"{f.path}({', '.join(a.code for a in args)})", lambda *xs: f.call(self, list(xs)), tuple(args))

    # -- declarations -----------------------------------------------------------

    def decl_traits(self):
        for ti in range(self.r.randint(1, 2)):
            name = f"Tr{ti}"
            tr = Trait(name, f"tag{ti}", f"val{ti}", f"show{ti}", f"score{ti}")
            self.traits.append(tr)
            k = self.r.randint(1, 4)
            # The default bodies call the required methods on `self`.
            tr.defaults[tr.dflt_s] = SelfCall(self, f'format("{{}}={{}}", self.{tr.tag}(), self.{tr.val}())',
                                              lambda g, sv, tr=tr: f"{g.dispatch(sv, tr.tag)}={g.dispatch(sv, tr.val)}")
            tr.defaults[tr.dflt_i] = SelfCall(self, f"self.{tr.val}() * {k} - {k}",
                                              lambda g, sv, k=k, tr=tr: wrap(g.dispatch(sv, tr.val) * k - k))
            text = [f"trait {name} {{",
                    f"    fn {tr.tag}(&self) -> String;",
                    f"    fn {tr.val}(&self) -> i64;",
                    "",
                    f"    fn {tr.dflt_s}(&self) -> String {{",
                    f'        format("{{}}={{}}", self.{tr.tag}(), self.{tr.val}())',
                    "    }",
                    "",
                    f"    fn {tr.dflt_i}(&self) -> i64 {{",
                    f"        self.{tr.val}() * {k} - {k}",
                    "    }",
                    "}", ""]
            self.where("main.kez").extend(text)

    def decl_structs(self):
        module = None
        if self.on("modules") and self.chance(0.7):
            module = self.r.choice(["shapes", "geo/shapes", "zoo/kinds/animals"])
            self.use("modules")
        for tr in self.traits:
            for si in range(self.r.randint(2, 3)):
                name = f"S{tr.name[2:]}{si}"
                fields = [(f"f{j}", self.r.choice([I64, I64, STR, F64])) for j in range(self.r.randint(1, 3))]
                if not any(ft == I64 for _, ft in fields):
                    fields[0] = ("f0", I64)
                s = Struct(name, fields, tr, module if si > 0 or not self.chance(0.5) else None)
                tr.impls.append(s)
                self.structs.append(s)
        for s in self.structs:
            tr = s.trait
            sc = [(f"self.{fn}", ft) for fn, ft in s.fields]
            old = self.depth_limit
            self.depth_limit = 2
            saved = self.traits
            self.traits = []        # no trait calls inside impls: no recursion through dispatch
            self.in_impls = True
            # A module's impl reaches nothing of the root but the trait:
            # the modules layout has no require cycles.
            body = self.gen if s.module is None else (lambda t, d, sc: self.gen_plain(t, sc))
            val = body(I64, 0, sc)
            tag = body(STR, 0, sc)
            s.methods[tr.val] = val
            s.methods[tr.tag] = tag
            over = None
            if self.chance(0.4):
                over = body(STR, 1, sc)
                s.methods[tr.dflt_s] = over
            self.traits = saved
            self.in_impls = False
            self.depth_limit = old
            rel = "main.kez" if s.module is None else s.module + ".kez"
            fields = "\n".join(f"    pub {fn}: {tname(ft)}," for fn, ft in s.fields)
            lines = [f"{'pub ' if s.module else ''}struct {s.name} {{", fields, "}", "",
                     f"impl {tr.name} for {s.name} {{",
                     f"    fn {tr.tag}(&self) -> String {{", f"        {tag.code}", "    }", "",
                     f"    fn {tr.val}(&self) -> i64 {{", f"        {val.code}", "    }"]
            if over is not None:
                lines += ["", f"    fn {tr.dflt_s}(&self) -> String {{", f"        {over.code}", "    }"]
            lines += ["}", ""]
            if self.chance(0.6):
                # A method of the type's own, beside the trait's. Like the
                # trait's methods it calls no method of any type, so no
                # call goes round in a circle.
                m = f"bump{s.name[1:]}"
                old, saved, self.in_impls = self.depth_limit, self.traits, True
                self.depth_limit, self.traits = 2, []
                sc_n = sc + [("n", I64)]
                b = self.gen_plain(I64, sc_n) if s.module is not None else self.gen(I64, 0, sc_n)
                self.depth_limit, self.traits, self.in_impls = old, saved, False
                s.inherent = (m, b)
                lines += [f"impl {s.name} {{", f"    {'pub ' if s.module else ''}fn {m}(&self, n: i64) -> i64 {{", f"        {b.code}", "    }",
                          "}", ""]
            self.where(rel).extend(lines)
            if s.module is not None:
                self.root_uses.append(f"use {s.module.replace('/', '::')}::{s.name};")

    def decl_generics(self):
        text = ["fn ident<T>(x: T) -> T {", "    x", "}", "",
                "fn wrap<T>(x: T) -> Option<T> {", "    Some(x)", "}", "",
                "fn apply<T>(f: fn(T) -> T, x: T) -> T {", "    f(x)", "}", "",
                "fn twice<T>(f: fn(T) -> T, x: T) -> T {", "    f(f(x))", "}", "",
                "fn then<A, B>(f: fn(A) -> B, x: A) -> B {", "    f(x)", "}", ""]
        if self.on("operator_traits"):
            k = self.r.randint(1, 3)
            self.pt_k = k
            text += ["struct Pt {", "    x: i64,", "    y: i64,", "}", "",
                     "impl Add for Pt {", "    fn add(self, other: Pt) -> Pt {",
                     f"        Pt {{ x: self.x + other.x, y: self.y + other.y * {k} }}", "    }", "}", "",
                     "impl Neg for Pt {", "    fn neg(self) -> Pt {", "        Pt { x: -self.x, y: self.y }", "    }",
                     "}", "",
                     "impl PartialEq for Pt {", "    fn eq(self, other: Pt) -> bool {",
                     "        self.x == other.x", "    }", "}", ""]
        if self.on("generic_structs"):
            text += ["struct Boxed<T> {", "    item: T,", "    count: i64,", "}", "",
                     "impl<T> Boxed<T> {", "    fn get(&self) -> T {", "        self.item", "    }", "",
                     "    fn times(&self) -> i64 {", "        self.count * 2", "    }", "}", ""]
        self.where("main.kez").extend(text)
        if self.on("bounded_generics"):
            for tr in self.traits:
                k = self.r.randint(1, 5)
                f = Fn(f"weigh_{tr.name}", [("x", ("bound", tr.name))], I64)
                f.body = SelfLike(lambda env, tr=tr, k=k: wrap(self.dispatch(env["x"], tr.val) * k))
                f.bounded = tr
                f2 = Fn(f"pair_{tr.name}", [("a", ("bound", tr.name)), ("b", ("bound2", tr.name))], I64)
                f2.body = SelfLike(lambda env, tr=tr: wrap(self.dispatch(env["a"], tr.val) - self.dispatch(env["b"], tr.val)))
                f2.bounded = tr
                self.fns += [f, f2]
                self.where("main.kez").extend([
                    f"fn {f.name}<T: {tr.name}>(x: T) -> i64 {{", f"    x.{tr.val}() * {k}", "}", "",
                    f"fn {f2.name}<A, B>(a: A, b: B) -> i64 where A: {tr.name}, B: {tr.name} {{",
                    f"    a.{tr.val}() - b.{tr.val}()", "}", ""])

    def decl_dyn_fns(self):
        for tr in self.traits:
            d = dyn(tr.name)
            if self.on("dyn_vec"):
                f = Fn(f"total_{tr.name}", [("xs", vec(d))], I64)
                f.body = SelfLike(lambda env, tr=tr: wrap(sum(self.dispatch(x, tr.val) for x in env["xs"])))
                f.features = ("dyn_vec", "iterator_chains")
                self.fns.append(f)
                self.where("main.kez").extend([
                    f"fn {f.name}(xs: Vec<&dyn {tr.name}>) -> i64 {{",
                    f"    xs.iter().map(|x| x.{tr.val}()).fold(0, |a, b| a + b)", "}", ""])
                f = Fn(f"tags_{tr.name}", [("xs", vec(d))], STR)
                f.body = SelfLike(lambda env, tr=tr: "".join(self.dispatch(x, tr.tag) + ";" for x in env["xs"]))
                f.features = ("dyn_vec",)
                self.fns.append(f)
                self.where("main.kez").extend([
                    f"fn {f.name}(xs: Vec<&dyn {tr.name}>) -> String {{",
                    '    let mut out = "";',
                    "    for x in xs.iter() {",
                    f"        out = out + x.{tr.tag}() + \";\";",
                    "    }", "    out", "}", ""])
            # Functions that give trait objects out: their bodies are
            # expressions generated where `&dyn Trait` is the written type.
            self.dyn_maker(tr, d, "make", d, "dyn_return")
            if self.on("dyn_option"):
                self.dyn_maker(tr, opt(d), "maybe", d, "dyn_option")
                f = Fn(f"show_opt_{tr.name}", [("o", opt(d))], STR)
                f.body = SelfLike(lambda env, tr=tr: self.dispatch(env["o"][1], tr.dflt_s) if env["o"][0] == "Some" else "none")
                f.features = ("dyn_option", "traits_defaults")
                self.fns.append(f)
                self.where("main.kez").extend([
                    f"fn {f.name}(o: Option<&dyn {tr.name}>) -> String {{",
                    f'    match o {{ Some(x) => x.{tr.dflt_s}(), None => "none" }}', "}", ""])
            if self.on("dyn_result"):
                self.dyn_maker(tr, res(d), "attempt", d, "dyn_result")
                f = Fn(f"show_res_{tr.name}", [("r", res(d))], I64)
                f.body = SelfLike(lambda env, tr=tr: self.dispatch(env["r"][1], tr.dflt_i) if env["r"][0] == "Ok" else -len(env["r"][1].encode()))
                f.features = ("dyn_result",)
                self.fns.append(f)
                self.where("main.kez").extend([
                    f"fn {f.name}(r: Result<&dyn {tr.name}, String>) -> i64 {{",
                    f"    match r {{ Ok(x) => x.{tr.dflt_i}(), Err(e) => 0 - e.len() }}", "}", ""])
            if self.on("dyn_field"):
                hn = f"Holder{tr.name[2:]}"
                h = Struct(hn, [("item", d), ("weight", I64)], None, None)
                self.structs.append(h)
                f = Fn(f"weigh_holder_{tr.name}", [("h", ("struct", hn))], I64)
                f.body = SelfLike(lambda env, tr=tr: wrap(self.dispatch(env["h"].fields["item"], tr.val) * env["h"].fields["weight"]))
                f.features = ("dyn_field",)
                self.fns.append(f)
                self.where("main.kez").extend([
                    f"struct {hn} {{", f"    item: &dyn {tr.name},", "    weight: i64,", "}", "",
                    f"fn {f.name}(h: {hn}) -> i64 {{", f"    h.item.{tr.val}() * h.weight", "}", ""])

    def dyn_maker(self, tr, ret, base, d, feature):
        f = Fn(f"{base}_{tr.name}", [("k", I64)], ret)
        f.features = (feature,)
        sc = [("k", I64)]
        saved = self.fns
        self.fns = [x for x in self.fns if x.ret != ret]
        old = self.depth_limit
        self.depth_limit = 2
        if ret[0] == "dyn" and self.on("dyn_branch") and len(tr.impls) > 1:
            body = self.dyn_branch(tr, 0, sc)
            f.features = (feature, "dyn_branch")
        elif ret[0] == "opt":
            inner = self.struct_lit(self.r.choice(tr.impls), 1, sc)
            body = If(N("(k > 0)", lambda k: k > 0, (Var("k"),)), N(f"Some({inner.code})", some, (inner,)),
                      lit("None", NONE))
        elif ret[0] == "res":
            inner = self.struct_lit(self.r.choice(tr.impls), 1, sc)
            body = If(N("(k % 2 == 0)", lambda k: irem(k, 2) == 0, (Var("k"),)),
                      N(f"Ok({inner.code})", lambda v: ("Ok", v), (inner,)),
                      N('Err(format("odd {}", k))', lambda k: ("Err", f"odd {k}"), (Var("k"),)))
        else:
            body = self.struct_lit(self.r.choice(tr.impls), 1, sc)
        self.depth_limit = old
        self.fns = saved
        f.body = body
        self.fns.append(f)
        self.where("main.kez").extend([f"fn {f.name}(k: i64) -> {tname(ret)} {{", f"    {body.code}", "}", ""])

    def decl_enums(self):
        if not self.on("nested_enums_guards"):
            return
        module = None
        if self.on("modules") and self.chance(0.5):
            module = self.r.choice(["kinds", "deep/tree/kinds"])
            self.use("modules")
        outer, inner = "Outer", "Inner"
        e = {"name": outer, "inner": inner}
        self.enums.append(e)
        # Arms: some guarded, ending with arms that cover every variant.
        arms = []
        n, s, a, b = "n", "s", "a", "b"
        k1, k2 = self.r.randint(-3, 6), self.r.randint(0, 4)
        arms.append((("var", outer, "P", [("var", inner, "X", [("bind", n)])]),
                     N(f"({n} > {k1})", lambda x: x > k1, (Var(n),)),
                     N(f"({n} * 2)", lambda x: wrap(x * 2), (Var(n),))))
        arms.append((("var", outer, "P", [("var", inner, "X", [("lit", str(k2), k2)])]), None, self.int_lit(100)))
        arms.append((("var", outer, "P", [("var", inner, "X", [("bind", n)])]), None,
                     N(f"({n} - 1)", lambda x: wrap(x - 1), (Var(n),))))
        arms.append((("var", outer, "P", [("var", inner, "Y", [("bind", s)])]),
                     N(f'{s}.starts_with("a")', lambda x: x.startswith("a"), (Var(s),)),
                     N(f"{s}.len()", lambda x: len(x.encode()), (Var(s),))))
        arms.append((("var", outer, "P", [("_",)]), None, self.int_lit(7)))
        arms.append((("var", outer, "Q", [("bind", a), ("bind", b)]),
                     N(f"({a} > {b})", lambda x, y: x > y, (Var(a), Var(b))),
                     N(f"({a} - {b})", lambda x, y: wrap(x - y), (Var(a), Var(b)))))
        arms.append((("var", outer, "Q", [("bind", a), ("_",)]), None, Var(a)))
        arms.append((("var", outer, "R", None), None, self.int_lit(-1)))
        body = Match(Var("e"), arms)
        f = Fn("rate", [("e", ("enum", outer))], I64, body,
               path=f"{module.replace('/', '::')}::rate" if module else "rate")
        f.features = ("nested_enums_guards",)
        e["rate"] = f
        rel = "main.kez" if module is None else module + ".kez"
        p = "pub " if module else ""
        lines = [f"{p}enum {inner} {{", "    X(i64),", "    Y(String),", "    Z,", "}", "",
                 f"{p}enum {outer} {{", f"    P({inner}),", "    Q(i64, i64),", "    R,", "}", "",
                 f"{p}fn rate(e: {outer}) -> i64 {{", "    match e {"]
        for pt, g, bd in arms:
            lines.append(f"        {pat_code(pt)}{' if ' + g.code if g else ''} => {bd.code},")
        lines += ["    }", "}", ""]
        self.where(rel).extend(lines)
        if module:
            path = module.replace("/", "::")
            self.root_uses += [f"use {path}::{outer};", f"use {path}::{inner};"]

    def decl_fns(self):
        """Plain functions over numbers and strings, some in modules, and the
        functions that use `?`."""
        for i in range(self.r.randint(2, 5)):
            ret = self.r.choice([I64, I64, F64, STR, BOOL])
            params = [(f"p{j}", self.r.choice([I64, I64, STR, F64])) for j in range(self.r.randint(1, 3))]
            module = None
            if self.on("modules") and self.chance(0.4):
                module = self.r.choice(["util", "lib/math", "lib/text"])
                self.use("modules")
            name = f"f{i}"
            old = self.depth_limit
            self.depth_limit = 3
            body = self.gen(ret, 0, params) if module is None else self.gen_plain(ret, params)
            self.depth_limit = old
            f = Fn(name, params, ret, body, path=f"{module.replace('/', '::')}::{name}" if module else name)
            rel = "main.kez" if module is None else module + ".kez"
            ps = ", ".join(f"{n}: {tname(t)}" for n, t in params)
            self.where(rel).extend([f"{'pub ' if module else ''}fn {name}({ps}) -> {tname(ret)} {{",
                                    f"    {body.code}", "}", ""])
            self.fns.append(f)
        # One named function of each of these types, so a function value of
        # it can always be given.
        for t, name in ((I64, "inc"), (F64, "halve"), (STR, "shout")):
            old = self.depth_limit
            self.depth_limit = 2
            body = self.gen_plain(t, [("x", t)])
            self.depth_limit = old
            f = Fn(name, [("x", t)], t, body)
            self.fns.append(f)
            self.where("main.kez").extend([f"fn {name}(x: {t}) -> {t} {{", f"    {body.code}", "}", ""])
        # Higher-order functions taking function values.
        for t in (I64, STR):
            name = f"hof_{'int' if t == I64 else 'str'}"
            f = Fn(name, [("g", fnt([t], t)), ("x", t)], t)
            f.body = SelfLike(lambda env: env["g"](env["x"]))
            self.fns.append(f)
            self.where("main.kez").extend([f"fn {name}(g: fn({t}) -> {t}, x: {t}) -> {t} {{", "    g(x)", "}", ""])
        if self.on("try_option"):
            self.try_fn(opt(I64), "try_option")
            # The name `?` read is declared again after it.
            k = self.r.randint(-3, 3)
            f = Fn("shadowed", [("a", I64), ("o", opt(I64))], opt(I64))
            f.body = SelfLike(lambda env, k=k: some(wrap(env["o"][1] * 2 + env["a"] + k))
                              if env["o"][0] == "Some" else NONE)
            f.features = ("try_option",)
            self.fns.append(f)
            self.where("main.kez").extend([
                "fn shadowed(a: i64, o: Option<i64>) -> Option<i64> {", "    let v = o?;",
                f"    let o = a + {k if k >= 0 else f'({k})'};", "    Some(v * 2 + o)", "}", ""])
        if self.on("try_result"):
            self.try_fn(res(I64), "try_result")
        # A `match` on a local that one of its arms changes.
        f = Fn("drain", [("k", I64)], I64)
        f.body = SelfLike(lambda env: wrap(env["k"] + 1) if env["k"] > 0 else 0)
        self.fns.append(f)
        self.where("main.kez").extend([
            "fn drain(k: i64) -> i64 {", "    let mut cur = if k > 0 { Some(k) } else { None };",
            "    match cur {", "        Some(x) => {", "            cur = None;", "            x + 1",
            "        }", "        None => 0,", "    }", "}", ""])

    def gen_plain(self, ret, params):
        """A body for a module function: only numbers, strings and its own
        parameters, so it needs nothing from the root."""
        saved = (self.fns, self.traits, self.structs, self.enums, self.allowed)
        self.fns, self.traits, self.structs, self.enums = [], [], [], []
        self.allowed = self.allowed & {"int_div_rem_negative", "float_arith", "strings", "iterator_chains"}
        try:
            return self.gen(ret, 0, params)
        finally:
            self.fns, self.traits, self.structs, self.enums, self.allowed = saved

    def try_fn(self, rt, feature):
        name = self.fresh("q")
        params = [("a", I64)]
        old = self.depth_limit
        self.depth_limit = 2
        sc = list(params)
        lets = []
        for _ in range(self.r.randint(1, 2)):
            v = self.fresh("t")
            src = self.try_source(rt, sc)
            lets.append((v, None, Try(src)))
            sc.append((v, I64))
        tail_v = self.gen(I64, 1, sc)
        tail = N(f"Some({tail_v.code})", some, (tail_v,)) if rt[0] == "opt" else \
            N(f"Ok({tail_v.code})", lambda v: ("Ok", v), (tail_v,))
        self.depth_limit = old
        body = Block(lets, tail)
        f = Fn(name, params, rt, body)
        f.features = (feature,)
        self.use(feature)
        self.fns.append(f)
        self.where("main.kez").extend([f"fn {name}(a: i64) -> {tname(rt)} {body.code}", ""])

    def try_source(self, rt, sc):
        k = self.r.randint(-2, 6)
        if rt[0] == "opt":
            choices = ["cond", "find"] + (["call"] if any(f.ret == rt for f in self.fns) else [])
            c = self.r.choice(choices)
            if c == "call":
                return self.call_fn(rt, 2, sc)
            if c == "find":
                return self.find_chain(2, sc)
            return If(N(f"(a > {f'({k})' if k < 0 else k})", lambda a: a > k, (Var("a"),)),
                      N("Some(a)", some, (Var("a"),)), lit("None", NONE))
        c = self.r.choice(["cond", "call"] if any(f.ret == rt for f in self.fns) else ["cond"])
        if c == "call":
            return self.call_fn(rt, 2, sc)
        return If(N(f"(a < {f'({k})' if k < 0 else k})", lambda a: a < k, (Var("a"),)),
                  N("Ok(a)", lambda v: ("Ok", v), (Var("a"),)),
                  N('Err(format("no {}", a))', lambda a: ("Err", f"no {a}"), (Var("a"),)))

    # -- the root's statements ----------------------------------------------------

    def emit(self, line):
        self.main.append([line, []])

    def out(self, text):
        """A line the program prints, owed to the statement emitted last."""
        self.main[-1][1].append(text)

    def print_expr(self, e, t, env):
        v = e.ev(env)
        self.emit(f'print("{{}}", {e.code});')
        self.out(show(v, t))

    def stmt(self, env, sc):
        kind = self.r.choice(["print", "print", "print", "let", "let", "for", "map", "dyn_vec", "if_let",
                              "match", "closure_let", "while", "loop", "for_continue", "for_chars"])
        if kind == "print":
            t = self.r.choice(PRIMS)
            self.print_expr(self.gen(t, 0, sc), t, env)
        elif kind == "let":
            t = self.r.choice([I64, STR, F64, BOOL, vec(I64), opt(I64), res(I64)] +
                              [dyn(tr.name) for tr in self.traits] +
                              [vec(dyn(tr.name)) for tr in self.traits if self.on("dyn_vec")] +
                              [opt(dyn(tr.name)) for tr in self.traits if self.on("dyn_option")] +
                              [("struct", s.name) for s in self.structs] +
                              [("enum", e["name"]) for e in self.enums])
            name = self.fresh("v")
            annotate = not (isinstance(t, str)) or self.chance(0.5)
            e = self.gen(t, 0, sc, "let" if annotate else False)
            same = self.vars_of(t, sc)
            if same and self.chance(0.3):
                # The same name again: a new local that shadows the old one,
                # which the initialiser may still read.
                name = self.r.choice(same)
            else:
                sc.append((name, t))
            env[name] = e.ev(env)
            self.emit(f"let {name}{': ' + tname(t) if annotate else ''} = {e.code};")
        elif kind == "for":
            src = self.gen(vec(I64), 1, sc)
            x, acc = self.fresh("x"), self.fresh("acc")
            body = self.gen(I64, 1, sc + [(x, I64), (acc, I64)])
            xs = src.ev(env)
            a = 0
            for v in xs:
                a = body.ev({**env, x: v, acc: a})
            self.emit(f"let mut {acc} = 0;")
            self.emit(f"for {x} in {paren(src.code)}.iter() {{ {acc} = {body.code}; }}")
            self.emit(f'print("{{}}", {acc});')
            self.out(str(a))
            self.use("iterator_chains")
        elif kind == "map" and self.on("hashmap"):
            self.use("hashmap")
            m = self.fresh("hm")
            vt = self.r.choice([I64, STR] + [dyn(tr.name) for tr in self.traits if self.on("dyn_map")])
            if vt[0] == "dyn":
                self.use("dyn_map")
                self.dyn_map(m, next(tr for tr in self.traits if tr.name == vt[1]), env, sc)
                return
            d = {}
            self.emit(f"let mut {m}: HashMap<String, {tname(vt)}> = HashMap::new();")
            for _ in range(self.r.randint(1, 5)):
                k = self.r.choice(WORDS[:6])
                v = self.gen(vt, 1, sc)
                old = d.get(k)
                d[k] = v.ev(env)
                if self.chance(0.4):
                    dflt = self.gen(vt, self.depth_limit, sc)
                    dv = dflt.ev(env)
                    self.emit(f'print("{{}}", {m}.insert("{k}", {v.code}) ?? {dflt.code});')
                    self.out(show(old if old is not None else dv, vt))
                else:
                    self.emit(f'{m}.insert("{k}", {v.code});')
            for _ in range(self.r.randint(1, 4)):
                k = self.r.choice(WORDS[:8])
                op = self.r.choice(["get", "contains_key", "len", "remove"])
                if op == "get":
                    dflt = self.gen(vt, self.depth_limit, sc)
                    self.emit(f'print("{{}}", {m}.get("{k}") ?? {dflt.code});')
                    self.out(show(d[k] if k in d else dflt.ev(env), vt))
                elif op == "contains_key":
                    self.emit(f'print("{{}}", {m}.contains_key("{k}"));')
                    self.out(show(k in d, BOOL))
                elif op == "len":
                    self.emit(f'print("{{}}", {m}.len());')
                    self.out(str(len(d)))
                else:
                    dflt = self.gen(vt, self.depth_limit, sc)
                    self.emit(f'print("{{}}", {m}.remove("{k}") ?? {dflt.code});')
                    self.out(show(d.pop(k) if k in d else dflt.ev(env), vt))
            env[m] = dict(d)
            sc.append((m, ("map", vt)))
        elif kind == "dyn_vec" and self.traits:
            tr = self.r.choice(self.traits)
            v = self.fresh("objs")
            self.use("dyn_vec")
            self.emit(f"let mut {v}: Vec<&dyn {tr.name}> = [];")
            items = []
            for _ in range(self.r.randint(1, 4)):
                e = self.gen(dyn(tr.name), 1, sc, True)
                items.append(e.ev(env))
                self.emit(f"{v}.push({e.code});")
            m = self.r.choice([tr.tag, tr.val, tr.dflt_s, tr.dflt_i])
            t = I64 if m in (tr.val, tr.dflt_i) else STR
            if m in (tr.dflt_s, tr.dflt_i):
                self.use("traits_defaults")
            x = self.fresh("o")
            self.emit(f"for {x} in {v}.iter() {{ print(\"{{}}\", {x}.{m}()); }}")
            for it in items:
                self.out(show(self.dispatch(it, m), t))
            env[v] = items
            sc.append((v, vec(dyn(tr.name))))
        elif kind == "if_let":
            o = self.gen(opt(I64), 1, sc)
            x = self.fresh("y")
            a = self.gen(STR, 1, sc + [(x, I64)])
            b = self.gen(STR, 1, sc)
            ov = o.ev(env)
            self.emit(f"if let Some({x}) = {o.code} {{ print(\"{{}}\", {a.code}); }} else {{ print(\"{{}}\", {b.code}); }}")
            self.out(a.ev({**env, x: ov[1]}) if ov[0] == "Some" else b.ev(env))
        elif kind == "match" and self.enums:
            self.print_expr(self.enum_rate(1, sc), I64, env)
        elif kind == "for_continue":
            # `continue` out of a `let` initialiser, over a fused chain.
            self.use("iterator_chains")
            src, steps, fn = self.chain(1, sc)
            x, acc = self.fresh("x"), self.fresh("acc")
            m = self.r.choice([2, 3])
            k = self.r.randint(-2, 5)
            self.emit(f"let mut {acc} = 0;")
            self.emit(f"for {x} in {src.code}{steps} {{ let y = match {x} % {m} {{ 0 => {{ continue; }} r => r * {x}, }}; "
                      f"if {x} > {k if k >= 0 else f'({k})'} {{ continue; }} let z = y + 1; {acc} = {acc} + z; }}")
            a = 0
            for v in fn(src.ev(env)):
                r = irem(v, m)
                if r == 0:
                    continue
                if v > k:
                    continue
                a = wrap(a + wrap(r * v) + 1)
            self.emit(f'print("{{}}", {acc});')
            self.out(str(a))
        elif kind == "for_chars" and self.on("strings"):
            self.use("strings")
            text = self.gen(STR, 1, sc)
            out, c = self.fresh("out"), self.fresh("ch")
            sep = self.r.choice(["split", "chars"])
            src = f'{paren(text.code)}.split(" ")' if sep == "split" else f"{paren(text.code)}.chars()"
            self.emit(f'let mut {out} = "";')
            self.emit(f'for {c} in {src} {{ if {c} == "a" {{ continue; }} {out} = {out} + {c} + "|"; }}')
            self.emit(f'print("{{}}", {out});')
            tv = text.ev(env)
            pieces = tv.split(" ") if sep == "split" else list(tv)
            self.out("".join(p + "|" for p in pieces if p != "a"))
        elif kind == "while":
            # A counted loop that changes outer locals.
            i, acc = self.fresh("i"), self.fresh("acc")
            n = self.r.randint(0, 5)
            step = self.r.choice([-3, -1, 2, 5])
            a = 0
            for k in range(n):
                a = wrap(a + step * k)
            self.emit(f"let mut {i} = 0;")
            self.emit(f"let mut {acc} = 0;")
            self.emit(f"while {i} < {n} {{ {acc} = {acc} + {step if step > 0 else f'({step})'} * {i}; {i} += 1; }}")
            self.emit(f'print("{{}} {{}}", {i}, {acc});')
            self.out(f"{n} {a}")
        elif kind == "loop":
            # `break` with a value out of a `loop`, and `continue`.
            i = self.fresh("i")
            limit = self.r.randint(1, 9)
            skip = self.r.choice([2, 3])
            t = self.r.choice([I64, STR])
            val = self.gen(t, 1, sc + [(i, I64)])
            self.emit(f"let mut {i} = 0;")
            self.emit(f"let {i}b = loop {{ {i} += 1; if {i} % {skip} == 0 {{ continue; }} "
                      f"if {i} >= {limit} {{ break {val.code}; }} }};")
            k = 0
            while True:
                k += 1
                if k % skip == 0:
                    continue
                if k >= limit:
                    break
            self.emit(f'print("{{}}", {i}b);')
            self.out(show(val.ev({**env, i: k}), t))
            env[f"{i}b"] = val.ev({**env, i: k})
            env[i] = k
        elif kind == "closure_let" and self.on("closures"):
            t = self.r.choice([I64, STR])
            name = self.fresh("k")
            f = self.closure((t,), t, 1, sc)
            env[name] = f.ev(env)
            sc.append((name, fnt([t], t)))
            self.emit(f"let {name} = {f.code};")
            x = self.gen(t, 1, sc)
            self.print_expr(N(f"{name}({x.code})", lambda g, v: g(v), (Var(name), x)), t, env)
        else:
            t = self.r.choice(PRIMS)
            self.print_expr(self.gen(t, 0, sc), t, env)

    def dyn_map(self, m, tr, env, sc):
        """A map of trait objects, read through `?.`."""
        self.emit(f"let mut {m}: HashMap<String, &dyn {tr.name}> = HashMap::new();")
        d = {}
        for _ in range(self.r.randint(1, 4)):
            k = self.r.choice(WORDS[:6])
            v = self.gen(dyn(tr.name), 1, sc)
            d[k] = v.ev(env)
            self.emit(f'{m}.insert("{k}", {v.code});')
        for _ in range(self.r.randint(1, 4)):
            k = self.r.choice(WORDS[:8])
            op = self.r.choice(["get", "get", "remove", "len"])
            if op == "len":
                self.emit(f'print("{{}}", {m}.len());')
                self.out(str(len(d)))
            elif op == "get":
                meth = self.r.choice([tr.tag, tr.dflt_s])
                self.emit(f'print("{{}}", {m}.get("{k}")?.{meth}() ?? "none");')
                self.out(self.dispatch(d[k], meth) if k in d else "none")
            else:
                self.emit(f'print("{{}}", {m}.remove("{k}")?.{tr.val}() ?? (-1));')
                self.out(str(self.dispatch(d.pop(k), tr.val)) if k in d else "-1")

    def program(self, statements=None):
        self.decl_traits()
        self.decl_structs()
        self.decl_generics()
        self.decl_enums()
        self.decl_fns()
        self.decl_dyn_fns()
        env, sc = {}, []
        for _ in range(statements or self.r.randint(12, 24)):
            self.stmt(env, sc)
        files = {}
        for rel, lines in self.files.items():
            files[rel] = "\n".join(lines) + "\n"
        header = f"// Generated valid program, seed {self.seed}.\n"
        uses = "\n".join(sorted(set(self.root_uses)))
        self.decls = header + (uses + "\n\n" if uses else "") + files.get("main.kez", "")
        files["main.kez"] = self.decls + "".join(line + "\n" for line, _ in self.main)
        return files, "".join(o + "\n" for _, outs in self.main for o in outs)


class SelfCall:
    """A default method body: its text, and its value from the receiver."""

    def __init__(self, g, code, fn):
        self.g, self.code, self.fn = g, code, fn

    def ev(self, env):
        return self.fn(self.g, env["self"])


class SelfLike:
    """A declared body whose value the generator states directly."""

    def __init__(self, fn):
        self.fn = fn
        self.code = ""

    def ev(self, env):
        return self.fn(env)


def fill(tmpl, parts):
    out = []
    pieces = tmpl.split("{}")
    for j, p in enumerate(pieces):
        out.append(p)
        if j < len(parts):
            out.append(parts[j])
    return "".join(out)


def paren(code):
    if code.isidentifier():
        return code
    if code.startswith("(") and matching_close(code) == len(code) - 1:
        return code
    if code.startswith("[") and matching_close(code) == len(code) - 1:
        return code
    if code.startswith('"') and code.count('"') == 2 and code.endswith('"'):
        return code
    return f"({code})"


def matching_close(code):
    depth = 0
    instr = False
    for i, c in enumerate(code):
        if c == '"':
            instr = not instr
        if instr:
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                return i
    return -1


def make(seed, features=None, statements=None, keep_gen=False):
    g = Gen(seed, features)
    files, expected = g.program(statements)
    if keep_gen:
        return files, expected, g.used, g
    return files, expected, g.used



def write_program(out, files, expected):
    """Writes a program's files (relative path to text) and its expected
    output into the directory `out`, as an e2e run program is laid out."""
    for rel, text in files.items():
        path = os.path.join(out, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    with open(os.path.join(out, "expected.stdout"), "w") as f:
        f.write(expected)

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--seed", type=int, required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    files, expected, used = make(args.seed)
    write_program(args.out, files, expected)
    print(" ".join(sorted(used)))


if __name__ == "__main__":
    sys.exit(main())
