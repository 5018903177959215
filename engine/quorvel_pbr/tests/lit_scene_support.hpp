#pragma once
// A lit 3D scene for GPU tests and benchmarks: an app with the core pipeline and PbrPlugin on
// the render tests' lavapipe device, drawing into an offscreen Rgba8UnormSrgb texture through
// manual texture view 1, without ambient light; cameras that look down -z from the origin with
// no tonemapping curve, no dithering and exposure EV100 0 (a factor of 1/1.2); quads facing them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <tuple>
#include <vector>

#include "mesh_view_inputs.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/quorvel_core_pipeline.hpp"
#include "quorvel_core_pipeline/tests/core_3d_app.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_pbr/light/ambient_light.hpp"
#include "quorvel_pbr/quorvel_pbr.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_transform/plugins.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace lit_scene_support {

inline constexpr float kExposure = 1.0f / 1.2f;

struct LitScene {
  quorvel_app::App app;
  quorvel_render::render_resource::Texture output;
  std::uint32_t width = 0, height = 0;

  // `before_start` runs once the plugins are built, before their finish and the first frame
  // (to replace built-in shaders, say).
  void start(std::uint32_t w, std::uint32_t h, const std::function<void(quorvel_app::App&)>& before_start = {}) {
    width = w;
    height = h;
    shader_gpu::install_ir_translator();
    core3d_test::add_core_3d(app, false);
    app.add_plugins(quorvel_core_pipeline::CorePipelinePlugin{});
    app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
    app.add_plugins(quorvel_pbr::PbrPlugin{});
    app.insert_resource(quorvel_pbr::light::ambient_light::AmbientLight{
        quorvel_color::Color(quorvel_color::LinearRgba{1, 1, 1, 1}), 0.0f});
    if (before_start) before_start(app);
    core3d_test::start(app);
    mesh_view_inputs::insert(rw());
    const auto& device = core3d_test::gpu_context().resources.device;
    output = device.create_texture({"output",
                                    {w, h, 1},
                                    1,
                                    1,
                                    gpu::TextureDimension::D2,
                                    gpu::TextureFormat::Rgba8UnormSrgb,
                                    gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC,
                                    {}});
    app.world().get_resource_mut<quorvel_render::camera::manual_texture_view::ManualTextureViews>()->views[1] = {
        output.create_view(), w, h, gpu::TextureFormat::Rgba8UnormSrgb};
  }
  quorvel_ecs::World& rw() { return app.require_sub_app(quorvel_render::RenderApp{}).world(); }

  // A camera onto the output, cleared to black; add features to the returned entity.
  quorvel_ecs::Entity spawn_camera() {
    quorvel_render::camera::Camera c;
    c.target = quorvel_render::camera::RenderTarget::texture_view({1});
    c.clear_color = quorvel_render::camera::clear_color::ClearColorConfig::custom(
        quorvel_color::Color(quorvel_color::LinearRgba{0, 0, 0, 1}));
    return app.world()
        .spawn(std::tuple{quorvel_core_pipeline::core_3d::camera_3d::Camera3d{}, c, quorvel_render::view::Msaa::Off,
                          quorvel_core_pipeline::tonemapping::Tonemapping::None,
                          quorvel_core_pipeline::tonemapping::DebandDither::Disabled,
                          quorvel_render::camera::Exposure{0.0f}})
        .id();
  }
  std::vector<std::uint8_t> read() { return core3d_test::read_texture(output.gpu(), width, height); }
};

// A quad in the xy plane facing +z, `half_w` by `half_h` from its centre; uv (0, 0) at the
// top left, in both uv sets when `second_uvs`.
inline quorvel_mesh::mesh::Mesh facing_quad(float half_w, float half_h, bool second_uvs = false) {
  using quorvel_mesh::mesh::Mesh;
  using quorvel_mesh::vertex::VertexAttributeValues;
  Mesh mesh(gpu::PrimitiveTopology::TriangleList, quorvel_asset::render_asset::RenderAssetUsages::all());
  mesh.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3({{-half_w, -half_h, 0},
                                                                                     {half_w, -half_h, 0},
                                                                                     {half_w, half_h, 0},
                                                                                     {-half_w, half_h, 0}}));
  mesh.insert_attribute(Mesh::ATTRIBUTE_NORMAL,
                        VertexAttributeValues::Float32x3({{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}}));
  mesh.insert_attribute(Mesh::ATTRIBUTE_UV_0, VertexAttributeValues::Float32x2({{0, 1}, {1, 1}, {1, 0}, {0, 0}}));
  if (second_uvs) {
    mesh.insert_attribute(Mesh::ATTRIBUTE_UV_1, VertexAttributeValues::Float32x2({{0, 1}, {1, 1}, {1, 0}, {0, 0}}));
  }
  mesh.insert_indices(quorvel_mesh::index::Indices::U32({0, 1, 2, 0, 2, 3}));
  return mesh;
}

inline int to_srgb8(float linear) {
  const float c = std::clamp(linear, 0.0f, 1.0f);
  const float s = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
  return int(std::lround(s * 255.0f));
}

}  // namespace lit_scene_support
