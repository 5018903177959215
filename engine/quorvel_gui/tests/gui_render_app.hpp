/*
 * Builds a headless app and gives tests two ways to feed it a GUI. Finished frames go into
 * `TestFrames` in the render world, where `inject_frames` copies them among the extracted ones;
 * drawing functions go into `DrawPlan` through `gui_target`, and `draw_plans` runs them during
 * `Update`. Both routes end on textures known by handle, which `add_target` must create before
 * `fill` or `read` uses that handle. A test then calls `fill`, `frame` and `read` in that order,
 * with one earlier `frame` when contexts still have to take their target's size.
 */
#pragma once
// A headless render application with the GUI plugin whose GUI frames are written by the test
// straight into the render world (after extraction, before preparation), drawn onto texture
// views of the test's own that are filled with a background colour first and read back after.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <vector>

#include "gui/ui.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/io/file.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_gui/quorvel_gui.hpp"
#include "quorvel_gui/render.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/tests/asset_render_app.hpp"
#include "quorvel_render/tests/render_app_util.hpp"
#include "quorvel_time/time.hpp"

namespace gui_render_test {

using quorvel_ecs::Entity;
using quorvel_ecs::World;
using Rgba8 = std::array<std::uint8_t, 4>;

// Render world: the frames to draw this frame, by target handle.
struct TestFrames {
  // Nothing here clears the map, so a frame is drawn again on each update until the test replaces
  // it.
  std::map<std::uint32_t, gui::FrameOutput> frames;
};

// Main world: what each image-target context draws in its frame.
struct DrawPlan {
  std::map<Entity, std::function<void(gui::Ui&)>> plans;
};
inline void draw_plans(quorvel_gui::GuiContexts contexts, quorvel_ecs::Res<DrawPlan> plan) {
  for (const auto& [entity, draw] : plan->plans) {
    // An entity without a context is skipped, so a plan may outlast its context.
    if (gui::Context* ctx = contexts.try_ctx_for_entity_mut(entity)) draw(ctx->ui());
  }
}

// A 2 x 2 white atlas: every quad samples plain white.
inline gui::FontAtlas white_atlas() {
  gui::FontAtlas atlas;
  atlas.width = 2;
  atlas.height = 2;
  // 2 x 2 texels of 4 bytes each make 16 bytes, all 255: opaque white, which leaves the vertex
  // colour unchanged when multiplied.
  atlas.rgba.assign(16, 255);
  atlas.version = 7;
  return atlas;
}

// Runs on each render pass over the app. With `TestFrames` empty it adds nothing, so tests that
// draw through real contexts are unaffected.
inline void inject_frames(quorvel_ecs::Res<TestFrames> test,
                          quorvel_ecs::ResMut<quorvel_gui::render::ExtractedGuiFrames> extracted) {
  for (const auto& [handle, output] : test->frames) {
    // Stand-in main-world entities: one per target handle.
    quorvel_gui::render::ExtractedGuiFrame& f = extracted->frames[Entity::from_raw_parts(1000 + handle, 1)];
    f.target = quorvel_render::camera::manual_texture_view::ManualTextureViewHandle{handle};
    f.output = output;
    f.atlas = white_atlas();
  }
}

// A filled rectangle of one premultiplied colour in logical pixels, clipped to `clip`.
inline void add_rect(gui::FrameOutput& frame, float x0, float y0, float x1, float y1, Rgba8 colour,
                     gui::ClipRect clip) {
  // Taken before the corners are added, because the indices below count from 0 within the
  // rectangle. For a second rectangle in a frame, `base` is 4 and `first` is 6.
  const auto base = std::uint32_t(frame.vertices.size());
  // Corners go round the rectangle from (x0, y0), so the triangles 0-1-2 and 0-2-3 share one
  // diagonal and cover it without overlap.
  for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}) {
    frame.vertices.push_back(gui::Vertex{x, y, 0.5f, 0.5f, colour});
  }
  const auto first = std::uint32_t(frame.indices.size());
  for (gui::Index i : {0, 1, 2, 0, 2, 3}) frame.indices.push_back(i);
  frame.commands.push_back(gui::DrawCommand{clip, gui::kFontTexture, first, 6, base});
}

// The size is in logical pixels: to cover a 64-pixel target at scale 2, pass 32 x 32.
inline gui::FrameOutput empty_frame(float width, float height, float scale = 1) {
  gui::FrameOutput f;
  f.display_width = width;
  f.display_height = height;
  f.framebuffer_scale = scale;
  return f;
}

struct GuiRenderApp {
  // Changing the width needs care: texture-to-buffer copies in the WebGPU model want rows that are
  // a multiple of 256 bytes. At 64 * 4 = 256 the rows are already packed, so `read_texture` can
  // copy them out in one piece.
  static constexpr std::uint32_t kW = 64;  // one 256-byte row of RGBA8
  static constexpr std::uint32_t kH = 64;

  std::filesystem::path root;
  std::unique_ptr<quorvel_app::App> app = std::make_unique<quorvel_app::App>();
  std::map<std::uint32_t, quorvel_render::render_resource::Texture> targets;

