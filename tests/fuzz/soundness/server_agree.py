#!/usr/bin/env python3
"""The editor against kezc on the soundness fuzzer's mutants: each mutant is
checked with `kezc check` and opened in a real kez-lsp, spoken to over stdio
as an editor would (the mutant's directory as the workspace folder, every
.kez file of the program opened), and the two verdicts are compared.

A verdict is the server's publications after its workspace scan: each opened
file must have one published after the scan's "indexed" line, and then the
server must stay quiet for a moment, so a late library scan's republication
is the one kept. Counted:
  refused_flagged   kezc refuses, the server shows an error (severity 1)
  refused_silent    kezc refuses, the server shows no error
  accepted_flagged  kezc accepts, the server shows an error
  accepted_silent   kezc accepts, the server shows none
The two kinds of disagreement are kept under --out, one directory per
distinct message, with the mutant's files and both sides' words. With
--words, a refused mutant the server flags is kept too, as refused_worded,
when none of its errors stands on the line of kezc's first error with
kezc's words (an error without a line: anywhere in its file).

A refused program counted as flagged may still show its error elsewhere
than kezc does. So each refused program is also judged line by line: every
error kezc reports (file:line) must have a server error on that file and
line; one kezc reports without a line must have the server show its
message somewhere in that file. Counted apart from the four above:
  refused_lines_shown   every kezc error has a server error on its line
  refused_line_missed   some kezc error has none there
  kezc_error_lines, kezc_error_lines_missed   the errors themselves
The programs with a missed line are kept under --out as
refused_line_missed-<tag>, one directory per distinct kezc message missed.

The other way, each server error of a refused program on a line where kezc
reports none is counted, and kept as refused_line_extra-<tag> unless one
of the few known reasons says why kezc is silent there (KNOWN_SILENCES):
kezc stopped at a parse error, kezc typed nothing after a name that did
not resolve, kezc reports a repeated error once, kezc stopped before
checking annotations. Such a line is an error
the server makes up, or one kezc let through:
  server_only_lines               every such server error
  server_only_lines_unexplained   those no known reason covers
  refused_server_only             refused programs with such a line
  refused_line_extra              refused programs with an unexplained one

With --multi-file only the programs of several files are mutated.

  tests/fuzz/soundness/server_agree.py --kezc build/compiler/driver/kezc \
      --server build/server/lsp/kez-lsp --mutants 300 --seed 11 --out /tmp/agree
  tests/fuzz/soundness/server_agree.py ... --words --out /tmp/words

With --replay, no mutant: each program under seeds/ goes through
mutate_run's replay (both layouts build and run alike to a clean end) and
must then be accepted by `kezc check` and shown without an error by the
server. The test suite runs this:

  tests/fuzz/soundness/server_agree.py --kezc build/compiler/driver/kezc \
      --server build/server/lsp/kez-lsp --replay
"""
import argparse
import hashlib
import json
import os
import queue
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

# Nothing is written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mutate_run  # noqa: E402

# How long the server may take to publish after its scan, and how long it
# must then be quiet before its last publications are taken as its verdict.
SETTLE_LIMIT = 20.0
QUIET = 0.4
LATE_SCAN_GRACE = 2.0


def uri_of(path):
    return "file://" + urllib.parse.quote(path)


class Server:
    """One kez-lsp process; stdout frames and stderr lines arrive on one
    queue, so their order is the order they were read."""

    def __init__(self, binary, tmp):
        self.proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=dict(os.environ, TMPDIR=tmp))
        self.events = queue.Queue()
        self.stderr = []
        self.next_id = 0
        threading.Thread(target=self._read_out, daemon=True).start()
        threading.Thread(target=self._read_err, daemon=True).start()

    def _read_out(self):
        out = self.proc.stdout
        while True:
            length = None
            while True:
                line = out.readline()
                if not line:
                    self.events.put(("eof", None))
                    return
                line = line.strip()
                if not line:
                    break
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value.strip())
            body = out.read(length or 0)
            self.events.put(("msg", json.loads(body)))

    def _read_err(self):
        for line in self.proc.stderr:
            text = line.decode(errors="replace").rstrip("\n")
            self.stderr.append(text)
            self.events.put(("err", text))

    def send(self, message):
        body = json.dumps(message).encode()
        try:
            self.proc.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
            self.proc.stdin.flush()
        except BrokenPipeError:
            pass

    def request(self, method, params):
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params})
        return self.next_id

    def notify(self, method, params):
        self.send({"jsonrpc": "2.0", "method": method, "params": params})

    def end(self, tmp, problem):
        """Closes the server's input, waits for it to end and removes its
        directory; gives `problem`, or a nonzero exit as one, with the last
        lines of its standard error."""
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            rc = self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            rc = self.proc.wait()
        shutil.rmtree(tmp, ignore_errors=True)
        if problem is None and rc != 0:
            problem = f"server exit {rc}"
        if problem is None:
            return None
        return problem + "\n" + "\n".join(self.stderr[-20:])

    def answer_server_request(self, msg):
        # Registrations and configuration requests get the plainest answer.
        result = [None] * len(msg.get("params", {}).get("items", [])) \
            if msg.get("method") == "workspace/configuration" else None
        self.send({"jsonrpc": "2.0", "id": msg["id"], "result": result})


