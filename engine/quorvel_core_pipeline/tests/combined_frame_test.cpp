// One frame of a 3D camera and a 2D camera drawn over it in an X window under Xvfb, through
// views, phases, both sub-graphs, tonemapping, MSAA writeback, upscaling, the surface and
// presentation, checked in a screenshot of the window.
#include <gtest/gtest.h>

#include <cstdlib>

#include "quorvel_render/tests/render_app_util.hpp"
#include "frame_app.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_core_pipeline/bloom/bloom.hpp"
#include "quorvel_core_pipeline/core_2d/draw_bounds.hpp"
#include "quorvel_core_pipeline/fxaa/fxaa.hpp"
#include "quorvel_core_pipeline/idle_view.hpp"
#include "quorvel_core_pipeline/skybox/skybox.hpp"
#include "quorvel_render/renderer/render_system.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"

namespace combined_frame_test_local {
namespace {

using namespace frame_app;

struct Rgb {
  int r, g, b;
};
Rgb pixel(const quorvel_image::image::Image& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t(y) * image.width() + x) * 4;
  const bool bgra = image.texture_descriptor.format == gpu::TextureFormat::Bgra8UnormSrgb ||
                    image.texture_descriptor.format == gpu::TextureFormat::Bgra8Unorm;
  const int c0 = image.data[at], c1 = image.data[at + 1], c2 = image.data[at + 2];
  return bgra ? Rgb{c2, c1, c0} : Rgb{c0, c1, c2};
}
bool near(Rgb a, Rgb b) { return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2; }

Display* shared_display() {
  static Display* d = XOpenDisplay(nullptr);
  return d;
}

class CombinedFrameAlone : public render_test::RenderAppTest {};

TEST_F(CombinedFrameAlone, A2dCameraDrawsOverA3dCameraInTheWindow) {
  Display* display = shared_display();
  if (!display) QUORVEL_SKIP_MISSING() << "no X display (start Xvfb and set DISPLAY)";
  quorvel_utils::testing::lock_display_for_process();
  // Linear red through Reinhard is 0.5, which the sRGB surface stores as 188.
  const Rgb tonemapped_red{188, 0, 0}, green{0, 255, 0}, blue{0, 0, 255};
  struct Case {
    bool writeback;
    Rgb outside;
  };
  // Without writeback the 2D camera's own clear covers what the 3D camera drew.
  for (const Case& c : {Case{true, tonemapped_red}, Case{false, blue}}) {
    FrameApp frame(render_test::provided_render_plugin(), display);
    render_test::start(*frame.app);
    const Scene scene = frame.spawn(64, 48, quorvel_color::color::LinearRgba{1, 0, 0, 1}, c.writeback);
    for (int i = 0; i < 3; ++i) frame.app->update();
    const auto& captured = frame.capture_primary_window();
    ASSERT_TRUE(captured) << "no screenshot arrived";
    const auto& image = *captured;
    ASSERT_EQ(image.width(), 64u);
    ASSERT_EQ(image.height(), 48u);
    // The square covers x 32..47, y 12..35.
    struct Probe {
      std::uint32_t x, y;
      Rgb want;
    };
    const Probe probes[] = {{2, 2, c.outside}, {20, 24, c.outside}, {60, 40, c.outside},
                            {40, 24, green},   {33, 13, green},     {46, 34, green}};
    for (const Probe& p : probes) {
      const Rgb got = pixel(image, p.x, p.y);
      EXPECT_TRUE(near(got, p.want)) << (c.writeback ? "writeback" : "no writeback") << " at " << p.x << ", " << p.y
                                     << ": (" << got.r << ", " << got.g << ", " << got.b << ")";
    }
    // Both views took their own path: the 3D one tonemapped, the 2D one wrote back.
    const Entity view_2d = frame.main().get<sync_world::RenderEntity>(scene.camera_2d)->id();
    EXPECT_EQ(frame.rw().get<quorvel_core_pipeline::msaa_writeback::MsaaWritebackBlitPipeline>(view_2d) != nullptr,
              c.writeback);
  }
}

// The camera drawn last blends over the one drawn first even when the query meets it first:
// an HDR 2D camera that clears nothing, spawned before a plain 3D camera and drawn after it
// (their main textures differ), must let the 3D camera's red show through.
TEST_F(CombinedFrameAlone, TheCameraDrawnLastBlendsWhateverTheQueryOrder) {
  Display* display = shared_display();
  if (!display) QUORVEL_SKIP_MISSING() << "no X display (start Xvfb and set DISPLAY)";
  quorvel_utils::testing::lock_display_for_process();
  FrameApp frame(render_test::provided_render_plugin(), display);
  render_test::start(*frame.app);
  camera::Camera c2;
  c2.order = 1;
  c2.hdr = true;
  c2.clear_color = camera::clear_color::ClearColorConfig::none();
  frame.main().spawn(std::tuple{quorvel_core_pipeline::core_2d::Camera2d{}, c2, view::Msaa::Sample4});
  const Scene scene = frame.spawn(64, 48, quorvel_color::color::LinearRgba{1, 0, 0, 1}, true, view::Msaa::Sample4,
                                  /*with_2d=*/false);
  frame.main().get_mut<camera::Camera>(scene.camera_3d)->hdr = false;
  for (int i = 0; i < 3; ++i) frame.app->update();
  const auto& captured = frame.capture_primary_window();
  ASSERT_TRUE(captured) << "no screenshot arrived";
  // A replacing 2D output would leave its empty texture: black.
  for (const auto& [x, y] : {std::pair{2u, 2u}, {20u, 24u}, {60u, 40u}}) {
    const Rgb got = pixel(*captured, x, y);
    EXPECT_TRUE(got.r > 150 && got.g < 8 && got.b < 8)
        << "at " << x << ", " << y << ": (" << got.r << ", " << got.g << ", " << got.b << ")";
  }
}

// Which passes a frame of the two cameras (one sample each) begins, and that the picture is
// the same as with a pass per node: an empty 2D phase clears in the pass that draws, or begins
// none when there is nothing to clear; the 3D camera's tonemapping goes straight into the
// window when the 2D camera's clear would erase it from the main texture, and is drawn only
// once, into the main texture, when the 2D camera reads it there.
TEST_F(CombinedFrameAlone, EmptyPhasesAndUnreadMainTexturesCostNoPass) {
  Display* display = shared_display();
  if (!display) QUORVEL_SKIP_MISSING() << "no X display (start Xvfb and set DISPLAY)";
  quorvel_utils::testing::lock_display_for_process();
  const Rgb tonemapped_red{188, 0, 0}, green{0, 255, 0}, blue{0, 0, 255};
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    bool square;
    bool clear_2d;
    Rgb outside;
    Rgb inside;
    V passes;
    view::Msaa msaa = view::Msaa::Off;
  };
  const Case cases[] = {
      {"square over the 2D clear",
       true,
       true,
       blue,
       green,
       {"main_opaque_pass_3d", "main_transparent_pass_2d", "tonemapping_upscaling_pass", "upscaling_pass"}},
      {"the 2D clear alone",
       false,
       true,
       blue,
       blue,
       {"main_opaque_pass_3d", "main_transparent_pass_2d", "tonemapping_upscaling_pass", "upscaling_pass"}},
      // The 2D camera loads the tonemapped picture, so it is drawn into the main texture once
      // and copied from there into the window.
      {"square without a 2D clear",
       true,
       false,
       tonemapped_red,
       green,
       {"main_opaque_pass_3d", "main_transparent_pass_2d", "tonemapping_pass", "upscaling_pass", "upscaling_pass"}},
      // With samples the 2D camera writes the picture back into them; its transparent pass
      // resolves them, so the write-back's own resolve is never recorded.
      {"square without a 2D clear, 4 samples",
       true,
       false,
       tonemapped_red,
       green,
       {"main_opaque_pass_3d", "main_transparent_pass_2d", "msaa_writeback", "tonemapping_pass", "upscaling_pass",
        "upscaling_pass"},
       view::Msaa::Sample4},
      // Nothing to draw or clear: the 2D camera is idle and its output already holds the
      // tonemapped picture, so it begins no pass at all.
      {"no square and no 2D clear",
       false,
       false,
       tonemapped_red,
       tonemapped_red,
       {"main_opaque_pass_3d", "tonemapping_pass", "upscaling_pass"}},
  };
  for (const Case& c : cases) {
    FrameApp frame(render_test::provided_render_plugin(), display);
    render_test::start(*frame.app);
    const Scene scene = frame.spawn(64, 48, quorvel_color::color::LinearRgba{1, 0, 0, 1}, true, c.msaa);
    frame.rw().resource<Square2d>().hidden = !c.square;
    if (!c.clear_2d) {
      frame.main().get_mut<camera::Camera>(scene.camera_2d)->clear_color = camera::clear_color::ClearColorConfig::none();
    }
    EXPECT_EQ(frame.passes_of_a_frame(), c.passes) << c.name;
    const auto& captured = frame.capture_primary_window();
    ASSERT_TRUE(captured) << c.name << ": no screenshot arrived";
    struct Probe {
      std::uint32_t x, y;
      Rgb want;
    };
    const Probe probes[] = {{2, 2, c.outside}, {60, 40, c.outside}, {40, 24, c.inside}, {33, 13, c.inside}};
    for (const Probe& p : probes) {
      const Rgb got = pixel(*captured, p.x, p.y);
      EXPECT_TRUE(near(got, p.want)) << c.name << " at " << p.x << ", " << p.y << ": (" << got.r << ", " << got.g
                                     << ", " << got.b << ")";
    }
  }
}

