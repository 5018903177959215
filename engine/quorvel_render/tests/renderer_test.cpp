// Renderer set-up from settings, resource ids, view target attachments, the render context's
// buffer order, the tracked pass's state cache, the globals encoding and extraction ticks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gpu/stats.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/io/source.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_asset/server.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/globals.hpp"
#include "quorvel_render/mesh.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_plugin.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_render/renderer/render_system.hpp"
#include "quorvel_render/view.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_utils/panic.hpp"
#include "quorvel_utils/testing.hpp"
#include "graph_test_nodes.hpp"
#include "render_app_util.hpp"

namespace render_test {
// A main world component whose value is never read. The test writes to it merely to move its
// change tick.
struct Watched {
  int v = 0;
};
// Holds one entry per run of extract_changed, so the position in the list tells which extraction
// gave the count.
struct Seen {
  std::vector<int> counts;
};
Seen& seen() {
  // One instance for the whole test program. It outlives each app, so a test clears the counts
  // before the frames it wants to look at.
  static Seen s;
  return s;
}
// Runs in the render world but queries the main world through Extract. The Changed filter compares
// against this system's own last run, so the count is what changed between two extractions, with
// freshly spawned components included.
void extract_changed(
    quorvel_render::Extract<quorvel_ecs::Query<const Watched&, quorvel_ecs::query::filter::Changed<Watched>>> q) {
  int n = 0;
  for (const Watched& w : *q) {
    (void)w;
    ++n;
  }
  seen().counts.push_back(n);
}
// A resource type that the tests leave out of the main world on purpose, to see how a system that
// asks for it behaves.
struct Absent {};
// Shared by both systems below and by all tests in the program, so it is set to 0 just before a
// run that is to be counted.
int& absent_runs() {
  static int n = 0;
  return n;
}
void extract_absent(quorvel_render::Extract<quorvel_ecs::Res<Absent>> absent) {
  (void)absent;
  ++absent_runs();
}
void extract_maybe_absent(quorvel_render::Extract<std::optional<quorvel_ecs::Res<Absent>>> absent) {
  // Counts the run only when the optional is empty. A count of 1 therefore shows both that the
  // system ran and that it was told the resource is not there.
  if (!absent->has_value()) ++absent_runs();
}
}  // namespace render_test
QUORVEL_TYPE(render_test::Watched);
QUORVEL_TYPE(render_test::Absent);
QUORVEL_SYSTEM(render_test::extract_changed);
QUORVEL_SYSTEM(render_test::extract_absent);
QUORVEL_SYSTEM(render_test::extract_maybe_absent);

