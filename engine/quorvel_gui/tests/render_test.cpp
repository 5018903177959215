// GUI output drawn on lavapipe onto texture views over a known background and read back: filled
// rectangles where their vertices put them, cut by their clip rectangles (scaled by the
// framebuffer scale and clamped to the target), and full-screen fills of premultiplied colours
// that read back as the premultiplied blend, in an sRGB and a plain target.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "gui_render_app.hpp"

namespace render_test_local {
namespace {

using namespace gui_render_test;

class GuiRender : public render_test::RenderAppTest {};

constexpr Rgba8 kBackground{10, 20, 30, 255};
constexpr Rgba8 kRed{255, 0, 0, 255};
constexpr Rgba8 kBlue{0, 0, 255, 255};

TEST_F(GuiRender, RectanglesLandWhereTheirVerticesAndScissorsPutThem) {
  GuiRenderApp p;
  using K = std::uint32_t;
  const K plain = 1, scaled = 2, shifted = 3;
  for (K t : {plain, scaled, shifted}) p.add_target(t, gpu::TextureFormat::Rgba8Unorm);
  const gui::ClipRect everything{-100, -100, 1000, 1000};

  // 1: a red rectangle unclipped, and a blue one cut to its clip rectangle.
  gui::FrameOutput f1 = empty_frame(GuiRenderApp::kW, GuiRenderApp::kH);
  add_rect(f1, 4, 4, 20, 12, kRed, everything);
  add_rect(f1, 24, 2, 60, 30, kBlue, {40, 8, 50, 16});
  // An empty clip rectangle draws nothing.
  add_rect(f1, 0, 20, 16, 30, kRed, {5, 25, 5, 28});
  // 2: logical pixels at framebuffer scale 2: the rectangle and its clip double.
  gui::FrameOutput f2 = empty_frame(GuiRenderApp::kW / 2, GuiRenderApp::kH / 2, 2);
  add_rect(f2, 2, 2, 10, 6, kRed, {0, 0, 6, 100});
  // 3: a display position moves everything, clip rectangles too.
  gui::FrameOutput f3 = empty_frame(GuiRenderApp::kW, GuiRenderApp::kH);
  f3.display_pos_x = 100;
  f3.display_pos_y = 50;
  add_rect(f3, 110, 60, 130, 70, kBlue, {100, 50, 120, 80});

  auto& frames = p.rw().resource<TestFrames>().frames;
  frames = {{plain, f1}, {scaled, f2}, {shifted, f3}};
  for (K t : {plain, scaled, shifted}) p.fill(t, kBackground);
  p.frame();

  struct Case {
    K target;
    std::function<Rgba8(std::uint32_t, std::uint32_t)> want;
  };
  auto in = [](std::uint32_t v, std::uint32_t lo, std::uint32_t hi) { return v >= lo && v < hi; };
  const Case cases[] = {
      {plain,
       [&](auto x, auto y) {
         if (in(x, 4, 20) && in(y, 4, 12)) return kRed;
         if (in(x, 40, 50) && in(y, 8, 16)) return kBlue;
         return kBackground;
       }},
      {scaled, [&](auto x, auto y) { return in(x, 4, 12) && in(y, 4, 12) ? kRed : kBackground; }},
      {shifted, [&](auto x, auto y) { return in(x, 10, 20) && in(y, 10, 20) ? kBlue : kBackground; }},
  };
  for (const Case& c : cases) {
    const std::vector<Rgba8> texels = p.read(c.target);
    int wrong = 0;
    for (std::uint32_t y = 0; y < GuiRenderApp::kH; ++y) {
      for (std::uint32_t x = 0; x < GuiRenderApp::kW; ++x) {
        const Rgba8 got = texels[y * GuiRenderApp::kW + x], want = c.want(x, y);
        if (!near(got, want, 0) && wrong++ < 4) {
          ADD_FAILURE() << "target " << c.target << " at " << x << ", " << y << ": " << text(got) << " want "
                        << text(want);
        }
      }
    }
    EXPECT_EQ(wrong, 0) << "target " << c.target;
  }
  // One pipeline for the one format.
  EXPECT_EQ(p.rw().resource<quorvel_gui::render::SpecializedGuiPipelines>().size(), 1u);
}

double render_srgb_to_linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double render_linear_to_srgb(double c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055; }

TEST_F(GuiRender, AFullScreenFillOfAPremultipliedColourBlendsAsPremultiplied) {
  GuiRenderApp p;
  // The flash's colour, straight (0.9, 0.6, 0.2) at each alpha, handed over premultiplied.
  const double straight[3] = {0.9, 0.6, 0.2};
  const double alphas[] = {1.0, 0.75, 0.5, 0.25, 0.1, 0.0};
  const Rgba8 background{40, 200, 90, 255};
  struct Target {
    std::uint32_t handle;
    gpu::TextureFormat format;
    double alpha;
  };
  std::vector<Target> targets;
  std::uint32_t handle = 1;
  for (gpu::TextureFormat format : {gpu::TextureFormat::Rgba8Unorm, gpu::TextureFormat::Rgba8UnormSrgb}) {
    for (double a : alphas) targets.push_back({handle++, format, a});
  }
  auto& frames = p.rw().resource<TestFrames>().frames;
  for (const Target& t : targets) {
    p.add_target(t.handle, t.format);
    const auto a8 = std::uint8_t(std::lround(t.alpha * 255));
    Rgba8 c{};
    for (int i = 0; i < 3; ++i) c[i] = std::uint8_t(std::lround(straight[i] * t.alpha * 255));
    c[3] = a8;
    gui::FrameOutput f = empty_frame(GuiRenderApp::kW, GuiRenderApp::kH);
    add_rect(f, 0, 0, GuiRenderApp::kW, GuiRenderApp::kH, c, {0, 0, float(GuiRenderApp::kW), float(GuiRenderApp::kH)});
    frames[t.handle] = f;
  }
  for (const Target& t : targets) p.fill(t.handle, background);
  p.frame();

  for (const Target& t : targets) {
    const double a = std::lround(t.alpha * 255) / 255.0;
    Rgba8 want{};
    for (int i = 0; i < 3; ++i) {
      const double c = std::lround(straight[i] * t.alpha * 255) / 255.0;  // premultiplied, as handed over
      const double b = background[i] / 255.0;
      double v;
      if (t.format == gpu::TextureFormat::Rgba8Unorm) {
        v = c + b * (1 - a);
      } else {
        // Blended in linear light; the straight colour is what the sRGB value names.
        const double lin = a > 0 ? render_srgb_to_linear(c / a) * a : 0.0;
        v = render_linear_to_srgb(lin + render_srgb_to_linear(b) * (1 - a));
      }
      want[i] = std::uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    }
    want[3] = std::uint8_t(std::lround((a + (1 - a)) * 255));
    const std::vector<Rgba8> texels = p.read(t.handle);
    for (auto [x, y] : {std::pair{0u, 0u}, {31u, 17u}, {63u, 31u}}) {
      const Rgba8 got = texels[y * GuiRenderApp::kW + x];
      EXPECT_TRUE(near(got, want, 2)) << (t.format == gpu::TextureFormat::Rgba8Unorm ? "unorm" : "srgb") << " alpha "
                                      << t.alpha << " at " << x << ", " << y << ": " << text(got) << " want "
                                      << text(want);
    }
  }
  EXPECT_EQ(p.rw().resource<quorvel_gui::render::SpecializedGuiPipelines>().size(), 2u);
}

}  // namespace
}  // namespace render_test_local
