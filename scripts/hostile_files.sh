#!/usr/bin/env bash
# Runs hostile patcher files through the real application, headless: files
# that name devices and FIFOs, cords to things that are not boxes, nesting
# far past any real patcher, entries of the wrong types, text too long for a
# box. Each case must end by itself (timeout 20 s) within 2 GB of address
# space, die of no signal, and post the console lines it expects (or, for a
# file refused whole, say why on standard error); a case may also name lines
# that must not appear. One line per case, then a count.
#   KIV_BINARY   the executable (default build/bin/kiv)
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kiv="${KIV_BINARY:-$here/build/bin/kiv}"
[ -x "$kiv" ] || { echo "hostile_files.sh: no executable at $kiv" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME" "$work/files"
cd "$work/files" || exit 2

# ---- fixtures ----
python3 - <<'EOF'
import json

def box(id, text, **more):
    b = {"kivclass": "newobj", "id": id, "text": text, "patching_rect": [20.0, 20.0, 80.0, 22.0]}
    b.update(more)
    return {"box": b}

def line(src, dst):
    return {"patchline": {"source": src, "destination": dst}}

# What every file holds besides its hostile part: it must still run.
def sound_boxes():
    return [box("lb", "loadbang"), box("pr", "print ok")]

def sound_lines():
    return [line(["lb", 0], ["pr", 0])]

def patcher(boxes=None, lines=None, **more):
    p = {"fileversion": 1, "rect": [40.0, 60.0, 640.0, 480.0],
         "boxes": sound_boxes() + (boxes or []), "lines": sound_lines() + (lines or [])}
    p.update(more)
    return {"patcher": p}

def write(name, doc):
    with open(name, "w") as f:
        json.dump(doc, f)

# Cord ends that are not box ids.
write("cord_array.kivpat", patcher(lines=[line([[1, 2], 0], ["pr", 0])]))
write("cord_dict.kivpat", patcher(lines=[line(["lb", 0], [{"a": 1}, 0])]))

# Subpatchers nested 6,000 deep, written without recursion.
depth = 6000
inner = "{\"fileversion\":1,\"boxes\":[],\"lines\":[]}"
head = "{\"fileversion\":1,\"boxes\":[{\"box\":{\"kivclass\":\"newobj\",\"id\":\"p\",\"text\":\"p\",\"patcher\":"
tail = "}}],\"lines\":[]}"
deep = head * depth + inner + tail * depth
doc = json.dumps(patcher())
with open("deep_subpatchers.kivpat", "w") as f:
    f.write(doc.replace("\"boxes\": [", "\"boxes\": [{\"box\":{\"kivclass\":\"newobj\",\"id\":\"deep\",\"text\":\"p\",\"patcher\":"
                        + deep + "}},", 1))

# A box attribute of arrays nested 100,000 deep; dictionaries 50,000 deep.
def with_attr(name, value_text):
    doc = json.dumps(patcher(boxes=[box("m", "t b", deep="@")]))
    with open(name, "w") as f:
        f.write(doc.replace("\"@\"", value_text, 1))

with_attr("deep_arrays.kivpat", "[" * 100000 + "]" * 100000)
with_attr("deep_dicts.kivpat", "{\"a\":" * 50000 + "1" + "}" * 50000)

# Files a patcher names that are not regular files.
write("dev_zero_box.kivpat", patcher(boxes=[box("z", "/dev/zero")]))
write("dev_urandom_box.kivpat", patcher(boxes=[box("z", "/dev/urandom")]))
write("dev_zero_bpatcher.kivpat", patcher(boxes=[{"box": {"kivclass": "bpatcher", "id": "bp", "name": "/dev/zero",
                                                            "patching_rect": [20.0, 60.0, 100.0, 100.0]}}]))
write("dev_zero_seq.kivpat", patcher(boxes=[box("s", "seq /dev/zero")]))
write("fifo_box.kivpat", patcher(boxes=[box("f", "FIFO")]))

# The older text form, nested 100,000 deep below a part that runs.
n = 100000
with open("deep_oldtext.pat", "w") as f:
    f.write("#N vpatcher 20 20 400 300;\n#P newex 10 10 60 196617 loadbang;\n#P newex 10 40 60 196617 print ok;\n")
    f.write("#N vpatcher 0 0 100 100;\n" * n)
    f.write("#P pop;\n" * n)
    f.write("#P newex 10 80 60 196617 p deep;\n#P connect 0 0 1 0;\n#P pop;\n")

# Entries of the wrong types.
def replaced(name, key, value):
    doc = patcher()
    if key == "lines":
        # The part that runs has cords of its own, in a subpatcher.
        doc["patcher"]["boxes"] = [box("sub", "p sub", patcher=patcher()["patcher"])]
    doc["patcher"][key] = value
    write(name, doc)

replaced("boxes_not_array.kivpat", "boxes", {"box": 1})
replaced("lines_not_array.kivpat", "lines", "none")
replaced("rect_wrong.kivpat", "rect", ["a", 1])
write("box_not_dict.kivpat", patcher(boxes=[1, "two", [3]]))
write("duplicate_ids.kivpat", {"patcher": {"fileversion": 1, "boxes": [
    box("lb", "loadbang"), box("pr", "print ok"), box("pr", "print other")], "lines": sound_lines()}})

# A box text of 4,097 atoms.
write("long_text.kivpat", patcher(boxes=[box("t", "t " + " ".join(str(i) for i in range(4096)))]))

# A byte-order mark before a JSON patcher.
with open("bom.kivpat", "w", encoding="utf-8") as f:
    f.write("\ufeff" + json.dumps(patcher()))
EOF
[ $? -eq 0 ] || { echo "hostile_files.sh: could not make the fixtures" >&2; exit 2; }

# A FIFO nobody writes to, named by a box and on the command line.
mkfifo "$work/files/fifo"
sed -i "s|\"FIFO\"|\"$work/files/fifo\"|" fifo_box.kivpat

# ---- the table ----
passed=0
failed=0

# run_case NAME FILE [PATTERN...]: each PATTERN an extended regular
# expression some console line must match; "!PATTERN" one none may match;
# "stderr:PATTERN" one some line of standard error must match.
run_case() {
  local name="$1" file="$2"
  shift 2
  local out err rc why=""
  out="$( (ulimit -v 2000000; exec timeout 20 "$kiv" -nogui -time=200 "$file") 2>"$work/stderr" </dev/null)"
  rc=$?
  err="$(cat "$work/stderr")"
  if [ "$rc" -eq 124 ]; then
    why="timed out"
  elif [ "$rc" -gt 128 ]; then
    why="died of signal $((rc - 128))"
  fi
  local p
  for p in "$@"; do
    [ -n "$why" ] && break
    if [ "${p:0:7}" = "stderr:" ]; then
      if ! grep -Eq -- "${p:7}" <<<"$err"; then why="no line /${p:7}/ on standard error"; fi
    elif [ "${p:0:1}" = "!" ]; then
      if grep -Eq -- "${p:1}" <<<"$out"; then why="posted /${p:1}/"; fi
    elif ! grep -Eq -- "$p" <<<"$out"; then
      why="no line /$p/"
    fi
  done
  if [ -z "$why" ]; then
    passed=$((passed + 1))
    echo "ok   $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name: $why (status $rc)"
    printf '%s\n' "$out" | head -n 8 | sed 's/^/       | /'
    if [ -n "$err" ]; then printf '%s\n' "$err" | head -n 4 | sed 's/^/     2 | /'; fi
  fi
}

ok='^ok: bang$'
# The error names the file, not the kind of thing found where the box id goes.
run_case cord_array cord_array.kivpat "$ok" '^error: .*cord_array' '!^error: (atomarray|dictionary): '
run_case cord_dict cord_dict.kivpat "$ok" '^error: .*cord_dict' '!^error: (atomarray|dictionary): '
run_case deep_subpatchers deep_subpatchers.kivpat "$ok" 'patcher nesting too deep'
run_case deep_arrays deep_arrays.kivpat '^(ok: bang|error: )'
run_case deep_dicts deep_dicts.kivpat '^(ok: bang|error: )'
run_case dev_zero_box dev_zero_box.kivpat "$ok" 'zero: not a regular file'
run_case dev_urandom_box dev_urandom_box.kivpat "$ok" 'urandom: not a regular file'
run_case dev_zero_bpatcher dev_zero_bpatcher.kivpat "$ok" 'zero: not a regular file'
run_case dev_zero_seq dev_zero_seq.kivpat "$ok" 'zero: not a regular file'
run_case fifo_box fifo_box.kivpat "$ok" 'fifo: not a regular file'
run_case fifo_cmdline "$work/files/fifo" 'stderr:^error: Kiv: unable to open .*/fifo: not a regular file$'
# The older text form is scanned before it runs: past the cap it is refused whole.
run_case deep_oldtext deep_oldtext.pat \
  'stderr:^error: Kiv: unable to open deep_oldtext.pat: patcher nesting too deep' '!nesting too deep'
run_case boxes_not_array boxes_not_array.kivpat '^error: .*boxes_not_array'
run_case lines_not_array lines_not_array.kivpat "$ok" '^error: .*lines_not_array'
run_case rect_wrong rect_wrong.kivpat "$ok" '^error: .*rect_wrong'
run_case box_not_dict box_not_dict.kivpat "$ok" '^error: .*box_not_dict'
# Cords naming a doubled id keep joining the later box, as files rely on; the error says so.
run_case duplicate_ids duplicate_ids.kivpat '^other: bang$' '^error: .*duplicate_ids.*later box'
run_case long_text long_text.kivpat "$ok" '^error: .*' '!^bug: '
run_case bom bom.kivpat "$ok" '!^error: '

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
