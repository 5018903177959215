#pragma once
// A 3D app with the PBR plugin drawing one camera into a small square texture on the render
// tests' shared lavapipe device, for materials read back at a few texels. The camera sits at
// the origin looking down -z (vertical field of view pi/4), without multisampling, tonemapping
// or dithering, and clears to opaque black; EV100 0 makes the exposure 1/1.2.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gpu_readback.hpp"
#include "kestrin/kestrin.hpp"
#include "mesh_view_inputs.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/quorvel_core_pipeline.hpp"
#include "quorvel_core_pipeline/tests/core_3d_app.hpp"
#include "quorvel_asset/io/file.hpp"
#include "quorvel_asset/io/source.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_pbr/light/ambient_light.hpp"
#include "quorvel_pbr/light/point_light.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/quorvel_pbr.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_transform/plugins.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace offscreen_draw {

using quorvel_math::Vec3;
using Rgba = std::array<int, 4>;

// The world point of the plane z = -depth seen through the centre of texel (x, y), rows top down.
inline Vec3 on_plane(float x, float y, std::uint32_t size, float depth) {
  const float t = depth * std::tan(float(M_PI) / 8.0f);
  return {((x + 0.5f) / float(size) * 2.0f - 1.0f) * t, (1.0f - (y + 0.5f) / float(size) * 2.0f) * t, -depth};
}
// The texel (x, y) through which the camera sees a world point in front of it.
inline std::array<float, 2> texel_of(const Vec3& p, std::uint32_t size) {
  const float t = -p.z * std::tan(float(M_PI) / 8.0f);
  return {(p.x / t + 1.0f) * 0.5f * float(size) - 0.5f, (1.0f - p.y / t) * 0.5f * float(size) - 0.5f};
}

// A square of side 2 * half in the plane z = 0 facing +z, UV (0, 0) at its top left corner.
inline quorvel_mesh::mesh::Mesh facing_quad(float half) {
  using quorvel_mesh::mesh::Mesh;
  using quorvel_mesh::vertex::VertexAttributeValues;
  Mesh mesh(gpu::PrimitiveTopology::TriangleList, quorvel_asset::render_asset::RenderAssetUsages::all());
  const float h = half;
  mesh.insert_attribute(Mesh::ATTRIBUTE_POSITION,
                        VertexAttributeValues::Float32x3({{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}}));
  mesh.insert_attribute(Mesh::ATTRIBUTE_NORMAL,
                        VertexAttributeValues::Float32x3({{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}}));
  mesh.insert_attribute(Mesh::ATTRIBUTE_UV_0, VertexAttributeValues::Float32x2({{0, 1}, {1, 1}, {1, 0}, {0, 0}}));
  mesh.insert_indices(quorvel_mesh::index::Indices::U32({0, 1, 2, 0, 2, 3}));
  return mesh;
}

inline int to_srgb8(float linear) {
  const float c = std::clamp(linear, 0.0f, 1.0f);
  const float s = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
  return int(std::lround(s * 255.0f));
}
inline Rgba to_srgb8(const std::array<float, 4>& linear) {
  return {to_srgb8(linear[0]), to_srgb8(linear[1]), to_srgb8(linear[2]), int(std::lround(std::clamp(linear[3], 0.0f, 1.0f) * 255.0f))};
}

// The bytes a compute pass writes into a storage buffer of `bytes` at binding 1 with `view`
// (of `type` and `dimension`) at binding 0: 8x8 groups over the extent, one layer of groups
// per array layer.
inline std::vector<std::byte> load_through_compute(const gpu::TextureView& view, gpu::TextureSampleType type,
                                                   gpu::TextureViewDimension dimension, gpu::Extent3d extent,
                                                   std::uint64_t bytes, const char* source, const char* path) {
  const gpu::Device& d = core3d_test::gpu_context().resources.device.gpu();
  gpu::Buffer storage = d.create_buffer({"texels", bytes, gpu::BufferUsages::STORAGE | gpu::BufferUsages::COPY_SRC, false});
  auto layout = d.create_bind_group_layout(
      {"texels", {gpu::BindGroupLayoutEntry::texture_entry(0, gpu::ShaderStages::COMPUTE, type, dimension),
                  gpu::BindGroupLayoutEntry::storage(1, gpu::ShaderStages::COMPUTE, false)}});
  auto group = d.create_bind_group({"texels", layout, {{0, view}, {1, gpu::BufferBinding{storage}}}});
  kestrin::Composer composer;
  auto module = composer.make_final_module({source, path, {}, {}});
  EXPECT_TRUE(module.is_ok()) << module.error().render_diagnostic(composer);
  gpu::ComputePipelineDescriptor cd;
  cd.layout = d.create_pipeline_layout({"texels", {layout}});
  cd.compute.module = shader_gpu::create_shader_module(d, path, std::move(module).unwrap(), {});
  cd.compute.entry_point = "main";
  auto pipeline = d.create_compute_pipeline(cd);
  auto enc = d.create_command_encoder("read texels");
  {
    auto pass = enc.begin_compute_pass();
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, group);
    pass.dispatch_workgroups((extent.width + 7) / 8, (extent.height + 7) / 8, extent.depth_or_array_layers);
    pass.end();
  }
  core3d_test::gpu_context().resources.queue.gpu().submit(enc.finish());
  return gpu_readback::read_buffer(quorvel_render::render_resource::Buffer(storage, bytes));
}

