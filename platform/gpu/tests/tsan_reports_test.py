"""scripts/tsan-reports over report texts built from real ones of the GPU tests and the probe:
a report is hidden only when every access is made inside the Vulkan CPU driver by a thread the
driver started."""
import importlib.machinery
import importlib.util
import pathlib
import re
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
# Two of our threads inside unsynchronised calls: a command buffer recorded on both at once.
IN_DRIVER_RECORD = [f"memcpy {TSAN}:827 (libtsan.so.2+0x5d3a1)", "<null> <null> (libvulkan_lvp.so+0x1e5a47)"]
IN_DRIVER_RECORD_READ = ["<null> <null> (libvulkan_lvp.so+0x1e59c0)"]
RECORD_BLOCK = [f"malloc {TSAN}:647 (libtsan.so.2+0x3f9d9)", "<null> <null> (libvulkan_lvp.so+0x1e5102)"]
# The queue waiter inside vkWaitSemaphores, and a submitting thread inside vkQueueSubmit2.
WAITER_LOCK = IN_DRIVER_LOCK + ["gpu::detail::DeviceImpl::waiter_loop() ../platform/gpu/device.cpp:175 "
                                "(gpu_tests+0x1a3f0e)"]
SUBMIT_DESTROY = IN_DRIVER_DESTROY + ["gpu::detail::DeviceImpl::submit_locked(std::vector<VkCommandBuffer_T*, "
                                      "std::allocator<VkCommandBuffer_T*> >, gpu::detail::Submission, "
                                      "VkSemaphore_T*) ../platform/gpu/device.cpp:538 (gpu_tests+0x1a2f87)"]
FENCE_BLOCK = [f"calloc {TSAN}:667 (libtsan.so.2+0x3ee50)", "<null> <null> (libvulkan_lvp.so+0x27d2a6)"]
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


def report(accesses, threads, header="data race", location=FENCE_BLOCK):
    """accesses: (thread, frames), the first the current access; thread is "main" or "T<n>".
    threads: {thread: creation frames}; location: the heap block's allocation frames, or None."""
    lines = ["==================", f"WARNING: ThreadSanitizer: {header} (pid=12638)"]
    for n, (thread, frames) in enumerate(accesses):
        by = "main thread" if thread == "main" else f"thread {thread}"
        lines += [f"  {'Previous atomic read' if n else 'Write'} of size 1 at 0x7b1c000137f8 by {by}"
                  f"{' (mutexes: write M2039)' if not n else ''}:"] + stack(frames) + [""]
    if location:
        lines += ["  Location is heap block of size 112 at 0x7b1c000137f0 allocated by thread T1:"]
        lines += stack(location) + [""]
    lines += ["  Mutex M2039 is already destroyed.", ""]
    for thread, frames in threads.items():
        name = " 'llvmpipe-13'" if thread == "T15" else ""
        lines += [f"  Thread {thread}{name} (tid=12640, running) created by main thread at:"] + stack(frames) + [""]
    lines += ["SUMMARY: ThreadSanitizer: data race (/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so+0x27d2fc) ",
              "=================="]
    return "\n".join(lines) + "\n"


DRIVER_RACE = report([("T1", IN_DRIVER_DESTROY), ("T15", IN_DRIVER_LOCK)], {"T1": BY_DRIVER, "T15": BY_DRIVER})
OURS_IN_DRIVER = report([("T3", IN_DRIVER_RECORD), ("T4", IN_DRIVER_RECORD_READ)], {"T3": BY_US, "T4": BY_US},
                        location=RECORD_BLOCK)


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


# The validation layer's: its queue thread's semaphore retire, and vkDestroySemaphore freeing the
# semaphore's state on the main thread (the race is on the freed block: no location).
LAYER = "libVkLayer_khronos_validation.so"
LAYER_FREE = [f"operator delete(void*, unsigned long) {TSAN}:150 (libtsan.so.2+0x86c3d)",
              f"<null> <null> ({LAYER}+0x526602)",
              "gpu::Surface::configure(gpu::Device const&, gpu::SurfaceConfiguration const&) const "
              "../platform/gpu/surface.cpp:444 (gpu_tests+0x21bdd0)"]
