/*
 * Builds the app the gizmo tests run in and draws what its Script resource asks for. A test fills
 * in the Script, updates the app, then looks up the resulting line asset by kind (strip or segment
 * list) and config group. The number of fixed steps per pass comes from the Script, so tests
 * choose it directly.
 */
#include "gizmo_app.hpp"

#include "quorvel_render/render_resource/shader.hpp"

namespace gizmo_test {

void draw_update(quorvel_ecs::Res<Script> script, quorvel_gizmos::Gizmos<> gizmos) {
  for (auto [a, b] : script->update_segments) gizmos.draw_line(a, b, white());
  for (const Strip& s : script->update_strips) gizmos.draw_line_strip(std::span<const Vec3>(s.points), white());
}

// The counter goes up before it is used, so the first run draws at x = 1 and the third at x = 3,
// which tells the steps' lines apart.
void draw_fixed(quorvel_ecs::ResMut<Script> script, quorvel_gizmos::Gizmos<> gizmos) {
  ++script->fixed_runs;
  float x = float(script->fixed_runs);
  gizmos.draw_line({x, 0, 0}, {x, 1, 0}, white());
}

// The count is copied out first because draw_fixed borrows the Script mutably while the schedule
// runs; zero runs no step.
void run_fixed_steps(quorvel_ecs::World& world) {
  int n = world.resource<Script>().fixed_steps;
  for (int i = 0; i < n; ++i) quorvel_ecs::schedule::schedule::run_schedule(world, quorvel_app::main_schedule::FixedMain{});
}

GizmoApp::GizmoApp() {
  quorvel_tasks::IoTaskPool::get_or_init([] {
    quorvel_tasks::TaskPoolBuilder builder;
    builder.num_threads = 2;
    builder.thread_name = "IO Task Pool";
    return std::move(builder).build();
  });
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  namespace ms = quorvel_app::main_schedule;
  app.add_plugins(quorvel_asset::AssetPlugin{});
  quorvel_asset::init_asset<quorvel_render::render_resource::shader::Shader>(app);
  app.add_plugins(quorvel_gizmos::GizmoPlugin{});
  app.init_resource<Script>();
  app.add_systems(ms::RunFixedMainLoop{}, SystemConfigs(make_system<&run_fixed_steps>())
                                              .in_set(ms::FixedMainLoopSet(ms::FixedMainLoopSet::Value::FixedMainLoop)));
  app.add_systems(ms::FixedUpdate{}, SystemConfigs(make_system<&draw_fixed>()));
  app.add_systems(ms::Update{}, SystemConfigs(make_system<&draw_update>()));
}

std::optional<quorvel_asset::AssetId<quorvel_gizmos::LineGizmo>> GizmoApp::id(bool strip, quorvel_reflect::type_info::TypeId group) {
  auto& map = strip ? handles().strip_handles : handles().segment_handles;
  auto it = map.find(group);
  // A group with no entry and one whose entry holds no handle both count as having no asset.
  if (it == map.end() || !it->second) return std::nullopt;
  return it->second->id();
}

const quorvel_gizmos::LineGizmo* GizmoApp::asset(bool strip, quorvel_reflect::type_info::TypeId group) {
  auto i = id(strip, group);
  if (!i) return nullptr;
  return app.world().resource<quorvel_asset::Assets<quorvel_gizmos::LineGizmo>>().get(*i);
}

}  // namespace gizmo_test
