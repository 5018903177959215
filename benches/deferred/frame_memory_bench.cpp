// The resident memory (RSS) of a process drawing 200 frames of one lit camera into a texture of its
// own at 1280x720 on lavapipe, after 20 frames to settle: a quad covering the view, a directional
// light and four point lights, with depth and deferred prepasses. The counters are the RSS after
// the settling frames and what it grew by over frames 0-100 and 100-200 (MB), the GPU layer's
// staging memory (MB) and descriptor pools after the last frame, and the most submissions still
// in flight after a frame. A memory that levels off grows by next to nothing over the second
// hundred.
//
// Argument 0: forward materials or deferred ones; argument 1: whether each frame waits for the GPU;
// argument 2: whether the camera also has every effect on (an HDR camera with all prepasses,
// SSAO, SSR, distance and volumetric fog, order-independent transparency, motion blur, depth of
// field, bloom, chromatic aberration, tonemapping, FXAA, SMAA and sharpening). Without the wait
// the CPU records frames faster than lavapipe draws them: what those frames hold stays bounded
// only while the frames in flight are.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "bench_gpu.hpp"
#include "every_effect_support.hpp"
#include "gpu/stats.hpp"
#include "lit_scene_support.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_pbr/light/directional_light.hpp"
#include "quorvel_pbr/light/point_light.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/volumetric_fog.hpp"
#include "quorvel_render/alpha.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_transform/components/transform.hpp"

namespace {

using quorvel_transform::components::transform::Transform;
constexpr std::uint32_t kWidth = 1280, kHeight = 720;

double rss_mb() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The render tests' plugins over a device without the validation layer, whose own records would
// be part of what is measured.
quorvel_render::renderer::RendererResources bench_renderer() {
  auto& g = bench_support::bench_gpu(true);
  return {quorvel_render::renderer::RenderDevice(g.device),
          quorvel_render::renderer::RenderQueue(g.queue),
          {g.adapter.get_info()},
          {g.adapter},
          {g.instance}};
}

struct Scene {
  quorvel_app::App app;
  quorvel_render::render_resource::Texture output;
  gpu::Device device;
  bool wait;
  std::size_t most_in_flight = 0;  // submissions not yet retired after a frame

