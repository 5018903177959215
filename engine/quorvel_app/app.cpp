/*
 * Builds an application from plugins, schedules and sub-applications and drives it to an exit
 * code. An App owns its SubApps and a runner, and run() moves the whole App into that runner. Both
 * runners below wait for the plugins, then call finish, cleanup and update in that order. Plugins
 * receive the App itself in their hooks, so they configure it through the same methods as any
 * caller. The build depth kept in each SubApp blocks run() and update() while a plugin is
 * building, and the exit decision is read from the AppExit events in the main world.
 */
#include "quorvel_app/app.hpp"

#include <algorithm>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_app/world_ops.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_ecs/world/missing_resource.hpp"
#include "quorvel_tasks/usages.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_app::app {

using quorvel_ecs::event::Events;
using quorvel_ecs::schedule::schedule_label::intern_schedule_label;

std::string AppExit::debug_format() const {
  // std::to_string promotes the byte to int, so a code of 3 prints as the number in "Error(3)",
  // not as a character.
  return is_success() ? std::string("Success") : "Error(" + std::to_string(code) + ")";
}

// The by_label map is keyed by the handle returned here, so inserting, finding and removing a
// sub-application all have to go through this function.
InternedAppLabel intern_app_label(const AppLabel& label) {
  // Created once on first use and never destroyed, so handles stay valid for the run.
  static auto* const interner = new quorvel_ecs::intern::LabelInterner<AppLabel>();
  return interner->intern(label);
}

void SubApps::update() {
  main.run_default_schedule();
  for (auto& [label, sub] : by_label) {
    // The main schedule has finished by now, so a sub-application takes over this update's state
    // before its own update runs.
    sub.extract(main.world());
    sub.update();
  }
  // Clearing comes last, so what the trackers recorded during this update is still there for the
  // extracts above.
  world_ops::clear_trackers(main.world());
}

App::App(EmptyTag) : runner_(&run_once) {}

App App::empty() { return App(EmptyTag{}); }

// The type registry goes in before the plugin is added, so a plugin's build can already register
// types. The AppExit queue is entered in the event registry, so the system placed in First updates
// it like other event queues.
App::App() : App(EmptyTag{}) {
  apps_.main.set_update_schedule(intern_schedule_label(main_schedule::Main{}));
  init_resource<quorvel_ecs::reflect::AppTypeRegistry>();
  add_plugins(main_schedule::MainSchedulePlugin{});
  add_systems(main_schedule::First{},
              SystemConfigs(quorvel_ecs::system::make_system<&event_registry::event_update_system>())
                  .in_set(event_registry::EventUpdates{})
                  .run_if(quorvel_ecs::system::make_system<&event_registry::event_update_condition>()));
  add_event<AppExit>();
}

App& App::register_type_with(void (*registrar)(quorvel_reflect::TypeRegistry&)) {
  using quorvel_ecs::reflect::AppTypeRegistry;
  auto* registry = world().get_resource_mut<AppTypeRegistry>();
  if (!registry) world_ops::panic_missing_resource(quorvel_utils::type_path<AppTypeRegistry>());
  // The write guard is a temporary that lives until the end of this statement, so the lock covers
  // the whole registrar call.
  registrar(*registry->write());
  return *this;
}

App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

void App::update() {
  if (is_building_plugins()) quorvel_utils::panic("App::update() was called while a plugin was building.");
  apps_.update();
}

AppExit App::run() {
  if (is_building_plugins()) quorvel_utils::panic("App::run() was called while a plugin was building.");
  // The runner is taken out first because it receives the app as its argument and must not be
  // stored inside it. The app that is moved on carries run_once instead.
  Runner runner = std::move(runner_);
  runner_ = Runner(&run_once);
  App app = std::move(*this);
  *this = App::empty();
  // A resource read here after the run would otherwise be blamed on a missing insert.
  world().insert_resource(quorvel_ecs::world::MissingResourceNote{
      "This App has been run: `App::run` moved the whole app into its runner and left an empty one; read "
      "what the run made from inside it (a system, or the runner)."});
  return runner(std::move(app));
}

App& App::set_runner(Runner runner) {
  runner_ = std::move(runner);
  return *this;
}

bool App::is_building_plugins() const {
  // The depth is a count rather than a flag, since a build may add further plugins and so nest.
  if (apps_.main.plugin_build_depth() != 0) return true;
  return std::any_of(apps_.by_label.begin(), apps_.by_label.end(),
                     [](const auto& entry) { return entry.second.plugin_build_depth() != 0; });
}

std::optional<AppExit> App::should_exit() const {
  const auto* events = apps_.main.world().get_resource<Events<AppExit>>();
  if (!events || events->is_empty()) return std::nullopt;
  // Older events are searched before newer ones. With success, error 3 and error 5 queued in that
  // order the result is error 3; successes alone fall through to success.
  for (const auto* seq : {&events->older_events, &events->newer_events}) {
    for (const auto& instance : seq->events) {
      if (instance.event.is_error()) return instance.event;
    }
  }
  return AppExit::success();
}

App& App::add_plugins(std::unique_ptr<Plugin> plugin, std::source_location where) {
  PluginsState state = plugins_state();
  if (state == PluginsState::Finished || state == PluginsState::Cleaned) {
    quorvel_utils::panic("Plugins cannot be added after App::cleanup() or App::finish() has been called.", where);
  }
  auto result = add_boxed_plugin(std::move(plugin));
  if (!result) {
    quorvel_utils::panic(
        "Error adding plugin " + result.error().plugin_name + ": : plugin was already added in application", where);
  }
  return *this;
}

