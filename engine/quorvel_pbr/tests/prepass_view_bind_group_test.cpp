// The prepass view groups across frames as the buffers come and go, and which group and
// offsets the draw command binds for each kind of view.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_core_pipeline/tests/core_3d_app.hpp"
#include "quorvel_pbr/prepass/view_bind_group.hpp"
#include "quorvel_render/globals.hpp"
#include "quorvel_render/view/uniforms.hpp"

namespace prepass_view_bind_group_test {
namespace {

namespace pp = quorvel_pbr::prepass;
using quorvel_core_pipeline::prepass::MotionVectorPrepass;
using quorvel_core_pipeline::prepass::PreviousViewUniformOffset;
using quorvel_core_pipeline::prepass::PreviousViewUniforms;
using quorvel_ecs::Entity;
using quorvel_render::render_resource::BindGroup;
using quorvel_render::render_resource::Buffer;
using quorvel_render::view::uniforms::ViewUniformOffset;

// Takes the commands without a GPU pass; the tracking is what the test reads.
class Recorder final : public quorvel_render::render_phase::draw_state::RenderPassCommands {
 public:
  void set_pipeline(const quorvel_render::render_resource::RenderPipeline&) override {}
  void set_bind_group(std::uint32_t, const BindGroup&, std::span<const std::uint32_t>) override {}
  void set_vertex_buffer(std::uint32_t, const quorvel_render::render_resource::BufferSlice&) override {}
  void set_index_buffer(const quorvel_render::render_resource::BufferSlice&, gpu::IndexFormat) override {}
  void set_viewport(float, float, float, float, float, float) override {}
  void set_scissor_rect(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {}
  void set_push_constants(gpu::ShaderStages, std::uint32_t, std::span<const std::byte>) override {}
  void draw(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {}
  void draw_indexed(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t, std::uint32_t) override {}
  void draw_indirect(const Buffer&, std::uint64_t) override {}
  void draw_indexed_indirect(const Buffer&, std::uint64_t) override {}
  void end() override {}
};

// Calls the system and the draw command directly, with their inputs as plain members instead of an
// app's world.
class PrepassViewBindGroup : public core3d_test::Core3dAppTest {
 protected:
  const quorvel_render::renderer::RenderDevice& device() { return core3d_test::gpu_context().resources.device; }
  // Nothing is written to these buffers: the tests compare group ids and offsets, so a buffer's
  // presence is what counts.
  Buffer uniform(std::uint64_t size) {
    return device().create_buffer({"uniform", size, gpu::BufferUsages::UNIFORM | gpu::BufferUsages::COPY_DST, false});
  }
  // One call stands for one frame. `groups` lives on between calls, so a group that a call doesn't
  // replace is still there for the next one.
  void prepare() { pp::prepare_prepass_view_bind_group(device(), layouts, views, globals, previous, groups); }
  // Runs while the fixture is constructed, before SetUp, so the shared GPU context has to be
  // usable by then.
  pp::PrepassViewLayouts layouts = pp::PrepassViewLayouts::create(device());
  quorvel_render::view::uniforms::ViewUniforms views;
  quorvel_render::globals::GlobalsBuffer globals;
  PreviousViewUniforms previous;
  pp::PrepassViewBindGroup groups;
};

// Buffers arrive one per step, so each check has a single new cause: the plain group appears once
// the view and globals buffers are there, the motion vector group with the previous-view buffer.
TEST_F(PrepassViewBindGroup, GroupsFollowTheBuffersAndTheMotionVectorGroupOutlivesItsBuffer) {
  prepare();
  EXPECT_FALSE(groups.motion_vectors || groups.no_motion_vectors) << "no view buffer yet";
  views.uniforms.buffer = uniform(2 * 768);
  prepare();
  EXPECT_FALSE(groups.no_motion_vectors) << "no globals buffer yet";
  globals.buffer = uniform(16);
  prepare();
  ASSERT_TRUE(groups.no_motion_vectors);
  EXPECT_FALSE(groups.motion_vectors) << "no previous-view buffer yet";
  previous.uniforms.buffer = uniform(256);
  prepare();
  ASSERT_TRUE(groups.motion_vectors);
  // Ids are kept rather than the groups, since the next prepare() puts new groups in their place.
  const auto first_motion = groups.motion_vectors->id(), first_plain = groups.no_motion_vectors->id();
  prepare();
  EXPECT_NE(groups.motion_vectors->id(), first_motion) << "made anew every frame";
  EXPECT_NE(groups.no_motion_vectors->id(), first_plain);
  const auto kept = groups.motion_vectors->id();
  // The view and globals buffers stay. A rebuild changes the id, as just checked, so an unchanged
  // id means the old group was left in place, neither cleared nor rebuilt.
  previous.uniforms.buffer.reset();
  prepare();
  ASSERT_TRUE(groups.motion_vectors);
  EXPECT_EQ(groups.motion_vectors->id(), kept) << "kept from the frame that had the buffer";
}

TEST_F(PrepassViewBindGroup, EachViewGetsTheGroupAndOffsetsItsPipelinesExpect) {
  views.uniforms.buffer = uniform(2 * 768);
  globals.buffer = uniform(16);
  previous.uniforms.buffer = uniform(256);
  prepare();
  quorvel_ecs::World world;
  // The draw command is given the world, the pass and the view, so it finds the groups here; the
  // expected ids below come from the fixture's member.
  world.insert_resource(groups);
  struct Case {
    const char* name;
    bool view_offset, motion_vector_marker, previous_offset;
    std::optional<bool> binds_motion_vectors;  // absent: nothing bound, the item is skipped
  };
  // The motion vector group takes both the marker and a previous offset; with either missing the
  // view falls back to the plain group. Without a view offset nothing is bound, even when the
  // other two are present.
  const Case cases[] = {
      {"motion vectors with last frame's offset", true, true, true, true},
      {"a previous offset without the marker", true, false, true, false},
      {"the marker without a previous offset", true, true, false, false},
      {"a plain view", true, false, false, false},
      {"no view offset", false, true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new entity, recorder and pass for each case, so no component or tracked binding carries
    // over from the case before.
    auto e = world.spawn_empty();
    if (c.view_offset) e.insert(ViewUniformOffset{768});
    if (c.motion_vector_marker) e.insert(MotionVectorPrepass{});
    if (c.previous_offset) e.insert(PreviousViewUniformOffset{256});
    const Entity view = e.id();
    Recorder recorder;
    quorvel_render::render_phase::draw_state::TrackedRenderPass pass(device().limits(), recorder);
    const bool bound = pp::SetPrepassViewBindGroup<0>::render(world, pass, view);
    EXPECT_EQ(bound, c.binds_motion_vectors.has_value());
    if (!c.binds_motion_vectors) continue;
    const auto& state = pass.state();
    if (*c.binds_motion_vectors) {
      // The view's offset comes first, then the previous view's. The two values differ, so swapped
      // offsets would fail the check.
      const std::uint32_t offsets[] = {768, 256};
      EXPECT_TRUE(state.is_bind_group_set(0, groups.motion_vectors->id(), offsets));
    } else {
      // A single offset, even for the case whose view carries a previous offset of 256: the plain
      // group isn't given it.
      const std::uint32_t offsets[] = {768};
      EXPECT_TRUE(state.is_bind_group_set(0, groups.no_motion_vectors->id(), offsets));
    }
  }
}

}  // namespace
}  // namespace prepass_view_bind_group_test
