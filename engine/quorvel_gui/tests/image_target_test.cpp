// Contexts whose GUI draws onto texture views and an image asset, through the whole path: the frame around
// `Update`, extraction, the atlas upload and the pass. The flash's full-screen fill of a
// premultiplied colour at several alphas reads back as the premultiplied blend over the
// background, and a painter's filled rectangle lands where the painter says, cut to its rectangle.
#include <gtest/gtest.h>

#include <cmath>

#include "gui_render_app.hpp"

namespace image_target_test_local {
namespace {

using namespace gui_render_test;

class GuiImageTarget : public render_test::RenderAppTest {};

double srgb_to_linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double linear_to_srgb(double c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055; }

// The stored bytes of premultiplied `c` blended over `background` in the target's format.
Rgba8 premultiplied_over(Rgba8 c, Rgba8 background, bool srgb) {
  const double a = c[3] / 255.0;
  Rgba8 out{};
  for (int i = 0; i < 3; ++i) {
    const double s = c[i] / 255.0, b = background[i] / 255.0;
    const double v = srgb ? linear_to_srgb((a > 0 ? srgb_to_linear(s / a) * a : 0.0) + srgb_to_linear(b) * (1 - a))
                          : s + b * (1 - a);
    out[i] = std::uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255));
  }
  out[3] = 255;
  return out;
}

