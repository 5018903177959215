// The package's example as its README shows it, compiled and run here so the two stay one.
#include <gtest/gtest.h>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"

namespace game {
struct Score {
  int points = 0;
};

void count_score(quorvel_ecs::ResMut<Score> score) { score->points += 1; }

class ScorePlugin final : public quorvel_app::PluginBase<ScorePlugin> {
 public:
  void build(quorvel_app::App& app) override {
    app.insert_resource(Score{});
    app.add_systems(quorvel_app::Update{}, quorvel_ecs::system::make_system<&count_score>());
  }
};
}  // namespace game

QUORVEL_TYPE(game::Score);
QUORVEL_TYPE(game::ScorePlugin);
QUORVEL_SYSTEM(game::count_score);

namespace {

TEST(ReadmeExample, APluginAddsAResourceAndASystemThatRunsEveryUpdate) {
  quorvel_app::App app;
  app.add_plugins(game::ScorePlugin{});
  app.finish();  // what a runner does once every plugin is ready
  app.cleanup();
  app.update();
  app.update();
  EXPECT_EQ(app.world().resource<game::Score>().points, 2);
}

}  // namespace