  Scene(bool deferred, bool wait_each_frame, bool every_effect) : wait(wait_each_frame) {
    shader_gpu::install_ir_translator();
    core3d_test::init_pools();
    const auto resources = bench_renderer();
    device = resources.device.gpu();
    app.add_plugins(quorvel_asset::AssetPlugin{});
    app.add_event<quorvel_window::event::WindowResized>();
    app.add_event<quorvel_window::event::WindowCreated>();
    app.add_event<quorvel_window::event::WindowScaleFactorChanged>();
    quorvel_render::RenderPlugin render;
    render.renderer_source = quorvel_render::RendererSource::provided(resources);
    render.compile_pipelines_synchronously = true;
    app.add_plugins(std::move(render));
    app.add_plugins(quorvel_core::FrameCountPlugin{});
    app.init_resource<quorvel_time::Time<>>();
    app.add_systems(quorvel_app::main_schedule::First{},
                    quorvel_ecs::system::make_system<&render_test::drain_render_instants>());
    app.add_plugins(quorvel_core_pipeline::CorePipelinePlugin{});
    app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
    app.add_plugins(quorvel_pbr::PbrPlugin{});
    render_test::start(app);
    mesh_view_inputs::insert(app.require_sub_app(quorvel_render::RenderApp{}).world());

    output = resources.device.create_texture({"output",
                                              {kWidth, kHeight, 1},
                                              1,
                                              1,
                                              gpu::TextureDimension::D2,
                                              gpu::TextureFormat::Rgba8UnormSrgb,
                                              gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC,
                                              {}});
    app.world().get_resource_mut<quorvel_render::camera::manual_texture_view::ManualTextureViews>()->views[1] = {
        output.create_view(), kWidth, kHeight, gpu::TextureFormat::Rgba8UnormSrgb};
    quorvel_render::camera::Camera c;
    c.target = quorvel_render::camera::RenderTarget::texture_view({1});
    const auto camera = app.world()
                            .spawn(std::tuple{quorvel_core_pipeline::core_3d::camera_3d::Camera3d{}, c,
                                              quorvel_render::view::Msaa::Off,
                                              quorvel_core_pipeline::prepass::DepthPrepass{},
                                              quorvel_core_pipeline::prepass::DeferredPrepass{}})
                            .id();
    if (every_effect) {
      auto e = app.world().entity_mut(camera);
      every_effect_support::insert_every_effect(e);
      quorvel_pbr::volumetric_fog::FogVolume volume;
      volume.density_factor = 0.1f;
      Transform box = Transform::from_translation({0, 0, -5});
      box.scale = {12, 8, 8};
      app.world().spawn(std::tuple{volume, box});
    }

    quorvel_pbr::light::directional_light::DirectionalLight sun;
    sun.illuminance = 2000.0f;
    app.world().spawn(std::tuple{sun, Transform{}.looking_at({1, 1, -4}, {0, 1, 0})});
    for (int i = 0; i < 4; ++i) {
      quorvel_pbr::light::point_light::PointLight lamp;
      lamp.intensity = 100000.0f;
      lamp.range = 8.0f;
      app.world().spawn(std::tuple{lamp, Transform::from_translation({-4.5f + 3.0f * float(i), 0.5f, -4.0f})});
    }
    quorvel_pbr::pbr_material::StandardMaterial m;
    m.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0.7f, 0.6f, 0.5f, 1});
    m.opaque_render_method = deferred ? quorvel_pbr::material::OpaqueRendererMethod::Deferred
                                      : quorvel_pbr::material::OpaqueRendererMethod::Forward;
    using quorvel_pbr::pbr_material::StandardMaterial;
    const auto material = app.world().resource<quorvel_asset::Assets<StandardMaterial>>().add(m);
    const auto mesh = app.world().resource<quorvel_asset::Assets<quorvel_mesh::mesh::Mesh>>().add(
        lit_scene_support::facing_quad(8, 5));
    app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{mesh},
                                 quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{material},
                                 Transform::from_translation({0, 0, -5})});
    if (every_effect) {
      StandardMaterial glass;
      glass.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0.2f, 0.3f, 1.0f, 0.5f});
      glass.alpha_mode = quorvel_render::alpha::AlphaMode::Blend();
      app.world().spawn(std::tuple{
          quorvel_render::mesh::Mesh3d{app.world().resource<quorvel_asset::Assets<quorvel_mesh::mesh::Mesh>>().add(
              lit_scene_support::facing_quad(1, 1))},
          quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{
              app.world().resource<quorvel_asset::Assets<StandardMaterial>>().add(glass)},
          Transform::from_translation({0.5f, 0, -3.5f})});
    }
  }
  ~Scene() { device.poll_wait(); }

  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      app.update();
      if (wait) device.poll_wait();
      most_in_flight = std::max(most_in_flight, gpu::stats::submissions_in_flight(device));
    }
  }
};

void BM_FrameMemoryFresh(benchmark::State& state) {
  const bool deferred = state.range(0) != 0, wait = state.range(1) != 0, every_effect = state.range(2) != 0;
  for (auto _ : state) {
    auto scene = std::make_unique<Scene>(deferred, wait, every_effect);
    scene->frames(20);
    const double start = rss_mb();
    scene->frames(100);
    const double middle = rss_mb();
    scene->frames(100);
    const double end = rss_mb();
    state.counters["rss_mb"] = start;
    state.counters["grow_0_100_mb"] = middle - start;
    state.counters["grow_100_200_mb"] = end - middle;
    state.counters["staging_mb"] = double(gpu::stats::staging_bytes(scene->device)) / (1024.0 * 1024.0);
    state.counters["descriptor_pools"] = double(gpu::stats::descriptor_pool_count(scene->device));
    state.counters["most_in_flight"] = double(scene->most_in_flight);
  }
}
BENCHMARK(BM_FrameMemoryFresh)
    ->ArgNames({"deferred", "wait", "effects"})
    ->Args({0, 1, 0})
    ->Args({1, 1, 0})
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({1, 1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
