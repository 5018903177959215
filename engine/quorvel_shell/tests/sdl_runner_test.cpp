// The runner over the SDL2 back end on a real X display (Xvfb in CI). SDL allows one event
// loop per process, so this binary opens it only in child processes.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "quorvel_a11y/a11y.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/event/reader.hpp"
#include "quorvel_ecs/event/writer.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_input/plugin.hpp"
#include "quorvel_picking/quorvel_picking.hpp"
#include "quorvel_ecs/observer/runner.hpp"
#include "quorvel_shell/cursor.hpp"
#include "quorvel_shell/plugin.hpp"
#include "quorvel_shell/system.hpp"
#include "quorvel_window/event.hpp"
#include "quorvel_window/plugin.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"

namespace quorvel_shell_tests {
bool x_cursor_available();
bool x_cursor_is(int width, int height, int xhot, int yhot);
bool destroy_window_from_another_client(unsigned long window);
}  // namespace quorvel_shell_tests

namespace {

inline int created = 0;
inline int sdl_updates = 0;
void exit_after_creation(quorvel_ecs::event::EventReader<quorvel_window::event::WindowCreated> windows,
                         quorvel_ecs::event::EventWriter<quorvel_app::AppExit> exits) {
  for (const auto& w : windows.read()) {
    (void)w;
    ++created;
  }
  if (++sdl_updates == 10) exits.send(quorvel_app::AppExit::error(7));
}

using quorvel_utils::testing::DisplayInputLock;

// The X server's cursor over the window, watched from one update to the next.
struct CursorWatch {
  int updates = 0;
  int since_created = 0;
  bool saw_custom = false;
  bool saw_system = false;
};
inline CursorWatch cursor_watch;

void watch_cursor(quorvel_ecs::World& world) {
  if (++cursor_watch.updates == 2000) world.resource<quorvel_ecs::event::Events<quorvel_app::AppExit>>().send({7});
  using quorvel_ecs::With;
  using quorvel_ecs::system::query::make_query_state;
  using quorvel_ecs::system::query::query_view;
  auto q = make_query_state<quorvel_ecs::Entity, With<quorvel_shell::system::CachedWindow>>(world);
  std::vector<quorvel_ecs::Entity> windows;
  for (auto e : query_view<quorvel_ecs::Entity, With<quorvel_shell::system::CachedWindow>>(q, world))
    windows.push_back(e);
  if (windows.size() != 1) return;
  if (++cursor_watch.since_created == 5) {
    char* argv[] = {const_cast<char*>("xdotool"), const_cast<char*>("mousemove"), const_cast<char*>("1000"),
                    const_cast<char*>("140"), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv, environ) == 0) waitpid(pid, nullptr, 0);
  }
  if (cursor_watch.since_created < 5) return;
  bool custom = quorvel_shell_tests::x_cursor_is(8, 8, 3, 5);
  if (!cursor_watch.saw_custom && custom) {
    cursor_watch.saw_custom = true;
    world.get_mut<quorvel_shell::cursor::CursorIcon>(windows[0])->value = quorvel_window::SystemCursorIcon::Crosshair;
  } else if (cursor_watch.saw_custom && !custom) {
    cursor_watch.saw_system = true;
    world.resource<quorvel_ecs::event::Events<quorvel_app::AppExit>>().send({7});
  }
}

// Another client destroys each window once it exists, as `xdotool windowclose` does; the app
// must end by itself through its exit policy, or give up after many updates.
struct DestroyWatch {
  int updates = 0;
  int destroyed_events = 0;
  int closed_events = 0;
};
inline DestroyWatch destroy_watch;

