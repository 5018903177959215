// Frames of a 3D camera through the whole 3D sub-graph on lavapipe, drawn with the tests' own
// quads: the depth texture lets the nearest opaque quad win whatever the queue order, the
// transparent phase blends back to front after sorting, and transmissive steps each see a
// fresh copy of what was drawn before them.
#include <gtest/gtest.h>

#include <numbers>

#include <array>
#include <cmath>
#include <mutex>

#include "core_3d_app.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_core_pipeline/skybox/skybox.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"
#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_render/view/view_target.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_render/view/view_depth_texture.hpp"
#include "quorvel_utils/testing.hpp"
#include "shader/wgsl/parse.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace core_3d_draw {

namespace core_3d = quorvel_core_pipeline::core_3d;
using quorvel_ecs::Entity;
using quorvel_render::render_phase::DrawFunctionId;

// The tests rely on this size: columns 0 to 15 are the left half and 16 to 31 the right, so
// samples at x = 4 and x = 24 lie well inside one half each, and at() uses kW as its row length.
inline constexpr std::uint32_t kW = 32, kH = 16;

// Quad k: a rectangle in clip space (x0, y0, x1, y1), its depth (reverse-Z: greater is nearer)
// and its colour.
struct Quad {
  // The first pair is one corner and the second the opposite one. Clip x from -1 to 0 covers
  // columns 0 to 15 of a full-size viewport.
  std::array<float, 4> rect;
  // Written as clip z with w = 1, so the division by w leaves it unchanged and the depth test
  // compares these very numbers.
  float depth;
  // Linear values: the sRGB target encodes them on writing. Alpha weighs the colour only in the
  // transparent pipeline, as the other two do not blend.
  std::array<float, 4> color;
};
// A quad's position in this list is its identity. The shader arrays, the entity indices from
// pair_of and the lists in Scene all use it, so add new quads at the end; an insertion in the
// middle renumbers the rest.
inline const std::vector<Quad> kQuads = {
    {{-1, -1, 0, 1}, 0.8f, {0, 1, 0, 1}},     // 0: near green, left half
    {{-1, -1, 0, 1}, 0.2f, {1, 0, 0, 1}},     // 1: far red, left half
    {{0, -1, 1, 1}, 0.1f, {1, 0, 0, 0.5f}},   // 2: far half-transparent red, right half
    {{0, -1, 1, 1}, 0.5f, {0, 0, 1, 0.5f}},   // 3: near half-transparent blue, right half
    {{-1, -1, 0, 1}, 0.1f, {1, 1, 0, 0.5f}},  // 4: half-transparent yellow behind quad 0
    {{-1, -1, 1, 1}, 0.5f, {1, 0, 0, 1}},     // 5: red over everything
    {{-1, -1, 1, 1}, 0.9f, {0, 0, 0, 1}},     // 6: transmissive, whole target
};

// Bakes kQuads into the WGSL source as constant arrays, so the draws need no vertex or uniform
// buffers and the instance index alone selects a quad.
inline std::string quad_shader() {
  std::string rects, depths, colors;
  // std::to_string prints six decimals, so even whole numbers reach WGSL as float literals: -1
  // becomes "-1.000000". The trailing comma is legal after the last array element as well.
  auto vec4 = [](const std::array<float, 4>& v) {
    return "vec4<f32>(" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]) + ", " +
           std::to_string(v[3]) + "),";
  };
  // The three strings grow in the same order, so one index finds a quad's rectangle, depth and
  // colour.
  for (const Quad& q : kQuads) {
    rects += vec4(q.rect);
    depths += std::to_string(q.depth) + ",";
    colors += vec4(q.color);
  }
  // The declared array length has to equal the number of elements listed, so it is taken from the
  // table rather than written out.
  const std::string n = std::to_string(kQuads.size());
  // The vertex stage picks one of six unit-square corners, two triangles' worth, and mixes it into
  // the rectangle. For quad 3, vertex 2 has corner (1, 1) and lands at x = 1, y = 1 with depth
  // 0.5. The quad number goes on to the fragment stage flat, as integers cannot be interpolated.
  // fs_behind uses textureLoad with the pixel's own position, so it needs no sampler but does need
  // a copy of the same size as the target.
  return R"(
struct Out {
    @builtin(position) position: vec4<f32>,
    @location(0) @interpolate(flat) quad: u32,
};
@group(0) @binding(0) var behind: texture_2d<f32>;
@vertex
fn vs(@builtin(vertex_index) v: u32, @builtin(instance_index) quad: u32) -> Out {
    var rects = array<vec4<f32>, )" +
         n + ">(" + rects + R"();
    var depths = array<f32, )" +
         n + ">(" + depths + R"();
    var corners = array<vec2<f32>, 6>(vec2<f32>(0.0, 0.0), vec2<f32>(1.0, 0.0), vec2<f32>(1.0, 1.0),
                                      vec2<f32>(0.0, 0.0), vec2<f32>(1.0, 1.0), vec2<f32>(0.0, 1.0));
    let r = rects[quad];
    let c = corners[v];
    return Out(vec4<f32>(mix(r.x, r.z, c.x), mix(r.y, r.w, c.y), depths[quad], 1.0), quad);
}
@fragment
fn fs(in: Out) -> @location(0) vec4<f32> {
    var colors = array<vec4<f32>, )" +
         n + ">(" + colors + R"();
    return colors[in.quad];
}
// What the copy holds under the fragment, its channels turned one place: red becomes green,
// green blue.
@fragment
fn fs_behind(in: Out) -> @location(0) vec4<f32> {
    let seen = textureLoad(behind, vec2<i32>(in.position.xy), 0);
    return vec4<f32>(seen.b, seen.r, seen.g, 1.0);
}
)";
}