namespace {

using namespace render_test;
using namespace quorvel_render;
using gpu::Features;

TEST(RendererSettings, FeaturesAndLimitsFollowThePriority) {
  // The adapter's side of the bargain: at most 8 bind groups, and uniform offsets in steps of at
  // least 64 bytes. The constraints further down are chosen on either side of these two values.
  gpu::Limits adapter_limits;
  adapter_limits.max_bind_groups = 8;
  adapter_limits.min_uniform_buffer_offset_alignment = 64;
  // Each of these four features meets a different rule: ray queries must be asked for by name,
  // mappable primary buffers depend on the device type, and the other two follow the settings.
  Features adapter = Features::TIMESTAMP_QUERY | Features::RAY_QUERY | Features::MAPPABLE_PRIMARY_BUFFERS |
                     Features::POLYGON_MODE_LINE;
  struct Case {
    const char* name;
    settings::GpuSettings settings;
    gpu::DeviceType type;
    Features expected;
  };
  // Left at its defaults, which take what the adapter offers, apart from the features that need
  // more than that.
  settings::GpuSettings functionality;
  settings::GpuSettings compatibility;
  compatibility.priority = settings::SettingsPriority::Compatibility;
  compatibility.features = Features::POLYGON_MODE_LINE;
  // The line polygon mode is both disabled and required, and the requirement wins. The timestamp
  // query is merely disabled and drops out. With ray queries not named either, two of the
  // adapter's four features remain.
  settings::GpuSettings both = functionality;
  both.disabled_features = Features::POLYGON_MODE_LINE | Features::TIMESTAMP_QUERY;
  both.features = Features::POLYGON_MODE_LINE;
  // Naming the ray query adds the one feature that the default leaves out on a CPU adapter, so the
  // expected set is the adapter's whole set.
  settings::GpuSettings ray = functionality;
  ray.features = Features::RAY_QUERY;
  std::vector<Case> cases = {
      {"functionality", functionality, gpu::DeviceType::Cpu,
       Features::TIMESTAMP_QUERY | Features::MAPPABLE_PRIMARY_BUFFERS | Features::POLYGON_MODE_LINE},
      {"discrete drops mappable", functionality, gpu::DeviceType::DiscreteGpu,
       Features::TIMESTAMP_QUERY | Features::POLYGON_MODE_LINE},
      {"compatibility: only the required", compatibility, gpu::DeviceType::Cpu, Features::POLYGON_MODE_LINE},
      {"required beats disabled", both, gpu::DeviceType::Cpu,
       Features::MAPPABLE_PRIMARY_BUFFERS | Features::POLYGON_MODE_LINE},
      {"named ray query stays", ray, gpu::DeviceType::Cpu, adapter},
  };
  for (const Case& c : cases) {
    auto r = render_plugin::select_features_and_limits(c.settings, adapter, adapter_limits, c.type);
    EXPECT_EQ(std::uint64_t(r.features), std::uint64_t(c.expected)) << c.name;
  }
  // Under the compatibility priority the limits are those of the settings, not the larger ones the
  // adapter may offer.
  EXPECT_EQ(
      render_plugin::select_features_and_limits(compatibility, adapter, adapter_limits, gpu::DeviceType::Cpu).limits,
      compatibility.limits);
  // Constraints: maximums only shrink, alignments only grow.
  settings::GpuSettings constrained = functionality;
  // Both constraints are looser than the adapter. The maximum is min(16, 8) = 8 and the alignment
  // is max(32, 64) = 64, so the adapter's values stand.
  gpu::Limits c;
  c.max_bind_groups = 16;
  c.min_uniform_buffer_offset_alignment = 32;
  constrained.constrained_limits = c;
  auto r = render_plugin::select_features_and_limits(constrained, adapter, adapter_limits, gpu::DeviceType::Cpu);
  EXPECT_EQ(r.limits.max_bind_groups, 8u);
  EXPECT_EQ(r.limits.min_uniform_buffer_offset_alignment, 64u);
  // Now both are stricter than the adapter: min(8, 2) = 2 and max(64, 256) = 256.
  c.max_bind_groups = 2;
  c.min_uniform_buffer_offset_alignment = 256;
  // The settings hold a copy of the limits, so the changed values have to be assigned again before
  // the next call.
  constrained.constrained_limits = c;
  r = render_plugin::select_features_and_limits(constrained, adapter, adapter_limits, gpu::DeviceType::Cpu);
  EXPECT_EQ(r.limits.max_bind_groups, 2u);
  EXPECT_EQ(r.limits.min_uniform_buffer_offset_alignment, 256u);
}

class Renderer : public RenderAppTest {};

TEST_F(Renderer, PluginCreatesTheRendererFromSettingsOrNotAtAll) {
  {
    quorvel_app::App app;
    // The asset plugin goes in first, because building the render plugin panics when the world has
    // no asset server.
    app.add_plugins(quorvel_asset::AssetPlugin{});
    RenderPlugin plugin;
    settings::GpuSettings s;
    s.backends = gpu::Backends::VULKAN;
    plugin.renderer_source = RendererSource::from_settings(s);
    app.add_plugins(std::move(plugin));
    // Creating the renderer is split in two. The plugin's build leaves a pending result in the
    // main world, and start() brings the app to the point where that result has been taken out and
    // turned into resources.
    ASSERT_TRUE(app.world().contains_resource<renderer::FutureRendererResources>());
    EXPECT_TRUE(app.sub_app_by_label(RenderApp{}));
    start(app);
    EXPECT_FALSE(app.world().contains_resource<renderer::FutureRendererResources>());
    // The device, queue and adapter info end up in both worlds, so systems on either side can use
    // them. The instance is checked separately, as the main world does not get it.
    for (quorvel_ecs::World* w : {&app.world(), &app.require_sub_app(RenderApp{}).world()}) {
      EXPECT_TRUE(w->contains_resource<renderer::RenderDevice>());
      EXPECT_TRUE(w->contains_resource<renderer::RenderQueue>());
      EXPECT_TRUE(w->contains_resource<renderer::RenderAdapterInfo>());
    }
    EXPECT_FALSE(app.world().contains_resource<renderer::RenderInstance>());
    EXPECT_TRUE(app.require_sub_app(RenderApp{}).world().contains_resource<view::ViewUniforms>());
    EXPECT_EQ(app.require_sub_app(RenderApp{}).world().resource<view::ViewUniforms>().uniforms.label,
              "view_uniforms_buffer");
  }
  {
    quorvel_app::App app;
    app.add_plugins(quorvel_asset::AssetPlugin{});
    RenderPlugin plugin;
    settings::GpuSettings s;
    // No back ends at all means no renderer: there is nothing pending, no render sub-application,
    // and the plugins are ready at once.
    s.backends = std::nullopt;
    plugin.renderer_source = RendererSource::from_settings(s);
    app.add_plugins(std::move(plugin));
    EXPECT_FALSE(app.world().contains_resource<renderer::FutureRendererResources>());
    EXPECT_FALSE(app.sub_app_by_label(RenderApp{}));
    EXPECT_EQ(app.plugins_state(), quorvel_app::PluginsState::Ready);
    // The world syncing plugin is added even without a renderer, and exactly once.
    EXPECT_EQ(app.main().plugin_names().count("quorvel_render::sync_world::SyncWorldPlugin"), 1u);
    // An app without a renderer must still get through its start without a panic.
    start(app);
  }
}

TEST_F(Renderer, IdsAreUniquePerKind) {
  const auto& device = gpu_context().resources.device;
  auto a = device.create_buffer({"a", 16, gpu::BufferUsages::UNIFORM, false});
  auto b = device.create_buffer({"b", 16, gpu::BufferUsages::UNIFORM, false});
  auto copy = a;
  // Ids grow in order of creation, so the later buffer has the larger one. A copy refers to the
  // same buffer and keeps its id.
  EXPECT_LT(a.id(), b.id());
  EXPECT_EQ(copy.id(), a.id());
  auto t = device.create_texture({"t",
                                  {4, 4, 1},
                                  1,
                                  1,
                                  gpu::TextureDimension::D2,
                                  gpu::TextureFormat::Rgba8Unorm,
                                  gpu::TextureUsages::TEXTURE_BINDING,
                                  {}});
  // Two views of the same texture with the same settings are still two objects with their own ids.
  auto v1 = t.create_view(), v2 = t.create_view();
  EXPECT_NE(v1.id(), v2.id());
  // Data uploads always add the copy-destination usage.
  std::vector<std::byte> data(4 * 4 * 4);
  // The descriptor asks for TEXTURE_BINDING alone, so a COPY_DST bit in the result must have been
  // added by the call. The data is 4 * 4 texels of four bytes, 64 in all.
  auto up = device.create_texture_with_data(gpu_context().resources.queue,
                                            {"up",
                                             {4, 4, 1},
                                             1,
                                             1,
                                             gpu::TextureDimension::D2,
                                             gpu::TextureFormat::Rgba8Unorm,
                                             gpu::TextureUsages::TEXTURE_BINDING,
                                             {}},
                                            data);
  EXPECT_TRUE(gpu::any(up.usage() & gpu::TextureUsages::COPY_DST));
}

TEST_F(Renderer, BuffersMadeFromBytesRecordTheirPaddedSize) {
  const renderer::RenderDevice& device = render_test::gpu_context().resources.device;
  // Sizes are rounded up to the next multiple of four: 5 becomes 8 and 13 becomes 16, while 8 is
  // already a multiple and 0 stays 0.
  const std::pair<std::size_t, std::uint64_t> cases[] = {{0, 0}, {1, 4}, {5, 8}, {8, 8}, {13, 16}};
  for (auto [bytes, padded] : cases) {
    const std::vector<std::byte> contents(bytes, std::byte{7});
    render_resource::Buffer buffer = device.create_buffer_with_data("padded", contents, gpu::BufferUsages::VERTEX);
    EXPECT_EQ(buffer.size(), padded) << bytes;
    // The wrapper's recorded size has to agree with the GPU buffer itself, or ranges worked out
    // from it would miss the padding.
    EXPECT_EQ(buffer.size(), buffer.gpu().size()) << bytes;
  }
}

TEST_F(Renderer, ColorAttachmentsClearOnceThenLoad) {
  const auto& device = gpu_context().resources.device;
  auto tex = [&](std::uint32_t samples) {
    return device.create_texture({"t",
                                  {4, 4, 1},
                                  1,
                                  samples,
                                  gpu::TextureDimension::D2,
                                  gpu::TextureFormat::Rgba8Unorm,
                                  gpu::TextureUsages::RENDER_ATTACHMENT,
                                  {}});
  };
  auto cached = [&](std::uint32_t samples) {
    render_resource::Texture t = tex(samples);
    return texture::texture_cache::CachedTexture{t, t.create_view()};
  };
  view::ViewTarget target;
  // Texture a is single-sampled and has a clear colour. Texture b has a four-sample partner and no
  // clear colour. Between them they cover the clearing, loading and resolving cases.
  target.main_textures.a = {cached(1), std::nullopt, view::view_target::LinearRgba{0, 0, 1, 1}};
  target.main_textures.b = {cached(1), cached(4), std::nullopt};
  // Copied before the first attachment is taken, so that the check below can tell a shared
  // first-use flag from one copied by value.
  view::ViewTarget clone = target;
  auto first = target.get_color_attachment();
  EXPECT_EQ(first.load, gpu::LoadOp::Clear);
  EXPECT_EQ(first.clear_value, (gpu::Color{0, 0, 1, 1}));
  EXPECT_EQ(first.view, target.main_textures.a.texture.default_view.gpu());
  EXPECT_EQ(clone.get_color_attachment().load, gpu::LoadOp::Load);  // clones share the flag
  // Written through the target and read through the clone: the index of the current main texture
  // is shared between the two as well.
  target.main_texture_index->store(1);
  auto b = clone.get_color_attachment();
  EXPECT_EQ(b.load, gpu::LoadOp::Load);  // no clear colour, and the flag is used up
  // With a multisampled partner the pass draws into the partner and resolves into the plain
  // texture.
  EXPECT_EQ(b.view, target.main_textures.b.sampled->default_view.gpu());
  EXPECT_EQ(b.resolve_target, std::optional(target.main_textures.b.texture.default_view.gpu()));
  // The single-sample form goes straight to the plain texture, so there is nothing left to
  // resolve.
  auto unsampled = target.get_single_sample_color_attachment();
  EXPECT_EQ(unsampled.view, target.main_textures.b.texture.default_view.gpu());
  EXPECT_FALSE(unsampled.resolve_target);
  // Asking for the attachment uses up the flag even though b had no colour to clear with.
  EXPECT_FALSE(target.main_textures.b.first_use->load());
}

TEST_F(Renderer, ContextKeepsTheQueueOrderOfBuffersAndTasks) {
  const auto& device = gpu_context().resources.device;
  renderer::RenderContext ctx(device, {}, std::nullopt);
  // These commands open an encoder of the context. Adding a task has to close it, so that A
  // becomes a buffer of its own ahead of the task's.
  ctx.command_encoder().push_debug_group("A");
  ctx.command_encoder().pop_debug_group();
  // Shared ownership lets the task store its buffer where the test can still read it, whichever
  // thread the task runs on.
  auto slow = std::make_shared<gpu::CommandBuffer>();
  ctx.add_command_buffer_generation_task([slow](renderer::RenderDevice d) {
    // The delay makes it likely that the second task is done first. Buffers put in order of
    // completion would then come out swapped.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    *slow = d.create_command_encoder("T").finish();
    return *slow;
  });
  auto fast = std::make_shared<gpu::CommandBuffer>();
  ctx.add_command_buffer_generation_task([fast](renderer::RenderDevice d) {
    *fast = d.create_command_encoder("U").finish();
    return *fast;
  });
  // Comes after both tasks and so needs a new encoder, which gives the order A, T, U, B and the
  // four buffers expected below.
  ctx.command_encoder().push_debug_group("B");
  ctx.command_encoder().pop_debug_group();
  // finish() is called on an rvalue and uses the context up. It has to wait for the tasks, since
  // their buffers are part of the result.
  auto out = std::move(ctx).finish();
  ASSERT_EQ(out.command_buffers.size(), 4u);
  EXPECT_EQ(out.command_buffers[1], *slow);
  EXPECT_EQ(out.command_buffers[2], *fast);
  EXPECT_FALSE(out.recorder);

  // A context whose encoder was never asked for submits nothing, not even an empty buffer.
  renderer::RenderContext empty(device, {}, std::nullopt);
  EXPECT_TRUE(std::move(empty).finish().command_buffers.empty());
}

TEST_F(Renderer, TrackedPassForwardsOnlyChangedState) {
  const auto& device = gpu_context().resources.device;
  auto target = device.create_texture({"t",
                                       {4, 4, 1},
                                       1,
                                       1,
                                       gpu::TextureDimension::D2,
                                       gpu::TextureFormat::Rgba8Unorm,
                                       gpu::TextureUsages::RENDER_ATTACHMENT,
                                       {}});
  // The entry has a dynamic offset, so the same group can be set at different places in the
  // buffer. That offset must be part of the state the pass compares.
  auto layout = device.create_bind_group_layout(
      {"l", {gpu::BindGroupLayoutEntry::uniform(0, gpu::ShaderStages::FRAGMENT, true, 16)}});
  // Large enough for both offsets used below: 256 + 16 = 272 bytes are needed at most. An offset
  // of 256 also meets the usual uniform alignment.
  auto buffer = device.create_buffer({"u", 512, gpu::BufferUsages::UNIFORM, false});
  auto group = device.create_bind_group({"g", layout.gpu(), {{0, gpu::BufferBinding{buffer.gpu(), 0, 16}}}});
  auto vertices = device.create_buffer({"v", 64, gpu::BufferUsages::VERTEX, false});
  renderer::RenderContext ctx(device, {}, std::nullopt);
  auto view = target.create_view();
  auto pass = ctx.begin_tracked_render_pass({"p", {gpu::RenderPassColorAttachment{view.gpu()}}});
  std::uint32_t zero = 0, other = 256;
  pass.set_bind_group(0, group, std::span(&zero, 1));
  // The same group with the same offset again: this call must not reach the GPU pass, so the
  // counter stays at 1.
  pass.set_bind_group(0, group, std::span(&zero, 1));
  EXPECT_EQ(pass.forwarded_state_changes(), 1u);
  // The group is unchanged but the offset is new, and that alone makes it a change to forward.
  pass.set_bind_group(0, group, std::span(&other, 1));
  EXPECT_EQ(pass.forwarded_state_changes(), 2u);
  pass.set_vertex_buffer(0, {&vertices, 0, std::nullopt});
  // Of the three vertex buffer calls the second repeats the first and is dropped. The first and
  // the third, with its offset of 16, are forwarded, which takes the counter from 2 to 4.
  pass.set_vertex_buffer(0, {&vertices, 0, std::nullopt});
  pass.set_vertex_buffer(0, {&vertices, 16, std::nullopt});
  EXPECT_EQ(pass.forwarded_state_changes(), 4u);
  EXPECT_TRUE(pass.stores_state());
  {
    // Turns a panic into an exception for the length of this block, so that the test can catch it
    // and go on.
    quorvel_utils::ScopedPanicThrows throws;
    device.gpu().push_error_scope(gpu::ErrorFilter::Validation);
    // Bind group slots count from 0, so the limit itself is the first index out of range.
    EXPECT_THROW(pass.set_bind_group(device.limits().max_bind_groups, group, std::span(&zero, 1)),
                 quorvel_utils::PanicError);
    (void)device.gpu().pop_error_scope();
  }
  // The pass records into the context's encoder, so it has to end before the context is finished.
  pass.end();
  // The pass was opened to count calls, not to draw. The error scope collects validation errors
  // raised while finishing, and they are dropped on purpose.
  device.gpu().push_error_scope(gpu::ErrorFilter::Validation);
  (void)std::move(ctx).finish();
  (void)device.gpu().pop_error_scope();
}

TEST(ExtractParam, AMissingMainWorldResourceFollowsTheSystemsPolicy) {
  using quorvel_ecs::system::FunctionSystem;
  using quorvel_ecs::system::ParamWarningPolicy;
  // The text names the system and the short form of the parameter, without the Extract wrapper
  // around it.
  const std::string warning =
      "render_test::extract_absent did not run because it requested inaccessible system parameter Res<Absent>";
  struct Case {
    ParamWarningPolicy policy;
    std::vector<std::string> warnings;  // over two validations
  };
  // Two validations are made per case. WarnOnce still expects a single message, so the second
  // failure has to stay quiet.
  const Case cases[] = {{ParamWarningPolicy::Silent, {}}, {ParamWarningPolicy::WarnOnce, {warning}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.policy));
    quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
    // The render world keeps a bare pointer to this one. Declared first, it is destroyed last, so
    // the pointer stays valid for as long as the render world exists.
    quorvel_ecs::World main;
    quorvel_ecs::World render;
    render.insert_resource(MainWorld{&main});
    FunctionSystem<&extract_absent> system;
    system.initialize(render);
    // The policy is set after initialize() and before the first validation, which is where it
    // takes effect.
    system.metadata_mut().param_warning_policy = c.policy;
    EXPECT_FALSE(system.validate_params(render));
    EXPECT_FALSE(system.validate_params(render));
    EXPECT_EQ(logs.sink().messages(), c.warnings);
    // Once the resource exists the system runs.
    main.insert_resource(Absent{});
    // The resource was added to the main world after the system was initialized, and no new set-up
    // is needed. The counter starts from 0 so that just this run is counted.
    absent_runs() = 0;
    ASSERT_TRUE(system.validate_params(render));
    system.run(render);
    EXPECT_EQ(absent_runs(), 1);
  }
  {
    quorvel_ecs::World main;
    quorvel_ecs::World render;
    render.insert_resource(MainWorld{&main});
    // No policy is set here, so the default applies: validation panics instead of returning false.
    FunctionSystem<&extract_absent> fatal;
    fatal.initialize(render);
    EXPECT_PANIC((void)fatal.validate_params(render),
                 "render_test::extract_absent could not access system parameter Res<Absent>");
    // The optional form is never unavailable.
    FunctionSystem<&extract_maybe_absent> optional;
    optional.initialize(render);
    absent_runs() = 0;
    // The optional form turns the absence into an empty value, so validation passes under the same
    // default policy that stopped the system above.
    ASSERT_TRUE(optional.validate_params(render));
    optional.run(render);
    EXPECT_EQ(absent_runs(), 1);
  }
}

