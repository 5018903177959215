"""Every script of scripts/ as a command-line tool: --help, a bogus option, a missing operand, a
name or file that does not exist and a QUORVEL_JOBS that is no number, each answered before any
work. The scripts run from a tree of links to this one whose heavy programs (cmake, apt-get,
debootstrap, node, Xvfb, ...) and build outputs are stand-ins that note they were started, so a
case that starts work fails."""
import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SCRIPTS = os.path.join(ROOT, "scripts")

# Files of scripts/ that are no command.
NOT_COMMANDS = {"sanitize.supp", "tsan.supp", "tsan-reports.supp"}

# Programs that do the scripts' work, and the build outputs they run.
HEAVY = ["cmake", "ctest", "ninja", "make", "g++", "clang-16", "clang++-16", "apt-get", "dpkg-query", "sudo",
         "debootstrap", "chroot", "mount", "umount", "git", "npm", "node", "Xvfb", "xvfb-run", "xdotool",
         "spirv-val", "perf", "valgrind", "objdump", "taskset"]
BUILD_OUTPUTS = ["build/build.ninja", "build/platform/gpu/gpu_tsan_probe", "build/platform/gpu/gpu_sync_self_test",
                 "build/platform/layout/layout_tests", "build/tools/shader-tool/shader-tool",
                 "build/velmora/velmora", "build/fuzz/fuzz_replay_wgsl", "build-fuzz/fuzz/fuzz_wgsl",
                 "build-release/velmora/velmora", "build-bench/benches/velmora/velmora_show_bench"]

JOBS = ["QUORVEL_JOBS"]
WERROR_JOBS = ["QUORVEL_WERROR", "QUORVEL_JOBS"]


class Row:
    """One script: the variables its help names; `missing`, an invocation short of an operand it
    needs (None when it needs none); `absent`, one naming an input that is not there, with the
    text the refusal names; `runs`, an invocation that does its work, for QUORVEL_JOBS (None
    when it builds nothing)."""

    def __init__(self, env=(), missing=None, absent=None, runs=None):
        self.env, self.missing, self.absent, self.runs = list(env), missing, absent, runs


ROWS = {
    "bench": Row(["QUORVEL_BENCH_REPEATS"] + JOBS, absent=(["nosuch"], "nosuch"), runs=[]),
    "check-docs": Row(missing=["--extract-examples"],
                      absent=(["--extract-examples", "nosuch", "{tmp}/out"], "nosuch")),
    "check-fresh-debian": Row(absent=(["nosuch"], "nosuch")),
    "check-includes": Row(missing=["--folders"], absent=(["--folders", "nosuch"], "nosuch")),
    "clang-check": Row(WERROR_JOBS, absent=(["nosuch"], "nosuch"), runs=[]),
    "frame-timeline": Row(["DISPLAY"], missing=["--at"], absent=(["--bench", "nosuch"], "nosuch")),
    "fuzz": Row(JOBS, missing=[], absent=(["nosuch"], "nosuch"), runs=["wgsl"]),
    "install-deps": Row(absent=(["nosuch"], "nosuch")),
    "install-deps-assets": Row(absent=(["nosuch"], "nosuch")),
    "jit-profile": Row(missing=[], absent=(["nosuch.out", "{tmp}"], "nosuch.out")),
    "jobs": Row(JOBS, absent=(["nosuch"], "nosuch"), runs=[]),
    "layout-sweep": Row(["LAYOUT_SWEEP_REPORT", "LAYOUT_SWEEP_REDUCE", "LAYOUT_SWEEP_GENERATORS"] + JOBS,
                        absent=(["nosuch"], "nosuch"), runs=[]),
    "release-check": Row(WERROR_JOBS, absent=(["nosuch"], "nosuch"), runs=[]),
    "run-show": Row(["DISPLAY"] + JOBS, absent=(["nosuch"], "nosuch"), runs=[]),
    "skip-summary": Row(missing=[], absent=(["nosuch.xml"], "nosuch.xml")),
    "test": Row(WERROR_JOBS + ["CI", "DISPLAY"], absent=(["nosuchpkg"], "nosuchpkg"), runs=[]),
    "tsan-reports": Row(missing=[], absent=(["nosuch.txt"], "nosuch.txt")),
    "wgsl-oracle": Row(JOBS, missing=["--seed"], absent=(["nosuch.wgsl"], "nosuch.wgsl"), runs=[]),
}


