#!/usr/bin/env python3
"""Holds kezc and the editor to the programs of generate.py and joins.py.

A valid program is built with kezc as one bundle and as modules
(`--emit modules --out-dir`), both are run under lua5.4, and each must print
exactly the lines the generator computed. An ill-typed program of joins.py
must be refused by kezc on the lines its model refuses, and on no other. With
--server, the program is also opened in a real kez-lsp (the program's
directory as the workspace, every file opened, then each changed once to a
second version after the workspace scan) and judged by the publication for
each file's last version: no error on a valid program, errors on the refused
lines and nowhere else on an ill-typed one. Anything else is a finding, kept
under --out with the program, what was expected and what came instead.

  tests/fuzz/valid/check.py --kezc build/compiler/driver/kezc \
      --server build/server/lsp/kez-lsp --seeds 1:40          # a fixed slice
  tests/fuzz/valid/check.py ... --seconds 1200 --seed-base 100000 --out /tmp/valid
  tests/fuzz/valid/check.py ... --kinds ill --seeds 1:200     # ill-typed ones only

The closing lines count the programs and the findings; the exit status is 1
when there is any finding.
"""
import argparse
import collections
import queue
import subprocess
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
import joins  # noqa: E402
import mutate_run  # noqa: E402
import server_agree  # noqa: E402

REPO = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
STD = os.path.join(REPO, "common", "resources", "std")


PLACE = re.compile(r"^(kezc: )?[\w./-]+\.kez(:\d+)*: ")
NAMES = re.compile(r"\b(S|Tr|Holder|q|j|g|mk|take|ret|c|k|o)\d+\b")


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


def check_one(kezc, server, seed, features, work, kind="valid"):
    """(stats of this program, [finding dicts]). kind: valid (generate.py's
    programs), joins (the valid programs of joins.py) or ill (its ill-typed
    ones: refused on the model's line, or valid where the model says the
    change keeps them so)."""
    refused, why = None, None
    if kind == "valid":
        files, expected, used = generate.make(seed, features)
    else:
        files, expected, used, refused, why = joins.make(seed, kind == "ill")
    stats, findings = judge(kezc, server, files, expected, refused, work, why)
    stats["used"] = used
    stats["refused"] = refused
    for f in findings:
        f["files"], f["expected"], f["seed"], f["program"] = files, expected, seed, kind
        f["refused"], f["why"] = refused, why
    return stats, findings


def last_version_verdict(binary, root, rels, limit=30.0):
    """{rel: [diagnostics]} the server published for each file's last
    version, or (None, why). Every file is opened as version 1; once the
    workspace scan's line has come, each is changed to version 2 with the
    same text, and the verdict for a file is its publication that names
    version 2: computed for the text the editor holds last, whatever the
    server did before it and however long it took."""
    tmp = tempfile.mkdtemp(prefix="kez-valid-tmp-")
    srv = server_agree.Server(binary, tmp)
    uris = {server_agree.uri_of(os.path.join(root, r)): r for r in rels}
    texts = {}
    latest, problem = {}, None
    try:
        init = srv.request("initialize", {
            "processId": os.getpid(), "rootUri": server_agree.uri_of(root), "capabilities": {},
            "workspaceFolders": [{"uri": server_agree.uri_of(root), "name": "program"}]})
        deadline = time.monotonic() + limit
        while True:
            kind, value = srv.events.get(timeout=max(0.01, deadline - time.monotonic()))
            if kind == "eof":
                raise RuntimeError("server ended during initialize")
            if kind == "msg" and value.get("id") == init and "method" not in value:
                break
        srv.notify("initialized", {})
        for uri, rel in sorted(uris.items(), key=lambda x: x[1]):
            with open(os.path.join(root, rel), encoding="utf-8") as f:
                texts[uri] = f.read()
            srv.notify("textDocument/didOpen", {"textDocument": {
                "uri": uri, "languageId": "kez", "version": 1, "text": texts[uri]}})
        changed = False
        while set(latest) < set(uris):
            left = deadline - time.monotonic()
            if left <= 0:
                problem = f"no publication for the last version within {limit}s (changed: {changed})"
                break
            kind, value = srv.events.get(timeout=left)
            if kind == "eof":
                problem = "server ended before publishing"
                break
            if kind == "err" and value.startswith("kez-lsp: indexed ") and not changed:
                changed = True
                for uri in sorted(uris):
                    srv.notify("textDocument/didChange", {"textDocument": {"uri": uri, "version": 2},
                                                          "contentChanges": [{"text": texts[uri]}]})
            elif kind == "msg":
                if value.get("method") == "textDocument/publishDiagnostics":
                    params = value["params"]
                    if params["uri"] in uris and changed and params.get("version") == 2:
                        latest[params["uri"]] = params["diagnostics"]
                elif "method" in value and "id" in value:
                    srv.answer_server_request(value)
        if problem is None:
            srv.request("shutdown", None)
            srv.notify("exit", None)
    except (queue.Empty, RuntimeError) as e:
        problem = str(e) or "no answer to initialize"
    finally:
        problem = srv.end(tmp, problem)
    if problem is not None:
        return None, problem
    return {uris[u]: d for u, d in latest.items()}, None


