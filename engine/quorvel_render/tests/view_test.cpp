// The view systems in a render app on lavapipe: output attachments per target, view targets
// sharing main textures by (target, HDR, samples), the main-texture ping-pong, and the view
// uniform records with their offsets; and the record of one view computed on its own.
#include <gtest/gtest.h>

#include <cstring>

#include "quorvel_asset/plugin.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/view.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"
#include "render_app_util.hpp"
#include "shader/wgsl/parse.hpp"

namespace view_test {

using namespace quorvel_render;
using quorvel_ecs::Entity;
using quorvel_ecs::World;

// The label under which SetUp registers an empty graph. Each view from spawn_view names it, so the
// camera driver finds a graph to run, and that graph draws nothing.
struct TestGraph final : render_graph::RenderSubGraphBase<TestGraph> {};

// What the frame's view systems left, copied before the render system drops the targets.
struct SeenViews {
  // Copies of the components, but not independent ones: the main-texture swap and the first-use
  // flags are shared, so what a test does through one view's copy is seen through another's.
  std::vector<std::pair<Entity, view::ViewTarget>> targets;
  std::vector<std::pair<Entity, std::uint32_t>> offsets;
  std::size_t attachments = 0;
};
// Replaces the previous frame's record instead of adding to it, so after each update SeenViews
// describes the latest frame. It runs in the PrepareBindGroups set, when the targets and uniform
// offsets of the frame are already in place.
void record_views(quorvel_ecs::ResMut<SeenViews> seen, quorvel_ecs::Res<view::ViewTargetAttachments> attachments,
                  quorvel_ecs::Query<std::tuple<Entity, const view::ViewTarget&>> targets,
                  quorvel_ecs::Query<std::tuple<Entity, const view::ViewUniformOffset&>> offsets) {
  seen->targets.clear();
  seen->offsets.clear();
  for (auto [e, t] : targets) seen->targets.emplace_back(e, t);
  for (auto [e, o] : offsets) seen->offsets.emplace_back(e, o.offset);
  seen->attachments = attachments->attachments.size();
}

}  // namespace view_test

QUORVEL_TYPE(view_test::TestGraph);
QUORVEL_TYPE(view_test::SeenViews);
QUORVEL_SYSTEM(view_test::record_views);

namespace view_test_local {
namespace {

using namespace view_test;
using camera::manual_texture_view::ManualTextureViewHandle;

// Runs a whole app with its render sub-app. Tests put target textures and views in place, call
// app.update() for one frame, and then read what record_views copied.
class Views : public render_test::RenderAppTest {
 protected:
  void SetUp() override {
    RenderAppTest::SetUp();
    app.add_plugins(quorvel_asset::AssetPlugin{});
    app.add_plugins(render_test::provided_render_plugin());
    app.add_plugins(quorvel_core::FrameCountPlugin{});
    app.init_resource<quorvel_time::Time<>>();
    app.add_systems(quorvel_app::main_schedule::First{},
                    quorvel_ecs::system::make_system<&render_test::drain_render_instants>());
    auto& render = app.require_sub_app(RenderApp{});
    // record_views takes this resource as a parameter, so it has to exist before the first frame
    // runs.
    render.world().insert_resource(SeenViews{});
    // The camera driver runs the views' graph.
    render.world().resource<render_graph::RenderGraph>().add_sub_graph(TestGraph{}.intern(),
                                                                        render_graph::RenderGraph{});
    render.add_systems(Render{},
                       quorvel_ecs::schedule::config::SystemConfigs(quorvel_ecs::system::make_system<&record_views>())
                           .in_set(RenderSystemSet(RenderSystemSet::Value::PrepareBindGroups)));
    render_test::start(app);
  }
  World& rw() { return app.require_sub_app(RenderApp{}).world(); }

