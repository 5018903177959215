// Last frame's camera matrices and mesh transforms, through a headless render app on lavapipe:
// the previous-view buffer is read back and compared with matrices built on the CPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "gpu_readback.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/tests/core_3d_app.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_pbr/prepass/previous.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"
#include "quorvel_render/view/extracted_view.hpp"

namespace previous_frame_test {

// Where the test puts the camera and the mesh in `Update`, as transform propagation would.
struct Script {
  quorvel_math::Vec3 camera{0, 0, 0};
  quorvel_math::Vec3 mesh{0, 0, 0};
};

// Moves each matched entity to the scripted point on every run, even when the point hasn't
// changed. `Without<Mesh3d>` keeps the two mutable queries from matching the same entity, and
// cameras without the motion vector marker are left where they are.
void follow_script(quorvel_ecs::Res<Script> script,
                   quorvel_ecs::Query<quorvel_ecs::Mut<quorvel_pbr::prepass::GlobalTransform>,
                                      std::tuple<quorvel_ecs::query::filter::With<quorvel_core_pipeline::prepass::MotionVectorPrepass>,
                                                 quorvel_ecs::query::filter::Without<quorvel_render::mesh::components::Mesh3d>>>
                       cameras,
                   quorvel_ecs::Query<quorvel_ecs::Mut<quorvel_pbr::prepass::GlobalTransform>,
                                      quorvel_ecs::query::filter::With<quorvel_render::mesh::components::Mesh3d>>
                       meshes) {
  using quorvel_pbr::prepass::GlobalTransform;
  for (auto transform : cameras) *transform = GlobalTransform::from_translation(script->camera);
  for (auto transform : meshes) *transform = GlobalTransform::from_translation(script->mesh);
}

}  // namespace previous_frame_test

QUORVEL_TYPE(previous_frame_test::Script);
QUORVEL_SYSTEM(previous_frame_test::follow_script);

