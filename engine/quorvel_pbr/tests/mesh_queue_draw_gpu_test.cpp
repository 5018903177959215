// Meshes drawn into the opaque phase through the core 3D graph with the default mesh shader,
// read back on lavapipe, with instance data built on the GPU (with and without culling there)
// and on the CPU: batched and unbatched instances, a moved one and a despawned one. The camera at the origin looks down -z
// onto meshes at z = -5, where one texel spans about 0.26 units. Then more instances than one
// storage binding holds, drawn window by window: 900 squares on a device whose binding limit is
// 64 KiB, and 1,000,000 squares of one texel each on the usual device.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "mesh_view_inputs.hpp"
#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/quorvel_core_pipeline.hpp"
#include "quorvel_core_pipeline/tests/core_3d_app.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_pbr/quorvel_pbr.hpp"
#include "quorvel_pbr/render/gpu_preprocess.hpp"
#include "quorvel_pbr/render/mesh_bind_groups.hpp"
#include "quorvel_pbr/render/mesh_draw.hpp"
#include "quorvel_pbr/render/mesh_extract.hpp"
#include "quorvel_pbr/render/mesh_instances.hpp"
#include "quorvel_pbr/render/mesh_pipeline.hpp"
#include "quorvel_render/batching/no_automatic_batching.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/render_phase/phase.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_transform/plugins.hpp"
#include "shader_gpu/shader_gpu.hpp"
#include "quorvel_utils/test_conditions.hpp"

namespace mesh_queue_draw_gpu_test {

using quorvel_ecs::Entity;
namespace mp = quorvel_pbr::render::mesh_pipeline;
namespace mi = quorvel_pbr::render::mesh_instances;
using quorvel_core_pipeline::core_3d::Opaque3d;

// The draw function every test mesh uses, and one pipeline per mesh asset.
struct TestMeshDraw {
  quorvel_render::render_phase::DrawFunctionId id;
  std::unordered_map<quorvel_asset::id::AssetId<quorvel_mesh::mesh::Mesh>,
                     quorvel_render::render_resource::pipeline::CachedRenderPipelineId, quorvel_asset::id::AssetIdHash>
      pipelines;
};

// What a material's queueing does, without a material: every visible mesh goes into every
// view's opaque phase, binned by pipeline and mesh, unbatchable ones on their own.
inline void queue_test_meshes(
    quorvel_ecs::ResMut<TestMeshDraw> draw,
    quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
    quorvel_ecs::Res<mp::MeshPipeline> pipeline,
    quorvel_ecs::Res<quorvel_render::render_asset::RenderAssets<quorvel_render::mesh::RenderMesh>> meshes,
    quorvel_ecs::Res<mi::RenderMeshInstances> instances,
    quorvel_ecs::ResMut<quorvel_render::render_phase::ViewBinnedRenderPhases<Opaque3d>> phases) {
  std::vector<Entity> entities;
  std::visit([&](const auto& map) {
    for (const auto& [e, instance] : map) entities.push_back(e);
  }, instances->instances);
  for (auto& [view, phase] : phases->phases) {
    for (Entity e : entities) {
      const auto data = instances->queue_data(e);
      const auto* mesh = meshes->get(data->common->mesh_id);
      if (!mesh) continue;
      auto [at, added] = draw->pipelines.try_emplace(data->common->mesh_id);
      if (added) {
        const auto key = mp::MeshVariantKey::from_msaa_samples(1) |
                         mp::MeshVariantKey::from_primitive_topology(gpu::PrimitiveTopology::TriangleList);
        at->second = cache->queue_render_pipeline(pipeline->specialize(key, *mesh->layout).value());
      }
      quorvel_core_pipeline::core_3d::Opaque3dBinKey key;
      key.pipeline = at->second;
      key.draw_function = draw->id;
      key.asset_id = data->common->mesh_id.untyped();
      const bool batchable = data->common->has(mi::RenderMeshInstanceBits::AUTO_BATCHABLE);
      phase.add(key, {e, quorvel_render::sync_world::MainEntity{e}},
                batchable ? quorvel_render::render_phase::BinnedEntityKind::Batchable
                          : quorvel_render::render_phase::BinnedEntityKind::Unbatchable);
    }
  }
}

}  // namespace mesh_queue_draw_gpu_test

QUORVEL_TYPE(mesh_queue_draw_gpu_test::TestMeshDraw);
QUORVEL_SYSTEM(mesh_queue_draw_gpu_test::queue_test_meshes);