// A 2D camera after the 3D one that draws and clears nothing is idle: it begins no pass, and
// the window holds what it would have held had the camera taken its whole path (forced here by
// a check that always says it draws). In the other cases the camera must still draw onto the
// window, or the picture would change.
TEST_F(CombinedFrameAlone, AnIdle2dCameraBeginsNoPassAndLeavesTheSamePicture) {
  Display* display = shared_display();
  if (!display) QUORVEL_SKIP_MISSING() << "no X display (start Xvfb and set DISPLAY)";
  quorvel_utils::testing::lock_display_for_process();
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    view::Msaa msaa;
    bool writeback, clear_2d, tonemapping_2d, half_viewport_3d;
    bool idle;
  };
  const Case cases[] = {
      {"idle", view::Msaa::Sample4, true, false, false, false, true},
      {"2D clear", view::Msaa::Off, true, true, false, false, false},
      {"2D tonemapping", view::Msaa::Sample4, true, false, true, false, false},
      {"no write-back", view::Msaa::Sample4, false, false, false, false, false},
      {"3D viewport of its own", view::Msaa::Sample4, true, false, false, true, false},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> pictures[2];
    for (const bool forced : {false, true}) {
      FrameApp frame(render_test::provided_render_plugin(), display);
      render_test::start(*frame.app);
      const Scene scene = frame.spawn(64, 48, quorvel_color::color::LinearRgba{1, 0.3f, 0, 1}, c.writeback, c.msaa);
      frame.rw().resource<Square2d>().hidden = true;
      if (!c.clear_2d)
        frame.main().get_mut<camera::Camera>(scene.camera_2d)->clear_color =
            camera::clear_color::ClearColorConfig::none();
      if (c.tonemapping_2d)
        *frame.main().get_mut<quorvel_core_pipeline::tonemapping::Tonemapping>(scene.camera_2d) =
            quorvel_core_pipeline::tonemapping::Tonemapping::Reinhard;
      if (c.half_viewport_3d)
        frame.main().get_mut<camera::Camera>(scene.camera_3d)->viewport = camera::Viewport{{0, 0}, {32, 48}, {}};
      if (forced)
        quorvel_core_pipeline::idle_view::add_draw_check(frame.rw(), quorvel_core_pipeline::core_2d::Core2d{}.intern(),
                                                         [](const World&, Entity) { return true; });
      const V passes = frame.passes_of_a_frame();
      const auto onto_window = std::count_if(passes.begin(), passes.end(),
                                             [](const std::string& p) { return p.find("upscaling") != p.npos; });
      if (!forced && c.idle) {
        EXPECT_EQ(passes, (V{"main_opaque_pass_3d", "tonemapping_pass", "upscaling_pass"})) << c.name;
      } else {
        EXPECT_EQ(onto_window, 2) << c.name << (forced ? " (forced)" : "") << ": the 2D camera drew nothing";
      }
      const auto& captured = frame.capture_primary_window();
      ASSERT_TRUE(captured) << c.name << ": no screenshot arrived";
      pictures[forced] = captured->data;
    }
    EXPECT_TRUE(pictures[0] == pictures[1]) << c.name << ": the picture changed";
  }
}

