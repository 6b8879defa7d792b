#!/usr/bin/env python3
"""Holds kezc and the editor to the valid programs of generate.py.

Each program is built with kezc as one bundle and as modules
(`--emit modules --out-dir`), both are run under lua5.4, and each must print
exactly the lines the generator computed. With --server, the program is also
opened in a real kez-lsp (the soundness driver's session: the program's
directory as the workspace, every file opened) and no file may carry an
error. Anything else is a finding, kept under --out with the program, what
was expected and what came instead.

  tests/fuzz/valid/check.py --kezc build/compiler/driver/kezc \
      --server build/server/lsp/kez-lsp --seeds 1:40          # a fixed slice
  tests/fuzz/valid/check.py ... --seconds 1200 --seed-base 100000 --out /tmp/valid

The closing line counts the programs and the findings; the exit status is 1
when there is any finding.
"""
import argparse
import collections
import json
import os
import re
import shutil
import sys
import tempfile
import time

# Nothing is written into the source tree.
sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "soundness"))
import generate  # noqa: E402
import mutate_run  # noqa: E402
import server_agree  # noqa: E402

REPO = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
STD = os.path.join(REPO, "common", "resources", "std")


PLACE = re.compile(r"^(kezc: )?[\w./-]+\.kez(:\d+)*: ")
NAMES = re.compile(r"\b(S|Tr|Holder)\d+\b")


def messages(err):
    """kezc's distinct messages, without their places, the generated type
    names made alike so one fault gives one key."""
    out = []
    for line in err.splitlines():
        line = NAMES.sub(lambda m: m.group(1) + "#", PLACE.sub("", line.strip()))
        if line and line not in out:
            out.append(line)
    return out or ["(no message)"]


def first_error(err):
    return messages(err)[0] if err.strip() else ""


