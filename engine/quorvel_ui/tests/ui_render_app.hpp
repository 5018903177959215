/*
 * Renders interface nodes to a texture and hands the pixels back as bytes that tests can compare
 * with computed colours. The constructor builds and starts the app, registers the texture as a
 * manual view, points a camera at that view and runs one update. A test then spawns nodes and
 * images into the main world and calls frame(), which runs further updates and copies the texture
 * back. Texels are picked from that copy with at() and compared through near(), with the free
 * functions converting between linear colours and the sRGB bytes the texture holds.
 */
#pragma once
// A headless app with the core pipeline, sprites and the interface on the render tests'
// lavapipe device, one camera (2D or 3D) drawing into a readable texture, nodes laid out in
// physical pixels (scale factor 1), and helpers to make images and read pixels.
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
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/quorvel_core_pipeline.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_hierarchy/plugins.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_input/plugin.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_plugin.hpp"
#include "quorvel_render/tests/render_app_util.hpp"
#include "quorvel_sprite/quorvel_sprite.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_transform/plugins.hpp"
#include "quorvel_ui/quorvel_ui.hpp"
#include "quorvel_ui/render/box_shadow.hpp"
#include "quorvel_ui/render/ui_render.hpp"
#include "quorvel_ui/render/ui_texture_slice_pipeline.hpp"
#include "quorvel_window/event.hpp"
#include "quorvel_window/plugin.hpp"

namespace ui_render_test {

using quorvel_ecs::Entity;
using quorvel_image::image::Image;
using quorvel_ui::Val;
using Rgba8 = std::array<int, 4>;

enum class CameraKind { Camera2d, Camera3d };

struct UiRenderApp {
  quorvel_app::App app;
  // Both the camera's drawing, through a view of it, and the readback in frame() use this one
  // texture.
  quorvel_render::render_resource::Texture output;
  // The readback size and the row length used by at(); they must stay equal to the size the
  // texture was created with.
  std::uint32_t width, height;
  Entity camera;

  // The order matters: plugins are added first, the app is started, and only then are the device
  // used and the view registered, since the view list is dereferenced without a check.
  UiRenderApp(std::uint32_t w, std::uint32_t h, quorvel_color::color::LinearRgba clear = {0, 0, 0, 1},
              CameraKind kind = CameraKind::Camera2d, bool anti_alias = false)
      : width(w), height(h) {
    render_test::init_pools();
    render_test::init_io_pool();
    app.add_plugins(quorvel_asset::AssetPlugin{});
    app.add_plugins(quorvel_window::WindowPlugin{});
    app.add_plugins(quorvel_input::InputPlugin{});
    app.add_plugins(render_test::provided_render_plugin());
    app.add_plugins(quorvel_core::FrameCountPlugin{});
    app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
    app.add_plugins(quorvel_hierarchy::HierarchyPlugin{});
    // No time plugin is added, so the clock resource is put in by hand.
    app.init_resource<quorvel_time::Time<>>();
    app.add_systems(quorvel_app::main_schedule::First{},
                    quorvel_ecs::system::make_system<&render_test::drain_render_instants>());
    app.add_plugins(quorvel_core_pipeline::CorePipelinePlugin{});
    app.add_plugins(quorvel_sprite::SpritePlugin{});
    quorvel_ui::UiPlugin ui;
    ui.picking_enabled = false;
    app.add_plugins(ui);
    render_test::start(app);
    const auto& device = render_test::gpu_context().resources.device;
    // RENDER_ATTACHMENT lets the camera draw into the texture and COPY_SRC lets frame() read it
    // back. The sRGB format means that shaders write linear values and the bytes read back are
    // encoded.
    output = device.create_texture({"output",
                                    {w, h, 1},
                                    1,
                                    1,
                                    gpu::TextureDimension::D2,
                                    gpu::TextureFormat::Rgba8UnormSrgb,
                                    gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC,
                                    {}});
    // The key 1 is what ties this view to the camera: the render target below names the same
    // number.
    app.world().get_resource_mut<quorvel_render::camera::manual_texture_view::ManualTextureViews>()->views[1] = {
        output.create_view(), w, h, gpu::TextureFormat::Rgba8UnormSrgb};
    quorvel_render::camera::Camera c;
    c.target = quorvel_render::camera::RenderTarget::texture_view({1});
    c.clear_color = quorvel_render::camera::clear_color::ClearColorConfig::custom(quorvel_color::color::Color(clear));
    // The setting is always put on the camera, so results do not hang on the default.
    const quorvel_ui::UiAntiAlias aa = anti_alias ? quorvel_ui::UiAntiAlias::On : quorvel_ui::UiAntiAlias::Off;
    // The branches differ only in the camera component; target, clear colour, Msaa::Off and
    // anti-aliasing are the same, so 2D and 3D output can be compared.
    if (kind == CameraKind::Camera2d) {
      camera = app.world()
                   .spawn(std::tuple{quorvel_core_pipeline::core_2d::Camera2d{}, c, quorvel_render::view::Msaa::Off,
                                     quorvel_ui::ui_node::IsDefaultUiCamera{}, aa})
                   .id();
    } else {
      camera = app.world()
                   .spawn(std::tuple{quorvel_core_pipeline::core_3d::Camera3d{}, c, quorvel_render::view::Msaa::Off,
                                     quorvel_ui::ui_node::IsDefaultUiCamera{}, aa})
                   .id();
    }
    app.update();
  }
  quorvel_ecs::World& main() { return app.world(); }
  // The render app's own world, for looking at extracted records; its entities are not those of
  // main().
  quorvel_ecs::World& rw() { return app.require_sub_app(quorvel_render::RenderApp{}).world(); }