struct Pipelines {
  // All three share one shader module and one bind group layout shape, so the opaque and
  // transparent draws must bind a texture at binding 0 too, although their fragment stage never
  // reads it.
  quorvel_render::render_resource::RenderPipeline opaque, transparent, transmissive;
  // Kept beside the pipelines because QuadDraw::draw builds a bind group against it for each item.
  gpu::BindGroupLayout behind_layout;
};

// Made once per process: lavapipe's first draw with a new pipeline is slow.
inline const Pipelines& pipelines() {
  // A function-local static is initialised once even when several threads arrive together, so
  // draws may call this from any view's thread. The layout belongs to gpu_context()'s device,
  // while the bind groups are made through the world's RenderDevice, so both have to be the same
  // device.
  static const Pipelines p = [] {
    const gpu::Device& d = core3d_test::gpu_context().resources.device.gpu();
    shader_gpu::install_ir_translator();
    auto module = shader_gpu::create_shader_module(d, "core 3d quads", shader::wgsl::parse(quad_shader()).unwrap());
    // Has to agree with the shader's declaration of behind: group 0, binding 0, a float texture.
    // Only the fragment stage sees it, because only fs_behind reads it.
    gpu::BindGroupLayoutEntry entry;
    entry.binding = 0;
    entry.visibility = gpu::ShaderStages::FRAGMENT;
    entry.kind = gpu::BindingKind::Texture;
    entry.texture.sample_type = gpu::TextureSampleType::Float;
    gpu::BindGroupLayout layout = d.create_bind_group_layout({"behind", {entry}});
    // The pipelines differ in fragment entry point, blending, depth writing and depth comparison.
    // Their attachment formats are fixed to Rgba8UnormSrgb and Depth32Float, so they fit the main
    // passes of non-HDR cameras only, and spawn_camera turns multisampling off to match the
    // untouched sample count.
    auto make = [&](const char* label, const char* fs, std::optional<gpu::BlendState> blend, bool write,
                    gpu::CompareFunction compare) {
      gpu::RenderPipelineDescriptor pd;
      pd.label = label;
      pd.layout = d.create_pipeline_layout({label, {layout}, {}});
      pd.vertex = {module, "vs", {}};
      pd.fragment = gpu::FragmentState{module, fs, {gpu::ColorTargetState{gpu::TextureFormat::Rgba8UnormSrgb, blend}}};
      pd.depth_stencil = gpu::DepthStencilState{gpu::TextureFormat::Depth32Float, write, compare};
      return quorvel_render::render_resource::RenderPipeline(d.create_render_pipeline(pd));
    };
    // Opaque quads write depth and keep the greater value, so quad 0 at 0.8 beats quad 1 at 0.2 in
    // either order. Transparent quads test without writing: quad 4 at 0.1 is rejected behind quad
    // 0, while quads 2 and 3 both blend. The transmissive pipeline ignores depth, so each of its
    // draws covers the whole viewport.
    return Pipelines{
        make("opaque", "fs", std::nullopt, true, gpu::CompareFunction::GreaterEqual),
        make("transparent", "fs", gpu::BlendState::alpha_blending(), false, gpu::CompareFunction::GreaterEqual),
        make("transmissive", "fs_behind", std::nullopt, false, gpu::CompareFunction::Always), layout};
  }();
  return p;
}

// The inverse of pair_of: the quad's number is the index of the main-world entity. The
// render-world half of the pair is not looked at.
inline std::uint32_t quad_of(const quorvel_render::render_phase::EntityPair& e) { return e.main_entity.entity.index(); }

