/*
 * Builds a complete app around one offscreen colour texture, so that a test can spawn sprites,
 * render frames and compare the resulting bytes. The constructor registers the plugins, starts the
 * app, creates the texture, publishes its view under handle 1 and spawns a camera aimed at that
 * handle. A test then adds images and entities to the main world, calls frame to render and copy
 * the texture back, and hands the bytes to at for single texels. The free helpers at the end turn
 * linear values into sRGB bytes and compare colours with a tolerance.
 */
#pragma once
// A headless app with the core pipeline and the sprite plugin on the render tests' lavapipe
// device, one 2D camera drawing into a readable texture, and helpers to make images. The gizmo
// tests draw on it too, with plugins and a camera of their own.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_core_pipeline/core_2d/camera_2d.hpp"
#include "quorvel_core_pipeline/quorvel_core_pipeline.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_plugin.hpp"
#include "quorvel_render/tests/render_app_util.hpp"
#include "quorvel_sprite/quorvel_sprite.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_transform/plugins.hpp"
#include "quorvel_window/event.hpp"

namespace sprite_test {

using quorvel_ecs::Entity;
using quorvel_image::image::Image;
using Rgba8 = std::array<int, 4>;

struct SpriteApp {
  quorvel_app::App app;
  quorvel_render::render_resource::Texture output;
  // Both the readback in frame and the indexing in at rely on these, so they must stay the size
  // the output texture was created with.
  std::uint32_t width, height;
  Entity camera;

  // `before_start` adds plugins of the test's own before the app finishes its plugins,
  // `after_start` runs once it has; `spawn_camera` spawns the camera drawing with `c` (by
  // default a 2D camera without MSAA).
  SpriteApp(std::uint32_t w, std::uint32_t h, quorvel_color::color::LinearRgba clear = {0, 0, 0, 1}, bool plugin = true,
            std::function<void(quorvel_app::App&)> before_start = {},
            std::function<void(quorvel_app::App&)> after_start = {},
            std::function<Entity(quorvel_app::App&, const quorvel_render::camera::Camera& c)> spawn_camera = {})
      : width(w), height(h) {
    render_test::init_pools();
    render_test::init_io_pool();
    app.add_plugins(quorvel_asset::AssetPlugin{});
    // The constructor adds no window plugin, so the window event types are registered directly.
    app.add_event<quorvel_window::event::WindowResized>();
    app.add_event<quorvel_window::event::WindowCreated>();
    app.add_event<quorvel_window::event::WindowScaleFactorChanged>();
    app.add_plugins(render_test::provided_render_plugin());
    app.add_plugins(quorvel_core::FrameCountPlugin{});
    app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
    app.init_resource<quorvel_time::Time<>>();
    app.add_systems(quorvel_app::main_schedule::First{},
                    quorvel_ecs::system::make_system<&render_test::drain_render_instants>());
    app.add_plugins(quorvel_core_pipeline::CorePipelinePlugin{});
    // A test that needs a differently configured SpritePlugin passes false here and adds its own
    // in before_start, which still runs ahead of the start.
    if (plugin) app.add_plugins(quorvel_sprite::SpritePlugin{});
    if (before_start) before_start(app);
    render_test::start(app);
    if (after_start) after_start(app);
    const auto& device = render_test::gpu_context().resources.device;
    // COPY_SRC is needed by the copy in frame. The sRGB format stores linear output encoded, so a
    // linear 0.5 reads back as 188.
    output = device.create_texture({"output",
                                    {w, h, 1},
                                    1,
                                    1,
                                    gpu::TextureDimension::D2,
                                    gpu::TextureFormat::Rgba8UnormSrgb,
                                    gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC,
                                    {}});
    // Key 1 has to match the handle in the camera's target below, and the entry has to be there
    // before the first update renders.
    app.world().get_resource_mut<quorvel_render::camera::manual_texture_view::ManualTextureViews>()->views[1] = {
        output.create_view(), w, h, gpu::TextureFormat::Rgba8UnormSrgb};
    quorvel_render::camera::Camera c;
    c.target = quorvel_render::camera::RenderTarget::texture_view({1});
    c.clear_color = quorvel_render::camera::clear_color::ClearColorConfig::custom(quorvel_color::color::Color(clear));
    camera =
        spawn_camera
            ? spawn_camera(app, c)
            : app.world()
                  .spawn(std::tuple{quorvel_core_pipeline::core_2d::Camera2d{}, c, quorvel_render::view::Msaa::Off})
                  .id();
    app.update();
  }
  quorvel_ecs::World& main() { return app.world(); }
  // Holds what the last update extracted and queued. An entity's id here is that of its
  // RenderEntity component, not its main-world id.
  quorvel_ecs::World& rw() { return app.require_sub_app(quorvel_render::RenderApp{}).world(); }

