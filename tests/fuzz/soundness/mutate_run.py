#!/usr/bin/env python3
"""Soundness fuzzing: a program kezc builds must not fail in Lua with a type
error, since such a failure means the checker let a wrong program through.

Seeds are the programs under tests/e2e/run, examples and seeds/ beside this
driver (module files that use each other, generic code over trait objects,
templates, impls of generic traits). Each mutant takes
one seed, changes one to three tokens of one of its files (identifiers
swapped, a literal of another type, arguments swapped, a `?` or `&`
deleted, a field or method renamed to another of the program, `Some(...)`
added or taken away; a type in a signature made a trait object or a type
parameter of its function, `i64` and `f64` swapped, a float literal
written as an integer, `.clone()` or `.to_string()` appended to a value or
a bound replaced, a bound's trait argument changed, a format template's
placeholders changed, a function, method or standard function put where a
value or a type goes, a value called). A program of several files also
gets edits at a definition whose users are in other files: a `pub` item
renamed or made private, a parameter added to or taken from a function, a
field or variant renamed, a `use` path misspelt, a module file moved to a
misspelt name. The mutant is built with
kezc in a fresh directory and, when it builds, run under lua5.4. A mutant
that runs as a bundle is built again with `--emit modules` and run from its
root file: the two layouts must print the same and end alike.
Reported: Lua type errors, generated Lua that does not load, kezc crashing
or aborting, kezc taking longer than 5 s, and layouts that disagree.

Runs until --seconds have passed; findings go to --out, one directory each,
with the mutant's files and what went wrong. Not part of the test suite:

  tests/fuzz/soundness/mutate_run.py --kezc build/compiler/driver/kezc \
      --seconds 3600 --seed 1 --out /tmp/soundness

With --replay, no mutant: each program under seeds/ goes through the same
checks as it is, and must build in both layouts and run to the same output
and a clean end in both. The test suite runs this through server_agree.py
--replay, which also holds the editor to kezc on each seed. A replay has no
time verdicts: a run counts as hung only after HANG_GUARD seconds.

  tests/fuzz/soundness/mutate_run.py --kezc build/compiler/driver/kezc --replay
"""
import argparse
import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
SEEDS = os.path.join(REPO, "tests", "fuzz", "soundness", "seeds")

# How long a replay waits on kezc or a Lua run before taking it for hung.
HANG_GUARD = 120

LUA_TYPE_ERRORS = (
    "attempt to call",
    "attempt to index",
    "attempt to perform arithmetic on",
    "attempt to compare",
    "attempt to concatenate",
    "attempt to get length of",
    "bad argument",
    "number has no integer representation",
)

KEYWORDS = {
    "fn", "let", "mut", "if", "else", "while", "for", "in", "loop", "break",
    "continue", "return", "match", "struct", "enum", "trait", "impl", "use",
    "pub", "mod", "extern", "where", "as", "self", "Self", "true", "false",
    "type", "const", "annotation", "crate", "super",
}

TOKEN_RE = re.compile(
    r"""
    (?P<ws>\s+)
  | (?P<comment>//[^\n]*|/\*(?:.|\n)*?\*/)
  | (?P<lua>lua!\s*\{)
  | (?P<string>"(?:\\.|[^"\\])*")
  | (?P<char>'(?:\\.|[^'\\])')
  | (?P<float>\d[\d_]*\.\d[\d_]*(?:[eE][+-]?\d+)?)
  | (?P<int>0x[0-9a-fA-F_]+|\d[\d_]*)
  | (?P<ident>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<punct>::|->|=>|\?\?|\.\.=|\.\.|==|!=|<=|>=|&&|\|\||[-+*/%<>=!&|^.,;:(){}\[\]?@#~$])
  | (?P<other>.)
    """,
    re.VERBOSE,
)


def tokenize(text):
    """Tokens as [kind, text]; a raw Lua block is one opaque token."""
    tokens = []
    pos = 0
    while pos < len(text):
        m = TOKEN_RE.match(text, pos)
        kind = m.lastgroup
        if kind == "lua":
            depth = 1
            end = m.end()
            while end < len(text) and depth:
                if text[end] == "{":
                    depth += 1
                elif text[end] == "}":
                    depth -= 1
                end += 1
            tokens.append(["lua", text[pos:end]])
            pos = end
            continue
        tokens.append([kind, m.group(0)])
        pos = m.end()
    return tokens


def significant(tokens):
    return [i for i, t in enumerate(tokens) if t[0] not in ("ws", "comment")]


def next_sig(tokens, sig, k, step=1):
    j = k + step
    return sig[j] if 0 <= j < len(sig) else None


LITERALS = ["0", "1", "-3", "2.5", '"x"', '""', "true", "false", "()", "None", "[]", "'c'", "Some(1)"]