// Binds a bind group for the layout (the copy when the view has one, else a 1x1 texture) and
// draws the item's quad.
template <class P>
class QuadDraw final : public quorvel_render::render_phase::Draw<P> {
 public:
  // With needs_copy set, a view without a transmission copy makes draw return an error; otherwise
  // the blank texture stands in for the missing copy.
  QuadDraw(const quorvel_render::render_resource::RenderPipeline& pipeline, bool needs_copy)
      : pipeline_(pipeline), needs_copy_(needs_copy) {}
  // Drawing only reads what preparing made: views draw through it at once.
  void prepare(const quorvel_ecs::World& world) override {
    // prepare may run many times in the life of the registry; the first call makes the texture and
    // later ones keep it.
    if (blank_) return;
    // Exists only to satisfy the shared layout. The pipelines that fall back to it use fs, which
    // does not sample it, so its contents do not matter.
    blank_ = world.get_resource<quorvel_render::renderer::RenderDevice>()->create_texture(
        {"blank", {1, 1, 1}, 1, 1, gpu::TextureDimension::D2, gpu::TextureFormat::Rgba8UnormSrgb,
         gpu::TextureUsages::TEXTURE_BINDING, {}});
  }
  quorvel_render::render_phase::DrawResult draw(const quorvel_ecs::World& world,
                                                quorvel_render::render_phase::TrackedRenderPass& pass, Entity view,
                                                const P& item) const override {
    const auto& device = *world.get_resource<quorvel_render::renderer::RenderDevice>();
    const auto* copy = world.get<core_3d::ViewTransmissionTexture>(view);
    // Returned before anything is recorded in the pass or added to drawn, so a failed item leaves
    // the picture as it was.
    if (needs_copy_ && !copy)
      return quorvel_utils::Err(quorvel_render::render_graph::error::DrawError{
          quorvel_render::render_graph::error::DrawError::RenderCommandFailure{"no copy to sample"}});
    // A view that has a copy gets it bound in its opaque and transparent draws as well. Without
    // one, blank_ must already be set, so prepare has to run before the first draw.
    gpu::TextureView bound = copy ? copy->view.gpu() : blank_->create_view().gpu();
    // Made anew for each item, since the texture behind binding 0 depends on the view and can
    // change from frame to frame.
    auto group = device.create_bind_group({"behind", pipelines().behind_layout, {{0, bound}}});
    pass.set_render_pipeline(pipeline_);
    pass.set_bind_group(0, group);
    // Six vertices, one instance, and the quad number as first instance. The shader sees that
    // number as instance_index: quad 3 gives draw(6, 1, 0, 3), which reads rects[3].
    pass.draw(6, 1, 0, quad_of(item.entity));
    // Views may record on different threads through this one object, so the shared list is
    // appended to under a lock.
    std::lock_guard lock(drawn_mutex);
    drawn.push_back(quad_of(item.entity));
    return {};
  }
  // Mutable because draw is const yet has to log. The tests read the list without the lock, which
  // is sound only once app.update() has returned.
  mutable std::mutex drawn_mutex;
  // Quad numbers in the order they were drawn, across all views and frames. Nothing here empties
  // it, so a test clears it just before the frame it wants to check.
  mutable std::vector<std::uint32_t> drawn;

 private:
  quorvel_render::render_resource::RenderPipeline pipeline_;
  bool needs_copy_;
  // Empty until the first prepare, since the constructor has no device to make a texture with.
  std::optional<quorvel_render::render_resource::Texture> blank_;
};

// Render world: what the queue system adds to every 3D view each frame.
struct Scene {
  // Quad numbers in the order they are queued. The lists stay as set from frame to frame, so a
  // test that needs other items has to overwrite them.
  std::vector<std::uint32_t> opaque;
  // Quad number and sort distance. Smaller sorts first, so the farther item has the more negative
  // distance: -12 is drawn before -2. A quad may be listed twice to get two items.
  std::vector<std::pair<std::uint32_t, float>> transparent, transmissive;
  // Filled in by the fixture once the draws are registered. Each belongs to the registry of its
  // own phase type and means nothing in the other two.
  DrawFunctionId opaque_draw, transparent_draw, transmissive_draw;
};

// Makes up two entities for a quad: quad 6 gets render entity 906 and main entity 6. They are
// never spawned; they merely carry the number to quad_of.
inline quorvel_render::render_phase::EntityPair pair_of(std::uint32_t quad) {
  return {Entity::from_raw_parts(900 + quad, 1), {Entity::from_raw_parts(quad, 1)}};
}

// Adds the whole Scene to each view that has a phase of the matching kind. It creates no phases
// itself, so a view that extraction gave none gets no items.
inline void queue_scene(
    quorvel_ecs::Res<Scene> scene,
    quorvel_ecs::ResMut<quorvel_render::render_phase::ViewBinnedRenderPhases<core_3d::Opaque3d>> opaque,
    quorvel_ecs::ResMut<quorvel_render::render_phase::ViewSortedRenderPhases<core_3d::Transparent3d>> transparent,
    quorvel_ecs::ResMut<quorvel_render::render_phase::ViewSortedRenderPhases<core_3d::Transmissive3d>> transmissive) {
  // Opaque quads go in as non-mesh entries, which are drawn one by one in the order pushed; the
  // first test compares that order exactly. Pushing each frame does not pile them up, because
  // extraction empties the phases first.
  for (auto& [view, phase] : opaque->phases) {
    core_3d::Opaque3dBinKey key;
    key.draw_function = scene->opaque_draw;
    for (std::uint32_t q : scene->opaque) phase.non_mesh_entries.push_back({key, pair_of(q)});
  }
  // Items are added in Scene's order, which may be wrong on purpose; the phase is sorted by
  // distance later, before it is drawn.
  for (auto& [view, phase] : transparent->phases)
    for (auto [q, distance] : scene->transparent) {
      core_3d::Transparent3d item;
      item.entity = pair_of(q);
      item.draw_function = scene->transparent_draw;
      item.distance = distance;
      phase.add(item);
    }
  // Same pattern as the transparent items, but how many of these share one copy is decided when
  // the pass splits the sorted items into steps.
  for (auto& [view, phase] : transmissive->phases)
    for (auto [q, distance] : scene->transmissive) {
      core_3d::Transmissive3d item;
      item.entity = pair_of(q);
      item.draw_function = scene->transmissive_draw;
      item.distance = distance;
      phase.add(item);
    }
}