// A camera with `Bloom` gets its chain of 2 passes per mip level between its main pass and
// tonemapping; without it, or without HDR, the frame keeps its passes.
TEST_F(CombinedFrameAlone, BloomAddsItsChainOnlyToTheCameraThatHasIt) {
  Display* display = shared_display();
  if (!display) QUORVEL_SKIP_MISSING() << "no X display (start Xvfb and set DISPLAY)";
  quorvel_utils::testing::lock_display_for_process();
  FrameApp frame(render_test::provided_render_plugin(), display);
  render_test::start(*frame.app);
  const Scene scene = frame.spawn(64, 48, quorvel_color::color::LinearRgba{1, 0, 0, 1}, true,
                                  quorvel_render::view::Msaa::Off, false);
  const std::vector<std::string> plain = frame.passes_of_a_frame();
  ASSERT_FALSE(plain.empty());
  quorvel_core_pipeline::bloom::Bloom bloom;
  bloom.max_mip_dimension = 64;  // 5 levels
  frame.main().entity_mut(scene.camera_3d).insert(std::tuple{bloom});
  std::vector<std::string> with = frame.passes_of_a_frame();
  std::vector<std::string> chain;
  std::erase_if(with, [&](const std::string& p) {
    if (!p.starts_with("bloom")) return false;
    if (p != "bloom") chain.push_back(p);
    return true;
  });
  EXPECT_EQ(with, plain);
  std::sort(chain.begin(), chain.end());
  using V = std::vector<std::string>;
  EXPECT_EQ(chain, (V{"bloom/bloom_downsampling_first_pass", "bloom/bloom_downsampling_pass",
                      "bloom/bloom_downsampling_pass", "bloom/bloom_downsampling_pass", "bloom/bloom_downsampling_pass",
                      "bloom/bloom_upsampling_final_pass", "bloom/bloom_upsampling_pass", "bloom/bloom_upsampling_pass",
                      "bloom/bloom_upsampling_pass", "bloom/bloom_upsampling_pass"}));
  frame.main().get_mut<camera::Camera>(scene.camera_3d)->hdr = false;
  for (const std::string& pass : frame.passes_of_a_frame()) EXPECT_FALSE(pass.starts_with("bloom")) << "LDR: " << pass;
  frame.main().get_mut<camera::Camera>(scene.camera_3d)->hdr = true;
  frame.main().entity_mut(scene.camera_3d).remove<std::tuple<quorvel_core_pipeline::bloom::Bloom>>();
  EXPECT_EQ(frame.passes_of_a_frame(), plain) << "Bloom removed";
}

