#!/usr/bin/env bash
# Applies the naming rule (docs/design.md, "Naming"; the options are in .clang-tidy) to
# the whole tree, or with --check only reports what breaks it and exits non-zero if
# anything does.
#
# clang-tidy sees only code that a build compiles, so the tree is configured three ways,
# each into a build folder of its own (nothing needs building; configuring writes the
# generated headers and the example of docs/embedding.md):
#   build-naming       clang, every option on: libraries, programs, tests, benchmarks, Qt
#   build-naming-fuzz  clang, -DTARVIK_FUZZ=ON without Qt: the fuzz targets, the code
#                      under the address sanitizer and the panel without its window
#   build-naming-bare  clang, no Modbus, MQTT or Qt: the panel's branches without them
# plus the package hosts of tests/package/, which only a test builds (given the flags of
# the panel's main.cpp, which sees every component).
# A rename applies to every file a build reads; the example of docs/embedding.md is
# renamed in the build's copy and written back into the page.
# Names that are not ASCII are transliterated first (a text in quotes stays as it is).
#
# Usage: scripts/naming.sh [--check]   (NAMING_JOBS=N sets the parallel jobs, default 8)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac
jobs=${NAMING_JOBS:-8}
start=$SECONDS
for tool in clang++ clang-tidy run-clang-tidy clang-apply-replacements; do
  command -v "$tool" >/dev/null || { echo "naming.sh: $tool is missing (apt-get install clang clang-tidy clang-tools)" >&2; exit 1; }
done
python3 -c 'import yaml' 2>/dev/null || { echo "naming.sh: python3-yaml is missing" >&2; exit 1; }

# Non-ASCII names become ASCII (ä→ae, ö→oe, ü→ue, ß→ss) in code, and in comments where a
# comment names code (in backticks, or a call "Name()"); string and character literals,
# raw ones too, keep every byte, so a report's or the surface's text keeps its umlauts.
# With --check such a name is a violation.
translit_status=0
python3 - "$check" include src apps tests bench <<'EOF' || translit_status=1
import pathlib, re, sys
check = sys.argv[1] == "1"
table = {"ä": "ae", "ö": "oe", "ü": "ue", "Ä": "Ae", "Ö": "Oe", "Ü": "Ue", "ß": "ss"}
ident = re.compile(r"[A-Za-z_äöüÄÖÜß][A-Za-z0-9_äöüÄÖÜß]*")
token = re.compile(r'''(?P<lit>(?:u8|u|U|L)?R"(?P<d>[^()\\\s"]{0,16})\((?:.|\n)*?\)(?P=d)"'''
                   r'''|(?:u8|u|U|L)?"(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*')'''
                   r'''|(?P<com>//[^\n]*|/\*(?:.|\n)*?\*/)''')
def ascii_name(m):
    return "".join(table.get(c, c) for c in m.group(0))
def in_comment(text):
    return re.sub(r"`[^`\n]*`|\b\w+\(\)", lambda m: ident.sub(ascii_name, m.group(0)), text)
def fix(text):
    out, pos = [], 0
    for m in token.finditer(text):
        out.append(ident.sub(ascii_name, text[pos:m.start()]))
        out.append(m.group(0) if m.group("lit") else in_comment(m.group(0)))
        pos = m.end()
    out.append(ident.sub(ascii_name, text[pos:]))
    return "".join(out)
found = False
def handle(path, old, new):
    global found
    if new == old:
        return
    found = True
    if check:
        for n, (a, b) in enumerate(zip(old.split("\n"), new.split("\n")), 1):
            if a != b:
                print(f"{path}:{n}: a name not in ASCII: {a.strip()}")
    else:
        path.write_text(new, encoding="utf-8")
for top in sys.argv[2:]:
    for f in sorted(pathlib.Path(top).rglob("*")):
        if f.suffix not in (".cpp", ".h") or not f.is_file():
            continue
        text = f.read_text(encoding="utf-8")
        if not text.isascii():
            handle(f, text, fix(text))
