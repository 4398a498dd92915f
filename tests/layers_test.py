#!/usr/bin/env python3
"""The folders under src/ are layers: a quoted include may name only the file's own layer or one
before it. Also the stand-in libraries under libs/ may include only core/ and os/. Prints every
include that runs the wrong way and fails when there is one."""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[1])
# Each layer and the layers it may include.
BELOW = {
    "core": set(),
    "os": {"core"},
    "io": {"core", "os"},
    "settings": {"core", "os", "io"},
    "capture": {"core", "os", "io"},
    "filters": {"core", "os", "io", "settings"},
    "encoders": {"core", "os", "io", "settings"},
    "engine": {"core", "os", "io", "settings", "capture", "filters", "encoders"},
}
BELOW["frontend"] = BELOW["engine"] | {"engine"}
BELOW["cli"] = BELOW["frontend"] | {"frontend"}
BELOW["app"] = BELOW["cli"] - {"cli"} | {"frontend"}
LIBS = {"core", "os"}
include = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"', re.M)

wrong = []
for path in sorted(root.glob("src/**/*")):
    if path.suffix not in (".h", ".cpp", ".in") or not path.is_file():
        continue
    layer = path.relative_to(root / "src").parts[0]
    if layer not in BELOW:
        wrong.append(f"{path.relative_to(root)}: src/{layer}/ is no layer")
        continue
    for named in include.findall(path.read_text(errors="replace")):
        if named in BELOW and named != layer and named not in BELOW[layer]:
            wrong.append(f"{path.relative_to(root)} includes {named}/, a later layer than {layer}/")
for path in sorted(root.glob("libs/**/*")):
    if path.suffix not in (".h", ".cpp") or not path.is_file():
        continue
    for named in include.findall(path.read_text(errors="replace")):
        if named in BELOW and named not in LIBS:
            wrong.append(f"{path.relative_to(root)} includes {named}/; the libraries use only core/ and os/")
for line in wrong:
    print(line)
sys.exit(1 if wrong else 0)
