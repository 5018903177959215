// The show's materials on lavapipe, drawn offscreen at 1280x720 through the material road:
// - the frame of the show's tunnel (its procedural tube with the tunnel material and its
//   wireframe) and two toon-shaded models, GPU work included;
// - each material's pipeline first use: the frames from the first mesh of the material to its
//   first draw (pipelines compiled in those frames), less as many frames that draw it already;
// - queueing N meshes into the main phases with the standard material, against the same N
//   split over the toon, tunnel and wireframe materials (the render world's queue systems
//   run alone on the world a frame left behind).
// Run from anywhere: the shaders load from the show's assets folder.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/io/file.hpp"
#include "quorvel_asset/io/source.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/quorvel_core_pipeline.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_mesh/primitives.hpp"
#include "quorvel_pbr/light/directional_light.hpp"
#include "quorvel_pbr/material_plugin.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/quorvel_pbr.hpp"
#include "quorvel_pbr/wireframe.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/render_plugin.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_tasks/usages.hpp"
#include "quorvel_time/channel.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_toon_material/toon_material.hpp"
#include "quorvel_transform/plugins.hpp"
#include "quorvel_window/event.hpp"
#include "velmora/src/scene3d/tunel_material.hpp"
#include "velmora/src/scene3d/tunel_systems.hpp"

namespace materials_bench {

inline void drain_render_instants(quorvel_ecs::Res<quorvel_time::TimeReceiver> receiver) {
  while (receiver->try_recv().is_ok()) {
  }
}

}  // namespace materials_bench

QUORVEL_SYSTEM(materials_bench::drain_render_instants);

namespace {

using Clock = std::chrono::steady_clock;
using quorvel_ecs::Entity;
using quorvel_math::Quat;
using quorvel_math::Vec3;
using quorvel_pbr::material::MaterialPlugin;
using quorvel_pbr::material::MeshMaterial3d;
using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_pbr::wireframe::WireframeMaterial;
using quorvel_render::mesh::Mesh3d;
using quorvel_toon_material::ToonMaterial;
using quorvel_transform::components::transform::Transform;
using velmora::scene3d::tunel::CheckerboardMaterial;
using velmora::scene3d::tunel::TunnelMaterial;

constexpr std::uint32_t kWidth = 1280, kHeight = 720;

void init_pools() {
  using namespace quorvel_tasks::usages;
  using quorvel_tasks::task_pool::TaskPoolBuilder;
  (void)ComputeTaskPool::get_or_init([] { return TaskPoolBuilder{}.build(); });
  (void)AsyncComputeTaskPool::get_or_init([] { return TaskPoolBuilder{}.build(); });
  (void)IoTaskPool::get_or_init([] { return TaskPoolBuilder{}.build(); });
}

// An app with the PBR plugin and the show's four materials, one camera drawing into a
// 1280x720 texture, the toon light and camera. Pipelines compile in the frame that asks.
struct Stage {
  std::unique_ptr<quorvel_app::App> app = std::make_unique<quorvel_app::App>();
  quorvel_render::render_resource::Texture output;
  Entity camera;

