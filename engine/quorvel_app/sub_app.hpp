#pragma once
// One world with its plugins and its update entry point. The main sub-application holds the
// main world; labelled ones (the render world) have worlds of their own and an extract step
// that hands data over from the main world.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "quorvel_app/plugin.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/schedule/schedule.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_utils/unique_function.hpp"

namespace quorvel_app::sub_app {

using plugin::Plugin;
using plugin::PluginsState;
using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::schedule::config::SystemSetConfigs;
using quorvel_ecs::schedule::schedule_label::InternedScheduleLabel;
using quorvel_ecs::schedule::schedule_label::ScheduleLabel;
using quorvel_ecs::world::World;

using ExtractFn = quorvel_utils::UniqueFunction<void(World& main_world, World& sub_world)>;

class SubApp {
 public:
  // A new world with an empty `Schedules` already in it.
  SubApp();
  SubApp(SubApp&&) noexcept;
  SubApp& operator=(SubApp&&) noexcept;
  ~SubApp();

  World& world() { return *world_; }
  const World& world() const { return *world_; }

  // Runs the update schedule once (nothing without one).
  void run_default_schedule();
  // The update schedule, then the world's trackers are cleared.
  void update();
  void extract(World& main_world);
  void set_extract(ExtractFn extract);
  bool has_extract() const { return static_cast<bool>(extract_); }
  void set_update_schedule(std::optional<InternedScheduleLabel> label) { update_schedule_ = label; }
  std::optional<InternedScheduleLabel> update_schedule() const { return update_schedule_; }

  SubApp& add_systems(const ScheduleLabel& label, SystemConfigs systems);
  SubApp& configure_sets(const ScheduleLabel& label, SystemSetConfigs sets);
  template <class R>
  SubApp& insert_resource(R value) {
    world_->insert_resource<R>(std::move(value));
    return *this;
  }
  template <class R>
  SubApp& init_resource() {
    world_->init_resource<R>();
    return *this;
  }

  // Lends this sub-application to a temporary `App` as its main one for the call.
  void run_as_app(const quorvel_utils::UniqueFunction<void(app::App&)>& function);
  // Adds plugins to this sub-application's own registry (built at once).
  SubApp& add_plugin(std::unique_ptr<Plugin> plugin);
  // Polls this sub-application's plugins; the stored state when past `Adding`.
  PluginsState plugins_state();
  void finish();
  void cleanup();

  // The registry, in the order the builds started.
  const std::vector<std::unique_ptr<Plugin>>& plugin_registry() const { return plugin_registry_; }
  const std::unordered_set<std::string>& plugin_names() const { return plugin_names_; }
  std::uint64_t plugin_build_depth() const { return plugin_build_depth_; }
  PluginsState stored_plugins_state() const { return plugins_state_; }
  void set_stored_plugins_state(PluginsState state) { plugins_state_ = state; }

  // Calls `step` on each plugin in registry order until it returns false. The registry is
  // taken out for the walk, so a step that polls or adds plugins does not see it; plugins
  // added during the walk join its end and are walked too, so their later steps still run.
  template <class F>
  bool walk_plugins(F&& step) {
    std::vector<std::unique_ptr<Plugin>> taken = std::move(plugin_registry_);
    plugin_registry_.clear();
    bool all = true;
    for (std::size_t i = 0; i < taken.size(); ++i) {
      Plugin* p = taken[i].get();
      bool ok = step(*p);
      adopt_added(taken);
      if (!ok) {
        all = false;
        break;
      }
    }
    adopt_added(taken);
    plugin_registry_ = std::move(taken);
    return all;
  }

 private:
  friend class app::App;
  void adopt_added(std::vector<std::unique_ptr<Plugin>>& taken) {
    for (auto& p : plugin_registry_) taken.push_back(std::move(p));
    plugin_registry_.clear();
  }
  std::unique_ptr<World> world_;
  std::vector<std::unique_ptr<Plugin>> plugin_registry_;
  std::unordered_set<std::string> plugin_names_;
  std::uint64_t plugin_build_depth_ = 0;
  PluginsState plugins_state_ = PluginsState::Adding;
  std::optional<InternedScheduleLabel> update_schedule_;
  ExtractFn extract_;
};

}  // namespace quorvel_app::sub_app

namespace quorvel_app {
using sub_app::SubApp;
}