# The example of docs/embedding.md is code that a build compiles.
page = pathlib.Path("docs/embedding.md")
if page.is_file():
    doc = page.read_text(encoding="utf-8")
    marker = "<!-- example: embedding_example.cpp -->\n```cpp\n"
    if marker in doc:
        start = doc.index(marker) + len(marker)
        end = doc.index("\n```", start)
        handle(page, doc, doc[:start] + fix(doc[start:end]) + doc[end:])
sys.exit(1 if (check and found) else 0)
EOF

work=build-naming/naming
configure() {
  local dir=$1; shift
  mkdir -p "$dir"
  CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug "$@" >"$dir/naming-configure.log" 2>&1 ||
    { cat "$dir/naming-configure.log" >&2; exit 1; }
}
mkdir -p build-naming
configure build-naming
configure build-naming-fuzz -DTARVIK_FUZZ=ON -DTARVIK_WITH_QT=OFF -DTARVIK_BUILD_BENCH=OFF
configure build-naming-bare -DTARVIK_WITH_MODBUS=OFF -DTARVIK_WITH_MQTT=OFF -DTARVIK_WITH_QT=OFF
rm -rf "$work" && mkdir -p "$work/extra" "$work/fixes"

# The headers that uic makes of a form at build time (AUTOUIC), where the build would put
# them, so that the sources that include them compile without a build.
python3 - build-naming <<'EOF'
import json, pathlib, re, subprocess, sys
for info in pathlib.Path(sys.argv[1]).rglob("AutogenInfo.json"):
    d = json.loads(info.read_text())
    if not d.get("QT_UIC_EXECUTABLE"):
        continue
    for source, _, _ in d["SOURCES"]:
        for name in re.findall(r'#include\s+"ui_(\w+)\.h"', pathlib.Path(source).read_text()):
            for folder in [str(pathlib.Path(source).parent)] + d["UIC_SEARCH_PATHS"]:
                form = pathlib.Path(folder) / f"{name}.ui"
                if form.exists():
                    out = pathlib.Path(d["INCLUDE_DIR"]) / f"ui_{name}.h"
                    out.parent.mkdir(parents=True, exist_ok=True)
                    subprocess.run([d["QT_UIC_EXECUTABLE"], str(form), "-o", str(out)], check=True)
                    break
EOF

# The package hosts, compiled by no build of the tree itself.
python3 - "$root" "$work/extra/compile_commands.json" <<'EOF'
import json, sys
root, out = sys.argv[1], sys.argv[2]
db = json.load(open(f"{root}/build-naming/compile_commands.json"))
model = next(e for e in db if e["file"].endswith("/apps/tarvik-panel/main.cpp"))
extra = []
# The designer host's form header is the one uic made for the program that draws it.
forms = {"tests/package/designer/main.cpp": f" -I{root}/build-naming/tests/qt/form_picture_autogen/include"}
for host in ("tests/package/core/main.cpp", "tests/package/full/main.cpp",
             "tests/package/designer/main.cpp"):
    e = dict(model)
    e["command"] = model["command"].replace(model["file"], f"{root}/{host}") + forms.get(host, "")
    e["file"] = f"{root}/{host}"
    extra.append(e)
# The QML component's host, given the flags of the Qt Quick scene's test.
quick = next((e for e in db if e["file"].endswith("/tests/quick/quick_scene_test.cpp")), None)
if quick:
    host = "tests/package/qml/main.cpp"
    e = dict(quick)
    e["command"] = quick["command"].replace(quick["file"], f"{root}/{host}")
    e["file"] = f"{root}/{host}"
    extra.append(e)
json.dump(extra, open(out, "w"), indent=1)
EOF

# Source files that no build compiles: a rename of a name they use would break them.
python3 - "$root" <<'EOF'
import json, pathlib, sys
root = pathlib.Path(sys.argv[1])
seen = set()
for db in ("build-naming", "build-naming-fuzz", "build-naming-bare", "build-naming/naming/extra"):
    seen |= {e["file"] for e in json.load(open(root / db / "compile_commands.json"))}