TEST(ExtractParam, MissingOrForeignMainWorldTexts) {
  using quorvel_ecs::system::FunctionSystem;
  using quorvel_ecs::system::ParamWarningPolicy;
  {
    // Set up outside the extract step.
    quorvel_ecs::World render;
    // Extract looks for the main world as soon as it is initialized, so a render world without a
    // MainWorld resource fails there and not at the first run.
    FunctionSystem<&extract_absent> system;
    EXPECT_PANIC(system.initialize(render),
                 "Requested resource quorvel_render::MainWorld does not exist in the `World`.\n"
                 "                Did you forget to add it using `app.insert_resource` / `app.init_resource`?\n"
                 "                Resources are also implicitly added via `app.add_event`,\n"
                 "                and can be added by plugins.");
  }
  // Gone before a run: reported as the world it stands for, under the system's policy.
  const std::string world_param = "&World";
  struct Case {
    ParamWarningPolicy policy;
    std::vector<std::string> warnings;
  };
  // The main world is lent for initialize() and then removed. What cannot be reached is now the
  // world itself, so the text names it and not the resource inside it. The default policy, which
  // panics, has its own block after the loop.
  const Case cases[] = {
      {ParamWarningPolicy::Silent, {}},
      {ParamWarningPolicy::WarnOnce,
       {"render_test::extract_absent did not run because it requested inaccessible system parameter " + world_param}},
  };
  for (const Case& c : cases) {
    quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
    quorvel_ecs::World main;
    quorvel_ecs::World render;
    render.insert_resource(MainWorld{&main});
    FunctionSystem<&extract_absent> system;
    system.initialize(render);
    (void)render.remove_resource<MainWorld>();
    system.metadata_mut().param_warning_policy = c.policy;
    EXPECT_FALSE(system.validate_params(render));
    EXPECT_EQ(logs.sink().messages(), c.warnings);
  }
  {
    quorvel_ecs::World main;
    quorvel_ecs::World render;
    render.insert_resource(MainWorld{&main});
    FunctionSystem<&extract_absent> system;
    system.initialize(render);
    (void)render.remove_resource<MainWorld>();
    // The same situation with no policy set: the failure is a panic with the shorter text.
    EXPECT_PANIC((void)system.validate_params(render),
                 "render_test::extract_absent could not access system parameter " + world_param);
  }
  {
    // Another main world lent later: both ids are named.
    quorvel_ecs::World first;
    quorvel_ecs::World second;
    // The second world does hold the resource, so its absence cannot be what stops the run. That
    // leaves the difference between the worlds.
    second.insert_resource(Absent{});
    quorvel_ecs::World render;
    render.insert_resource(MainWorld{&first});
    FunctionSystem<&extract_absent> system;
    system.initialize(render);
    // Replaces the lent world after the system's state was built for the first one. State made for
    // one world holds ids that mean nothing in another, so a run must refuse.
    render.insert_resource(MainWorld{&second});
    EXPECT_PANIC((void)system.run(render), "Encountered a mismatched World. This SystemState was created from " +
                                               first.id().debug_format() + ", but a method was called using " +
                                               second.id().debug_format() + ".");
  }
  {
    // The nested state carries P's name, which a fetch without validation shows.
    quorvel_ecs::World main;
    quorvel_ecs::World render;
    render.insert_resource(MainWorld{&main});
    FunctionSystem<&extract_absent> system;
    system.initialize(render);
    // The run skips validate_params(), so neither policy nor warning comes into play. The fetch
    // itself fails and gives full type names instead of the short form Res<Absent>.
    EXPECT_PANIC((void)system.run(render),
                 "Resource requested by quorvel_ecs::change_detection::Res<render_test::Absent> does not exist: "
                 "render_test::Absent");
  }
}