class Tree:
    """A tree of links to this one, its build outputs and heavy programs stand-ins that log."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="cli-test-")
        self.root = os.path.join(self.dir, "root")
        self.log = os.path.join(self.dir, "started.log")
        bin_dir = os.path.join(self.dir, "bin")
        os.makedirs(self.root)
        os.makedirs(bin_dir)
        for name in os.listdir(ROOT):
            if not name.startswith("build"):
                os.symlink(os.path.join(ROOT, name), os.path.join(self.root, name))
        stub = f'#!/bin/sh\necho "$0 $*" >>"{self.log}"\nexit 97\n'
        for path in [os.path.join(bin_dir, p) for p in HEAVY] + [os.path.join(self.root, p) for p in BUILD_OUTPUTS]:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(stub)
            os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("QUORVEL_", "LAYOUT_SWEEP_", "WGSL_ORACLE_")) and k != "DISPLAY"}
        self.env["PATH"] = bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")

    def run(self, script, args, env=None, cwd=None, stdout=subprocess.PIPE):
        args = [a.replace("{tmp}", self.dir) for a in args]
        if os.path.exists(self.log):
            os.remove(self.log)
        done = subprocess.run([os.path.join(self.root, "scripts", script), *args], cwd=cwd or self.root,
                              env=dict(self.env, **(env or {})), stdin=subprocess.DEVNULL,
                              stdout=stdout, stderr=subprocess.PIPE, text=True, timeout=120)
        started = ""
        if os.path.exists(self.log):
            with open(self.log) as f:
                started = f.read()
        return done, started

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class ScriptsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tree = Tree()

    @classmethod
    def tearDownClass(cls):
        cls.tree.close()

    def expect(self, script, args, code, says=(), env=None, stream="stderr", cwd=None):
        done, started = self.tree.run(script, args, env, cwd)
        what = f"scripts/{script} {' '.join(args)}" + (f" with {env}" if env else "")
        out = getattr(done, stream)
        self.assertEqual(started, "", f"{what} started work:\n{started}")
        self.assertNotIn("Traceback", done.stdout + done.stderr, what)
        self.assertEqual(done.returncode, code, f"{what}:\n{done.stdout}\n{done.stderr}")
        for text in says:
            self.assertRegex(out, text, f"{what} does not say {text!r} on its {stream}")
        return done

    def test_install_deps_shows_why_apt_failed(self):
        # apt passes dpkg's reason through its standard output; a failed install must show it.
        bin_dir = os.path.join(self.tree.dir, "apt-bin")
        os.makedirs(bin_dir, exist_ok=True)
        stubs = {
            "dpkg-query": "exit 1",
            "apt-get": '[ "$1" = update ] && exit 0\n'
                       'echo "dpkg: error processing archive x.deb (--unpack): No space left on device"\n'
                       'echo "E: Sub-process /usr/bin/dpkg returned an error code (2)" >&2\nexit 100',
            "sudo": 'exec "$@"',
        }
        for name, body in stubs.items():
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write(f"#!/bin/sh\n{body}\n")
            os.chmod(path, 0o755)
        done, _ = self.tree.run("install-deps", [], {"PATH": bin_dir + os.pathsep + self.tree.env["PATH"]})
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("No space left on device", done.stderr)
        self.assertIn("apt-get could not install", done.stderr)

    def test_every_script_has_its_row(self):
        files = {f for f in os.listdir(SCRIPTS) if os.path.isfile(os.path.join(SCRIPTS, f))}
        self.assertEqual(sorted(files - NOT_COMMANDS - set(ROWS)), [], "scripts without a row in ROWS")
        self.assertEqual(sorted(set(ROWS) - files), [], "rows of scripts that are gone")

    def test_help_says_what_it_does_and_exits_0(self):
        for script, row in ROWS.items():
            for flag in ("--help", "-h"):
                with self.subTest(script=script, flag=flag):
                    done = self.expect(script, [flag], 0, [r"(?i)usage", r"(?i)exit codes?", r"\b2\b"] + row.env,
                                       stream="stdout")
                    self.assertEqual(done.stderr, "")

    def test_a_bogus_option_is_refused_with_the_usage(self):
        for script in ROWS:
            with self.subTest(script=script):
                self.expect(script, ["--bogus-option"], 2, [r"(?i)usage", r"--bogus-option"])

    def test_a_missing_operand_is_refused_with_the_usage(self):
        for script, row in ROWS.items():
            if row.missing is not None:
                with self.subTest(script=script):
                    self.expect(script, row.missing, 2, [r"(?i)usage"])

    def test_a_name_that_is_not_there_is_refused_naming_it(self):
        for script, row in ROWS.items():
            args, name = row.absent
            with self.subTest(script=script):
                self.expect(script, args, 2, [re.escape(f"'{name}'")])
        self.assertFalse(os.path.exists(os.path.join(self.tree.dir, "out")), "check-docs made the folder it refused")

    def test_a_job_count_that_is_no_number_is_refused_naming_it(self):
        for script, row in ROWS.items():
            if row.runs is None:
                continue
            for value in ("abc", "0", "-3"):
                with self.subTest(script=script, value=value):
                    self.expect(script, row.runs, 2, [r"QUORVEL_JOBS.*'" + re.escape(value) + "'"],
                                env={"QUORVEL_JOBS": value})

    def test_the_invocations_in_use_still_start_their_work(self):
        # .ci/run's calls and the README's rows reach a stand-in, past the argument checks; without
        # this the cases above could also pass on stand-ins that are never on the way.
        for script, args in WORKING:
            if script == "check-fresh-debian" and os.geteuid() != 0:
                continue  # it needs root before it starts anything
            with self.subTest(script=script, args=args):
                done, started = self.tree.run(script, args)
                self.assertNotRegex(done.stderr, r"(?i)usage:|unknown option|--help says", f"scripts/{script} {args}")
                self.assertNotEqual(started, "", f"scripts/{script} {args} started nothing:\n{done.stderr}")

    def test_layout_sweep_refuses_seeds_and_counts_past_their_types(self):
        # Seeds are 32-bit and tree counts an int in the sweep: past them it would wrap and sweep nothing.
        for args, env, says in ((["4294967296"], None, "FIRST is a whole number from 0 to 4294967295"),
                                (["99999999999999999999"], None, "FIRST is a whole number"),
                                (["4294967295", "2"], None, r"FIRST \+ SEEDS - 1"),
                                (["1", "4294967296"], None, "SEEDS is a whole number from 1 to 4294967295"),
                                (["1", "1", "2147483648"], None, "TREES is a whole number from 1 to 2147483647"),
                                ([], {"LAYOUT_SWEEP_REPORT": "/no such dir/r.txt"}, "'/no such dir'"),
                                ([], {"LAYOUT_SWEEP_GENERATORS": "ratoi"}, "'ratoi'"),
                                ([], {"LAYOUT_SWEEP_REDUCE": "3"}, "LAYOUT_SWEEP_REDUCE is 0, 1 or 2"),
                                ([], {"LAYOUT_SWEEP_REDUCE": "both"}, "'both'")):
            with self.subTest(args=args, env=env):
                self.expect("layout-sweep", args, 2, [says], env=env)
        for args in (["4294967295", "1", "2147483647"], ["4294967294", "2"], ["00000000001"], ["1", "000000000002"]):
            with self.subTest(args=args):
                done, started = self.tree.run("layout-sweep", args)
                self.assertNotEqual(started, "", f"scripts/layout-sweep {args} refused:\n{done.stderr}")

    def test_numbers_past_what_bash_counts_are_refused_not_wrapped(self):
        # Bash arithmetic wraps at 2^63; a check made with it lets a huge number through as another.
        huge = "99999999999999999999"
        for script, args, env, says in (("jobs", [], {"QUORVEL_JOBS": huge}, "QUORVEL_JOBS.*'" + huge),
                                        ("fuzz", ["wgsl", huge], None, "SECONDS.*'" + huge),
                                        ("fuzz", ["--all", huge], None, "SECONDS.*'" + huge),
                                        ("bench", [], {"QUORVEL_BENCH_REPEATS": huge}, "QUORVEL_BENCH_REPEATS.*'" + huge)):
            with self.subTest(script=script, args=args, env=env):
                self.expect(script, args, 2, [says], env=env)
        # Leading zeros are the same number, not a longer one.
        done = self.expect("jobs", [], 0, env={"QUORVEL_JOBS": "0000000000000000000002"}, stream="stdout")
        self.assertEqual(done.stdout.strip(), "2")

    def test_a_benchmark_area_is_a_folder_of_benches(self):
        for area in (".", "..", "./ecs"):
            with self.subTest(area=area):
                self.expect("bench", [area], 2, [re.escape(f"'{area}'")])

    def test_jit_profile_refuses_a_file_that_is_no_callgrind_output(self):
        path = os.path.join(self.tree.dir, "notcallgrind.txt")
        with open(path, "w") as f:
            f.write("total 12 instructions\n")
        self.expect("jit-profile", [path, self.tree.dir], 2, [re.escape(f"'{path}'")])

    def test_relative_paths_are_the_callers(self):
        # From another folder: a program and an --out there are found, and the run goes on to its work.
        caller = os.path.join(self.tree.dir, "caller")
        os.makedirs(os.path.join(caller, "out"), exist_ok=True)
        with open(os.path.join(caller, "rel.wgsl"), "w") as f:
            f.write("@compute @workgroup_size(1) fn main() {}\n")
        for args in (["rel.wgsl"], ["--out", "out/r.json", "rel.wgsl"]):
            with self.subTest(args=args):
                done, started = self.tree.run("wgsl-oracle", args, cwd=caller)
                self.assertNotRegex(done.stderr, r"no program|no folder|usage:", f"scripts/wgsl-oracle {args}")
                self.assertNotEqual(started, "", f"scripts/wgsl-oracle {args} started nothing:\n{done.stderr}")
        self.expect("wgsl-oracle", ["nosuch.wgsl"], 2, ["'nosuch.wgsl'"], cwd=caller)

    def test_a_closed_pipe_ends_a_tool_quietly(self):
        # As git's do: `tool | head -1` prints no traceback once head has gone.
        junit = os.path.join(self.tree.dir, "many.xml")
        with open(junit, "w") as f:
            f.write('<testsuite name="t">' + "".join(
                f'<testcase name="c{i}" status="notrun"><skipped/><system-out>Skipped\nreason {i}\n</system-out></testcase>'
                for i in range(2000)) + "</testsuite>\n")
        for script, args in (("skip-summary", [junit]), ("check-includes", ["--folders", "quorvel_ecs"])):
            with self.subTest(script=script):
                read, write = os.pipe()
                os.close(read)
                try:
                    done, started = self.tree.run(script, args, stdout=write)
                finally:
                    os.close(write)
                self.assertEqual(started, "", f"scripts/{script} started work")
                self.assertEqual(done.stderr, "", f"scripts/{script} {args} into a closed pipe")

    def test_the_quick_ones_still_answer(self):
        junit = os.path.join(self.tree.dir, "report.xml")
        with open(junit, "w") as f:
            f.write('<testsuite name="t"><testcase name="a" status="run"/></testsuite>\n')
        reports = os.path.join(self.tree.dir, "tsan.1")
        open(reports, "w").close()
        for script, args, says in (("jobs", [], r"^\d+$"), ("jobs", ["test"], r"^\d+$"),
                                   ("skip-summary", [junit], "test: 0 skipped"),
                                   ("tsan-reports", [reports], "0 failing")):
            with self.subTest(script=script, args=args):
                done = self.expect(script, args, 0, stream="stdout")
                self.assertRegex((done.stdout + done.stderr).strip(), says)


# What .ci/run and the README call, each of which starts work at once.
WORKING = [
    ("test", []), ("test", ["quorvel_utils"]), ("test", ["fuzz"]), ("test", ["--sanitize"]),
    ("test", ["--sanitize", "quorvel_ecs"]), ("test", ["--tsan", "quorvel_ecs"]), ("test", ["--tsan", "--self-test"]),
    ("test", ["--gpu-sync"]), ("test", ["--gpu-sync", "--self-test"]), ("test", ["--gpu-sync", "quorvel_render"]),
    ("wgsl-oracle", []), ("wgsl-oracle", ["--seed", "5"]), ("wgsl-oracle", ["--seed", "1", "--mutants", "2", "--jobs", "2"]),
    ("fuzz", ["--smoke", "120"]), ("fuzz", ["wgsl"]), ("fuzz", ["gpu_api", "30"]), ("fuzz", ["--all", "60"]),
    ("clang-check", []), ("release-check", []), ("check-fresh-debian", []), ("check-fresh-debian", ["--keep"]),
    ("install-deps", []), ("install-deps-assets", []), ("run-show", []),
    ("bench", []), ("bench", ["ecs"]), ("bench", ["ecs", "Shapes"]),
    ("layout-sweep", []), ("layout-sweep", ["1001", "2", "10"]),
]


if __name__ == "__main__":
    unittest.main()
