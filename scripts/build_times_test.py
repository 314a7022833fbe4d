"""scripts/build-times over small ninja logs: which step belongs to which
target, that a step's last run counts, and the sums it prints."""
import contextlib
import importlib.machinery
import importlib.util
import io
import os
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
_loader = importlib.machinery.SourceFileLoader("build_times", os.path.join(HERE, "build-times"))
_spec = importlib.util.spec_from_loader("build_times", _loader)
build_times = importlib.util.module_from_spec(_spec)
_loader.exec_module(build_times)


def write_log(folder, rows):
    path = os.path.join(folder, ".ninja_log")
    with open(path, "w", encoding="utf-8") as f:
        f.write("# ninja log v5\n")
        for start, end, output in rows:
            f.write(f"{start}\t{end}\t0\t{output}\tdeadbeef\n")
    return path


class ClassifyTest(unittest.TestCase):
    def test_outputs(self):
        cases = [
            ("pkg/base/CMakeFiles/fh_base.dir/error.cpp.o", ("compile", "fh_base", "error.cpp")),
            ("pkg/clients/marlet-sdk/CMakeFiles/fh_marlet.dir/__/__/__/generated/x/records_1.cpp.o",
             ("compile", "fh_marlet", "generated/x/records_1.cpp")),
            ("CMakeFiles/fh_pch.dir/cmake_pch.hxx.gch", ("pch", "fh_pch", "cmake_pch.hxx")),
            ("CMakeFiles/fh_pch.dir/cmake_pch.hxx.cxx.o", ("pch", "fh_pch", "cmake_pch.hxx.cxx")),
            ("pkg/base/libfh_base.a", ("link", "fh_base", "pkg/base/libfh_base.a")),
            ("lib/libgtest.a", ("link", "gtest", "lib/libgtest.a")),
            ("apps/desktop/shell/shell_test", ("link", "shell_test", "apps/desktop/shell/shell_test")),
            # The mingw-w64 build's objects and programs.
            ("pkg/base/CMakeFiles/base_test.dir/Unity/unity_0_cxx.cxx.obj",
             ("compile", "base_test", "Unity/unity_0_cxx.cxx")),
            ("CMakeFiles/fh_pch.dir/cmake_pch.hxx.cxx.obj", ("pch", "fh_pch", "cmake_pch.hxx.cxx")),
            ("pkg/base/base_test.exe", ("link", "base_test", "pkg/base/base_test.exe")),
            ("runtime-dlls/libstdc++-6.dll", ("other", "-", "runtime-dlls/libstdc++-6.dll")),
            ("generated/pkg/clients/marlet-sdk/types.h", ("other", "-", "generated/pkg/clients/marlet-sdk/types.h")),
            ("/abs/build/CMakeFiles/cmake.verify_globs", ("other", "-", "/abs/build/CMakeFiles/cmake.verify_globs")),
        ]
        for output, want in cases:
            with self.subTest(output=output):
                self.assertEqual(build_times.classify(output), want)


class SummaryTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def test_last_run_of_a_step_counts(self):
        path = write_log(self.folder.name, [
            (0, 9000, "a/CMakeFiles/t.dir/x.cpp.o"),  # an earlier build
            (0, 2000, "a/CMakeFiles/t.dir/x.cpp.o"),
        ])
        _, steps = build_times.read_log(self.folder.name)
        self.assertEqual(steps, {"a/CMakeFiles/t.dir/x.cpp.o": (0, 2000)})
        self.assertTrue(path.endswith(".ninja_log"))

    def test_sums_per_kind_and_target(self):
        write_log(self.folder.name, [
            (0, 1500, "a/CMakeFiles/t.dir/x.cpp.o"),
            (0, 2500, "a/CMakeFiles/t.dir/y.cpp.o"),
            (100, 600, "CMakeFiles/fh_pch.dir/cmake_pch.hxx.gch"),
            (2500, 3000, "a/t"),
            (3000, 3250, "a/libu.a"),
            (0, 10, "generated/types.h"),
        ])
        _, steps = build_times.read_log(self.folder.name)
        totals, targets, units, span = build_times.summarise(steps)
        self.assertAlmostEqual(totals["compile"], 4.0)
        self.assertAlmostEqual(totals["pch"], 0.5)
        self.assertAlmostEqual(totals["link"], 0.75)
        self.assertAlmostEqual(totals["other"], 0.01)
        self.assertAlmostEqual(targets["t"]["compile"], 4.0)
        self.assertEqual(targets["t"]["units"], 2)
        self.assertAlmostEqual(targets["t"]["link"], 0.5)
        self.assertAlmostEqual(targets["u"]["link"], 0.25)
        self.assertEqual([u[2] for u in units], ["y.cpp", "x.cpp", "cmake_pch.hxx"])
        self.assertAlmostEqual(span, 3.25)

    def test_not_a_ninja_log(self):
        path = os.path.join(self.folder.name, "other.log")
        with open(path, "w", encoding="utf-8") as f:
            f.write("hello\n")
        with self.assertRaises(SystemExit), contextlib.redirect_stderr(io.StringIO()):
            build_times.read_log(path)


if __name__ == "__main__":
    unittest.main()