class Program:
    def __init__(self, root):
        self.root = root
        self.files = {}
        for dirpath, _, names in os.walk(root):
            for name in names:
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                with open(path, encoding="utf-8", errors="surrogateescape") as f:
                    self.files[rel] = f.read()
        self.kez = sorted(r for r in self.files if r.endswith(".kez"))
        fields, methods, idents = set(), set(), set()
        for rel in self.kez:
            toks = tokenize(self.files[rel])
            sig = significant(toks)
            for k, i in enumerate(sig):
                t = toks[i]
                if t[0] != "ident" or t[1] in KEYWORDS:
                    continue
                idents.add(t[1])
                prev = next_sig(toks, sig, k, -1)
                nxt = next_sig(toks, sig, k, 1)
                if prev is not None and toks[prev][1] == ".":
                    if nxt is not None and toks[nxt][1] == "(":
                        methods.add(t[1])
                    else:
                        fields.add(t[1])
                elif prev is not None and toks[prev][1] == "fn":
                    methods.add(t[1])
                elif nxt is not None and toks[nxt][1] == ":" and (
                    prev is not None and toks[prev][1] in ("{", ",", "pub")
                ):
                    fields.add(t[1])
        self.fields = sorted(fields)
        self.methods = sorted(methods)
        self.idents = sorted(idents)
        self.idents_of = {rel: {t[1] for t in tokenize(self.files[rel]) if t[0] == "ident"} for rel in self.kez}
        traits, types = set(), set()
        for rel in self.kez:
            toks = tokenize(self.files[rel])
            sig = significant(toks)
            for k in range(len(sig) - 1):
                word, name = toks[sig[k]][1], toks[sig[k + 1]]
                if name[0] == "ident" and word == "trait":
                    traits.add(name[1])
                elif name[0] == "ident" and word in ("struct", "enum"):
                    types.add(name[1])
        self.traits = sorted(traits)
        self.types = sorted(types)
        # Paths that name functions and methods, for the mutations that put
        # a function where a value goes.
        paths = set()
        for rel in self.kez:
            toks = tokenize(self.files[rel])
            sig = significant(toks)
            owner = None
            for k in range(len(sig) - 1):
                word, name = toks[sig[k]][1], toks[sig[k + 1]]
                if word == "impl":
                    j = k + 1
                    while j < len(sig) and toks[sig[j]][1] != "{":
                        j += 1
                    names = [toks[sig[i]][1] for i in range(k + 1, j) if toks[sig[i]][0] == "ident"
                             and toks[sig[i]][1] in self.types]
                    owner = names[-1] if names else None
                elif word == "fn" and name[0] == "ident":
                    paths.add(name[1])
                    if owner:
                        paths.add(f"{owner}::{name[1]}")
        self.function_paths = sorted(paths)


def replace_token(rng, toks, cands, choices, describe):
    """Puts one of choices in place of one of the tokens at cands; the
    description describe(old, new) gives, or None when nothing changed."""
    if not cands or not choices:
        return None
    a = rng.choice(cands)
    new = rng.choice(choices)
    old = toks[a][1]
    if new == old:
        return None
    toks[a][1] = new
    return describe(old, new)


def bracket_group(toks, sig, open_k):
    """For the bracket opening at sig[open_k]: the parts between the commas
    at its top level, as (first, past) positions in sig, and the position of
    its closing bracket, or None when it does not close."""
    depth = 0
    parts = []
    start = open_k + 1
    for k in range(open_k, len(sig)):
        t = toks[sig[k]][1]
        if t in ("(", "[", "{"):
            depth += 1
        elif t in (")", "]", "}"):
            depth -= 1
            if depth == 0:
                parts.append((start, k))
                return parts, k
        elif t == "," and depth == 1:
            parts.append((start, k))
            start = k + 1
    return parts, None


SCALAR_TYPES = ["i64", "f64", "String", "bool"]
TYPE_BEFORE = (":", "->", "<", "&", ",", "(")


def type_positions(toks, sig, prog, lo=0, hi=None):
    """Positions in sig, between lo and hi, of the names that stand where a
    type is written: a scalar or a type of the program after `:`, `->`,
    `<` or `&`, or a type argument after a comma."""
    hi = len(sig) if hi is None else hi
    out = []
    for k in range(max(lo, 1), hi):
        t = toks[sig[k]]
        if t[0] != "ident" or not (t[1] in SCALAR_TYPES or t[1] in prog.types):
            continue
        if toks[sig[k - 1]][1] in TYPE_BEFORE:
            out.append(k)
    return out


def generic_functions(toks, sig):
    """(type parameter names, first and past position in sig of the whole
    function) for every `fn name<...>` with a body."""
    out = []
    for k in range(len(sig) - 2):
        if toks[sig[k]][1] != "fn" or toks[sig[k + 2]][1] != "<":
            continue
        params, depth, j = [], 0, k + 2
        while j < len(sig):
            t = toks[sig[j]][1]
            if t == "<":
                depth += 1
            elif t == ">":
                depth -= 1
                if depth == 0:
                    break
            elif depth == 1 and toks[sig[j]][0] == "ident" and toks[sig[j - 1]][1] in ("<", ","):
                params.append(t)
            j += 1
        body = next((b for b in range(j, len(sig)) if toks[sig[b]][1] in ("{", ";")), None)
        if not params or body is None or toks[sig[body]][1] != "{":
            continue
        _, close = bracket_group(toks, sig, body)
        if close is not None:
            out.append((params, k, close + 1))
    return out