// Tonemapping into the main texture covers all of it, so it loads rather than clears the
// texture: what the texture held from a frame of another colour shows nowhere.
TEST_F(CombinedFrameAlone, TonemappingIntoTheMainTextureLeavesNothingOfTheFrameBefore) {
  Display* display = shared_display();
  if (!display) QUORVEL_SKIP_MISSING() << "no X display (start Xvfb and set DISPLAY)";
  quorvel_utils::testing::lock_display_for_process();
  FrameApp frame(render_test::provided_render_plugin(), display);
  render_test::start(*frame.app);
  const Scene scene =
      frame.spawn(64, 48, quorvel_color::color::LinearRgba{1, 0, 0, 1}, true, quorvel_render::view::Msaa::Off);
  frame.rw().resource<Square2d>().hidden = true;
  frame.main().get_mut<camera::Camera>(scene.camera_2d)->clear_color = camera::clear_color::ClearColorConfig::none();
  EXPECT_EQ(frame.passes_of_a_frame(), (std::vector<std::string>{"main_opaque_pass_3d", "tonemapping_pass",
                                                                 "upscaling_pass"}));
  frame.main().get_mut<camera::Camera>(scene.camera_3d)->clear_color =
      camera::clear_color::ClearColorConfig::custom(quorvel_color::color::LinearRgba{0, 1, 0, 1});
  for (int i = 0; i < 3; ++i) frame.app->update();
  const auto& captured = frame.capture_primary_window();
  ASSERT_TRUE(captured) << "no screenshot arrived";
  // Linear green through Reinhard, with the dither's step either way.
  for (std::uint32_t y = 0; y < 48; ++y)
    for (std::uint32_t x = 0; x < 64; ++x) {
      const Rgb got = pixel(*captured, x, y);
      ASSERT_TRUE(near(got, Rgb{0, 188, 0})) << "at " << x << ", " << y << ": (" << got.r << ", " << got.g << ", "
                                             << got.b << ")";
    }
}

