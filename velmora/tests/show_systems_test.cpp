// The show's per-frame systems are registered under their module paths, the names the engine's
// logs and errors show.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/schedule/schedule.hpp"
#include "velmora/src/nova_effect.hpp"
#include "velmora/src/show_resources.hpp"
#include "velmora/src/show_systems.hpp"

namespace velmora_test {
namespace {

// Reads the names from the schedule's graph without running a system. An app without an Update
// schedule gives an empty list, which then fails the counts in the test.
std::vector<std::string> update_system_names(quorvel_app::App& app) {
  auto& schedules = app.world().resource<quorvel_ecs::schedule::schedule::Schedules>();
  const auto* update = schedules.get(quorvel_app::main_schedule::Update{});
  std::vector<std::string> names;
  if (update == nullptr) return names;
  for (std::size_t i = 0; i < update->graph().system_count(); ++i) names.push_back(update->graph().system_at(i)->name());
  return names;
}

TEST(ShowSystems, TheModelsMotionScaleVisibilityAndGizmoSystemsAreNamedUnderTheSystemsModule) {
  quorvel_app::App app;
  velmora::add_show_systems(app);
  const std::vector<std::string> names = update_system_names(app);
  for (const char* name : {"setup_astronaut_animations", "setup_blackhole_animations", "astronaut_rotation_animation_system",
                           "astronaut_position_animation_system", "blackhole_rotation_animation_system",
                           "blackhole_position_animation_system", "astronaut_scale_system", "blackhole_scale_system",
                           "blackhole_visibility_system", "blackhole_gizmo_system"}) {
    // Exactly one: 0 means the system is missing or registered under another path, 2 that it was
    // added twice and would run twice per frame.
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string("velmora::scene3d::systems::") + name), 1) << name;
  }
  // Covers every Update system and not just the ten above, so a later addition under the models
  // path fails too.
  for (const std::string& n : names) EXPECT_EQ(n.find("scene3d::models"), std::string::npos) << n;
}

// Parameters that are taken but not read still count: they decide what may run beside a system.
TEST(ShowSystems, TheNovaSystemsDeclareTheEffectAndPanelValuesTheyTake) {
  quorvel_ecs::World world;
  // Comes before the lookups below, since the panel values need an id in this world before
  // resource_id can find it.
  velmora::insert_show_resources(world);
  quorvel_ecs::system::FunctionSystem<&velmora::nova::motion_blur_during_nova_explosion> blur;
  quorvel_ecs::system::FunctionSystem<&velmora::scene3d::systems::manage_nova_skybox> skybox;
  // initialize works out what the system accesses, so declared_access() is meaningful only
  // afterwards. Both systems must use the same world, because the ids compared below belong to it.
  blur.initialize(world);
  skybox.initialize(world);
  const auto effect = *world.component_id<velmora::nova::NovaEffect>();
  const auto ui = *world.components().resource_id<velmora::ui::UiConfigs>();
  EXPECT_TRUE(blur.declared_access().has_component_read(effect));
  // A declared write would bar the system from running beside any other that reads the effect, so
  // the access must be a read and nothing more.
  EXPECT_FALSE(blur.declared_access().has_component_write(effect));
  EXPECT_TRUE(blur.declared_access().has_resource_read(ui));
  EXPECT_FALSE(blur.declared_access().has_resource_write(ui));
  EXPECT_TRUE(skybox.declared_access().has_component_read(effect));
  EXPECT_FALSE(skybox.declared_access().has_component_write(effect));
}

}  // namespace
}  // namespace velmora_test