  // A manual texture view target of 32 x 16 under `handle`.
  void add_target(std::uint32_t handle, gpu::TextureFormat format) {
    // One mip level, one sample, and usable as an attachment only. The main textures that the
    // tests examine are separate from this one.
    auto texture = rw().resource<renderer::RenderDevice>().create_texture(
        {"target", {32, 16, 1}, 1, 1, gpu::TextureDimension::D2, format, gpu::TextureUsages::RENDER_ATTACHMENT, {}});
    // The main world's views, which extraction copies into the render world.
    app.world().resource<camera::manual_texture_view::ManualTextureViews>().views[handle] = {texture.create_view(), 32, 16,
                                                                                      format};
  }
  // Spawns the view straight into the render world, as if extraction had already made it, so no
  // main-world camera is needed. The 32 x 16 size repeats that of add_target. The entity lives on
  // across updates until a test despawns it. A handle that was never registered is allowed, and
  // such a view gets no target.
  Entity spawn_view(std::uint32_t handle, bool hdr, view::Msaa msaa, camera::clear_color::ClearColorConfig clear) {
    camera::ExtractedCamera c{.target = camera::NormalizedRenderTarget::texture_view({handle}),
                              .viewport = std::nullopt,
                              .physical_viewport_size = std::nullopt,
                              .physical_target_size = quorvel_math::UVec2{32, 16},
                              .render_graph = TestGraph{}.intern(),
                              .order = 0,
                              .output_mode = {},
                              .msaa_writeback = true,
                              .clear_color = std::move(clear),
                              .target_sort_index = 0,
                              .exposure = camera::camera::DEFAULT_LINEAR_EXPOSURE,
                              .hdr = hdr};
    view::ExtractedView v;
    v.hdr = hdr;
    v.viewport = {0, 0, 32, 16};
    return rw().spawn(std::tuple{c, v, camera::CameraMainTextureUsages{}, msaa}).id();
  }
  // Returns a reference into SeenViews, which the next update clears and refills, so it must not
  // be kept across app.update(). If the entity has no target, the test is marked as failed and an
  // empty target is returned so that it can go on.
  const view::ViewTarget& target_of(Entity e) {
    for (const auto& [entity, target] : rw().resource<SeenViews>().targets)
      if (entity == e) return target;
    ADD_FAILURE() << "no view target";
    static view::ViewTarget none;
    return none;
  }

