#!/usr/bin/env python3
"""Whether the server gives back what a closed large document held, on
cores it shares with busy processes.

    give_back.py KEZ_LSP [--files 2 5] [--runs 5] [--rounds 10]
                 [--bytes N] [--cpus 2,3] [--busy 2] [--busy-nice 0] [--verbose]
                 [--inspect]

For each workspace size (a root file and small modules, FILES files in
all) and each run: a fresh server pinned to CPUS beside BUSY `yes`
processes pinned to the same cores opens the root, then ROUNDS times opens
a generated document of BYTES (7.8 MiB, under the size the server still
analyses), edits it, and closes it, each step waited for by its
publication. The document's path is not on disk, so after its close the
analysis has nothing of it left to hold. The server's resident memory is
read before the first open (`before`), at the last close's publication,
and 3 s and 10 s after the last close was sent. A run passes when the
figure at 3 s is within 10% plus 5 MB of `before`; the exit status is 1
when any run does not.

--inspect tells what a run that misses still holds: with gdb attached to
the server, each thread's stack at the first close that leaves more than
the limit, the allocator's figures then and 3 s after the last close, and
the resident memory once the thread that runs the server's loop has
collected; then, after the run, the largest resident mappings.
"""

import argparse
import json
import os
import queue
import signal
import subprocess
import sys
import tempfile
import threading
import time

MB = 1024 * 1024
# A publication on the busy cores waits for the processor time the
# large-document lane, at its lower priority, is given.
WAIT_S = 900


# Names long enough that the document stays within the token budget past
# which a file is refused unparsed, as kezc refuses it: with short ones a
# 7.8 MiB body of `let`s is nearly three million tokens.
NAME = "running_total_of_the_generated_function_once_this_step_has_added_its_own_number_and_the_next_step_reads_it"


def large_document(size):
    # The benchmark's generated body: blocks of 64 `let`s, since Lua holds
    # at most 200 locals at once.
    parts = ["pub fn generated() -> i64 {\n    let mut total = 0;\n"]
    length = len(parts[0])
    i = 0
    while length < size:
        block = ["    {\n"]
        for n in range(i, i + 64):
            block.append(f"        let {NAME}_{n} = total + {n};\n        total = {NAME}_{n} % 1000;\n")
        i += 64
        block.append("    }\n")
        text = "".join(block)
        parts.append(text)
        length += len(text)
    parts.append("    total\n}\n")
    return "".join(parts)


def module_text(k):
    return (
        f"// Helpers of part {k}.\n\n"
        f"pub struct Counter{k} {{\n    count: i64,\n}}\n\n"
        f"impl Counter{k} {{\n"
        f"    pub fn bump(&self, by: i64) -> i64 {{\n        self.count + by\n    }}\n}}\n\n"
        f"pub fn step_{k}(x: i64) -> i64 {{\n    let c = Counter{k} {{ count: x }};\n    c.bump({k})\n}}\n"
    )


def write_workspace(directory, files):
    modules = files - 1
    root = "fn main() {\n"
    for k in range(modules):
        root += f'    print("{{}}", part{k}::step_{k}({k}));\n'
    root += "}\n\nmain();\n"
    with open(os.path.join(directory, "main.kez"), "w") as out:
        out.write(root)
    for k in range(modules):
        with open(os.path.join(directory, f"part{k}.kez"), "w") as out:
            out.write(module_text(k))
    return root


