// Every view gets each per-view record every frame, the default one when it lacks the feature,
// in a render app on lavapipe: the buffers are read back and each view's offset followed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <set>
#include <vector>

#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/tests/core_3d_app.hpp"
#include "quorvel_pbr/light_probe/light_probe.hpp"
#include "quorvel_pbr/quorvel_pbr.hpp"
#include "gpu_readback.hpp"
#include "mesh_view_inputs.hpp"
#include "quorvel_pbr/render/fog.hpp"
#include "quorvel_pbr/ssr/ssr.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/view/extracted_view.hpp"

namespace per_view_producers_test {
namespace {

using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_render::view::uniforms::DynamicUniformBuffer;

using gpu_readback::read_buffer;

template <class T>
T at(const std::vector<std::byte>& b, std::size_t offset) {
  T v;
  std::memcpy(&v, b.data() + offset, sizeof(T));
  return v;
}

class PerViewProducers : public core3d_test::Core3dAppTest {
 protected:
  void SetUp() override {
    Core3dAppTest::SetUp();
    core3d_test::add_core_3d(app);
    app.add_plugins(quorvel_pbr::PbrPlugin{});
    core3d_test::start(app);
    mesh_view_inputs::insert(app.require_sub_app(quorvel_render::RenderApp{}).world());
    // Readable copies of the GPU buffers, made at the first frame.
    for (DynamicUniformBuffer* b : {&rw().get_resource_mut<quorvel_pbr::render::fog::FogMeta>()->fog_records,
                                    &rw().get_resource_mut<quorvel_pbr::light_probe::LightProbesBuffer>()->buffer,
                                    &rw().get_resource_mut<quorvel_pbr::light_probe::EnvironmentMapUniformBuffer>()->buffer,
                                    &rw().get_resource_mut<quorvel_pbr::ssr::ScreenSpaceReflectionsBuffer>()->buffer}) {
      b->usage = b->usage | gpu::BufferUsages::COPY_SRC;
      b->changed = true;
    }
  }
  World& rw() { return app.require_sub_app(quorvel_render::RenderApp{}).world(); }
  std::uint64_t stride(std::uint32_t size) {
    const std::uint32_t a =
        rw().resource<quorvel_render::renderer::RenderDevice>().limits().min_uniform_buffer_offset_alignment;
    return (size + a - 1) / a * a;
  }
  quorvel_app::App app;
};

TEST_F(PerViewProducers, EveryViewGetsEachRecordAndOnlyItsOwnFeaturesChangeIt) {
  using quorvel_render::view::extracted_view::ExtractedView;
  namespace fog = quorvel_pbr::render::fog;
  namespace lp = quorvel_pbr::light_probe;
  namespace ssr = quorvel_pbr::ssr;
  // Three views straight in the render world, as a shadow view would be: only the second has
  // fog and reflections.
  quorvel_pbr::fog::DistanceFog exponential;
  exponential.falloff.value = quorvel_pbr::fog::FogFalloff::Exponential{0.1f};
  const Entity plain = rw().spawn(std::tuple{ExtractedView{}}).id();
  const Entity featured = rw().spawn(std::tuple{ExtractedView{}, exponential, ssr::ScreenSpaceReflectionsUniform{}}).id();
  const Entity last = rw().spawn(std::tuple{ExtractedView{}}).id();
  // A main-world 3D camera with a turned environment.
  lp::EnvironmentMapLight turned;
  turned.rotation = {0, 0.7071068f, 0, 0.7071068f};
  const Entity camera =
      app.world().spawn(std::tuple{quorvel_core_pipeline::core_3d::camera_3d::Camera3d{}, turned}).id();
  app.update();

  const std::vector<Entity> views = {plain, featured, last};
  const std::uint64_t fog_stride = stride(fog::FOG_UNIFORM_SIZE);
  const std::uint64_t probe_stride = stride(lp::LIGHT_PROBES_UNIFORM_SIZE);
  const auto fog_bytes = read_buffer(*rw().resource<fog::FogMeta>().fog_records.buffer);
  const auto probe_bytes = read_buffer(*rw().resource<lp::LightProbesBuffer>().buffer.buffer);
  const auto ssr_bytes = read_buffer(*rw().resource<ssr::ScreenSpaceReflectionsBuffer>().buffer.buffer);
  // Each view its own slot, in query order.
  std::set<std::uint64_t> fog_slots, probe_slots;
  for (std::size_t i = 0; i < views.size(); ++i) {
    SCOPED_TRACE(i);
    const auto* fog_offset = rw().get<fog::ViewFogUniformOffset>(views[i]);
    const auto* probe_offset = rw().get<lp::ViewLightProbesUniformOffset>(views[i]);
    const auto* map_offset = rw().get<lp::ViewEnvironmentMapUniformOffset>(views[i]);
    const auto* ssr_offset = rw().get<ssr::ViewScreenSpaceReflectionsUniformOffset>(views[i]);
    ASSERT_TRUE(fog_offset && probe_offset && map_offset && ssr_offset);
    fog_slots.insert(fog_offset->offset);
    const std::vector<std::byte> fog_record(fog_bytes.begin() + std::ptrdiff_t(fog_offset->offset),
                                            fog_bytes.begin() + std::ptrdiff_t(fog_offset->offset + 64));
    if (views[i] == featured) {
      EXPECT_EQ(at<std::uint32_t>(fog_record, 60), fog::FOG_MODE_EXPONENTIAL);
      EXPECT_FLOAT_EQ(at<float>(fog_record, 32), 0.1f);
    } else {
      EXPECT_EQ(fog_record, std::vector<std::byte>(64)) << "the off record";
    }
    // No view has probes or a map of its own.
    probe_slots.insert(probe_offset->offset);
    EXPECT_EQ(at<std::int32_t>(probe_bytes, probe_offset->offset + 1024), 0);
    EXPECT_EQ(at<std::int32_t>(probe_bytes, probe_offset->offset + 1032), -1);
    EXPECT_EQ(at<float>(probe_bytes, probe_offset->offset + 1040), 1.0f);
    // Views without their own record read the first slot.
    EXPECT_EQ(map_offset->offset, 0u);
    EXPECT_EQ(ssr_offset->offset, 0u);
  }
  EXPECT_EQ(fog_slots, (std::set<std::uint64_t>{0, fog_stride, 2 * fog_stride}));
  EXPECT_EQ(probe_slots, (std::set<std::uint64_t>{0, probe_stride, 2 * probe_stride}));
  EXPECT_GE(rw().resource<ssr::ScreenSpaceReflectionsBuffer>().buffer.buffer->size(), 3 * stride(24));
  EXPECT_FLOAT_EQ(at<float>(ssr_bytes, 4), 0.25f);
  EXPECT_EQ(at<std::uint32_t>(ssr_bytes, 8), 16u);

  // The camera's render entity carries its environment transform and, with no prepared maps, no probes.
  const Entity render = app.world().get<quorvel_render::sync_world::RenderEntity>(camera)->id();
  const auto* uniform = rw().get<lp::EnvironmentMapUniform>(render);
  ASSERT_TRUE(uniform);
  const quorvel_math::Vec4 x = uniform->transform * quorvel_math::Vec4{1, 0, 0, 1};
  EXPECT_NEAR(x.z, 1.0f, 1e-5f);
  EXPECT_FALSE(rw().get<lp::RenderViewLightProbes<lp::EnvironmentMapLight>>(render));

  // Fog leaves the camera; the next frame gives its view the off record again.
  rw().entity_mut(featured).remove<quorvel_pbr::fog::DistanceFog>();
  app.update();
  const auto again = read_buffer(*rw().resource<fog::FogMeta>().fog_records.buffer);
  const std::uint32_t offset = rw().get<fog::ViewFogUniformOffset>(featured)->offset;
  EXPECT_EQ(std::vector<std::byte>(again.begin() + offset, again.begin() + offset + 64), std::vector<std::byte>(64));
}

}  // namespace
}  // namespace per_view_producers_test
