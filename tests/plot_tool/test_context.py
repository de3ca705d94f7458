"""The machine-context readers, on small /proc and /sys trees made for each case."""

import os
import shutil
import subprocess
import unittest
from pathlib import Path

from support import BINARY, temporary_folder
from splitbench_plot.collect import context

HOSTILE_MODEL = 'Evil <b>CPU</b> & "quotes" \\ \'x\''


def tree(root, files):
    for name, text in files.items():
        path = Path(root) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return root


class MachineContext(unittest.TestCase):
    def test_a_box_with_a_quota_and_no_cpufreq(self):
        root = temporary_folder(self)
        tree(root, {
            "proc/cpuinfo": f"processor\t: 0\nmodel name\t: {HOSTILE_MODEL}\n\n",
            "proc/self/cgroup": "0::/box/inner\n",
            "proc/loadavg": "1.50 0.75 0.25 2/300 4242\n",
            "proc/sys/kernel/osrelease": "6.1.0-test\n",
            "sys/fs/cgroup/box/cpu.max": "250000 100000\n",
            "sys/fs/cgroup/box/inner/cpu.max": "max 100000\n",
            "sys/devices/system/cpu/online": "0-3,6\n",
            "sys/devices/system/cpu/smt/active": "0\n",
        })
        proc, sys = root / "proc", root / "sys"
        self.assertEqual(context.cpu_model(proc), HOSTILE_MODEL)
        self.assertEqual(context.cpu_quota(proc, sys), 2.5)  # set on the parent
        self.assertEqual(context.logical_cpus(sys), 5)
        self.assertIs(context.smt_active(sys), False)
        self.assertIsNone(context.governor(sys))
        self.assertIsNone(context.boost(sys))
        self.assertEqual(context.load_average(proc), [1.5, 0.75, 0.25])
        self.assertEqual(context.kernel(proc), "6.1.0-test")
        self.assertEqual(context.effective_cpus(15, 2.5), 2.5)
        self.assertEqual(context.effective_cpus(2, 2.5), 2)
        self.assertEqual(context.effective_cpus(4, None), 4)

    def test_cgroup_v1_quota_and_cpufreq_files(self):
        root = temporary_folder(self)
        tree(root, {
            "proc/self/cgroup": "5:memory:/a/b\n4:cpu,cpuacct:/a/b\n",
            "sys/fs/cgroup/cpu,cpuacct/a/cpu.cfs_quota_us": "150000\n",
            "sys/fs/cgroup/cpu,cpuacct/a/cpu.cfs_period_us": "100000\n",
            "sys/fs/cgroup/cpu,cpuacct/a/b/cpu.cfs_quota_us": "-1\n",
            "sys/fs/cgroup/cpu,cpuacct/a/b/cpu.cfs_period_us": "100000\n",
            "sys/devices/system/cpu/cpu0/cpufreq/scaling_governor": "powersave\n",
            "sys/devices/system/cpu/intel_pstate/no_turbo": "1\n",
        })
        self.assertEqual(context.cpu_quota(root / "proc", root / "sys"), 1.5)
        self.assertEqual(context.governor(root / "sys"), "powersave")
        self.assertIs(context.boost(root / "sys"), False)

    def test_missing_or_malformed_files_give_nulls(self):
        empty = temporary_folder(self)
        garbled = tree(temporary_folder(self), {
            "proc/cpuinfo": "model name\n", "proc/loadavg": "high\n",
            "proc/self/cgroup": "0::/x\n", "sys/fs/cgroup/x/cpu.max": "lots 100000\n",
            "sys/devices/system/cpu/online": "zero\n",
            "sys/devices/system/cpu/smt/active": "notsupported\n",
        })
        for root in (empty, garbled):
            with self.subTest(root=root.name):
                proc, sys = root / "proc", root / "sys"
                readings = [context.cpu_model(proc), context.cpu_quota(proc, sys),
                            context.logical_cpus(sys), context.smt_active(sys),
                            context.governor(sys), context.boost(sys),
                            context.load_average(proc)]
                self.assertEqual(readings, [None] * len(readings))

    def test_openmp_environment_and_the_compiler_of_a_binary(self):
        inherited = {"OMP_NUM_THREADS": "4", "GOMP_SPINCOUNT": "0", "HOME": "/root",
                     "KOMP": "x", "OMP_PLACES": "cores\udcff"}
        self.assertEqual(context.openmp_environment(inherited),
                         {"GOMP_SPINCOUNT": "0", "OMP_NUM_THREADS": "4",
                          "OMP_PLACES": "cores\\xff"})
        # A series that sets the team records it itself; the inherited value was never used.
        self.assertNotIn("OMP_NUM_THREADS",
                         context.openmp_environment(inherited, {"OMP_NUM_THREADS"}))
        not_elf = temporary_folder(self) / "script"
        not_elf.write_text("#!/bin/sh\n")
        self.assertIsNone(context.elf_comment(not_elf))
        self.assertIsNone(context.elf_comment(not_elf.parent / "missing"))
        if BINARY:
            self.assertRegex(context.elf_comment(BINARY) or "", r"GCC: \(Debian|clang version")
        # A clang build holds the start files' GCC string too: the program's own compiler is
        # the other one.
        cases = {
            "gcc": (b"GCC: (Debian 12.2.0-14) 12.2.0\0", "GCC: (Debian 12.2.0-14) 12.2.0"),
            "clang": (b"GCC: (Debian 12.2.0-14) 12.2.0\0Debian clang version 14.0.6\0",
                      "Debian clang version 14.0.6"),
            "none": (b"", None),
        }
        for name, (comment, compiler) in cases.items():
            with self.subTest(name):
                self.assertEqual(context.compiler_of({".comment": comment}), compiler)

    @unittest.skipUnless(BINARY and shutil.which("strip"), "needs the built program and strip")
    def test_a_stripped_copy_is_the_same_build(self):
        stripped = temporary_folder(self) / "splitbench"
        subprocess.run(["strip", "-o", str(stripped), BINARY], check=True)
        built, copy = context.program(BINARY), context.program(str(stripped))
        self.assertNotEqual(built.sha256, copy.sha256)
        self.assertRegex(built.build_id or "", r"^[0-9a-f]{40}$")
        self.assertEqual(built.build_id, copy.build_id)
        self.assertTrue(built.same_build(copy))

    def test_gather_reads_this_machine(self):
        program = Path(os.environ.get("SPLITBENCH_BINARY") or "/bin/true")
        block = context.gather({"OMP_NUM_THREADS": "4"}, "9.9")
        self.assertEqual(block.usable_cpus, len(os.sched_getaffinity(0)))
        self.assertLessEqual(block.effective_cpus, block.usable_cpus)
        self.assertEqual(len(context.program(str(program)).sha256), 64)
        self.assertEqual(block.omp_environment, {"OMP_NUM_THREADS": "4"})
        self.assertTrue(block.hostname)
        self.assertRegex(block.started, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00$")

    def test_the_loader_and_the_runtime_variables_are_recorded(self):
        block = context.gather({"OMP_NUM_THREADS": "4", "GOMP_SPINCOUNT": "0",
                                "KMP_BLOCKTIME": "0", "LD_PRELOAD": "/tmp/late.so",
                                "LD_LIBRARY_PATH": "/opt/lib", "LANG": "C"}, "9.9")
        self.assertEqual((block.ld_preload, block.ld_library_path), ("/tmp/late.so", "/opt/lib"))
        self.assertEqual(block.runtime_environment, {"KMP_BLOCKTIME": "0"})
        self.assertEqual(block.omp_environment, {"GOMP_SPINCOUNT": "0", "OMP_NUM_THREADS": "4"})
        bare = context.gather({}, "9.9")
        self.assertEqual((bare.ld_preload, bare.ld_library_path, bare.runtime_environment),
                         (None, None, {}))


if __name__ == "__main__":
    unittest.main()
