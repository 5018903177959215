// Light preparation and the shadow pass in a render app on lavapipe: a shadow-casting point
// light gets six shadow views with their layers and phases, the lights record reaches the
// view's slot, and a test caster drawn through the shadow phase lands in the face that sees it
// while every other layer is cleared.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "kestrin/kestrin.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/tests/core_3d_app.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_pbr/cluster/shaders.hpp"
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_pbr/quorvel_pbr.hpp"
#include "gpu_readback.hpp"
#include "offscreen_draw_support.hpp"
#include "mesh_view_inputs.hpp"
#include "quorvel_pbr/render/node_labels.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_pbr/render/light_records.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_pbr/render/light/prepare_lights.hpp"
#include "quorvel_pbr/render/light/shadow_pass.hpp"
#include "quorvel_pbr/render/light/shadow_queue.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"
#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_render/sync_world.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace shadow_pass_gpu_test {

using quorvel_ecs::Entity;
using quorvel_ecs::World;
namespace rl = quorvel_pbr::render::light;

// Drives a complete render app frame by frame and checks what light preparation and the shadow
// pass leave in the render world. The fixture sets up the app, a small output texture and a
// readable lights buffer. The tests then spawn cameras in the main world and put lights straight
// into the render world, so no light extraction is involved. After app.update() they look up the
// camera's render entity and follow it to its shadow views, phases, textures and uniform slot.
// Components are fetched anew after an update, since a frame may replace them. kSize is the edge
// of a cube face, shared by the shadow map setting, the expected viewports and the texel indexing.
constexpr std::uint32_t kSize = 64;

// Positions already in clip space; depth only.
constexpr const char* kCasterShader = R"(
@vertex
fn vs(@location(0) position: vec4<f32>) -> @builtin(position) vec4<f32> {
    return position;
}
)";

// Composes the WGSL source into a module and hands it to the device. The diagnostic after the
// expectation is evaluated only when composing failed, so error() is not called on a good result.
gpu::ShaderModule compile(const gpu::Device& device, const char* source, const char* path) {
  kestrin::Composer c;
  auto module = c.make_final_module({source, path, {}, {}});
  EXPECT_TRUE(module.is_ok()) << module.error().render_diagnostic(c);
  return shader_gpu::create_shader_module(device, path, std::move(module).unwrap(), {});
}

// A square at x = 2 facing the light at the origin, 2 wide: it covers the middle half of the
// +x face and no other face.
class TestCasterDraw final : public quorvel_render::render_phase::Draw<rl::Shadow> {
 public:
  // Builds the one pipeline that serves all six faces. It has no bind groups and no fragment
  // stage: the vertices arrive already projected, and depth is the only output.
  explicit TestCasterDraw(const quorvel_render::renderer::RenderDevice& device) : device_(device) {
    gpu::RenderPipelineDescriptor d;
    d.label = "test caster";
    d.layout = device.gpu().create_pipeline_layout({"test caster", {}});
    const gpu::ShaderModule module = compile(device.gpu(), kCasterShader, "test_caster.wgsl");
    d.vertex.module = module;
    d.vertex.entry_point = "vs";
    // The stride of 16 bytes is the four floats x, y, z, w that draw() writes per vertex. Change
    // the two together.
    d.vertex.buffers = {gpu::VertexBufferLayout{16, gpu::VertexStepMode::Vertex,
                                                {gpu::VertexAttribute{gpu::VertexFormat::Float32x4, 0, 0}}}};
    gpu::DepthStencilState depth;
    depth.format = gpu::TextureFormat::Depth32Float;
    depth.depth_write_enabled = true;
    // Depth is reversed here, so nearer means larger and the layer is cleared to 0. The square's
    // 0.05 passes against that 0, where a Less comparison would reject it and leave the face
    // empty.
    depth.depth_compare = gpu::CompareFunction::GreaterEqual;
    d.depth_stencil = depth;
    pipeline_ = quorvel_render::render_resource::RenderPipeline(device.gpu().create_render_pipeline(d));
  }