TEST(ExtractParam, SetUpMarksTheMainWorldChanged) {
  quorvel_ecs::World main;
  quorvel_ecs::World render;
  render.insert_resource(MainWorld{&main});
  // The id gives access to the raw resource entry, whose change tick can be read through a
  // pointer.
  const auto id = *render.components().resource_id<MainWorld>();
  // Moves the clock on from the insertion. Otherwise the resource's tick would already equal the
  // current one and the last check would pass without proving anything.
  for (int i = 0; i < 3; ++i) (void)render.increment_change_tick();
  const auto now = render.change_tick();
  // The starting condition is asserted: the insertion's tick must differ from the current one
  // before the system is set up.
  ASSERT_NE(*render.get_resource_mut_by_id(id)->changed, now);
  quorvel_ecs::system::FunctionSystem<&extract_absent> system;
  system.initialize(render);
  EXPECT_EQ(*render.get_resource_mut_by_id(id)->changed, now);
}

TEST(Globals, EncodesTwelveLittleEndianBytes) {
  // The two floats have short bit patterns: 1.5 is 0x3FC00000 and 0.25 is 0x3E800000, which read
  // 00 00 C0 3F and 00 00 80 3E from the low byte up. The integer has all its bits set. Three
  // values of four bytes make 12, with no padding.
  globals::GlobalsUniform u{1.5f, 0.25f, 0xFFFFFFFFu};
  std::vector<std::byte> out;
  u.encode(out);
  ASSERT_EQ(out.size(), 12u);
  std::vector<std::uint8_t> bytes;
  for (std::byte b : out) bytes.push_back(std::uint8_t(b));
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0, 0, 0xC0, 0x3F, 0, 0, 0x80, 0x3E, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(globals::GlobalsUniform{}, (globals::GlobalsUniform{0, 0, 0}));
  EXPECT_TRUE(globals::GLOBALS_WGSL.starts_with("#define_import_path quorvel_render::globals"));
}

