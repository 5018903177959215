// Volumetric fog at 1280x720 on lavapipe: a camera inside a box of fog (the plane hull covers
// every pixel) or in front of one that fills the view (the cube hull), with one volumetric spot
// light shining through it over a lit quad, 64 steps per ray. Without the light's marker the
// fog is stripped and the frame does everything else; the pass's cost is the difference, which
// the benchmark reports as `fog_ms`, beside the whole frame's `frame_ms`.
// FOG_FRAMES=n fixes the count of fogged frames, for instruction counts under callgrind
// (--instr-atstart=no: only they are counted). FOG_DUMP_JIT=dir writes the driver's anonymous
// executable pages after them, for a disassembler. FOG_SHADERS=dir takes the fog shader from
// volumetric_fog.wgsl there when it exists, for experiments without a rebuild.
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "jit_dump.hpp"
#include "lit_scene_support.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/tests/core_3d_app.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_pbr/light/directional_light.hpp"
#include "quorvel_pbr/light/spot_light.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/volumetric_fog.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_transform/components/transform.hpp"

namespace {

using quorvel_pbr::volumetric_fog::FogVolume;
using quorvel_pbr::volumetric_fog::VolumetricFog;
using quorvel_pbr::volumetric_fog::VolumetricLight;
using quorvel_transform::components::transform::Transform;
constexpr std::uint32_t kWidth = 1280, kHeight = 720;

void use_shader_file(quorvel_app::App& app) {
  const char* dir = std::getenv("FOG_SHADERS");
  if (!dir) return;
  std::ifstream in(std::string(dir) + "/volumetric_fog.wgsl", std::ios::binary);
  if (!in) return;
  // Shader assets keep a view of their text for the run.
  static std::string text;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::fprintf(stderr, "volumetric_fog.wgsl from %s\n", dir);
  quorvel_render::render_resource::shader::load_internal_shader(
      app, quorvel_render::render_resource::shader::internal_shader_id(quorvel_pbr::volumetric_fog::VOLUMETRIC_FOG_SHADER),
      "engine/quorvel_pbr/volumetric_fog/plugin.cpp", "volumetric_fog.wgsl", text);
}

struct Scene {
  lit_scene_support::LitScene lit;
  quorvel_app::App& app = lit.app;
  quorvel_ecs::Entity spot;

  // Arguments: whether the camera is inside the box.
  explicit Scene(bool inside) {
    render_test::init_pools();
    lit.start(kWidth, kHeight, use_shader_file);
    const quorvel_ecs::Entity camera = lit.spawn_camera();
    app.world().entity_mut(camera).insert(std::tuple{VolumetricFog{}});
    FogVolume volume;
    volume.density_factor = 0.3f;
    Transform box = Transform::from_translation({0, 0, inside ? 0.0f : -8.0f});
    box.scale = inside ? quorvel_math::Vec3{20, 20, 20} : quorvel_math::Vec3{12, 8, 8};
    app.world().spawn(std::tuple{volume, box});
    quorvel_pbr::light::spot_light::SpotLight light;
    light.intensity = 200000;
    light.shadows_enabled = true;
    spot = app.world()
               .spawn(std::tuple{light, VolumetricLight{},
                                 Transform::from_xyz(0, 3, -7).looking_at({0.5f, -3, -7}, {0, 1, 0})})
               .id();
    quorvel_pbr::light::directional_light::DirectionalLight sun;
    sun.illuminance = 2000.0f;
    app.world().spawn(std::tuple{sun, Transform{}.looking_at({1, 1, -4}, {0, 1, 0})});
    quorvel_pbr::pbr_material::StandardMaterial m;
    m.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0.7f, 0.6f, 0.5f, 1});
    const auto material =
        app.world().resource<quorvel_asset::Assets<quorvel_pbr::pbr_material::StandardMaterial>>().add(m);
    const auto mesh = app.world().resource<quorvel_asset::Assets<quorvel_mesh::mesh::Mesh>>().add(
        lit_scene_support::facing_quad(4, 3));
    app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{mesh},
                                 quorvel_pbr::material::MeshMaterial3d<quorvel_pbr::pbr_material::StandardMaterial>{material},
                                 Transform::from_translation({0, 0, -12})});
    for (int i = 0; i < 8; ++i) frame();
  }

  void frame() {
    app.update();
    core3d_test::gpu_context().resources.device.gpu().poll_wait();
  }
  void set_fog(bool on) {
    if (on) {
      app.world().entity_mut(spot).insert(std::tuple{VolumetricLight{}});
    } else {
      app.world().entity_mut(spot).remove<std::tuple<VolumetricLight>>();
    }
    for (int i = 0; i < 3; ++i) frame();
  }
};

// One scene per process: the render tests' device is shared.
std::unique_ptr<Scene> g_scene;
int g_inside = -1;
Scene& scene(bool inside) {
  if (g_inside != int(inside)) {
    g_scene.reset();
    g_scene = std::make_unique<Scene>(inside);
    g_inside = int(inside);
  }
  return *g_scene;
}

double time_frames(Scene& s) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) s.frame();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / 5;
}

// Argument: 1 with the camera inside the fog box, 0 in front of it.
void BM_VolumetricFog(benchmark::State& state) {
  Scene& s = scene(state.range(0) != 0);
  s.set_fog(false);
  const double plain = time_frames(s);
  s.set_fog(true);
  CALLGRIND_START_INSTRUMENTATION;
  for (auto _ : state) s.frame();
  CALLGRIND_STOP_INSTRUMENTATION;
  if (const char* dir = std::getenv("FOG_DUMP_JIT")) bench_support::dump_jit(dir, state.range(0) ? "inside" : "front");
  const double fogged = time_frames(s);
  state.counters["frame_ms"] = fogged;
  state.counters["fog_ms"] = fogged - plain;
}
const bool registered = [] {
  auto* b = benchmark::RegisterBenchmark("BM_VolumetricFog", BM_VolumetricFog);
  b->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  if (const char* frames = std::getenv("FOG_FRAMES")) b->Iterations(std::atoi(frames));
  return true;
}();

}  // namespace