for top in ("include", "src", "apps", "tests", "bench"):
    for f in sorted((root / top).rglob("*.cpp")):
        if str(f) not in seen:
            print(f"naming.sh: warning: no build compiles {f.relative_to(root)}", file=sys.stderr)
EOF

# clang-tidy with the naming check alone, over every translation unit of the tree (and the
# docs' example in the build folder); fixes are exported, not applied, so that the same
# rename found through several builds is applied once.
headers="^$root/(include|src|apps|tests|bench)/"
files="^($root/(src|apps|tests|bench)/|$root/build-naming/tests/scenarios/embedding_example\.cpp$)"
tidy() {
  local db=$1 name=$2 filter=$3
  run-clang-tidy -quiet -j "$jobs" -p "$db" -checks='-*,readability-identifier-naming' \
    -header-filter="$headers" -export-fixes "$work/fixes/$name.yaml" "$filter" \
    >"$work/$name.log" 2>&1 || true
  # run-clang-tidy always colours its output.
  sed -i 's/\x1b\[[0-9;]*m//g' "$work/$name.log"
  grep -h "warning: invalid case style" "$work/$name.log" | grep -v "'expr-type'" >>"$work/warnings.txt" || true
  if grep -q "error:" "$work/$name.log"; then
    echo "naming.sh: clang-tidy reported compile errors in $db (see $work/$name.log):" >&2
    grep "error:" "$work/$name.log" | sort -u | head -20 >&2
  fi
}
: >"$work/warnings.txt"
tidy build-naming main "$files"
tidy build-naming-fuzz fuzz "^$root/(src|apps|tests)/"
tidy build-naming-bare bare "^$root/apps/"
tidy "$work/extra" package "^$root/tests/package/"

# Adjustments to clang-tidy's renames, the same in every translation unit:
# - an enumerator written as a constant (kWrite) loses the k instead of gaining a capital K;
# - a function whose new name would be the name of a type that its class uses (the file,
#   for a free function) would hide that type there (Variant::varType beside enum VarType,
#   Tarvik::surface beside Surface), so it gets "Get" before it (GetVarType, GetSurface);
# - a few names are chosen by hand where the rule's form would hide a free function.
python3 - "$work/fixes" include src apps tests bench <<'EOF'
import json, pathlib, re, sys, yaml
# The fixes are read and written as they are: a name like On or Null stays a text.
class Loader(yaml.CSafeLoader):
    pass
Loader.yaml_implicit_resolvers = {
    k: [(tag, rx) for tag, rx in v if tag not in ("tag:yaml.org,2002:bool", "tag:yaml.org,2002:null")]
    for k, v in yaml.CSafeLoader.yaml_implicit_resolvers.items()}
methods, names = {}, {}
types = set()
decl = re.compile(r"\b(?:class|struct|union|enum(?:\s+class)?)\s+(?:TARVIK_\w+\s+)?([A-Z]\w*)|\busing\s+([A-Z]\w*)\s*=")
for top in sys.argv[2:]:
    for f in pathlib.Path(top).rglob("*"):
        if f.suffix in (".cpp", ".h") and f.is_file():
            for m in decl.finditer(f.read_text(encoding="utf-8")):
                types.add(m.group(1) or m.group(2))
sources = {}
def source(path):
    if path not in sources:
        p = pathlib.Path(path)
        sources[path] = p.read_bytes() if p.is_file() else b""
    return sources[path]
# Names whose rule form would hide a free function of the same name inside the class.
# A fixture's "setup" becomes MakeSetup: Setup would hide the base test's virtual of
# that name, which GoogleTest keeps to catch a misspelt SetUp.
overrides = {"timeText": "TimeNowText", "setup": "MakeSetup"}
head = re.compile(r"\b(?:class|struct|union)\s+(?:TARVIK_\w+\s+)?\w+[^;{()]*\{")
bodies = {}
def class_bodies(path):
    # The spans of the class bodies of a file, by matching braces.
    if path not in bodies:
        text = source(path).decode("utf-8", "replace")
        spans = []
        for m in head.finditer(text):
            depth, i = 0, m.end() - 1
            while i < len(text):
                depth += {"{": 1, "}": -1}.get(text[i], 0)
                if depth == 0:
                    break
                i += 1
            spans.append((len(text[:m.end()].encode()), len(text[:i].encode())))
        bodies[path] = spans
    return bodies[path]