namespace mesh_queue_draw_gpu_test {
namespace {

using quorvel_mesh::mesh::Mesh;
using quorvel_transform::components::transform::Transform;
using Rgba = std::array<int, 4>;
constexpr std::uint32_t kSize = 16;

Mesh square(std::optional<std::array<float, 4>> color = std::nullopt) {
  Mesh mesh(gpu::PrimitiveTopology::TriangleList, quorvel_asset::render_asset::RenderAssetUsages::all());
  mesh.insert_attribute(Mesh::ATTRIBUTE_POSITION, quorvel_mesh::vertex::VertexAttributeValues::Float32x3(
                                                      {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}}));
  if (color) {
    mesh.insert_attribute(Mesh::ATTRIBUTE_COLOR,
                          quorvel_mesh::vertex::VertexAttributeValues::Float32x4({*color, *color, *color, *color}));
  }
  mesh.insert_indices(quorvel_mesh::index::Indices::U32({0, 1, 2, 0, 2, 3}));
  return mesh;
}

enum class Mode { Gpu, GpuCulling, Cpu };

class MeshQueueDraw : public core3d_test::Core3dAppTest, public ::testing::WithParamInterface<Mode> {
 protected:
  void SetUp() override {
    Core3dAppTest::SetUp();
    shader_gpu::install_ir_translator();
    // The whole core pipeline, so the view's colour reaches the output through upscaling.
    core3d_test::add_core_3d(app, false);
    app.add_plugins(quorvel_core_pipeline::CorePipelinePlugin{});
    app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
    app.add_plugins(quorvel_pbr::PbrPlugin{});
    using quorvel_render::batching::gpu_preprocessing::GpuPreprocessingSupport;
    // Decided before finish, so the mesh plugin builds instances on the CPU.
    if (GetParam() == Mode::Cpu) rw().insert_resource(GpuPreprocessingSupport{GpuPreprocessingSupport::Level::Unsupported});
    core3d_test::start(app);
    mesh_view_inputs::insert(rw());
    TestMeshDraw draw;
    {
      auto function = std::make_unique<quorvel_pbr::render::mesh_draw::DrawMeshWith<Opaque3d>>(rw());
      auto& functions = rw().resource<quorvel_render::render_phase::DrawFunctions<Opaque3d>>();
      auto lock = functions.write();
      draw.id = functions.internal().add(std::move(function));
    }
    rw().insert_resource(std::move(draw));
    using quorvel_ecs::schedule::config::SystemConfigs;
    using Set = quorvel_render::RenderSystemSet;
    app.require_sub_app(quorvel_render::RenderApp{})
        .add_systems(quorvel_render::Render{},
                     SystemConfigs(quorvel_ecs::system::make_system<&queue_test_meshes>()).in_set(Set(Set::Value::QueueMeshes)));
    const auto& device = core3d_test::gpu_context().resources.device;
    output = device.create_texture({"output", {kSize, kSize, 1}, 1, 1, gpu::TextureDimension::D2,
                                    gpu::TextureFormat::Rgba8UnormSrgb,
                                    gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC, {}});
    app.world().get_resource_mut<quorvel_render::camera::manual_texture_view::ManualTextureViews>()->views[1] = {
        output.create_view(), kSize, kSize, gpu::TextureFormat::Rgba8UnormSrgb};
    quorvel_render::camera::Camera c;
    c.target = quorvel_render::camera::RenderTarget::texture_view({1});
    c.clear_color = quorvel_render::camera::clear_color::ClearColorConfig::custom(
        quorvel_color::color::Color(quorvel_color::color::LinearRgba{0, 0, 0, 1}));
    const Entity camera = app.world()
                              .spawn(std::tuple{quorvel_core_pipeline::core_3d::camera_3d::Camera3d{}, c,
                                                quorvel_render::view::Msaa::Off,
                                                quorvel_core_pipeline::tonemapping::Tonemapping::None,
                                                quorvel_core_pipeline::tonemapping::DebandDither::Disabled})
                              .id();
    if (GetParam() == Mode::GpuCulling) app.world().entity_mut(camera).insert(quorvel_render::view::extracted_view::GpuCulling{});
  }
  quorvel_ecs::World& rw() { return app.require_sub_app(quorvel_render::RenderApp{}).world(); }
  quorvel_asset::Handle<Mesh> add(Mesh mesh) {
    return app.world().resource<quorvel_asset::Assets<Mesh>>().add(std::move(mesh));
  }
  Entity spawn(const quorvel_asset::Handle<Mesh>& mesh, float x, float y) {
    return app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{mesh}, Transform::from_translation({x, y, -5})}).id();
  }
  std::vector<std::uint8_t> frame(int frames) {
    for (int i = 0; i < frames; ++i) app.update();
    return core3d_test::read_texture(output.gpu(), kSize, kSize);
  }
  static Rgba at(const std::vector<std::uint8_t>& p, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (y * kSize + x) * 4;
    return {p[i], p[i + 1], p[i + 2], p[i + 3]};
  }

  quorvel_app::App app;
  quorvel_render::render_resource::Texture output;
};

