"""scripts/tsan-reports over report texts built from real ones of the GPU tests and the probe:
a report is hidden only when every access is made inside the Vulkan CPU driver by a thread the
driver started."""
import importlib.machinery
import importlib.util
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[3] / "scripts" / "tsan-reports"
_loader = importlib.machinery.SourceFileLoader("tsan_reports", str(SCRIPT))
reader = importlib.util.module_from_spec(importlib.util.spec_from_loader("tsan_reports", _loader))
_loader.exec_module(reader)

TSAN = "../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp"
# Access stacks: the interceptor, then its caller.
IN_DRIVER_DESTROY = [f"pthread_mutex_destroy {TSAN}:1312 (libtsan.so.2+0x42191)",
                     "<null> <null> (libvulkan_lvp.so+0x27d2fc)"]
IN_DRIVER_LOCK = ["pthread_mutex_lock ../../../../src/libsanitizer/sanitizer_common/"
                  "sanitizer_common_interceptors.inc:4324 (libtsan.so.2+0x558e1)",
                  "<null> <null> (libvulkan_lvp.so+0xc1e38)"]
IN_OURS = ["memset ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors.inc:799 "
           "(libtsan.so.2+0x5cbc4)",
           "main ../platform/gpu/tools/tsan_probe.cpp:91 (gpu_tsan_probe+0x2ce8)"]
# Creation stacks: a thread the driver started while our main thread made the device, and one of
# ours (the layer's queue waiter).
BY_DRIVER = [f"pthread_create {TSAN}:1001 (libtsan.so.2+0x5e686)",
             "<null> <null> (libvulkan_lvp.so+0xc1eaf)",
             "gpu_test::make_context(bool) <null> (gpu_tests+0x3a37a)",
             "__libc_start_call_main ../sysdeps/nptl/libc_start_call_main.h:58 (libc.so.6+0x27249)"]
BY_US = [f"pthread_create {TSAN}:1001 (libtsan.so.2+0x5e686)",
         "std::thread::_M_start_thread(std::unique_ptr<std::thread::_State, std::default_delete<std::thread::_State> >, "
         "void (*)()) <null> (libstdc++.so.6+0xd6fd8)",
         "gpu::detail::DeviceImpl::start_waiter() ../platform/gpu/device.cpp:402 (gpu_tests+0x1a2b3c)",
         "gpu_test::make_context(bool) <null> (gpu_tests+0x3a37a)"]


def stack(frames):
    return [f"    #{i} {f}" for i, f in enumerate(frames)]


def report(accesses, threads, header="data race"):
    """accesses: (thread, frames), the first the current access; thread is "main" or "T<n>".
    threads: {thread: creation frames}."""
    lines = ["==================", f"WARNING: ThreadSanitizer: {header} (pid=12638)"]
    for n, (thread, frames) in enumerate(accesses):
        by = "main thread" if thread == "main" else f"thread {thread}"
        lines += [f"  {'Previous atomic read' if n else 'Write'} of size 1 at 0x7b1c000137f8 by {by}"
                  f"{' (mutexes: write M2039)' if not n else ''}:"] + stack(frames) + [""]
    lines += ["  Location is heap block of size 112 at 0x7b1c000137f0 allocated by thread T1:"]
    lines += stack([f"calloc {TSAN}:667 (libtsan.so.2+0x3ee50)", "<null> <null> (libvulkan_lvp.so+0x27d2a6)"])
    lines += ["", "  Mutex M2039 is already destroyed.", ""]
    for thread, frames in threads.items():
        name = " 'llvmpipe-13'" if thread == "T15" else ""
        lines += [f"  Thread {thread}{name} (tid=12640, running) created by main thread at:"] + stack(frames) + [""]
    lines += ["SUMMARY: ThreadSanitizer: data race (/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so+0x27d2fc) ",
              "=================="]
    return "\n".join(lines) + "\n"


DRIVER_RACE = report([("T1", IN_DRIVER_DESTROY), ("T15", IN_DRIVER_LOCK)], {"T1": BY_DRIVER, "T15": BY_DRIVER})
OURS_IN_DRIVER = report([("T3", IN_DRIVER_DESTROY), ("T4", IN_DRIVER_LOCK)], {"T3": BY_US, "T4": BY_US})


def run_reader(*texts):
    with tempfile.TemporaryDirectory() as d:
        paths = []
        for n, text in enumerate(texts):
            path = pathlib.Path(d) / f"report.{100 + n}"
            path.write_text(text)
            paths.append(str(path))
        return subprocess.run([sys.executable, "-B", str(SCRIPT), *paths], capture_output=True, text=True)


class TsanReports(unittest.TestCase):
    def test_a_race_of_two_of_our_threads_inside_the_driver_fails(self):
        result = run_reader(OURS_IN_DRIVER, DRIVER_RACE)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("1 failing, 1 hidden", result.stderr)
        self.assertIn("gpu::detail::DeviceImpl::start_waiter", result.stderr)  # printed whole

    def test_the_drivers_own_race_is_hidden(self):
        result = run_reader(DRIVER_RACE, DRIVER_RACE)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("0 failing, 2 hidden", result.stderr)

    def test_a_report_is_hidden_only_when_every_access_is_a_driver_threads_inside_the_driver(self):
        no_access = "\n".join([
            "WARNING: ThreadSanitizer: destroy of a locked mutex (pid=12638)",
            "  #0 pthread_mutex_destroy " + TSAN + ":1312 (libtsan.so.2+0x42191)",
            "  #1 <null> <null> (libvulkan_lvp.so+0x27d2fc)",
            "SUMMARY: ThreadSanitizer: destroy of a locked mutex (libvulkan_lvp.so+0x27d2fc)"])
        cases = [
            ("two threads the driver started, inside it", DRIVER_RACE, True),
            ("two of our threads inside the driver", OURS_IN_DRIVER, False),
            ("our main thread and a driver thread inside it",
             report([("main", IN_DRIVER_DESTROY), ("T15", IN_DRIVER_LOCK)], {"T15": BY_DRIVER}), False),
            ("one of our threads and a driver thread inside it",
             report([("T15", IN_DRIVER_DESTROY), ("T3", IN_DRIVER_LOCK)], {"T15": BY_DRIVER, "T3": BY_US}), False),
            ("an access of ours against a driver thread",
             report([("T1", IN_DRIVER_DESTROY), ("main", IN_OURS)], {"T1": BY_DRIVER}), False),
            ("a driver thread in a frame of ours",
             report([("T1", IN_DRIVER_DESTROY), ("T15", IN_OURS)], {"T1": BY_DRIVER, "T15": BY_DRIVER}), False),
            ("a driver thread whose creation is not shown",
             report([("T1", IN_DRIVER_DESTROY), ("T15", IN_DRIVER_LOCK)], {"T1": BY_DRIVER}), False),
            ("an access line that names no thread", DRIVER_RACE.replace("by thread T15", "by thread ?"), False),
            ("no access stack", no_access, False),
        ]
        for what, text, hidden in cases:
            with self.subTest(what):
                found = reader.reports(text)
                self.assertEqual(len(found), 1)
                self.assertEqual(reader.driver_only(found[0]), hidden)


if __name__ == "__main__":
    unittest.main()