// The frame's view targets, kept past the frame, which takes them off the views.
struct SeenTargets {
  // Keyed by the render-world view entity, not by the main-world camera, so a lookup has to go
  // through RenderEntity first.
  std::unordered_map<Entity, quorvel_render::view::view_target::ViewTarget, quorvel_ecs::entity::EntityHash> targets;
};
inline void keep_targets(
    quorvel_ecs::Query<std::tuple<Entity, const quorvel_render::view::view_target::ViewTarget&>> views,
    quorvel_ecs::ResMut<SeenTargets> seen) {
  // Dropping the previous frame's entries means a view that got no target this time is reported as
  // missing by frame() instead of showing an old picture.
  seen->targets.clear();
  // Copies each target into the map, so the entry outlives the component on the view.
  for (auto [e, target] : views) seen->targets.emplace(e, target);
}

}  // namespace core_3d_draw

QUORVEL_TYPE(core_3d_draw::Scene);
QUORVEL_TYPE(core_3d_draw::SeenTargets);
QUORVEL_SYSTEM(core_3d_draw::queue_scene);
QUORVEL_SYSTEM(core_3d_draw::keep_targets);

namespace core_3d_draw_test_local {
namespace {

using namespace core_3d_draw;
using quorvel_ecs::World;
using quorvel_render::render_phase::DrawFunctions;
namespace cam = quorvel_render::camera;
using Rgba = std::array<int, 4>;

class Core3dDraw : public core3d_test::Core3dAppTest {
 protected:
  // The order matters: the resources go in before the systems that take them can run, the systems
  // are added before start, and the draw functions are registered afterwards, when their
  // registries are there to be filled.
  void SetUp() override {
    Core3dAppTest::SetUp();
    core3d_test::add_core_3d(app);
    auto& render = app.require_sub_app(quorvel_render::RenderApp{});
    render.world().insert_resource(Scene{});
    render.world().insert_resource(SeenTargets{});
    // Runs late enough in the frame for the views to have their targets and before the frame's end
    // takes them away.
    render.add_systems(
        quorvel_render::Render{},
        quorvel_ecs::schedule::config::SystemConfigs(quorvel_ecs::system::make_system<&keep_targets>())
            .in_set(quorvel_render::RenderSystemSet(quorvel_render::RenderSystemSet::Value::PrepareBindGroups)));
    render.add_systems(quorvel_render::Render{},
                       quorvel_ecs::schedule::config::SystemConfigs(quorvel_ecs::system::make_system<&queue_scene>())
                           .in_set(quorvel_render::RenderSystemSet(quorvel_render::RenderSystemSet::Value::Queue)));
    core3d_test::start(app);
    // Ownership moves into the registries below, so the raw pointers are taken first. They stay
    // valid as long as the app's render world keeps those registries.
    auto opaque = std::make_unique<QuadDraw<core_3d::Opaque3d>>(pipelines().opaque, false);
    auto transparent = std::make_unique<QuadDraw<core_3d::Transparent3d>>(pipelines().transparent, false);
    auto transmissive = std::make_unique<QuadDraw<core_3d::Transmissive3d>>(pipelines().transmissive, true);
    opaque_draw = opaque.get();
    transparent_draw = transparent.get();
    transmissive_draw = transmissive.get();
    Scene& scene = *rw().get_resource_mut<Scene>();
    scene.opaque_draw = rw().resource<DrawFunctions<core_3d::Opaque3d>>().internal().add(std::move(opaque));
    scene.transparent_draw =
        rw().resource<DrawFunctions<core_3d::Transparent3d>>().internal().add(std::move(transparent));
    scene.transmissive_draw =
        rw().resource<DrawFunctions<core_3d::Transmissive3d>>().internal().add(std::move(transmissive));

    const auto& device = core3d_test::gpu_context().resources.device;
    // Usable only as a render attachment, so it cannot be copied out. This is why frame() reads
    // the view's main texture and not this one.
    output = device.create_texture({"output",
                                    {kW, kH, 1},
                                    1,
                                    1,
                                    gpu::TextureDimension::D2,
                                    gpu::TextureFormat::Rgba8UnormSrgb,
                                    gpu::TextureUsages::RENDER_ATTACHMENT,
                                    {}});
    // Registered under handle 1, the one spawn_camera aims at. The size and format are given by
    // hand and have to agree with the texture made above.
    app.world().get_resource_mut<cam::manual_texture_view::ManualTextureViews>()->views[1] = {
        output.create_view(), kW, kH, gpu::TextureFormat::Rgba8UnormSrgb};
  }
  World& rw() { return app.require_sub_app(quorvel_render::RenderApp{}).world(); }

