// The core pipeline plugin: its sub-plugins in their order, and the refusal of one added before.
#include <gtest/gtest.h>

#include <algorithm>

#include "core_3d_app.hpp"
#include "quorvel_core_pipeline/blit/blit.hpp"
#include "quorvel_core_pipeline/core_2d.hpp"
#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_core_pipeline/quorvel_core_pipeline.hpp"
#include "quorvel_core_pipeline/oit/resolve/node.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_reflect/type_registry.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/render_phase/sort.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_utils/testing.hpp"

namespace {

class CorePipeline : public core3d_test::Core3dAppTest {
 protected:
  void SetUp() override {
    Core3dAppTest::SetUp();
    core3d_test::add_core_3d(app, false);
  }
  quorvel_app::App app;
};

TEST_F(CorePipeline, AddsItsSubPluginsInOrder) {
  const std::size_t before = app.main().plugin_registry().size();
  app.add_plugins(quorvel_core_pipeline::CorePipelinePlugin{});
  std::vector<std::string> added;
  const auto& registry = app.main().plugin_registry();
  for (std::size_t i = before; i < registry.size(); ++i) added.push_back(registry[i]->name());
  // Each sub-plugin's own plugins (the extraction plugins) stand between them; keep ours.
  std::vector<std::string> ours;
  for (const auto& name : added)
    if (name.starts_with("quorvel_core_pipeline::")) ours.push_back(name);
  EXPECT_EQ(ours,
            (std::vector<std::string>{
                "quorvel_core_pipeline::CorePipelinePlugin", "quorvel_core_pipeline::core_2d::Core2dPlugin",
                "quorvel_core_pipeline::core_3d::Core3dPlugin", "quorvel_core_pipeline::skybox::SkyboxPlugin",
                "quorvel_core_pipeline::deferred::copy_lighting_id::CopyDeferredLightingIdPlugin",
                "quorvel_core_pipeline::blit::BlitPlugin", "quorvel_core_pipeline::msaa_writeback::MsaaWritebackPlugin",
                "quorvel_core_pipeline::tonemapping::TonemappingPlugin",
                "quorvel_core_pipeline::upscaling::UpscalingPlugin", "quorvel_core_pipeline::bloom::BloomPlugin",
                "quorvel_core_pipeline::fxaa::FxaaPlugin",
                "quorvel_core_pipeline::contrast_adaptive_sharpening::CasPlugin",
                "quorvel_core_pipeline::motion_blur::MotionBlurPlugin", "quorvel_core_pipeline::dof::DepthOfFieldPlugin",
                "quorvel_core_pipeline::smaa::SmaaPlugin",
                "quorvel_core_pipeline::post_process::PostProcessingPlugin",
                "quorvel_core_pipeline::oit::OrderIndependentTransparencyPlugin",
                "quorvel_core_pipeline::oit::resolve::OitResolvePlugin"}));
  const auto types = app.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
  for (const char* marker :
       {"quorvel_core_pipeline::prepass::DepthPrepass", "quorvel_core_pipeline::prepass::NormalPrepass",
        "quorvel_core_pipeline::prepass::MotionVectorPrepass", "quorvel_core_pipeline::prepass::DeferredPrepass"})
    EXPECT_TRUE(types->get_with_type_path(marker)) << marker;
  // The later plugins found the 3D sub-graph and joined it.
  const auto& graph =
      app.require_sub_app(quorvel_render::RenderApp{}).world().resource<quorvel_render::render_graph::RenderGraph>();
  const auto* core_3d = graph.get_sub_graph(quorvel_core_pipeline::core_3d::Core3d{}.intern());
  ASSERT_TRUE(core_3d);
  EXPECT_TRUE(core_3d
                  ->get_node_state(
                      quorvel_core_pipeline::core_3d::node_3d(quorvel_core_pipeline::core_3d::Node3d::MsaaWriteback))
                  .is_ok());
}

// The effects' places: post-processing after tonemapping in both graphs, FXAA then SMAA then
// sharpening (each reads what the one before wrote, so a view with several draws one picture),
// the transparency resolve between the transparent pass and the end of the main passes of the
// 3D graph only.
TEST_F(CorePipeline, EffectsSitBetweenTheirAnchorsInBothGraphs) {
  app.add_plugins(quorvel_core_pipeline::CorePipelinePlugin{});
  const auto& graph =
      app.require_sub_app(quorvel_render::RenderApp{}).world().resource<quorvel_render::render_graph::RenderGraph>();
  using quorvel_render::render_graph::NodeLabel;
  auto inputs = [](const quorvel_render::render_graph::RenderGraph& g, NodeLabel label) {
    std::vector<NodeLabel> out;
    auto state = g.get_node_state(label);
    EXPECT_TRUE(state.is_ok());
    if (state.is_ok())
      for (const auto& e : state.value()->input_edges) out.push_back(e.output_node());
    return out;
  };
  auto has = [](const std::vector<NodeLabel>& v, NodeLabel l) { return std::find(v.begin(), v.end(), l) != v.end(); };
  namespace c3 = quorvel_core_pipeline::core_3d;
  const auto* g3 = graph.get_sub_graph(c3::Core3d{}.intern());
  ASSERT_TRUE(g3);
  const NodeLabel tonemapping = c3::node_3d(c3::Node3d::Tonemapping), fxaa = c3::node_3d(c3::Node3d::Fxaa),
                  smaa = c3::node_3d(c3::Node3d::Smaa), cas = c3::node_3d(c3::Node3d::ContrastAdaptiveSharpening),
                  end = c3::node_3d(c3::Node3d::EndMainPassPostProcessing);
  EXPECT_TRUE(has(inputs(*g3, fxaa), tonemapping));
  EXPECT_TRUE(has(inputs(*g3, smaa), tonemapping));
  EXPECT_TRUE(has(inputs(*g3, cas), tonemapping));
  EXPECT_TRUE(has(inputs(*g3, cas), fxaa));
  for (NodeLabel l : {fxaa, smaa, cas}) EXPECT_TRUE(has(inputs(*g3, end), l));
  EXPECT_TRUE(has(inputs(*g3, smaa), fxaa));
  EXPECT_TRUE(has(inputs(*g3, cas), smaa));
  const NodeLabel resolve = quorvel_core_pipeline::oit::resolve::node::OitResolvePass{}.intern();
  EXPECT_TRUE(has(inputs(*g3, resolve), c3::node_3d(c3::Node3d::MainTransparentPass)));
  EXPECT_TRUE(has(inputs(*g3, c3::node_3d(c3::Node3d::EndMainPass)), resolve));
  namespace c2 = quorvel_core_pipeline::core_2d;
  const auto* g2 = graph.get_sub_graph(c2::Core2d{}.intern());
  ASSERT_TRUE(g2);
  EXPECT_TRUE(has(inputs(*g2, c2::node_2d(c2::Node2d::ContrastAdaptiveSharpening)), c2::node_2d(c2::Node2d::Fxaa)));
  EXPECT_TRUE(has(inputs(*g2, c2::node_2d(c2::Node2d::Smaa)), c2::node_2d(c2::Node2d::Tonemapping)));
  EXPECT_TRUE(has(inputs(*g2, c2::node_2d(c2::Node2d::Smaa)), c2::node_2d(c2::Node2d::Fxaa)));
  EXPECT_TRUE(
      has(inputs(*g2, c2::node_2d(c2::Node2d::ContrastAdaptiveSharpening)), c2::node_2d(c2::Node2d::Smaa)));
  EXPECT_TRUE(g2->get_node_state(resolve).is_err());
}

// Tables the application inserted just before are kept; a set left from an earlier run of the
// world's change tick is replaced by the built-in ones.
TEST_F(CorePipeline, TonemappingKeepsTablesTheApplicationJustInserted) {
  namespace tm = quorvel_core_pipeline::tonemapping;
  using quorvel_image::image::Image;
  const std::uint8_t texel[8] = {};
  struct Case {
    const char* name;
    bool age_first;
    bool kept;
  };
  for (const Case c : {Case{"just inserted", false, true}, Case{"older", true, false}}) {
    quorvel_app::App local;
    core3d_test::add_core_3d(local, false);
    auto& local_images = local.world().resource<quorvel_asset::assets::Assets<Image>>();
    auto handle = local_images.add(Image::new_fill({1, 1, 1}, gpu::TextureDimension::D3, texel,
                                                   gpu::TextureFormat::Rgba16Float,
                                                   quorvel_asset::render_asset::RenderAssetUsages::all()));
    local.insert_resource(tm::TonemappingLuts{handle, handle, handle});
    if (c.age_first) {
      local.world().increment_change_tick();
      local.world().set_last_change_tick(local.world().change_tick());
    }
    const std::size_t before = local_images.len();
    local.add_plugins(tm::TonemappingPlugin{});
    const auto& luts = local.world().resource<tm::TonemappingLuts>();
    EXPECT_EQ(luts.agx_lut.id() == handle.id(), c.kept) << c.name;
    EXPECT_EQ(local_images.len(), before + (c.kept ? 0 : 3)) << c.name;
  }
}

TEST_F(CorePipeline, RefusesASubPluginAddedBefore) {
  app.add_plugins(quorvel_core_pipeline::blit::BlitPlugin{});
  EXPECT_TRUE(quorvel_utils::testing::expect_panic(
      [&] { app.add_plugins(quorvel_core_pipeline::CorePipelinePlugin{}); },
      "Error adding plugin quorvel_core_pipeline::blit::BlitPlugin: : plugin was already added in application"));
}

}  // namespace

namespace {

// Each sorted phase's sort system is named from its item's path, with no declaration per item.
TEST(SortPhaseSystemName, ComposedFromTheItemPath) {
  using quorvel_ecs::system::make_system;
  namespace sort = quorvel_render::render_phase::sort;
  const std::pair<std::string, std::string> cases[] = {
      {make_system<&sort::sort_phase_system<quorvel_core_pipeline::core_3d::Transmissive3d>>()->name(),
       "quorvel_render::render_phase::sort::sort_phase_system<quorvel_core_pipeline::core_3d::Transmissive3d>"},
      {make_system<&sort::sort_phase_system<quorvel_core_pipeline::core_3d::Transparent3d>>()->name(),
       "quorvel_render::render_phase::sort::sort_phase_system<quorvel_core_pipeline::core_3d::Transparent3d>"},
      {make_system<&sort::sort_phase_system<quorvel_core_pipeline::core_2d::Transparent2d>>()->name(),
       "quorvel_render::render_phase::sort::sort_phase_system<quorvel_core_pipeline::core_2d::Transparent2d>"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(name, expected);
}

}  // namespace