  // A w x h rgba8unorm-srgb image from rows of texels, top row first.
  quorvel_asset::Handle<Image> image(std::uint32_t w, std::uint32_t h, const std::vector<Rgba8>& texels) {
    // Each channel is narrowed to one byte, so values must lie in 0 to 255. The length is not
    // checked here: a 2 x 2 image takes 4 texels, which become 16 bytes.
    std::vector<std::uint8_t> bytes;
    for (const Rgba8& t : texels)
      for (int c : t) bytes.push_back(std::uint8_t(c));
    auto image = Image::new_image({w, h, 1}, gpu::TextureDimension::D2, std::move(bytes),
                                  gpu::TextureFormat::Rgba8UnormSrgb, quorvel_asset::render_asset::RenderAssetUsages::all());
    return main().resource<quorvel_asset::Assets<Image>>().add(std::move(image));
  }

  Entity spawn(quorvel_sprite::Sprite sprite, quorvel_math::Vec3 at) {
    return main()
        .spawn(std::tuple{std::move(sprite), quorvel_transform::components::transform::Transform::from_translation(at)})
        .id();
  }

  // Runs frames (images and pipelines are ready from the second) and reads the output back,
  // 4 sRGB bytes per texel.
  std::vector<std::uint8_t> frame(int frames = 3) {
    for (int i = 0; i < frames; ++i) app.update();
    const gpu::Device& d = render_test::gpu_context().resources.device.gpu();
    d.poll_wait();
    // Rows in a texture-to-buffer copy must start at multiples of 256 bytes, so the row size is
    // rounded up: 32 texels are 128 bytes and take 256, 65 texels are 260 bytes and take 512.
    const std::uint32_t row = (width * 4 + 255) / 256 * 256;
    gpu::Buffer out =
        d.create_buffer({"readback", row * height, gpu::BufferUsages::MAP_READ | gpu::BufferUsages::COPY_DST, false});
    auto enc = d.create_command_encoder("readback");
    enc.copy_texture_to_buffer({output.gpu(), 0, {0, 0, 0}}, {out, {0, row, height}}, {width, height, 1});
    render_test::gpu_context().resources.queue.gpu().submit(enc.finish());
    bool mapped = false;
    out.map_async(gpu::MapModes::READ, 0, std::nullopt, [&](std::optional<std::string> err) { mapped = !err; });
    // The map callback runs while the device is polled, so the flag means nothing before this wait
    // returns.
    d.poll_wait();
    EXPECT_TRUE(mapped);
    std::vector<std::uint8_t> pixels;
    // The expectation above does not stop the test. The empty vector makes at return -1 in each
    // channel, which no stored byte equals.
    if (!mapped) return pixels;
    auto range = out.get_mapped_range();
    // Copies only the texels and leaves out the padding at the end of each row.
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width * 4; ++x) pixels.push_back(std::uint8_t(range[y * row + x]));
    out.unmap();
    return pixels;
  }
  Rgba8 at(const std::vector<std::uint8_t>& p, std::uint32_t x, std::uint32_t y) const {
    // With a width of 32, texel (16, 8) starts at byte (8 * 32 + 16) * 4 = 1088. x must be below
    // width, because x = width is the first texel of the next row.
    const std::size_t i = (std::size_t(y) * width + x) * 4;
    if (i + 3 >= p.size()) return {-1, -1, -1, -1};
    return {p[i], p[i + 1], p[i + 2], p[i + 3]};
  }
};

inline int srgb(float linear) {
  const float s = linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
  return int(std::lround(s * 255.0f));
}

// Compares all four channels. A missing texel's -1 is within 2 of a wanted 0, so it is the wanted
// alpha of 255 that makes it fail.
inline ::testing::AssertionResult near(Rgba8 got, Rgba8 want, int tolerance = 2) {
  for (int i = 0; i < 4; ++i)
    if (std::abs(got[i] - want[i]) > tolerance)
      return ::testing::AssertionFailure() << "(" << got[0] << ", " << got[1] << ", " << got[2] << ", " << got[3]
                                           << ") against (" << want[0] << ", " << want[1] << ", " << want[2] << ", "
                                           << want[3] << ")";
  return ::testing::AssertionSuccess();
}

}  // namespace sprite_test
