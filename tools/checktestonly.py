#!/usr/bin/env python3
"""Lists the members of the program's classes that only tests (or benchmarks) reach.

For every function, signal, slot and property declared in a header of the program's libraries
(universal-ctags reads them), the member's name is looked up as a word in the program's own
sources (the libraries, main.cpp and the interface's documents), leaving out the line that
declares it and the lines that define it (`Class::name(` at the start of a line). A member whose
name appears nowhere else there, but does in tests/ or bench/, is reached by tests alone. Members
that Qt or the standard library call by their place (overrides, constructors, destructors,
operators) are not listed. A name that other members share counts as used: the check finds
members no code reaches, not every one.

Usage: tools/checktestonly.py [source folder] [allowed list]
The allowed list names the members tests reach on purpose (a short time-out or a clock a test
injects), one `Class::member` a line, each with its reason after a '#'. Exits 1 when a member
not on the list is reached by tests alone, or when a listed one is no longer declared.
"""
import collections
import os
import re
import subprocess
import sys

LIBRARIES = ["core", "device", "install", "store", "browser", "shell"]
PRODUCT = LIBRARIES + ["main.cpp", "qml"]
TESTS = ["tests", "bench"]
KINDS = {"prototype", "function", "signal", "slot", "property"}
QT_CALLED = {"data", "rowCount", "columnCount", "roleNames", "index", "parent", "event", "eventFilter",
             "paintEvent", "resizeEvent", "closeEvent", "showEvent", "hideEvent", "changeEvent",
             "timerEvent", "mousePressEvent", "mouseReleaseEvent", "mouseMoveEvent", "keyPressEvent",
             "create", "run", "metaObject", "qt_metacall", "qt_metacast", "nativeEventFilter",
             "interceptRequest", "acceptNavigationRequest", "createWindow", "javaScriptConsoleMessage"}


def git_lines(root, args):
    out = subprocess.run(["git", "-C", root] + args, capture_output=True, text=True)
    return out.stdout.splitlines()


def declared_members(root):
    headers = [h for h in git_lines(root, ["ls-files", "--"] + [f"{lib}/*.h" for lib in LIBRARIES])]
    out = subprocess.run(["ctags", "-x", "--language-force=C++", "--kinds-C++=+p", "--fields=+s",
                          "--_xformat=%N\t%K\t%s\t%F\t%n"] + headers, cwd=root, capture_output=True, text=True,
                         check=True)
    members = []
    for line in out.stdout.splitlines():
        parts = line.split("\t")
        if len(parts) != 5:
            continue
        name, kind, scope, path, number = parts
        if kind not in KINDS or not scope or name.startswith("operator") or name in QT_CALLED:
            continue
        cls = scope.split("::")[-1]
        if name == cls or name == "~" + cls or name.startswith("~"):
            continue
        with open(os.path.join(root, path), encoding="utf-8") as f:
            text = f.read().splitlines()[int(number) - 1]
        if "override" in text or "Q_PROPERTY" in text:
            continue
        members.append((cls, name, path, int(number)))
    return members


def word_index(root, paths):
    """Every word of the tracked files under paths: word -> [(file, line number, line)]."""
    index = collections.defaultdict(list)
    word = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
    for path in git_lines(root, ["ls-files", "--"] + paths):
        try:
            with open(os.path.join(root, path), encoding="utf-8") as f:
                lines = f.read().splitlines()
        except (UnicodeDecodeError, IsADirectoryError, FileNotFoundError):
            continue
        for number, text in enumerate(lines, 1):
            for name in set(word.findall(text)):
                index[name].append((path, number, text))
    return index


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    allowed_path = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "tools", "testonly-allowed.txt")
    allowed = {}
    if os.path.exists(allowed_path):
        for line in open(allowed_path, encoding="utf-8"):
            entry = line.split("#", 1)[0].strip()
            if entry:
                allowed[entry] = line.strip()

    product = word_index(root, PRODUCT)
    tests = word_index(root, TESTS)
    found = collections.OrderedDict()
    declared = set()
    for cls, name, path, number in declared_members(root):
        declared.add(f"{cls}::{name}")
        definition = re.compile(r"^\S.*\b" + re.escape(cls) + r"::" + re.escape(name) + r"\s*\(")
        used = False
        for file, line, text in product.get(name, []):
            if file == path and line == number:
                continue
            if file.endswith(".cpp") and definition.search(text):
                continue
            used = True
            break
        if used:
            continue
        if name in tests:
            found[f"{cls}::{name}"] = f"{path}:{number} (tests: {tests[name][0][0]})"

    status = 0
    for member, where in found.items():
        if member not in allowed:
            print(f"reached by tests alone: {member}  {where}")
            status = 1
    for member in allowed:
        if member not in declared:
            print(f"allowed but no longer declared: {member}")
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