TEST_F(Renderer, ExtractionSeesMainWorldChangesSinceItsLastRun) {
  quorvel_app::App app;
  app.add_plugins(quorvel_asset::AssetPlugin{});
  app.add_plugins(provided_render_plugin());
  // The time and frame counter resources are not brought by the two plugins above, and the globals
  // are filled from them.
  app.init_resource<quorvel_time::Time<>>();
  app.init_resource<quorvel_core::FrameCount>();
  app.add_systems(quorvel_app::main_schedule::First{}, quorvel_ecs::system::make_system<&drain_render_instants>());
  // The system is added to the render sub-application's extract schedule, where it runs once per
  // update.
  app.require_sub_app(RenderApp{}).add_systems(ExtractSchedule{}, quorvel_ecs::system::make_system<&extract_changed>());
  start(app);
  // Drops what was counted up to here, so that the list covers just the three updates that follow.
  seen().counts.clear();
  quorvel_ecs::Entity e = app.world().spawn(std::tuple{Watched{}}).id();
  app.update();
  app.update();
  // Mutable access marks the component as changed. The three updates therefore count 1 for the
  // spawn, 0 for the idle frame and 1 for this write.
  app.world().get_mut<Watched>(e)->v = 3;
  app.update();
  EXPECT_EQ(seen().counts, (std::vector<int>{1, 0, 1}));
  // The globals value of the last frame follows the main world's clock and counter.
  const auto& g = app.require_sub_app(RenderApp{}).world().resource<globals::GlobalsBuffer>();
  EXPECT_EQ(g.value.frame_count, app.world().resource<quorvel_core::FrameCount>().count);
}

}  // namespace