def server_verdict(binary, root, rels):
    """{rel: [diagnostics]} the server settled on, or (None, why) when it
    did not settle or ended badly."""
    tmp = tempfile.mkdtemp(prefix="kez-agree-tmp-")
    srv = Server(binary, tmp)
    uris = {uri_of(os.path.join(root, r)): r for r in rels}
    latest = {}
    after_scan = set()
    scanned = False
    problem = None
    try:
        init = srv.request("initialize", {
            "processId": os.getpid(), "rootUri": uri_of(root), "capabilities": {},
            "workspaceFolders": [{"uri": uri_of(root), "name": "mutant"}]})
        deadline = time.monotonic() + SETTLE_LIMIT
        while True:
            kind, value = srv.events.get(timeout=max(0.01, deadline - time.monotonic()))
            if kind == "eof":
                raise RuntimeError("server ended during initialize")
            if kind == "msg" and value.get("id") == init and "method" not in value:
                break
        srv.notify("initialized", {})
        for uri, rel in sorted(uris.items(), key=lambda x: x[1]):
            with open(os.path.join(root, rel), encoding="utf-8", errors="surrogateescape") as f:
                text = f.read()
            srv.notify("textDocument/didOpen", {"textDocument": {
                "uri": uri, "languageId": "kez", "version": 1, "text": text}})
        quiet_since = scanned_at = time.monotonic()
        while True:
            now = time.monotonic()
            if now > deadline:
                problem = f"no settled publication within {SETTLE_LIMIT}s (scan seen: {scanned})"
                break
            # The scan's line and the publication it causes come on two pipes
            # read by two threads, so the publication can be read first: a
            # file published before the line counts once the server has been
            # quiet for a while after it.
            if scanned and set(latest) >= set(uris) and now - quiet_since >= QUIET and \
                    (after_scan >= set(uris) or now - scanned_at >= LATE_SCAN_GRACE):
                break
            try:
                kind, value = srv.events.get(timeout=0.05)
            except queue.Empty:
                continue
            if kind == "eof":
                problem = "server ended before settling"
                break
            if kind == "err" and value.startswith("kez-lsp: indexed "):
                scanned = True
                scanned_at = quiet_since = time.monotonic()
            elif kind == "msg":
                if value.get("method") == "textDocument/publishDiagnostics":
                    uri = value["params"]["uri"]
                    if uri in uris:
                        latest[uri] = value["params"]["diagnostics"]
                        if scanned:
                            after_scan.add(uri)
                        quiet_since = time.monotonic()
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


def first_line(text):
    for line in text.splitlines():
        if line.strip():
            return line.strip()
    return ""


# Numbers, names in backticks or quotes and paths vary between mutants that
# show one disagreement.
def shape(message):
    s = re.sub(r"`[^`]*`", "`_`", message)
    s = re.sub(r"'[^']*'", "'_'", s)
    s = re.sub(r"\d+", "N", s)
    return s[:160]


# kezc's first error: its file, its line (None when it names none) and its
# words.
KEZC_ERROR = re.compile(r"^(?:kezc: )?(?:\./)?([^:\s]+\.kezi?):(?:(\d+):)? (.*)$")


def kezc_first_error(text):
    for line in text.splitlines():
        found = KEZC_ERROR.match(line.strip())
        if found:
            return found.group(1), int(found.group(2)) if found.group(2) else None, found.group(3)
    return None


