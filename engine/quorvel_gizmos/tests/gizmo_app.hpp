#pragma once
// A headless app with the asset and gizmo plugins, drawing systems fed from a script resource,
// and a fixed loop that runs as many fixed steps per update as the test asks.
#include <gtest/gtest.h>

#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_ecs/schedule/schedule.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_gizmos/quorvel_gizmos.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"

namespace gizmo_test {

using quorvel_gizmos::Vec3;

struct Strip {
  std::vector<Vec3> points;
};
// What the drawing systems draw in the next update.
struct Script {
  std::vector<std::pair<Vec3, Vec3>> update_segments;
  std::vector<Strip> update_strips;
  int fixed_steps = 0;
  int fixed_runs = 0;  // total fixed steps so far; the fixed system draws x = this count
};

struct OtherGroup {
  int setting = 7;
};

inline quorvel_color::Color white() { return quorvel_color::Color{quorvel_color::color::LinearRgba{1, 1, 1, 1}}; }

void draw_update(quorvel_ecs::Res<Script> script, quorvel_gizmos::Gizmos<> gizmos);
void draw_fixed(quorvel_ecs::ResMut<Script> script, quorvel_gizmos::Gizmos<> gizmos);
void run_fixed_steps(quorvel_ecs::World& world);

struct GizmoApp {
  quorvel_app::App app;
  GizmoApp();
  quorvel_app::App* operator->() { return &app; }
  Script& script() { return app.world().resource<Script>(); }
  quorvel_gizmos::LineGizmoHandles& handles() { return app.world().resource<quorvel_gizmos::LineGizmoHandles>(); }
  const quorvel_gizmos::LineGizmo* asset(
      bool strip, quorvel_reflect::type_info::TypeId group = quorvel_reflect::type_info::type_id<quorvel_gizmos::DefaultGizmoConfigGroup>());
  std::optional<quorvel_asset::AssetId<quorvel_gizmos::LineGizmo>> id(
      bool strip, quorvel_reflect::type_info::TypeId group = quorvel_reflect::type_info::type_id<quorvel_gizmos::DefaultGizmoConfigGroup>());
};

}  // namespace gizmo_test

QUORVEL_TYPE(gizmo_test::Script);
QUORVEL_TYPE(gizmo_test::OtherGroup);
QUORVEL_SYSTEM(gizmo_test::draw_update);
QUORVEL_SYSTEM(gizmo_test::draw_fixed);
QUORVEL_SYSTEM(gizmo_test::run_fixed_steps);
