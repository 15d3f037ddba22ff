#!/usr/bin/env python3
"""Writes a zipped project for one named case: makezip.py CASE OUT.zip [COUNT]"""
import struct
import sys
import zipfile
import zlib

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


def raw_zip(out, items):
    """A zip whose items declare the sizes given: (name, data, declared size)."""
    local, central = b"", b""
    for name, data, declared in items:
        packer = zlib.compressobj(9, zlib.DEFLATED, -15)
        packed = packer.compress(data) + packer.flush()
        crc, name = zlib.crc32(data), name.encode()
        fields = struct.pack("<HHHHHIII", 20, 0, 8, 0, 0x21, crc, len(packed), declared)
        central += struct.pack("<IH", 0x02014B50, 0x031E) + fields + \
            struct.pack("<HHHHHII", len(name), 0, 0, 0, 0, 0o100644 << 16, len(local)) + name
        local += struct.pack("<I", 0x04034B50) + fields + struct.pack("<HH", len(name), 0) + name + packed
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(items), len(items), len(central), len(local), 0)
    open(out, "wb").write(local + central + end)


# Archive bombs: an item of zeros past 64 MiB, an item whose header says
# less than it holds, and items that together declare more than a disk holds.
SIZED = {
    "bomb": lambda n: [("P/P.kivproj", PROJECT, len(PROJECT)), ("P/zeros", bytes(65 << 20), 65 << 20)],
    "liar": lambda n: [("P/P.kivproj", PROJECT, len(PROJECT)), ("P/zeros", bytes(1 << 20), 1000)],
    "full": lambda n: [("P/P.kivproj", PROJECT, len(PROJECT))] + [("P/%d" % i, b"x", 64 << 20) for i in range(n)],
}


def main():
    case, out = sys.argv[1], sys.argv[2]
    if case in SIZED:
        raw_zip(out, SIZED[case](int(sys.argv[3]) if len(sys.argv) > 3 else 0))
        return
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for entry, data in CASES[case]:
            z.writestr(entry, data)
    if case == "nul":
        raw = open(out, "rb").read().replace(b"P/aQQb", b"P/a\0\0b")
        open(out, "wb").write(raw)


if __name__ == "__main__":
    main()
