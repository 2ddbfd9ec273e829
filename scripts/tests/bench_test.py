#!/usr/bin/env python3
"""The benchmark runner on recorded benchmark output: a benchmark whose run stopped with an error,
or a script that reports no measured figure, is said as failed, leaves no figure in ratios.json,
and makes the runner exit with a failure; what was measured is still written."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.dirname(HERE)
BENCH = os.path.join(SCRIPTS, "bench.py")
sys.path.insert(0, SCRIPTS)
sys.dont_write_bytecode = True  # nothing written beside the runner

import bench  # noqa: E402


def strict_json(text):
    """The JSON text read as a standard JSON reader reads it: Infinity and NaN are refused."""
    def refuse(constant):
        raise ValueError(f"{constant} is no JSON number")
    return json.loads(text, parse_constant=refuse)


class RecordedExecutable(unittest.TestCase):
    """The drafts benchmark's output as recorded when its later runs of BM_DraftSave stopped with
    the store's refusal of an older save, its other benchmarks measured."""

    def run_runner(self, recording):
        folder = tempfile.mkdtemp(prefix="velmari-bench-test-")
        self.addCleanup(shutil.rmtree, folder)
        stand_in = os.path.join(folder, "store_drafts_bench")
        with open(stand_in, "w") as out:
            out.write(f"#!/bin/sh\nexec cat '{os.path.join(HERE, 'fixtures', recording)}'\n")
        os.chmod(stand_in, 0o755)
        env = dict(os.environ, VELMARI_BENCH_ONLY="store_drafts_bench", VELMARI_BENCH_SETTLE="0")
        proc = subprocess.run([sys.executable, BENCH, folder], capture_output=True, text=True, env=env)
        with open(os.path.join(folder, "ratios.json")) as f:
            return proc, f.read()

    def test_errored_runs_fail_and_write_no_figure(self):
        proc, written = self.run_runner("store_drafts_bench_errored.json")
        self.assertEqual(proc.returncode, 1, proc.stdout + proc.stderr)
        self.assertRegex(proc.stdout, r"BM_DraftSave: failed in 2 of 3 runs: .*wurde inzwischen geändert")
        figures = strict_json(written)
        names = [f["name"] for f in figures]
        self.assertFalse([n for n in names if "DraftSave" in n], names)
        # The benchmarks of the same run that measured keep their figures.
        self.assertIn("drafts_list_5000", names)
        for f in figures:
            self.assertIsNone(bench.unmeasured(f["runs"] + [f["ratio"]]), f)


class ScriptFigures(unittest.TestCase):
    """A script's figure lines as the tool-call and launch benchmarks print them."""

    CASES = [
        # (name, what the script prints, measured, figures written)
        ("no figure at all", ["measuring..."], False, 0),
        ("a ratio of infinity", ['{"name": "x", "ratio": Infinity, "anchor": "a", "runs": [1.0, Infinity]}'],
         False, 0),
        ("a run of zero", ['{"name": "x", "ratio": 1.0, "anchor": "a", "runs": [1.0, 0, 1.1]}'], False, 0),
        ("a figure without its anchor", ['{"name": "x", "ratio": 1.0, "runs": [1.0]}'], False, 0),
        ("one measured figure", ['{"name": "x", "ratio": 1.1, "anchor": "a", "runs": [1.0, 1.1, 1.2]}'],
         True, 1),
    ]

    def test_cases(self):
        for name, lines, measured, written in self.CASES:
            with self.subTest(name):
                figures = []
                code = "import sys; sys.stdout.write(sys.argv[1])"
                ok = bench.run_script("script", [sys.executable, "-c", code, "\n".join(lines) + "\n"],
                                      False, figures)
                self.assertEqual(ok, measured)
                self.assertEqual(len(figures), written)


if __name__ == "__main__":
    unittest.main()