def worded_alike(kezc_all, errors):
    """Whether one of the server's errors has kezc's first error's file,
    line and words."""
    first = kezc_first_error(kezc_all)
    if first is None:
        return True
    file, line, words = first
    return any(r == file and d["message"] == words and (line is None or d["range"]["start"]["line"] + 1 == line)
               for r, d in errors)


def kezc_errors(err):
    """Every error line of kezc's standard error: (file, line or None,
    message)."""
    out = []
    for text in err.splitlines():
        found = KEZC_ERROR.match(text.strip())
        if found:
            out.append((os.path.normpath(found.group(1)), int(found.group(2)) if found.group(2) else None,
                        found.group(3)))
    return out


def missed_lines(err, errors):
    """(number of kezc's errors, the ones the server shows no error for on
    their file and line). `errors` are the server's (file, diagnostic)."""
    shown = {}
    for r, d in errors:
        shown.setdefault(r, []).append((d["range"]["start"]["line"] + 1, d["message"]))
    reported = kezc_errors(err)
    missed = []
    for file, line, message in reported:
        ours = shown.get(file, [])
        if line is None:
            hit = any(m == message for _, m in ours)
        else:
            hit = any(l == line for l, _ in ours)
        if not hit:
            missed.append((file, line, message))
    return len(reported), missed


# Why the server may show an error on a line where kezc reports none. The
# list is short on purpose; any other such line is a fault of one side.
KNOWN_SILENCES = {
    "parse": "kezc's parser stops at its first error; the server parses on and checks what it recovered",
    "resolution": "kezc types nothing once a name, path or import does not resolve; the server types the rest",
    "repeated": "kezc reports a repeated error once, at its first place; the server shows it at each",
    "annotations": "kezc checks annotations only once the program types; the server checks them beside",
}
PARSE_CODES = {f"E000{n}" for n in range(1, 7)}
RESOLUTION_CODES = {f"E01{n:02d}" for n in range(0, 9)}
ANNOTATION_CODES = {f"E025{n}" for n in range(0, 6)}


def server_only_lines(err, errors):
    """The server's errors on a line where kezc reports none, as (file,
    line, message, key of KNOWN_SILENCES or None). kezc's words carry no
    code, so where it stopped is read from the server's: a parse error on
    one of kezc's lines, or a name the server cannot resolve anywhere (kezc
    reports those too, the lines missed are counted apart)."""
    reported = kezc_errors(err)
    kezc_lines = {(f, l) for f, l, _ in reported if l is not None}
    by_line = {}
    for r, d in errors:
        by_line.setdefault((os.path.normpath(r), d["range"]["start"]["line"] + 1), []).append(d)
    codes = {str(d.get("code", "")) for key in kezc_lines for d in by_line.get(key, [])}
    # An error kezc names no line for stands wherever the server shows its words.
    codes |= {str(d.get("code", "")) for (file, _), ds in by_line.items() for d in ds
              if any(f == file and l is None and m == d["message"] for f, l, m in reported)}
    stopped_at_parse = bool(codes & PARSE_CODES)
    stopped_at_resolution = any(str(d.get("code", "")) in RESOLUTION_CODES for _, d in errors)
    # kezc's phases stop at the first that reports: annotation errors of a
    # program refused before them are the server's alone.
    stopped_before_annotations = not codes & ANNOTATION_CODES
    out = []
    for (file, line), ds in sorted(by_line.items()):
        if (file, line) in kezc_lines:
            continue
        for d in ds:
            message, code = d["message"], str(d.get("code", ""))
            if any(f == file and l is None and m == message for f, l, m in reported):
                continue
            if stopped_at_parse:
                why = "parse"
            elif stopped_at_resolution and code not in PARSE_CODES and code not in RESOLUTION_CODES:
                why = "resolution"
            elif any(m == message for _, _, m in reported):
                why = "repeated"
            elif stopped_before_annotations and code in ANNOTATION_CODES:
                why = "annotations"
            else:
                why = None
            out.append((file, line, message, why))
    return out