namespace previous_frame_test {
namespace {

namespace pp = quorvel_pbr::prepass;
using quorvel_core_pipeline::prepass::MotionVectorPrepass;
using quorvel_core_pipeline::prepass::PreviousViewData;
using quorvel_core_pipeline::prepass::PreviousViewUniformOffset;
using quorvel_core_pipeline::prepass::PreviousViewUniforms;
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_math::Mat4;
using quorvel_math::Vec3;

// Column by column, so a translation of (1, 0, 5) shows up at elements 12, 13 and 14.
std::vector<float> cols(const Mat4& m) {
  float out[16];
  m.to_cols_array(out);
  return {out, out + 16};
}

// The tolerance grows with the expected value: 1e-5 around 0, 5e-5 around 4. A size mismatch
// returns from this helper alone, before the loop could index past the shorter list.
void expect_near(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5f * (1 + std::abs(want[i]))) << i;
}

class PreviousFrame : public core3d_test::Core3dAppTest {
 protected:
  void SetUp() override {
    Core3dAppTest::SetUp();
    core3d_test::add_core_3d(app);
    ASSERT_TRUE(pp::add_previous_frame_systems(app));
    // A second call has to report false, as the systems are already in the app.
    EXPECT_FALSE(pp::add_previous_frame_systems(app));
    app.insert_resource(Script{});
    app.add_systems(quorvel_app::main_schedule::Update{},
                    quorvel_ecs::schedule::config::SystemConfigs(quorvel_ecs::system::make_system<&follow_script>()));
    core3d_test::start(app);
    auto& previous = rw().get_resource_mut<PreviousViewUniforms>()->uniforms;
    // A buffer's usage is fixed when it is created, so the copy flag the readback needs is added
    // before the first update.
    previous.usage = previous.usage | gpu::BufferUsages::COPY_SRC;
    const auto& device = core3d_test::gpu_context().resources.device;
    output = device.create_texture({"output", {8, 8, 1}, 1, 1, gpu::TextureDimension::D2,
                                    gpu::TextureFormat::Rgba8UnormSrgb, gpu::TextureUsages::RENDER_ATTACHMENT, {}});
    app.world().get_resource_mut<quorvel_render::camera::manual_texture_view::ManualTextureViews>()->views[1] = {
        output.create_view(), 8, 8, gpu::TextureFormat::Rgba8UnormSrgb};
  }
  World& rw() { return app.require_sub_app(quorvel_render::RenderApp{}).world(); }
  // g++ 12 takes the target's empty image handle for uninitialised in some batches (a false alarm).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  // Target 1 is the key of the 8x8 view registered in SetUp, so no window is needed. The marker
  // decides both whether follow_script moves the camera and whether it gets a previous-view
  // record.
  Entity spawn_camera(bool motion_vectors) {
    quorvel_render::camera::Camera c;
    c.target = quorvel_render::camera::RenderTarget::texture_view({1});
    auto e = app.world().spawn(std::tuple{quorvel_core_pipeline::core_3d::camera_3d::Camera3d{}, c});
    if (motion_vectors) e.insert(MotionVectorPrepass{});
    return e.id();
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  // The camera has different entities in the main and render worlds, and this component links the
  // two. It is dereferenced unchecked, so the tests call this after an update.
  Entity render_of(Entity camera) { return app.world().get<quorvel_render::sync_world::RenderEntity>(camera)->id(); }
  // A record is two 4x4 float matrices, 128 bytes, rounded up to the device's offset alignment: an
  // alignment of 256 gives (128 + 255) / 256 * 256 = 256, and 64 gives 191 / 64 * 64 = 128.
  std::uint64_t stride() {
    const std::uint32_t a =
        rw().resource<quorvel_render::renderer::RenderDevice>().limits().min_uniform_buffer_offset_alignment;
    return (128 + a - 1) / a * a;
  }
  void set_active(Entity camera, bool active) {
    app.world().get_mut<quorvel_render::camera::Camera>(camera)->is_active = active;
  }
  quorvel_app::App app;
  quorvel_render::render_resource::Texture output;
};

TEST_F(PreviousFrame, TheUploadedRecordAndTheMeshTransformAreLastFramesAfterNoneOneAndTwoMoves) {
  const Entity camera = spawn_camera(true);
  const Entity mesh = app.world().spawn(std::tuple{quorvel_render::mesh::components::Mesh3d{}}).id();
  // Two frames for the target size and the projection to settle.
  app.update();
  app.update();
  struct Frame {
    Vec3 camera, mesh;
  };
  // Still, one move, a second move, then still again.
  const std::vector<Frame> frames = {
      {{0, 0, 5}, {0, 0, 0}}, {{0, 0, 5}, {0, 0, 0}}, {{1, 0, 5}, {0, 2, 0}}, {{3, 1, 5}, {0, 4, 0}}, {{3, 1, 5}, {0, 4, 0}}};
  // Pass 3 puts the camera at (3, 1, 5) and expects (1, 0, 5) as last frame's position. Pass 4
  // stands still, so the expected previous position is the current one; a record lagging two
  // frames would still hold (1, 0, 5) and fail.
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    *app.world().get_resource_mut<Script>() = Script{frames[i].camera, frames[i].mesh};
    app.update();
    // The first entry has no predecessor to compare with; it just puts the camera and mesh in
    // place.
    if (i == 0) continue;
    const Frame& before = frames[i - 1];
    const Entity view = render_of(camera);
    const auto& extracted = *rw().get<quorvel_render::view::extracted_view::ExtractedView>(view);
    // This frame's view is where the script put the camera now.
    expect_near(cols(extracted.world_from_view.compute_matrix()), cols(Mat4::from_translation(frames[i].camera)));
    const auto* offset = rw().get<PreviousViewUniformOffset>(view);
    ASSERT_TRUE(offset);
    const auto bytes = gpu_readback::read_buffer(*rw().resource<PreviousViewUniforms>().uniforms.buffer);
    // The inverse of the camera's transform. Negating the translation is enough because the script
    // sets no rotation or scale: (1, 0, 5) becomes (-1, 0, -5).
    const Mat4 view_from_world = Mat4::from_translation(-before.camera);
    expect_near(gpu_readback::mat4_at(bytes, offset->offset), cols(view_from_world));
    // The second matrix starts 64 bytes after the first. The expected value uses this frame's
    // projection, which the test leaves unchanged after the settling updates.
    expect_near(gpu_readback::mat4_at(bytes, offset->offset + 64), cols(extracted.clip_from_view * view_from_world));
    const auto* previous = app.world().get<pp::PreviousGlobalTransform>(mesh);
    ASSERT_TRUE(previous);
    expect_near(cols(Mat4::from_affine3a(previous->affine)), cols(Mat4::from_translation(before.mesh)));
  }
}

// Goes through four stages on one app: no motion vector views, two, both inactive, then one active
// again. Each stage starts from what the one before it left behind.
TEST_F(PreviousFrame, OffsetsFollowTheMotionVectorViewsAndInactiveCamerasStopTheUpdates) {
  const Entity plain = spawn_camera(false);
  const Entity mesh = app.world().spawn(std::tuple{quorvel_render::mesh::components::Mesh3d{}}).id();
  app.update();
  app.update();
  // Nothing asks for motion vectors: no records, no buffer, no offsets.
  EXPECT_FALSE(app.world().get<pp::PreviousGlobalTransform>(mesh));
  EXPECT_FALSE(app.world().get<PreviousViewData>(plain));
  EXPECT_FALSE(rw().resource<PreviousViewUniforms>().uniforms.buffer);
  EXPECT_FALSE(rw().get<PreviousViewUniformOffset>(render_of(plain)));

  const Entity first = spawn_camera(true);
  const Entity second = spawn_camera(true);
  app.update();
  app.update();
  std::vector<std::uint32_t> offsets;
  for (Entity c : {first, second}) {
    const auto* o = rw().get<PreviousViewUniformOffset>(render_of(c));
    ASSERT_TRUE(o);
    offsets.push_back(o->offset);
    EXPECT_TRUE(rw().get<PreviousViewData>(render_of(c)));
  }
  // Which of the two cameras gets offset 0 isn't assumed, so the offsets are sorted before the
  // comparison.
  std::sort(offsets.begin(), offsets.end());
  EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, std::uint32_t(stride())}));
  // The plain camera is still active, yet gets no offset beside two cameras that do.
  EXPECT_FALSE(rw().get<PreviousViewUniformOffset>(render_of(plain)));
  const std::uint64_t size = rw().resource<PreviousViewUniforms>().uniforms.buffer->size();
  EXPECT_EQ(size, 2 * stride());

  // Both inactive: their render entities lose the record, a moved mesh keeps its stale one, and
  // the buffer keeps its size.
  const auto stale = *app.world().get<pp::PreviousGlobalTransform>(mesh);
  set_active(first, false);
  set_active(second, false);
  *app.world().get_resource_mut<Script>() = Script{{0, 0, 0}, {7, 0, 0}};
  // Two updates are needed to tell a stopped record from a followed one: after the move to (7, 0,
  // 0) the first would still record the origin, which is also the stale value, and the second
  // would record x = 7.
  app.update();
  app.update();
  for (Entity c : {first, second}) EXPECT_FALSE(rw().get<PreviousViewData>(render_of(c)));
  EXPECT_EQ(*app.world().get<pp::PreviousGlobalTransform>(mesh), stale);
  EXPECT_EQ(rw().resource<PreviousViewUniforms>().uniforms.buffer->size(), size);

  // One back: it alone takes offset 0 and the mesh is followed again.
  set_active(second, true);
  app.update();
  app.update();
  EXPECT_EQ(rw().get<PreviousViewUniformOffset>(render_of(second))->offset, 0u);
  // The script hasn't changed since the move, so the mesh has stood at x = 7 for several frames
  // and last frame's transform equals the current one.
  expect_near(cols(Mat4::from_affine3a(app.world().get<pp::PreviousGlobalTransform>(mesh)->affine)),
              cols(Mat4::from_translation({7, 0, 0})));
}

}  // namespace
}  // namespace previous_frame_test