  // Projects the square on the CPU with the matrices of the shadow view being drawn, so the same
  // draw function gives different vertices for each face. The view has to carry an ExtractedView,
  // which is read without a null check. The phase item is ignored.
  quorvel_render::render_phase::draw::DrawResult draw(const World& world,
                                                      quorvel_render::render_phase::TrackedRenderPass& pass,
                                                      Entity view, const rl::Shadow&) const override {
    const auto* v = world.get<quorvel_render::view::extracted_view::ExtractedView>(view);
    // The inverse of world_from_view takes world space to view space, and clip_from_view then
    // takes that to clip space. The product is applied right to left, so the order matters.
    const quorvel_math::Mat4 clip_from_world =
        v->clip_from_view * v->world_from_view.affine().to_mat4().inverse();
    std::vector<float> clip;
    // Two triangles that share the diagonal from (-1, -1) to (1, 1) in y and z. At distance 2 a 90
    // degree face spans 4 units, so the 2 unit square fills texels 16 to 48 of the 64 in both
    // directions.
    for (auto [y, z] : {std::pair{-1.f, -1.f}, {1.f, -1.f}, {1.f, 1.f}, {-1.f, -1.f}, {1.f, 1.f}, {-1.f, 1.f}}) {
      const quorvel_math::Vec4 p = clip_from_world * quorvel_math::Vec4{2.0f, y, z, 1.0f};
      clip.insert(clip.end(), {p.x, p.y, p.z, p.w});
    }
    // Six vertices of 16 bytes, 96 bytes in all, in a new buffer for every call because the
    // positions depend on the view.
    const auto buffer =
        device_.create_buffer_with_data("test caster", std::as_bytes(std::span(clip)), gpu::BufferUsages::VERTEX);
    // draw() is const yet appends to kept_, so the lock guards that shared list for the rest of
    // the call, including the use of its last element.
    std::lock_guard lock(mutex_);
    kept_.push_back(buffer);  // alive until the pass has been submitted
    pass.set_render_pipeline(pipeline_);
    // The slice points into kept_. A deque leaves references to its elements valid when more are
    // pushed at the end, so slices from earlier draws still point at their buffers; a vector could
    // move them.
    pass.set_vertex_buffer(0, quorvel_render::render_resource::BufferSlice{&kept_.back()});
    pass.draw(6);
    return {};
  }

 private:
  quorvel_render::renderer::RenderDevice device_;
  quorvel_render::render_resource::RenderPipeline pipeline_;
  mutable std::mutex mutex_;
  // Grows by one buffer per draw and is not emptied while the draw function lives.
  mutable std::deque<quorvel_render::render_resource::Buffer> kept_;
};

// Carries the id given at registration to the queue system, which needs it to name the draw
// function in its bin key.
struct TestCasterId {
  quorvel_render::render_phase::DrawFunctionId id;
};

// One caster entry in every phase, as a material's queue would bin it.
void queue_test_caster(quorvel_ecs::ResMut<rl::ShadowPhases> phases, quorvel_ecs::Res<TestCasterId> caster) {
  // Walks the phases that exist when the system runs, so the shadow views must have been prepared
  // earlier in the frame. With no phases, as before any light is spawned, it adds nothing.
  for (auto& [view, phase] : phases->phases) {
    rl::ShadowBinKey key;
    key.draw_function = caster->id;
    // The view entity fills both halves of the entity pair. No real caster exists, and
    // TestCasterDraw does not look at the item, so any entity would do.
    phase.non_mesh_entries.push_back({key, {view, quorvel_render::sync_world::MainEntity{view}}});
  }
}

}  // namespace shadow_pass_gpu_test

QUORVEL_TYPE(shadow_pass_gpu_test::TestCasterId);
QUORVEL_SYSTEM(shadow_pass_gpu_test::queue_test_caster);