  // The steps argument sets how many times the transmissive pass may refresh its copy; 0 turns the
  // copy off.
  Entity spawn_camera(std::size_t steps) {
    cam::Camera c;
    c.target = cam::RenderTarget::texture_view({1});
    // Opaque black in linear values gives the expected blends a known base: anything mixed at half
    // over it is simply halved.
    c.clear_color = cam::clear_color::ClearColorConfig::custom(
        quorvel_color::color::Color(quorvel_color::color::LinearRgba{0, 0, 0, 1}));
    core_3d::Camera3d camera_3d;
    camera_3d.screen_space_specular_transmission_steps = steps;
    Entity e = app.world().spawn(std::tuple{camera_3d, c, quorvel_render::view::Msaa::Off}).id();
    // The camera's target size is known from the frame after its spawn.
    app.update();
    return e;
  }

  // The view's main colour after one frame, in sRGB bytes.
  std::vector<std::uint8_t> frame(Entity camera) {
    app.update();
    // The camera entity lives in the main world; RenderEntity names its counterpart in the render
    // world, under which keep_targets stored the target.
    Entity view = app.world().get<quorvel_render::sync_world::RenderEntity>(camera)->id();
    const auto& seen = rw().resource<SeenTargets>().targets;
    auto it = seen.find(view);
    const quorvel_render::view::view_target::ViewTarget* target = it == seen.end() ? nullptr : &it->second;
    EXPECT_TRUE(target);
    // An ASSERT cannot be used in a function that returns a value, so a missing target yields an
    // empty vector and the callers assert that theirs is not empty.
    if (!target) return {};
    return core3d_test::read_texture(target->current().texture.texture.gpu(), kW, kH);
  }
  static Rgba at(const std::vector<std::uint8_t>& pixels, std::uint32_t x, std::uint32_t y) {
    // Four bytes per pixel, rows tightly packed from the top: pixel (24, 8) starts at (8 * 32 +
    // 24) * 4 = 1120. There is no bounds check, so the vector must hold a full frame.
    const std::size_t i = (std::size_t(y) * kW + x) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
  }
  static int srgb(float linear) {
    // The standard sRGB encoding, with its straight segment near black. 0.25 becomes 137 and 0.5
    // becomes 188.
    const float s = linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
    return int(std::lround(s * 255.0f));
  }
  static ::testing::AssertionResult near(Rgba got, Rgba want) {
    // A channel may be off by up to 2, which absorbs the rounding of blending in eight-bit
    // storage: 186 passes for 188, 185 does not.
    for (int i = 0; i < 4; ++i)
      if (std::abs(got[i] - want[i]) > 2)
        return ::testing::AssertionFailure()
               << "(" << got[0] << ", " << got[1] << ", " << got[2] << ", " << got[3] << ") against (" << want[0]
               << ", " << want[1] << ", " << want[2] << ", " << want[3] << ")";
    return ::testing::AssertionSuccess();
  }