void destroy_from_outside(quorvel_ecs::World& world) {
  using quorvel_ecs::With;
  using quorvel_ecs::system::query::make_query_state;
  using quorvel_ecs::system::query::query_view;
  auto* windows = world.get_non_send_resource<quorvel_shell::ShellWindows>();
  auto q = make_query_state<quorvel_ecs::Entity, With<quorvel_shell::system::CachedWindow>>(world);
  static std::vector<quorvel_ecs::Entity> done;
  for (auto e : query_view<quorvel_ecs::Entity, With<quorvel_shell::system::CachedWindow>>(q, world)) {
    shell::Window* os = windows ? windows->get_window(e) : nullptr;
    if (!os || std::find(done.begin(), done.end(), e) != done.end()) continue;
    done.push_back(e);
    quorvel_shell_tests::destroy_window_from_another_client(os->raw_window_handle().unwrap().window);
  }
  if (++destroy_watch.updates == 2000) world.resource<quorvel_ecs::event::Events<quorvel_app::AppExit>>().send({7});
}

void count_destroyed(quorvel_ecs::event::EventReader<quorvel_window::event::WindowDestroyed> destroyed,
                     quorvel_ecs::event::EventReader<quorvel_window::event::WindowClosed> closed) {
  for (const auto& d : destroyed.read()) {
    (void)d;
    ++destroy_watch.destroyed_events;
  }
  for (const auto& c : closed.read()) {
    (void)c;
    ++destroy_watch.closed_events;
  }
}

// A window that asks for text composition at its spawn: the OS turns it on (an `Ime` event
// says so) and text typed into it arrives as committed text.
struct ImeWatch {
  int updates = 0;
  bool enabled = false;
  bool typed = false;
  std::string text;
};
inline ImeWatch ime_watch;

void type_into_ime_window(quorvel_ecs::event::EventReader<quorvel_window::event::Ime> ime,
                          quorvel_ecs::Query<const quorvel_window::window::Window&> windows,
                          quorvel_ecs::event::EventWriter<quorvel_app::AppExit> exits) {
  using Ime = quorvel_window::event::Ime;
  for (const Ime& e : ime.read()) {
    if (std::holds_alternative<Ime::Enabled>(e.value)) ime_watch.enabled = true;
    if (const auto* c = std::get_if<Ime::Commit>(&e.value)) ime_watch.text += c->value;
  }
  bool focused = false;
  for (const auto& w : windows.iter()) focused |= w.focused;
  if (focused && !ime_watch.typed) {
    ime_watch.typed = true;
    char* argv[] = {const_cast<char*>("xdotool"), const_cast<char*>("type"), const_cast<char*>("hi"), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv, environ) == 0) waitpid(pid, nullptr, 0);
  }
  if (++ime_watch.updates == 3000 || ime_watch.text == "hi") exits.send(quorvel_app::AppExit::error(7));
}

// Two windows, each covered by one pickable entity (a back end of the test's own hits the entity
// of the window the pointer is in); a drag from the first's entity released over the second's.
struct DragScene {
  quorvel_ecs::Entity window_a, window_b, a, b;
  int updates = 0;
  int step = 0;
  bool dropped = false, ended = false;
};
inline DragScene drag_scene;

void hit_the_window_entity(quorvel_ecs::Query<std::tuple<const quorvel_picking::pointer::PointerId&,
                                                         const quorvel_picking::pointer::PointerLocation&>>
                               pointers,
                           quorvel_ecs::event::EventWriter<quorvel_picking::backend::PointerHits> hits) {
  using quorvel_render::camera::NormalizedRenderTarget;
  for (const auto& [id, location] : pointers.iter()) {
    if (!location.location) continue;
    quorvel_picking::backend::PointerHits h{id, {}, 0.0f};
    for (auto [window, entity] : {std::pair{drag_scene.window_a, drag_scene.a}, {drag_scene.window_b, drag_scene.b}})
      if (location.location->target == NormalizedRenderTarget::window(window))
        h.hits.push_back({entity, quorvel_picking::backend::HitData{window, 0.0f, std::nullopt, std::nullopt}});
    hits.send(std::move(h));
  }
}