// Texels as `read_sampled_texture` gives them.
using Picture = std::vector<std::array<float, 4>>;
inline bool all_finite(const Picture& p) {
  for (const auto& t : p)
    for (float c : t)
      if (!std::isfinite(c)) return false;
  return true;
}
inline bool same_bits(const Picture& a, const Picture& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0;
}
// What the GPU layer said since the last call.
inline std::vector<std::string> gpu_messages() {
  core3d_test::gpu_context().resources.device.gpu().poll_wait();
  std::lock_guard lock(core3d_test::gpu_context().mutex);
  std::vector<std::string> out = std::move(core3d_test::gpu_context().messages);
  core3d_test::gpu_context().messages.clear();
  return out;
}

// Every texel of a float-sampled 2D texture that cannot be copied (a render attachment to be
// sampled only), loaded by a compute pass; rows top down.
inline std::vector<std::array<float, 4>> read_sampled_texture(const gpu::Texture& texture) {
  gpu::Extent3d extent = texture.size();
  extent.depth_or_array_layers = 1;
  const std::uint64_t bytes = std::uint64_t(extent.width) * extent.height * 16;
  const auto read = load_through_compute(texture.create_view(), gpu::TextureSampleType::UnfilterableFloat,
                                         gpu::TextureViewDimension::D2, extent, bytes, R"(
@group(0) @binding(0) var source: texture_2d<f32>;
@group(0) @binding(1) var<storage, read_write> texels: array<vec4<f32>>;
@compute @workgroup_size(8, 8, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    let size = textureDimensions(source);
    if (id.x >= size.x || id.y >= size.y) { return; }
    texels[id.y * size.x + id.x] = textureLoad(source, vec2<i32>(id.xy), 0);
}
)", "read_texels.wgsl");
  std::vector<std::array<float, 4>> texels(bytes / 16);
  std::memcpy(texels.data(), read.data(), bytes);
  return texels;
}

// Every texel of every layer of a depth array texture (a shadow map), as the bits of its
// floats, loaded by a compute pass; layer by layer, rows top down.
inline std::vector<std::uint32_t> read_depth_layer_bits(const gpu::Texture& texture) {
  const gpu::Extent3d extent = texture.size();
  const std::uint64_t bytes = std::uint64_t(extent.width) * extent.height * extent.depth_or_array_layers * 4;
  gpu::TextureViewDescriptor vd;
  vd.dimension = gpu::TextureViewDimension::D2Array;
  vd.aspect = gpu::TextureAspect::DepthOnly;
  const auto read = load_through_compute(texture.create_view(vd), gpu::TextureSampleType::Depth,
                                         gpu::TextureViewDimension::D2Array, extent, bytes, R"(
@group(0) @binding(0) var depth: texture_depth_2d_array;
@group(0) @binding(1) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(8, 8, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    let size = textureDimensions(depth);
    if (id.x >= size.x || id.y >= size.y) { return; }
    out[(id.z * size.y + id.y) * size.x + id.x] = bitcast<u32>(textureLoad(depth, vec2<i32>(id.xy), i32(id.z), 0));
}
)", "read_depth_bits.wgsl");
  std::vector<std::uint32_t> bits(bytes / 4);
  std::memcpy(bits.data(), read.data(), bytes);
  return bits;
}