# Functions named as values whose types the checker must know or refuse:
# standard methods taking their receiver first, variadic functions, and the
# constructors.
STANDARD_FUNCTION_VALUES = ["print", "format", "Vec::len", "Vec::push", "Vec::get", "String::len", "String::split",
                            "String::contains", "HashMap::get", "HashMap::insert", "Option::unwrap",
                            "Result::unwrap_or", "Iter::count", "Some", "Ok"]
CALL_SUFFIXES = ["(1)", '("x")', "()", "(1, 2)"]

TEMPLATE_PLACEHOLDERS = ["{name}", "{0}", "{1}", "{:.2}", "{:>5}", "{:?}", "{{}}", "{} {}", "", "{}{}", "{x_y}"]


def put_function_path(toks, sig, cands, rng, prog, label):
    """Writes a standard or program function path over one of `cands`."""
    if not cands:
        return None
    k = rng.choice(cands)
    new = rng.choice(STANDARD_FUNCTION_VALUES + prog.function_paths)
    old = toks[sig[k]][1]
    toks[sig[k]][1] = new
    return f"{label} {old} -> {new}"


def mutate_generic(rng, prog, toks, sig, kind):
    """The mutations of generic code, trait objects, numbers, bounds and
    templates; returns a description or None."""
    if kind == "dyn_type":
        if not prog.traits:
            return None
        cands = type_positions(toks, sig, prog)
        if not cands:
            return None
        k = rng.choice(cands)
        trait = rng.choice(prog.traits)
        old = toks[sig[k]][1]
        toks[sig[k]][1] = f"dyn {trait}" if toks[sig[k - 1]][1] == "&" else f"&dyn {trait}"
        return f"type {old} -> dyn {trait}"
    if kind == "type_param":
        fns = generic_functions(toks, sig)
        if not fns:
            return None
        params, lo, hi = rng.choice(fns)
        concrete = type_positions(toks, sig, prog, lo, hi)
        own = [k for k in range(lo, hi) if toks[sig[k]][1] in params and toks[sig[k - 1]][1] in TYPE_BEFORE
               and toks[sig[k - 1]][1] != "<"]
        if concrete and (not own or rng.random() < 0.5):
            k = rng.choice(concrete)
            new = rng.choice(params)
        elif own:
            k = rng.choice(own)
            new = rng.choice(SCALAR_TYPES + prog.types)
        else:
            return None
        old = toks[sig[k]][1]
        if old == new:
            return None
        toks[sig[k]][1] = new
        return f"generic type {old} -> {new}"
    if kind == "num_type":
        cands = [i for i in sig if toks[i][1] in ("i64", "f64")]
        if not cands:
            return None
        a = rng.choice(cands)
        old = toks[a][1]
        toks[a][1] = "f64" if old == "i64" else "i64"
        return f"number type {old} -> {toks[a][1]}"
    if kind == "float_int":
        cands = [i for i in sig if toks[i][0] == "float" and "." in toks[i][1]]
        if not cands:
            return None
        a = rng.choice(cands)
        old = toks[a][1]
        toks[a][1] = old.split(".")[0]
        return f"float {old} -> {toks[a][1]}"
    if kind == "bound_method":
        cands = [k for k in range(1, len(sig) - 1) if toks[sig[k]][0] == "ident"
                 and toks[sig[k]][1] not in KEYWORDS
                 and toks[sig[k - 1]][1] not in (".", "fn", "let", "mut", ":", "->", "struct", "enum", "trait",
                                                  "impl", "use", "mod", "::", "for")
                 and toks[sig[k + 1]][1] in (")", ",", ";", "}", "+", "==")]
        if not cands:
            return None
        k = rng.choice(cands)
        call = rng.choice([".clone()", ".to_string()"])
        toks[sig[k]][1] += call
        return f"append {call} to {toks[sig[k]][1][:-len(call)]}"
    if kind == "bound":
        fns = generic_functions(toks, sig)
        if not fns:
            return None
        params, lo, hi = rng.choice(fns)
        cands = [k for k in range(lo + 1, hi - 2) if toks[sig[k]][1] in params and toks[sig[k + 1]][1] == ":"
                 and toks[sig[k - 1]][1] in ("<", ",", "where")]
        cands = [k + 2 for k in cands if toks[sig[k + 2]][0] == "ident"]
        if not cands:
            return None
        k = rng.choice(cands)
        new = rng.choice(["Clone", "ToString", "PartialEq", "Add", "Div", "Neg", "PartialOrd", "Copy"] + prog.traits)
        old = toks[sig[k]][1]
        if old == new:
            return None
        toks[sig[k]][1] = new
        return f"bound {old} -> {new}"
    if kind == "trait_arg":
        # A bound's or an impl's trait argument made another type: the bound
        # must then fail at the calls whose types implement it otherwise.
        cands = [k for k in range(2, len(sig) - 1) if toks[sig[k - 1]][1] == "<"
                 and toks[sig[k - 2]][1] in prog.traits and toks[sig[k]][0] == "ident"]
        if not cands:
            return None
        k = rng.choice(cands)
        new = rng.choice(SCALAR_TYPES + prog.types)
        old = toks[sig[k]][1]
        if old == new:
            return None
        toks[sig[k]][1] = new
        return f"trait argument {old} -> {new}"
    if kind == "fn_type":
        # A function or method path where a type is written.
        cands = type_positions(toks, sig, prog)
        return put_function_path(toks, sig, cands, rng, prog, "function-type")
    if kind == "fn_value":
        # A function where a value goes: an argument, a `let` initialiser.
        cands = [k for k in range(1, len(sig) - 1) if toks[sig[k]][0] == "ident"
                 and toks[sig[k]][1] not in KEYWORDS
                 and toks[sig[k - 1]][1] in ("(", ",", "=")
                 and toks[sig[k + 1]][1] in (")", ",", ";")]
        return put_function_path(toks, sig, cands, rng, prog, "value")
    if kind == "call_value":
        # A value called as if it were a function.
        cands = [k for k in range(1, len(sig) - 1) if toks[sig[k]][0] == "ident"
                 and toks[sig[k]][1] not in KEYWORDS
                 and toks[sig[k - 1]][1] not in (".", "fn", "let", "mut", ":", "->", "struct", "enum", "trait",
                                                  "impl", "use", "mod", "::", "for", "<")
                 and toks[sig[k + 1]][1] in (")", ",", ";", "}", "+", "==", ".")]
        if not cands:
            return None
        k = rng.choice(cands)
        call = rng.choice(CALL_SUFFIXES)
        toks[sig[k]][1] += call
        return f"call {toks[sig[k]][1]}"
    if kind == "template":
        cands = [i for i in sig if toks[i][0] == "string" and "{" in toks[i][1]]
        if not cands:
            return None
        a = rng.choice(cands)
        old = toks[a][1]
        spots = [m.start() for m in re.finditer(r"\{\}|\{:\?\}", old)]
        new_text = rng.choice(TEMPLATE_PLACEHOLDERS)
        if spots:
            at = rng.choice(spots)
            width = 2 if old.startswith("{}", at) else 4
            toks[a][1] = old[:at] + new_text + old[at + width:]
        else:
            toks[a][1] = old[:-1] + new_text + '"'
        return f"template {old} -> {toks[a][1]}"
    return None