def uses(path, offset, name):
    # Within the innermost class around the declaration, or the whole file for a free
    # function: a type used there would be hidden by the function's new name.
    data = source(path)
    inner = [(a, b) for a, b in class_bodies(path) if a <= offset <= b]
    a, b = min(inner, key=lambda s: s[1] - s[0]) if inner else (0, len(data))
    return re.search(rb"\b" + name.encode() + rb"\b", data[a:b]) is not None
style = re.compile(r"invalid case style for (.*) '(.*)'")
for f in pathlib.Path(sys.argv[1]).glob("*.yaml"):
    doc = yaml.load(f.read_text(), Loader=Loader)
    if not doc or not doc.get("Diagnostics"):
        f.unlink()
        continue
    for d in doc["Diagnostics"]:
        msg = d.get("DiagnosticMessage", {})
        m = style.match(msg.get("Message", ""))
        reps = msg.get("Replacements") or []
        if not m or not reps:
            continue
        kind, old, new = m.group(1), m.group(2), str(reps[0]["ReplacementText"])
        # run-clang-tidy merges the fixes through YAML 1.1, which reads On as a boolean
        # and writes it as true: such a name is made again from the old one.
        if new.lower() in ("true", "false", "null") and old.lower() != new.lower():
            new = old[:1].upper() + old[1:]
        if kind.endswith("enum constant") and re.fullmatch(r"k[A-Z]\w*", old) and new == "K" + old[1:]:
            new = old[1:]
        elif kind.endswith("method") or kind.endswith("function"):
            if new in types and uses(msg["FilePath"], msg["FileOffset"], new):
                new = "Get" + new
        # clang-tidy 14 also "renames" the default capture ([&], [=]) of a lambda that
        # uses the variable: only a replacement of the old name itself is kept.
        kept = []
        for r in reps:
            if source(r["FilePath"])[r["Offset"]:r["Offset"] + r["Length"]] == old.encode():
                r["ReplacementText"] = overrides.get(old, new)
                kept.append(r)
        msg["Replacements"] = kept
        if kind.endswith("method"):
            methods.setdefault(old, set()).add(overrides.get(old, new))
        if not (kind.startswith("local") or kind.endswith("parameter")):
            names.setdefault(old, set()).add(overrides.get(old, new))
    f.write_text(yaml.dump(doc, Dumper=yaml.CSafeDumper, sort_keys=False, allow_unicode=True))
json.dump({k: sorted(v) for k, v in methods.items()}, open(sys.argv[1] + "/../methods.json", "w"))
json.dump({k: sorted(v) for k, v in names.items()}, open(sys.argv[1] + "/../names.json", "w"))
EOF

violations=$(sed -E 's/.*invalid case style for (.*)/\1/' "$work/warnings.txt" | sort -u | wc -l)
sort -u "$work/warnings.txt" >"$work/violations.txt"
if [ "$check" = 1 ]; then
  if [ "$violations" -gt 0 ] || [ "$translit_status" != 0 ]; then
    sed -E "s|^$root/||" "$work/violations.txt"
    echo "naming.sh: $violations names break the naming rule (scripts/naming.sh renames them); $((SECONDS - start)) s" >&2
    exit 1
  fi
  echo "naming.sh: every name follows the naming rule; $((SECONDS - start)) s"
  exit 0
fi