void on_drop(quorvel_ecs::Trigger<quorvel_picking::events::Pointer<quorvel_picking::events::DragDrop>> t) {
  const auto& e = t.event();
  if (e.target == drag_scene.b && e.payload.dropped == drag_scene.a) drag_scene.dropped = true;
}
void on_drag_end(quorvel_ecs::Trigger<quorvel_picking::events::Pointer<quorvel_picking::events::DragEnd>> t) {
  if (t.event().target == drag_scene.a) drag_scene.ended = true;
}

void xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) == 0) waitpid(pid, nullptr, 0);
}

// Once both windows exist: into the first window, press, a move in it, into the second, a move
// there, release; a few updates apart. Ends the app a while after.
void drag_between_windows(quorvel_ecs::World& world) {
  auto& s = drag_scene;
  if (++s.updates == 3000) world.resource<quorvel_ecs::event::Events<quorvel_app::AppExit>>().send({7});
  if (!world.get<quorvel_shell::system::CachedWindow>(s.window_a) ||
      !world.get<quorvel_shell::system::CachedWindow>(s.window_b))
    return;
  static const std::vector<std::vector<std::string>> steps = {{"mousemove", "650", "350"}, {"mousedown", "1"},
                                                              {"mousemove", "700", "360"}, {"mousemove", "950", "360"},
                                                              {"mousemove", "960", "370"}, {"mouseup", "1"}};
  if (s.updates % 8 != 0) return;
  if (s.step < static_cast<int>(steps.size())) {
    xdotool(steps[s.step]);
  } else if (s.step == static_cast<int>(steps.size()) + 3) {
    world.resource<quorvel_ecs::event::Events<quorvel_app::AppExit>>().send({7});
  }
  ++s.step;
}

}  // namespace
QUORVEL_SYSTEM(hit_the_window_entity);
QUORVEL_SYSTEM(on_drop);
QUORVEL_SYSTEM(on_drag_end);
QUORVEL_SYSTEM(drag_between_windows);
QUORVEL_SYSTEM(type_into_ime_window);
QUORVEL_SYSTEM(exit_after_creation);
QUORVEL_SYSTEM(watch_cursor);
QUORVEL_SYSTEM(destroy_from_outside);
QUORVEL_SYSTEM(count_destroyed);

