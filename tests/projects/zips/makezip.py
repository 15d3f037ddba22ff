#!/usr/bin/env python3
"""Writes a zipped project for one named case: makezip.py CASE OUT.zip"""
import sys
import zipfile

PROJECT = b'{\n\t"name" : "P",\n\t"version" : 1,\n\t"contents" : {\n\t\t"patchers" : {\n' \
          b'\t\t\t"a.kivpat" : { "kind" : "patcher", "local" : 1 }\n\t\t}\n\t}\n}\n'
PATCHER = b'{ "patcher" : { "boxes" : [], "lines" : [] } }\n'


def link(name, target):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = 0o120777 << 16
    return info, target


CASES = {
    "good": [("P/", b""), ("P/P.kivproj", PROJECT), ("P/patchers/a.kivpat", PATCHER)],
    "dotdot": [("P/P.kivproj", PROJECT), ("../x", b"x")],
    "innerdotdot": [("P/P.kivproj", PROJECT), ("P/../../x", b"x")],
    "absolute": [("P/P.kivproj", PROJECT), ("/abs", b"x")],
    "symlink": [("P/P.kivproj", PROJECT), link("P/link", b"/etc/passwd")],
    "twotop": [("P/P.kivproj", PROJECT), ("Q/x.txt", b"x")],
    "noproject": [("P/", b""), ("P/x.txt", b"x")],
    "topfile": [("P.kivproj", PROJECT)],
    "deepproject": [("P/sub/P.kivproj", PROJECT)],
    "nul": [("P/P.kivproj", PROJECT), ("P/aQQb", b"x")],
    "twoprojects": [("P/P.kivproj", PROJECT), ("P/R.kivproj", PROJECT)],
    "longname": [("P/" + "n" * 2100 + ".kivproj", PROJECT)],
}


def main():
    case, out = sys.argv[1], sys.argv[2]
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for entry, data in CASES[case]:
            z.writestr(entry, data)
    if case == "nul":
        raw = open(out, "rb").read().replace(b"P/aQQb", b"P/a\0\0b")
        open(out, "wb").write(raw)


if __name__ == "__main__":
    main()