  quorvel_app::App app;
};

using camera::clear_color::ClearColorConfig;

TEST_F(Views, ViewsShareMainTexturesByTargetHdrAndSamples) {
  add_target(1, gpu::TextureFormat::Bgra8Unorm);
  add_target(2, gpu::TextureFormat::Rgba16Float);
  const ClearColorConfig red = ClearColorConfig::custom(quorvel_color::color::LinearRgba{1, 0, 0, 1});
  // Views a and b agree in target, HDR and samples and differ in their clear setting, which is not
  // part of the key. The next two each change one part of a's key.
  Entity a = spawn_view(1, false, view::Msaa::Sample4, red);
  Entity b = spawn_view(1, false, view::Msaa::Sample4, ClearColorConfig::none());
  Entity hdr = spawn_view(1, true, view::Msaa::Sample4, red);
  Entity off = spawn_view(1, false, view::Msaa::Off, red);
  Entity other = spawn_view(2, false, view::Msaa::Off, red);
  Entity missing = spawn_view(3, false, view::Msaa::Off, red);  // no such texture view
  app.update();
  const SeenViews& seen = rw().resource<SeenViews>();
  // Targets 1 and 2 count however many views they have; handle 3 adds no entry because nothing was
  // registered under it.
  EXPECT_EQ(seen.attachments, 2u) << "one entry per target that has a view";
  ASSERT_EQ(seen.targets.size(), 5u) << "the view without a target view gets none";
  for (const auto& [e, t] : seen.targets) EXPECT_NE(e, missing);

  const view::ViewTarget &ta = target_of(a), &tb = target_of(b), &th = target_of(hdr), &to = target_of(off);
  EXPECT_EQ(ta.main_textures.a.texture.texture, tb.main_textures.a.texture.texture);
  EXPECT_EQ(ta.main_texture_index, tb.main_texture_index);
  ASSERT_TRUE(ta.main_textures.a.sampled);
  EXPECT_EQ(ta.main_textures.a.sampled->texture.sample_count(), 4u);
  // The multisampled texture is drawn to and then resolved, so it needs no usage for sampling or
  // copying.
  EXPECT_EQ(ta.main_textures.a.sampled->texture.usage(), gpu::TextureUsages::RENDER_ATTACHMENT);
  EXPECT_NE(ta.main_textures.a.first_use, tb.main_textures.a.first_use) << "each view clears on its own first use";
  EXPECT_NE(th.main_textures.a.texture.texture, ta.main_textures.a.texture.texture);
  // The main format follows the view's HDR setting, not the output: both views draw to the same
  // Bgra8Unorm target.
  EXPECT_EQ(th.main_texture_format, gpu::TextureFormat::Rgba16Float);
  EXPECT_EQ(ta.main_texture_format, gpu::TextureFormat::Rgba8UnormSrgb);
  EXPECT_FALSE(to.main_textures.a.sampled);
  EXPECT_NE(to.main_textures.a.texture.texture, ta.main_textures.a.texture.texture);

  // Output attachments: one shared flag per target, formats in their sRGB form.
  EXPECT_EQ(ta.output.first_use, to.output.first_use);
  EXPECT_EQ(ta.output.format, gpu::TextureFormat::Bgra8UnormSrgb);
  // A float format has no sRGB form, so it is kept as it is.
  EXPECT_EQ(target_of(other).output.format, gpu::TextureFormat::Rgba16Float);
  // A first request without a colour consumes the flag; a later one with a colour loads.
  EXPECT_EQ(tb.output_color_attachment(std::nullopt).load, gpu::LoadOp::Load);
  // Asks with a colour and still loads, because b's request just before used up the flag that the
  // views of target 1 share. The order of these two requests matters.
  EXPECT_EQ(ta.output_color_attachment(view::view_target::LinearRgba{1, 0, 0, 1}).load, gpu::LoadOp::Load);
  // Target 2 has its own flag, untouched so far, so this first request clears, and with the colour
  // given here rather than the view's red.
  auto first_other = target_of(other).output_color_attachment(view::view_target::LinearRgba{0, 1, 0, 1});
  EXPECT_EQ(first_other.load, gpu::LoadOp::Clear);
  EXPECT_EQ(first_other.clear_value, (gpu::Color{0, 1, 0, 1}));

  // Main textures: a multisampled view renders into the sampled texture and resolves; the
  // no-clear view loads.
  auto ca = ta.get_color_attachment();
  EXPECT_EQ(ca.load, gpu::LoadOp::Clear);
  EXPECT_EQ(ca.view, ta.main_textures.a.sampled->default_view.gpu());
  EXPECT_EQ(ca.resolve_target, std::optional(ta.main_textures.a.texture.default_view.gpu()));
  // This is b's first use as well, but its clear setting is none, so it loads and keeps what a has
  // drawn into the shared texture.
  EXPECT_EQ(tb.get_color_attachment().load, gpu::LoadOp::Load);

  // The next frame reuses the cached textures.
  const auto first_texture = ta.main_textures.a.texture.texture;
  app.update();
  EXPECT_EQ(target_of(a).main_textures.a.texture.texture, first_texture);
}

TEST_F(Views, SampleCountsTheAdapterLacksAreClampedToTheNearestWithAWarning) {
  add_target(1, gpu::TextureFormat::Rgba8Unorm);
  // Starts before the first frame, so each warning logged during the update is counted, not just
  // those about sample counts.
  quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
  Entity two = spawn_view(1, false, view::Msaa::Sample2, ClearColorConfig::none());
  Entity eight = spawn_view(1, true, view::Msaa::Sample8, ClearColorConfig::none());
  // Both views draw to target 1. Without different orders another warning would be captured, and
  // the count of exactly two at the end would not hold.
  rw().get_mut<camera::ExtractedCamera>(eight)->order = 1;  // no camera-order warning
  app.update();
  // The result is a mask in which each sample count is its own bit value, so 1 and 4 samples give
  // 1 | 4 = 5. On an adapter with a different mask the expected numbers do not apply, and the test
  // is skipped.
  const std::uint32_t offered = view::supported_sample_counts(rw().resource<renderer::RenderAdapter>().adapter,
                                                              std::array{gpu::TextureFormat::Rgba8UnormSrgb});
  if (offered != (1u | 4u)) QUORVEL_SKIP_NOT_APPLICABLE() << "the clamping table is lavapipe's (1 and 4 samples)";
  EXPECT_FALSE(target_of(two).main_textures.a.sampled) << "2 samples become 1";
  ASSERT_TRUE(target_of(eight).main_textures.a.sampled);
  EXPECT_EQ(target_of(eight).main_textures.a.sampled->texture.sample_count(), 4u) << "8 samples become 4";
  // The view's own setting is lowered, so depth textures and pipelines agree with the colour texture.
  EXPECT_EQ(*rw().get<view::Msaa>(two), view::Msaa::Off);
  // A request for 2 goes down to 1, which the setting spells Off, and not up to 4; a request for 8
  // goes down to 4.
  EXPECT_EQ(*rw().get<view::Msaa>(eight), view::Msaa::Sample4);
  EXPECT_EQ(logs->records().size(), 2u) << "one warning per requested count";
}

TEST_F(Views, AMainWorldMsaaReachesItsRenderEntityAtEveryExtraction) {
  // Spawned in the main world with nothing but Msaa, unlike the views from spawn_view, so the
  // value has to travel through extraction.
  Entity camera = app.world().spawn(std::tuple{view::Msaa::Sample8}).id();
  app.update();
  const auto* link = app.world().get<sync_world::RenderEntity>(camera);
  ASSERT_NE(link, nullptr) << "Msaa requires the sync marker";
  ASSERT_NE(rw().get<view::Msaa>(link->entity), nullptr);
  // The 8 arrives as it was set. This entity has no camera or target, so the lowering seen in the
  // test before does not come into play.
  EXPECT_EQ(rw().get<view::Msaa>(link->entity)->samples(), 8u);
  *app.world().get_mut<view::Msaa>(camera) = view::Msaa::Off;
  app.update();
  // The second value replaces the first on the same render entity, so extraction has to copy on
  // later frames too and not just when the entity is created.
  EXPECT_EQ(rw().get<view::Msaa>(link->entity)->samples(), 1u);
}

TEST_F(Views, PostProcessWritesSwapTheMainTextureForEveryViewOfTheSet) {
  add_target(1, gpu::TextureFormat::Rgba8Unorm);
  const ClearColorConfig red = ClearColorConfig::custom(quorvel_color::color::LinearRgba{1, 0, 0, 1});
  Entity a = spawn_view(1, false, view::Msaa::Off, red);
  Entity b = spawn_view(1, false, view::Msaa::Off, red);
  app.update();
  const view::ViewTarget &ta = target_of(a), &tb = target_of(b);
  // Both handles are copied before any swap, so the checks below can tell the two textures apart
  // whichever one is current.
  const auto view_a = ta.main_textures.a.texture.default_view, view_b = ta.main_textures.b.texture.default_view;
  // Returns the current texture as source and the other as destination, and makes the destination
  // current at once. The caller must therefore fill the destination, since later readers take it
  // as the view's image.
  auto first = ta.post_process_write();
  EXPECT_EQ(first.source, view_a);
  EXPECT_EQ(first.destination, view_b);
  EXPECT_EQ(tb.current_main_texture_view(), view_b) << "the other view of the set sees the swap";
  // The view is set to clear to red. Had the swap left the new texture's first use open, this
  // request would clear it and wipe the post-process result.
  EXPECT_EQ(ta.get_color_attachment().load, gpu::LoadOp::Load) << "b was marked written";
  // Called through the other view, yet it continues from the swapped state, so two writes bring
  // the set back to texture a.
  auto second = tb.post_process_write();
  EXPECT_EQ(second.source, view_b);
  EXPECT_EQ(second.destination, view_a);
  EXPECT_EQ(ta.current_main_texture_view(), view_a);
}

// A deferred write into the current main texture is recorded by whatever reads or loads the
// texture, and dropped by a pass that overwrites all of it: a clear, or a resolve.
TEST_F(Views, ADeferredWriteIsRecordedByReadersAndDroppedByPassesThatOverwriteTheTexture) {
  add_target(1, gpu::TextureFormat::Rgba8Unorm);
  const ClearColorConfig red = ClearColorConfig::custom(quorvel_color::color::LinearRgba{1, 0, 0, 1});
  // The way a case asks for the texture: as the view's usual attachment, as an attachment on the
  // single-sample texture, or for reading.
  enum class Take { Attachment, SingleSample, Read };
  struct Case {
    const char* name;
    view::Msaa msaa;
    ClearColorConfig clear;
    Take take;
    bool recorded;
  };
  // What counts is whether the old contents of the single-sample texture survive the pass. A
  // multisampled pass that loads still drops the write, because its resolve overwrites that
  // texture. The single-sample pass on the same kind of view draws on the texture directly with no
  // resolve, so the write has to be recorded first.
  const Case cases[] = {
      {"loading pass", view::Msaa::Off, ClearColorConfig::none(), Take::Attachment, true},
      {"clearing pass", view::Msaa::Off, red, Take::Attachment, false},
      {"resolving pass", view::Msaa::Sample4, ClearColorConfig::none(), Take::Attachment, false},
      {"clearing and resolving pass", view::Msaa::Sample4, red, Take::Attachment, false},
      {"single-sample pass over samples", view::Msaa::Sample4, ClearColorConfig::none(), Take::SingleSample, true},
      {"reader", view::Msaa::Sample4, ClearColorConfig::none(), Take::Read, true},
  };
  std::vector<Entity> views;
  // The views share one target, so those with equal sample counts also share main textures. A case
  // must therefore leave no deferred write behind for the next. The clearing cases still clear,
  // because each view has its own first-use flag.
  for (const Case& c : cases) views.push_back(spawn_view(1, false, c.msaa, c.clear));
  app.update();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const view::ViewTarget& target = target_of(views[i]);
    int records = 0;
    view::view_target::DeferredWrite write;
    write.view = views[i];
    // Captures a counter local to this pass of the loop, so the write has to be recorded or
    // dropped before the pass ends.
    write.record = [&records] { ++records; };
    target.defer_write(std::move(write));
    ASSERT_TRUE(target.deferred_write(views[i])) << c.name;
    switch (c.take) {
      // The returned attachment is not needed: asking for it is what records or drops the write.
      case Take::Attachment: (void)target.get_color_attachment(); break;
      case Take::SingleSample: (void)target.get_single_sample_color_attachment(); break;
      case Take::Read: (void)target.current_main_texture_view(); break;
    }
    EXPECT_EQ(records, c.recorded ? 1 : 0) << c.name;
    EXPECT_FALSE(target.deferred_write(views[i])) << c.name << ": still deferred";
    // Settling records whatever is still waiting. After a recorded write the count must stay at 1,
    // and after a dropped one at 0, so a dropped write cannot come back here.
    target.settle();
    EXPECT_EQ(records, c.recorded ? 1 : 0) << c.name << ": recorded again";
  }
}

TEST_F(Views, UniformRecordsSitAtAlignedOffsetsInABufferThatOnlyGrows) {
  add_target(1, gpu::TextureFormat::Rgba8Unorm);
  std::vector<Entity> views;
  for (int i = 0; i < 3; ++i) views.push_back(spawn_view(1, false, view::Msaa::Off, ClearColorConfig::none()));
  app.update();
  std::vector<std::uint32_t> offsets;
  for (Entity v : views) {
    for (const auto& [e, o] : rw().resource<SeenViews>().offsets)
      if (e == v) offsets.push_back(o);
  }
  // Which view gets which offset is not part of the check, so the offsets are sorted first.
  std::sort(offsets.begin(), offsets.end());
  // A record is 752 bytes, and rounding up to an alignment of 256 gives a stride of 768. Three
  // records start at 0, 768 and 1536 and fill 3 * 768 = 2304 bytes.
  EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, 768, 1536}));
  // A reference, not a copy, so the size check after the second update reads the buffer of that
  // frame.
  const auto& uniforms = rw().resource<view::ViewUniforms>().uniforms;
  ASSERT_TRUE(uniforms.buffer);
  EXPECT_EQ(uniforms.buffer->size(), 2304u);
  EXPECT_FALSE(uniforms.changed);
  rw().despawn(views[0]);
  rw().despawn(views[1]);
  app.update();
  // One record needs just 768 bytes now, but the buffer keeps its size.
  EXPECT_EQ(uniforms.buffer->size(), 2304u);
  ASSERT_EQ(rw().resource<SeenViews>().offsets.size(), 1u);
  // Offsets are handed out afresh each frame, so the remaining view gets 0 whatever it had before.
  EXPECT_EQ(rw().resource<SeenViews>().offsets[0].second, 0u);
}

