#!/usr/bin/env python3
"""The layering check against a small map and tree of its own (fixture/): the tree as it stands
passes, and each include planted into a copy of it either passes or fails with the line that names
the file and the include.

    python3 check_layering_test.py
"""
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import check_layering  # noqa: E402

FIXTURE = HERE / "fixture"

# (what the row shows, the file, the include planted as its last line, the fault or None)
PLANTED = [
    ("a folder the cell names", "media/png.cpp", '#include "store/db.h"', None),
    ("the own folder", "shell/app/startup.cpp", '#include "shell/app/startup.h"', None),
    ("a subfolder without a row belongs to the row above", "media/location/gif.cpp",
     '#include "media/png.h"', None),
    ("a folder the cell does not name", "store/db.cpp", '#include "media/png.h"',
     'store/db.cpp:5: #include "media/png.h": store/ may not use media/'),
    ("a row of its own: the parent's cell does not count", "shell/runtime.cpp",
     '#include "media/png.h"', 'shell/runtime.cpp:3: #include "media/png.h": shell/ may not use media/'),
    ("the parent folder of a row is named like any other", "shell/app/startup.cpp",
     '#include "shell/runtime.h"', None),
    ("a subfolder's row is not its parent's", "shell/runtime.cpp", '#include "shell/app/startup.h"',
     'shell/runtime.cpp:3: #include "shell/app/startup.h": shell/ may not use shell/app/'),
    ("the header a cell names of a folder", "shell/app/startup.cpp", '#include "export/zip_writer.h"',
     None),
    ("another header of a folder named in part", "shell/app/startup.cpp", '#include "export/document.h"',
     'shell/app/startup.cpp:4: #include "export/document.h": shell/app/ may not use export/'),
    ("a library the cell names", "shell/runtime.cpp", "#include <boost/asio/io_context.hpp>", None),
    ("a library the cell does not name", "media/png.cpp", "#include <nlohmann/json.hpp>",
     "media/png.cpp:4: #include <nlohmann/json.hpp>: media/ may not use nlohmann"),
    ("another library of the same family", "shell/runtime.cpp", "#include <boost/beast/http.hpp>",
     "shell/runtime.cpp:3: #include <boost/beast/http.hpp>: shell/ may not use Boost.Beast"),
    ("a library named only in another table", "shell/runtime.cpp", "#include <nlohmann/json.hpp>",
     "shell/runtime.cpp:3: #include <nlohmann/json.hpp>: shell/ may not use nlohmann"),
    ("a header of no known library", "core/result.h", "#include <yaml.h>",
     "core/result.h:4: #include <yaml.h>: a header of no known library"),
    ("the standard library and the system", "core/result.h", "#include <sys/mman.h>", None),
    ("a quoted header of no folder", "core/result.h", '#include "result.h"',
     'core/result.h:4: #include "result.h": names no folder of the table'),
    ("a folder of the table's second row", "cmake/helper.cpp", '#include "store/db.h"', None),
    ("a file of no row", "scripts/tool.cpp", "#include <string>",
     "scripts/tool.cpp: no row of the folder table holds this file"),
    ("a test's folder is left out", "store/tests/db_test.cpp", '#include "shell/app/startup.h"', None),
    ("so are test support, benchmarks and fuzzers", "media/testing/fake.h", "#include <nlohmann/json.hpp>",
     None),
    ("a benchmark", "media/bench/png_bench.cpp", '#include "shell/runtime.h"', None),
    ("a fuzzer", "media/fuzz/png_fuzz.cpp", "#include <yaml.h>", None),
    ("a space after the hash", "store/db.cpp", '#  include "media/png.h"',
     'store/db.cpp:5: #include "media/png.h": store/ may not use media/'),
]


class LayeringCheck(unittest.TestCase):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="layering-"))
        shutil.copytree(FIXTURE / "tree", self.root, dirs_exist_ok=True)
        self.map = (FIXTURE / "ARCHITECTURE.md").read_text(encoding="utf-8")

    def tearDown(self):
        shutil.rmtree(self.root)

    def test_the_tree_as_it_stands_passes(self):
        self.assertEqual(check_layering.check(self.root, self.map), [])

    def test_planted_includes(self):
        for what, path, include, fault in PLANTED:
            with self.subTest(what):
                target = self.root / path
                before = target.read_text(encoding="utf-8") if target.exists() else None
                target.parent.mkdir(parents=True, exist_ok=True)
                target.write_text((before or "") + include + "\n", encoding="utf-8")
                try:
                    self.assertEqual(check_layering.check(self.root, self.map),
                                     [] if fault is None else [fault])
                finally:
                    if before is None:
                        target.unlink()
                    else:
                        target.write_text(before, encoding="utf-8")

    def test_the_command_names_each_fault_and_fails(self):
        (self.root / "store/db.cpp").write_text('#include "media/png.h"\n#include <zlib.h>\n')
        (self.root / "ARCHITECTURE.md").write_text(self.map, encoding="utf-8")
        out = self._run()
        self.assertEqual(out[0], 1)
        self.assertEqual(out[1].splitlines(), [
            'store/db.cpp:1: #include "media/png.h": store/ may not use media/',
            "store/db.cpp:2: #include <zlib.h>: store/ may not use zlib",
        ])

    def test_a_map_without_the_table_is_an_error_of_its_own(self):
        for what, text in [("no section", "# Architecture\n"),
                           ("no rows", "## Folders\n\n| folder | what | may use |\n|---|---|---|\n"),
                           ("a row without a folder", "## Folders\n\n| a | b | c |\n|---|---|---|\n| x | y | z |\n"),
                           ("a cell too long to read at a glance",
                            "## Folders\n\n| a | b | c |\n|---|---|---|\n| `store/` | " + "x" * 601 + " | core |\n")]:
            with self.subTest(what):
                (self.root / "ARCHITECTURE.md").write_text(text, encoding="utf-8")
                self.assertEqual(self._run()[0], 2)

    def _run(self):
        import contextlib
        import io
        out = io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
            status = check_layering.main(["--root", str(self.root)])
        return status, out.getvalue()


if __name__ == "__main__":
    unittest.main()
