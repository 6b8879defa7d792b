#!/usr/bin/env python3
"""kezc's words beside the editor's on the e2e fail programs: each program
is opened in a real kez-lsp (its own directory as the workspace folder, as
server_agree.py opens a mutant), and every line of kezc's expected stderr is
set beside the errors the server publishes on that line. A line where one of
the server's errors has kezc's exact text agrees; the others are printed,
kezc's text first, and counted.

  tests/fuzz/soundness/server_words.py --server build/server/lsp/kez-lsp
  tests/fuzz/soundness/server_words.py --server build/server/lsp/kez-lsp \
      --only branch_types --only dyn_names

A kezc line with no line number (an error found while collecting
declarations) agrees when the server shows its text anywhere in the file.
Exit status 0 always: the figures are for reading, the differential test is
what holds the agreed words.
"""
import argparse
import os
import re
import shutil
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mutate_run  # noqa: E402
import server_agree  # noqa: E402

FAIL = os.path.join(mutate_run.REPO, "tests", "e2e", "fail")
LINE = re.compile(r"^(?:kezc: )?([^:\s]+\.kez):(?:(\d+):)? (.*)$")


def kezc_lines(name):
    """[(line or None, message)] of kezc's expected stderr."""
    out = []
    with open(os.path.join(FAIL, name + ".stderr"), encoding="utf-8") as f:
        for text in f.read().splitlines():
            found = LINE.match(text)
            if found:
                out.append((int(found.group(2)) if found.group(2) else None, found.group(3)))
    return out


def compare(server, name):
    """(name, kezc line count, [(line, kezc's words, the editor's words)])
    for one program, or the reason the server gave no verdict."""
    work = tempfile.mkdtemp(prefix="kez-words-")
    try:
        shutil.copy(os.path.join(FAIL, name + ".kez"), work)
        verdict, why = server_agree.server_verdict(server, work, [name + ".kez"])
    finally:
        shutil.rmtree(work, ignore_errors=True)
    expected = kezc_lines(name)
    if verdict is None:
        return name, len(expected), None, why
    shown = [(d["range"]["start"]["line"] + 1, d["message"])
             for d in verdict.get(name + ".kez", []) if d.get("severity") == 1]
    differ = []
    for line, words in expected:
        ours = [m for l, m in shown if line is None or l == line]
        if words not in ours:
            differ.append((line, words, ours))
    return name, len(expected), differ, None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--only", action="append", default=[], help="a fail program's name, without .kez")
    ap.add_argument("--jobs", type=int, default=2)
    a = ap.parse_args()
    server = os.path.abspath(a.server)
    names = a.only or sorted(f[:-4] for f in os.listdir(FAIL) if f.endswith(".kez"))
    total = differing = 0
    with ThreadPoolExecutor(max_workers=a.jobs) as pool:
        for name, count, differ, why in pool.map(lambda n: compare(server, n), names):
            total += count
            if differ is None:
                print(f"{name}: no verdict: {why}")
                differing += count
                continue
            for line, words, ours in differ:
                differing += 1
                print(f"{name}:{line if line is not None else '-'}")
                print(f"  kezc:   {words}")
                for m in ours or ["(no error on the line)"]:
                    print(f"  editor: {m}")
    print(f"{differing} of {total} kezc lines differ in words")
    return 0


if __name__ == "__main__":
    sys.exit(main())