TEST_F(GuiImageTarget, TheFlashFillReadsBackAsThePremultipliedColourOverTheBackground) {
  GuiRenderApp p;
  const Rgba8 background{200, 40, 120, 255};
  struct Target {
    std::uint32_t handle;
    bool srgb;
    gui::Color32 colour;
  };
  std::vector<Target> targets;
  std::uint32_t handle = 1;
  for (bool srgb : {false, true}) {
    for (std::uint8_t a : {255, 191, 128, 64, 13, 0}) {
      targets.push_back({handle++, srgb, gui::Color32::unmultiplied(250, 245, 230, a)});
    }
  }
  for (const Target& t : targets) {
    const gui::Color32 colour = t.colour;
    p.gui_target(t.handle, t.srgb ? gpu::TextureFormat::Rgba8UnormSrgb : gpu::TextureFormat::Rgba8Unorm,
                 [colour](gui::Ui& ui) { ui.fill_screen("flash", colour); });
  }
  // The first frame sizes the contexts to their targets; the second draws at that size.
  p.frame();
  for (const Target& t : targets) p.fill(t.handle, background);
  p.frame();
  for (const Target& t : targets) {
    const Rgba8 want = premultiplied_over({t.colour.r, t.colour.g, t.colour.b, t.colour.a}, background, t.srgb);
    const std::vector<Rgba8> texels = p.read(t.handle);
    int wrong = 0;
    for (std::size_t i = 0; i < texels.size(); ++i) {
      if (!near(texels[i], want, 2) && wrong++ < 2) {
        ADD_FAILURE() << (t.srgb ? "srgb" : "unorm") << " alpha " << int(t.colour.a) << " at " << i % GuiRenderApp::kW
                      << ", " << i / GuiRenderApp::kW << ": " << text(texels[i]) << " want " << text(want);
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(GuiImageTarget, AnImageAssetTargetGetsTheGuiDrawnIntoItsTexture) {
  GuiRenderApp p;
  const std::uint8_t background[4] = {200, 40, 120, 255};
  quorvel_image::image::Image image = quorvel_image::image::Image::new_fill(
      {GuiRenderApp::kW, GuiRenderApp::kH, 1}, gpu::TextureDimension::D2, background, gpu::TextureFormat::Rgba8Unorm,
      quorvel_asset::render_asset::RenderAssetUsages::all());
  image.texture_descriptor.usage =
      image.texture_descriptor.usage | gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC;
  auto handle = p.app->world().resource<quorvel_asset::Assets<quorvel_image::image::Image>>().add(std::move(image));
  const gui::Color32 colour = gui::Color32::unmultiplied(0, 200, 100, 128);
  const Entity e = p.app->world().spawn(std::tuple{quorvel_gui::GuiRenderToImage{handle}}).id();
  p.app->world().resource<DrawPlan>().plans[e] = [colour](gui::Ui& ui) { ui.fill_screen("flash", colour); };
  // The first frame uploads the image and sizes the context; the second draws over the
  // background again.
  p.frame();
  const auto& images =
      p.rw().resource<quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>>();
  const auto* gpu_image = images.get(handle.id());
  ASSERT_NE(gpu_image, nullptr);
  std::vector<std::byte> bytes(GuiRenderApp::kW * GuiRenderApp::kH * 4);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::byte(background[i % 4]);
  p.rw().resource<quorvel_render::renderer::RenderQueue>().gpu().write_texture(
      {gpu_image->texture.gpu(), 0, {0, 0, 0}}, bytes, {0, GuiRenderApp::kW * 4, GuiRenderApp::kH},
      {GuiRenderApp::kW, GuiRenderApp::kH, 1});
  p.frame();
  EXPECT_EQ(p.app->world().get<quorvel_gui::GuiContext>(e)->get().last_output().display_width, float(GuiRenderApp::kW));
  const Rgba8 want = premultiplied_over({colour.r, colour.g, colour.b, colour.a}, {200, 40, 120, 255}, false);
  const std::vector<Rgba8> texels = p.read_texture(gpu_image->texture.gpu());
  for (std::size_t i : {std::size_t(0), texels.size() / 2, texels.size() - 1}) {
    EXPECT_TRUE(near(texels[i], want, 2)) << i << ": " << text(texels[i]) << " want " << text(want);
  }
}

struct Painted {
  gui::Rect painter;
};

TEST_F(GuiImageTarget, APaintersFilledRectangleLandsWhereItSaysCutToThePainter) {
  GuiRenderApp p;
  auto painted = std::make_shared<Painted>();
  const gui::Color32 green = gui::Color32::rgb(0, 255, 0), clear = gui::Color32::premultiplied(0, 0, 0, 0);
  p.gui_target(1, gpu::TextureFormat::Rgba8Unorm, [painted, green, clear](gui::Ui& ui) {
    // A window without background at the top-left corner, and a painter 12 high in it.
    gui::WindowOptions options;
    options.id = "paint";
    options.default_pos = {0, 0};
    options.has_default_pos = true;
    options.default_size = {64, 64};
    ui.window("paint", options, [&](gui::Ui& ui) {
      gui::Painter painter = ui.painter(12);
      painted->painter = painter.rect();
      const gui::Rect r = painter.rect();
      // Reaches past the painter on the right and below: only the part inside it shows.
      painter.rect_filled({{r.min.x + 2, r.min.y + 2}, {r.max.x + 40, r.max.y + 40}}, 0, green);
    });
    (void)clear;
  });
  p.frame();
  p.fill(1, {0, 0, 0, 255});
  p.frame();
  const gui::Rect r = painted->painter;
  ASSERT_GT(r.width(), 4);
  ASSERT_GT(r.height(), 4);
  const std::vector<Rgba8> texels = p.read(1);
  auto at = [&](int x, int y) { return texels[std::size_t(y) * GuiRenderApp::kW + std::size_t(x)]; };
  const Rgba8 g{0, 255, 0, 255};
  const int x0 = int(r.min.x) + 2, y0 = int(r.min.y) + 2, x1 = int(r.max.x), y1 = int(r.max.y);
  EXPECT_TRUE(near(at(x0, y0), g, 0)) << text(at(x0, y0));
  EXPECT_TRUE(near(at(x1 - 1, y1 - 1), g, 0)) << text(at(x1 - 1, y1 - 1));
  EXPECT_TRUE(near(at((x0 + x1) / 2, (y0 + y1) / 2), g, 0));
  // Outside the rectangle or the painter: not green.
  for (auto [x, y] : {std::pair{x0 - 1, y0}, {x0, y0 - 1}, {x0 + 1, y1}, {x1 - 1, y1 + 1}}) {
    if (x < 0 || y < 0 || x >= int(GuiRenderApp::kW) || y >= int(GuiRenderApp::kH)) continue;
    EXPECT_FALSE(near(at(x, y), g, 8)) << x << ", " << y << ": " << text(at(x, y));
  }
}

}  // namespace
}  // namespace image_target_test_local