// The record of one view, computed directly.
float at(const std::array<std::byte, 752>& bytes, std::size_t offset) {
  // Copied bytewise because a byte array need not be aligned for a float. The offset plus 4 must
  // stay within the 752 bytes.
  float f;
  std::memcpy(&f, bytes.data() + offset, 4);
  return f;
}

TEST(ViewUniform, RecordsFollowTheirViewAndTheShaderLayout) {
  using quorvel_math::Mat4;
  view::ExtractedView v;
  v.clip_from_view = Mat4::perspective_infinite_reverse_rh(1.0f, 2.0f, 0.1f);
  v.world_from_view = quorvel_transform::components::global_transform::GlobalTransform::from_xyz(1, 2, 3);
  v.viewport = {0, 0, 1000, 500};
  // A plain scale that is clearly not the product of the projection and the view above, so finding
  // it in the record shows that it was taken over and not recomputed.
  const Mat4 precomputed = Mat4::from_scale({2, 2, 2});
  v.clip_from_world = precomputed;

  // Without camera, frustum, jitter or bias.
  view::ViewUniform plain = view::compute_view_uniform(v, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FLOAT_EQ(plain.exposure, 0.001001908f);
  EXPECT_EQ(plain.clip_from_world, precomputed) << "the precomputed view-projection is used unchanged";
  for (const auto& plane : plain.frustum) EXPECT_EQ(plane, (quorvel_math::Vec4{0, 0, 0, 0}));
  EXPECT_EQ(plain.mip_bias, 0.0f);
  EXPECT_EQ(plain.world_position, (quorvel_math::Vec3{1, 2, 3}));
  // With default colour grading the balance matrix changes nothing. It is compared with the
  // identity within a tolerance, not exactly.
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      EXPECT_NEAR(plain.color_grading.balance.at(r, c), r == c ? 1.0f : 0.0f, 1e-4f) << r << "," << c;

  // With a jitter of (0.5, 0.5): the precomputed matrix is ignored.
  camera::TemporalJitter jitter{{0.5f, 0.5f}};
  camera::MipBias bias{-1.5f};
  view::ViewUniform jittered = view::compute_view_uniform(v, nullptr, nullptr, &jitter, &bias);
  // The jitter is in pixels, and clip space is 2 wide: 0.5 * 2 / 1000 = 0.001 in x. In y the sign
  // flips and the height is 500, which gives -0.5 * 2 / 500 = -0.002.
  EXPECT_NEAR(jittered.clip_from_view.z_axis.x - v.clip_from_view.z_axis.x, 0.001f, 1e-6f);
  EXPECT_NEAR(jittered.clip_from_view.z_axis.y - v.clip_from_view.z_axis.y, -0.002f, 1e-6f);
  const Mat4 view_from_world = v.world_from_view.compute_matrix().inverse();
  // Built from the jittered projection, since the precomputed matrix knows nothing of the jitter.
  // The unjittered product is kept beside it and uses the view's original projection.
  EXPECT_EQ(jittered.clip_from_world, jittered.clip_from_view * view_from_world);
  EXPECT_EQ(jittered.unjittered_clip_from_world, v.clip_from_view * view_from_world);
  EXPECT_EQ(jittered.mip_bias, -1.5f);

  // Byte layout: the fields land where the shader struct reads them.
  std::array<std::byte, 752> bytes{};
  // Sets values that differ from the defaults, so that reading them back at the offsets below
  // identifies the fields.
  jittered.exposure = 0.25f;
  jittered.color_grading.post_saturation = 0.75f;
  jittered.write(bytes);
  EXPECT_EQ(at(bytes, 448), 1.0f);     // world_position.x
  // The position takes 12 bytes from 448, and exposure fills the 4 left in that 16-byte slot: 448
  // + 12 = 460. The viewport follows at 464, with its width as the third component at 464 + 8 =
  // 472.
  EXPECT_EQ(at(bytes, 460), 0.25f);    // exposure
  EXPECT_EQ(at(bytes, 472), 1000.0f);  // viewport width
  EXPECT_EQ(at(bytes, 476), 500.0f);   // viewport height
  EXPECT_EQ(at(bytes, 576 + 144), 0.75f);
  // The colour grading block starts at 576, so this reads byte 704. The test never sets the value:
  // 0.2 is the start of the default range 0.2..0.7.
  EXPECT_EQ(at(bytes, 576 + 128), 0.2f);  // midtone range start
  EXPECT_EQ(at(bytes, 736), -1.5f);       // mip_bias, the last field
}

TEST(ColorGrading, DebugTextNamesEveryFieldInOrder) {
  view::ColorGrading g;
  g.global.exposure = 1.5f;
  // Whole numbers keep their ".0" and the range prints as start..end, so the text has to match
  // character for character.
  EXPECT_EQ(g.global.debug_format(),
            "ColorGradingGlobal { exposure: 1.5, temperature: 0.0, tint: 0.0, hue: 0.0, post_saturation: 1.0, "
            "midtones_range: 0.2..0.7 }");
  EXPECT_EQ(g.shadows.debug_format(),
            "ColorGradingSection { saturation: 1.0, contrast: 1.0, gamma: 1.0, gain: 1.0, lift: 0.0 }");
}

TEST(ViewShader, TheModuleDeclaresTheViewLayoutTheRecordIsWrittenIn) {
  std::string_view text = view::VIEW_WGSL;
  ASSERT_TRUE(text.starts_with("#define_import_path quorvel_render::view\n"));
  // The import path line is a preprocessor directive and not WGSL, so it is cut off before
  // parsing. The newline itself stays. The assertion above guarantees that a newline is found.
  text.remove_prefix(text.find('\n'));
  auto module = shader::wgsl::parse(std::string(text));
  ASSERT_TRUE(module.is_ok());
  // The pointers lead into the parsed module, which has to stay alive as long as this map is used.
  std::map<std::string, const shader::ir::TypeInner*> structs;
  for (const auto& type : module.value().types) {
    if (type.name && type.inner.kind == shader::ir::TypeKind::Struct) structs[*type.name] = &type.inner;
  }
  // Has to stop the test on failure: looking up a missing name with [] would insert a null
  // pointer, and the next lines dereference it.
  ASSERT_TRUE(structs.contains("View") && structs.contains("ColorGrading"));
  // The span includes trailing padding, so it is compared with the full record size and not with
  // the end of the last field.
  EXPECT_EQ(structs["View"]->span, view::uniforms::VIEW_UNIFORM_SIZE);
  EXPECT_EQ(structs["ColorGrading"]->span, view::uniforms::COLOR_GRADING_UNIFORM_SIZE);
  std::map<std::string, std::uint32_t> offsets;
  for (const auto& m : structs["View"]->members) offsets[*m.name] = m.offset;
  // A member missing from the shader would be looked up as 0, which none of these expected offsets
  // is, so a renamed field fails as well. The numbers agree with the byte offsets that the record
  // test reads, for example exposure at 460 and mip_bias at 736.
  EXPECT_EQ(offsets["exposure"], 460u);
  EXPECT_EQ(offsets["viewport"], 464u);
  EXPECT_EQ(offsets["frustum"], 480u);
  EXPECT_EQ(offsets["color_grading"], 576u);
  EXPECT_EQ(offsets["mip_bias"], 736u);
}

}  // namespace
}  // namespace view_test_local