namespace render_failures {

using namespace render_test;
using namespace quorvel_render;

struct Failing final : render_graph::RenderLabelBase<Failing> {
  std::string debug_text(bool) const { return "Failing"; }
};
// A node that always fails: it asks for a sub-graph that no one has registered and passes the
// resulting error on as its own.
class FailingNode final : public render_graph::RenderGraphNode {
 public:
  render_graph::NodeResult run(render_graph::RenderGraphContext& graph, renderer::RenderContext&,
                               const quorvel_ecs::World&) override {
    auto r = graph.run_sub_graph(Sub("absent").intern(), {}, std::nullopt);
    return quorvel_utils::Err(render_graph::NodeRunError{r.error()});
  }
  std::string type_name() const override { return "failing"; }
};

// Runs the callable and returns the panic's text, or an empty string if it came back normally. A
// test that compares with a real message thus fails when no panic happens. Other exceptions are
// not caught here.
std::string panic_text(const std::function<void()>& f) {
  quorvel_utils::ScopedPanicThrows throws;
  try {
    f();
  } catch (const quorvel_utils::PanicError& e) {
    return e.what();
  }
  return "";
}

// Builds an app that is not started yet, so that callers can still add systems and graph nodes. It
// does not drain the render instants either: a test that runs more than two updates has to add
// that system itself.
quorvel_app::App app_with_renderer() {
  quorvel_app::App app;
  app.add_plugins(quorvel_asset::AssetPlugin{});
  app.add_plugins(provided_render_plugin());
  app.init_resource<quorvel_time::Time<>>();
  app.init_resource<quorvel_core::FrameCount>();
  return app;
}

class RenderSystem : public RenderAppTest {};

TEST_F(RenderSystem, AGraphErrorStopsTheProgramWithItsText) {
  quorvel_app::App app = app_with_renderer();
  app.add_systems(quorvel_app::main_schedule::First{}, quorvel_ecs::system::make_system<&drain_render_instants>());
  // The node goes into the top-level graph, which runs without a camera, so one update is enough
  // to reach the failure.
  app.require_sub_app(RenderApp{})
      .world()
      .resource<render_graph::RenderGraph>()
      .add_node(Failing{}.intern(), std::make_unique<FailingNode>());
  start(app);
  EXPECT_EQ(panic_text([&] { app.update(); }),
            "Error running render graph: encountered an error when running a sub-graph");
}

TEST_F(RenderSystem, AFullTimeChannelStopsTheProgram) {
  quorvel_app::App app = app_with_renderer();  // nothing takes the render instants
  start(app);
  // Two updates still pass without anything reading the channel. The third finds it full and
  // panics.
  app.update();
  app.update();
  EXPECT_EQ(panic_text([&] { app.update(); }),
            "The TimeSender channel should always be empty during render. You might need to add the "
            "quorvel::core::time_system to your app.");
}

// Frames drawn into nothing but textures have no surface image to wait for: on a GPU always
// behind the CPU (a held queue) each frame waits for the one two before it, and no longer.
TEST_F(RenderSystem, FramesInFlightStayWithinTheLimitWhenTheGpuLags) {
  quorvel_app::App app = app_with_renderer();
  app.add_systems(quorvel_app::main_schedule::First{}, quorvel_ecs::system::make_system<&drain_render_instants>());
  start(app);
  const gpu::Device& device = gpu_context().resources.device.gpu();
  // One ordinary frame, followed by a wait for the GPU, so that the counting starts with nothing
  // in flight.
  app.update();
  device.poll_wait();
  // Submissions made from here on do not complete by themselves, which imitates a GPU that is
  // always slower than the CPU.
  gpu::stats::hold_queue(device, true);
  std::vector<std::size_t> in_flight;
  for (int i = 0; i < 6; ++i) {
    app.update();
    // Taken after each update, so the list shows how the number grows from frame to frame.
    in_flight.push_back(gpu::stats::submissions_in_flight(device));
  }
  // The queue is let go before the last wait, so that the remaining submissions can complete and
  // the count returns to zero.
  gpu::stats::hold_queue(device, false);
  device.poll_wait();
  constexpr std::size_t kLimit = renderer::FramesInFlight::kLimit;
  // The number rises by one per frame until it meets the limit and then stays there. With a limit
  // of 2 the list is 1, 2, 2, 2, 2, 2; the min() keeps the first two entries right for a limit of
  // 1 too.
  EXPECT_EQ(in_flight, (std::vector<std::size_t>{std::min<std::size_t>(kLimit, 1), std::min<std::size_t>(kLimit, 2),
                                                  kLimit, kLimit, kLimit, kLimit}));
  EXPECT_EQ(gpu::stats::submissions_in_flight(device), 0u);
}

TEST(ViewPlugin, FinishWithoutTheDeviceStopsTheProgram) {
  quorvel_app::App app = quorvel_app::App::empty();
  // The empty app has no asset plugin, yet creating the render sub-application needs a server, so
  // one without sources is put in by hand.
  app.insert_resource(quorvel_asset::AssetServer(quorvel_asset::io::source::AssetSources{},
                                                 quorvel_asset::server::AssetReadMode::Unprocessed, {}, false));
  render_plugin::create_render_app(app);
  // The build step registers the view types.
  app.init_resource<quorvel_ecs::reflect::AppTypeRegistry>();
  app.add_plugins(view::ViewPlugin{});
  // The sub-application exists but nobody gave it a device. Building the view plugin still works,
  // and finish() is the first step that needs the device.
  std::string text = panic_text([&] { app.finish(); });
  // Looks for the name of the resource alone, so the wording around it is free to change. The
  // whole text is printed on failure.
  EXPECT_NE(text.find("quorvel_render::renderer::RenderDevice"), std::string::npos) << text;
}

}  // namespace render_failures