  quorvel_app::App app;
  quorvel_render::render_resource::Texture output;
  QuadDraw<core_3d::Opaque3d>* opaque_draw = nullptr;
  QuadDraw<core_3d::Transparent3d>* transparent_draw = nullptr;
  QuadDraw<core_3d::Transmissive3d>* transmissive_draw = nullptr;
};

TEST_F(Core3dDraw, NearestOpaqueWinsAndTransparentBlendsBackToFront) {
  Entity camera = spawn_camera(1);
  // The queue orders are the wrong ones: far opaque last, near transparent first.
  Scene& scene = *rw().get_resource_mut<Scene>();
  // Both queue orders have to give the same picture. Drawing the far red quad last would cover the
  // green one if the depth test did not reject it.
  for (std::vector<std::uint32_t> opaque : {std::vector<std::uint32_t>{0, 1}, std::vector<std::uint32_t>{1, 0}}) {
    scene.opaque = opaque;
    // Sorted ascending, the distances -12, -10 and -2 put quads 4, 2 and 3 in that order, although
    // quad 3 was queued first.
    scene.transparent = {{3, -2.0f}, {4, -12.0f}, {2, -10.0f}};
    // The lists still hold what the camera's first frame and the previous round drew.
    opaque_draw->drawn.clear();
    transparent_draw->drawn.clear();
    auto pixels = frame(camera);
    ASSERT_FALSE(pixels.empty());
    // The opaque phase is not sorted by depth, so the draws follow the queue and the picture rests
    // on the depth test alone.
    EXPECT_EQ(opaque_draw->drawn, opaque);
    // Farthest first; the yellow quad behind the opaque one is drawn but hidden by depth.
    EXPECT_EQ(transparent_draw->drawn, (std::vector<std::uint32_t>{4, 2, 3}));
    // Column 4 shows the opaque half and column 24 the blended one. There red goes from 0.5 to
    // 0.25 when blue at half covers it, and blue ends at 0.5. In the wrong order the two values
    // would swap, so the pixel reveals the order.
    for (std::uint32_t y : {1u, 8u, 14u}) {
      EXPECT_TRUE(near(at(pixels, 4, y), {0, 255, 0, 255})) << "opaque, row " << y;
      // Red at half over black, then blue at half over that.
      EXPECT_TRUE(near(at(pixels, 24, y), {srgb(0.25f), 0, srgb(0.5f), 255})) << "transparent, row " << y;
    }
  }
}

// A camera with a sky: the main opaque pass draws it after its phases, behind the opaque quad
// and, once the image is there, through the whole graph; turning the sky changes the face seen.
TEST_F(Core3dDraw, TheSkyFillsWhatTheOpaquePhasesLeftEmpty) {
  namespace sb = quorvel_core_pipeline::skybox;
  Entity camera = spawn_camera(1);
  // Faces +X, -X, +Y, -Y, +Z, -Z as RGBA8, 2x2 each.
  const std::array<std::array<std::uint8_t, 4>, 6> faces = {{{255, 0, 0, 255},
                                                             {0, 255, 0, 255},
                                                             {0, 0, 255, 255},
                                                             {255, 255, 0, 255},
                                                             {255, 0, 255, 255},
                                                             {0, 255, 255, 255}}};
  std::vector<std::uint8_t> texels;
  // Four identical texels per face, face after face: 6 * 4 * 4 = 96 bytes, just what a 2x2 image
  // of six layers in RGBA8 needs.
  for (const auto& face : faces)
    for (int i = 0; i < 4; ++i) texels.insert(texels.end(), face.begin(), face.end());
  auto image = quorvel_image::image::Image::new_image({2, 2, 6}, gpu::TextureDimension::D2, std::move(texels),
                                                      gpu::TextureFormat::Rgba8Unorm,
                                                      quorvel_asset::render_asset::RenderAssetUsages::all());
  gpu::TextureViewDescriptor cube;
  // The data is a plain 2D texture of six layers; only the view makes it a cube that can be
  // sampled by direction.
  cube.dimension = gpu::TextureViewDimension::Cube;
  image.texture_view_descriptor = cube;
  sb::Skybox sky;
  sky.image = app.world().resource<quorvel_asset::assets::Assets<quorvel_image::image::Image>>().add(std::move(image));
  // Half of the face's colour once the default exposure is applied.
  sky.brightness = 0.5f / quorvel_render::camera::camera::DEFAULT_LINEAR_EXPOSURE;
  app.world().entity_mut(camera).insert(std::tuple{sky});
  Scene& scene = *rw().get_resource_mut<Scene>();
  // Quad 0 covers the left half only, so the right half is left for the sky.
  scene.opaque = {0};
  std::vector<std::uint8_t> pixels;
  // The image takes some frames to become drawable in the render world; only the last frame's
  // pixels are kept for checking.
  for (int i = 0; i < 4; ++i) pixels = frame(camera);
  ASSERT_FALSE(pixels.empty());
  // Looking down -Z the left-handed cube shows its +Z face beside the green quad.
  for (std::uint32_t y : {1u, 8u, 14u}) {
    EXPECT_TRUE(near(at(pixels, 4, y), {0, 255, 0, 255})) << "opaque, row " << y;
    // The fifth face, +Z, is magenta. Half of it in linear light is (0.5, 0, 0.5), in bytes 188,
    // 0, 188.
    EXPECT_TRUE(near(at(pixels, 24, y), {srgb(0.5f), 0, srgb(0.5f), 255})) << "sky, row " << y;
  }
  // Turned a quarter about Y, the +X face comes ahead.
  const float h = std::sin(std::numbers::pi_v<float> / 4.0f);
  // A turn of 90 degrees needs the sine and cosine of half of it, and at 45 degrees these are
  // equal, so h serves as both the y and the w part.
  app.world().get_mut<sb::Skybox>(camera)->rotation = quorvel_math::Quat{0, h, 0, h};
  // One frame is enough here: the image is already in place and only the rotation has changed.
  pixels = frame(camera);
  EXPECT_TRUE(near(at(pixels, 24, 8), {srgb(0.5f), 0, 0, 255}));
  EXPECT_TRUE(near(at(pixels, 4, 8), {0, 255, 0, 255}));
}

TEST_F(Core3dDraw, EachTransmissiveStepSamplesWhatTheStepsBeforeDrew) {
  // Red opaque underneath; each transmissive quad turns what it sees by one channel.
  const std::vector<std::pair<std::size_t, Rgba>> cases = {
      {1, {0, 255, 0, 255}},  // both quads see the red copy: green
      {2, {0, 0, 255, 255}},  // the second sees the first's green: blue
      {5, {0, 0, 255, 255}},  // more steps than items: one per item
  };
  // With one step both quads sample the same red copy and both write green. With two, the second
  // quad's copy already holds the first one's green, which it turns to blue.
  for (const auto& [steps, expected] : cases) {
    Entity camera = spawn_camera(steps);
    Scene& scene = *rw().get_resource_mut<Scene>();
    scene.opaque = {5};
    // The same quad twice at one distance: which of the two is drawn first cannot change the
    // result.
    scene.transmissive = {{6, -1.0f}, {6, -1.0f}};
    // Cleared after spawn_camera, whose own update runs with the items the previous case left in
    // Scene.
    transmissive_draw->drawn.clear();
    auto pixels = frame(camera);
    ASSERT_FALSE(pixels.empty());
    // The number of steps changes how often the copy is renewed, not how many items are drawn.
    EXPECT_EQ(transmissive_draw->drawn.size(), 2u);
    EXPECT_TRUE(near(at(pixels, 3, 3), expected)) << steps << " steps";
    EXPECT_TRUE(rw().get<core_3d::ViewTransmissionTexture>(
        app.world().get<quorvel_render::sync_world::RenderEntity>(camera)->id()));
    // A camera left alive would have the same items queued for its view too, and the next case
    // would count more than two draws.
    app.world().despawn(camera);
  }
}

TEST_F(Core3dDraw, AViewportBoundsTheDrawsButNotTheClear) {
  Entity camera = spawn_camera(1);
  // Clip space maps onto the viewport, so the quad from -1 to 1 now fills columns 0 to 15 only.
  app.world().get_mut<cam::Camera>(camera)->viewport = cam::Viewport{{0, 0}, {kW / 2, kH}, {}};
  Scene& scene = *rw().get_resource_mut<Scene>();
  scene.opaque = {5};
  auto pixels = frame(camera);
  ASSERT_FALSE(pixels.empty());
  for (std::uint32_t y : {0u, kH - 1}) {
    // The quad spans the viewport, which is the left half; the clear reached everything.
    EXPECT_TRUE(near(at(pixels, 1, y), {255, 0, 0, 255}));
    // Columns 15 and 16 are the two neighbours of the viewport's edge, so an error of a single
    // pixel either way shows up here.
    EXPECT_TRUE(near(at(pixels, kW / 2 - 1, y), {255, 0, 0, 255}));
    EXPECT_TRUE(near(at(pixels, kW / 2, y), {0, 0, 0, 255}));
    EXPECT_TRUE(near(at(pixels, kW - 1, y), {0, 0, 0, 255}));
  }
}

TEST_F(Core3dDraw, WithoutStepsOnePassAndNoCopy) {
  // Opened before the camera is spawned, so messages from its first frame are captured as well.
  quorvel_utils::testing::ScopedLogCapture capture;
  Entity camera = spawn_camera(0);
  Scene& scene = *rw().get_resource_mut<Scene>();
  scene.opaque = {5};
  scene.transmissive = {{6, -1.0f}};
  auto pixels = frame(camera);
  ASSERT_FALSE(pixels.empty());
  // No copy exists, so the test's draw fails; the error is logged and the red stays.
  EXPECT_FALSE(rw().get<core_3d::ViewTransmissionTexture>(
      app.world().get<quorvel_render::sync_world::RenderEntity>(camera)->id()));
  EXPECT_TRUE(near(at(pixels, 3, 3), {255, 0, 0, 255}));
  bool logged = false;
  // Only the message's start is compared, because the text of the error itself follows it. One
  // matching record is enough, whatever else was logged.
  for (const auto& r : capture->records())
    if (r.target == "quorvel_core_pipeline::core_3d::main_transmissive_pass_3d_node" &&
        r.message.starts_with("Error encountered while rendering the transmissive phase "))
      logged = true;
  EXPECT_TRUE(logged);
}

}  // namespace

namespace {

// Takes over the render target under handle 1, the Scene and its systems, but has its own way of
// spawning cameras so that several can appear in one frame.
class Core3dTextures : public Core3dDraw {
 protected:
  // Unlike spawn_camera this does not run a frame. The caller spawns all its cameras first and
  // then updates, so that their views are prepared together.
  Entity camera(std::int64_t order, std::uint32_t target, core_3d::Camera3d camera_3d, quorvel_render::view::Msaa msaa,
                bool hdr = false) {
    cam::Camera c;
    c.order = order;
    c.hdr = hdr;
    c.target = cam::RenderTarget::texture_view({target});
    return app.world().spawn(std::tuple{camera_3d, c, msaa}).id();
  }
  // Works only after an update has followed the spawn, because that is when the camera gets its
  // RenderEntity.
  Entity view_of(Entity camera) { return app.world().get<quorvel_render::sync_world::RenderEntity>(camera)->id(); }
  // Handle 1 is already in use by the fixture, so pass another number and give the same one to
  // camera() as its target.
  void add_target(std::uint32_t handle) {
    const auto& device = core3d_test::gpu_context().resources.device;
    auto texture = device.create_texture({"second",
                                          {kW, kH, 1},
                                          1,
                                          1,
                                          gpu::TextureDimension::D2,
                                          gpu::TextureFormat::Rgba8UnormSrgb,
                                          gpu::TextureUsages::RENDER_ATTACHMENT,
                                          {}});
    app.world().get_resource_mut<cam::manual_texture_view::ManualTextureViews>()->views[handle] = {
        texture.create_view(), kW, kH, gpu::TextureFormat::Rgba8UnormSrgb};
  }
};

TEST_F(Core3dTextures, DepthTexturesAreSharedByTargetAndSampleCount) {
  using quorvel_render::view::Msaa;
  core_3d::Camera3d plain;
  core_3d::Camera3d sampled;
  // Asks for bit 4 on top of the default 16, so the shared texture's usage can be seen to contain
  // more than the plain camera wanted.
  sampled.depth_texture_usages.value = 16 | 4;
  core_3d::Camera3d loading;
  // 0x100 lies above the five usage flags and has to be dropped on the way to the texture.
  loading.depth_texture_usages.value = 16 | 0x100;
  loading.depth_load_op = core_3d::Camera3dDepthLoadOp::Load();
  Entity a = camera(0, 1, plain, Msaa::Off);
  Entity b = camera(1, 1, sampled, Msaa::Off);
  // The depth prepass brings in bit 1, which none of the three cameras asks for in its own
  // settings.
  app.world().entity_mut(b).insert(quorvel_core_pipeline::prepass::DepthPrepass{});
  // Same target as the other two but four samples. A texture has one sample count, so this view
  // cannot share theirs.
  Entity c = camera(2, 1, loading, Msaa::Sample4);
  // Two frames, because a camera's target size is known only from the frame after its spawn.
  app.update();
  app.update();

  const auto* da = rw().get<quorvel_render::view::ViewDepthTexture>(view_of(a));
  const auto* db = rw().get<quorvel_render::view::ViewDepthTexture>(view_of(b));
  const auto* dc = rw().get<quorvel_render::view::ViewDepthTexture>(view_of(c));
  ASSERT_TRUE(da && db && dc);
  // Views a and b agree in target and sample count and share one texture; c gets its own. The
  // usages are still gathered over the whole target, so c's texture carries bits 4 and 1 too.
  EXPECT_EQ(da->texture.id(), db->texture.id());
  EXPECT_NE(da->texture.id(), dc->texture.id());
  // The union of what every view of the target asks for, the prepass's copy source included;
  // bits above the five flags never arrive.
  for (const auto* d : {da, dc}) EXPECT_EQ(std::uint32_t(d->texture.gpu().usage()), 16u | 4u | 1u);
  EXPECT_EQ(da->texture.gpu().sample_count(), 1u);
  EXPECT_EQ(dc->texture.gpu().sample_count(), 4u);
  EXPECT_EQ(da->texture.gpu().format(), gpu::TextureFormat::Depth32Float);
  // Under reverse-Z zero is the farthest depth, so a cleared texture lets any quad in front pass
  // the test.
  EXPECT_EQ(da->attachment.clear_value, std::optional<float>(0.0f));
  // Loading views never clear.
  EXPECT_EQ(dc->attachment.clear_value, std::nullopt);
  EXPECT_FALSE(dc->attachment.first_use->load());
}

TEST_F(Core3dTextures, TransmissionTexturesOnlyForViewsThatDrawTransmissiveItems) {
  using quorvel_render::view::Msaa;
  add_target(2);
  core_3d::Camera3d one_step;
  core_3d::Camera3d no_steps;
  no_steps.screen_space_specular_transmission_steps = 0;
  // Three views share target 1 and differ in HDR; the fourth has a target to itself. The orders
  // put another camera between the two LDR ones, so sharing does not depend on their being
  // neighbours.
  Entity hdr = camera(0, 1, one_step, Msaa::Off, true);
  Entity ldr = camera(1, 1, one_step, Msaa::Off);
  Entity none = camera(2, 2, no_steps, Msaa::Off);
  Entity ldr_too = camera(3, 1, one_step, Msaa::Off);
  Scene& scene = *rw().get_resource_mut<Scene>();
  // No draw function under this id: the items are skipped, only their presence counts.
  const DrawFunctionId nothing{99};
  app.update();
  app.update();
  // An empty transmissive phase needs no copy.
  for (Entity e : {hdr, ldr, none, ldr_too}) EXPECT_FALSE(rw().get<core_3d::ViewTransmissionTexture>(view_of(e)));

  // Only now do the views get transmissive items; the cameras and their settings are the same as
  // in the frames before.
  scene.transmissive = {{6, -1.0f}};
  // Replaces the id set by the fixture. The quads' pipelines are made for Rgba8UnormSrgb and would
  // not fit the HDR view, so nothing must really be drawn here.
  scene.transmissive_draw = nothing;
  app.update();
  const auto* th = rw().get<core_3d::ViewTransmissionTexture>(view_of(hdr));
  const auto* tl = rw().get<core_3d::ViewTransmissionTexture>(view_of(ldr));
  const auto* tl2 = rw().get<core_3d::ViewTransmissionTexture>(view_of(ldr_too));
  ASSERT_TRUE(th && tl && tl2);
  // This view has an item in its phase like the others, but zero steps, and that alone keeps the
  // texture away.
  EXPECT_FALSE(rw().get<core_3d::ViewTransmissionTexture>(view_of(none)));
  // Views of one target and HDR setting share a texture in their main textures' format; each
  // has a sampler of its own.
  EXPECT_EQ(tl->texture.id(), tl2->texture.id());
  EXPECT_FALSE(tl->sampler == tl2->sampler);
  // The HDR view's main texture is Rgba16Float and the other views' is Rgba8UnormSrgb, so one copy
  // cannot serve both even on the same target.
  EXPECT_NE(th->texture.id(), tl->texture.id());
  EXPECT_EQ(th->texture.gpu().format(), gpu::TextureFormat::Rgba16Float);
  EXPECT_EQ(tl->texture.gpu().format(), gpu::TextureFormat::Rgba8UnormSrgb);
  EXPECT_EQ(std::uint32_t(th->texture.gpu().usage()), 2u | 4u);
  EXPECT_EQ(th->texture.gpu().size(), (gpu::Extent3d{kW, kH, 1}));
}

}  // namespace
}  // namespace core_3d_draw_test_local