  // A w x h rgba8unorm-srgb image from rows of texels, top row first.
  quorvel_asset::Handle<Image> image(std::uint32_t w, std::uint32_t h, const std::vector<Rgba8>& texels) {
    // Expects w * h texels with channels from 0 to 255. The cast keeps only the low eight bits, so
    // 256 would become 0.
    std::vector<std::uint8_t> bytes;
    for (const Rgba8& t : texels)
      for (int c : t) bytes.push_back(std::uint8_t(c));
    auto image =
        Image::new_image({w, h, 1}, gpu::TextureDimension::D2, std::move(bytes), gpu::TextureFormat::Rgba8UnormSrgb,
                         quorvel_asset::render_asset::RenderAssetUsages::all());
    return main().resource<quorvel_asset::Assets<Image>>().add(std::move(image));
  }

  // An absolutely placed node of w x h pixels at (x, y).
  static quorvel_ui::ui_node::Node box(float x, float y, float w, float h) {
    quorvel_ui::ui_node::Node n;
    n.position_type = quorvel_ui::ui_node::PositionType::Absolute;
    n.left = Val::px(x);
    n.top = Val::px(y);
    n.width = Val::px(w);
    n.height = Val::px(h);
    return n;
  }
  // Spawns the node with any further components in one step, so no frame sees it half built.
  template <class... C>
  Entity spawn(quorvel_ui::ui_node::Node node, C... components) {
    return main().spawn(std::tuple{std::move(node), std::move(components)...}).id();
  }

  // Runs frames (images and pipelines are ready after the first few) and reads the output
  // back, 4 sRGB bytes per texel.
  std::vector<std::uint8_t> frame(int frames = 4) {
    // Updates add up over calls: a second call carries on from the same app state, and frame(0)
    // reads the texture without drawing.
    for (int i = 0; i < frames; ++i) app.update();
    std::vector<std::uint8_t> pixels = render_test::read_texture_rgba8(output.gpu(), width, height);
    // A failed readback is reported without ending the test; the empty vector goes on to at(),
    // which answers it with -1.
    EXPECT_FALSE(pixels.empty()) << "readback";
    return pixels;
  }
  // Rows are packed without padding: at width 100, texel (3, 2) starts at byte (2 * 100 + 3) * 4 =
  // 812. Past the end of the data, all four channels are -1, a value no byte can have. Only the
  // end is checked, so x has to be below width.
  Rgba8 at(const std::vector<std::uint8_t>& p, std::uint32_t x, std::uint32_t y) const {
    const std::size_t i = (std::size_t(y) * width + x) * 4;
    if (i + 3 >= p.size()) return {-1, -1, -1, -1};
    return {p[i], p[i + 1], p[i + 2], p[i + 3]};
  }
};

// Encodes a linear channel from 0 to 1 as the byte an sRGB texture stores, with a straight line
// near black and a power curve above it. Linear 0.5 becomes 188, not 128, which matters when
// working out the expected result of a blend.
inline int srgb(float linear) {
  const float s = linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
  return int(std::lround(s * 255.0f));
}
// The inverse of srgb(), up to rounding: 188 comes back as about 0.503. The limit 0.04045 is the
// other function's 0.0031308 times 12.92, so both switch at the same point.
inline float linear(int srgb8) {
  const float s = float(srgb8) / 255.0f;
  return s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f);
}

// Compares channel by channel, alpha included, and the tolerance itself still passes: against 188,
// 186 is accepted and 185 is not. The first channel outside it ends the loop, and the message
// shows both colours whole.
inline ::testing::AssertionResult near(Rgba8 got, Rgba8 want, int tolerance = 2) {
  for (int i = 0; i < 4; ++i)
    if (std::abs(got[i] - want[i]) > tolerance)
      return ::testing::AssertionFailure()
             << "(" << got[0] << ", " << got[1] << ", " << got[2] << ", " << got[3] << ") against (" << want[0] << ", "
             << want[1] << ", " << want[2] << ", " << want[3] << ")";
  return ::testing::AssertionSuccess();
}

// Takes linear channels, so a colour given here has to go through srgb() before it is compared
// with output bytes.
inline quorvel_color::Color lin(float r, float g, float b, float a = 1) {
  return quorvel_color::Color(quorvel_color::color::LinearRgba{r, g, b, a});
}

}  // namespace ui_render_test