def mutate_once(rng, prog, toks):
    """Applies one mutation to toks in place; returns its description or None."""
    sig = significant(toks)
    if not sig:
        return None
    kind = rng.choice(
        ["swap_idents", "literal", "swap_args", "delete_sigil", "field", "method", "some", "some",
         "replace_ident", "dyn_type", "type_param", "type_param", "num_type", "float_int", "bound_method",
         "bound", "template", "template", "fn_value", "fn_value", "call_value", "trait_arg", "fn_type"]
    )
    if kind in ("dyn_type", "type_param", "num_type", "float_int", "bound_method", "bound", "template", "fn_value",
                "call_value", "trait_arg", "fn_type"):
        return mutate_generic(rng, prog, toks, sig, kind)
    if kind == "swap_idents":
        ids = [i for i in sig if toks[i][0] == "ident" and toks[i][1] not in KEYWORDS]
        if len(ids) < 2:
            return None
        a, b = rng.sample(ids, 2)
        if toks[a][1] == toks[b][1]:
            return None
        toks[a][1], toks[b][1] = toks[b][1], toks[a][1]
        return f"swap {toks[b][1]} <-> {toks[a][1]}"
    if kind == "replace_ident":
        ids = [i for i in sig if toks[i][0] == "ident" and toks[i][1] not in KEYWORDS]
        return replace_token(rng, toks, ids, prog.idents, lambda old, new: f"ident {old} -> {new}")
    if kind == "literal":
        lits = [i for i in sig if toks[i][0] in ("int", "float", "string", "char")
                or toks[i][1] in ("true", "false", "None")]
        return replace_token(rng, toks, lits, LITERALS, lambda old, new: f"literal {old} -> {new}")
    if kind == "swap_args":
        opens = [k for k, i in enumerate(sig) if toks[i][1] == "(" and k > 0
                 and toks[sig[k - 1]][0] == "ident"]
        if not opens:
            return None
        args, _ = bracket_group(toks, sig, rng.choice(opens))
        args = [a for a in args if a[1] > a[0]]
        if len(args) < 2:
            return None
        (a0, a1), (b0, b1) = sorted(rng.sample(args, 2))
        first = [toks[i][:] for i in range(sig[a0], sig[a1 - 1] + 1)]
        second = [toks[i][:] for i in range(sig[b0], sig[b1 - 1] + 1)]
        lo, hi = sig[a0], sig[a1 - 1] + 1
        lo2, hi2 = sig[b0], sig[b1 - 1] + 1
        toks[lo2:hi2] = first
        toks[lo:hi] = second
        return "swap arguments"
    if kind == "delete_sigil":
        cands = [i for i in sig if toks[i][1] in ("?", "&")]
        if not cands:
            return None
        a = rng.choice(cands)
        old = toks[a][1]
        toks[a][1] = ""
        return f"delete {old}"
    if kind in ("field", "method"):
        pool = prog.fields if kind == "field" else prog.methods
        cands = []
        for k, i in enumerate(sig):
            if toks[i][0] != "ident" or k == 0 or toks[sig[k - 1]][1] != ".":
                continue
            call = k + 1 < len(sig) and toks[sig[k + 1]][1] == "("
            if call == (kind == "method"):
                cands.append(i)
        if len(pool) < 2:
            return None
        return replace_token(rng, toks, cands, pool, lambda old, new: f"{kind} .{old} -> .{new}")
    if kind == "some":
        somes = [k for k, i in enumerate(sig) if toks[i][1] == "Some" and k + 1 < len(sig)
                 and toks[sig[k + 1]][1] == "("]
        if somes and rng.random() < 0.5:
            k = rng.choice(somes)
            _, close = bracket_group(toks, sig, k + 1)
            if close is not None:
                toks[sig[close]][1] = ""
            toks[sig[k]][1] = ""
            toks[sig[k + 1]][1] = ""
            return "unwrap Some"
        atoms = [i for i in sig if toks[i][0] in ("int", "float", "string", "ident")
                 and toks[i][1] not in KEYWORDS]
        if not atoms:
            return None
        a = rng.choice(atoms)
        old = toks[a][1]
        toks[a][1] = f"Some({old})"
        return f"wrap Some({old})"
    return None