LAYER_RETIRE = [f"pthread_rwlock_wrlock {TSAN}:1436 (libtsan.so.2+0x47281)", f"<null> <null> ({LAYER}+0xa8b8fb)"]
BY_LAYER = [f"pthread_create {TSAN}:1001 (libtsan.so.2+0x5e686)",
            "std::thread::_M_start_thread(std::unique_ptr<std::thread::_State, std::default_delete<std::thread::_State> "
            ">, void (*)()) <null> (libstdc++.so.6+0xd4578)",
            "gpu::SurfaceTexture::present() ../platform/gpu/surface.cpp:712 (gpu_tests+0x209b2f)"]
FENCE_IN_SUBMIT = report([("T49", SUBMIT_DESTROY), ("T3", WAITER_LOCK)], {"T49": BY_US, "T3": BY_US})
LAYER_SEMAPHORE = report([("main", LAYER_FREE), ("T34", LAYER_RETIRE)], {"T34": BY_LAYER}, location=None)


def shifted(frames, by):
    """The frames as another build of the driver would give them: each offset moved."""
    return [re.sub(r"\+(0x[0-9a-f]+)\)", lambda m: f"+{hex(int(m.group(1), 16) + by)})", f)
            if "libvulkan_lvp" in f else f for f in frames]


class Suppressions(unittest.TestCase):
    """The entries of scripts/tsan-reports.supp hide the reports they name and no others."""

    entries = reader.parse_suppressions(pathlib.Path(reader.SUPPRESSIONS).read_text())

    def test_an_entry_hides_only_the_reports_whose_every_frame_it_names(self):
        cases = [
            ("the fence destroyed in vkQueueSubmit2 against the waiter's lock", FENCE_IN_SUBMIT, "lavapipe-fence"),
            ("its condition variable destroyed against a raster thread's broadcast",
             report([("T49", [f"pthread_cond_destroy {TSAN}:1283 (libtsan.so.2+0x4c98f)",
                              "<null> <null> (libvulkan_lvp.so+0x27d305)"]),
                     ("T15", [f"pthread_cond_broadcast {TSAN}:1276 (libtsan.so.2+0x480bc)",
                              "<null> <null> (libvulkan_lvp.so+0xc1cc8)"])], {"T49": BY_US, "T15": BY_DRIVER}),
             "lavapipe-fence"),
            ("the fence's destroy against an access of ours", report([("T49", SUBMIT_DESTROY), ("main", IN_OURS)], {}),
             None),
            ("a lock after the destroy", report([("T3", WAITER_LOCK), ("T49", SUBMIT_DESTROY)], {}), None),
            ("the fence's block freed at a frame the entry does not name",
             report([("T49", [f"free {TSAN}:706 (libtsan.so.2+0x3f1a2)", "<null> <null> (libvulkan_lvp.so+0x27a7ac)"]),
                     ("T3", WAITER_LOCK)], {}), None),
            ("the same frames on a block the fence's creation did not allocate",
             report([("T49", SUBMIT_DESTROY), ("T3", WAITER_LOCK)], {}, location=RECORD_BLOCK), None),
            ("another build of the driver",
             report([("T49", shifted(SUBMIT_DESTROY, 0x40)), ("T3", shifted(WAITER_LOCK, 0x40))], {},
                    location=shifted(FENCE_BLOCK, 0x40)), None),
            ("two of our threads recording one command buffer", OURS_IN_DRIVER, None),
            ("the layer freeing a semaphore's state against its queue thread's retire", LAYER_SEMAPHORE,
             "validation-layer-semaphore"),
            ("the layer freeing it against a lock of ours",
             report([("main", LAYER_FREE), ("T34", IN_OURS)], {}, location=None), None),
        ]
        for what, text, entry in cases:
            with self.subTest(what):
                found = reader.reports(text)
                self.assertEqual(len(found), 1)
                self.assertEqual(reader.suppressed(found[0], self.entries), entry)

    def test_the_reader_counts_them_hidden(self):
        result = run_reader(FENCE_IN_SUBMIT + LAYER_SEMAPHORE, OURS_IN_DRIVER)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("1 failing, 2 hidden", result.stderr)

    def test_a_line_that_is_no_entry_is_refused(self):
        for line in ["fence access=libvulkan_lvp.so+0x27d2fc",
                     "fence access=libvulkan_lvp.so+0x27d2fc previous=lock",
                     "fence access=libvulkan_lvp.so+0x27d2fc previous=libvulkan_lvp.so+0xc1e38 where=x+0x1"]:
            with self.subTest(line):
                with self.assertRaisesRegex(ValueError, ":3: "):
                    reader.parse_suppressions(f"# two lines\n\n{line}\n")


if __name__ == "__main__":
    unittest.main()