class OffscreenDraw : public core3d_test::Core3dAppTest {
 protected:
  // `plugins` adds the materials under test once the PBR plugin is in. Files load from
  // `asset_folder` under the working folder when it is set.
  void start_app(std::uint32_t target_size, const std::function<void(quorvel_app::App&)>& plugins = {},
                 const std::string& asset_folder = {}) {
    size = target_size;
    shader_gpu::install_ir_translator();
    if (!asset_folder.empty()) {
      quorvel_asset::io::source::AssetSourceBuilders builders;
      builders.default_source = quorvel_asset::io::file::file_source_builder(
          (std::filesystem::current_path() / asset_folder).string(), std::nullopt);
      app.insert_resource(std::move(builders));
    }
    core3d_test::add_core_3d(app, false);
    app.add_plugins(quorvel_core_pipeline::CorePipelinePlugin{});
    app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
    app.add_plugins(quorvel_pbr::PbrPlugin{});
    if (plugins) plugins(app);
    app.insert_resource(quorvel_pbr::light::ambient_light::AmbientLight{
        quorvel_color::Color(quorvel_color::LinearRgba{1, 1, 1, 1}), 0.0f});
    core3d_test::start(app);
    mesh_view_inputs::insert(render_world());
    output = core3d_test::gpu_context().resources.device.create_texture(
        {"output",
         {size, size, 1},
         1,
         1,
         gpu::TextureDimension::D2,
         gpu::TextureFormat::Rgba8UnormSrgb,
         gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC,
         {}});
    app.world().get_resource_mut<quorvel_render::camera::manual_texture_view::ManualTextureViews>()->views[1] = {
        output.create_view(), size, size, gpu::TextureFormat::Rgba8UnormSrgb};
    quorvel_render::camera::Camera c;
    c.target = quorvel_render::camera::RenderTarget::texture_view({1});
    c.clear_color = quorvel_render::camera::clear_color::ClearColorConfig::custom(
        quorvel_color::Color(quorvel_color::LinearRgba{0, 0, 0, 1}));
    camera = app.world()
                 .spawn(std::tuple{quorvel_core_pipeline::core_3d::camera_3d::Camera3d{}, c,
                                   quorvel_render::view::Msaa::Off, quorvel_core_pipeline::tonemapping::Tonemapping::None,
                                   quorvel_core_pipeline::tonemapping::DebandDither::Disabled,
                                   quorvel_render::camera::Exposure{0.0f}})
                 .id();
  }
  quorvel_ecs::World& render_world() { return app.require_sub_app(quorvel_render::RenderApp{}).world(); }
  // The camera at 4x MSAA, a shadowing point light beside and behind it and a grey wall far
  // behind what it looks at: a scene whose shadow maps the draws under test fill.
  void add_shadowed_wall() {
    app.world().entity_mut(camera).insert(std::tuple{quorvel_render::view::Msaa::Sample4,
                                                     quorvel_transform::components::transform::Transform::IDENTITY});
    quorvel_pbr::light::point_light::PointLight key;
    key.intensity = 200000.0f;
    key.range = 20.0f;
    key.shadows_enabled = true;
    app.world().spawn(std::tuple{key, quorvel_transform::components::transform::Transform::from_xyz(1.5f, 1.0f, -2.0f)});
    quorvel_pbr::pbr_material::StandardMaterial wall;
    wall.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0.8f, 0.8f, 0.8f, 1.0f});
    app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{add(facing_quad(4.0f))},
                                 quorvel_pbr::pbr_material::MeshMaterial3d<quorvel_pbr::pbr_material::StandardMaterial>{add(wall)},
                                 quorvel_transform::components::transform::Transform::from_xyz(0.0f, 0.0f, -9.0f)});
  }
  template <class Asset>
  quorvel_asset::Handle<Asset> add(Asset asset) {
    return app.world().resource<quorvel_asset::Assets<Asset>>().add(std::move(asset));
  }

  // The target after `updates` frames.
  std::vector<std::uint8_t> frame(int updates = 4) {
    for (int i = 0; i < updates; ++i) app.update();
    return core3d_test::read_texture(output.gpu(), size, size);
  }
  // The target once `ready` holds of it, for draws that wait on shaders loaded from files;
  // gives up after `max_updates` frames.
  std::vector<std::uint8_t> frame_when(const std::function<bool(const std::vector<std::uint8_t>&)>& ready,
                                       int max_updates = 400) {
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < max_updates; ++i) {
      pixels = frame(1);
      if (ready(pixels)) return frame(2);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the target never became ready";
    return pixels;
  }
  Rgba texel(const std::vector<std::uint8_t>& pixels, std::uint32_t x, std::uint32_t y) const {
    const std::size_t i = (std::size_t(y) * size + x) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
  }

  quorvel_app::App app;
  std::uint32_t size = 16;
  quorvel_render::render_resource::Texture output;
  quorvel_ecs::Entity camera;
};

}  // namespace offscreen_draw