# Every rename once; identical replacements found through several builds are one.
example=build-naming/tests/scenarios/embedding_example.cpp
cp "$example" "$work/example.before"
if ls "$work"/fixes/*.yaml >/dev/null 2>&1; then
  clang-apply-replacements "$work/fixes"
fi
# A requires-expression's body is not resolved, so clang-tidy leaves its calls: a call
# there of a renamed method (one new name only) is renamed too.
python3 - "$work/methods.json" include src apps tests bench <<'EOF'
import json, pathlib, re, sys
methods = {k: v[0] for k, v in json.load(open(sys.argv[1])).items() if len(v) == 1}
call = re.compile(r"(\.|->)(\w+)(\s*\()")
block = re.compile(r"requires\s*\([^)]*\)\s*\{(?:[^{}]|\{[^{}]*\})*\}", re.S)
for top in sys.argv[2:]:
    for f in pathlib.Path(top).rglob("*"):
        if f.suffix not in (".cpp", ".h") or not f.is_file():
            continue
        text = f.read_text(encoding="utf-8")
        if "requires" not in text:
            continue
        new = block.sub(lambda b: call.sub(
            lambda m: m.group(1) + methods.get(m.group(2), m.group(2)) + m.group(3), b.group(0)), text)
        if new != text:
            f.write_text(new, encoding="utf-8")
EOF
# The docs' example as renamed, back into its page.
if ! cmp -s "$example" "$work/example.before"; then
  python3 - docs/embedding.md "$example" <<'EOF'
import sys
page, example = sys.argv[1], sys.argv[2]
doc = open(page, encoding="utf-8").read()
marker = "<!-- example: embedding_example.cpp -->\n```cpp\n"
start = doc.index(marker) + len(marker)
end = doc.index("\n```", start)
code = open(example, encoding="utf-8").read().rstrip("\n")
open(page, "w", encoding="utf-8").write(doc[:start] + code + doc[end:])
EOF
fi
# Comments and the docs name the code too: a name of the old form that is plainly code,
# qualified ("EventLoop::post"), a member in camelCase ("store.readValue") or any camelCase
# word ("processPendingEvents", "setTimedText()"), becomes the new one where the rename was
# the same everywhere. A plain word ("run", "post", "poll()") is left alone: in prose it
# may be a word, a command, a path or someone else's function.
python3 - "$work/names.json" include src apps tests bench docs README.md <<'EOF'
import json, pathlib, re, sys
names = {k: v[0] for k, v in json.load(open(sys.argv[1])).items() if len(v) == 1}
word = re.compile(r"(?<![\w./-])[a-z]+[A-Z]\w*\b|(?<=\w\.)[a-z]+[A-Z]\w*\b")
member = re.compile(r"\b([A-Z]\w*::)(\w+)\b")  # of a type of ours, not std::find
def in_spans(text):
    text = member.sub(lambda m: m.group(1) + names.get(m.group(2), m.group(2)), text)
    return word.sub(lambda m: names.get(m.group(0), m.group(0)), text)
code = re.compile(r'''(?:u8|u|U|L)?R"(?P<d>[^()\\\s"]{0,16})\((?:.|\n)*?\)(?P=d)"'''
                  r'''|(?:u8|u|U|L)?"(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*\''''
                  r'''|(?P<com>//[^\n]*|/\*(?:.|\n)*?\*/)''')
def source_comments(text):
    return code.sub(lambda m: in_spans(m.group(0)) if m.group("com") else m.group(0), text)
def markdown(text):
    # Fenced blocks are code and diagrams; texts in quotes stay.
    parts = re.split(r"(^```[^\n]*\n.*?^```)", text, flags=re.S | re.M)
    out = []
    for i, part in enumerate(parts):
        if i % 2:
            out.append(re.sub(r'"[^"\n]*"|[^"]+', lambda m: m.group(0) if m.group(0).startswith('"') else in_spans(m.group(0)), part))
        else:
            out.append(in_spans(part))
    return "".join(out)
paths = []
for top in sys.argv[2:]:
    p = pathlib.Path(top)
    paths += [p] if p.is_file() else sorted(p.rglob("*"))
for f in paths:
    if not f.is_file() or f.suffix not in (".cpp", ".h", ".md"):
        continue
    text = f.read_text(encoding="utf-8")
    new = markdown(text) if f.suffix == ".md" else source_comments(text)
    if new != text:
        f.write_text(new, encoding="utf-8")
EOF
echo "naming.sh: $violations names renamed; $((SECONDS - start)) s"