  GuiRenderApp() {
    root = render_test::add_asset_render_basics(*app, "quorvel_gui");
    app->add_systems(quorvel_app::main_schedule::First{},
                     quorvel_ecs::system::make_system<&render_test::drain_render_instants>());
    app->add_plugins(quorvel_gui::GuiPlugin{});
    app->init_resource<DrawPlan>();
    app->init_resource<quorvel_render::camera::manual_texture_view::ManualTextureViews>();
    app->add_systems(quorvel_app::main_schedule::Update{}, quorvel_ecs::system::make_system<&draw_plans>());
    quorvel_app::SubApp& render = app->require_sub_app(quorvel_render::RenderApp{});
    // Inserted before the app starts, since `inject_frames` takes this resource as a parameter and
    // runs even when a test supplies no frames.
    render.world().insert_resource(TestFrames{});
    render.add_systems(
        quorvel_render::Render{},
        quorvel_ecs::schedule::config::SystemConfigs(quorvel_ecs::system::make_system<&inject_frames>())
            .in_set(quorvel_render::RenderSystemSet(quorvel_render::RenderSystemSet::Value::PrepareAssets)));
    // Comes last, after the plugin, resources and systems have been added.
    render_test::start(*app);
  }
  ~GuiRenderApp() {
    // The app goes first, so nothing in it still uses the directory when that is removed.
    app.reset();
    std::filesystem::remove_all(root);
  }
  World& rw() { return app->require_sub_app(quorvel_render::RenderApp{}).world(); }

  // Creates a kW x kH texture and registers its view under the handle. A handle used twice gets
  // the new texture in place of the old.
  void add_target(std::uint32_t handle, gpu::TextureFormat format) {
    auto texture = rw().resource<quorvel_render::renderer::RenderDevice>().create_texture(
        {"target",
         {kW, kH, 1},
         1,
         1,
         gpu::TextureDimension::D2,
         format,
         gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC | gpu::TextureUsages::COPY_DST,
         {}});
    const quorvel_render::camera::manual_texture_view::ManualTextureView view{texture.create_view(), kW, kH, format};
    // The view goes into both worlds, so a lookup by handle finds the same target and size on
    // either side.
    rw().resource<quorvel_render::camera::manual_texture_view::ManualTextureViews>().views[handle] = view;
    app->world().resource<quorvel_render::camera::manual_texture_view::ManualTextureViews>().views[handle] = view;
    targets[handle] = texture;
  }

  // A main-world GUI context drawn onto the target, drawing `draw` every frame.
  Entity gui_target(std::uint32_t handle, gpu::TextureFormat format, std::function<void(gui::Ui&)> draw) {
    add_target(handle, format);
    const Entity e = app->world()
                         .spawn(std::tuple{quorvel_gui::GuiRenderToImage{
                             quorvel_render::camera::manual_texture_view::ManualTextureViewHandle{handle}}})
                         .id();
    // The function is kept and called on later updates, so whatever it captures by reference must
    // live as long as the plan.
    app->world().resource<DrawPlan>().plans[e] = std::move(draw);
    return e;
  }

  // Every texel of the target set to `c` (stored bytes, whatever the format).
  void fill(std::uint32_t handle, Rgba8 c) {
    std::vector<std::byte> bytes(kW * kH * 4);
    for (std::uint32_t i = 0; i < kW * kH; ++i) std::memcpy(bytes.data() + i * 4, c.data(), 4);
    // The write goes through the queue, so it takes effect ahead of work submitted later: call
    // this before the `frame` whose drawing should land on the colour.
    rw().resource<quorvel_render::renderer::RenderQueue>().gpu().write_texture({targets[handle].gpu(), 0, {0, 0, 0}},
                                                                               bytes, {0, kW * 4, kH}, {kW, kH, 1});
  }

  // Runs one update of the app, then waits for the device, so the drawing is finished when this
  // returns.
  void frame() {
    app->update();
    render_test::gpu_context().resources.device.gpu().poll_wait();
  }

  std::vector<Rgba8> read(std::uint32_t handle) { return read_texture(targets[handle].gpu()); }

  // A kW x kH RGBA8 texture's texels, row by row.
  std::vector<Rgba8> read_texture(const gpu::Texture& texture) {
    const gpu::Device& device = rw().resource<quorvel_render::renderer::RenderDevice>().gpu();
    // A texture cannot be mapped directly, so its texels are copied into a buffer that the CPU can
    // map.
    gpu::Buffer out = device.create_buffer(
        {"readback", kW * 4 * kH, gpu::BufferUsages::COPY_DST | gpu::BufferUsages::MAP_READ, false});
    gpu::CommandEncoder enc = device.create_command_encoder("readback");
    enc.copy_texture_to_buffer({texture, 0, {0, 0, 0}}, {out, {0, kW * 4, kH}}, {kW, kH, 1});
    rw().resource<quorvel_render::renderer::RenderQueue>().gpu().submit(enc.finish());
    std::promise<std::optional<std::string>> done;
    auto mapped = done.get_future();
    // The callback refers to the local `done`, so it has to run before this function returns; the
    // wait on the next line drives it. An empty error means the mapping succeeded.
    out.map_async(gpu::MapModes::READ, 0, std::nullopt, [&](std::optional<std::string> err) { done.set_value(err); });
    device.poll_wait();
    EXPECT_EQ(mapped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(mapped.get(), std::nullopt);
    auto range = out.get_mapped_range();
    std::vector<Rgba8> texels(kW * kH);
    std::memcpy(texels.data(), range.data(), texels.size() * 4);
    return texels;
  }
};

inline std::string text(Rgba8 c) {
  return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + ", " +
         std::to_string(c[3]) + ")";
}
// The tolerance is inclusive and applies to each of the four channels, alpha too: with 2, 100
// matches 102 but not 103. A tolerance of 0 asks for equal bytes.
inline bool near(Rgba8 a, Rgba8 b, int tolerance) {
  for (int i = 0; i < 4; ++i) {
    if (std::abs(int(a[i]) - int(b[i])) > tolerance) return false;
  }
  return true;
}

}  // namespace gui_render_test

QUORVEL_TYPE(gui_render_test::TestFrames);
QUORVEL_TYPE(gui_render_test::DrawPlan);
QUORVEL_SYSTEM(gui_render_test::draw_plans);
QUORVEL_SYSTEM(gui_render_test::inject_frames);