namespace {

// In a child process, as the next test: SDL allows one event loop per process, so a run of this
// binary that repeats its tests would be refused a second.
TEST(SdlRunnerAlone, OpensThePrimaryWindowAndReturnsTheExitCode) {
  if (!quorvel_utils::testing::x_display_answers()) QUORVEL_SKIP_MISSING() << "no display";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    DisplayInputLock input;  // the window takes the keyboard focus
    quorvel_app::App app;
    app.add_plugins(quorvel_input::InputPlugin{})
        .add_plugins(quorvel_window::WindowPlugin{})
        .add_plugins(quorvel_a11y::AccessibilityPlugin{})
        .init_resource<quorvel_asset::Assets<quorvel_image::image::Image>>()
        .add_plugins(quorvel_shell::ShellPlugin{});
    app.add_systems(quorvel_app::Update{}, quorvel_ecs::system::make_system<&exit_after_creation>());
    const int code = app.run().code;
    std::fprintf(stderr, "code %d created %d\n", code, created);
    std::exit(code == 7 && created == 1 ? 0 : 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "code 7 created 1");
}

// A custom picture and then a system shape reach the X server's cursor over the window. Run in a
// child process: SDL allows one event loop per process.
TEST(SdlRunnerAlone, CursorIconsReachTheXServer) {
  if (!quorvel_utils::testing::x_display_answers()) QUORVEL_SKIP_MISSING() << "no display";
  if (std::system("command -v xdotool >/dev/null") != 0) QUORVEL_SKIP_MISSING() << "no xdotool";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    if (!quorvel_shell_tests::x_cursor_available()) std::exit(2);
    DisplayInputLock input;
    quorvel_app::App app;
    namespace qw = quorvel_window::window;
    quorvel_window::WindowPlugin windows;
    // Away from the other display tests' windows, which run beside this one.
    windows.primary_window->position.value = qw::WindowPosition::At{900, 40};
    windows.primary_window->resolution.physical_width = 200;
    windows.primary_window->resolution.physical_height = 200;
    windows.primary_window->focused = false;  // leaves keyboard focus to the tests that need it
    app.add_plugins(quorvel_input::InputPlugin{})
        .add_plugins(std::move(windows))
        .add_plugins(quorvel_a11y::AccessibilityPlugin{})
        .init_resource<quorvel_asset::Assets<quorvel_image::image::Image>>()
        .add_plugins(quorvel_shell::ShellPlugin{});
    quorvel_image::image::Image picture;
    picture.texture_descriptor.size = {8, 8, 1};
    picture.data.assign(8 * 8 * 4, 0xff);
    auto handle = app.world().resource<quorvel_asset::Assets<quorvel_image::image::Image>>().add(picture);
    auto q =
        quorvel_ecs::system::query::make_query_state<quorvel_ecs::Entity,
                                                     quorvel_ecs::With<quorvel_window::PrimaryWindow>>(app.world());
    for (auto e :
         quorvel_ecs::system::query::query_view<quorvel_ecs::Entity, quorvel_ecs::With<quorvel_window::PrimaryWindow>>(
             q, app.world()))
      app.world().entity_mut(e).insert(std::tuple{quorvel_shell::cursor::CursorIcon{
          quorvel_shell::cursor::CustomCursor{quorvel_shell::cursor::CustomCursor::Image{handle, {3, 5}}}}});
    app.add_systems(quorvel_app::Update{}, quorvel_ecs::system::make_system<&watch_cursor>());
    int code = app.run().code;
    std::fprintf(stderr, "code %d custom %d system %d\n", code, cursor_watch.saw_custom, cursor_watch.saw_system);
    std::exit(code == 7 && cursor_watch.saw_custom && cursor_watch.saw_system ? 0 : 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "code 7 custom 1 system 1");
}

// A window destroyed by another client is a WindowDestroyed event and a closed window: the app
// ends as its exit policy says, with success, and no X error ends the process first.
TEST(SdlRunnerAlone, AWindowDestroyedByAnotherClientEndsTheApp) {
  if (!quorvel_utils::testing::x_display_answers()) QUORVEL_SKIP_MISSING() << "no display";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    DisplayInputLock input;
    quorvel_app::App app;
    app.add_plugins(quorvel_input::InputPlugin{})
        .add_plugins(quorvel_window::WindowPlugin{})
        .add_plugins(quorvel_a11y::AccessibilityPlugin{})
        .init_resource<quorvel_asset::Assets<quorvel_image::image::Image>>()
        .add_plugins(quorvel_shell::ShellPlugin{});
    app.add_systems(quorvel_app::Update{}, quorvel_ecs::system::make_system<&destroy_from_outside>());
    // After the shell's despawn, whose closed event the app's last frame must still see.
    app.add_systems(
        quorvel_app::Last{},
        quorvel_ecs::schedule::config::SystemConfigs(quorvel_ecs::system::make_system<&count_destroyed>())
            .after(quorvel_ecs::schedule::function_sets::system_set<&quorvel_shell::system::despawn_windows>()));
    const int code = app.run().code;
    std::fprintf(stderr, "code %d destroyed %d closed %d\n", code, destroy_watch.destroyed_events,
                 destroy_watch.closed_events);
    std::exit(0);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "code 0 destroyed 1 closed 1");
}

