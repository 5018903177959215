// The runner over the SDL2 back end on a real X display (Xvfb in CI). SDL allows one event
// loop per process, so this binary opens it only here.
#include <gtest/gtest.h>

#include "quorvel_a11y/a11y.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_image/image.hpp"

#include <cstdlib>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/event/reader.hpp"
#include "quorvel_ecs/event/writer.hpp"
#include "quorvel_input/plugin.hpp"
#include "quorvel_shell/plugin.hpp"
#include "quorvel_window/event.hpp"
#include "quorvel_window/plugin.hpp"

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

}  // namespace
QUORVEL_SYSTEM(exit_after_creation);

namespace {

TEST(SdlRunner, OpensThePrimaryWindowAndReturnsTheExitCode) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  quorvel_app::App app;
  app.add_plugins(quorvel_input::InputPlugin{})
      .add_plugins(quorvel_window::WindowPlugin{})
      .add_plugins(quorvel_a11y::AccessibilityPlugin{})
      .init_resource<quorvel_asset::Assets<quorvel_image::image::Image>>()
      .add_plugins(quorvel_shell::ShellPlugin{});
  app.add_systems(quorvel_app::Update{}, quorvel_ecs::system::make_system<&exit_after_creation>());
  EXPECT_EQ(app.run().code, 7);
  EXPECT_EQ(created, 1);
}

}  // namespace

namespace {

TEST(SdlRunnerDeathTest, ASecondEventLoopInOneProcessStopsTheBuild) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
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