namespace shadow_pass_gpu_test {
namespace {

// Holds the app and the camera's target. Cameras belong to the main world, while shadow views,
// phases and lights are looked up in the render world through rw().
class ShadowPass : public core3d_test::Core3dAppTest {
 protected:
  void SetUp() override {
    Core3dAppTest::SetUp();
    shader_gpu::install_ir_translator();
    core3d_test::add_core_3d(app);
    app.add_plugins(quorvel_pbr::PbrPlugin{});
    // Must agree with the size the tests assume: with another value the viewport and width checks
    // fail, and the texel index computed from kSize would hit other texels.
    app.insert_resource(quorvel_pbr::light::PointLightShadowMap{kSize});
    core3d_test::start(app);
    mesh_view_inputs::insert(app.require_sub_app(quorvel_render::RenderApp{}).world());
    // A readable lights buffer, made at the first frame.
    auto& lights = rw().get_resource_mut<rl::LightMeta>()->view_lights_uniforms;
    // A buffer's usages are fixed when it is created, so COPY_SRC is added before the first frame
    // makes it. Without it the cascade test could not copy the lights record back.
    lights.usage = lights.usage | gpu::BufferUsages::COPY_SRC;
    lights.changed = true;
    const auto& device = core3d_test::gpu_context().resources.device;
    output = device.create_texture({"output", {16, 16, 1}, 1, 1, gpu::TextureDimension::D2,
                                    gpu::TextureFormat::Rgba8UnormSrgb, gpu::TextureUsages::RENDER_ATTACHMENT, {}});
    // Key 1 is the handle that the cameras name in RenderTarget::texture_view({1}). The size and
    // format given here repeat those of the texture above and have to stay equal to them.
    app.world().get_resource_mut<quorvel_render::camera::manual_texture_view::ManualTextureViews>()->views[1] = {
        output.create_view(), 16, 16, gpu::TextureFormat::Rgba8UnormSrgb};
  }
  // A 3D camera drawing into the test's own texture; its target size is known a frame later.
  Entity spawn_camera() {
    quorvel_render::camera::Camera c;
    c.target = quorvel_render::camera::RenderTarget::texture_view({1});
    const Entity e =
        app.world().spawn(std::tuple{quorvel_core_pipeline::core_3d::camera_3d::Camera3d{}, c}).id();
    // After this frame the camera has its RenderEntity, so callers can go from the returned
    // main-world entity to the view in the render world.
    app.update();
    return e;
  }
  // Looks the sub app up on each call, so it can be used before and after an update alike.
  World& rw() { return app.require_sub_app(quorvel_render::RenderApp{}).world(); }

  // Every texel of every layer of the texture.
  std::vector<float> read_layers(const quorvel_render::render_resource::Texture& texture) {
    // The depths arrive as raw 32-bit patterns and are copied bytewise into floats, which avoids
    // reading one type through a pointer to another. Texels follow each other row by row, then
    // layer by layer.
    const std::vector<std::uint32_t> bits = offscreen_draw::read_depth_layer_bits(texture.gpu());
    std::vector<float> values(bits.size());
    std::memcpy(values.data(), bits.data(), bits.size() * 4);
    return values;
  }

  static std::vector<std::byte> read_buffer(const quorvel_render::render_resource::Buffer& buffer) {
    return gpu_readback::read_buffer(buffer);
  }
  template <class T>
  static T at(const std::vector<std::byte>& b, std::size_t offset) {
    // The copy allows an offset that is not aligned for T. T must be trivially copyable and offset
    // + sizeof(T) must lie within the bytes, as nothing checks it.
    T v;
    std::memcpy(&v, b.data() + offset, sizeof(T));
    return v;
  }