// A sky of 2x2-texel checks in two far-apart shades, seen at a slant and read without
// filtering, so that its sides are hard edges at every angle.
quorvel_core_pipeline::skybox::Skybox checker_sky(World& main) {
  std::vector<std::uint8_t> texels;
  for (int face = 0; face < 6; ++face)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const std::uint8_t v = ((x / 2) + (y / 2)) % 2 == 0 ? std::uint8_t(230 - 10 * face) : std::uint8_t(20 + 10 * face);
        for (std::uint8_t c : {v, std::uint8_t(255 - v), std::uint8_t(v / 2 + 60), std::uint8_t(255)}) texels.push_back(c);
      }
  auto image = quorvel_image::image::Image::new_image({16, 16, 6}, gpu::TextureDimension::D2, std::move(texels),
                                                      gpu::TextureFormat::Rgba8Unorm,
                                                      quorvel_asset::render_asset::RenderAssetUsages::all());
  gpu::TextureViewDescriptor cube;
  cube.dimension = gpu::TextureViewDimension::Cube;
  image.texture_view_descriptor = cube;
  image.sampler = quorvel_image::image::ImageSampler::from_descriptor({});
  quorvel_core_pipeline::skybox::Skybox sky;
  sky.image = main.resource<quorvel_asset::assets::Assets<quorvel_image::image::Image>>().add(std::move(image));
  sky.brightness = 1000.0f;
  sky.rotation = quorvel_math::Quat::from_rotation_y(0.4f) * quorvel_math::Quat::from_rotation_x(0.3f);
  return sky;
}