TEST(SdlRunnerAlone, TextCompositionAskedForAtSpawnIsOnFromTheStart) {
  if (!quorvel_utils::testing::x_display_answers()) QUORVEL_SKIP_MISSING() << "no display";
  if (std::system("command -v xdotool >/dev/null") != 0) QUORVEL_SKIP_MISSING() << "no xdotool";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    DisplayInputLock input;  // the window takes the keyboard focus
    quorvel_app::App app;
    quorvel_window::WindowPlugin windows;
    windows.primary_window->ime_enabled = true;
    app.add_plugins(quorvel_input::InputPlugin{})
        .add_plugins(std::move(windows))
        .add_plugins(quorvel_a11y::AccessibilityPlugin{})
        .init_resource<quorvel_asset::Assets<quorvel_image::image::Image>>()
        .add_plugins(quorvel_shell::ShellPlugin{});
    app.add_systems(quorvel_app::Update{}, quorvel_ecs::system::make_system<&type_into_ime_window>());
    const int code = app.run().code;
    std::fprintf(stderr, "code %d enabled %d text \"%s\"\n", code, ime_watch.enabled, ime_watch.text.c_str());
    std::exit(0);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "code 7 enabled 1 text \"hi\"");
}

// With no window manager, a drag from an entity in one window released over one in another
// window drops there and ends: DragDrop on the second, DragEnd on the first.
TEST(SdlRunnerAlone, ADragReleasedOverAnotherWindowDropsThere) {
  if (!quorvel_utils::testing::x_display_answers()) QUORVEL_SKIP_MISSING() << "no display";
  if (std::system("command -v xdotool >/dev/null") != 0) QUORVEL_SKIP_MISSING() << "no xdotool";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    DisplayInputLock input;
    namespace qw = quorvel_window::window;
    quorvel_app::App app;
    quorvel_window::WindowPlugin windows;
    auto place = [](qw::Window& w, int x) {
      w.position.value = qw::WindowPosition::At{x, 300};
      w.resolution.physical_width = 200;
      w.resolution.physical_height = 200;
      w.focused = false;
    };
    place(*windows.primary_window, 600);
    app.add_plugins(quorvel_input::InputPlugin{})
        .add_plugins(std::move(windows))
        .add_plugins(quorvel_a11y::AccessibilityPlugin{})
        .init_resource<quorvel_asset::Assets<quorvel_image::image::Image>>()
        .add_plugins(quorvel_shell::ShellPlugin{})
        .add_plugins(quorvel_picking::DefaultPickingPlugins{});
    qw::Window second;
    second.title = "second";
    place(second, 900);
    drag_scene.window_b = app.world().spawn(std::tuple{second}).id();
    auto q = quorvel_ecs::system::query::make_query_state<quorvel_ecs::Entity, quorvel_ecs::With<qw::PrimaryWindow>>(
        app.world());
    for (auto e : quorvel_ecs::system::query::query_view<quorvel_ecs::Entity, quorvel_ecs::With<qw::PrimaryWindow>>(
             q, app.world()))
      drag_scene.window_a = e;
    drag_scene.a = app.world().spawn_empty().id();
    drag_scene.b = app.world().spawn_empty().id();
    app.world().spawn(std::tuple{quorvel_ecs::Observer::make<&on_drop>()});
    app.world().spawn(std::tuple{quorvel_ecs::Observer::make<&on_drag_end>()});
    app.add_systems(quorvel_app::PreUpdate{}, quorvel_ecs::schedule::config::SystemConfigs(
                                                  quorvel_ecs::system::make_system<&hit_the_window_entity>())
                                                  .in_set(quorvel_picking::PickingSet::Backend()));
    app.add_systems(quorvel_app::Update{}, quorvel_ecs::system::make_system<&drag_between_windows>());
    const int code = app.run().code;
    std::fprintf(stderr, "code %d dropped %d ended %d\n", code, drag_scene.dropped, drag_scene.ended);
    std::exit(0);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "code 7 dropped 1 ended 1");
}

}  // namespace

namespace {

TEST(SdlRunnerDeathTest, ASecondEventLoopInOneProcessStopsTheBuild) {
  if (!quorvel_utils::testing::x_display_answers()) QUORVEL_SKIP_MISSING() << "no display";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto build = [] {
    quorvel_app::App app;
    app.add_plugins(quorvel_shell::ShellPlugin{});
  };
  EXPECT_DEATH(
      {
        build();
        build();
      },
      "Failed to build event loop: RecreationAttempt");
}

}  // namespace