  quorvel_app::App app;
  quorvel_render::render_resource::Texture output;
};

// Follows one light through its life: six views and a drawn face first, then the flags that depend
// on the number of shadowed lights and on the radius, and last the removal of it all when shadows
// are switched off. The steps build on each other, so their order counts.
TEST_F(ShadowPass, APointLightGetsSixShadowViewsAndItsCasterLandsInTheFaceThatSeesIt) {
  // The caster's draw function and queue, as a material plugin would add them.
  {
    auto& functions = rw().resource<quorvel_render::render_phase::DrawFunctions<rl::Shadow>>();
    // The write lock lasts until the closing brace of this block. It has to be released before a
    // frame runs, since drawing needs the same functions.
    auto lock = functions.write();
    const auto id = functions.internal().add(
        std::make_unique<TestCasterDraw>(rw().resource<quorvel_render::renderer::RenderDevice>()));
    // Inserted before the queue system is added, because that system takes the resource as a
    // parameter.
    rw().insert_resource(TestCasterId{id});
  }
  using quorvel_render::RenderSystemSet;
  app.require_sub_app(quorvel_render::RenderApp{})
      .add_systems(quorvel_render::Render{},
                   quorvel_ecs::schedule::config::SystemConfigs(quorvel_ecs::system::make_system<&queue_test_caster>())
                       .in_set(RenderSystemSet(RenderSystemSet::Value::QueueMeshes)));

  const Entity camera = spawn_camera();
  // A render-world light, as extraction leaves one: shadowed, at the origin.
  rl::ExtractedPointLight light;
  light.shadows_enabled = true;
  // Sets the depth checked below: with reversed infinite depth a surface at distance 2 gets 0.1 /
  // 2 = 0.05.
  light.shadow_map_near_z = 0.1f;
  light.range = 20.0f;
  light.intensity = 100.0f;
  // The visible lists are empty, so the test's own entry is what gets drawn. The light is not tied
  // to a main-world entity and stays from frame to frame, which lets the later steps edit it in
  // place.
  const Entity light_entity =
      rw().spawn(std::tuple{light, quorvel_render::primitives::CubemapFrusta{},
                            quorvel_pbr::bundle::RenderCubemapVisibleEntities{}})
          .id();
  rw().flush();
  app.update();
  app.update();

  const Entity view = app.world().get<quorvel_render::sync_world::RenderEntity>(camera)->id();
  ASSERT_TRUE(rw().get<quorvel_pbr::cluster::ExtractedClusterConfig>(view)) << "the camera's clusters reach the view";
  const auto* lights = rw().get<rl::ViewLightEntities>(view);
  const auto* bindings = rw().get<rl::ViewShadowBindings>(view);
  ASSERT_TRUE(lights && bindings && rw().get<rl::ViewLightsUniformOffset>(view));
  ASSERT_EQ(lights->light_views.size(), 6u);
  const auto& phases = rw().resource<rl::ShadowPhases>();
  for (std::uint32_t f = 0; f < 6; ++f) {
    SCOPED_TRACE(f);
    // light_views is in face order, so the index f is also the face and the texture layer.
    const Entity shadow_view = lights->light_views[f];
    const auto* sv = rw().get<rl::ShadowView>(shadow_view);
    const auto* le = rw().get<rl::LightEntity>(shadow_view);
    const auto* ev = rw().get<quorvel_render::view::extracted_view::ExtractedView>(shadow_view);
    ASSERT_TRUE(sv && le && ev);
    // The first number is the light's index and the second its face: f = 3 gives "shadow pass
    // point light 0 -y".
    EXPECT_EQ(sv->pass_label, rl::point_pass_label(0, f));
    EXPECT_EQ(std::get<rl::LightEntity::Point>(le->value).face_index, f);
    EXPECT_EQ(ev->viewport, (std::array<std::uint32_t, 4>{0, 0, kSize, kSize}));
    EXPECT_TRUE(phases.phases.contains(shadow_view));
  }
  // Together with the six lookups above this shows that no phase exists beyond those of the
  // light's own faces.
  EXPECT_EQ(phases.phases.size(), 6u);
  EXPECT_EQ(bindings->point_shadow_texture.size().depth_or_array_layers, 6u);
  EXPECT_EQ(bindings->point_shadow_texture.size().width, kSize);
  // No directional or spot light exists here, yet one layer remains, since a texture cannot have
  // zero layers.
  EXPECT_EQ(bindings->directional_shadow_texture.size().depth_or_array_layers, 1u);

  const std::vector<float> depth = read_layers(bindings->point_shadow_texture);
  // The centre of layer 0 is at(0, 32, 32), which reads depth[(0 * 64 + 32) * 64 + 32], element
  // 2080.
  auto at = [&](std::uint32_t layer, std::uint32_t x, std::uint32_t y) { return depth[(layer * kSize + y) * kSize + x]; };
  // Reversed infinite depth: near / distance = 0.1 / 2.
  EXPECT_NEAR(at(0, kSize / 2, kSize / 2), 0.05f, 1e-4f) << "the +x face sees the caster";
  // Texel (2, 2) lies well outside the 16 to 48 range of the square. In reversed depth the clear
  // value 0 stands for infinitely far.
  EXPECT_EQ(at(0, 2, 2), 0.0f) << "outside the square the layer is cleared";
  for (std::uint32_t layer = 1; layer < 6; ++layer) {
    float most = 0.0f;
    // Takes the largest depth of the layer's 4096 texels. Anything drawn would be above 0, so a
    // single stray texel is enough to fail.
    for (std::uint32_t i = 0; i < kSize * kSize; ++i) most = std::max(most, depth[layer * kSize * kSize + i]);
    EXPECT_EQ(most, 0.0f) << "layer " << layer << " sees nothing and is cleared";
  }

  // The view's kinds of shadow: a point light's, soft once the light has a radius for it.
  EXPECT_TRUE(lights->point && !lights->spot && !lights->directional && !lights->soft);
  EXPECT_TRUE(lights->point_lights && !lights->spot_lights) << "the frame has a point light and no spot light";
  EXPECT_TRUE(lights->one_shadowed_point_light);
  // Beside a second shadowed point light there is not one lookup to make, beside an unshadowed
  // one there still is.
  for (const bool shadows : {true, false}) {
    SCOPED_TRACE(shadows);
    // A copy of the first light that differs in its shadow flag alone. With shadows there are two
    // shadowed lights and the flag turns false; without them the count stays at one and it remains
    // true.
    rl::ExtractedPointLight other = light;
    other.shadows_enabled = shadows;
    const Entity second = rw().spawn(std::tuple{other, quorvel_render::primitives::CubemapFrusta{},
                                                quorvel_pbr::bundle::RenderCubemapVisibleEntities{}})
                              .id();
    rw().flush();
    app.update();
    EXPECT_EQ(rw().get<rl::ViewLightEntities>(view)->one_shadowed_point_light, !shadows);
    // Taken away again before the next case. A shadowed light left behind would still count beside
    // the unshadowed one and make that case fail.
    rw().despawn(second);
    rw().flush();
    app.update();
    EXPECT_TRUE(rw().get<rl::ViewLightEntities>(view)->one_shadowed_point_light);
  }
  // Soft shadows need both the switch and a radius above 0, so the two are set in separate frames
  // and the flag is checked after each.
  rw().get_mut<rl::ExtractedPointLight>(light_entity)->soft_shadows_enabled = true;
  app.update();
  EXPECT_FALSE(rw().get<rl::ViewLightEntities>(view)->soft) << "a radius of 0 gives no soft shadow";
  rw().get_mut<rl::ExtractedPointLight>(light_entity)->radius = 0.2f;
  app.update();
  EXPECT_TRUE(rw().get<rl::ViewLightEntities>(view)->soft);

  // The light stops casting: its views go, with their phases.
  rw().get_mut<rl::ExtractedPointLight>(light_entity)->shadows_enabled = false;
  app.update();
  EXPECT_TRUE(rw().get<rl::ViewLightEntities>(view)->light_views.empty());
  EXPECT_FALSE(rw().get<rl::ViewLightEntities>(view)->point);
  EXPECT_FALSE(rw().get<rl::ViewLightEntities>(view)->one_shadowed_point_light);
  // A phase that outlived its view would name an entity that is gone, so phases have to disappear
  // in the same frame as the views.
  EXPECT_TRUE(rw().resource<rl::ShadowPhases>().phases.empty());
}

// Mixes three directional lights and a spot light to tell apart what a light reserves from what it
// draws: layers are counted for shadowed lights, whereas views and phases appear just where the
// camera has cascades and sees the light's layer.
TEST_F(ShadowPass, CascadesAndSpotLightsShareTheArrayAndAnUnmappedViewLeavesItsLightUnshadowed) {
  const Entity camera = spawn_camera();
  const Entity view = app.world().get<quorvel_render::sync_world::RenderEntity>(camera)->id();

  // Two shadowed directional lights with two cascades each; extraction could map the view for
  // the first only.
  auto directional = [&](bool mapped, std::size_t layer = 0) {
    // Makes a shadowed directional light. With mapped set, the view gets two cascades, two frusta
    // and two visible lists; the three must have equal lengths, as one shadow view is made per
    // cascade and the queue then looks for the list with its index.
    rl::ExtractedDirectionalLight d;
    d.render_layers = quorvel_render::view::visibility::RenderLayers::layer(layer);
    d.shadows_enabled = true;
    d.illuminance = 1000.0f;
    d.cascade_shadow_config = quorvel_pbr::light::CascadeShadowConfig({5.0f, 10.0f}, 0.2f, 0.1f);
    // Extraction maps a view's visible lists with its cascades.
    quorvel_pbr::bundle::RenderCascadesVisibleEntities visible;
    if (mapped) {
      d.cascades[view] = {quorvel_pbr::light::Cascade{}, quorvel_pbr::light::Cascade{}};
      d.frusta[view] = {quorvel_render::primitives::Frustum{}, quorvel_render::primitives::Frustum{}};
      // Two empty lists: the passes exist but have no casters to bin.
      visible.entities[view].resize(2);
    }
    return rw().spawn(std::tuple{d, std::move(visible)}).id();
  };
  // The order of these three spawns is the order in which their records are read back below, as
  // indices 0, 1 and 2.
  directional(true);
  directional(false);
  directional(true, 5);  // on a layer the view does not see
  rl::ExtractedPointLight spot;
  spot.shadows_enabled = true;
  spot.shadow_map_near_z = 0.1f;
  // The presence of angles is what makes this light a spot light. Hence it gets one frustum and
  // one visible list below instead of the cube versions.
  spot.spot_light_angles = std::pair{0.3f, 0.5f};
  rw().spawn(std::tuple{spot, quorvel_render::primitives::Frustum{}, quorvel_pbr::bundle::RenderVisibleMeshEntities{}});
  rw().flush();
  app.update();

  const auto* lights = rw().get<rl::ViewLightEntities>(view);
  const auto* bindings = rw().get<rl::ViewShadowBindings>(view);
  const auto* offset = rw().get<rl::ViewLightsUniformOffset>(view);
  ASSERT_TRUE(lights && bindings && offset);
  std::vector<std::string> labels;
  // Collected in stored order, so the comparison also fixes that the spot light's view comes
  // before the cascades. The unmapped light and the one on layer 5 add no label.
  for (Entity e : lights->light_views) labels.push_back(rw().get<rl::ShadowView>(e)->pass_label);
  EXPECT_EQ(labels, (std::vector<std::string>{"shadow pass spot light 0", "shadow pass directional light 0 cascade 0",
                                              "shadow pass directional light 0 cascade 1"}));
  EXPECT_EQ(rw().resource<rl::ShadowPhases>().phases.size(), 3u);
  // Six cascade layers (every shadowed light holds its slots), then the spot light's.
  EXPECT_EQ(bindings->directional_shadow_texture.size().depth_or_array_layers, 7u);
  EXPECT_EQ(bindings->point_shadow_texture.size().depth_or_array_layers, 6u) << "one cube even without point lights";

  const auto bytes = read_buffer(*rw().resource<rl::LightMeta>().view_lights_uniforms.buffer);
  // The buffer can hold the records of several views, so every read starts from this view's own
  // offset.
  const std::size_t base = offset->offset;
  // Bytes from one directional light's record to the next: the second starts at base + 384 and the
  // third at base + 768.
  constexpr std::size_t kLight = 384;
  EXPECT_EQ(at<std::uint32_t>(bytes, base + 348) & 1u, 1u) << "the first light is shadowed";
  EXPECT_EQ(at<std::uint32_t>(bytes, base + 364), 2u);
  EXPECT_EQ(at<std::uint32_t>(bytes, base + kLight + 348) & 1u, 0u) << "no cascades for this view: no shadow here";
  // The first light takes layers 0 and 1, so the second starts at layer 2. The third follows with
  // two more, which gives the six cascade layers.
  EXPECT_EQ(at<std::uint32_t>(bytes, base + kLight + 372), 2u) << "its layers stay reserved";
  EXPECT_FLOAT_EQ(at<float>(bytes, base + 64 + 4), 5.0f) << "far bound of cascade 0";
  // Cascades lie 80 bytes apart within a light's record, so the same value is found at 68 for
  // cascade 0 and at 148 for cascade 1.
  EXPECT_FLOAT_EQ(at<float>(bytes, base + 80 + 64 + 4), 10.0f);
  EXPECT_EQ(at<std::uint32_t>(bytes, base + 2 * kLight + 376), 1u) << "its layers miss the view: skipped there";
  EXPECT_EQ(at<std::uint32_t>(bytes, base + kLight + 376), 0u);
  // All three directional lights are counted, including the one that is skipped for this view, so
  // indices into the records stay the same.
  EXPECT_EQ(at<std::uint32_t>(bytes, base + 3888), 3u);
  EXPECT_EQ(at<std::int32_t>(bytes, base + 3892), 6) << "spot layers follow the six cascade layers";
}

// Two cameras and one light give twelve shadow views but six phases. The views differ because each
// camera owns its set; the layers are shared, so drawing them once is enough.
TEST_F(ShadowPass, ASecondViewSharesThePointLayersWithoutPhasesOfItsOwn) {
  const Entity first = spawn_camera();
  quorvel_render::camera::Camera c;
  c.target = quorvel_render::camera::RenderTarget::texture_view({1});
  // A higher order places this camera after the first one, which is why the first camera's shadow
  // views are expected to hold the phases.
  c.order = 1;
  const Entity second = app.world().spawn(std::tuple{quorvel_core_pipeline::core_3d::camera_3d::Camera3d{}, c}).id();
  rl::ExtractedPointLight light;
  light.shadows_enabled = true;
  light.shadow_map_near_z = 0.1f;
  rw().spawn(std::tuple{light, quorvel_render::primitives::CubemapFrusta{}, quorvel_pbr::bundle::RenderCubemapVisibleEntities{}});
  rw().flush();
  app.update();
  // The second camera did not go through spawn_camera, so one frame settles its target size and
  // the next one prepares its lights.
  app.update();

  auto views_of = [&](Entity camera) {
    const Entity view = app.world().get<quorvel_render::sync_world::RenderEntity>(camera)->id();
    const auto* lights = rw().get<rl::ViewLightEntities>(view);
    // Returns a copy, so the list b can still be used after its view is despawned. A view without
    // lights gives an empty list, which the size checks below report.
    return lights ? lights->light_views : std::vector<Entity>{};
  };
  const auto a = views_of(first), b = views_of(second);
  ASSERT_EQ(a.size(), 6u);
  ASSERT_EQ(b.size(), 6u);
  const auto& phases = rw().resource<rl::ShadowPhases>().phases;
  EXPECT_EQ(phases.size(), 6u) << "each layer is drawn once a frame";
  for (std::size_t f = 0; f < 6; ++f) {
    EXPECT_NE(a[f], b[f]) << "each view has shadow views of its own";
    EXPECT_TRUE(phases.contains(a[f]));
    EXPECT_FALSE(phases.contains(b[f]));
    // Compares the shared first-use marker itself, not its value. With a marker each, the second
    // pass would clear what the first had drawn.
    EXPECT_EQ(rw().get<rl::ShadowView>(a[f])->depth_attachment.first_use,
              rw().get<rl::ShadowView>(b[f])->depth_attachment.first_use)
        << "one attachment, so only the first pass clears";
  }

  // A view that is gone loses its shadow views in the next frame.
  app.world().despawn(second);
  app.update();
  for (Entity e : b) EXPECT_FALSE(rw().contains_entity(e)) << "despawned with its view";
}

TEST_F(ShadowPass, TheShadowPassRunsBeforeTheMainPassesOfTheCameraGraph) {
  using quorvel_core_pipeline::core_3d::labels::Core3d;
  using quorvel_core_pipeline::core_3d::labels::Core3dNodeLabel;
  // The graph is put together by the plugins during set-up, so this test needs neither a camera
  // nor a frame.
  const auto* graph = rw().resource<quorvel_render::render_graph::RenderGraph>().get_sub_graph(Core3d{}.intern());
  ASSERT_TRUE(graph);
  auto node = graph->get_node_state(quorvel_pbr::PbrNodeLabel(quorvel_pbr::PbrNodeLabel::Value::ShadowPass).intern());
  ASSERT_TRUE(node.is_ok());
  EXPECT_EQ(node.value()->type_name, "quorvel_pbr::render::light::ShadowPassNode");
  std::vector<quorvel_render::render_graph::NodeLabel> after;
  for (const auto& e : node.value()->output_edges) after.push_back(e.input_node());
  // Compares the whole list of edges, so an additional edge out of the shadow pass fails as well
  // as a missing one.
  EXPECT_EQ(after, (std::vector<quorvel_render::render_graph::NodeLabel>{
                       quorvel_core_pipeline::core_3d::labels::node_3d(Core3dNodeLabel::Value::StartMainPass)}));
  EXPECT_TRUE(node.value()->input_edges.empty()) << "its order against the prepasses is the runner's";
  EXPECT_EQ(quorvel_pbr::PbrNodeLabel(quorvel_pbr::PbrNodeLabel::Value::VolumetricFog).debug_text(false), "VolumetricFog");
}

TEST_F(ShadowPass, TheLightAndClusterModulesAreInternalShaders) {
  const auto& shaders =
      app.world().resource<quorvel_asset::assets::Assets<quorvel_render::render_resource::shader::Shader>>();
  using quorvel_render::render_resource::shader::internal_shader_id;
  // Looks the shaders up in the main world's assets by their internal ids; a module that was not
  // registered gives a null result.
  EXPECT_TRUE(shaders.get(internal_shader_id(quorvel_pbr::render::light_records::MESH_VIEW_LIGHTS_SHADER_HANDLE)));
  EXPECT_TRUE(shaders.get(internal_shader_id(quorvel_pbr::cluster::shaders::CLUSTERED_FORWARD_SHADER_HANDLE)));
}

}  // namespace
}  // namespace shadow_pass_gpu_test
