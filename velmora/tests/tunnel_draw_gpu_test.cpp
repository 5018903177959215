// The tunnel and checkerboard materials drawn through their material plugins and the core 3D
// graph on lavapipe, their shaders loaded from the show's assets, on a quad facing the camera
// whose texture coordinates run from (0, 0) at its top left to (1, 1) at its bottom right; read
// back at texels against the shaders evaluated on the CPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "quorvel_pbr/material_plugin.hpp"
#include "quorvel_pbr/tests/offscreen_draw_support.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "velmora/src/scene3d/tunel_material.hpp"
#include "velmora/tests/support.hpp"

namespace velmora_test {
namespace {

using offscreen_draw::Rgba;
using quorvel_image::image::Image;
using quorvel_math::Vec3;
using quorvel_pbr::material::MaterialPlugin;
using quorvel_pbr::material::MeshMaterial3d;
using quorvel_render::mesh::Mesh3d;
using quorvel_transform::components::transform::Transform;
using velmora::scene3d::tunel::CheckerboardMaterial;
using velmora::scene3d::tunel::TunnelMaterial;

constexpr std::uint32_t kSize = 32;
constexpr float kDepth = 5.0f;
constexpr float kHalf = 2.0f;

// The quad's texture coordinates at the centre of texel (x, y).
std::array<float, 2> uv_at(float x, float y) {
  const Vec3 p = offscreen_draw::on_plane(x, y, kSize, kDepth);
  return {(p.x + kHalf) / (2 * kHalf), (kHalf - p.y) / (2 * kHalf)};
}
float fract(float v) { return v - std::floor(v); }

// Texels well inside the quad, every third one.
std::vector<std::uint32_t> inside() {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 2; i < kSize - 2; i += 3) out.push_back(i);
  return out;
}

quorvel_image::image::ImageSampler nearest() {
  quorvel_image::image::ImageSamplerDescriptor d;  // nearest filters, clamped
  return quorvel_image::image::ImageSampler::from_descriptor(d);
}

class TunnelDraw : public offscreen_draw::OffscreenDraw {
 protected:
  void SetUp() override {
    OffscreenDraw::SetUp();
    start_app(kSize, [](quorvel_app::App& a) {
      a.add_plugins(MaterialPlugin<TunnelMaterial>{true, true});
      a.add_plugins(MaterialPlugin<CheckerboardMaterial>{true, true});
    }, source_path("assets").string());
  }
  template <class M>
  std::vector<std::uint8_t> draw(const M& material) {
    const auto e = app.world()
                       .spawn(std::tuple{Mesh3d{add(offscreen_draw::facing_quad(kHalf))}, MeshMaterial3d<M>{add(material)},
                                         Transform::from_translation({0, 0, -kDepth})})
                       .id();
    // The shaders come from files: wait until the quad shows.
    const auto pixels = frame_when([&](const std::vector<std::uint8_t>& p) {
      const Rgba c = texel(p, kSize / 2, kSize / 2);
      return c[0] + c[1] + c[2] > 0;
    });
    app.world().despawn(e);
    return pixels;
  }
};

// Four columns, red, green, blue and white, one texel tall.
Image columns() {
  const std::vector<std::uint8_t> texels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  Image image = Image::new_image({4, 1, 1}, gpu::TextureDimension::D2, texels, gpu::TextureFormat::Rgba8UnormSrgb,
                                 quorvel_asset::render_asset::RenderAssetUsages::all());
  image.sampler = nearest();
  return image;
}
const Rgba kColumnColours[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};

TEST_F(TunnelDraw, TheTextureScrollsAndTurnsWithoutBoundAndWrapsItself) {
  const auto texture = add(columns());
  struct Case {
    const char* name;
    float offset_u, rotation;
  };
  const Case cases[] = {
      {"at rest", 0.0f, 0.0f},          {"a quarter on", 0.25f, 0.0f},  {"a quarter back", -0.25f, 0.0f},
      {"far along", 1000.375f, 0.0f}, {"half a turn", 0.0f, float(M_PI)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TunnelMaterial m;
    m.texture = texture;
    m.uv_offset = {c.offset_u, 0.0f};
    m.uv_rotation = c.rotation;
    m.emissive_strength = 1.0f;
    m.fade_start = 10.0f;
    const auto pixels = draw(m);
    int checked = 0;
    for (std::uint32_t x : inside()) {
      const float u = uv_at(float(x), kSize / 2.0f)[0];
      const float turned = c.rotation == 0.0f ? u : 1.0f - u;
      const float s = fract(turned + c.offset_u) * 4.0f;
      if (std::abs(s - std::round(s)) < 0.15f) continue;  // on a column's edge
      ++checked;
      const Rgba got = texel(pixels, x, kSize / 2);
      const Rgba want = kColumnColours[int(std::floor(s)) % 4];
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1) << "texel " << x << " channel " << k;
    }
    EXPECT_GE(checked, 6);
  }
}

// Every mip level its own colour, the texture magnified: a shader that sampled the wrapped
// coordinates with their own gradients would take the smallest level along the texels where
// they jump back by one, and draw a seam of another colour there.
TEST_F(TunnelDraw, TheWrapLeavesNoSeam) {
  std::vector<std::uint8_t> data;
  const std::uint8_t colours[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
  for (std::uint32_t level = 0, side = 8; level < 4; ++level, side /= 2)
    for (std::uint32_t t = 0; t < side * side; ++t) data.insert(data.end(), colours[level], colours[level] + 4);
  Image image = Image::new_image({8, 8, 1}, gpu::TextureDimension::D2, {}, gpu::TextureFormat::Rgba8UnormSrgb,
                                 quorvel_asset::render_asset::RenderAssetUsages::all());
  image.texture_descriptor.mip_level_count = 4;
  image.data = data;
  image.sampler = nearest();
  TunnelMaterial m;
  m.texture = add(std::move(image));
  m.emissive_strength = 1.0f;
  m.fade_start = 10.0f;
  // Offsets that put the wrap inside a 2x2 block of texels, where the gradients are taken:
  // between texels 8 and 9, 16 and 17, 24 and 25, along both axes.
  for (float at : {8.5f, 16.5f, 24.5f}) {
    const float offset = 3.0f - uv_at(at, at)[0];
    SCOPED_TRACE(offset);
    m.uv_offset = {offset, offset};
    const auto pixels = draw(m);
    for (std::uint32_t y : {4u, 11u, 16u, 23u}) {
      for (std::uint32_t x = 2; x < kSize - 2; ++x) {
        EXPECT_EQ(texel(pixels, x, y), (Rgba{255, 0, 0, 255})) << "texel " << x << "," << y;
      }
    }
  }
}

// Without a texture the white fallback image is sampled: the base colour times the emissive
// strength, fading out linearly along v from fade_start over fade_length.
TEST_F(TunnelDraw, TheEmissionFadesAlongTheTube) {
  TunnelMaterial m;
  m.base_color = {0.5f, 0.8f, 0.25f, 1.0f};
  m.emissive_strength = 1.2f;
  m.fade_start = 0.25f;
  m.fade_length = 0.5f;
  const auto pixels = draw(m);
  for (std::uint32_t y : inside()) {
    const float v = uv_at(kSize / 2.0f, float(y))[1];
    const float fade = 1.0f - std::clamp((v - m.fade_start) / m.fade_length, 0.0f, 1.0f);
    const float strength = m.emissive_strength * fade;
    const Rgba want{offscreen_draw::to_srgb8(m.base_color.x * strength), offscreen_draw::to_srgb8(m.base_color.y * strength),
                    offscreen_draw::to_srgb8(m.base_color.z * strength), 255};
    const Rgba got = texel(pixels, kSize / 2, y);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 2) << "texel row " << y << " channel " << k;
  }
}

TEST_F(TunnelDraw, TheCheckerboardHasScaleSquaresPerUnit) {
  for (float scale : {1.0f, 4.0f, 2.5f}) {
    SCOPED_TRACE(scale);
    CheckerboardMaterial m;
    m.scale = scale;
    const auto pixels = draw(m);
    int checked = 0, light = 0;
    for (std::uint32_t y : inside()) {
      for (std::uint32_t x : inside()) {
        const auto uv = uv_at(float(x), float(y));
        const float cu = uv[0] * scale, cv = uv[1] * scale;
        // Half a texel of the quad is 1/62 of a unit.
        const float margin = scale / 62.0f + 0.01f;
        if (std::abs(cu - std::round(cu)) < margin || std::abs(cv - std::round(cv)) < margin) continue;
        ++checked;
        const bool odd = (int(std::floor(cu)) + int(std::floor(cv))) % 2 != 0;
        light += odd ? 0 : 1;
        const int want = offscreen_draw::to_srgb8(odd ? 0.1f : 0.9f);
        const Rgba got = texel(pixels, x, y);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want, 1) << "texel " << x << "," << y << " channel " << k;
      }
    }
    EXPECT_GE(checked, 40);
    if (scale > 1.0f) {
      EXPECT_GT(light, 0) << "both colours are seen";
    }
  }
}

}  // namespace
}  // namespace velmora_test
