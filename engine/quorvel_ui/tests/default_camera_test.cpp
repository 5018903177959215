// The default interface camera: the one marked camera, else the primary window's camera of the
// greatest order, ties to the greater entity.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>

#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_ui/default_camera.hpp"
#include "quorvel_utils/testing.hpp"

namespace ui_default_camera_test {
namespace {
struct Chosen {
  std::optional<quorvel_ecs::Entity> camera;
};
void choose(quorvel_ui::DefaultUiCamera d, quorvel_ecs::ResMut<Chosen> out) { out->camera = d.get(); }
}  // namespace
}  // namespace ui_default_camera_test

QUORVEL_TYPE(ui_default_camera_test::Chosen);
QUORVEL_SYSTEM(ui_default_camera_test::choose);

namespace ui_default_camera_test {
namespace {

using quorvel_ecs::Entity;
using quorvel_render::camera::camera::Camera;
using quorvel_render::camera::camera::RenderTarget;

TEST(DefaultUiCamera, MarkedThenPrimaryWindowByOrder) {
  quorvel_ecs::World world;
  world.insert_resource(Chosen{});
  quorvel_ecs::system::FunctionSystem<&choose> system;
  system.initialize(world);
  auto chosen = [&] {
    system.run(world);
    return world.resource<Chosen>().camera;
  };
  EXPECT_EQ(chosen(), std::nullopt);
  const Entity window = world.spawn(std::tuple{quorvel_window::window::PrimaryWindow{}}).id();
  auto camera = [&](std::int64_t order, RenderTarget target) {
    Camera c;
    c.order = order;
    c.target = target;
    return world.spawn(std::tuple{std::move(c)}).id();
  };
  const Entity low = camera(0, {});
  const Entity high = camera(1, RenderTarget::window(window));
  camera(5, RenderTarget::window(Entity::from_raw_parts(4000, 1)));  // not the primary window
  EXPECT_EQ(chosen(), high);
  const Entity tie = camera(1, {});
  EXPECT_EQ(chosen(), tie.to_bits() > high.to_bits() ? tie : high);
  // One marked camera wins whatever its target and order.
  const Entity offscreen = camera(-3, RenderTarget::image({}));
  world.entity_mut(offscreen).insert(quorvel_ui::IsDefaultUiCamera{});
  EXPECT_EQ(chosen(), offscreen);
  // Two marked: a warning once, and the fallback decides.
  world.entity_mut(low).insert(quorvel_ui::IsDefaultUiCamera{});
  quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
  EXPECT_EQ(chosen(), tie.to_bits() > high.to_bits() ? tie : high);
  chosen();
  EXPECT_EQ(logs->messages(), (std::vector<std::string>{"Two or more Entities with IsDefaultUiCamera found when only "
                                                        "one Camera with this marker is allowed."}));
}

}  // namespace
}  // namespace ui_default_camera_test