class Server:
    def __init__(self, binary, cpus, tmpdir, inspect=False):
        env = dict(os.environ, TMPDIR=tmpdir)
        if inspect:
            # mimalloc's own figures, written to standard error as it ends.
            env["MIMALLOC_SHOW_STATS"] = "1"
        self.errors = []
        self.process = subprocess.Popen(
            [binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
            preexec_fn=lambda: os.sched_setaffinity(0, cpus))
        self.messages = queue.Queue()
        self.next_id = 1
        self.version = 0
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._drain_errors, daemon=True).start()

    def _read(self):
        stream = self.process.stdout
        while True:
            length = None
            while True:
                line = stream.readline()
                if not line:
                    self.messages.put(None)
                    return
                line = line.strip()
                if not line:
                    break
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":")[1])
            self.messages.put(json.loads(stream.read(length)))

    def _drain_errors(self):
        for line in self.process.stderr:
            self.errors.append(line.decode(errors="replace").rstrip())

    def send(self, message):
        body = json.dumps(message).encode()
        self.process.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.process.stdin.flush()

    def notify(self, method, params):
        self.send({"jsonrpc": "2.0", "method": method, "params": params})

    def next_message(self):
        message = self.messages.get(timeout=WAIT_S)
        if message is None:
            raise RuntimeError("the server closed its output")
        if "method" in message and "id" in message:
            result = None
            if message["method"] == "workspace/configuration":
                result = [None] * len(message["params"].get("items", []))
            self.send({"jsonrpc": "2.0", "id": message["id"], "result": result})
        return message

    def request(self, method, params):
        ident = self.next_id
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": ident, "method": method, "params": params})
        while True:
            message = self.next_message()
            if message.get("id") == ident and "method" not in message:
                if "error" in message and message["error"].get("code") == -32801:
                    return self.request(method, params)
                return message.get("result")

    def wait_published(self, uri, accept=lambda params: True):
        while True:
            message = self.next_message()
            if message.get("method") == "textDocument/publishDiagnostics":
                params = message["params"]
                if params["uri"] == uri and accept(params):
                    return params

    def open(self, uri, text):
        self.version += 1
        self.notify("textDocument/didOpen",
                    {"textDocument": {"uri": uri, "languageId": "kez", "version": self.version, "text": text}})

    def change(self, uri, text):
        self.version += 1
        self.notify("textDocument/didChange",
                    {"textDocument": {"uri": uri, "version": self.version}, "contentChanges": [{"text": text}]})
        return self.version

    def resident(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
        raise RuntimeError("no VmRSS")

    def largest_mappings(self, count=6):
        # The mappings that hold the most resident memory, with their names.
        found = []
        current = None
        with open(f"/proc/{self.process.pid}/smaps") as smaps:
            for line in smaps:
                head = line.split()
                if "-" in head[0] and not head[0].endswith(":"):
                    current = [head[0], " ".join(head[5:]) or "[anon]", 0]
                    found.append(current)
                elif head[0] == "Rss:":
                    current[2] = int(head[1]) * 1024
        found.sort(key=lambda m: -m[2])
        return [(name, span, rss) for span, name, rss in found[:count]]

    def threads_report(self):
        # Where each thread is: which of them still works on, or holds,
        # what the close let go of.
        subprocess.run(["gdb", "-p", str(self.process.pid), "-batch", "-nx", "-ex", "thread apply all bt 12"],
                       stdout=sys.stdout, stderr=subprocess.DEVNULL)
        sys.stdout.flush()

    def collect_on_loop_thread(self):
        # Whether the thread that runs the server's loop could have given
        # it back: it waits for input there, outside the allocator.
        subprocess.run(["gdb", "-p", str(self.process.pid), "-batch", "-nx", "-ex", "thread 2",
                        "-ex", "call (void)mi_collect(1)"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def allocator_report(self):
        # Each thread's name and what mimalloc counts for it, then its
        # process-wide figures, written by the server to standard error.
        subprocess.run(["gdb", "-p", str(self.process.pid), "-batch", "-nx",
                        "-ex", "info threads",
                        "-ex", "thread apply all call (void)mi_thread_stats_print_out(0, 0)",
                        "-ex", "call (void)mi_stats_print(0)"], stdout=sys.stdout, stderr=subprocess.DEVNULL)
        sys.stdout.flush()

    def stop(self):
        self.request("shutdown", None)
        self.notify("exit", None)
        self.process.stdin.close()
        self.process.wait(timeout=60)


def one_run(binary, files, rounds, text, cpus, verbose, inspect):
    with tempfile.TemporaryDirectory(prefix="kez-give-back-") as directory:
        workspace = os.path.join(directory, "ws")
        tmp = os.path.join(directory, "tmp")
        os.mkdir(workspace)
        os.mkdir(tmp)
        root_text = write_workspace(workspace, files)
        server = Server(binary, cpus, tmp, inspect)
        try:
            folder = "file://" + workspace
            server.request("initialize", {"processId": os.getpid(), "rootUri": folder, "capabilities": {},
                                          "workspaceFolders": [{"uri": folder, "name": "give-back"}]})
            server.notify("initialized", {})
            root_uri = folder + "/main.kez"
            server.open(root_uri, root_text)
            server.wait_published(root_uri)
            server.request("workspace/symbol", {"query": "step"})
            before = server.resident()
            uri = folder + "/generated_large.kez"
            edited = text[:-8] + "0" + text[-7:]
            traced = False
            for round in range(rounds):
                started = time.monotonic()
                server.open(uri, text)
                server.wait_published(uri)
                version = server.change(uri, edited)
                server.wait_published(uri, lambda p: p.get("version") == version)
                closed = time.monotonic()
                server.notify("textDocument/didClose", {"textDocument": {"uri": uri}})
                server.wait_published(uri, lambda p: not p["diagnostics"])
                if inspect and server.resident() > before * 1.10 + 5 * MB and not traced:
                    traced = True
                    print(f"  round {round + 1}: {server.resident() / MB:.1f} MB at its close; the threads:")
                    server.threads_report()
                    server.allocator_report()
                    server.collect_on_loop_thread()
                    print(f"  round {round + 1}: {server.resident() / MB:.1f} MB once the loop's thread collected")
                if verbose:
                    print(f"  round {round + 1}: {time.monotonic() - started:.1f} s, "
                          f"{server.resident() / MB:.1f} MB at its close", flush=True)
            at_close = server.resident()
            time.sleep(max(0.0, closed + 3 - time.monotonic()))
            at_3s = server.resident()
            if inspect and at_3s > before * 1.10 + 5 * MB:
                server.allocator_report()
            time.sleep(max(0.0, closed + 10 - time.monotonic()))
            at_10s = server.resident()
            mappings = server.largest_mappings() if inspect else []
            server.stop()
            if inspect:
                for name, span, rss in mappings:
                    print(f"    {rss / MB:8.1f} MB resident in {span} {name}")
                time.sleep(0.5)
                for line in server.errors:
                    print(f"    {line}")
        finally:
            if server.process.poll() is None:
                server.process.kill()
                server.process.wait()
        return before, at_close, at_3s, at_10s


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("server")
    parser.add_argument("--files", type=int, nargs="+", default=[2, 5])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--bytes", type=int, default=int(7.8 * MB))
    parser.add_argument("--cpus", default="2,3")
    parser.add_argument("--busy", type=int, default=2)
    parser.add_argument("--busy-nice", type=int, default=0,
                        help="the busy processes' nice value: at 0 they leave the large-document lane, which "
                             "runs at nice 5, about a quarter of each core")
    parser.add_argument("--verbose", action="store_true", help="each round's time and memory")
    parser.add_argument("--inspect", action="store_true",
                        help="after each run, the mappings that hold the most resident memory 10 s after the last "
                             "close, and the allocator's figures as the server ends")
    args = parser.parse_args()
    cpus = {int(c) for c in args.cpus.split(",")}
    text = large_document(args.bytes)
    def pinned_and_niced():
        os.sched_setaffinity(0, cpus)
        os.nice(args.busy_nice)

    # Ended like an interrupt, so that the busy processes go with it.
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    busy = [subprocess.Popen(["yes"], stdout=subprocess.DEVNULL, preexec_fn=pinned_and_niced) for _ in range(args.busy)]
    failed = 0
    try:
        print(f"document {len(text) / MB:.2f} MiB, {args.rounds} rounds, cores {sorted(cpus)} shared with "
              f"{args.busy} busy processes at nice {args.busy_nice}")
        print("files run  before_MB  at_close_MB  at_3s_MB  at_10s_MB  limit_MB  verdict")
        for files in args.files:
            for run in range(1, args.runs + 1):
                before, at_close, at_3s, at_10s = one_run(args.server, files, args.rounds, text, cpus, args.verbose,
                                                        args.inspect)
                limit = before * 1.10 + 5 * MB
                verdict = "ok" if at_3s <= limit else "HELD"
                failed += verdict != "ok"
                print(f"{files:5d} {run:3d} {before / MB:10.1f} {at_close / MB:12.1f} {at_3s / MB:9.1f} "
                      f"{at_10s / MB:10.1f} {limit / MB:9.1f}  {verdict}", flush=True)
    finally:
        for process in busy:
            process.kill()
            process.wait()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
