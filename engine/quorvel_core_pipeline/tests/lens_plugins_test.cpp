// The three lens plugins inside the core pipeline of a running application: their nodes and
// edges in both camera graphs, the settings reaching a camera's render entity with their
// records, projections and intensities that switch an effect off, and effects added and
// removed between frames of a camera that keeps rendering.
#include <gtest/gtest.h>

#include <numbers>

#include "core_3d_app.hpp"
#include "quorvel_core_pipeline/core_2d.hpp"
#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_core_pipeline/dof.hpp"
#include "quorvel_core_pipeline/motion_blur.hpp"
#include "quorvel_core_pipeline/motion_blur/pipeline.hpp"
#include "quorvel_core_pipeline/post_process.hpp"
#include "quorvel_core_pipeline/quorvel_core_pipeline.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/render_resource/dynamic_uniform_index.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/sync_world.hpp"

namespace lens_plugins_test_local {
namespace {

using quorvel_ecs::Entity;
using quorvel_ecs::World;
namespace cam = quorvel_render::camera;
namespace dof = quorvel_core_pipeline::dof;
namespace mb = quorvel_core_pipeline::motion_blur;
namespace pp = quorvel_core_pipeline::post_process;
using quorvel_core_pipeline::core_3d::node_3d;
using quorvel_core_pipeline::core_3d::Node3d;
using quorvel_render::render_resource::DynamicUniformIndex;

// Size of the output texture and of the view registered for it; both take these constants, so the
// two extents agree.
constexpr std::uint32_t kW = 16, kH = 16;

// Runs a whole application for each test. Cameras are spawned and edited in the main world,
// app.update() carries the changes over, and the assertions then read the render world through
// rw() and view_of().
class LensPlugins : public core3d_test::Core3dAppTest {
 protected:
  void SetUp() override {
    Core3dAppTest::SetUp();
    core3d_test::add_core_3d(app, false);
    app.add_plugins(quorvel_core_pipeline::CorePipelinePlugin{});
    // The start comes after the last plugin has been added and before anything asks for the render
    // world.
    core3d_test::start(app);
    const auto& device = core3d_test::gpu_context().resources.device;
    output = device.create_texture({"output",
                                    {kW, kH, 1},
                                    1,
                                    1,
                                    gpu::TextureDimension::D2,
                                    gpu::TextureFormat::Rgba8UnormSrgb,
                                    gpu::TextureUsages::RENDER_ATTACHMENT,
                                    {}});
    // Key 1 is the id that camera() names as its target, so this entry has to exist before the
    // first frame that renders such a camera. The extent and format repeat those of the texture
    // above.
    app.world().get_resource_mut<cam::manual_texture_view::ManualTextureViews>()->views[1] = {
        output.create_view(), kW, kH, gpu::TextureFormat::Rgba8UnormSrgb};
  }
  // Looks the render sub-app up at each call, so no test holds on to a reference from before
  // app.update().
  World& rw() { return app.require_sub_app(quorvel_render::RenderApp{}).world(); }
  // Spawns a main-world camera only; it has no render entity to look at until a frame has run. The
  // projection is not set here, and the settings test relies on the one the camera comes with.
  Entity camera() {
    cam::Camera c;
    c.hdr = true;
    c.target = cam::RenderTarget::texture_view({1});
    return app.world().spawn(std::tuple{quorvel_core_pipeline::core_3d::Camera3d{}, c, quorvel_render::view::Msaa::Off})
        .id();
  }
  // Follows the link from a main-world camera to its render entity. The link is dereferenced
  // unchecked, so the camera must have been through an update. Ask again after each frame that
  // removes an effect, because the render entity can be replaced and an older id then points at
  // the wrong one.
  Entity view_of(Entity camera) { return app.world().get<quorvel_render::sync_world::RenderEntity>(camera)->id(); }
  // Dereferences the lookup directly, so the label must belong to a sub-graph that the plugins
  // have already built.
  const quorvel_render::render_graph::RenderGraph& sub_graph(quorvel_render::render_graph::SubGraphLabel label) {
    return *rw().resource<quorvel_render::render_graph::RenderGraph>().get_sub_graph(label);
  }
  // Collects the nodes that a node's outgoing edges lead to, in the order the graph stores those
  // edges. A comparison with a whole vector therefore checks the order of the edges as well as the
  // set.
  template <class L>
  static std::vector<L> successors(const quorvel_render::render_graph::RenderGraph& g, L label) {
    std::vector<L> out;
    for (const auto& edge : g.get_node_state(label).value()->output_edges) out.push_back(edge.input_node());
    return out;
  }