def replay_seed(kezc, server, prog):
    """None when the editor agrees with kezc that the seed is a good
    program; else what each said."""
    work = tempfile.mkdtemp(prefix="kez-agree-")
    try:
        mutate_run.write_files(work, prog.files)
        rc, out, err, _ = mutate_run.run([kezc, "check", "main.kez"], work, mutate_run.HANG_GUARD)
        if rc != 0:
            return f"kezc check exit {rc}: {(err or out)[-1500:]}"
        rels = sorted(r for r in prog.files if r.endswith(".kez"))
        verdict, why = server_verdict(server, work, rels)
        if verdict is None:
            return f"server did not settle: {why}"
        errors = [f"{r}:{d['range']['start']['line'] + 1}: {d['message']}"
                  for r in rels for d in verdict.get(r, []) if d.get("severity") == 1]
        if errors:
            return "kezc accepts it, the server shows errors:\n" + "\n".join(errors)
        return None
    finally:
        shutil.rmtree(work, ignore_errors=True)


def replay(kezc, server):
    std = os.path.join(mutate_run.REPO, "common", "resources", "std")
    failed = 0
    for prog in mutate_run.seed_programs():
        name = os.path.relpath(prog.root, mutate_run.REPO)
        problem, checked = mutate_run.replay_seed(kezc, std, prog)
        if problem is None:
            problem = replay_seed(kezc, server, prog)
            checked += "; kezc check and the server find no error"
        print(f"{name}: {checked if problem is None else problem}", flush=True)
        failed += problem is not None
    return 1 if failed else 0


