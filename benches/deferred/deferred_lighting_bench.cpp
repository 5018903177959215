// The deferred lighting pass at 1280x720 on lavapipe: a G-buffer that covers every pixel (a
// quad facing the camera) lit by one directional and four point lights. A frame with the
// view's lighting pass id at 1 lights every pixel; the same frame with an id past 255 clips the
// lighting triangle away and does everything else. The pass's cost is the difference, which
// the first benchmark reports as `lighting_ms` once both have run.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

#include <chrono>

#include "lit_scene_support.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_core_pipeline/quorvel_core_pipeline.hpp"
#include "quorvel_core_pipeline/tests/core_3d_app.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_pbr/deferred/deferred_lighting.hpp"
#include "quorvel_pbr/light/ambient_light.hpp"
#include "quorvel_pbr/light/directional_light.hpp"
#include "quorvel_pbr/light/point_light.hpp"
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

namespace {

using quorvel_mesh::mesh::Mesh;
using quorvel_transform::components::transform::Transform;
constexpr std::uint32_t kWidth = 1280, kHeight = 720;

struct Scene {
  lit_scene_support::LitScene lit;
  quorvel_app::App& app = lit.app;
  quorvel_ecs::Entity camera;

  Scene() {
    render_test::init_pools();
    lit.start(kWidth, kHeight);
    camera = lit.spawn_camera();
    app.world().entity_mut(camera).insert(std::tuple{quorvel_core_pipeline::prepass::DepthPrepass{},
                                                     quorvel_core_pipeline::prepass::DeferredPrepass{},
                                                     quorvel_pbr::deferred::PbrDeferredLightingDepthId{1}});
    quorvel_pbr::light::directional_light::DirectionalLight sun;
    sun.illuminance = 2000.0f;
    app.world().spawn(std::tuple{sun, Transform{}.looking_at({1, 1, -4}, {0, 1, 0})});
    for (int i = 0; i < 4; ++i) {
      quorvel_pbr::light::point_light::PointLight lamp;
      lamp.intensity = 100000.0f;
      lamp.range = 8.0f;
      app.world().spawn(std::tuple{lamp, Transform::from_translation({-4.5f + 3.0f * i, 0.5f, -4.0f})});
    }
    quorvel_pbr::pbr_material::StandardMaterial m;
    m.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0.7f, 0.6f, 0.5f, 1});
    m.opaque_render_method = quorvel_pbr::material::OpaqueRendererMethod::Deferred;
    const auto material = app.world().resource<quorvel_asset::Assets<quorvel_pbr::pbr_material::StandardMaterial>>().add(m);
    const auto mesh = app.world().resource<quorvel_asset::Assets<Mesh>>().add(lit_scene_support::facing_quad(8, 5));
    app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{mesh},
                                 quorvel_pbr::material::MeshMaterial3d<quorvel_pbr::pbr_material::StandardMaterial>{material},
                                 Transform::from_translation({0, 0, -5})});
    for (int i = 0; i < 8; ++i) frame();
  }

  void frame() {
    app.update();
    core3d_test::gpu_context().resources.device.gpu().poll_wait();
  }
  void set_pass_id(std::uint32_t id) {
    app.world().get_mut<quorvel_pbr::deferred::PbrDeferredLightingDepthId>(camera)->depth_id = id;
    for (int i = 0; i < 3; ++i) frame();
  }
};

Scene& scene() {
  static std::unique_ptr<Scene> s = std::make_unique<Scene>();
  return *s;
}
double g_unlit_ms = 0;

void run(benchmark::State& state, std::uint32_t pass_id) {
  Scene& s = scene();
  s.set_pass_id(pass_id);
  for (auto _ : state) s.frame();
}

void BM_DeferredFrameWithoutLighting(benchmark::State& state) {
  run(state, 300);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) scene().frame();
  g_unlit_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / 10;
  state.counters["frame_ms"] = g_unlit_ms;
}
BENCHMARK(BM_DeferredFrameWithoutLighting)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeferredFrameLit(benchmark::State& state) {
  run(state, 1);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) scene().frame();
  const double lit_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / 10;
  state.counters["frame_ms"] = lit_ms;
  state.counters["lighting_ms"] = lit_ms - g_unlit_ms;
}
BENCHMARK(BM_DeferredFrameLit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