KEZC_LINE = re.compile(r"^(?:kezc: )?([\w./-]+\.kez):(\d+): (.*)$")


def refused_lines(err):
    """{(file, line)} of kezc's diagnostics; a message without a line is
    (file, 0)."""
    out = set()
    for line in err.splitlines():
        m = KEZC_LINE.match(line.strip())
        if m:
            out.add((m.group(1), int(m.group(2))))
    return out


def write_files(work, files):
    for rel, text in files.items():
        path = os.path.join(work, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


def change_kind(why):
    """What an ill-typed program changed, its types left out."""
    words = re.sub(r"&dyn Shape|[\w:]+<.*?>+(?=[ ,:]|$)|\b(i64|f64|String|bool|Sq|Ci|Tri)\b", "_", why or "")
    return re.sub(r"_( _)+", "_", words)


def judge(kezc, server, files, expected, refused, work, why=None):
    """(stats, findings) of one program. refused: None for a valid program,
    else the lines of main.kez the model refuses."""
    write_files(work, files)
    stats = {"bundle": False, "modules": False, "right": False, "server_errors": 0,
             "kezc_on_line": False, "server_on_line": False}
    findings = []
    if refused is None:
        outputs = {}
        for layout, cmd, root, entry in (
                ("bundle", [kezc, "build", "main.kez", "-o", "out.lua"], work, "out.lua"),
                ("modules", [kezc, "build", "main.kez", "--emit", "modules", "--out-dir", "mods"],
                 os.path.join(work, "mods"), "main.lua")):
            rc, _, err, _ = mutate_run.run(cmd, work, 60)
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
    else:
        want = {("main.kez", n) for n in refused}
        rc, _, err, _ = mutate_run.run([kezc, "build", "main.kez", "-o", "out.lua"], work, 60)
        got = refused_lines(err)
        if rc == 0:
            findings.append({"kind": "accepted_ill_typed", "key": "kezc builds it: " + change_kind(why),
                             "detail": f"refusal expected at main.kez:{sorted(refused)}"})
        elif rc != 1:
            findings.append({"kind": "kezc_failed", "key": first_error(err), "detail": err[-4000:]})
        else:
            stats["kezc_on_line"] = bool(got & want) and got <= want
            if not got & want:
                findings.append({"kind": "refused_elsewhere", "key": messages(err)[0],
                                 "detail": f"refusal expected at main.kez:{sorted(refused)}\n{err[-3000:]}"})
            elif not got <= want:
                findings.append({"kind": "refused_also_elsewhere",
                                 "key": messages("\n".join(l for l in err.splitlines()
                                                           if refused_lines(l) and not refused_lines(l) <= want))[0],
                                 "detail": f"refusal expected at main.kez:{sorted(refused)}\n{err[-3000:]}"})
    if server:
        rels = sorted(files)
        verdict, problem = last_version_verdict(server, work, rels)
        if verdict is None:
            findings.append({"kind": "server_unsettled", "key": problem.splitlines()[0], "detail": problem})
        else:
            errors = [(rel, d) for rel in rels for d in verdict.get(rel, []) if d.get("severity") == 1]
            stats["server_errors"] = len(errors)
            at = {(rel, e["range"]["start"]["line"] + 1) for rel, e in errors}
            detail = "\n".join(f"{r}:{e['range']['start']['line'] + 1}: {e.get('message')}" for r, e in errors)
            if refused is None:
                for m in messages("\n".join(e.get("message", "").splitlines()[0] for _, e in errors)) if errors else []:
                    findings.append({"kind": "server_error", "key": m, "detail": detail})
            else:
                stats["server_on_line"] = bool(at & want) and at <= want
                if not at & want:
                    findings.append({"kind": "server_silent_on_line", "key": "no error on the refused line",
                                     "detail": f"expected at main.kez:{sorted(refused)}\n{detail}"})
                elif not at <= want:
                    findings.append({"kind": "server_also_elsewhere", "key": messages(
                        "\n".join(e.get("message", "").splitlines()[0] for r, e in errors
                                  if (r, e["range"]["start"]["line"] + 1) not in want))[0],
                        "detail": f"expected at main.kez:{sorted(refused)}\n{detail}"})
    return stats, findings


def first_difference(expected, got):
    e, g = expected.splitlines(), got.splitlines()
    for i, (a, b) in enumerate(zip(e, g)):
        if a != b:
            return f"line {i + 1}: expected {a!r}, got {b!r}"
    return f"{len(e)} lines expected, {len(g)} printed"


def keep(out, finding):
    tag = f"{finding['program']}-{finding['kind']}-{finding['seed']}"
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
        f.write(f"{finding['kind']}: {finding['key']}\n")
        if finding["refused"]:
            f.write(f"the model refuses main.kez:{finding['refused']}: {finding['why']}\n")
        f.write(f"{finding['detail']}\n")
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
    ap.add_argument("--kinds", default="valid",
                    help="which programs, comma separated: valid (generate.py), joins and ill (joins.py)")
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
    kinds_run = [k for k in args.kinds.split(",") if k]
    for seed in seeds:
        if deadline is not None and time.monotonic() > deadline:
            break
        for kind in kinds_run:
            work = tempfile.mkdtemp(prefix="kez-valid-")
            try:
                stats, findings = check_one(args.kezc, args.server, seed, features, work, kind)
            finally:
                shutil.rmtree(work, ignore_errors=True)
            sort = "ill" if stats["refused"] is not None else "valid"
            counts[f"{kind}_programs"] += 1
            counts[f"{kind}_as_{sort}"] += 1
            feature_counts.update(stats["used"])
            if sort == "valid":
                counts["built_bundle"] += stats["bundle"]
                counts["built_modules"] += stats["modules"]
                counts["printed_right"] += stats["right"]
                counts["server_errors"] += stats["server_errors"] > 0
            else:
                counts["ill_typed"] += 1
                counts["kezc_refused_on_line"] += stats["kezc_on_line"]
                counts["server_error_on_line"] += stats["server_on_line"]
                counts["both_on_line"] += stats["kezc_on_line"] and stats["server_on_line"]
            counts["programs"] += 1
            counts["with_findings"] += bool(findings)
            for f in findings:
                kinds[f["kind"]] += 1
                keys[(f["kind"], f["key"])] += 1
                if (f["kind"], f["key"]) not in shown:
                    shown.add((f["kind"], f["key"]))
                    where = keep(args.out, f) if args.out else None
                    print(f"{kind} seed {seed}: {f['kind']}: {f['key']}" + (f" (kept in {where})" if where else ""),
                          flush=True)
                    if not args.out:
                        print(f["detail"][:1500])
    print("programs using each feature:")
    for name in generate.FEATURES + joins.FEATURES:
        if name in feature_counts or name in generate.FEATURES:
            print(f"  {name:28} {feature_counts[name]}")
    print("findings by kind: " + (", ".join(f"{k} {n}" for k, n in sorted(kinds.items())) or "none"))
    for (kind, key), n in sorted(keys.items(), key=lambda x: -x[1]):
        print(f"  {n:5}  {kind}: {key}")
    if args.stats:
        with open(args.stats, "w") as f:
            json.dump({"counts": counts, "features": feature_counts, "kinds": kinds,
                       "keys": {f"{k}: {m}": n for (k, m), n in keys.items()}}, f, indent=1)
    ok = counts["programs"] - counts["with_findings"]
    print("programs by generator: " + ", ".join(f"{k} {counts[k + '_programs']} ({counts[k + '_as_valid']} valid, "
                                                 f"{counts[k + '_as_ill']} ill typed)" for k in kinds_run))
    print(f"valid: built as a bundle {counts['built_bundle']}, as modules {counts['built_modules']}, printed right "
          f"{counts['printed_right']}, with server errors {counts['server_errors']}")
    print(f"ill typed: {counts['ill_typed']}, refused on the model's line by kezc {counts['kezc_refused_on_line']}, "
          f"shown there by the server {counts['server_error_on_line']}, by both {counts['both_on_line']}")
    print(f"programs: {ok} passed, {counts['with_findings']} failed")
    return 1 if counts["with_findings"] or not counts["programs"] else 0


if __name__ == "__main__":
    sys.exit(main())