  quorvel_app::App app;
  quorvel_render::render_resource::Texture output;
};

// Where the complete list of followers is known, it is compared as a whole; for Bloom and
// EndMainPass only the one edge that matters is searched for, which leaves room for edges added by
// other plugins.
TEST_F(LensPlugins, NodesSitInTheirPlacesInBothGraphs) {
  using L = quorvel_render::render_graph::NodeLabel;
  const auto& g3 = sub_graph(quorvel_core_pipeline::core_3d::Core3d{}.intern());
  EXPECT_EQ(successors<L>(g3, node_3d(Node3d::MotionBlur)), std::vector<L>{node_3d(Node3d::Bloom)});
  // Depth of field has two followers, a direct edge to tonemapping and one to post-processing,
  // which itself leads to tonemapping. The expected order is the stored edge order.
  EXPECT_EQ(successors<L>(g3, node_3d(Node3d::DepthOfField)), std::vector<L>({node_3d(Node3d::Tonemapping),
                                                                              node_3d(Node3d::PostProcessing)}));
  EXPECT_EQ(successors<L>(g3, node_3d(Node3d::PostProcessing)), std::vector<L>{node_3d(Node3d::Tonemapping)});
  const auto bloom = successors<L>(g3, node_3d(Node3d::Bloom));
  EXPECT_NE(std::find(bloom.begin(), bloom.end(), node_3d(Node3d::DepthOfField)), bloom.end());
  const auto end_main = successors<L>(g3, node_3d(Node3d::EndMainPass));
  EXPECT_NE(std::find(end_main.begin(), end_main.end(), node_3d(Node3d::MotionBlur)), end_main.end());
  using quorvel_core_pipeline::core_2d::node_2d;
  using quorvel_core_pipeline::core_2d::Node2d;
  const auto& g2 = sub_graph(quorvel_core_pipeline::core_2d::Core2d{}.intern());
  EXPECT_EQ(successors<L>(g2, node_2d(Node2d::PostProcessing)), std::vector<L>{node_2d(Node2d::Tonemapping)});
  const auto bloom_2d = successors<L>(g2, node_2d(Node2d::Bloom));
  EXPECT_NE(std::find(bloom_2d.begin(), bloom_2d.end(), node_2d(Node2d::PostProcessing)), bloom_2d.end());
  // The default lookup image is stored under its fixed id; the finish steps made the resources.
  EXPECT_TRUE(app.world().resource<quorvel_asset::assets::Assets<quorvel_image::image::Image>>().get(
      pp::default_aberration_lut_id()));
  // These three live in the render world, unlike the lookup image above, which is an asset of the
  // main world.
  EXPECT_TRUE(rw().contains_resource<mb::MotionBlurPipeline>());
  EXPECT_TRUE(rw().contains_resource<dof::DepthOfFieldGlobalBindGroupLayout>());
  EXPECT_TRUE(rw().contains_resource<pp::PostProcessingPipeline>());
}

// Camera a carries all three effects with Gaussian depth of field. Camera b carries the default
// depth of field and an aberration of zero intensity, with no motion blur, so each check on one
// view has its counterpart on the other.
TEST_F(LensPlugins, SettingsReachTheRenderEntityWithTheirRecords) {
  const Entity a = camera();
  const Entity b = camera();
  dof::DepthOfField gaussian;
  gaussian.mode = dof::DepthOfFieldMode::Gaussian;
  app.world().entity_mut(a).insert(std::tuple{gaussian, mb::MotionBlur{0.5f, 4}, pp::ChromaticAberration{}});
  pp::ChromaticAberration off;
  // Zero intensity counts as switched off: the component stays on the main-world camera, yet the
  // render entity must not receive it.
  off.intensity = 0.0f;
  app.world().entity_mut(b).insert(std::tuple{dof::DepthOfField{}, off});
  // Motion blur asks for both prepasses.
  EXPECT_TRUE(app.world().get<quorvel_core_pipeline::prepass::DepthPrepass>(a));
  EXPECT_TRUE(app.world().get<quorvel_core_pipeline::prepass::MotionVectorPrepass>(a));
  app.update();
  app.update();

  const Entity va = view_of(a), vb = view_of(b);
  ASSERT_TRUE(rw().get<dof::DepthOfFieldUniform>(va));
  // The expected record is computed from the same settings. The projection of camera a was never
  // touched, so the angle passed here, a quarter of pi, has to be the one that projection yields.
  EXPECT_EQ(*rw().get<dof::DepthOfFieldUniform>(va),
            dof::depth_of_field_uniform(gaussian, std::numbers::pi_v<float> / 4.0f));
  const auto ia = rw().get<DynamicUniformIndex<dof::DepthOfFieldUniform>>(va);
  const auto ib = rw().get<DynamicUniformIndex<dof::DepthOfFieldUniform>>(vb);
  ASSERT_TRUE(ia && ib);
  // Two views with depth of field need two records; equal indices would make one camera draw with
  // the settings of the other.
  EXPECT_NE(ia->index, ib->index);
  EXPECT_EQ(rw().get<mb::MotionBlur>(va)->samples, 4u);
  EXPECT_TRUE(rw().get<DynamicUniformIndex<mb::MotionBlur>>(va));
  EXPECT_TRUE(rw().get<mb::MotionBlurPipelineId>(va));
  EXPECT_FALSE(rw().get<mb::MotionBlur>(vb));
  EXPECT_TRUE(rw().get<pp::ChromaticAberration>(va));
  EXPECT_FALSE(rw().get<pp::ChromaticAberration>(vb));
  EXPECT_TRUE(rw().get<pp::PostProcessingPipelineId>(va));
  // The Gaussian view has no auxiliary texture; the bokeh view has one.
  EXPECT_FALSE(rw().get<dof::AuxiliaryDepthOfFieldTexture>(va));
  EXPECT_TRUE(rw().get<dof::AuxiliaryDepthOfFieldTexture>(vb));
  EXPECT_TRUE(rw().get<dof::DepthOfFieldPipelines>(vb));
  // Depth of field reads the view's depth texture.
  const auto* depth = rw().get<quorvel_render::view::ViewDepthTexture>(va);
  ASSERT_TRUE(depth);
  // The usage is tested with a mask, so the texture may carry further usages beside this one.
  EXPECT_TRUE((std::uint32_t(depth->texture.gpu().usage()) & 4u) != 0);

  // An orthographic camera loses the whole depth-of-field group.
  *app.world().get_mut<cam::projection::Projection>(b) =
      cam::projection::Projection::orthographic(cam::projection::OrthographicProjection{});
  // One frame is enough to take the group away. The main-world camera still has its DepthOfField
  // component; only the render side drops it, because of the projection.
  app.update();
  EXPECT_FALSE(rw().get<dof::DepthOfField>(view_of(b)));
  EXPECT_FALSE(rw().get<dof::DepthOfFieldUniform>(view_of(b)));
  EXPECT_FALSE(rw().get<dof::DepthOfFieldPipelines>(view_of(b)));
  EXPECT_FALSE(rw().get<dof::AuxiliaryDepthOfFieldTexture>(view_of(b)));
  EXPECT_FALSE(rw().get<dof::ViewDepthOfFieldBindGroupLayouts>(view_of(b)));
}

// The second round adds the effects to a camera that has already lost them once, so leftovers of
// the first round would show up here.
TEST_F(LensPlugins, EffectsAddedAndRemovedBetweenFramesKeepTheCameraRendering) {
  const Entity c = camera();
  // The camera is rendered once without effects, so the insertions below reach a camera that
  // already has a render entity.
  app.update();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    app.world().entity_mut(c).insert(std::tuple{mb::MotionBlur{1.0f, 2}, dof::DepthOfField{}, pp::ChromaticAberration{}});
    app.update();
    app.update();
    const Entity with = view_of(c);
    EXPECT_TRUE(rw().get<mb::MotionBlur>(with));
    EXPECT_TRUE(rw().get<dof::DepthOfField>(with));
    EXPECT_TRUE(rw().get<pp::ChromaticAberration>(with));
    EXPECT_TRUE(rw().get<quorvel_render::view::extracted_view::ExtractedView>(with));
    // Both effects that can draw without a prepass have their pipelines ready.
    const auto& cache = rw().resource<quorvel_render::render_resource::pipeline_cache::PipelineCache>();
    // The assertion stops the test before the pointer is dereferenced in the next lines; the other
    // two pipeline ids are guarded in the same way.
    ASSERT_TRUE(rw().get<dof::DepthOfFieldPipelines>(with));
    // Having an id only shows that a pipeline was queued. The cache returns something here once it
    // is really built, and depth of field needs both of its pipelines.
    EXPECT_TRUE(cache.get_render_pipeline(rw().get<dof::DepthOfFieldPipelines>(with)->first));
    EXPECT_TRUE(cache.get_render_pipeline(rw().get<dof::DepthOfFieldPipelines>(with)->second));
    ASSERT_TRUE(rw().get<pp::PostProcessingPipelineId>(with));
    EXPECT_TRUE(cache.get_render_pipeline(rw().get<pp::PostProcessingPipelineId>(with)->id));
    ASSERT_TRUE(rw().get<mb::MotionBlurPipelineId>(with));
    EXPECT_TRUE(cache.get_render_pipeline(rw().get<mb::MotionBlurPipelineId>(with)->id));

    app.world().entity_mut(c).remove<std::tuple<mb::MotionBlur>>();
    app.update();
    const Entity without = view_of(c);
    // Taking a single effect away replaces the render entity, which is how its derived components,
    // the uniform index and the pipeline id, disappear with it. Any id kept from before the
    // removal is stale.
    EXPECT_NE(without, with);
    EXPECT_FALSE(rw().get<mb::MotionBlur>(without));
    EXPECT_FALSE(rw().get<DynamicUniformIndex<mb::MotionBlur>>(without));
    EXPECT_FALSE(rw().get<mb::MotionBlurPipelineId>(without));
    // The others are extracted again onto the fresh render entity in the same frame.
    EXPECT_TRUE(rw().get<dof::DepthOfField>(without));
    EXPECT_TRUE(rw().get<pp::ChromaticAberration>(without));
    // Removing motion blur leaves the prepasses it asked for.
    EXPECT_TRUE(app.world().get<quorvel_core_pipeline::prepass::MotionVectorPrepass>(c));

    // Both remaining effects go in one removal, which leaves the camera as it was before the
    // round, apart from the prepass components.
    app.world().entity_mut(c).remove<std::tuple<dof::DepthOfField, pp::ChromaticAberration>>();
    app.update();
    EXPECT_FALSE(rw().get<dof::DepthOfField>(view_of(c)));
    EXPECT_FALSE(rw().get<pp::ChromaticAberration>(view_of(c)));
    // The view itself is still extracted, so losing its last effect does not stop the camera.
    EXPECT_TRUE(rw().get<quorvel_render::view::extracted_view::ExtractedView>(view_of(c)));
  }
}

TEST_F(LensPlugins, ReflectedSettingsStartFromTheirDefaults) {
  const auto types = app.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
  for (const char* path : {"quorvel_core_pipeline::dof::DepthOfField", "quorvel_core_pipeline::dof::DepthOfFieldMode",
                           "quorvel_core_pipeline::post_process::ChromaticAberration"})
    EXPECT_TRUE(types->get_with_type_path(path)) << path;
  namespace qr = quorvel_reflect;
  // The mode's own default is Gaussian, unlike the default settings' mode.
  const auto* mode = types->get_with_type_path("quorvel_core_pipeline::dof::DepthOfFieldMode");
  ASSERT_TRUE(mode);
  // The decltype only names the type of the default-maker record and calls nothing. That type is
  // the same for the enum as for the settings struct, which is why spelling it with DepthOfField
  // still finds the record of DepthOfFieldMode.
  const auto* make = mode->data<decltype(qr::reflect::default_data<dof::DepthOfField>())>();
  ASSERT_TRUE(make);
  auto made = qr::from_reflect<dof::DepthOfFieldMode>(*make->make_default());
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, dof::DepthOfFieldMode::Gaussian);

  // The partial value has one usable field, one field holding a string that does not fit, and
  // nothing for the rest.
  qr::DynamicStruct partial;
  partial.insert("focal_distance", qr::reflect_box(3.0f));
  partial.insert("sensor_height", qr::reflect_box(std::string("tall")));
  auto built = qr::from_reflect<dof::DepthOfField>(partial);
  ASSERT_TRUE(built);
  dof::DepthOfField want;
  want.focal_distance = 3.0f;
  // The conversion starts from the defaults and takes over what fits: focal_distance becomes 3,
  // while the ill-typed sensor_height and the absent fields keep their default values instead of
  // failing the whole conversion.
  EXPECT_EQ(*built, want);
}

}  // namespace
}  // namespace lens_plugins_test_local
