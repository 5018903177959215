#pragma once
// A headless app with the render plugin on the render tests' shared lavapipe device and the 3D
// plugin, and reading textures back.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/core_3d/plugin.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_plugin.hpp"
#include "quorvel_render/tests/render_app_util.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_tasks/usages.hpp"
#include "quorvel_time/channel.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_window/event.hpp"

namespace core3d_test {

using render_test::drain_render_instants;
using render_test::gpu_context;
using render_test::provided_render_plugin;
using render_test::start;

inline void init_pools() {
  render_test::init_pools();
  render_test::init_io_pool();
}

// Assets, window events (so the camera systems come), the render plugin and, unless asked
// not to, the 3D plugin.
inline void add_core_3d(quorvel_app::App& app, bool with_3d = true) {
  init_pools();
  app.add_plugins(quorvel_asset::AssetPlugin{});
  app.add_event<quorvel_window::event::WindowResized>();
  app.add_event<quorvel_window::event::WindowCreated>();
  app.add_event<quorvel_window::event::WindowScaleFactorChanged>();
  app.add_plugins(provided_render_plugin());
  app.add_plugins(quorvel_core::FrameCountPlugin{});
  app.init_resource<quorvel_time::Time<>>();
  app.add_systems(quorvel_app::main_schedule::First{}, quorvel_ecs::system::make_system<&drain_render_instants>());
  if (with_3d) app.add_plugins(quorvel_core_pipeline::core_3d::Core3dPlugin{});
}

// Copies a texture's first layer to the CPU; 4 bytes per texel, rows top to bottom.
inline std::vector<std::uint8_t> read_texture(const gpu::Texture& texture, std::uint32_t w, std::uint32_t h) {
  const gpu::Device& d = gpu_context().resources.device.gpu();
  const std::uint32_t row = (w * 4 + 255) / 256 * 256;
  gpu::Buffer out =
      d.create_buffer({"readback", row * h, gpu::BufferUsages::MAP_READ | gpu::BufferUsages::COPY_DST, false});
  auto enc = d.create_command_encoder("readback");
  enc.copy_texture_to_buffer({texture, 0, {0, 0, 0}}, {out, {0, row, h}}, {w, h, 1});
  gpu_context().resources.queue.gpu().submit(enc.finish());
  std::promise<std::optional<std::string>> done;
  auto mapped = done.get_future();
  out.map_async(gpu::MapModes::READ, 0, std::nullopt, [&](std::optional<std::string> err) { done.set_value(err); });
  d.poll_wait();
  EXPECT_EQ(mapped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(mapped.get(), std::nullopt);
  auto range = out.get_mapped_range();
  std::vector<std::uint8_t> pixels;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w * 4; ++x) pixels.push_back(std::uint8_t(range[y * row + x]));
  out.unmap();
  return pixels;
}

// A 3D camera drawing into a square sRGB texture of its own through manual texture view 1, with
// the plain output the draw tests compare against: a black clear, no MSAA, no tonemapping or
// dithering, exposure at EV100 0. `extra` joins the camera's components.
struct OffscreenCamera {
  quorvel_render::render_resource::Texture output;
  quorvel_ecs::Entity camera;
};
template <class... Extra>
OffscreenCamera spawn_offscreen_camera(quorvel_app::App& app, std::uint32_t size, Extra... extra) {
  const auto& device = gpu_context().resources.device;
  OffscreenCamera out;
  out.output = device.create_texture({"output",
                                      {size, size, 1},
                                      1,
                                      1,
                                      gpu::TextureDimension::D2,
                                      gpu::TextureFormat::Rgba8UnormSrgb,
                                      gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC,
                                      {}});
  app.world().get_resource_mut<quorvel_render::camera::manual_texture_view::ManualTextureViews>()->views[1] = {
      out.output.create_view(), size, size, gpu::TextureFormat::Rgba8UnormSrgb};
  quorvel_render::camera::Camera c;
  c.target = quorvel_render::camera::RenderTarget::texture_view({1});
  c.clear_color = quorvel_render::camera::clear_color::ClearColorConfig::custom(
      quorvel_color::Color(quorvel_color::LinearRgba{0, 0, 0, 1}));
  out.camera = app.world()
                   .spawn(std::tuple{quorvel_core_pipeline::core_3d::camera_3d::Camera3d{}, c,
                                     quorvel_render::view::Msaa::Off,
                                     quorvel_core_pipeline::tonemapping::Tonemapping::None,
                                     quorvel_core_pipeline::tonemapping::DebandDither::Disabled,
                                     quorvel_render::camera::Exposure{0.0f}, std::move(extra)...})
                   .id();
  return out;
}

class Core3dAppTest : public render_test::RenderAppTest {};

}  // namespace core3d_test