ITEM_WORDS = ("fn", "struct", "enum", "trait")
PARAM_TYPES = ["i64", "String", "bool", "f64"]


def typo(rng, name):
    """A near miss of name, as a hand slips: a letter dropped, doubled or
    swapped with the next, or an `s` added."""
    at = rng.randrange(len(name))
    way = rng.choice(["drop", "double", "swap", "plural"])
    if way == "drop" and len(name) > 1:
        new = name[:at] + name[at + 1:]
    elif way == "swap" and at + 1 < len(name):
        new = name[:at] + name[at + 1] + name[at] + name[at + 2:]
    elif way == "double":
        new = name[:at + 1] + name[at:]
    else:
        new = name + "s"
    if new == name or not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", new) or new in KEYWORDS:
        return name + "_x"
    return new


def item_names(toks, sig):
    """(position in sig of the name, the word before it, position of its
    `pub` or None) of every fn, struct, enum and trait, methods included."""
    out = []
    for k in range(len(sig) - 1):
        word = toks[sig[k]][1]
        if word not in ITEM_WORDS or toks[sig[k + 1]][0] != "ident":
            continue
        pub = k - 1 if k > 0 and toks[sig[k - 1]][1] == "pub" else None
        out.append((k + 1, word, pub))
    return out


def members(toks, sig):
    """Positions in sig of the names of struct fields and enum variants at
    their definitions."""
    out = []
    for k in range(len(sig) - 2):
        if toks[sig[k]][1] not in ("struct", "enum") or toks[sig[k + 1]][0] != "ident":
            continue
        body = next((b for b in range(k + 2, len(sig)) if toks[sig[b]][1] in ("{", ";", "(")), None)
        if body is None or toks[sig[body]][1] != "{":
            continue
        parts, close = bracket_group(toks, sig, body)
        if close is None:
            continue
        for first, past in parts:
            if first < past and toks[sig[first]][1] == "pub":
                first += 1
            if first < past and toks[sig[first]][0] == "ident" and toks[sig[first]][1] not in KEYWORDS:
                out.append(first)
    return out


def used_elsewhere(prog, rel, name):
    return any(name in prog.idents_of[r] for r in prog.kez if r != rel)