namespace render_sets {

// Systems without an order between them may run on different threads, so each push to the shared
// list takes this lock.
std::mutex g_mutex;
// Values 0 to 12 stand for the sets, and 100 or more for a marker count, so the two kinds cannot
// be confused.
std::vector<int> g_order;
// Every N gives a separate function and so a separate system with its own name, which lets the
// tests tell the systems apart.
template <int N>
void record() {
  std::lock_guard lock(g_mutex);
  g_order.push_back(N);
}

struct Marker {};
// Spawned during extraction: not visible to extraction itself, only from the next render run.
void extract_spawn(quorvel_ecs::Commands commands) { commands.spawn(std::tuple{Marker{}}); }
// Pushes 100 plus the number of markers: 100 if there are none yet, 101 after one extraction.
void count_markers(quorvel_ecs::Query<const Marker&> markers) {
  int n = 0;
  for (const Marker& m : markers) {
    (void)m;
    ++n;
  }
  std::lock_guard lock(g_mutex);
  g_order.push_back(100 + n);
}

}  // namespace render_sets

QUORVEL_TYPE(render_sets::Marker);
QUORVEL_SYSTEM(render_sets::record<0>);
QUORVEL_SYSTEM(render_sets::record<1>);
QUORVEL_SYSTEM(render_sets::record<2>);
QUORVEL_SYSTEM(render_sets::record<3>);
QUORVEL_SYSTEM(render_sets::record<4>);
QUORVEL_SYSTEM(render_sets::record<5>);
QUORVEL_SYSTEM(render_sets::record<6>);
QUORVEL_SYSTEM(render_sets::record<7>);
QUORVEL_SYSTEM(render_sets::record<8>);
QUORVEL_SYSTEM(render_sets::record<9>);
QUORVEL_SYSTEM(render_sets::record<10>);
QUORVEL_SYSTEM(render_sets::record<11>);
QUORVEL_SYSTEM(render_sets::record<12>);
QUORVEL_SYSTEM(render_sets::extract_spawn);
QUORVEL_SYSTEM(render_sets::count_markers);

