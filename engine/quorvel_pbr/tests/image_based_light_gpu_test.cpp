// Image-based light on lavapipe: a sphere lit only by a camera's environment map, then also by
// an irradiance volume around it, read back at a few pixels and compared with a CPU model.
// The environment's radiance is linear in the direction, L(w) = a + b.w per channel; the
// diffuse cube map holds its cosine-weighted irradiance over pi in closed form, while the
// expected values integrate L over the hemisphere of each pixel's normal numerically. The
// specular map is one constant colour, so only the split-sum weights shape it. The volume is
// one cell: its ambient cube holds the integrated irradiance along the six axes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lit_scene_support.hpp"
#include "pbr_lighting_reference.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/quorvel_core_pipeline.hpp"
#include "quorvel_core_pipeline/tests/core_3d_app.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_pbr/light/ambient_light.hpp"
#include "quorvel_pbr/light_probe/light_probe.hpp"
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

namespace image_based_light_gpu_test {
namespace {

namespace ref = pbr_lighting_reference;
using quorvel_image::image::Image;
using quorvel_mesh::mesh::Mesh;
using quorvel_transform::components::transform::Transform;
using ref::Vec3;
constexpr std::uint32_t kSize = 32;
constexpr std::uint32_t kFace = 32;
constexpr float kSpecular = 0.2f;
const Vec3 kCentre{0, 0, -4};

// L(w) = a + b.w, per channel.
constexpr std::array<float, 3> kA = {0.5f, 0.45f, 0.4f};
const std::array<Vec3, 3> kB = {Vec3{0.35f, 0.1f, 0.0f}, Vec3{0.0f, 0.3f, -0.1f}, Vec3{0.1f, 0.0f, 0.3f}};

Vec3 closed_form_irradiance_over_pi(Vec3 n) {
  return {kA[0] + 2.0f / 3.0f * kB[0].dot(n), kA[1] + 2.0f / 3.0f * kB[1].dot(n), kA[2] + 2.0f / 3.0f * kB[2].dot(n)};
}

// (1 / pi) times the integral of L(w) (n.w) over the hemisphere around n, by the midpoint rule.
Vec3 integrated_irradiance_over_pi(Vec3 n) {
  const Vec3 helper = std::abs(n.x) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  const Vec3 t = helper.cross(n).normalize();
  const Vec3 s = n.cross(t);
  constexpr int kTheta = 96, kPhi = 192;
  double sum[3] = {0, 0, 0};
  for (int i = 0; i < kTheta; ++i) {
    const double theta = (i + 0.5) * (M_PI / 2) / kTheta;
    const double weight = std::cos(theta) * std::sin(theta) * (M_PI / 2 / kTheta) * (2 * M_PI / kPhi);
    for (int j = 0; j < kPhi; ++j) {
      const double phi = (j + 0.5) * 2 * M_PI / kPhi;
      const Vec3 w = t * float(std::sin(theta) * std::cos(phi)) + s * float(std::sin(theta) * std::sin(phi)) +
                     n * float(std::cos(theta));
      for (int c = 0; c < 3; ++c) sum[c] += (kA[c] + kB[c].dot(w)) * weight;
    }
  }
  return {float(sum[0] / M_PI), float(sum[1] / M_PI), float(sum[2] / M_PI)};
}

std::uint16_t half(float f) {
  std::uint32_t x;
  std::memcpy(&x, &f, 4);
  const std::uint32_t sign = (x >> 16) & 0x8000u;
  const int exponent = int((x >> 23) & 0xff) - 127 + 15;
  if (f == 0.0f || exponent <= 0) return std::uint16_t(sign);
  const std::uint32_t mantissa = x & 0x7fffffu;
  // Round to nearest on the dropped 13 bits.
  std::uint32_t h = sign | (std::uint32_t(exponent) << 10) | (mantissa >> 13);
  if (mantissa & 0x1000u) ++h;
  return std::uint16_t(h);
}

void push_rgba16f(std::vector<std::uint8_t>& out, Vec3 c) {
  for (float v : {c.x, c.y, c.z, 1.0f}) {
    const std::uint16_t h = half(v);
    out.push_back(std::uint8_t(h & 0xff));
    out.push_back(std::uint8_t(h >> 8));
  }
}

quorvel_image::image::ImageSampler linear_sampler() {
  quorvel_image::image::ImageSamplerDescriptor d;
  d.mag_filter = d.min_filter = quorvel_image::image::ImageFilterMode::Linear;
  return {d};
}

// The six faces +X, -X, +Y, -Y, +Z, -Z; the texel along cube direction c holds the value of
// world direction (c.x, c.y, -c.z), as cube maps are left-handed.
Image cube_image(auto value_of_world_direction) {
  std::vector<std::uint8_t> texels;
  for (int face = 0; face < 6; ++face) {
    for (std::uint32_t y = 0; y < kFace; ++y) {
      for (std::uint32_t x = 0; x < kFace; ++x) {
        const float s = 2.0f * (x + 0.5f) / kFace - 1.0f, t = 2.0f * (y + 0.5f) / kFace - 1.0f;
        const Vec3 cube[6] = {{1, -t, -s}, {-1, -t, s}, {s, 1, t}, {s, -1, -t}, {s, -t, 1}, {-s, -t, -1}};
        const Vec3 c = cube[face].normalize();
        push_rgba16f(texels, value_of_world_direction(Vec3{c.x, c.y, -c.z}));
      }
    }
  }
  Image image = Image::new_image({kFace, kFace, 6}, gpu::TextureDimension::D2, std::move(texels),
                                 gpu::TextureFormat::Rgba16Float, quorvel_asset::render_asset::RenderAssetUsages::all());
  gpu::TextureViewDescriptor view;
  view.dimension = gpu::TextureViewDimension::Cube;
  image.texture_view_descriptor = view;
  image.sampler = linear_sampler();
  return image;
}

// One cell: slices X, Y, Z; row 0 the light from the positive axis, row 1 from the negative.
Image ambient_cube_image() {
  std::vector<std::uint8_t> texels;
  const Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (const Vec3& axis : axes) {
    push_rgba16f(texels, integrated_irradiance_over_pi(axis));
    push_rgba16f(texels, integrated_irradiance_over_pi(axis * -1.0f));
  }
  Image image = Image::new_image({1, 2, 3}, gpu::TextureDimension::D3, std::move(texels), gpu::TextureFormat::Rgba16Float,
                                 quorvel_asset::render_asset::RenderAssetUsages::all());
  image.sampler = linear_sampler();
  return image;
}

Mesh uv_sphere(int sectors, int stacks) {
  std::vector<std::array<float, 3>> positions, normals;
  std::vector<std::array<float, 2>> uvs;
  for (int i = 0; i <= stacks; ++i) {
    const float v = float(i) / stacks, theta = v * float(M_PI);
    for (int j = 0; j <= sectors; ++j) {
      const float u = float(j) / sectors, phi = u * 2.0f * float(M_PI);
      const std::array<float, 3> p{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
      positions.push_back(p);
      normals.push_back(p);
      uvs.push_back({u, v});
    }
  }
  std::vector<std::uint32_t> indices;
  for (int i = 0; i < stacks; ++i) {
    for (int j = 0; j < sectors; ++j) {
      const std::uint32_t a = i * (sectors + 1) + j, b = a + sectors + 1;
      indices.insert(indices.end(), {a, a + 1, b, a + 1, b + 1, b});
    }
  }
  Mesh mesh(gpu::PrimitiveTopology::TriangleList, quorvel_asset::render_asset::RenderAssetUsages::all());
  using quorvel_mesh::vertex::VertexAttributeValues;
  mesh.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3(std::move(positions)));
  mesh.insert_attribute(Mesh::ATTRIBUTE_NORMAL, VertexAttributeValues::Float32x3(std::move(normals)));
  mesh.insert_attribute(Mesh::ATTRIBUTE_UV_0, VertexAttributeValues::Float32x2(std::move(uvs)));
  mesh.insert_indices(quorvel_mesh::index::Indices::U32(std::move(indices)));
  return mesh;
}

using lit_scene_support::to_srgb8;

struct Hit {
  Vec3 P, N, V;
};
// The sphere point seen through the centre of pixel (x, y), for a vertical field of view of pi/4.
Hit hit_at(std::uint32_t x, std::uint32_t y) {
  const float k = std::tan(float(M_PI) / 8.0f);
  const Vec3 d = Vec3{((x + 0.5f) / (kSize / 2.0f) - 1.0f) * k, (1.0f - (y + 0.5f) / (kSize / 2.0f)) * k, -1}.normalize();
  const float b = d.dot(kCentre), c = kCentre.dot(kCentre) - 1.0f;
  const float t = b - std::sqrt(b * b - c);
  const Vec3 P = d * t;
  return {P, (P - kCentre).normalize(), d * -1.0f};
}

class ImageBasedLightGpu : public core3d_test::Core3dAppTest {
 protected:
  void SetUp() override {
    Core3dAppTest::SetUp();
    scene.start(kSize, kSize);

    auto& images = app.world().resource<quorvel_asset::Assets<Image>>();
    quorvel_pbr::light_probe::EnvironmentMapLight environment;
    environment.diffuse_map = images.add(cube_image(closed_form_irradiance_over_pi));
    environment.specular_map = images.add(cube_image([](Vec3) { return ref::splat(kSpecular); }));
    environment.intensity = 1.0f;
    app.world().entity_mut(scene.spawn_camera()).insert(std::tuple{environment});

    quorvel_pbr::pbr_material::StandardMaterial m;
    m.base_color = quorvel_color::Color(quorvel_color::LinearRgba{kBase, kBase, kBase, 1});
    m.perceptual_roughness = kRoughness;
    m.metallic = 0.0f;
    const auto material = app.world().resource<quorvel_asset::Assets<quorvel_pbr::pbr_material::StandardMaterial>>().add(m);
    const auto sphere = app.world().resource<quorvel_asset::Assets<Mesh>>().add(uv_sphere(128, 64));
    app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{sphere},
                                 quorvel_pbr::material::MeshMaterial3d<quorvel_pbr::pbr_material::StandardMaterial>{material},
                                 Transform::from_translation(kCentre)});
  }