def cross_file_mutation(rng, prog, rel, toks):
    """One edit at a definition whose users sit in other files: a `pub`
    item renamed or made private, a parameter added to or taken from a
    function, a field or variant renamed, a `use` path misspelt. Returns a
    description or None."""
    sig = significant(toks)
    kind = rng.choice(["pub_rename", "pub_rename", "pub_drop", "params", "params", "member_rename",
                       "use_path"])
    items = item_names(toks, sig)
    if kind == "pub_rename":
        cands = [k for k, _, pub in items if pub is not None]
        wanted = [k for k in cands if used_elsewhere(prog, rel, toks[sig[k]][1])]
        if not (wanted or cands):
            return None
        k = rng.choice(wanted or cands)
        old = toks[sig[k]][1]
        others = [n for n in prog.idents if n != old and n[:1].isupper() == old[:1].isupper()]
        new = rng.choice(others) if others and rng.random() < 0.3 else typo(rng, old)
        toks[sig[k]][1] = new
        return f"pub_rename {old} -> {new} at its definition in {rel}"
    if kind == "pub_drop":
        cands = [(k, pub) for k, _, pub in items if pub is not None]
        cands += [(k, k - 1) for k in members(toks, sig) if toks[sig[k - 1]][1] == "pub"]
        if not cands:
            return None
        k, pub = rng.choice(cands)
        toks[sig[pub]][1] = ""
        return f"pub_drop {toks[sig[k]][1]} in {rel}"
    if kind == "params":
        fns = [k for k, word, pub in items if word == "fn" and k + 1 < len(sig)]
        public = [k for k, word, pub in items if word == "fn" and pub is not None and k + 1 < len(sig)]
        if public and rng.random() < 0.75:
            fns = public
        opens = []
        for k in fns:
            j = k + 1
            if toks[sig[j]][1] == "<":
                depth = 0
                while j < len(sig):
                    depth += {"<": 1, ">": -1}.get(toks[sig[j]][1], 0)
                    j += 1
                    if depth == 0:
                        break
            if j < len(sig) and toks[sig[j]][1] == "(":
                opens.append((k, j))
        if not opens:
            return None
        k, j = rng.choice(opens)
        parts, close = bracket_group(toks, sig, j)
        if close is None:
            return None
        params = [(a, b) for a, b in parts if b > a]
        name = toks[sig[k]][1]
        takeable = [(a, b) for a, b in params if toks[sig[b - 1]][1] != "self"]
        if takeable and rng.random() < 0.5:
            a, b = takeable[-1] if rng.random() < 0.7 else rng.choice(takeable)
            # The comma before the parameter goes with it, else the one after.
            lo = a - 1 if toks[sig[a - 1]][1] == "," else a
            hi = b + 1 if lo == a and toks[sig[b]][1] == "," else b
            dropped = "".join(toks[sig[i]][1] for i in range(a, b) if toks[sig[i]][1])
            for i in range(lo, hi):
                toks[sig[i]][1] = ""
            return f"params {name} loses `{dropped}` in {rel}"
        extra = f"extra: {rng.choice(PARAM_TYPES + prog.types)}"
        toks[sig[close]][1] = (", " if params else "") + extra + ")"
        return f"params {name} gains `{extra}` in {rel}"
    if kind == "member_rename":
        cands = members(toks, sig)
        if not cands:
            return None
        k = rng.choice(cands)
        old = toks[sig[k]][1]
        toks[sig[k]][1] = new = typo(rng, old)
        return f"member_rename {old} -> {new} at its definition in {rel}"
    if kind == "use_path":
        cands = []
        for k in range(len(sig) - 1):
            if toks[sig[k]][1] != "use":
                continue
            j = k + 1
            while j < len(sig) and toks[sig[j]][1] != ";":
                if toks[sig[j]][0] == "ident" and toks[sig[j]][1] not in KEYWORDS and toks[sig[j - 1]][1] != "as":
                    cands.append(j)
                j += 1
        if not cands:
            return None
        k = rng.choice(cands)
        old = toks[sig[k]][1]
        toks[sig[k]][1] = new = typo(rng, old)
        return f"use_path {old} -> {new} in {rel}"
    return None


def module_rename(rng, prog):
    """A module file moved to a misspelt name, so every path through it
    breaks: (new rel, files, description) or None."""
    cands = [r for r in prog.kez if r != "main.kez"]
    if not cands:
        return None
    rel = rng.choice(cands)
    head, stem = os.path.split(rel[:-len(".kez")])
    new_rel = os.path.join(head, typo(rng, stem) + ".kez")
    if new_rel in prog.files:
        return None
    files = dict(prog.files)
    files[new_rel] = files.pop(rel)
    return new_rel, files, [f"module_rename {rel} -> {new_rel}"]


def cross_file_mutant(rng, prog):
    if rng.random() < 0.15:
        return module_rename(rng, prog)
    rel = rng.choice(prog.kez)
    toks = tokenize(prog.files[rel])
    for _ in range(4):
        done = cross_file_mutation(rng, prog, rel, toks)
        if done:
            files = dict(prog.files)
            files[rel] = "".join(t[1] for t in toks)
            return rel, files, [done]
    return None


def mutant(rng, prog):
    # A program of several files also gets edits whose errors land in the
    # files that use what was edited; one of one file draws as it always did.
    if len(prog.kez) > 1 and rng.random() < 0.35:
        return cross_file_mutant(rng, prog)
    rel = rng.choice(prog.kez)
    toks = tokenize(prog.files[rel])
    done = []
    want = rng.choice([1, 1, 1, 2, 2, 3])
    for _ in range(want * 4):
        d = mutate_once(rng, prog, toks)
        if d:
            done.append(d)
        if len(done) >= want:
            break
    if not done:
        return None
    files = dict(prog.files)
    files[rel] = "".join(t[1] for t in toks)
    return rel, files, done