App& App::add_plugins(plugin_group::PluginGroupBuilder builder, std::source_location where) {
  PluginsState state = plugins_state();
  if (state == PluginsState::Finished || state == PluginsState::Cleaned) {
    quorvel_utils::panic("Plugins cannot be added after App::cleanup() or App::finish() has been called.", where);
  }
  std::move(builder).finish(*this, where);
  return *this;
}

quorvel_utils::Result<App*, DuplicatePlugin> App::add_boxed_plugin(std::unique_ptr<Plugin> plugin) {
  std::string name = plugin->name();
  QUORVEL_DEBUG("quorvel_app::app", "added plugin: ", name);
  SubApp& main = apps_.main;
  // Refusal applies to plugins that call themselves unique; others may be added again under the
  // same name. A refused plugin is destroyed on return, and its name travels back in the error.
  if (plugin->is_unique() && main.plugin_names_.count(name) != 0) {
    return quorvel_utils::Err(DuplicatePlugin{std::move(name)});
  }
  // The placeholder reserves this plugin's position, because build may append more plugins. With
  // three plugins present this one takes index 3 and a nested one index 4, and the real plugin
  // replaces the placeholder after its build.
  std::size_t index = main.plugin_registry_.size();
  main.plugin_registry_.push_back(std::make_unique<plugin::PlaceholderPlugin>());
  main.plugin_build_depth_ += 1;
  plugin->build(*this);
  // `main` may have been swapped by a build that lent it out; look it up again.
  SubApp& after = apps_.main;
  after.plugin_names_.insert(name);
  after.plugin_build_depth_ -= 1;
  after.plugin_registry_[index] = std::move(plugin);
  return this;
}

// This is not a plain read: while the main sub-application is still Adding, plugins are asked
// whether they are ready. Ready is worked out anew on each call and is not stored here.
PluginsState App::plugins_state() {
  PluginsState state;
  SubApp& main = apps_.main;
  if (main.stored_plugins_state() == PluginsState::Adding) {
    bool ready = main.walk_plugins([this](Plugin& p) { return p.ready(*this); });
    state = ready ? PluginsState::Ready : PluginsState::Adding;
  } else {
    state = main.stored_plugins_state();
  }
  // The lowest enumerator wins, so a single sub-application that lags behind determines the state
  // of the whole app.
  for (auto& [label, sub] : apps_.by_label) state = std::min(state, sub.plugins_state());
  return state;
}

void App::finish() {
  apps_.main.walk_plugins([this](Plugin& p) {
    p.finish(*this);
    return true;
  });
  // The state is stored after the walk, so it does not yet read Finished while the plugins' finish
  // hooks run.
  apps_.main.set_stored_plugins_state(PluginsState::Finished);
  for (auto& [label, sub] : apps_.by_label) sub.finish();
}

void App::cleanup() {
  apps_.main.walk_plugins([this](Plugin& p) {
    p.cleanup(*this);
    return true;
  });
  apps_.main.set_stored_plugins_state(PluginsState::Cleaned);
  for (auto& [label, sub] : apps_.by_label) sub.cleanup();
}

App& App::add_systems(const ScheduleLabel& label, SystemConfigs systems) {
  apps_.main.add_systems(label, std::move(systems));
  return *this;
}

App& App::configure_sets(const ScheduleLabel& label, SystemSetConfigs sets) {
  apps_.main.configure_sets(label, std::move(sets));
  return *this;
}

void App::insert_sub_app(const AppLabel& label, SubApp sub_app) {
  InternedAppLabel key = intern_app_label(label);
  // emplace leaves an existing entry untouched, so the old sub-application has to be erased for
  // the new one to take its label.
  apps_.by_label.erase(key);
  apps_.by_label.emplace(key, std::move(sub_app));
}

std::optional<SubApp> App::remove_sub_app(const AppLabel& label) {
  auto it = apps_.by_label.find(intern_app_label(label));
  if (it == apps_.by_label.end()) return std::nullopt;
  std::optional<SubApp> out(std::move(it->second));
  apps_.by_label.erase(it);
  return out;
}

SubApp* App::sub_app_by_label(const AppLabel& label) {
  auto it = apps_.by_label.find(intern_app_label(label));
  // The pointer refers into the map: it survives the insertion of other labels, but not the
  // removal or replacement of this one.
  return it == apps_.by_label.end() ? nullptr : &it->second;
}

SubApp& App::require_sub_app(const AppLabel& label) {
  SubApp* sub = sub_app_by_label(label);
  if (!sub) quorvel_utils::panic("No sub-app with label '" + label.describe() + "' exists.");
  return *sub;
}

namespace {
// Ticking the executors lets main-thread tasks progress while plugins wait on them. A plugin that
// never reports ready keeps this loop going forever.
void start_up(App& app) {
  while (app.plugins_state() == PluginsState::Adding) quorvel_tasks::usages::tick_main_thread_task_executors();
  app.finish();
  app.cleanup();
}
}  // namespace

AppExit run_once(App app) {
  start_up(app);
  app.update();
  AppExit exit = app.should_exit().value_or(AppExit::success());
  return exit;
}

AppExit run_until_exit(App app) {
  start_up(app);
  for (;;) {
    // The exit check follows the update, so at least one update runs even if an AppExit was
    // already queued.
    app.update();
    if (auto exit = app.should_exit()) return *exit;
  }
}

}  // namespace quorvel_app::app
