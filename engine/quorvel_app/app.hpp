#pragma once
// The application: the main sub-application (main world and its schedules), labelled
// sub-applications, and the runner that drives the updates until the application exits.
//
//   App app;                                  // App::new: Main, the event update, AppExit
//   app.add_plugins(MyPlugin{}).add_systems(Update(), make_system<&my_system>());
//   AppExit exit = app.run();                 // the runner takes the whole app: `app` is empty after
#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "quorvel_app/event_registry.hpp"
#include "quorvel_app/plugin.hpp"
#include "quorvel_app/plugin_group.hpp"
#include "quorvel_app/sub_app.hpp"
#include "quorvel_ecs/intern.hpp"
#include "quorvel_ecs/label.hpp"
#include "quorvel_reflect/fwd.hpp"
#include "quorvel_utils/result.hpp"
#include "quorvel_utils/unique_function.hpp"

namespace quorvel_app::app {

using plugin::Plugin;
using plugin::PluginsState;
using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::schedule::config::SystemSetConfigs;
using quorvel_ecs::schedule::schedule_label::ScheduleLabel;
using quorvel_ecs::world::World;
using sub_app::SubApp;

// The exit event: 0 is success, 1 to 255 an error with that exit code.
struct AppExit {
  std::uint8_t code = 0;

  static constexpr AppExit success() { return AppExit{0}; }
  // A code of 0 is not an error; it becomes 1.
  static constexpr AppExit error(std::uint8_t code) { return AppExit{code == 0 ? std::uint8_t(1) : code}; }
  constexpr bool is_success() const { return code == 0; }
  constexpr bool is_error() const { return code != 0; }
  // "Success" or "Error(130)"
  std::string debug_format() const;
  friend constexpr bool operator==(const AppExit&, const AppExit&) = default;
};

// Labels of sub-applications.
class AppLabel : public quorvel_ecs::label::EquatableLabel {
 public:
  virtual std::string describe(bool pretty = false) const = 0;
  virtual std::unique_ptr<AppLabel> boxed_copy() const = 0;
  virtual const quorvel_ecs::label::EquatableLabel& equality_view() const = 0;
  virtual void hash_into(quorvel_ecs::label::LabelHasher& hasher) const = 0;
};
using InternedAppLabel = quorvel_ecs::intern::InternedLabel<AppLabel>;
InternedAppLabel intern_app_label(const AppLabel& label);
template <class Self>
class AppLabelBase : public quorvel_ecs::label::detail::LabelImpl<Self, AppLabel> {
 public:
  InternedAppLabel intern() const { return intern_app_label(*this); }
};

// The refused plugin's name.
struct DuplicatePlugin {
  std::string plugin_name;
};

class SubApps {
 public:
  SubApp main;
  std::unordered_map<InternedAppLabel, SubApp, quorvel_ecs::intern::InternedLabelHash> by_label;

  // Main schedule, then each labelled sub-application's extract and update, then the main
  // world's trackers are cleared.
  void update();
};

class App {
 public:
  using Runner = quorvel_utils::UniqueFunction<AppExit(App)>;

  // The default application: `Main` as the update schedule, the `AppTypeRegistry`,
  // `MainSchedulePlugin`, the event update in `First` and the `AppExit` queue.
  App();
  // No update schedule, no plugin, runner `run_once`.
  static App empty();
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();

  World& world() { return apps_.main.world(); }
  SubApp& main() { return apps_.main; }
  SubApps& sub_apps() { return apps_; }

  void update();
  AppExit run();  // moves everything into the runner and leaves an empty App (App::empty) here
  App& set_runner(Runner runner);
  bool is_building_plugins() const;
  // The exit decision of the last update: the first error, else success, else nothing.
  std::optional<AppExit> should_exit() const;

  // Panics are reported at the caller's location.
  App& add_plugins(std::unique_ptr<Plugin> plugin, std::source_location where = std::source_location::current());
  template <class P>
  requires std::is_base_of_v<Plugin, std::decay_t<P>> App& add_plugins(
      P&& plugin, std::source_location where = std::source_location::current()) {
    return add_plugins(std::unique_ptr<Plugin>(std::make_unique<std::decay_t<P>>(std::forward<P>(plugin))), where);
  }
  App& add_plugins(plugin_group::PluginGroupBuilder builder,
                   std::source_location where = std::source_location::current());
  template <class G>
  requires requires(G g) {
    { g.build() } -> std::same_as<plugin_group::PluginGroupBuilder>;
  }
  App& add_plugins(G group, std::source_location where = std::source_location::current()) {
    return add_plugins(group.build(), where);
  }
  quorvel_utils::Result<App*, DuplicatePlugin> add_boxed_plugin(std::unique_ptr<Plugin> plugin);
  PluginsState plugins_state();
  void finish();
  void cleanup();

  App& add_systems(const ScheduleLabel& label, SystemConfigs systems);
  App& configure_sets(const ScheduleLabel& label, SystemSetConfigs sets);
  template <class R>
  App& insert_resource(R value) {
    world().insert_resource<R>(std::move(value));
    return *this;
  }
  template <class R>
  App& init_resource() {
    world().init_resource<R>();
    return *this;
  }
  // Registers T (and its field types) with the main world's `AppTypeRegistry` under its write
  // lock, unless present. The calling file includes quorvel_reflect/reflect.hpp.
  template <class T>
  App& register_type() {
    return register_type_with(&quorvel_reflect::register_type_into<T>);
  }
  App& register_type_with(void (*registrar)(quorvel_reflect::TypeRegistry&));
  // Registers the queue of `E` unless the world already holds one.
  template <class E>
  App& add_event() {
    if (!world().contains_resource<quorvel_ecs::event::Events<E>>()) {
      event_registry::EventRegistry::register_event<E>(world());
    }
    return *this;
  }

  void insert_sub_app(const AppLabel& label, SubApp sub_app);
  std::optional<SubApp> remove_sub_app(const AppLabel& label);
  SubApp* sub_app_by_label(const AppLabel& label);
  SubApp& require_sub_app(const AppLabel& label);

 private:
  struct EmptyTag {};
  explicit App(EmptyTag);
  SubApps apps_;
  Runner runner_;
};

// The default runner: waits for the plugins (ticking the main thread's tasks), finishes and
// cleans them up, runs one update and returns its exit decision (success by default).
AppExit run_once(App app);
// A headless runner: as `run_once`, then updates until an update yields an exit decision.
AppExit run_until_exit(App app);

}  // namespace quorvel_app::app

QUORVEL_TYPE(quorvel_app::app::AppExit);

namespace quorvel_app {
using app::App;
using app::AppExit;
using app::AppLabel;
using app::AppLabelBase;
}  // namespace quorvel_app