constexpr Rgba kMagenta{255, 0, 255, 255}, kGreen{0, 255, 0, 255}, kBlack{0, 0, 0, 255};

TEST_P(MeshQueueDraw, BatchedUnbatchedMovedAndDespawnedMeshes) {
  const auto plain = add(square());
  const auto green = add(square(std::array<float, 4>{0, 1, 0, 1}));
  const Entity left = spawn(plain, -1.2f, 0);
  const Entity right = spawn(plain, 1.2f, 0);
  const Entity middle = spawn(green, 0, 0);
  app.world().entity_mut(middle).insert(quorvel_render::batching::NoAutomaticBatching{});

  auto p = frame(4);
  EXPECT_EQ(rw().resource<mi::RenderMeshInstances>().is_gpu(), GetParam() != Mode::Cpu);
  EXPECT_EQ(rw().resource<mi::RenderMeshInstances>().size(), 3u);
  struct Case {
    std::uint32_t x, y;
    Rgba color;
    const char* what;
  };
  const Case first[] = {{3, 8, kMagenta, "left, batched with right"},
                        {12, 8, kMagenta, "right"},
                        {8, 8, kGreen, "unbatched, vertex colours"},
                        {8, 2, kBlack, "background"}};
  for (const Case& c : first) EXPECT_EQ(at(p, c.x, c.y), c.color) << c.what;
  if (GetParam() == Mode::GpuCulling) {
    using quorvel_render::batching::gpu_preprocessing::GpuPreprocessingSupport;
    ASSERT_EQ(rw().resource<GpuPreprocessingSupport>().max_supported_mode, GpuPreprocessingSupport::Level::PreprocessingAndCulling);
    // One indirect record for the batched pair and one for the unbatched square.
    EXPECT_EQ(rw().resource<quorvel_render::batching::gpu_preprocessing::IndirectParametersBuffer>().uploaded_len, 2u);
  }

  app.world().entity_mut(right).insert(Transform::from_translation({1.2f, 1.2f, -5}));
  app.world().despawn(left);
  p = frame(1);
  const Case second[] = {{3, 8, kBlack, "despawned"},
                         {12, 8, kBlack, "moved away"},
                         {12, 3, kMagenta, "moved here"},
                         {8, 8, kGreen, "unchanged"}};
  for (const Case& c : second) EXPECT_EQ(at(p, c.x, c.y), c.color) << c.what;
  EXPECT_EQ(rw().resource<mi::RenderMeshInstances>().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Modes, MeshQueueDraw, ::testing::Values(Mode::Gpu, Mode::GpuCulling, Mode::Cpu),
                         [](const auto& info) {
                           return std::string(info.param == Mode::Gpu          ? "Gpu"
                                              : info.param == Mode::GpuCulling ? "GpuCulling"
                                                                               : "Cpu");
                         });

// 64 KiB (what the view's cluster records of a small target take) holds 409 instance
// records, a window 408 (a multiple of 8 keeps each window's offset aligned), and 819 inputs,
// a window 816 (a multiple of 16).
constexpr std::uint32_t kBindingLimit = 64 << 10;
constexpr int kGrid = 30;  // 900 squares: outputs in windows of 408, 408 and 84, inputs of 816 and 84
constexpr std::uint32_t kWindowTarget = kGrid * 4;
constexpr int kUnbatchableEvery = 7;

Mesh square_of(float half, std::optional<std::array<float, 4>> color = std::nullopt) {
  Mesh mesh(gpu::PrimitiveTopology::TriangleList, quorvel_asset::render_asset::RenderAssetUsages::all());
  mesh.insert_attribute(Mesh::ATTRIBUTE_POSITION, quorvel_mesh::vertex::VertexAttributeValues::Float32x3(
                                                      {{-half, -half, 0}, {half, -half, 0}, {half, half, 0}, {-half, half, 0}}));
  if (color) {
    mesh.insert_attribute(Mesh::ATTRIBUTE_COLOR,
                          quorvel_mesh::vertex::VertexAttributeValues::Float32x4({*color, *color, *color, *color}));
  }
  mesh.insert_indices(quorvel_mesh::index::Indices::U32({0, 1, 2, 0, 2, 3}));
  return mesh;
}

// The default mesh shader's squares through the core 3D graph into a square target of `size`.
class WindowsApp : public core3d_test::Core3dAppTest {
 protected:
  // `binding_limit` lowers the device's storage binding size (the device is made here).
  void start(Mode mode, std::optional<std::uint32_t> binding_limit, std::uint32_t target_size) {
    size = target_size;
    if (binding_limit) {
      render_test::device_limits_override() = [l = *binding_limit](gpu::Limits& limits) {
        limits.max_storage_buffer_binding_size = l;
      };
      if (core3d_test::gpu_context().resources.device.limits().max_storage_buffer_binding_size != *binding_limit) {
        QUORVEL_SKIP_MISSING() << " a device made for this test (the shared one was made before it: run it in a process of its own)";
      }
    }
    shader_gpu::install_ir_translator();
    core3d_test::add_core_3d(app, false);
    app.add_plugins(quorvel_core_pipeline::CorePipelinePlugin{});
    app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
    app.add_plugins(quorvel_pbr::PbrPlugin{});
    using quorvel_render::batching::gpu_preprocessing::GpuPreprocessingSupport;
    if (mode == Mode::Cpu) rw().insert_resource(GpuPreprocessingSupport{GpuPreprocessingSupport::Level::Unsupported});
    core3d_test::start(app);
    mesh_view_inputs::insert(rw());
    TestMeshDraw draw;
    {
      auto function = std::make_unique<quorvel_pbr::render::mesh_draw::DrawMeshWith<Opaque3d>>(rw());
      auto& functions = rw().resource<quorvel_render::render_phase::DrawFunctions<Opaque3d>>();
      auto lock = functions.write();
      draw.id = functions.internal().add(std::move(function));
    }
    rw().insert_resource(std::move(draw));
    using quorvel_ecs::schedule::config::SystemConfigs;
    using Set = quorvel_render::RenderSystemSet;
    app.require_sub_app(quorvel_render::RenderApp{})
        .add_systems(quorvel_render::Render{},
                     SystemConfigs(quorvel_ecs::system::make_system<&queue_test_meshes>())
                         .in_set(Set(Set::Value::QueueMeshes)));
    auto camera = core3d_test::spawn_offscreen_camera(app, size);
    output = camera.output;
    if (mode == Mode::GpuCulling) {
      app.world().entity_mut(camera.camera).insert(quorvel_render::view::extracted_view::GpuCulling{});
    }
  }
  quorvel_ecs::World& rw() { return app.require_sub_app(quorvel_render::RenderApp{}).world(); }
  // The camera at the origin looks down -z, so at z = -5 one texel spans this many units.
  float texel() const { return 2.0f * 5.0f * std::tan(float(M_PI) / 8.0f) / float(size); }
  // A mesh at z = -5 whose centre is seen at the corner of texels (x, y), their top left one's
  // bottom right corner.
  quorvel_ecs::world::EntityWorldMut spawn_at(const quorvel_asset::Handle<Mesh>& mesh, float x, float y) {
    const float h = float(size) / 2.0f;
    return app.world().spawn(
        std::tuple{quorvel_render::mesh::Mesh3d{mesh}, Transform::from_translation({(x - h) * texel(), (h - y) * texel(), -5})});
  }
  std::vector<std::uint8_t> frame(int updates) {
    for (int i = 0; i < updates; ++i) app.update();
    return core3d_test::read_texture(output.gpu(), size, size);
  }
  Rgba at(const std::vector<std::uint8_t>& pixels, std::uint32_t x, std::uint32_t y) const {
    const std::size_t i = (std::size_t(y) * size + x) * 4;
    return Rgba{pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
  }

  quorvel_app::App app;
  std::uint32_t size = 0;
  quorvel_render::render_resource::Texture output;
};

class MeshInstanceWindows : public WindowsApp, public ::testing::WithParamInterface<Mode> {};

// The camera at the origin looks down -z; at z = -5 one texel spans about 0.13 units, so
// squares half a unit apart are 4 texels apart, each covering the texels about its centre.
// Squares 4 texels apart, each covering the 2 x 2 texels about its centre. Despawning the first
// squares moves the last ones into their places, so inputs of the first window name previous
// inputs of the second.
TEST_P(MeshInstanceWindows, EveryMeshOfEveryWindowIsDrawnWhereItStands) {
  start(GetParam(), kBindingLimit, kWindowTarget);
  if (IsSkipped() || HasFatalFailure()) return;
  auto& meshes = app.world().resource<quorvel_asset::Assets<Mesh>>();
  const float half = 1.15f * texel();
  const auto plain = meshes.add(square_of(half));
  const auto green = meshes.add(square_of(half, std::array<float, 4>{0, 1, 0, 1}));
  std::vector<Entity> squares;
  for (int i = 0; i < kGrid * kGrid; ++i) {
    const bool alone = i % kUnbatchableEvery == 3;
    auto e = spawn_at(alone ? green : plain, float(i % kGrid * 4 + 2), float(i / kGrid * 4 + 2));
    if (alone) e.insert(quorvel_render::batching::NoAutomaticBatching{});
    squares.push_back(e.id());
  }
  constexpr int kDespawned = 20;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "all" : "the first despawned");
    if (round == 1) {
      for (int i = 0; i < kDespawned; ++i) app.world().despawn(squares[i]);
    }
    const auto pixels = frame(round == 0 ? 4 : 2);
    for (int i = 0; i < kGrid * kGrid; ++i) {
      const std::uint32_t cx = std::uint32_t(i % kGrid * 4 + 2), cy = std::uint32_t(i / kGrid * 4 + 2);
      // The texel up and left of a square's centre lies on it, the one down and right of that
      // between squares.
      const Rgba want = round == 1 && i < kDespawned ? kBlack : i % kUnbatchableEvery == 3 ? kGreen : kMagenta;
      EXPECT_EQ(at(pixels, cx - 1, cy - 1), want) << "square " << i;
      EXPECT_EQ(at(pixels, cx + 1, cy + 1), kBlack) << "beside square " << i;
    }
  }
  EXPECT_EQ(rw().resource<quorvel_pbr::render::mesh_bind_groups::MeshBindGroups>().later_windows.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Modes, MeshInstanceWindows, ::testing::Values(Mode::Gpu, Mode::GpuCulling, Mode::Cpu),
                         [](const auto& info) {
                           return std::string(info.param == Mode::Gpu          ? "Gpu"
                                              : info.param == Mode::GpuCulling ? "GpuCulling"
                                                                               : "Cpu");
                         });


// A million squares in view, each on the centre of a texel of its own in a 1000 x 1000 target:
// their records fill more than one binding of the usual device, and every texel shows its square.
class MillionMeshes : public WindowsApp, public ::testing::WithParamInterface<Mode> {};

TEST_P(MillionMeshes, EveryOneIsDrawn) {
  constexpr std::uint32_t side = 1000;
  start(GetParam(), std::nullopt, side);
  const auto plain = app.world().resource<quorvel_asset::Assets<Mesh>>().add(square_of(0.4f * texel()));
  for (std::uint32_t i = 0; i < side * side; ++i) spawn_at(plain, float(i % side) + 0.5f, float(i / side) + 0.5f);
  const auto pixels = frame(4);
  std::uint32_t drawn = 0;
  for (std::uint32_t i = 0; i < side * side; ++i) drawn += at(pixels, i % side, i / side) == kMagenta;
  EXPECT_EQ(rw().resource<mi::RenderMeshInstances>().size(), side * side);
  EXPECT_EQ(drawn, side * side);
  EXPECT_GE(rw().resource<quorvel_pbr::render::mesh_bind_groups::MeshBindGroups>().later_windows.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, MillionMeshes, ::testing::Values(Mode::Gpu, Mode::GpuCulling, Mode::Cpu),
                         [](const auto& info) {
                           return std::string(info.param == Mode::Gpu          ? "Gpu"
                                              : info.param == Mode::GpuCulling ? "GpuCulling"
                                                                               : "Cpu");
                         });

}  // namespace
}  // namespace mesh_queue_draw_gpu_test
