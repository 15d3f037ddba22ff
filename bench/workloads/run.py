#!/usr/bin/env python3
"""Times whole-process workloads: kiv -nogui -time=0 FILE against Pure Data
(when pd is on the PATH) on the same patch shapes, and prints a table of
median wall time and peak resident memory.

  bench/workloads/run.py [--kiv build/bin/kiv] [--runs 5] [--no-pd]
                         [--only chain1000,fanout10000,...]
                         [--pairs 21] [--display :N] [--rest-ms 3000]

Beside it, a second table from one interleaved run of --pairs pairs (kiv,
then pd): an empty start and quit (CPU and minor page faults), memory per
box (from chain10000 above), and with --display a patcher window and the
console at rest against Pd with its own window, each with its goal.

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
import signal
import tempfile
import time

TIME = "/usr/bin/time"
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import genpatch  # noqa: E402
import idle  # noqa: E402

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
    ap.add_argument("--pairs", type=int, default=21, help="pairs of the start and rest figures (0: none)")
    ap.add_argument("--display", default="", help="an X display (Xvfb) for the window at rest")
    ap.add_argument("--rest-ms", type=int, default=3000)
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
    # What an installed kiv has beside it (the start-up scripts turn the
    # file database on), without the build folder's test packages.
    for sub in ("init", "interfaces", "docs"):
        src = os.path.join(os.path.dirname(os.path.abspath(args.kiv)), sub)
        if os.path.isdir(src):
            shutil.copytree(src, os.path.join(work, "kiv-bin", sub))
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
        light = light_figures(kiv, pd, env, work, args) if args.pairs > 0 else []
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

    per_box = [(name, k, base_rss[0]) for name, n, k, p, b in rows if name == "chain10000" and k and base_rss]
    if per_box:
        name, k, base = per_box[0]
        light.insert(2, ("memory per box, chain10000 (B)", (k[1] - base) * 1024 / 10000, None, "%.0f",
                         "ok" if (k[1] - base) * 1024 / 10000 <= 1024 else "over (goal 1024)"))
    if light:
        print()
        print("| figure (medians of %d pairs) | kiv | pd | kiv/pd | goal |" % args.pairs)
        print("|---|---|---|---|---|")
        for label, kv, pv, fmt, verdict in light:
            ratio = "%.2f" % (kv / pv) if kv is not None and pv else "-"
            print("| %s | %s | %s | %s | %s |" % (label, fmt % kv if kv is not None else "-",
                                                  fmt % pv if pv is not None else "-", ratio, verdict))


def descendants(pid):
    """The processes started by pid, and theirs."""
    kids = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            kids.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        for k in kids.get(todo.pop(), []):
            out.append(k)
            todo.append(k)
    return out


def tree_cpu(pid):
    """CPU seconds run so far by every thread of pid and of its descendants
    (the scheduler's nanosecond account)."""
    total = 0
    for p in [pid] + descendants(pid):
        try:
            tasks = os.listdir("/proc/%d/task" % p)
        except OSError:
            continue
        for t in tasks:
            try:
                with open("/proc/%d/task/%s/schedstat" % (p, t)) as f:
                    total += int(f.read().split()[0])
            except (OSError, IndexError, ValueError):
                pass
    return total / 1e9


def light_figures(kiv, pd, env, work, args):
    """Rows (label, kiv, pd, format, verdict) of the start and rest figures,
    kiv and pd taking turns pair by pair."""
    headless = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    quit_pd = os.path.join(work, "quit.pd")
    idle.pd_patch(quit_pd, True)
    two_pd = os.path.join(work, "two.pd")
    idle.pd_patch(two_pd, False)
    hello = os.path.join(HERE, "..", "..", "examples", "hello.kivpat")
    secs = "%g" % (args.rest_ms / 1000.0)

    def at_rest(argv, env, cwd):
        """As idle.timed, the CPU being that of the process and its children
        over --rest-ms once its window has settled (2 s after the start)."""
        with tempfile.TemporaryFile() as log:
            proc = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, env=env, cwd=cwd)
            time.sleep(2.0)
            before = tree_cpu(proc.pid)
            time.sleep(args.rest_ms / 1000.0)
            cpu = tree_cpu(proc.pid) - before
            alive = proc.poll() is None
            for pid in [proc.pid] + descendants(proc.pid):
                try:
                    os.kill(pid, signal.SIGTERM)
                except OSError:
                    pass
            proc.wait()
            log.seek(0)
            out = log.read().decode("utf-8", "replace")
        return 0, cpu, 0, 0 if alive else (proc.returncode or 1), out
    pdbase = [pd, "-noaudio", "-nomidi", "-noprefs"] if pd else None
    kinds = [("start", [kiv, "-nogui", "-time=0"], headless,
              pdbase + ["-nogui", quit_pd] if pd else None, headless)]
    if args.display:
        shown = dict(env, DISPLAY=args.display)
        kinds.append(("rest", [kiv, hello], shown, pdbase + [two_pd] if pd else None, shown))
    got = {name: ([], []) for name, _, _, _, _ in kinds}
    for i in range(args.pairs + 1):
        for name, kargv, kenv, pargv, penv in kinds:
            measure = idle.timed if name == "start" else at_rest
            a = measure(kargv, kenv, work)
            b = measure(pargv, penv, work) if pargv else None
            if a[3] != 0:
                print("kiv failed on %s: %s" % (name, a[4][-300:]), file=sys.stderr)
            if i:  # the first pair warms the caches
                got[name][0].append(a)
                if b:
                    got[name][1].append(b)

    def med(runs, field):
        return statistics.median(r[field] for r in runs) if runs else None

    def verdict(kv, pv, goal):
        return ("ok" if kv <= goal * pv else "over (goal %gx)" % goal) if kv is not None and pv else ""

    k, p = got["start"]
    out = [("empty start CPU (ms)", med(k, 1) * 1000, med(p, 1) * 1000 if p else None, "%.1f",
            verdict(med(k, 1), med(p, 1), 2)),
           ("empty start minor faults", med(k, 2), med(p, 2), "%d",
            "ok" if med(k, 2) <= 800 else "over (goal 800)")]
    if "rest" in got:
        k, p = got["rest"]
        out.append(("window at rest, CPU ms per %s s" % secs, med(k, 1) * 1000, med(p, 1) * 1000 if p else None,
                    "%.1f", verdict(med(k, 1), med(p, 1), 2)))
    return out


if __name__ == "__main__":
    main()
