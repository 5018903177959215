#pragma once
// A screen reader's view of the accessibility bridge: under a private session bus with the AT-SPI
// bus launcher, a pyatspi client (the system python, which the Debian package serves) reads the
// window's tree or requests an action while the application keeps updating. Outside the private
// bus a test only runs itself again on one (`run_on_private_bus`) and checks that it passed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "a11y/adapter.hpp"
#include "quorvel_a11y/a11y.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_shell/accessibility.hpp"
#include "quorvel_window/plugin.hpp"
#include "quorvel_window/window.hpp"

namespace a11y_bus_support {

inline constexpr const char* kChildVariable = "QUORVEL_A11Y_BUS_CHILD";
inline constexpr const char* kTitle = "Quorvel accessibility test";

// Prints the window's tree, one node a line (role, name, focus, extents where there are some),
// children sorted by name, once a node named
// argv[3] is in it; or runs the first action of the node named argv[3].
inline constexpr const char* kClient = R"PY(
import sys, time, pyatspi
title, mode, target = sys.argv[1], sys.argv[2], sys.argv[3]
def find_app():
    deadline = time.time() + 20
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        desktop.clear_cache()
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            try:
                if a is not None and a.name == title:
                    return a
            except Exception:
                pass
        time.sleep(0.05)
    sys.exit("no application named " + title)
def lines(acc, depth, out):
    acc.clear_cache()
    focused = acc.getState().contains(pyatspi.STATE_FOCUSED)
    line = "  " * depth + acc.getRole().value_nick + "|" + acc.name + ("|focused" if focused else "")
    try:
        box = acc.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
        line += "|%d,%d,%d,%d" % (box.x, box.y, box.width, box.height)
    except NotImplementedError:
        pass
    out.append(line)
    kids = [acc.getChildAtIndex(i) for i in range(acc.childCount)]
    for k in sorted(kids, key=lambda k: k.name):
        lines(k, depth + 1, out)
    return out
def find(acc, name):
    acc.clear_cache()
    if acc.name == name:
        return acc
    for i in range(acc.childCount):
        hit = find(acc.getChildAtIndex(i), name)
        if hit is not None:
            return hit
    return None
app = find_app()
deadline = time.time() + 20
while True:
    out = lines(app, 0, [])
    if any(("|" + target) in l for l in out) or time.time() > deadline:
        break
    time.sleep(0.05)
if mode == "tree":
    print("\n".join(out))
else:
    node = find(app, target)
    action = node.queryAction()
    print(",".join(action.getName(i) for i in range(action.nActions)))
    print(action.doAction(0))
)PY";

inline bool tools_present() {
  if (!std::filesystem::exists("/usr/bin/dbus-run-session")) return false;
  if (!std::filesystem::exists("/usr/libexec/at-spi-bus-launcher")) return false;
  return std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") == 0;
}

// Whether this process is the test's run on the private bus.
inline bool on_private_bus() { return std::getenv(kChildVariable) != nullptr; }

// From the parent: runs the tests matching `filter` (this test alone) again on a private bus and
// checks that it passed.
inline void run_on_private_bus(const std::string& filter) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  // The bus launcher puts its socket in the runtime directory under a name that depends only on
  // the display, so a run of its own keeps another run of this test off its bus.
  std::string runtime = (std::filesystem::temp_directory_path() / "quorvel_a11y_runtime_XXXXXX").string();
  if (!mkdtemp(runtime.data())) {
    ADD_FAILURE() << "no runtime directory";
    return;
  }
  // The bus needs no display, and the registry daemon crashes on one it cannot open.
  std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR=") + runtime + " " +
                        kChildVariable + "=1 dbus-run-session -- " + self + " --gtest_filter=" + filter + " 2>&1";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  int status = -1;
  if (pipe) {
    std::array<char, 256> buf;
    while (fgets(buf.data(), buf.size(), pipe)) out += buf.data();
    status = pclose(pipe);
  }
  std::error_code ignored;
  std::filesystem::remove_all(runtime, ignored);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// An application with a primary window titled kTitle, the accessibility plugins and the window's
// adapter, focused.
struct BusApp {
  quorvel_app::App app;
  quorvel_ecs::Entity window;
  std::filesystem::path script;

  BusApp() {
    quorvel_window::WindowPlugin windows;
    windows.primary_window.reset();
    windows.exit_policy = quorvel_window::ExitPolicy::Never;
    app.add_plugins(std::move(windows))
        .add_plugins(quorvel_a11y::AccessibilityPlugin{})
        .add_plugins(quorvel_shell::accessibility::AccessibilityBridgePlugin{});
    quorvel_window::Window w;
    w.title = kTitle;
    auto& world = app.world();
    window = world.spawn(std::tuple{w, quorvel_window::PrimaryWindow{}}).id();
    namespace bridge = quorvel_shell::accessibility;
    auto& adapters = *world.get_non_send_resource<bridge::AccessibilityAdapters>();
    bridge::attach_accessibility_adapter(window, kTitle, world.resource<quorvel_a11y::AccessibilityRequested>(),
                                         adapters, world.resource<bridge::ShellActionRequestHandlers>());
    adapters.adapters.at(window)->set_window_focused(true);
    script = std::filesystem::temp_directory_path() / ("quorvel_a11y_client_" + std::to_string(getpid()) + ".py");
    std::ofstream(script) << kClient;
  }
  ~BusApp() { std::filesystem::remove(script); }

  // Runs the client while the application keeps updating and answering the bus.
  std::string client(const std::string& mode, const std::string& target,
                     const std::function<void()>& after_update = {}) {
    std::string command =
        "/usr/bin/python3 " + script.string() + " '" + kTitle + "' " + mode + " '" + target + "' 2>&1";
    std::atomic<bool> done = false;
    std::string out;
    std::thread runner([&] {
      FILE* pipe = popen(command.c_str(), "r");
      std::array<char, 256> buf;
      while (pipe && fgets(buf.data(), buf.size(), pipe)) out += buf.data();
      if (pipe) pclose(pipe);
      done = true;
    });
    while (!done) {
      a11y::pump();
      app.update();
      if (after_update) after_update();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    runner.join();
    return out;
  }
};

}  // namespace a11y_bus_support
