/*
 * Gives render sets readable names and runs the work that extract systems put off. Commands
 * recorded during extraction reach the render world when `apply_extract_commands` walks that
 * schedule's systems, so code that needs their results has to come after it.
 */
#include "quorvel_render/render_app.hpp"

#include "quorvel_ecs/schedule/executor.hpp"

namespace quorvel_render::render_app {

using quorvel_ecs::schedule::schedule::Schedule;

std::string RenderSystemSet::debug_text(bool) const {
  // Indexed by the enum's numeric value, so the order must match `Value`: `ExtractCommands` is 0
  // and `PrepareBindGroups` is 9. A new enumerator needs its name at the same position.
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

void apply_extract_commands(World& render_world) {
  quorvel_ecs::schedule::schedule::schedule_scope(render_world, ExtractSchedule{},
                                                  [](World& world, Schedule& schedule) {
                                                    // Work is applied system by system, in the order the
                                                    // executable lists them.
                                                    for (auto& system : schedule.executable().systems)
                                                      system->apply_deferred_work(world);
                                                  });
}

}  // namespace quorvel_render::render_app
