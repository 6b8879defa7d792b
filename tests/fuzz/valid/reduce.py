#!/usr/bin/env python3
"""Makes a finding of check.py small: the generated program of one seed
loses root statements and declarations, one at a time, while kezc still
refuses it with the same message (--message), or while it still builds and
prints other than expected (--wrong-output). Statements that change a list
or a map are kept in the second mode, since the lines expected after them
depend on them. Writes the smallest program found, with the lines it must
print, to --out.

  tests/fuzz/valid/reduce.py --kezc build/compiler/driver/kezc --seed 5 \
      --message '`if` and `else` have incompatible types' --out /tmp/small

A program of joins.py kept by check.py is made small with --dir instead of
--seed; --accepted keeps an ill-typed one that kezc builds (--keep names
its changed side).
"""
import argparse
import os
import re
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check  # noqa: E402
import generate  # noqa: E402
import mutate_run  # noqa: E402

MUTATES = re.compile(r"^\w+\.(insert|push|remove|set|pop)\(|\.(insert|remove)\(")


def items(text):
    """Top-level items of a declaration text: runs of lines from depth 0
    back to depth 0, blank lines at depth 0 between them."""
    out, cur, depth = [], [], 0
    for line in text.splitlines():
        if depth == 0 and not line.strip():
            if cur:
                out.append("\n".join(cur))
                cur = []
            continue
        cur.append(line)
        depth += line.count("{") - line.count("}")
    if cur:
        out.append("\n".join(cur))
    return out


class Shape:
    def __init__(self, files, gen):
        root = gen.decls
        self.units = {rel: items(text) for rel, text in files.items() if rel != "main.kez"}
        self.units["main.kez"] = items(root)
        self.stmts = [(line, list(outs)) for line, outs in gen.main]

    def files(self, drop_units=(), drop_stmts=()):
        out = {}
        for rel, its in self.units.items():
            kept = [t for i, t in enumerate(its) if (rel, i) not in drop_units]
            out[rel] = "\n\n".join(kept) + "\n"
        out["main.kez"] += "".join(line + "\n" for i, (line, _) in enumerate(self.stmts) if i not in drop_stmts)
        expected = "".join(o + "\n" for i, (_, outs) in enumerate(self.stmts) if i not in drop_stmts for o in outs)
        return out, expected


