// A screen reader's view of the bridge: under a private session bus with the AT-SPI bus
// launcher, a pyatspi client (the system python, which the Debian package serves) reads the window's tree and requests
// an action. The test runs itself again inside dbus-run-session; without the tools it is skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "a11y/adapter.hpp"
#include "quorvel_a11y/a11y.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_hierarchy/components.hpp"
#include "quorvel_shell/accessibility.hpp"
#include "quorvel_window/plugin.hpp"
#include "quorvel_window/window.hpp"

using namespace quorvel_shell::accessibility;
using quorvel_a11y::AccessibilityNode;
using quorvel_ecs::Entity;
using quorvel_hierarchy::components::ChildList;
using quorvel_hierarchy::components::Children;
using quorvel_hierarchy::components::Parent;

namespace {

constexpr const char* kChildVariable = "QUORVEL_A11Y_BUS_CHILD";
constexpr const char* kTitle = "Quorvel accessibility test";

// Prints the window's tree, one node a line (role, name, focus, extents where there are some),
// children sorted by name, once a node named
// argv[3] is in it; or runs the first action of the node named argv[3].
constexpr const char* kClient = R"PY(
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

bool tools_present() {
  if (!std::filesystem::exists("/usr/bin/dbus-run-session")) return false;
  if (!std::filesystem::exists("/usr/libexec/at-spi-bus-launcher")) return false;
  return std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") == 0;
}

struct BusApp {
  quorvel_app::App app;
  Entity window;
  std::filesystem::path script;

  BusApp() {
    quorvel_window::WindowPlugin windows;
    windows.primary_window.reset();
    windows.exit_policy = quorvel_window::ExitPolicy::Never;
    app.add_plugins(std::move(windows))
        .add_plugins(quorvel_a11y::AccessibilityPlugin{})
        .add_plugins(AccessibilityBridgePlugin{});
    quorvel_window::Window w;
    w.title = kTitle;
    auto& world = app.world();
    window = world.spawn(std::tuple{w, quorvel_window::PrimaryWindow{}}).id();
    attach_accessibility_adapter(window, kTitle, world.resource<quorvel_a11y::AccessibilityRequested>(),
                                 *world.get_non_send_resource<AccessibilityAdapters>(),
                                 world.resource<ShellActionRequestHandlers>());
    world.get_non_send_resource<AccessibilityAdapters>()->adapters.at(window)->set_window_focused(true);
    script = std::filesystem::temp_directory_path() / ("quorvel_a11y_client_" + std::to_string(getpid()) + ".py");
    std::ofstream(script) << kClient;
  }
  ~BusApp() { std::filesystem::remove(script); }

  // Runs the client while the application keeps updating and answering the bus.
  std::string client(const std::string& mode, const std::string& target) {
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
      collect();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    runner.join();
    return out;
  }
  Entity node(a11y::Role role, const char* label, std::vector<a11y::Action> actions = {}) {
    a11y::Node n(role);
    n.set_label(label);
    for (a11y::Action a : actions) n.add_action(a);
    return app.world().spawn(std::tuple{AccessibilityNode{n}}).id();
  }
  // Every ActionRequest event sent so far, read after each update.
  std::vector<a11y::ActionRequest> requests;
  std::size_t cursor = 0;
  void collect() {
    const auto& events = app.world().resource<quorvel_ecs::event::Events<quorvel_a11y::ActionRequest>>();
    for (const auto* seq : {&events.older_events, &events.newer_events})
      for (const auto& inst : seq->events)
        if (inst.id >= cursor) requests.push_back(inst.event.request);
    cursor = events.event_count;
  }
};

TEST(AccessibilityBus, AScreenReaderReadsTheTreeAfterChangesAndItsActionComesBack) {
  if (!std::getenv(kChildVariable)) {
    if (!tools_present()) GTEST_SKIP() << "needs dbus-run-session, at-spi2-core and python3-pyatspi";
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    // The bus launcher puts its socket in the runtime directory under a name that depends only on
    // the display, so a run of its own keeps another run of this test off its bus.
    std::string runtime = (std::filesystem::temp_directory_path() / "quorvel_a11y_runtime_XXXXXX").string();
    ASSERT_NE(mkdtemp(runtime.data()), nullptr);
    // The bus needs no display, and the registry daemon crashes on one it cannot open.
    std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR=") + runtime + " " +
                          kChildVariable + "=1 dbus-run-session -- " + self + " --gtest_filter=AccessibilityBus.* 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    std::array<char, 256> buf;
    while (fgets(buf.data(), buf.size(), pipe)) out += buf.data();
    const int status = pclose(pipe);
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    return;
  }

  BusApp b;
  auto& world = b.app.world();
  EXPECT_FALSE(world.resource<quorvel_a11y::AccessibilityRequested>().get());
  Entity play = b.node(a11y::Role::Button, "Play", {a11y::Action::Click, a11y::Action::Focus});
  Entity score = b.node(a11y::Role::Label, "Score");
  Entity panel = b.node(a11y::Role::Group, "Panel");
  Entity stop = b.node(a11y::Role::Button, "Stop", {a11y::Action::Click});
  Entity picture = b.node(a11y::Role::Image, "Picture");
  // A label without a name is read by its text; its bounds are its extents.
  a11y::Node caption(a11y::Role::Label);
  caption.set_value("Level 3");
  caption.set_bounds({10, 20, 110.4, 45});
  Entity level = world.spawn(std::tuple{AccessibilityNode{caption}}).id();
  world.entity_mut(panel).insert(std::tuple{Children{ChildList{stop, picture}}});
  world.entity_mut(stop).insert(std::tuple{Parent{panel}});
  world.entity_mut(picture).insert(std::tuple{Parent{panel}});

  EXPECT_EQ(b.client("tree", "Stop"),
            "application|Quorvel accessibility test\n"
            "  frame|Quorvel accessibility test|focused\n"
            "    label|Level 3|10,20,100,25\n"
            "    panel|Panel\n"
            "      image|Picture\n"
            "      push-button|Stop\n"
            "    push-button|Play\n"
            "    label|Score\n");
  EXPECT_TRUE(world.resource<quorvel_a11y::AccessibilityRequested>().get());

  world.get_mut<AccessibilityNode>(score)->node.set_label("Score 10");
  world.get_mut<AccessibilityNode>(level)->node.set_value("Level 4");
  world.despawn(stop);
  world.get_mut<Children>(panel)->list = ChildList{picture};
  world.resource<quorvel_a11y::Focus>().entity = play;
  EXPECT_EQ(b.client("tree", "Score 10"),
            "application|Quorvel accessibility test\n"
            "  frame|Quorvel accessibility test\n"
            "    label|Level 4|10,20,100,25\n"
            "    panel|Panel\n"
            "      image|Picture\n"
            "    push-button|Play|focused\n"
            "    label|Score 10\n");

  EXPECT_EQ(b.client("click", "Play"), "click,focus\nTrue\n");
  EXPECT_EQ(b.requests, (std::vector<a11y::ActionRequest>{{a11y::Action::Click, play.to_bits(), std::nullopt}}));
}

}  // namespace
