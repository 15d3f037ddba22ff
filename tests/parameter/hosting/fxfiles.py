#!/usr/bin/env python3
"""Program and bank files read and made independently of kiv, with struct.

    fxfiles.py read FILE
        one "key value" line per header field, then "value I V" per
        parameter value or "datasize N"
    fxfiles.py craft DIR PROGRAM BANK
        damaged copies of a program file and a bank file, written into DIR
    fxfiles.py reverse FILE OUT
        a program file of opaque data with the magic and kind byte-reversed
"""
import os
import struct
import sys


def read(path):
    data = open(path, "rb").read()
    magic, size, kind, version, uid, plugversion, count = struct.unpack(">4si4siiii", data[:28])
    print("filesize", len(data))
    print("magic", magic.decode("latin-1"))
    print("kind", kind.decode("latin-1"))
    print("version", version)
    print("uid", uid)
    print("count", count)
    if kind == b"FxCk":
        name = data[28:56].split(b"\0", 1)[0].decode("utf-8")
        print("name", name)
        assert len(data) == 56 + 4 * count, "program size"
        for i, (v,) in enumerate(struct.iter_unpack(">f", data[56:56 + 4 * count])):
            print("value", i, repr(v))
    elif kind == b"FPCh":
        print("name", data[28:56].split(b"\0", 1)[0].decode("utf-8"))
        (c,) = struct.unpack(">i", data[56:60])
        assert len(data) == 60 + c, "program data size"
        print("datasize", c)
    elif kind == b"FBCh":
        assert data[28:156] == bytes(128), "reserved bytes"
        (c,) = struct.unpack(">i", data[156:160])
        assert len(data) == 160 + c, "bank data size"
        print("datasize", c)
    elif kind == b"FxBk":
        assert data[28:156] == bytes(128), "reserved bytes"
        (n,) = struct.unpack(">i", data[180:184])
        record = 56 + 4 * n
        assert len(data) == 156 + max(count, 1) * record, "bank size"
        print("parameters", n)
        for p in range(max(count, 1)):
            at = 156 + p * record
            rmagic, _, rkind = struct.unpack(">4si4s", data[at:at + 12])
            assert (rmagic, rkind) == (b"CcnK", b"FxCk"), "record header"
            print("program", p, data[at + 28:at + 56].split(b"\0", 1)[0].decode("utf-8"))
            for i, (v,) in enumerate(struct.iter_unpack(">f", data[at + 56:at + record])):
                print("bankvalue", p, i, repr(v))


def craft(folder, program, bank):
    prog = open(program, "rb").read()
    bk = open(bank, "rb").read()

    def write(name, data):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)

    write("short27.fxp", prog[:27])
    write("version2.fxp", prog[:12] + struct.pack(">i", 2) + prog[16:])
    write("kncc.fxp", b"KncC" + prog[4:])
    write("truncated.fxb", bk[:-1])
    header = b"CcnK" + struct.pack(">i", 0) + b"FBCh" + struct.pack(">iiii", 1, 0, 0, 1) + bytes(128)
    write("past.fxb", header + struct.pack(">i", 64) + bytes(8))
    write("negative.fxb", header + struct.pack(">i", -8) + bytes(8))
    # A whole bank whose last program is damaged.
    (n,) = struct.unpack(">i", bk[180:184])
    last = len(bk) - (56 + 4 * n)
    write("lastbad.fxb", bk[:last] + b"XXXX" + bk[last + 4:])


def reverse(path, out):
    data = open(path, "rb").read()
    assert data[8:12] == b"FPCh", "a program of opaque data"
    with open(out, "wb") as f:
        f.write(b"KncC" + data[4:8] + b"hCPF" + data[12:])


if __name__ == "__main__":
    if sys.argv[1] == "read":
        read(sys.argv[2])
    elif sys.argv[1] == "craft":
        craft(sys.argv[2], sys.argv[3], sys.argv[4])
    elif sys.argv[1] == "reverse":
        reverse(sys.argv[2], sys.argv[3])