def run(cmd, cwd, timeout, env=None):
    start = time.monotonic()
    try:
        p = subprocess.run(cmd, cwd=cwd, capture_output=True, timeout=timeout, env=env)
        return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace"), \
            time.monotonic() - start
    except subprocess.TimeoutExpired as e:
        return None, (e.stdout or b"").decode(errors="replace"), (e.stderr or b"").decode(errors="replace"), \
            time.monotonic() - start


LUA_PLACE = re.compile(r"[\w./-]+\.lua:\d+: ")
ADDRESS = re.compile(r"0x[0-9a-fA-F]+")


def run_lua(std, lua_file, cwd, timeout=5):
    env = dict(os.environ, LUA_PATH=f"{std}/?.lua;;")
    return run(["lua5.4", "-e", "table.create = table.create or function() return {} end", lua_file], cwd, timeout,
               env)


def ending(rc, err):
    """How a run ended, without the file and line its error names: the two
    layouts put the same statement at different places."""
    if rc == 0:
        return "ok"
    first = err.strip().splitlines()[0] if err.strip() else ""
    return f"exit {rc}: {ADDRESS.sub('0x?', LUA_PLACE.sub('', first))}"


def write_files(work, files):
    for rel, text in files.items():
        path = os.path.join(work, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(text)


def classify(kezc, std, work, files, replay=False):
    """(kind, detail, key) of one mutant. A mutant whose bundle runs, well
    or into a panic, is built and run as modules too. A replay judges no
    time, only a hang."""
    write_files(work, files)
    build_limit, slow, lua_limit = (HANG_GUARD, HANG_GUARD, HANG_GUARD) if replay else (20, 5, 5)
    rc, _, err, took = run([kezc, "build", "main.kez", "-o", "out.lua"], work, build_limit)
    if rc is None or took > slow:
        return "slow", f"kezc took {took:.1f}s", None
    if rc < 0 or rc > 1:
        return "crash", f"kezc exit {rc}: {err[-2000:]}", None
    if rc == 1:
        return "refused", None, None
    rc, _, err, _ = run(["luac5.4", "-p", "out.lua"], work, build_limit)
    if rc != 0:
        return "luasyntax", err[-2000:], None
    rc, out, err, _ = run_lua(std, "out.lua", work, lua_limit)
    if rc is None:
        return "luatimeout", None, None
    kind, key = "ran", None
    if rc != 0:
        first = err.strip().splitlines()[0] if err.strip() else ""
        for phrase in LUA_TYPE_ERRORS:
            if phrase in first:
                return "luatype", err[-3000:], first
        kind, key = "luapanic", first
    return layouts_agree(kezc, std, work, kind, key, out, ending(rc, err), (build_limit, slow, lua_limit))


def layouts_agree(kezc, std, work, kind, key, bundle_out, bundle_end, limits):
    """The bundle's kind when the modules layout prints and ends the same;
    otherwise what differs."""
    build_limit, slow, lua_limit = limits
    mods = os.path.join(work, "mods")
    rc, _, err, took = run([kezc, "build", "main.kez", "--emit", "modules", "--out-dir", "mods"], work, build_limit)
    if rc is None or took > slow:
        return "slow", f"kezc --emit modules took {took:.1f}s", None
    if rc < 0 or rc > 1:
        return "crash", f"kezc --emit modules exit {rc}: {err[-2000:]}", None
    if rc == 1:
        # Require cycles and modules inside a file have no modules layout;
        # the refusal is the driver's and names them.
        return kind + "+modules_refused", err.strip(), key
    rc, out, err, _ = run_lua(std, "main.lua", mods, lua_limit)
    if rc is None:
        return kind + "+modules_timeout", None, key
    modules_end = ending(rc, err)
    if ADDRESS.sub("0x?", out) == ADDRESS.sub("0x?", bundle_out) and modules_end == bundle_end:
        return kind, None, key
    detail = (f"bundle ended {bundle_end!r}, modules ended {modules_end!r}\n"
              f"--- bundle stdout\n{bundle_out[-1500:]}\n--- modules stdout\n{out[-1500:]}\n--- modules stderr\n"
              f"{err[-1500:]}")
    if modules_end != bundle_end:
        differs = modules_end
    else:
        differs = next((f"line {i}: {a!r} / {b!r}" for i, (a, b) in
                        enumerate(zip(bundle_out.splitlines(), out.splitlines())) if a != b),
                       "output length")
    return "layouts", detail, differs


def seeds():
    out = []
    for base in ("tests/e2e/run", "examples", "tests/fuzz/soundness/seeds"):
        for name in sorted(os.listdir(os.path.join(REPO, base))):
            d = os.path.join(REPO, base, name)
            if not os.path.isfile(os.path.join(d, "main.kez")):
                continue
            prog = Program(d)
            # Raw Lua and externs are trusted, not checked: a mutant that
            # breaks them says nothing about the checker.
            if any(re.search(r"lua!|\bextern\b", prog.files[r]) for r in prog.kez):
                continue
            # Lua's string functions take their arguments unchecked as well.
            if name == "lua_string_functions":
                continue
            out.append(prog)
    return out


def seed_programs():
    """The programs under seeds/, in name order; a replay of none fails."""
    progs = [Program(os.path.join(SEEDS, name)) for name in sorted(os.listdir(SEEDS))
             if os.path.isfile(os.path.join(SEEDS, name, "main.kez"))]
    if not progs:
        raise SystemExit(f"no seed programs under {SEEDS}")
    return progs


# The one refusal of the modules layout a seed may meet: modules that
# import each other cannot be Lua modules that require each other.
REQUIRE_CYCLE = "modules output cannot lower cyclic Lua require dependency"


def replay_seed(kezc, std, prog):
    """(None, what was checked) when the seed builds and runs to a clean end
    and, unless its modules require each other, builds as modules and runs
    alike; else (what happened to it, None)."""
    work = tempfile.mkdtemp(prefix="kez-sound-")
    try:
        kind, detail, key = classify(kezc, std, work, prog.files, replay=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if kind == "ran":
        return None, "both layouts ran alike"
    if kind == "ran+modules_refused" and REQUIRE_CYCLE in (detail or ""):
        return None, "the bundle ran; the modules layout refused the require cycle"
    return f"{kind}: {key or ''}\n{detail or ''}".rstrip(), None


def replay(kezc, std):
    failed = 0
    for prog in seed_programs():
        name = os.path.relpath(prog.root, REPO)
        problem, checked = replay_seed(kezc, std, prog)
        print(f"{name}: {checked if problem is None else problem}", flush=True)
        failed += problem is not None
    return 1 if failed else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kezc", required=True)
    ap.add_argument("--seconds", type=float, default=600)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--out")
    ap.add_argument("--replay", action="store_true", help="check the seeds as they are instead of mutants")
    a = ap.parse_args()
    kezc = os.path.abspath(a.kezc)
    std = os.path.join(REPO, "common/resources/std")
    if a.replay:
        return replay(kezc, std)
    if not a.out:
        ap.error("--out is needed unless --replay")
    os.makedirs(a.out, exist_ok=True)
    rng = random.Random(a.seed)
    progs = seeds()
    counts = {}
    by_mutation = {}
    seen = set()
    end = time.monotonic() + a.seconds
    n = 0
    while time.monotonic() < end:
        prog = rng.choice(progs)
        m = mutant(rng, prog)
        if m is None:
            continue
        rel, files, done = m
        n += 1
        work = tempfile.mkdtemp(prefix="kez-sound-")
        try:
            kind, detail, key = classify(kezc, std, work, files)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        counts[kind] = counts.get(kind, 0) + 1
        # What each kind of mutation led to, named by its description's
        # first word: whether the new ones get past the checker at all.
        for name in sorted({d.split()[0] for d in done}):
            row = by_mutation.setdefault(name, {})
            row[kind] = row.get(kind, 0) + 1
        if kind in ("luatype", "luasyntax", "crash", "slow", "layouts"):
            sig = key or (detail or "")[:200]
            sig = re.sub(r"out\.lua:\d+", "out.lua:N", sig)
            tag = hashlib.sha1(f"{kind}{sig}{prog.root}".encode()).hexdigest()[:10]
            if tag not in seen:
                seen.add(tag)
                keep_finding(a.out, kind, tag, prog, rel, files, done, detail)
                print(f"[{n}] {kind} {os.path.relpath(prog.root, REPO)} {done}: {sig}", flush=True)
        if n % 200 == 0:
            print(f"[{n}] {json.dumps(counts, sort_keys=True)}", flush=True)
    print(f"total {n} {json.dumps(counts, sort_keys=True)}", flush=True)
    for name, row in sorted(by_mutation.items()):
        print(f"  {name}: {json.dumps(row, sort_keys=True)}", flush=True)
    with open(os.path.join(a.out, f"counts-{a.seed}.json"), "w") as f:
        json.dump({"mutants": n, "counts": counts, "by_mutation": by_mutation}, f, sort_keys=True)


def keep_finding(out, kind, tag, prog, rel, files, done, detail):
    d = os.path.join(out, f"{kind}-{tag}")
    os.makedirs(d, exist_ok=True)
    for r, text in files.items():
        p = os.path.join(d, r)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(text)
    with open(os.path.join(d, "FINDING.txt"), "w") as f:
        f.write(f"seed {os.path.relpath(prog.root, REPO)}\nfile {rel}\nmutations {done}\n{detail}\n")


if __name__ == "__main__":
    sys.exit(main())