namespace render_sets {

using namespace quorvel_render;
using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::system::make_system;
using V = RenderSystemSet::Value;

class RenderSchedule : public render_test::RenderAppTest {};

// Wraps the recording system for N and places it in the given set, so that the number in the list
// stands for that set.
template <int N>
SystemConfigs in(V set) {
  return SystemConfigs(make_system<&record<N>>()).in_set(RenderSystemSet(set));
}

TEST_F(RenderSchedule, SetsRunInTheirOrderAndExtractionCommandsLandAtTheNextRun) {
  quorvel_app::App app;
  app.add_plugins(quorvel_asset::AssetPlugin{});
  app.add_plugins(render_test::provided_render_plugin());
  app.init_resource<quorvel_time::Time<>>();
  app.init_resource<quorvel_core::FrameCount>();
  app.add_systems(quorvel_app::main_schedule::First{}, make_system<&render_test::drain_render_instants>());
  quorvel_app::SubApp& render = app.require_sub_app(RenderApp{});
  // Values in declaration order of the sets.
  render.add_systems(Render{}, SystemConfigs::group(in<0>(V::ExtractCommands), in<1>(V::PrepareAssets),
                                                    in<2>(V::ManageViews), in<3>(V::Queue), in<4>(V::QueueMeshes),
                                                    in<5>(V::PhaseSort), in<6>(V::Prepare), in<7>(V::PrepareResources),
                                                    in<8>(V::PrepareResourcesFlush), in<9>(V::PrepareBindGroups),
                                                    in<10>(V::Render), in<11>(V::Cleanup), in<12>(V::PostCleanup)));
  // Counts in one of the early sets, so the marker has to be there well before anything is drawn.
  render.add_systems(Render{}, SystemConfigs(make_system<&count_markers>()).in_set(RenderSystemSet(V::ManageViews)));
  render.add_systems(ExtractSchedule{}, make_system<&extract_spawn>());
  render_test::start(app);
  // Nothing recorded before this point may count: the size check below relies on a single render
  // run.
  g_order.clear();
  app.update();
  std::vector<int> order = g_order;
  // Gives the position of a value in the recorded order; a value that is not there gets the list's
  // length.
  auto at = [&](int v) { return std::find(order.begin(), order.end(), v) - order.begin(); };
  // Thirteen sets and one marker count. With the size known, a system that ran twice or not at all
  // shows up before the order is compared.
  ASSERT_EQ(order.size(), 14u);
  // Just the guaranteed pairs are listed. Where two sets have no fixed order, such as 1 and 2, the
  // executor may choose either way, so nothing is asserted about them.
  for (auto [before, after] : std::vector<std::pair<int, int>>{{0, 2},
                                                               {2, 3},
                                                               {3, 5},
                                                               {5, 6},
                                                               {6, 10},
                                                               {10, 11},
                                                               {11, 12},
                                                               {0, 1},
                                                               {1, 6},
                                                               {7, 8},
                                                               {8, 9},
                                                               {4, 5},
                                                               {3, 5}}) {
    EXPECT_LT(at(before), at(after)) << before << " before " << after;
  }
  // The marker spawned by extraction is there when the render run starts.
  EXPECT_NE(std::find(order.begin(), order.end(), 101), order.end());
}

// Meshes are queued after this frame's meshes reach the GPU, whatever the executor picks: the
// built schedule makes every `QueueMeshes` system wait for the mesh preparation, and no other
// `Queue` system.
TEST_F(RenderSchedule, MeshQueuesWaitForTheMeshPreparation) {
  render_test::init_io_pool();
  quorvel_app::App app;
  // With assets, so that meshes are prepared.
  app.add_plugins(quorvel_asset::AssetPlugin{});
  app.add_plugins(render_test::provided_render_plugin());
  app.init_resource<quorvel_time::Time<>>();
  quorvel_app::SubApp& render = app.require_sub_app(RenderApp{});
  // One system directly in Queue and one in QueueMeshes: the first is the control that shows the
  // wait is not put on the whole of Queue.
  render.add_systems(Render{}, SystemConfigs::group(in<3>(V::Queue), in<4>(V::QueueMeshes)));
  render_test::start(app);
  // The plan is searched by system name, so the name is taken from the same function the mesh
  // plugin schedules.
  const std::string prepare =
      make_system<&render_asset::prepare_assets<mesh::RenderMesh>>()->name();
  std::vector<std::string> waiting;
  quorvel_ecs::schedule::schedule::schedule_scope(
      render.world(), Render{}, [&](quorvel_ecs::World& world, quorvel_ecs::schedule::schedule::Schedule& schedule) {
        // Initializing builds the executable plan without running a frame. A failed ASSERT inside
        // the lambda leaves just the lambda; the list of waiting systems is then empty and the
        // check for QueueMeshes fails as well.
        ASSERT_TRUE(schedule.initialize(world).is_ok());
        const auto& plan = schedule.executable();
        std::vector<bool> reached(plan.systems.size(), false);
        std::vector<std::size_t> open;
        for (std::size_t i = 0; i < plan.systems.size(); ++i)
          if (plan.systems[i]->name() == prepare) open.push_back(i);
        // The search needs one definite starting point, so the mesh preparation must occur exactly
        // once.
        ASSERT_EQ(open.size(), 1u) << prepare;
        // Follows the edges from a system to those that wait for it, with the open list as a
        // stack. Indirect waits are found too: if B waits for A and C for B, then C is reached
        // from A.
        while (!open.empty()) {
          const std::size_t at = open.back();
          open.pop_back();
          for (std::size_t next : plan.dependents[at])
            if (!reached[next]) reached[next] = true, open.push_back(next);
        }
        for (std::size_t i = 0; i < plan.systems.size(); ++i)
          if (reached[i]) waiting.push_back(plan.systems[i]->name());
      });
  auto waits = [&](const std::string& name) {
    return std::find(waiting.begin(), waiting.end(), name) != waiting.end();
  };
  EXPECT_TRUE(waits(make_system<&record<4>>()->name())) << "the QueueMeshes system";
  // The plain Queue system must not be reachable from the mesh preparation, or it would be held
  // back for work it does not use.
  EXPECT_FALSE(waits(make_system<&record<3>>()->name())) << "a Queue system outside QueueMeshes";
}

}  // namespace render_sets
