#!/usr/bin/env python3
"""Checks the include rule of src/: which folder may include which, no cycle between folders, no Qt
header in the GUI-free core, no QtWidgets header outside src/ui, and no screen folder of src/ui
including another's (what two screens share lives at the top of src/ui). Reads the #include lines of every source file; exits 1 and names
each offending include when the rule is broken, 0 otherwise.

    tools/check_layers.py [SRC_DIR]      (default: the src/ folder beside tools/)
"""
import pathlib
import re
import sys

# Each folder and the folders of ours it may include (besides itself). Keep in step with the
# README's layout section.
ALLOWED = {
    "analysis": set(),
    "protocol": {"analysis"},
    "scope": {"protocol", "analysis"},
    "dmm": {"scope", "protocol", "analysis"},
    "remote": {"dmm", "scope", "protocol", "analysis"},
    "ui": {"dmm", "scope", "protocol", "analysis"},
    "app": {"ui", "remote", "dmm", "scope", "protocol", "analysis"},
}
CORE = {"analysis", "protocol", "scope", "dmm", "remote"}
# The one folder that may include QtWidgets.
WIDGETS_FOLDER = "ui"
# QtWidgets' own headers, read from the installed module when there is one; these stand in for it
# where Qt is not installed.
KNOWN_WIDGETS = {"QApplication", "QWidget", "QMainWindow", "QDialog", "QLabel", "QPushButton", "QLayout",
                 "QVBoxLayout", "QHBoxLayout", "QGridLayout", "QScrollArea", "QComboBox", "QCheckBox",
                 "QFileDialog", "QMessageBox", "QStackedWidget", "QAbstractButton", "QLineEdit", "QSlider",
                 "QSpinBox", "QToolButton", "QFrame", "QStyle", "QSizePolicy"}


def widget_headers():
    """The names of QtWidgets' class headers."""
    names = set(KNOWN_WIDGETS)
    for folder in [*pathlib.Path("/usr/include").glob("*/qt6/QtWidgets"), pathlib.Path("/usr/include/qt6/QtWidgets")]:
        if not folder.is_dir():
            continue
        names |= {p.name for p in folder.iterdir() if p.name.startswith("Q") and "." not in p.name}
    return names

LOCAL = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]+"')
SCREEN = re.compile(r'^\s*#\s*include\s*"ui/([^"/]+)/[^"]+"')
QT = re.compile(r"^\s*#\s*include\s*<(Q[A-Za-z0-9_]*)[/>.]")
SOURCES = {".cpp", ".hpp", ".h", ".cc"}


def includes(src):
    """(folder, file, line number, included folder or None, Qt header or None) for every include."""
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCES or not path.is_file():
            continue
        folder = path.relative_to(src).parts[0]
        text = path.read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), 1):
            local = LOCAL.match(line)
            qt = QT.match(line)
            if local or qt:
                yield folder, path, number, local.group(1) if local else None, qt.group(1) if qt else None


def screen_includes(src):
    """Problems where a file in one screen folder of src/ui includes from another screen folder."""
    ui = src / WIDGETS_FOLDER
    problems = []
    for path in sorted(ui.rglob("*")) if ui.is_dir() else []:
        parts = path.relative_to(ui).parts
        if path.suffix not in SOURCES or not path.is_file() or len(parts) < 2:
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), 1):
            screen = SCREEN.match(line)
            if screen and screen.group(1) != parts[0]:
                problems.append(f"{path.relative_to(src.parent)}:{number}: src/ui/{parts[0]} may not include "
                                f"src/ui/{screen.group(1)} (what screens share lives at the top of src/ui)")
    return problems


def cycle(edges):
    """One folder cycle as a list of folders (first repeated at the end), or None."""
    state = {}

    def visit(node, trail):
        state[node] = "open"
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == "open":
                return trail[trail.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt, trail + [nxt])
                if found:
                    return found
        state[node] = "done"
        return None

    for start in sorted(edges):
        if start not in state:
            found = visit(start, [start])
            if found:
                return found
    return None


def check(src, widgets=None):
    widgets = widget_headers() if widgets is None else widgets
    problems = []
    edges = {}
    for folder, path, number, target, qt in includes(src):
        where = f"{path.relative_to(src.parent)}:{number}"
        if folder not in ALLOWED:
            problems.append(f"{where}: src/{folder} is not in the include rule (tools/check_layers.py, README)")
            continue
        if qt and folder in CORE:
            problems.append(f"{where}: Qt header <{qt}> in the GUI-free core (src/{folder})")
        elif qt and folder != WIDGETS_FOLDER and (qt == "QtWidgets" or qt in widgets):
            problems.append(f"{where}: QtWidgets header <{qt}> outside src/{WIDGETS_FOLDER}")
        if target and target != folder and (src / target).is_dir():
            edges.setdefault(folder, set()).add(target)
            if target not in ALLOWED[folder]:
                problems.append(f"{where}: src/{folder} may not include src/{target}")
    loop = cycle(edges)
    if loop:
        problems.append("folder cycle: " + " -> ".join(f"src/{f}" for f in loop))
    return problems + screen_includes(src)


def main(argv):
    src = pathlib.Path(argv[1]) if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "src"
    if not src.is_dir():
        print(f"check_layers: no folder {src}", file=sys.stderr)
        return 2
    problems = check(src)
    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"check_layers: {src} keeps the include rule")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