def main():
    global SETTLE_LIMIT
    ap = argparse.ArgumentParser()
    ap.add_argument("--kezc", required=True)
    ap.add_argument("--server", required=True)
    ap.add_argument("--mutants", type=int, default=300)
    ap.add_argument("--seconds", type=float, default=1e9)
    ap.add_argument("--seed", type=int, default=11)
    ap.add_argument("--out")
    ap.add_argument("--replay", action="store_true",
                    help="check the seeds as they are, in both layouts and in the server, instead of mutants")
    ap.add_argument("--words", action="store_true",
                    help="also keep refused mutants whose first kezc error the server words or places otherwise")
    ap.add_argument("--multi-file", action="store_true", help="mutate only the programs of several files")
    a = ap.parse_args()
    kezc, server = os.path.abspath(a.kezc), os.path.abspath(a.server)
    if a.replay:
        # A replay judges no time; only a session that never settles fails.
        SETTLE_LIMIT = mutate_run.HANG_GUARD
        return replay(kezc, server)
    if not a.out:
        ap.error("--out is needed unless --replay")
    os.makedirs(a.out, exist_ok=True)
    rng = random.Random(a.seed)
    progs = mutate_run.seeds()
    if a.multi_file:
        progs = [p for p in progs if len(p.kez) > 1]
    counts = {}
    lines = {"refused_lines_shown": 0, "refused_line_missed": 0,
             "kezc_error_lines": 0, "kezc_error_lines_missed": 0,
             "server_only_lines": 0, "server_only_lines_unexplained": 0,
             "refused_server_only": 0, "refused_line_extra": 0}
    seen = set()
    # The server's words on lines where kezc reports none, by shape.
    extra_shapes = {}
    end = time.monotonic() + a.seconds
    n = 0
    while n < a.mutants and time.monotonic() < end:
        prog = rng.choice(progs)
        m = mutate_run.mutant(rng, prog)
        if m is None:
            continue
        rel, files, done = m
        n += 1
        work = tempfile.mkdtemp(prefix="kez-agree-")
        try:
            for r, text in files.items():
                p = os.path.join(work, r)
                os.makedirs(os.path.dirname(p), exist_ok=True)
                with open(p, "w", encoding="utf-8", errors="surrogateescape") as f:
                    f.write(text)
            rc, out, err, _ = mutate_run.run([kezc, "check", "main.kez"], work, 20)
            if rc is None or rc < 0 or rc > 1:
                kind, kezc_says = "kezc_failed", f"exit {rc}: {err[-500:]}"
            else:
                kezc_says = first_line(err) or first_line(out)
                kezc_all = err.strip()
                rels = sorted(r for r in files if r.endswith(".kez"))
                verdict, why = server_verdict(server, work, rels)
                if verdict is None:
                    kind, server_says = "server_unsettled", why
                else:
                    errors = sorted(((r, d) for r, ds in verdict.items() for d in ds if d.get("severity") == 1),
                                    key=lambda x: (x[0], x[1]["range"]["start"]["line"],
                                                   x[1]["range"]["start"]["character"], x[1]["message"]))
                    server_says = "\n".join(
                        f"{r}:{d['range']['start']['line'] + 1}:{d['range']['start']['character'] + 1}: "
                        f"{d.get('code', '')} {d['message']}" for r, d in errors)
                    kind = ("refused_" if rc == 1 else "accepted_") + ("flagged" if errors else "silent")
                    if a.words and kind == "refused_flagged" and not worded_alike(kezc_all, errors):
                        kind = "refused_worded"
                    if rc == 1:
                        judged, missed = missed_lines(err, errors)
                        lines["kezc_error_lines"] += judged
                        lines["kezc_error_lines_missed"] += len(missed)
                        lines["refused_line_missed" if missed else "refused_lines_shown"] += 1

                        def keep_lines(finding, found, title):
                            """Keeps the program once per shape of the words of
                            the first of `found` (file, line, message, ...)."""
                            file, line, message = found[0][:3]
                            key = shape(message)
                            tag = hashlib.sha1(f"{finding}{key}".encode()).hexdigest()[:10]
                            if tag in seen:
                                return
                            seen.add(tag)
                            where = "\n".join(f"{f}:{l if l is not None else '-'}: {m}" for f, l, m, *_ in found)
                            mutate_run.keep_finding(
                                a.out, finding, tag, prog, rel, files, done,
                                f"--- kezc check (exit {rc})\n{kezc_all}\n"
                                f"--- {title}\n{where}\n"
                                f"--- server errors\n{server_says}")
                            print(f"[{n}] {finding} {os.path.relpath(prog.root, mutate_run.REPO)} "
                                  f"{done}: {file}:{line}: {key}", flush=True)

                        if missed:
                            keep_lines("refused_line_missed", missed,
                                       "kezc errors without a server error on their line")
                        extra = server_only_lines(err, errors)
                        for x in extra:
                            extra_shapes[shape(x[2])] = extra_shapes.get(shape(x[2]), 0) + 1
                        unexplained = [x for x in extra if x[3] is None]
                        lines["server_only_lines"] += len(extra)
                        lines["server_only_lines_unexplained"] += len(unexplained)
                        lines["refused_server_only"] += bool(extra)
                        lines["refused_line_extra"] += bool(unexplained)
                        if unexplained:
                            keep_lines("refused_line_extra", unexplained,
                                       "server errors where kezc reports none, for no known reason")
            counts[kind] = counts.get(kind, 0) + 1
            if kind in ("refused_silent", "refused_worded", "accepted_flagged", "server_unsettled", "kezc_failed"):
                said = (kezc_says if kind in ("refused_silent", "refused_worded")
                        else first_line(server_says if kind != "kezc_failed" else kezc_says))
                key = shape(re.sub(r"^\S+:\d+:\d+:\s*", "", said))
                tag = hashlib.sha1(f"{finding}{key}".encode()).hexdigest()[:10]
                if tag not in seen:
                    seen.add(tag)
                    mutate_run.keep_finding(
                        a.out, finding, tag, prog, rel, files, done,
                        f"--- kezc check (exit {rc})\n{kezc_all if kind != 'kezc_failed' else kezc_says}\n"
                        f"--- server errors\n{server_says if kind != 'kezc_failed' else ''}")
                    print(f"[{n}] {finding} {os.path.relpath(prog.root, mutate_run.REPO)} {done}: {key}", flush=True)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        if n % 50 == 0:
            print(f"[{n}] {json.dumps(counts, sort_keys=True)} lines {json.dumps(lines, sort_keys=True)}", flush=True)
    print(f"total {n} {json.dumps(counts, sort_keys=True)}", flush=True)
    print(f"lines {json.dumps(lines, sort_keys=True)}", flush=True)
    for key, count in sorted(extra_shapes.items(), key=lambda x: (-x[1], x[0])):
        print(f"  server only {count}: {key}", flush=True)
    with open(os.path.join(a.out, f"counts-{a.seed}.json"), "w") as f:
        json.dump({"mutants": n, "counts": counts, "lines": lines, "server_only_shapes": extra_shapes}, f,
                  sort_keys=True)


if __name__ == "__main__":
    sys.exit(main())
