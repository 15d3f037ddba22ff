#!/usr/bin/env python3
"""Writes the whole-process workloads as Kiv patchers (.kivpat) and the
equivalent Pure Data patches (.pd).

  genpatch.py chain N OUTDIR     loadbang -> N-2 [+ 1] in a row -> [print chain]
  genpatch.py fanout N OUTDIR    loadbang fanned out to N [+ 1] boxes
  genpatch.py empty OUTDIR       a patcher without boxes

A chain of N has N boxes in all; its print reports N-2. The Pd patch of each
shape has the same boxes plus a [; pd quit( message so that Pd leaves after
its loadbang the way kiv -time=0 does.
"""
import json
import os
import sys


def kiv_box(n, text, y):
    return {"box": {"kivclass": "newobj", "id": "obj-%d" % n, "text": text,
                    "patching_rect": [20.0, float(y), 60.0, 22.0]}}


def kiv_line(src, dst, inlet=0):
    return {"patchline": {"source": ["obj-%d" % src, 0], "destination": ["obj-%d" % dst, inlet]}}


def write_kiv(path, texts, cords):
    boxes = [kiv_box(i + 1, t, 20 + 30 * i) for i, t in enumerate(texts)]
    lines = [kiv_line(s + 1, d + 1) for s, d in cords]
    doc = {"patcher": {"fileversion": 1, "rect": [40.0, 60.0, 640.0, 480.0], "boxes": boxes, "lines": lines}}
    with open(path, "w") as f:
        json.dump(doc, f, separators=(",", ":"))
        f.write("\n")


def write_pd(path, texts, cords):
    out = ["#N canvas 40 60 640 480 12;"]
    for i, t in enumerate(texts):
        out.append("#X obj 20 %d %s;" % (20 + 30 * i, t))
    # Pd has no command-line way to quit after loading: a message box does it
    # on a loadbang of its own (quitting waits for the scheduler, so the
    # chain's loadbang has run by then).
    q = len(texts)
    out.append("#X obj 200 20 loadbang;")
    out.append("#X msg 200 50 \\; pd quit;")
    for s, d in cords:
        out.append("#X connect %d 0 %d 0;" % (s, d))
    out.append("#X connect %d 0 %d 0;" % (q, q + 1))
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def shape(kind, n):
    if kind == "empty":
        return [], []
    if kind == "chain":
        texts = ["loadbang"] + ["+ 1"] * (n - 2) + ["print chain"]
        return texts, [(i, i + 1) for i in range(n - 1)]
    if kind == "fanout":
        texts = ["loadbang"] + ["+ 1"] * n
        return texts, [(0, i + 1) for i in range(n)]
    raise SystemExit("unknown shape: " + kind)


def main(argv):
    if len(argv) == 3 and argv[1] == "empty":
        kind, n, outdir = "empty", 0, argv[2]
    elif len(argv) == 4:
        kind, n, outdir = argv[1], int(argv[2]), argv[3]
    else:
        raise SystemExit(__doc__)
    os.makedirs(outdir, exist_ok=True)
    base = os.path.join(outdir, kind if kind == "empty" else "%s%d" % (kind, n))
    texts, cords = shape(kind, n)
    write_kiv(base + ".kivpat", texts, cords)
    write_pd(base + ".pd", texts, cords)
    print(base)


if __name__ == "__main__":
    main(sys.argv)