def verdict(kezc, files, expected, message, allowed=None):
    work = tempfile.mkdtemp(prefix="kez-reduce-")
    try:
        for rel, text in files.items():
            path = os.path.join(work, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        rc, _, err, _ = mutate_run.run([kezc, "build", "main.kez", "-o", "out.lua"], work, 60)
        if message is not None:
            # The finding stays, no new refusal comes, and the program
            # still prints something: a run program is made of it.
            got = check.messages(err)
            return rc == 1 and any(message in m for m in got) and bool(expected.strip()) and \
                (allowed is None or set(got) <= allowed)
        if rc != 0:
            return False
        rc, out, _, _ = mutate_run.run_lua(check.STD, "out.lua", work)
        return out != expected
    finally:
        shutil.rmtree(work, ignore_errors=True)


def root_groups(text):
    """The root statements of a program of joins.py, each a run of lines
    from depth 0 back to depth 0."""
    out, cur, depth = [], [], 0
    for line in text.splitlines():
        if depth == 0 and not line.strip():
            continue
        cur.append(line)
        depth += line.count("{") + line.count("(") + line.count("[") - \
            line.count("}") - line.count(")") - line.count("]")
        if depth == 0:
            out.append("\n".join(cur))
            cur = []
    if cur:
        out.append("\n".join(cur))
    return out


def reduce_dir(kezc, src, out, message, wrong_output, accepted, keep):
    """A kept finding of check.py (a directory with main.kez and
    expected.stdout) made small: its items and root statements dropped one
    at a time while it still shows the finding. Each root `print` owes one
    line of the expected output. accepted: kezc still builds the program
    and the statements matching keep (the changed side) stay."""
    main = open(os.path.join(src, "main.kez")).read()
    expected = open(os.path.join(src, "expected.stdout")).read().splitlines()
    others = {}
    for base, _, names in os.walk(src):
        for n in names:
            rel = os.path.relpath(os.path.join(base, n), src)
            if n.endswith(".kez") and rel != "main.kez":
                others[rel] = open(os.path.join(base, n)).read()
    lines = main.splitlines()
    first_stmt = next(i for i, l in enumerate(lines) if l.startswith("let ") or l.startswith("print("))
    decl_items = items("\n".join(lines[:first_stmt]))
    stmts = root_groups("\n".join(lines[first_stmt:]))
    owed, k = [], 0
    for st in stmts:
        n = 1 if st.startswith("print(") else 0
        owed.append(expected[k:k + n])
        k += n
    units = [("d", i) for i in range(len(decl_items))] + [("s", i) for i in range(len(stmts))]

    def text(drop):
        d = [t for i, t in enumerate(decl_items) if ("d", i) not in drop]
        st = [t for i, t in enumerate(stmts) if ("s", i) not in drop]
        exp = [x for i, o in enumerate(owed) if ("s", i) not in drop for x in o]
        return "\n\n".join(d) + "\n\n" + "\n".join(st) + "\n", "".join(x + "\n" for x in exp)

    def shows(drop):
        m, exp = text(drop)
        files = dict(others, **{"main.kez": m})
        if keep and not re.search(keep, m):
            return False
        if accepted:
            work = tempfile.mkdtemp(prefix="kez-reduce-")
            try:
                check.write_files(work, files)
                return mutate_run.run([kezc, "build", "main.kez", "-o", "out.lua"], work, 60)[0] == 0
            finally:
                shutil.rmtree(work, ignore_errors=True)
        return verdict(kezc, files, exp, None if wrong_output else message)

    drop = set()
    if not shows(drop):
        print("the program does not show the finding")
        return 1
    changed = True
    while changed:
        changed = False
        for u in reversed(units):
            if u not in drop and shows(drop | {u}):
                drop.add(u)
                changed = True
    m, exp = text(drop)
    shutil.rmtree(out, ignore_errors=True)
    used = {rel: t for rel, t in others.items() if t.strip()}
    generate.write_program(out, dict(used, **{"main.kez": m}), exp)
    print(f"kept {len(units) - len(drop)} of {len(units)} items and statements")
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--kezc", required=True)
    ap.add_argument("--seed", type=int)
    ap.add_argument("--dir", help="a program kept by check.py (joins.py's) to make small instead")
    ap.add_argument("--accepted", action="store_true", help="with --dir: kezc builds it though it must not")
    ap.add_argument("--without", default="")
    ap.add_argument("--message", help="a part of the refusal to keep")
    ap.add_argument("--wrong-output", action="store_true")
    ap.add_argument("--keep", help="root statements matching this are kept")
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    kezc = os.path.abspath(args.kezc)
    if args.dir:
        return reduce_dir(kezc, args.dir, args.out, args.message, args.wrong_output, args.accepted, args.keep)
    features = [f for f in generate.FEATURES if f not in set(filter(None, args.without.split(",")))]
    files, expected, _, gen = generate.make(args.seed, features, keep_gen=True)
    shape = Shape(files, gen)
    message = None if args.wrong_output else args.message
    drop_units, drop_stmts = set(), set()
    if not verdict(kezc, *shape.files(), message):
        print("the program does not show the finding")
        return 1
    allowed = None
    if message is not None:
        work = tempfile.mkdtemp(prefix="kez-reduce-")
        try:
            for rel, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(work, rel)), exist_ok=True)
                with open(os.path.join(work, rel), "w") as f:
                    f.write(text)
            allowed = set(check.messages(mutate_run.run([kezc, "build", "main.kez", "-o", "out.lua"], work, 60)[2]))
        finally:
            shutil.rmtree(work, ignore_errors=True)
    changed = True
    while changed:
        changed = False
        for i in reversed(range(len(shape.stmts))):
            if i in drop_stmts or (args.wrong_output and MUTATES.search(shape.stmts[i][0])) or \
                    (args.keep and re.search(args.keep, shape.stmts[i][0])):
                continue
            if verdict(kezc, *shape.files(drop_units, drop_stmts | {i}), message, allowed):
                drop_stmts.add(i)
                changed = True
        for rel, its in shape.units.items():
            for i in reversed(range(len(its))):
                if (rel, i) in drop_units:
                    continue
                if verdict(kezc, *shape.files(drop_units | {(rel, i)}, drop_stmts), message, allowed):
                    drop_units.add((rel, i))
                    changed = True
    files, expected = shape.files(drop_units, drop_stmts)
    shutil.rmtree(args.out, ignore_errors=True)
    # A module the reduction emptied is left out.
    generate.write_program(args.out, {rel: text for rel, text in files.items() if text.strip()}, expected)
    print(f"kept {len(shape.stmts) - len(drop_stmts)} of {len(shape.stmts)} statements, "
          f"{sum(len(v) for v in shape.units.values()) - len(drop_units)} declarations")
    return 0


if __name__ == "__main__":
    sys.exit(main())
