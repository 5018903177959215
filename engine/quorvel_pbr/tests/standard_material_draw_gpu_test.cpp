// Standard-material quads drawn through PbrPlugin's material road and the core 3D graph on
// lavapipe, their centre texel read back for a table of materials: unlit, emissive, masked and
// blended ones exactly, lit ones against the CPU model of the lighting under one directional
// light. The camera at the origin looks down -z at a quad at z = -5 facing it, so at the centre
// the normal, the view and the light direction are all +z.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mesh_view_inputs.hpp"
#include "pbr_lighting_reference.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/quorvel_core_pipeline.hpp"
#include "quorvel_core_pipeline/tests/core_3d_app.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_pbr/light/ambient_light.hpp"
#include "quorvel_pbr/light/directional_light.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/quorvel_pbr.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_transform/plugins.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace standard_material_draw_gpu_test {
namespace {

using quorvel_ecs::Entity;
using quorvel_mesh::mesh::Mesh;
using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_render::alpha::AlphaMode;
using quorvel_transform::components::transform::Transform;
using Rgba = std::array<int, 4>;
constexpr std::uint32_t kSize = 16;
constexpr float kIlluminance = 0.6f;  // with exposure 1/1.2 (EV100 0), a light colour of 0.5

Mesh facing_quad() {
  Mesh mesh(gpu::PrimitiveTopology::TriangleList, quorvel_asset::render_asset::RenderAssetUsages::all());
  using quorvel_mesh::vertex::VertexAttributeValues;
  mesh.insert_attribute(Mesh::ATTRIBUTE_POSITION,
                        VertexAttributeValues::Float32x3({{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 0}}));
  mesh.insert_attribute(Mesh::ATTRIBUTE_NORMAL,
                        VertexAttributeValues::Float32x3({{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}}));
  mesh.insert_attribute(Mesh::ATTRIBUTE_UV_0, VertexAttributeValues::Float32x2({{0, 1}, {1, 1}, {1, 0}, {0, 0}}));
  mesh.insert_indices(quorvel_mesh::index::Indices::U32({0, 1, 2, 0, 2, 3}));
  return mesh;
}

int to_srgb8(float linear) {
  const float c = std::clamp(linear, 0.0f, 1.0f);
  const float s = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
  return int(std::lround(s * 255.0f));
}

class StandardMaterialDraw : public core3d_test::Core3dAppTest {
 protected:
  void SetUp() override {
    Core3dAppTest::SetUp();
    shader_gpu::install_ir_translator();
    core3d_test::add_core_3d(app, false);
    app.add_plugins(quorvel_core_pipeline::CorePipelinePlugin{});
    app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
    app.add_plugins(quorvel_pbr::PbrPlugin{});
    app.insert_resource(quorvel_pbr::light::ambient_light::AmbientLight{
        quorvel_color::Color(quorvel_color::LinearRgba{1, 1, 1, 1}), 0.0f});
    core3d_test::start(app);
    mesh_view_inputs::insert(rw());
    output = core3d_test::spawn_offscreen_camera(app, kSize).output;
    quorvel_pbr::light::directional_light::DirectionalLight sun;
    sun.illuminance = kIlluminance;
    app.world().spawn(std::tuple{sun, Transform{}});
    quad = app.world().resource<quorvel_asset::Assets<Mesh>>().add(facing_quad());
  }
  quorvel_ecs::World& rw() { return app.require_sub_app(quorvel_render::RenderApp{}).world(); }

  // The centre texel with the quad drawn in `material`, or in the default handle's material.
  Rgba centre(std::optional<StandardMaterial> material) {
    quorvel_asset::Handle<StandardMaterial> handle;
    if (material) handle = app.world().resource<quorvel_asset::Assets<StandardMaterial>>().add(*material);
    const Entity e = app.world()
                         .spawn(std::tuple{quorvel_render::mesh::Mesh3d{quad},
                                           quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{handle},
                                           Transform::from_translation({0, 0, -5})})
                         .id();
    for (int i = 0; i < 4; ++i) app.update();
    const auto p = core3d_test::read_texture(output.gpu(), kSize, kSize);
    app.world().despawn(e);
    const std::size_t i = ((kSize / 2) * kSize + kSize / 2) * 4;
    return {p[i], p[i + 1], p[i + 2], p[i + 3]};
  }