  std::vector<std::uint8_t> frame() {
    for (int i = 0; i < 5; ++i) app.update();
    return scene.read();
  }

  // The CPU shading at a hit: the environment map's split sum, with the diffuse light taken
  // from the ambient cube instead when a volume surrounds the sphere.
  static Vec3 expected(const Hit& h, bool volume) {
    ref::Surface s;
    s.P = h.P;
    s.N = h.N;
    s.V = h.V;
    s.base_color = ref::splat(kBase);
    s.metallic = 0.0f;
    s.perceptual_roughness = kRoughness;
    const float NdotV = ref::NdotV(s);
    const float roughness = ref::perceptual_roughness_to_roughness(kRoughness);
    const auto [fa, fb] = ref::f_ab(kRoughness, NdotV);
    const Vec3 F0 = ref::f0(s);
    const float specular_occlusion = ref::saturate(F0.dot(ref::splat(50.0f * 0.33f)));
    const auto each = [](Vec3 v, auto f) { return Vec3{f(v.x), f(v.y), f(v.z)}; };
    const Vec3 Fr = each(F0, [&](float f) { return std::max(1.0f - roughness, f) - f; });
    const Vec3 kS = F0 + Fr * std::pow(1.0f - NdotV, 5.0f);
    const float Ess = fa + fb;
    const Vec3 FssEss = kS * (Ess * specular_occlusion);
    const float Ems = 1.0f - Ess;
    const Vec3 Favg = F0 + each(F0, [](float f) { return (1.0f - f) / 21.0f; });
    const Vec3 Fms = Vec3{FssEss.x * Favg.x / (1 - Ems * Favg.x), FssEss.y * Favg.y / (1 - Ems * Favg.y),
                          FssEss.z * Favg.z / (1 - Ems * Favg.z)};
    const Vec3 FmsEms = Fms * Ems;
    const Vec3 Edss = ref::splat(1.0f) - (FssEss + FmsEms);
    const Vec3 diffuse_color = ref::diffuse_color(s);
    const Vec3 kD = Vec3{diffuse_color.x * Edss.x, diffuse_color.y * Edss.y, diffuse_color.z * Edss.z};
    Vec3 diffuse;
    if (volume) {
      Vec3 cube{0, 0, 0};
      const Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
      const float n[3] = {h.N.x, h.N.y, h.N.z};
      for (int i = 0; i < 3; ++i) cube = cube + integrated_irradiance_over_pi(axes[i] * (n[i] < 0 ? -1.0f : 1.0f)) * (n[i] * n[i]);
      diffuse = Vec3{cube.x * diffuse_color.x, cube.y * diffuse_color.y, cube.z * diffuse_color.z};
    } else {
      const Vec3 irradiance = integrated_irradiance_over_pi(h.N);
      const Vec3 w = FmsEms + kD;
      diffuse = Vec3{w.x * irradiance.x, w.y * irradiance.y, w.z * irradiance.z};
    }
    return (diffuse + FssEss * kSpecular) * lit_scene_support::kExposure;
  }