// FXAA on an HDR camera whose main texture nothing reads after it is drawn straight into the
// window, rounded as the main texture would hold it: the window gets the bytes of the pass into
// the main texture and its copy, one pass fewer. Where a later camera reads the main texture,
// the pass is drawn there and copied; a later camera's FXAA blends onto the window.
TEST_F(CombinedFrameAlone, FxaaDrawnStraightIntoTheWindowLeavesTheBytesOfItsCopy) {
  Display* display = shared_display();
  if (!display) QUORVEL_SKIP_MISSING() << "no X display (start Xvfb and set DISPLAY)";
  quorvel_utils::testing::lock_display_for_process();
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    bool with_2d;
    bool fxaa_on_2d;
    V direct;
    V copied;
  };
  const Case cases[] = {
      {"one camera",
       false,
       false,
       {"fxaa_upscaling_pass", "main_opaque_pass_3d", "tonemapping_pass"},
       {"main_opaque_pass_3d", "tonemapping_pass", "upscaling_pass"}},
      // The 2D camera loads the smoothed picture and draws its square over it.
      {"read by a later camera",
       true,
       false,
       {"main_opaque_pass_3d", "main_transparent_pass_2d", "tonemapping_pass", "upscaling_pass", "upscaling_pass"},
       {"main_opaque_pass_3d", "main_transparent_pass_2d", "tonemapping_pass", "upscaling_pass", "upscaling_pass"}},
      // The 2D camera smooths its own square over its clear and blends it over the 3D picture.
      {"on the later camera",
       true,
       true,
       {"fxaa_upscaling_pass", "main_opaque_pass_3d", "main_transparent_pass_2d", "tonemapping_upscaling_pass"},
       {"main_opaque_pass_3d", "main_transparent_pass_2d", "tonemapping_upscaling_pass", "upscaling_pass"}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> pictures[3];
    for (int run = 0; run < 3; ++run) {
      // Straight into the window, through the main texture, and without FXAA.
      const bool onto_outputs = run == 0, enabled = run < 2;
      FrameApp frame(render_test::provided_render_plugin(), display);
      render_test::start(*frame.app);
      auto& fxaa_pipeline = frame.rw().resource<quorvel_core_pipeline::fxaa::FxaaPipeline>();
      if (!fxaa_pipeline.onto_outputs) QUORVEL_SKIP_NOT_APPLICABLE() << "the half-float rounding of this device is not known";
      fxaa_pipeline.onto_outputs = onto_outputs;
      const Scene scene = frame.spawn(64, 48, quorvel_color::color::LinearRgba{1, 0, 0, 1}, true,
                                      quorvel_render::view::Msaa::Off, c.with_2d);
      frame.main().entity_mut(scene.camera_3d).insert(std::tuple{checker_sky(frame.main())});
      if (c.with_2d && !c.fxaa_on_2d)
        frame.main().get_mut<camera::Camera>(scene.camera_2d)->clear_color = camera::clear_color::ClearColorConfig::none();
      quorvel_core_pipeline::fxaa::Fxaa fxaa;
      fxaa.enabled = enabled;
      frame.main().entity_mut(c.fxaa_on_2d ? scene.camera_2d : scene.camera_3d).insert(std::tuple{fxaa});
      if (enabled) {
        EXPECT_EQ(frame.passes_of_a_frame(), onto_outputs ? c.direct : c.copied) << c.name;
      }
      const auto& captured = frame.capture_primary_window();
      ASSERT_TRUE(captured) << c.name << ": no screenshot arrived";
      pictures[run] = captured->data;
    }
    EXPECT_TRUE(pictures[0] == pictures[1]) << c.name << ": the picture changed";
    EXPECT_FALSE(pictures[1] == pictures[2]) << c.name << ": FXAA left the picture as it was";
  }
}


// Render world: each view's write-back region, asked once the frame's graph has run (before
// the view targets go).
struct Regions {
  std::map<std::uint32_t, std::optional<quorvel_core_pipeline::idle_view::PixelRect>> by_view;
};