  quorvel_app::App app;
  quorvel_render::render_resource::Texture output;
  quorvel_asset::Handle<Mesh> quad;
};

StandardMaterial unlit(float r, float g, float b, float a, AlphaMode mode) {
  StandardMaterial m;
  m.base_color = quorvel_color::Color(quorvel_color::LinearRgba{r, g, b, a});
  m.unlit = true;
  m.alpha_mode = mode;
  return m;
}

TEST_F(StandardMaterialDraw, UnlitEmissiveMaskedAndBlendedMaterials) {
  // Black metal reflects nothing of the light, so only the emission is seen.
  StandardMaterial glow;
  glow.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0, 0, 0, 1});
  glow.metallic = 1.0f;
  glow.emissive = {0.5f, 0.0f, 0.0f, 1.0f};
  struct Case {
    const char* name;
    StandardMaterial material;
    Rgba expected;
  };
  const std::vector<Case> cases = {
      {"unlit red", unlit(1, 0, 0, 1, AlphaMode::Opaque()), {255, 0, 0, 255}},
      {"unlit blended at half alpha over black", unlit(1, 0, 0, 0.5f, AlphaMode::Blend()), {to_srgb8(0.5f), 0, 0, 255}},
      {"masked below its cutoff", unlit(0, 1, 0, 0.25f, AlphaMode::Mask(0.5f)), {0, 0, 0, 255}},
      {"masked above its cutoff", unlit(0, 1, 0, 0.75f, AlphaMode::Mask(0.5f)), {0, 255, 0, 255}},
      {"emissive only", glow, {to_srgb8(0.5f), 0, 0, 255}},
  };
  for (const Case& c : cases) {
    const Rgba got = centre(c.material);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.expected[k], 1) << c.name << " channel " << k;
  }
}

TEST_F(StandardMaterialDraw, LitMaterialsMatchTheCpuModel) {
  namespace ref = pbr_lighting_reference;
  struct Case {
    const char* name;
    ref::Vec3 base;
    float metallic, roughness;
  };
  const Case cases[] = {
      {"rough white dielectric", {1, 1, 1}, 0.0f, 1.0f},
      {"smooth orange dielectric", {0.9f, 0.4f, 0.1f}, 0.0f, 0.3f},
      {"rough gold-ish metal", {0.9f, 0.6f, 0.3f}, 1.0f, 0.6f},
      {"the default handle's pink", {1.0f, 0.0f, 0.21404114f}, 0.0f, 0.5f},
  };
  // The centre texel (8, 8) of 16 samples the quad at NDC (1/16, -1/16): with a vertical field
  // of view of pi/4 that is (t, -t, -5) with t = 5 tan(pi/8) / 16.
  const float t = 5.0f * std::tan(float(M_PI) / 8.0f) / 16.0f;
  const float exposure = 1.0f / 1.2f;
  for (const Case& c : cases) {
    StandardMaterial m;
    m.base_color = quorvel_color::Color(quorvel_color::LinearRgba{c.base.x, c.base.y, c.base.z, 1});
    m.metallic = c.metallic;
    m.perceptual_roughness = c.roughness;
    ref::Surface s;
    s.P = {t, -t, -5};
    s.N = {0, 0, 1};
    s.V = ref::Vec3{-t, t, 5}.normalize();
    s.base_color = c.base;
    s.metallic = c.metallic;
    s.perceptual_roughness = c.roughness;
    const ref::Vec3 lit = ref::directional_light(s, {{0, 0, 1}, ref::splat(kIlluminance)}) * exposure;
    const Rgba expected{to_srgb8(lit.x), to_srgb8(lit.y), to_srgb8(lit.z), 255};
    const bool pink = std::string_view(c.name) == "the default handle's pink";
    const Rgba got = centre(pink ? std::nullopt : std::optional<StandardMaterial>(m));
    // Two 8-bit steps: sRGB rounding on either side.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], expected[k], 2) << c.name << " channel " << k;
  }
}

// A base colour image that arrives late: the material waits unprepared (nothing drawn), then
// draws with the image the frame after it is on the GPU.
TEST_F(StandardMaterialDraw, AMaterialWaitsForItsTextureThenDrawsWithIt) {
  using quorvel_image::image::Image;
  const quorvel_asset::id::AssetId<Image> id(quorvel_asset::id::Uuid::from_u128(0x7e57, 1));
  StandardMaterial m = unlit(1, 1, 1, 1, AlphaMode::Opaque());
  m.base_color_texture = quorvel_asset::Handle<Image>::weak(id);
  const auto handle = app.world().resource<quorvel_asset::Assets<StandardMaterial>>().add(m);
  app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{quad},
                               quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{handle},
                               Transform::from_translation({0, 0, -5})});
  for (int i = 0; i < 3; ++i) app.update();
  auto p = core3d_test::read_texture(output.gpu(), kSize, kSize);
  const std::size_t c = ((kSize / 2) * kSize + kSize / 2) * 4;
  EXPECT_EQ((Rgba{p[c], p[c + 1], p[c + 2], p[c + 3]}), (Rgba{0, 0, 0, 255})) << "waiting";
  const std::uint8_t blue[4] = {0, 0, 255, 255};
  app.world().resource<quorvel_asset::Assets<Image>>().insert(
      id, Image::new_fill({1, 1, 1}, gpu::TextureDimension::D2, blue, gpu::TextureFormat::Rgba8UnormSrgb,
                          quorvel_asset::render_asset::RenderAssetUsages::all()));
  for (int i = 0; i < 3; ++i) app.update();
  p = core3d_test::read_texture(output.gpu(), kSize, kSize);
  EXPECT_EQ((Rgba{p[c], p[c + 1], p[c + 2], p[c + 3]}), (Rgba{0, 0, 255, 255})) << "drawn with the image";
}

}  // namespace
}  // namespace standard_material_draw_gpu_test