  Stage() {
    init_pools();
    quorvel_app::App& a = *app;
    quorvel_asset::io::source::AssetSourceBuilders builders;
    builders.default_source = quorvel_asset::io::file::file_source_builder(
        (std::filesystem::path(VELMORA_SHOW_DIR) / "assets").string(), std::nullopt);
    a.insert_resource(std::move(builders));
    a.add_plugins(quorvel_asset::AssetPlugin{});
    a.add_event<quorvel_window::event::WindowResized>();
    a.add_event<quorvel_window::event::WindowCreated>();
    a.add_event<quorvel_window::event::WindowScaleFactorChanged>();
    quorvel_render::RenderPlugin render;
    render.compile_pipelines_synchronously = true;
    a.add_plugins(std::move(render));
    a.add_plugins(quorvel_core::FrameCountPlugin{});
    a.init_resource<quorvel_time::Time<>>();
    a.add_systems(quorvel_app::main_schedule::First{},
                  quorvel_ecs::system::make_system<&materials_bench::drain_render_instants>());
    a.add_plugins(quorvel_core_pipeline::CorePipelinePlugin{});
    a.add_plugins(quorvel_transform::plugins::TransformPlugin{});
    a.add_plugins(quorvel_pbr::PbrPlugin{});
    a.add_plugins(quorvel_toon_material::ToonShaderPlugin{});
    a.add_plugins(quorvel_pbr::wireframe::WireframePlugin{});
    a.add_plugins(MaterialPlugin<TunnelMaterial>{true, true});
    a.add_plugins(MaterialPlugin<CheckerboardMaterial>{true, true});
    while (a.plugins_state() == quorvel_app::PluginsState::Adding) quorvel_tasks::usages::tick_main_thread_task_executors();
    a.finish();
    a.cleanup();
    output = render_world().resource<quorvel_render::renderer::RenderDevice>().create_texture(
        {"output",
         {kWidth, kHeight, 1},
         1,
         1,
         gpu::TextureDimension::D2,
         gpu::TextureFormat::Rgba8UnormSrgb,
         gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC,
         {}});
    a.world().get_resource_mut<quorvel_render::camera::manual_texture_view::ManualTextureViews>()->views[1] = {
        output.create_view(), kWidth, kHeight, gpu::TextureFormat::Rgba8UnormSrgb};
    quorvel_render::camera::Camera c;
    c.target = quorvel_render::camera::RenderTarget::texture_view({1});
    camera = a.world()
                 .spawn(std::tuple{quorvel_core_pipeline::core_3d::camera_3d::Camera3d{}, c,
                                   quorvel_render::view::Msaa::Off, quorvel_toon_material::ToonCamera{},
                                   Transform::IDENTITY})
                 .id();
    quorvel_pbr::light::directional_light::DirectionalLight sun;
    a.world().spawn(std::tuple{sun, Transform::from_rotation(Quat::from_rotation_x(-0.6f)),
                               quorvel_toon_material::ToonLight{}});
    // The file shaders load before anything is timed.
    auto& server = a.world().resource<quorvel_asset::AssetServer>();
    auto tunnel = server.load<quorvel_render::render_resource::shader::Shader>(
        std::string(velmora::scene3d::tunel::kTunnelShaderPath));
    auto board = server.load<quorvel_render::render_resource::shader::Shader>(
        std::string(velmora::scene3d::tunel::kCheckerboardShaderPath));
    for (int i = 0; i < 2000; ++i) {
      update();
      const auto& s = a.world().resource<quorvel_asset::AssetServer>();
      if (s.load_state(tunnel.id().untyped()).is_loaded() && s.load_state(board.id().untyped()).is_loaded()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    shaders = {tunnel.untyped(), board.untyped()};
  }
  quorvel_ecs::World& render_world() { return app->require_sub_app(quorvel_render::RenderApp{}).world(); }
  template <class Asset>
  quorvel_asset::Handle<Asset> add(Asset asset) {
    return app->world().resource<quorvel_asset::Assets<Asset>>().add(std::move(asset));
  }
  // One frame, its GPU work finished.
  void update() {
    app->update();
    render_world().resource<quorvel_render::renderer::RenderDevice>().gpu().poll_wait();
  }
  std::vector<quorvel_asset::UntypedHandle> shaders;
};

// The show's tunnel with its material and wireframe, and two toon models in front of it.
void spawn_show_scene(Stage& s) {
  auto& w = s.app->world();
  TunnelMaterial tunnel;
  tunnel.uv_offset = {0.0f, 0.3f};
  w.spawn(std::tuple{Mesh3d{s.add(velmora::scene3d::tunel::create_tunnel_mesh())},
                     MeshMaterial3d<TunnelMaterial>{s.add(tunnel)}, quorvel_pbr::wireframe::Wireframe{},
                     Transform{{0, 0, -15}, Quat::from_rotation_y(-3.0f), {2, 2, 1.5f}}});
  const auto model = s.add(quorvel_mesh::primitives::ico_sphere_mesh(5).unwrap());
  for (float x : {-1.5f, 1.5f}) {
    ToonMaterial toon;
    toon.base_color = {0.8f, 0.5f, 0.3f, 1.0f};
    toon.band_count = 3;
    toon.ambient_color = {0.1f, 0.1f, 0.1f, 1.0f};
    w.spawn(std::tuple{Mesh3d{model}, MeshMaterial3d<ToonMaterial>{s.add(toon)}, Transform::from_xyz(x, 0, -6)});
  }
}

void BM_ShowMaterialsFrame1280x720(benchmark::State& state) {
  Stage s;
  spawn_show_scene(s);
  for (int i = 0; i < 10; ++i) s.update();
  for (auto _ : state) s.update();
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ShowMaterialsFrame1280x720)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The first frames of one quad of a material (0 standard, 1 toon, 2 tunnel, 3 checkerboard,
// 4 wireframe), less as many later frames: what its pipeline's creation adds.
void BM_PipelineFirstUse(benchmark::State& state) {
  constexpr int kFrames = 3;
  const int kind = int(state.range(0));
  for (auto _ : state) {
    Stage s;
    for (int i = 0; i < 3; ++i) s.update();
    const auto quad = s.add(quorvel_mesh::primitives::ico_sphere_mesh(2).unwrap());
    auto& w = s.app->world();
    const Transform at = Transform::from_xyz(0, 0, -4);
    switch (kind) {
      case 0: w.spawn(std::tuple{Mesh3d{quad}, MeshMaterial3d<StandardMaterial>{s.add(StandardMaterial{})}, at}); break;
      case 1: w.spawn(std::tuple{Mesh3d{quad}, MeshMaterial3d<ToonMaterial>{s.add(ToonMaterial{})}, at}); break;
      case 2: w.spawn(std::tuple{Mesh3d{quad}, MeshMaterial3d<TunnelMaterial>{s.add(TunnelMaterial{})}, at}); break;
      case 3:
        w.spawn(std::tuple{Mesh3d{quad}, MeshMaterial3d<CheckerboardMaterial>{s.add(CheckerboardMaterial{})}, at});
        break;
      default: w.spawn(std::tuple{Mesh3d{quad}, quorvel_pbr::wireframe::Wireframe{}, at}); break;
    }
    const auto first = Clock::now();
    for (int i = 0; i < kFrames; ++i) s.update();
    const auto later = Clock::now();
    for (int i = 0; i < kFrames; ++i) s.update();
    const auto end = Clock::now();
    const double cost = std::chrono::duration<double>((later - first) - (end - later)).count();
    state.SetIterationTime(std::max(cost, 0.0));
  }
}
BENCHMARK(BM_PipelineFirstUse)
    ->ArgName("material")
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

template <class M>
struct QueueSystem {
  quorvel_ecs::system::FunctionSystem<&quorvel_pbr::material::queue_material_meshes<M>> system;
};

// N meshes on a grid in front of the camera: all of the standard material (0), or split in
// thirds over the toon, tunnel and wireframe materials (1). Each iteration empties the view's
// phases and runs the queue systems of the materials in the scene.
void BM_QueueMeshes(benchmark::State& state) {
  const bool show = state.range(0) != 0;
  const auto n = std::uint32_t(state.range(1));
  Stage s;
  auto& w = s.app->world();
  const auto mesh = s.add(quorvel_mesh::primitives::ico_sphere_mesh(0).unwrap());
  const auto standard = s.add(StandardMaterial{});
  const auto toon = s.add(ToonMaterial{});
  const auto tunnel = s.add(TunnelMaterial{});
  const auto side = std::uint32_t(std::ceil(std::sqrt(double(n))));
  for (std::uint32_t i = 0; i < n; ++i) {
    const Transform at{{(float(i % side) / float(side) - 0.5f) * 8.0f, (float(i / side) / float(side) - 0.5f) * 4.5f, -6},
                       Quat::IDENTITY, Vec3::splat(0.02f)};
    if (!show) {
      w.spawn(std::tuple{Mesh3d{mesh}, MeshMaterial3d<StandardMaterial>{standard}, at});
    } else if (i % 3 == 0) {
      w.spawn(std::tuple{Mesh3d{mesh}, MeshMaterial3d<ToonMaterial>{toon}, at});
    } else if (i % 3 == 1) {
      w.spawn(std::tuple{Mesh3d{mesh}, MeshMaterial3d<TunnelMaterial>{tunnel}, at});
    } else {
      w.spawn(std::tuple{Mesh3d{mesh}, quorvel_pbr::wireframe::Wireframe{}, at});
    }
  }
  for (int i = 0; i < 6; ++i) s.update();
  quorvel_ecs::World& rw = s.render_world();
  const Entity view = w.get<quorvel_render::sync_world::RenderEntity>(s.camera)->id();
  QueueSystem<StandardMaterial> q_standard;
  QueueSystem<ToonMaterial> q_toon;
  QueueSystem<TunnelMaterial> q_tunnel;
  QueueSystem<WireframeMaterial> q_wire;
  q_standard.system.initialize(rw);
  q_toon.system.initialize(rw);
  q_tunnel.system.initialize(rw);
  q_wire.system.initialize(rw);
  using namespace quorvel_core_pipeline::core_3d;
  using quorvel_render::render_phase::ViewBinnedRenderPhases;
  using quorvel_render::render_phase::ViewSortedRenderPhases;
  for (auto _ : state) {
    rw.resource<ViewBinnedRenderPhases<Opaque3d>>().insert_or_clear(view);
    rw.resource<ViewBinnedRenderPhases<AlphaMask3d>>().insert_or_clear(view);
    rw.resource<ViewSortedRenderPhases<Transmissive3d>>().insert_or_clear(view);
    rw.resource<ViewSortedRenderPhases<Transparent3d>>().insert_or_clear(view);
    if (show) {
      q_toon.system.run(rw);
      q_tunnel.system.run(rw);
      q_wire.system.run(rw);
    } else {
      q_standard.system.run(rw);
    }
  }
  const auto* opaque = rw.resource<ViewBinnedRenderPhases<Opaque3d>>().get(view);
  std::size_t queued = 0;
  for (const auto& [key, bin] : opaque->batchable_bins) queued += bin.size();
  for (const auto& [key, bin] : opaque->unbatchable_bins) queued += bin.entities.size();
  state.counters["queued"] = double(queued);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_QueueMeshes)
    ->ArgNames({"show", "meshes"})
    ->Args({0, 3000})
    ->Args({1, 3000})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
