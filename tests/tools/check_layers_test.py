#!/usr/bin/env python3
"""The include-rule checker on small made-up source trees: a tree that keeps the rule passes, and each
kind of breach is named. Then the real src/ folder, given as the first argument."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import check_layers  # noqa: E402

SRC = None


def tree(folder, files):
    root = pathlib.Path(folder) / "src"
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
    return root


class CheckLayers(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("a tree that keeps the rule", {
                "analysis/rate.hpp": "#include <cstdint>\n",
                "scope/scope.hpp": '#include "analysis/rate.hpp"\n#include "scope/meter.hpp"\n',
                "ui/plot.cpp": '#include <QPainter>\n#include "scope/scope.hpp"\n',
            }, []),
            ("Qt in the core", {
                "scope/scope.cpp": "#include <QTimer>\n",
                "dmm/dmm.cpp": "#include <QtCore/QString>\n",
            }, ["<QTimer>", "<QtCore>"]),
            ("an include against the rule and the cycle it makes", {
                "scope/scope.cpp": '#include "dmm/dmm_state.hpp"\n',
                "dmm/dmm_state.hpp": '#include "scope/scope.hpp"\n',
            }, ["src/scope may not include src/dmm", "folder cycle: src/dmm -> src/scope -> src/dmm"]),
            ("QtWidgets outside src/ui", {
                "app/main.cpp": "#include <QApplication>\n#include <QtWidgets/QLabel>\n#include <QGuiApplication>\n",
                "ui/view.cpp": "#include <QLabel>\n#include <QApplication>\n",
            }, ["<QApplication> outside src/ui", "<QtWidgets> outside src/ui"]),
            ("a screen folder that includes another's", {
                "ui/spectrum/screen.cpp": '#include "ui/plot_look.hpp"\n#include "ui/oscilloscope/plot.hpp"\n',
                "ui/oscilloscope/plot.cpp": '#include "ui/oscilloscope/plot.hpp"\n#include "ui/plot_look.hpp"\n',
                "ui/window.cpp": '#include "ui/oscilloscope/plot.hpp"\n#include "ui/spectrum/screen.hpp"\n',
            }, ["src/ui/spectrum may not include src/ui/oscilloscope"]),
            ("a folder the rule does not know", {
                "extra/x.cpp": '#include "scope/scope.hpp"\n',
                "scope/scope.hpp": "",
            }, ["src/extra is not in the include rule"]),
        ]
        for what, files, wanted in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                problems = check_layers.check(tree(folder, files))
                self.assertEqual(len(problems), len(wanted), problems)
                for want in wanted:
                    self.assertTrue(any(want in p for p in problems), (want, problems))

    def test_the_real_tree_keeps_the_rule(self):
        self.assertEqual(check_layers.check(SRC), [])


if __name__ == "__main__":
    SRC = pathlib.Path(sys.argv.pop(1)) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2] / "src"
    unittest.main()
