// The deferred lighting pass at 1280x720 on lavapipe: a G-buffer that covers every pixel (a
// quad facing the camera) lit by one directional light and none or four point lights. A frame with the
// view's lighting pass id at 1 lights every pixel; the same frame with an id past 255 clips the
// lighting triangle away and does everything else. The pass's cost is the difference, which
// the benchmark reports as `lighting_ms`, with no point light and with four.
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

  explicit Scene(int point_lights) {
    render_test::init_pools();
    lit.start(kWidth, kHeight);
    camera = lit.spawn_camera();
    app.world().entity_mut(camera).insert(std::tuple{quorvel_core_pipeline::prepass::DepthPrepass{},
                                                     quorvel_core_pipeline::prepass::DeferredPrepass{},
                                                     quorvel_pbr::deferred::PbrDeferredLightingDepthId{1}});
    quorvel_pbr::light::directional_light::DirectionalLight sun;
    sun.illuminance = 2000.0f;
    app.world().spawn(std::tuple{sun, Transform{}.looking_at({1, 1, -4}, {0, 1, 0})});
    for (int i = 0; i < point_lights; ++i) {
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

// One scene per process: the render tests' device is shared.
std::unique_ptr<Scene> g_scene;
int g_points = -1;
Scene& scene(int point_lights) {
  if (g_points != point_lights) {
    g_scene.reset();
    g_scene = std::make_unique<Scene>(point_lights);
    g_points = point_lights;
  }
  return *g_scene;
}

double time_frames(Scene& s) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) s.frame();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / 5;
}

// Argument: the number of point lights beside the directional one.
void BM_DeferredLighting(benchmark::State& state) {
  Scene& s = scene(int(state.range(0)));
  s.set_pass_id(300);
  const double unlit = time_frames(s);
  s.set_pass_id(1);
  for (auto _ : state) s.frame();
  const double lit = time_frames(s);
  state.counters["frame_ms"] = lit;
  state.counters["lighting_ms"] = lit - unlit;
}
BENCHMARK(BM_DeferredLighting)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
