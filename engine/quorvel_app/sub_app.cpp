/*
 * Runs one world's update schedule and drives the life cycle of its plugins. Plugin steps take an
 * `App`, so adding, polling, finishing and cleaning up pass through `run_as_app`, which swaps this
 * object into a temporary application and back. `finish` and `cleanup` store their new state after
 * the walk has returned.
 */
#include "quorvel_app/sub_app.hpp"

#include "quorvel_app/app.hpp"
#include "quorvel_app/world_ops.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_app::sub_app {

using quorvel_ecs::schedule::schedule::Schedules;

SubApp::SubApp() : world_(std::make_unique<World>()) {
  if (!world_->contains_resource<Schedules>()) world_->insert_resource(Schedules{});
}
// The world sits behind a pointer, so a move or swap keeps its address and references to it stay
// valid; the moved-from object has no world.
SubApp::SubApp(SubApp&&) noexcept = default;
SubApp& SubApp::operator=(SubApp&&) noexcept = default;
SubApp::~SubApp() = default;

void SubApp::run_default_schedule() {
  if (plugin_build_depth_ != 0) quorvel_utils::panic("SubApp::update() was called while a plugin was building.");
  if (!update_schedule_) return;
  world_ops::run_schedule(*world_, *update_schedule_);
}

void SubApp::update() {
  run_default_schedule();
  // Reached even when there is no update schedule.
  world_ops::clear_trackers(*world_);
}

void SubApp::extract(World& main_world) {
  if (extract_) extract_(main_world, *world_);
}

void SubApp::set_extract(ExtractFn extract) { extract_ = std::move(extract); }

SubApp& SubApp::add_systems(const ScheduleLabel& label, SystemConfigs systems) {
  world_ops::schedules_mut(*world_).entry(label).add_systems(std::move(systems));
  return *this;
}

SubApp& SubApp::configure_sets(const ScheduleLabel& label, SystemSetConfigs sets) {
  world_ops::schedules_mut(*world_).entry(label).configure_sets(std::move(sets));
  return *this;
}

void SubApp::run_as_app(const quorvel_utils::UniqueFunction<void(app::App&)>& function) {
  app::App temporary = app::App::empty();
  // During the call `*this` holds the empty application's main part, so the function must reach
  // this sub-application through `app.main()`.
  std::swap(*this, temporary.main());
  function(temporary);
  std::swap(*this, temporary.main());
}

SubApp& SubApp::add_plugin(std::unique_ptr<Plugin> plugin) {
  // A shared holder lets the non-mutable lambda move the plugin out; a directly captured
  // `unique_ptr` would be const there.
  auto holder = std::make_shared<std::unique_ptr<Plugin>>(std::move(plugin));
  run_as_app([holder](app::App& app) {
    auto result = app.add_boxed_plugin(std::move(*holder));
    if (!result) {
      quorvel_utils::panic("Error adding plugin " + result.error().plugin_name +
                           ": : plugin was already added in application");
    }
  });
  return *this;
}

// One temporary application per walk: this sub-application is its main one throughout.
PluginsState SubApp::plugins_state() {
  if (plugins_state_ != PluginsState::Adding) return plugins_state_;
  bool ready = true;
  // The walk stops at the first plugin that is not ready, and the outcome is not stored, so the
  // next call polls again.
  run_as_app([&](app::App& app) { ready = app.main().walk_plugins([&](Plugin& p) { return p.ready(app); }); });
  return ready ? PluginsState::Ready : PluginsState::Adding;
}

void SubApp::finish() {
  run_as_app([](app::App& app) {
    app.main().walk_plugins([&](Plugin& p) {
      p.finish(app);
      return true;
    });
  });
  plugins_state_ = PluginsState::Finished;
}

void SubApp::cleanup() {
  run_as_app([](app::App& app) {
    app.main().walk_plugins([&](Plugin& p) {
      p.cleanup(app);
      return true;
    });
  });
  plugins_state_ = PluginsState::Cleaned;
}

}  // namespace quorvel_app::sub_app
