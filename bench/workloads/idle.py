#!/usr/bin/env python3
"""Measures what Kiv costs when nothing happens, against Pure Data, in one run:

  * idle: CPU seconds over a 10 s run with nothing scheduled (kiv -nogui
    -time=10000 on examples/hello.kivpat and on a static 100-box patcher;
    pd -nogui -noaudio -nomidi on a two-box patch, stopped after as long);
    with --display, kiv once more with a window on that X display;
  * start: an empty start and quit (kiv -nogui -time=0 without a file; pd on
    a loadbang-quit patch): median wall time, CPU time and minor page faults;
  * chain1000: a 1,000-box chain loaded and run once (the shape of run.py).

  bench/workloads/idle.py [--kiv build/bin/kiv] [--pd pd] [--runs 15]
                          [--idle-ms 10000] [--display :N]

The goals printed beside the figures: idle at most Pd's CPU time (twice it
with a window), an empty start at most twice Pd's wall time with at most 800
minor faults, a 1,000-box chain at most 1.5 times Pd's.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
import genpatch  # noqa: E402


def timed(argv, env, cwd):
    """(wall, user + system CPU seconds, minor faults, exit status, output).

    The figures come from the kernel's account of the process and of the
    processes it waited for, to the microsecond.
    """
    with tempfile.TemporaryFile() as log:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, env=env, cwd=cwd)
        _, status, ru = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        log.seek(0)
        out = log.read().decode("utf-8", "replace")
    return wall, ru.ru_utime + ru.ru_stime, ru.ru_minflt, proc.returncode, out


def pd_patch(path, quit_after_loadbang):
    lines = ["#N canvas 40 60 640 480 12;", "#X obj 20 20 loadbang;"]
    if quit_after_loadbang:
        lines += ["#X msg 20 50 \\; pd quit;", "#X connect 0 0 1 0;"]
    else:
        lines += ["#X obj 20 50 print idle;", "#X connect 0 0 1 0;"]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def row(name, kiv, pd, unit, goal=None):
    ratio = ""
    if kiv is not None and pd:
        ratio = "%.2fx" % (kiv / pd)
    verdict = ""
    if goal is not None and kiv is not None and pd:
        verdict = "ok" if kiv <= goal * pd else "over (goal %gx)" % goal
    fmt = lambda v: "-" if v is None else (unit % v)
    print("%-30s %12s %12s %8s  %s" % (name, fmt(kiv), fmt(pd), ratio, verdict))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kiv", default=os.path.join(ROOT, "build", "bin", "kiv"))
    ap.add_argument("--pd", default=shutil.which("pd"))
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--idle-ms", type=int, default=10000)
    ap.add_argument("--display", default="", help="an X display (Xvfb) for the run with a window")
    args = ap.parse_args()
    if not args.pd:
        sys.exit("idle.py: Pure Data (pd) is not installed; scripts/setup.sh installs it")

    work = tempfile.mkdtemp(prefix="kividle-")
    try:
        # Start-up scans the folder the program lies in (a build folder holds
        # test packages): kiv runs from its own, with the interface files an
        # installed one has beside it.
        os.makedirs(os.path.join(work, "bin"))
        kiv = os.path.join(work, "bin", "kiv")
        shutil.copy2(os.path.abspath(args.kiv), kiv)
        interfaces = os.path.join(os.path.dirname(os.path.abspath(args.kiv)), "interfaces")
        if os.path.isdir(interfaces):
            shutil.copytree(interfaces, os.path.join(work, "bin", "interfaces"))
        home = os.path.join(work, "home")
        os.makedirs(home)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        headless = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}

        texts, cords = genpatch.shape("fanout", 98)  # 100 boxes, nothing scheduled after loading
        genpatch.write_kiv(os.path.join(work, "static100.kivpat"), texts, cords)
        texts, cords = genpatch.shape("chain", 1000)
        genpatch.write_kiv(os.path.join(work, "chain1000.kivpat"), texts, cords)
        genpatch.write_pd(os.path.join(work, "chain1000.pd"), texts, cords)
        pd_patch(os.path.join(work, "two.pd"), False)
        pd_patch(os.path.join(work, "quit.pd"), True)
        pd = [args.pd, "-nogui", "-noaudio", "-nomidi", "-noprefs"]
        secs = args.idle_ms / 1000.0

        print("%-30s %12s %12s %8s" % ("", "kiv", "pd", "kiv/pd"))
        # Idle: Pd has no time limit of its own; timeout stops it as late.
        _, pd_idle, _, _, _ = timed(["timeout", "-s", "INT", "%g" % secs] + pd + [os.path.join(work, "two.pd")],
                                    headless, work)
        for name, patch in (("hello", os.path.join(ROOT, "examples", "hello.kivpat")),
                            ("static 100 boxes", os.path.join(work, "static100.kivpat"))):
            _, cpu, _, rc, out = timed([kiv, "-nogui", "-time=%d" % args.idle_ms, patch], headless, work)
            if rc != 0:
                print("kiv failed on %s: %s" % (name, out[-300:]), file=sys.stderr)
            row("idle CPU s, %s" % name, cpu, pd_idle, "%.3f", 1)
        if args.display:
            _, cpu, _, rc, out = timed([kiv, "-time=%d" % args.idle_ms, os.path.join(ROOT, "examples", "hello.kivpat")],
                                       dict(env, DISPLAY=args.display), work)
            if rc != 0:
                print("kiv with a window failed: %s" % out[-300:], file=sys.stderr)
            row("idle CPU s, hello, window", cpu, pd_idle, "%.3f", 2)

        # Start and quit, and the chain: the programs take turns run by run.
        for name, kargv, pargv, goal in (
                ("empty start", [kiv, "-nogui", "-time=0"], pd + [os.path.join(work, "quit.pd")], 2),
                ("chain1000", [kiv, "-nogui", "-time=0", os.path.join(work, "chain1000.kivpat")],
                 pd + ["-batch", "-nrt", "-open", os.path.join(work, "chain1000.pd")], 1.5)):
            k, p = [], []
            for i in range(args.runs + 1):
                a = timed(kargv, headless, work)
                b = timed(pargv, headless, work)
                if a[3] != 0 or b[3] != 0:
                    print("%s failed: kiv %d, pd %d" % (name, a[3], b[3]), file=sys.stderr)
                if i:  # the first pair warms the caches
                    k.append(a)
                    p.append(b)
            med = lambda runs, i: statistics.median(r[i] for r in runs)
            row("%s wall ms" % name, med(k, 0) * 1000, med(p, 0) * 1000, "%.1f", goal)
            row("%s CPU ms" % name, med(k, 1) * 1000, med(p, 1) * 1000, "%.1f")
            kf = med(k, 2)
            print("%-30s %12d %12d %8s  %s" % ("%s minor faults" % name, kf, med(p, 2), "",
                                               ("ok" if kf <= 800 else "over (goal 800)") if name == "empty start"
                                               else ""))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