  static constexpr float kBase = 0.8f, kRoughness = 0.7f;
  lit_scene_support::LitScene scene;
  quorvel_app::App& app = scene.app;
};

TEST_F(ImageBasedLightGpu, EnvironmentMapThenIrradianceVolumeMatchTheCpuIntegration) {
  struct Pixel {
    std::uint32_t x, y;
  };
  // The centre faces the camera; the others tilt the normal toward each axis and a diagonal.
  const Pixel pixels[] = {{16, 16}, {10, 16}, {22, 16}, {16, 10}, {16, 22}, {12, 20}};
  for (bool volume : {false, true}) {
    SCOPED_TRACE(volume ? "environment map and irradiance volume" : "environment map");
    if (volume) {
      auto& images = app.world().resource<quorvel_asset::Assets<Image>>();
      quorvel_pbr::light_probe::irradiance_volume::IrradianceVolume v;
      v.voxels = images.add(ambient_cube_image());
      v.intensity = 1.0f;
      app.world().spawn(std::tuple{quorvel_pbr::light_probe::LightProbe{}, v,
                                   Transform::from_translation(kCentre).with_scale({4, 4, 4})});
    }
    const std::vector<std::uint8_t> got = frame();
    for (const Pixel& p : pixels) {
      const Vec3 e = expected(hit_at(p.x, p.y), volume);
      const int want[3] = {to_srgb8(e.x), to_srgb8(e.y), to_srgb8(e.z)};
      const std::size_t i = (p.y * kSize + p.x) * 4;
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(int(got[i + k]), want[k], 2) << "pixel " << p.x << "," << p.y << " channel " << k;
    }
  }
}

}  // namespace
}  // namespace image_based_light_gpu_test