// A 3D camera and three multisampled 2D cameras after it on the window, as the show's
// overlays: each 2D camera, the first too, draws only the square and so writes back only
// around it, and the window gets the bytes of whole write-backs.
TEST_F(CombinedFrameAlone, Overlay2dCamerasWriteBackOnlyAroundTheirSquare) {
  Display* display = shared_display();
  if (!display) QUORVEL_SKIP_MISSING() << "no X display (start Xvfb and set DISPLAY)";
  quorvel_utils::testing::lock_display_for_process();
  using quorvel_core_pipeline::idle_view::PixelRect;
  FrameApp frame(render_test::provided_render_plugin(), display);
  render_test::start(*frame.app);
  const Scene scene = frame.spawn(64, 48, quorvel_color::color::LinearRgba{1, 0.3f, 0, 1}, true, view::Msaa::Sample4);
  std::vector<Entity> cameras_2d{scene.camera_2d};
  frame.main().get_mut<camera::Camera>(scene.camera_2d)->clear_color = camera::clear_color::ClearColorConfig::none();
  for (std::int64_t order : {2, 3}) {
    camera::Camera c;
    c.order = order;
    c.hdr = true;
    c.clear_color = camera::clear_color::ClearColorConfig::none();
    cameras_2d.push_back(
        frame.main().spawn(std::tuple{quorvel_core_pipeline::core_2d::Camera2d{}, c, view::Msaa::Sample4}).id());
  }
  // The square's draw is its scissor, which on lavapipe also takes samples of the pixels just
  // before its edges: a pixel wider on every side, as bounds are.
  quorvel_core_pipeline::core_2d::draw_bounds::add_transparent_2d_bounds(
      frame.rw(), frame.rw().resource<Square2d>().draw_function,
      [](const World& world, Entity, const Transparent2d&) -> std::optional<PixelRect> {
        const Square2d& s = *world.get_resource<Square2d>();
        return PixelRect{s.x - 1, s.y - 1, s.x + s.w + 1, s.y + s.h + 1};
      });
  quorvel_render::renderer::add_after_graph_hook(frame.rw(), [](World& world, gpu::CommandEncoder&) {
    Regions regions;
    for (const auto& camera : world.resource<camera::SortedCameras>().cameras)
      regions.by_view[camera.entity.index()] = quorvel_core_pipeline::idle_view::writeback_region(world, camera.entity);
    world.insert_resource(std::move(regions));
  });
  auto region_of = [&](Entity camera) {
    return frame.rw().resource<Regions>().by_view[frame.main().get<sync_world::RenderEntity>(camera)->id().index()];
  };
  std::vector<std::uint8_t> pictures[2];
  for (const bool whole : {false, true}) {
    if (whole)
      quorvel_core_pipeline::idle_view::add_draw_check(frame.rw(), quorvel_core_pipeline::core_2d::Core2d{}.intern(),
                                                       [](const World&, Entity) { return true; });
    if (auto* captured = frame.main().get_resource_mut<Captured>()) captured->image.reset();
    for (int i = 0; i < 3; ++i) frame.app->update();
    const auto& captured = frame.capture_primary_window();
    ASSERT_TRUE(captured) << "no screenshot arrived";
    pictures[whole] = captured->data;
    for (std::size_t i = 0; i < cameras_2d.size(); ++i) {
      if (whole) {
        EXPECT_FALSE(region_of(cameras_2d[i])) << "2D camera " << i;
      } else {
        EXPECT_EQ(region_of(cameras_2d[i]), (PixelRect{31, 11, 49, 37})) << "2D camera " << i;
      }
    }
  }
  EXPECT_TRUE(pictures[0] == pictures[1]) << "the picture changed";
  // The square shows over the tonemapped 3D picture.
  const quorvel_image::image::Image& image = *frame.main().resource<Captured>().image;
  EXPECT_TRUE(near(pixel(image, 40, 24), Rgb{0, 255, 0}));
  EXPECT_FALSE(near(pixel(image, 4, 4), Rgb{0, 255, 0}));
}

}  // namespace
}  // namespace combined_frame_test_local

QUORVEL_TYPE(combined_frame_test_local::Regions);
