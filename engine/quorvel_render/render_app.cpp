#include "quorvel_render/render_app.hpp"

#include "quorvel_app/world_ops.hpp"
#include "quorvel_ecs/schedule/executor.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/renderer/render_system.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_time/channel.hpp"

namespace quorvel_render::render_app {

using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::schedule::config::SystemSetConfigs;
using quorvel_ecs::schedule::schedule::Schedule;
using quorvel_ecs::schedule::schedule::Schedules;
using quorvel_ecs::system::make_system;
using V = RenderSystemSet::Value;

std::string RenderSystemSet::debug_text(bool) const {
  static const char* const names[] = {"ExtractCommands",
                                      "PrepareAssets",
                                      "ManageViews",
                                      "Queue",
                                      "QueueMeshes",
                                      "PhaseSort",
                                      "Prepare",
                                      "PrepareResources",
                                      "PrepareResourcesFlush",
                                      "PrepareBindGroups",
                                      "Render",
                                      "Cleanup",
                                      "PostCleanup"};
  return names[static_cast<std::size_t>(value_)];
}

namespace {
SystemSetConfigs set(V v) { return SystemSetConfigs(RenderSystemSet(v)); }
}  // namespace

void apply_extract_commands(World& render_world) {
  quorvel_ecs::schedule::schedule::schedule_scope(render_world, ExtractSchedule{},
                                                  [](World& world, Schedule& schedule) {
                                                    for (auto& system : schedule.executable().systems)
                                                      system->apply_deferred_work(world);
                                                  });
}

void extract(World& main_world, World& render_world) {
  sync_world::apply_pending_sync(main_world, render_world);
  std::optional<ScratchMainWorld> scratch = main_world.remove_resource<ScratchMainWorld>();
  if (!scratch) quorvel_utils::panic(quorvel_utils::unwrap_none_text());
  render_world.insert_resource(MainWorld{&main_world});
  quorvel_app::world_ops::run_schedule(render_world,
                                       quorvel_ecs::schedule::schedule_label::intern_schedule_label(ExtractSchedule{}));
  if (!render_world.remove_resource<MainWorld>()) quorvel_utils::panic(quorvel_utils::unwrap_none_text());
  main_world.insert_resource(std::move(*scratch));
}

void create_render_app(quorvel_app::App& app) {
  World& main = app.world();
  if (!main.contains_resource<ScratchMainWorld>()) main.insert_resource(ScratchMainWorld{});
  quorvel_app::SubApp render_app;
  render_app.set_update_schedule(quorvel_ecs::schedule::schedule_label::intern_schedule_label(Render{}));

  Schedule extract_schedule(ExtractSchedule{});
  quorvel_ecs::schedule::schedule::ScheduleBuildSettings settings;
  settings.auto_sync_points = false;
  extract_schedule.set_build_settings(settings);
  extract_schedule.set_apply_final_deferred(false);
  Schedule render_schedule(Render{});
  render_schedule.configure_sets(SystemSetConfigs::group(set(V::ExtractCommands), set(V::ManageViews), set(V::Queue),
                                                         set(V::PhaseSort), set(V::Prepare), set(V::Render),
                                                         set(V::Cleanup), set(V::PostCleanup))
                                     .chain());
  render_schedule.configure_sets(
      SystemSetConfigs::group(set(V::ExtractCommands), set(V::PrepareAssets), set(V::Prepare)).chain());
  render_schedule.configure_sets(set(V::QueueMeshes).in_set(RenderSystemSet(V::Queue)));
  render_schedule.configure_sets(
      SystemSetConfigs::group(set(V::PrepareResources), set(V::PrepareResourcesFlush), set(V::PrepareBindGroups))
          .chain()
          .in_set(RenderSystemSet(V::Prepare)));
  render_schedule.add_systems(SystemConfigs::group(
      SystemConfigs(make_system<&apply_extract_commands>()).in_set(RenderSystemSet(V::ExtractCommands)),
      SystemConfigs(make_system<&renderer::render_system>()).in_set(RenderSystemSet(V::Render)),
      SystemConfigs(make_system<&sync_world::despawn_temporary_render_entities>())
          .in_set(RenderSystemSet(V::PostCleanup))));
  World& rw = render_app.world();
  auto& schedules = rw.resource<Schedules>();
  schedules.insert(std::move(extract_schedule));
  schedules.insert(std::move(render_schedule));

  rw.insert_resource(render_graph::RenderGraph{});
  render_app.set_extract(quorvel_app::sub_app::ExtractFn(&extract));
  auto [sender, receiver] = quorvel_time::create_time_channels();
  rw.insert_resource(std::move(sender));
  main.insert_resource(std::move(receiver));
  app.insert_sub_app(RenderApp{}, std::move(render_app));
}

}  // namespace quorvel_render::render_app

namespace quorvel_render::extract_param::detail {
void panic_main_world_missing(std::string_view system_name) {
  quorvel_utils::panic(std::string(system_name) +
                       " could not access system parameter quorvel_render::render_app::MainWorld: extraction systems "
                       "run only in the extract step");
}
void panic_other_main_world() {
  quorvel_utils::panic("Encountered a mismatched World. This SystemState was created from a different World.");
}
}  // namespace quorvel_render::extract_param::detail
