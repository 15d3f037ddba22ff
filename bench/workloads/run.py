#!/usr/bin/env python3
"""Times whole-process workloads: kiv -nogui -time=0 FILE against Pure Data
(when pd is on the PATH) on the same patch shapes, and prints a table of
median wall time and peak resident memory.

  bench/workloads/run.py [--kiv build/bin/kiv] [--runs 5] [--no-pd]
                         [--only chain1000,fanout10000,...]

Each workload is run once to warm up, then --runs times (once only when a
run takes longer than --slow seconds), the programs taking turns. A run counts only when it exits with
status 0 and, for a chain, prints the value that reached its end.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TIME = "/usr/bin/time"
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import genpatch  # noqa: E402

WORKLOADS = [
    ("empty", "empty", 0),
    ("chain1000", "chain", 1000),
    ("chain10000", "chain", 10000),
    ("chain50000", "chain", 50000),
    ("fanout1000", "fanout", 1000),
    ("fanout10000", "fanout", 10000),
]


def run_once(argv, env, cwd):
    """Wall seconds, peak RSS in KiB, exit status and output of one run.

    The peak comes from GNU time: a process started straight from this
    script would inherit the script's own peak through fork and exec.
    """
    rssfile = os.path.join(cwd, "rss.txt")
    start = time.perf_counter()
    proc = subprocess.run([TIME, "-q", "-f", "%M", "-o", rssfile] + argv, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, env=env, cwd=cwd)
    wall = time.perf_counter() - start
    with open(rssfile) as f:
        kib = int(f.read().split()[-1])
    return wall, kib, proc.returncode, proc.stdout.decode("utf-8", "replace")


def measure(progs, env, cwd, expect, runs, slow):
    """For each argv of progs: (median wall, median peak KiB, outcome) or
    (None, error text).

    The programs take turns run by run, so that a change in the machine's
    load while a workload is timed falls on all of them alike.

    The outcome of a chain is "ok" when its end printed the expected value
    and "overflow" when the runtime's stack check stopped it (both runtimes
    limit how deep a message may nest; the load is timed all the same).
    """
    state = [{"walls": [], "rss": [], "outcome": "ok", "first": True, "done": None} for _ in progs]
    for _ in range(runs + 1):
        for argv, st in zip(progs, state):
            if st["done"] is not None:
                continue
            wall, kib, rc, out = run_once(argv, env, cwd)
            if rc != 0:
                st["done"] = (None, "exit %d, output %r" % (rc, out[-300:]))
                continue
            if expect and expect not in out:
                if "stack overflow" not in out:
                    st["done"] = (None, "unexpected output %r" % out[-300:])
                    continue
                st["outcome"] = "overflow"
            if st["first"]:
                st["first"] = False
                if wall > slow:  # the warm-up counts when one run is this long
                    st["done"] = ((wall, kib, st["outcome"]), None)
                continue
            st["walls"].append(wall)
            st["rss"].append(kib)
    results = []
    for st in state:
        if st["done"] is not None:
            results.append(st["done"])
        else:
            results.append(((statistics.median(st["walls"]), statistics.median(st["rss"]), st["outcome"]), None))
    return results


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kiv", default=os.path.join(HERE, "..", "..", "build", "bin", "kiv"))
    ap.add_argument("--before", default="", help="another kiv binary to time beside it (say, an older build)")
    ap.add_argument("--pd", default=shutil.which("pd"))
    ap.add_argument("--no-pd", action="store_true")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--slow", type=float, default=2.0)
    ap.add_argument("--only", default="")
    args = ap.parse_args()

    pd = None if args.no_pd else args.pd
    only = set(filter(None, args.only.split(",")))
    work = tempfile.mkdtemp(prefix="kivwork-")

    # Start-up scans the folder the program lies in (a build folder holds
    # test packages): each kiv runs from a folder of its own.
    def placed(binary, folder):
        os.makedirs(os.path.join(work, folder))
        dest = os.path.join(work, folder, "kiv")
        shutil.copy2(os.path.abspath(binary), dest)
        return dest

    kiv = placed(args.kiv, "kiv-bin")
    if args.before:
        args.before = placed(args.before, "before-bin")
    home = os.path.join(work, "home")
    os.makedirs(home)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))

    rows = []
    base_rss = None
    try:
        for name, kind, n in WORKLOADS:
            if only and name not in only and name != "empty":
                continue
            texts, cords = genpatch.shape(kind, n)
            stem = os.path.join(work, name)
            genpatch.write_kiv(stem + ".kivpat", texts, cords)
            genpatch.write_pd(stem + ".pd", texts, cords)
            # kiv prints "print chain: 8", Pd "chain: 8".
            expect = "chain: %d\n" % (n - 2) if kind == "chain" else ""
            progs = [[kiv, "-nogui", "-time=0", stem + ".kivpat"]]
            if args.before:
                progs.append([args.before, "-nogui", "-time=0", stem + ".kivpat"])
            if pd:
                progs.append([pd, "-nogui", "-nosound", "-nomidi", "-batch", "-nrt", "-noprefs", "-open",
                              stem + ".pd"])
            results = measure(progs, env, work, expect, args.runs, args.slow)
            k, err = results[0]
            if err:
                print("kiv failed on %s: %s" % (name, err), file=sys.stderr)
            b = None
            if args.before:
                b, berr = results[1]
                if berr:
                    print("the other kiv failed on %s: %s" % (name, berr), file=sys.stderr)
            p = None
            if pd:
                p, perr = results[-1]
                if perr:
                    print("pd failed on %s: %s" % (name, perr), file=sys.stderr)
            if name == "empty" and k:
                base_rss = (k[1], b[1] if b else None)
            rows.append((name, n, k, p, b))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    def ms(v):
        return "%.1f" % (v * 1000) if v is not None else "-"

    def mb(v):
        return "%.1f" % (v / 1024) if v is not None else "-"

    head = ["workload"]
    if args.before:
        head += ["before ms", "before MB", "before B/box"]
    head += ["kiv ms", "kiv MB", "kiv B/box", "pd ms", "pd MB", "kiv/pd", "end reached"]
    print("| " + " | ".join(head) + " |")
    print("|" + "|".join("---" for _ in head) + "|")

    def per_box(r, n, base):
        return "%d" % ((r[1] - base) * 1024 / n) if r and n and base is not None else "-"

    for name, n, k, p, b in rows:
        cells = [name]
        if args.before:
            cells += [ms(b[0] if b else None), mb(b[1] if b else None),
                      per_box(b, n, base_rss[1] if base_rss else None)]
        cells += [ms(k[0] if k else None), mb(k[1] if k else None), per_box(k, n, base_rss[0] if base_rss else None),
                  ms(p[0] if p else None), mb(p[1] if p else None),
                  "%.2f" % (k[0] / p[0]) if k and p else "-",
                  "kiv %s, pd %s" % (k[2] if k else "-", p[2] if p else "-")]
        print("| " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
