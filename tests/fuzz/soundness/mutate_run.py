#!/usr/bin/env python3
"""Soundness fuzzing: a program kezc builds must not fail in Lua with a type
error, since such a failure means the checker let a wrong program through.

Seeds are the programs under tests/e2e/run and examples. Each mutant takes
one seed, changes one to three tokens of one of its files (identifiers
swapped, a literal of another type, arguments swapped, a `?` or `&`
deleted, a field or method renamed to another of the program, `Some(...)`
added or taken away), is built with kezc in a fresh directory and, when it
builds, run under lua5.4. Reported: Lua type errors, generated Lua that does
not load, kezc crashing or aborting, and kezc taking longer than 5 s.

Runs until --seconds have passed; findings go to --out, one directory each,
with the mutant's files and what went wrong. Not part of the test suite:

  tests/fuzz/soundness/mutate_run.py --kezc build/compiler/driver/kezc \
      --seconds 3600 --seed 1 --out /tmp/soundness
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


def mutate_once(rng, prog, toks):
    """Applies one mutation to toks in place; returns its description or None."""
    sig = significant(toks)
    if not sig:
        return None
    kind = rng.choice(
        ["swap_idents", "literal", "swap_args", "delete_sigil", "field", "method", "some", "some",
         "replace_ident"]
    )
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


def mutant(rng, prog):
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


def classify(kezc, std, work, files):
    for rel, text in files.items():
        path = os.path.join(work, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(text)
    rc, _, err, took = run([kezc, "build", "main.kez", "-o", "out.lua"], work, 20)
    if rc is None or took > 5:
        return "slow", f"kezc took {took:.1f}s", None
    if rc < 0 or rc > 1:
        return "crash", f"kezc exit {rc}: {err[-2000:]}", None
    if rc == 1:
        return "refused", None, None
    rc, _, err, _ = run(["luac5.4", "-p", "out.lua"], work, 20)
    if rc != 0:
        return "luasyntax", err[-2000:], None
    env = dict(os.environ, LUA_PATH=f"{std}/?.lua;;")
    rc, _, err, _ = run(["lua5.4", "-e", "table.create = table.create or function() return {} end",
                         "out.lua"], work, 5, env)
    if rc is None:
        return "luatimeout", None, None
    if rc != 0:
        first = err.strip().splitlines()[0] if err.strip() else ""
        for phrase in LUA_TYPE_ERRORS:
            if phrase in first:
                return "luatype", err[-3000:], first
        return "luapanic", None, first
    return "ran", None, None


def seeds():
    out = []
    for base in ("tests/e2e/run", "examples"):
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kezc", required=True)
    ap.add_argument("--seconds", type=float, default=600)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    kezc = os.path.abspath(a.kezc)
    std = os.path.join(REPO, "common/resources/std")
    os.makedirs(a.out, exist_ok=True)
    rng = random.Random(a.seed)
    progs = seeds()
    counts = {}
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
        if kind in ("luatype", "luasyntax", "crash", "slow"):
            sig = key or (detail or "")[:200]
            sig = re.sub(r"out\.lua:\d+", "out.lua:N", sig)
            tag = hashlib.sha1(f"{kind}{sig}{prog.root}".encode()).hexdigest()[:10]
            if tag in seen:
                continue
            seen.add(tag)
            d = os.path.join(a.out, f"{kind}-{tag}")
            os.makedirs(d, exist_ok=True)
            for r, text in files.items():
                p = os.path.join(d, r)
                os.makedirs(os.path.dirname(p), exist_ok=True)
                with open(p, "w", encoding="utf-8", errors="surrogateescape") as f:
                    f.write(text)
            with open(os.path.join(d, "FINDING.txt"), "w") as f:
                f.write(f"seed {os.path.relpath(prog.root, REPO)}\nfile {rel}\nmutations {done}\n{detail}\n")
            print(f"[{n}] {kind} {os.path.relpath(prog.root, REPO)} {done}: {sig}", flush=True)
        if n % 200 == 0:
            print(f"[{n}] {json.dumps(counts, sort_keys=True)}", flush=True)
    print(f"total {n} {json.dumps(counts, sort_keys=True)}", flush=True)
    with open(os.path.join(a.out, f"counts-{a.seed}.json"), "w") as f:
        json.dump({"mutants": n, "counts": counts}, f, sort_keys=True)


if __name__ == "__main__":
    sys.exit(main())