def check_one(kezc, server, seed, features, work):
    """(stats of this program, [finding dicts])."""
    files, expected, used = generate.make(seed, features)
    for rel, text in files.items():
        path = os.path.join(work, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    stats = {"used": used, "bundle": False, "modules": False, "right": False, "server_errors": 0}
    findings = []
    outputs = {}
    for layout, cmd, root, entry in (
            ("bundle", [kezc, "build", "main.kez", "-o", "out.lua"], work, "out.lua"),
            ("modules", [kezc, "build", "main.kez", "--emit", "modules", "--out-dir", "mods"],
             os.path.join(work, "mods"), "main.lua")):
        rc, _, err, took = mutate_run.run(cmd, work, 60)
        if rc != 0:
            for m in messages(err) if rc == 1 else [first_error(err)]:
                findings.append({"kind": f"refused_{layout}" if rc == 1 else f"kezc_failed_{layout}",
                                 "key": m, "detail": err[-4000:]})
            continue
        stats[layout] = True
        rc, out, err, _ = mutate_run.run_lua(STD, entry, root)
        outputs[layout] = out
        if rc != 0 or out != expected:
            findings.append({"kind": f"wrong_output_{layout}",
                             "key": first_error(err) if rc != 0 else first_difference(expected, out),
                             "detail": f"exit {rc}\n--- stderr\n{err[-2000:]}\n--- stdout\n{out[-4000:]}"})
    stats["right"] = all(outputs.get(k) == expected for k in ("bundle", "modules"))
    if server:
        rels = sorted(files)
        # A server that did not settle in time is asked once more: on a
        # busy machine the first session can run out of time.
        for _ in range(2):
            verdict, problem = server_agree.server_verdict(server, work, rels)
            if verdict is not None:
                break
        if verdict is None:
            findings.append({"kind": "server_unsettled", "key": problem.splitlines()[0], "detail": problem})
        else:
            errors = [(rel, d) for rel in rels for d in verdict.get(rel, []) if d.get("severity") == 1]
            stats["server_errors"] = len(errors)
            detail = "\n".join(f"{r}:{e['range']['start']['line'] + 1}: {e.get('message')}" for r, e in errors)
            for m in messages("\n".join(e.get("message", "").splitlines()[0] for _, e in errors)) if errors else []:
                findings.append({"kind": "server_error", "key": m, "detail": detail})
    for f in findings:
        f["files"], f["expected"], f["seed"] = files, expected, seed
    return stats, findings


def first_difference(expected, got):
    e, g = expected.splitlines(), got.splitlines()
    for i, (a, b) in enumerate(zip(e, g)):
        if a != b:
            return f"line {i + 1}: expected {a!r}, got {b!r}"
    return f"{len(e)} lines expected, {len(g)} printed"


def keep(out, finding):
    tag = f"{finding['kind']}-{finding['seed']}"
    d = os.path.join(out, tag)
    shutil.rmtree(d, ignore_errors=True)
    for rel, text in finding["files"].items():
        path = os.path.join(d, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    with open(os.path.join(d, "expected.stdout"), "w") as f:
        f.write(finding["expected"])
    with open(os.path.join(d, "finding.txt"), "w") as f:
        f.write(f"{finding['kind']}: {finding['key']}\n{finding['detail']}\n")
    return d


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--kezc", required=True)
    ap.add_argument("--server")
    ap.add_argument("--seeds", help="A:B, the seeds from A up to B-1")
    ap.add_argument("--seconds", type=float, help="run from --seed-base on until this much time has passed")
    ap.add_argument("--seed-base", type=int, default=1)
    ap.add_argument("--without", default="", help="features left out, comma separated")
    ap.add_argument("--out", help="where findings are kept")
    ap.add_argument("--stats", help="a JSON file the counts are written to")
    args = ap.parse_args()
    args.kezc = os.path.abspath(args.kezc)
    args.server = os.path.abspath(args.server) if args.server else None
    features = [f for f in generate.FEATURES if f not in set(filter(None, args.without.split(",")))]
    if args.seeds:
        a, b = (int(x) for x in args.seeds.split(":"))
        seeds = iter(range(a, b))
    else:
        seeds = iter(range(args.seed_base, 1 << 62))
    deadline = time.monotonic() + args.seconds if args.seconds else None
    counts = collections.Counter()
    feature_counts = collections.Counter()
    kinds = collections.Counter()
    keys = collections.Counter()
    shown = set()
    for seed in seeds:
        if deadline is not None and time.monotonic() > deadline:
            break
        work = tempfile.mkdtemp(prefix="kez-valid-")
        try:
            stats, findings = check_one(args.kezc, args.server, seed, features, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        counts["programs"] += 1
        feature_counts.update(stats["used"])
        counts["built_bundle"] += stats["bundle"]
        counts["built_modules"] += stats["modules"]
        counts["printed_right"] += stats["right"]
        counts["server_errors"] += stats["server_errors"] > 0
        counts["with_findings"] += bool(findings)
        for f in findings:
            kinds[f["kind"]] += 1
            keys[(f["kind"], f["key"])] += 1
            if (f["kind"], f["key"]) not in shown:
                shown.add((f["kind"], f["key"]))
                where = keep(args.out, f) if args.out else None
                print(f"seed {seed}: {f['kind']}: {f['key']}" + (f" (kept in {where})" if where else ""))
                if not args.out:
                    print(f["detail"][:1500])
    print("programs using each feature:")
    for name in generate.FEATURES:
        print(f"  {name:24} {feature_counts[name]}")
    print("findings by kind: " + (", ".join(f"{k} {n}" for k, n in sorted(kinds.items())) or "none"))
    for (kind, key), n in sorted(keys.items(), key=lambda x: -x[1]):
        print(f"  {n:5}  {kind}: {key}")
    if args.stats:
        with open(args.stats, "w") as f:
            json.dump({"counts": counts, "features": feature_counts, "kinds": kinds,
                       "keys": {f"{k}: {m}": n for (k, m), n in keys.items()}}, f, indent=1)
    ok = counts["programs"] - counts["with_findings"]
    print(f"programs {counts['programs']}, built as a bundle {counts['built_bundle']}, as modules "
          f"{counts['built_modules']}, printed right {counts['printed_right']}, with server errors "
          f"{counts['server_errors']}")
    print(f"valid programs: {ok} passed, {counts['with_findings']} failed")
    return 1 if counts["with_findings"] or not counts["programs"] else 0


if __name__ == "__main__":
    sys.exit(main())
