// The 3D camera and its registrations, the 3D sub-graph's nodes and edges, the per-frame
// phases of 3D cameras, and the sorting and step splitting of the sorted phases.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <latch>
#include <map>
#include <thread>

#include "core_3d_app.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_core_pipeline/core_3d/systems.hpp"
#include "quorvel_core_pipeline/deferred.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_core_pipeline/upscaling/node.hpp"
#include "quorvel_render/extract_component.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/render_graph/app.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/render_phase/sort.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_utils/testing.hpp"

namespace core_3d_test {
// A valid sub-graph label that no test adds to a graph, for trying edits on a sub-graph that does
// not exist.
struct Missing final : quorvel_render::render_graph::RenderSubGraphBase<Missing> {};
// A component of its own, for a new archetype.
struct Marker {};
}  // namespace core_3d_test
QUORVEL_TYPE(core_3d_test::Missing);
QUORVEL_TYPE(core_3d_test::Marker);

namespace core_3d_test_local {
namespace {

using core_3d_test::Missing;
namespace core_3d = quorvel_core_pipeline::core_3d;
namespace prepass = quorvel_core_pipeline::prepass;
namespace deferred = quorvel_core_pipeline::deferred;
namespace tm = quorvel_core_pipeline::tonemapping;
using core_3d::Camera3d;
using core_3d::Node3d;
using core_3d::node_3d;
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_render::render_phase::ViewBinnedRenderPhases;
using quorvel_render::render_phase::ViewSortedRenderPhases;
namespace cam = quorvel_render::camera;

TEST(Camera3d, SpawnedAloneGetsEveryRequiredComponent) {
  // A bare world with no app or plugins: the required components have to come from the component
  // types themselves.
  World world;
  Entity e = world.spawn(std::tuple{Camera3d{}}).id();
  EXPECT_TRUE(world.get<cam::Camera>(e));
  ASSERT_TRUE(world.get<tm::DebandDither>(e));
  EXPECT_EQ(*world.get<tm::DebandDither>(e), tm::DebandDither::Enabled);
  ASSERT_TRUE(world.get<cam::CameraRenderGraph>(e));
  // Labels are interned, so comparing them tells whether they name the same sub-graph.
  EXPECT_EQ(world.get<cam::CameraRenderGraph>(e)->label, core_3d::Core3d{}.intern());
  ASSERT_TRUE(world.get<cam::projection::Projection>(e));
  const auto& projection = world.get<cam::projection::Projection>(e)->value;
  // Asserted before std::get, which throws when the variant holds another alternative.
  ASSERT_TRUE(std::holds_alternative<cam::projection::PerspectiveProjection>(projection));
  EXPECT_EQ(std::get<cam::projection::PerspectiveProjection>(projection),
            (cam::projection::PerspectiveProjection{0.7853982f, 1.0f, 0.1f, 1000.0f}));
  ASSERT_TRUE(world.get<tm::Tonemapping>(e));
  EXPECT_EQ(*world.get<tm::Tonemapping>(e), tm::Tonemapping::TonyMcMapface);
  ASSERT_TRUE(world.get<quorvel_render::view::color_grading::ColorGrading>(e));
  EXPECT_EQ(*world.get<quorvel_render::view::color_grading::ColorGrading>(e),
            quorvel_render::view::color_grading::ColorGrading{});
  ASSERT_TRUE(world.get<cam::Exposure>(e));
  EXPECT_EQ(world.get<cam::Exposure>(e)->exposure_value, 9.7f);
  // What the camera itself requires comes one level deeper.
  EXPECT_TRUE(world.get<quorvel_render::view::Msaa>(e));
  EXPECT_TRUE(world.get<quorvel_render::primitives::Frustum>(e));

  // A component given in the same spawn is kept.
  Entity explicit_none = world.spawn(std::tuple{Camera3d{}, tm::Tonemapping::None}).id();
  // Left out, this component would have been TonyMcMapface as above, so seeing None proves that
  // the requirement does not overwrite a given value.
  EXPECT_EQ(*world.get<tm::Tonemapping>(explicit_none), tm::Tonemapping::None);
}

TEST(Camera3d, DefaultsAndReflectedConstruction) {
  const Camera3d d;
  EXPECT_EQ(d.depth_load_op, core_3d::Camera3dDepthLoadOp::Clear(0.0f));
  EXPECT_EQ(d.depth_texture_usages.value, 16u);
  EXPECT_EQ(d.screen_space_specular_transmission_steps, 1u);
  EXPECT_EQ(d.screen_space_specular_transmission_quality, core_3d::ScreenSpaceTransmissionQuality::Medium);

  namespace qr = quorvel_reflect;
  // Names a single field; from_reflect has to take the others from the default Camera3d.
  qr::DynamicStruct only_steps;
  only_steps.insert("screen_space_specular_transmission_steps", qr::reflect_box(std::size_t{4}));
  auto built = qr::from_reflect<Camera3d>(only_steps);
  ASSERT_TRUE(built);
  // Starting from the defaults and changing one field lets a single comparison of whole structs
  // show that nothing else moved.
  Camera3d expected;
  expected.screen_space_specular_transmission_steps = 4;
  EXPECT_EQ(*built, expected);

  // A field of the wrong type keeps its default.
  qr::DynamicStruct wrong;
  wrong.insert("depth_texture_usages", qr::reflect_box(std::string("all")));
  // The enum arrives by variant name and index. It sits in the same struct as the mistyped field,
  // so reading it correctly shows that one bad field does not spoil the rest.
  wrong.insert("screen_space_specular_transmission_quality", qr::Box(std::make_unique<qr::DynamicEnum>("Ultra", 3)));
  built = qr::from_reflect<Camera3d>(wrong);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->depth_texture_usages.value, 16u);
  EXPECT_EQ(built->screen_space_specular_transmission_quality, core_3d::ScreenSpaceTransmissionQuality::Ultra);

  // Bits above the five usage flags never reach a texture.
  EXPECT_EQ(std::uint32_t(core_3d::Camera3dDepthTextureUsage{0xFFFFFFE4u}.to_usages()), 4u);
}

TEST(Core3dNodeLabel, PrintsItsVariantNames) {
  EXPECT_EQ(core_3d::Core3d{}.intern()->describe(), "Core3d");
  const std::vector<std::pair<Node3d, std::string>> cases = {
      {Node3d::MsaaWriteback, "MsaaWriteback"},
      {Node3d::MainTransmissivePass, "MainTransmissivePass"},
      {Node3d::DepthOfField, "DepthOfField"},
      {Node3d::EndMainPassPostProcessing, "EndMainPassPostProcessing"}};
  for (const auto& [value, name] : cases) EXPECT_EQ(node_3d(value)->describe(), name);
  // Asking twice for the same node gives equal labels, and different nodes give different ones.
  // Lookups and edge checks in the graph tests below depend on both.
  EXPECT_EQ(node_3d(Node3d::Bloom), node_3d(Node3d::Bloom));
  EXPECT_NE(node_3d(Node3d::Bloom), node_3d(Node3d::Smaa));
}

class Core3dGraph : public core3d_test::Core3dAppTest {
 protected:
  // The plugin has to be added before start. The tests then see the graph as the plugins left it,
  // before any frame has run.
  void SetUp() override {
    Core3dAppTest::SetUp();
    core3d_test::add_core_3d(app);
    core3d_test::start(app);
  }
  quorvel_app::SubApp& render_app() { return app.require_sub_app(quorvel_render::RenderApp{}); }
  World& rw() { return render_app().world(); }
  // Looks the sub-graph up again on each call and returns a reference to the live one, so edits
  // made between two calls are visible.
  const quorvel_render::render_graph::RenderGraph& graph() {
    const auto* g = render_app().world().resource<quorvel_render::render_graph::RenderGraph>().get_sub_graph(
        core_3d::Core3d{}.intern());
    // An expectation rather than an assertion, since a function that returns a value cannot use
    // ASSERT. A null graph is then still dereferenced, so a missing sub-graph ends the run here.
    EXPECT_TRUE(g);
    return *g;
  }
  // Counts output edges only. An edge is also listed among the inputs of the node it leads to, and
  // adding both would count it twice.
  std::size_t edge_count() {
    std::size_t n = 0;
    for (const auto& [label, state] : graph().nodes()) n += state.output_edges.size();
    return n;
  }
  quorvel_app::App app;
};

TEST_F(Core3dGraph, ThirteenNodesTwelveInOneChainOfElevenEdges) {
  using T = std::pair<Node3d, std::string>;
  // A sample of the nodes with the runner type registered for each: view nodes are wrapped in
  // ViewNodeRunner, and a mere ordering point such as EndPrepasses is an EmptyNode.
  const std::vector<T> nodes = {
      {Node3d::Prepass,
       "quorvel_render::render_graph::view_node::ViewNodeRunner<"
       "quorvel_core_pipeline::prepass::node::PrepassNode>"},
      {Node3d::MainOpaquePass,
       "quorvel_render::render_graph::view_node::ViewNodeRunner<"
       "quorvel_core_pipeline::core_3d::main_opaque_pass_3d_node::MainOpaquePass3dNode>"},
      {Node3d::EndPrepasses, "quorvel_render::render_graph::node::EmptyNode"},
      {Node3d::DepthOfField,
       "quorvel_render::render_graph::view_node::ViewNodeRunner<quorvel_core_pipeline::dof::DepthOfFieldNode>"},
      {Node3d::Tonemapping, "quorvel_core_pipeline::tonemapping::TonemappingNode"},
      {Node3d::Upscaling, quorvel_utils::type_path<quorvel_core_pipeline::upscaling::UpscalingNode>()},
  };
  // Twelve nodes of the chain below plus depth of field, which stands apart.
  EXPECT_EQ(graph().nodes().size(), 13u);
  for (const auto& [label, type_name] : nodes) {
    auto state = graph().get_node_state(node_3d(label));
    ASSERT_TRUE(state.is_ok()) << node_3d(label)->describe();
    EXPECT_EQ(state.value()->type_name, type_name);
  }
  // In running order. The loop below expects each node to lead to the next one here and to nothing
  // else.
  const std::vector<Node3d> chain = {
      Node3d::Prepass,       Node3d::DeferredPrepass, Node3d::CopyDeferredLightingId,    Node3d::EndPrepasses,
      Node3d::StartMainPass, Node3d::MainOpaquePass,  Node3d::MainTransmissivePass,      Node3d::MainTransparentPass,
      Node3d::EndMainPass,   Node3d::Tonemapping,     Node3d::EndMainPassPostProcessing, Node3d::Upscaling};
  EXPECT_EQ(edge_count(), 11u);
  // The first node has no input and the last no output; the others have one of each. Together with
  // the total of eleven, this leaves no room for a side edge anywhere.
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const auto* state = graph().get_node_state(node_3d(chain[i])).value();
    ASSERT_EQ(state->output_edges.size(), i + 1 < chain.size() ? 1u : 0u) << state->label->describe();
    ASSERT_EQ(state->input_edges.size(), i > 0 ? 1u : 0u) << state->label->describe();
    // The size was asserted above, so the first output edge exists whenever there is a next node.
    // An edge's input_node() is the node it leads into.
    if (i + 1 < chain.size()) {
      EXPECT_EQ(state->output_edges[0].input_node(), node_3d(chain[i + 1]));
    }
  }
  // Depth of field is in the graph but out of the chain until its own plugin orders it.
  const auto* dof = graph().get_node_state(node_3d(Node3d::DepthOfField)).value();
  EXPECT_TRUE(dof->input_edges.empty());
  EXPECT_TRUE(dof->output_edges.empty());
  // The effects' own plugins add their nodes.
  for (Node3d absent : {Node3d::MsaaWriteback, Node3d::Taa, Node3d::Bloom, Node3d::Fxaa, Node3d::MotionBlur,
                        Node3d::AutoExposure, Node3d::PostProcessing, Node3d::Smaa, Node3d::ContrastAdaptiveSharpening})
    EXPECT_TRUE(graph().get_node_state(node_3d(absent)).is_err());
}

TEST_F(Core3dGraph, EditsThatRepeatAnEdgeOrMissTheSubGraph) {
  namespace rg = quorvel_render::render_graph;
  // Created after the fixture's set-up, so it holds only what the edits in this test log.
  quorvel_utils::testing::ScopedLogCapture capture;
  // An edge the chain already has is kept as it is, silently.
  rg::app::add_render_graph_edges(render_app(), core_3d::Core3d{}.intern(),
                                  {node_3d(Node3d::MainOpaquePass), node_3d(Node3d::MainTransmissivePass)});
  // Twelve would mean that the repeated edge had been stored a second time.
  EXPECT_EQ(edge_count(), 11u);
  EXPECT_TRUE(capture->messages().empty());
  // A sub-graph that does not exist is warned about and left alone.
  rg::app::add_render_graph_node<rg::EmptyNode>(render_app(), Missing{}.intern(), node_3d(Node3d::Bloom));
  // Node and edge edits each check for the sub-graph themselves, so there is one warning per call.
  rg::app::add_render_graph_edges(render_app(), Missing{}.intern(), {node_3d(Node3d::Bloom), node_3d(Node3d::Smaa)});
  // The whole list is compared: exactly these two messages, in the order of the calls.
  EXPECT_EQ(capture->messages(),
            (std::vector<std::string>{"Tried adding a render graph node to Missing but the sub graph doesn't exist",
                                      "Tried adding render graph edges to Missing but the sub graph doesn't exist"}));
  // An edge to a label without a node stops the program with the edge error.
  auto text = quorvel_utils::testing::panic_text([&] {
    // EndMainPass is in the graph and Bloom is not, so the missing end of the edge is what fails.
    rg::app::add_render_graph_edges(render_app(), core_3d::Core3d{}.intern(),
                                    {node_3d(Node3d::EndMainPass), node_3d(Node3d::Bloom)});
  });
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("InvalidNode"), std::string::npos) << *text;
}

// Passes whose order changes the picture and that an app may each leave out: those the graph
// holds are ordered, each before the next one present, and nothing else is touched.
TEST_F(Core3dGraph, OrderingAChainJoinsOnlyTheNodesItHolds) {
  namespace rg = quorvel_render::render_graph;
  quorvel_utils::testing::ScopedLogCapture capture;
  // The labels a node's output edges lead to, in the order the edges were added.
  auto outputs = [&](Node3d n) {
    std::vector<rg::NodeLabel> out;
    for (const auto& e : graph().get_node_state(node_3d(n)).value()->output_edges) out.push_back(e.input_node());
    return out;
  };
  const auto chain = core_3d::anti_aliasing_order_3d();
  // Fxaa and sharpening are put in without edges, and Smaa, which belongs between them, is left
  // out at first.
  rg::app::add_render_graph_node<rg::EmptyNode>(render_app(), core_3d::Core3d{}.intern(), node_3d(Node3d::Fxaa));
  rg::app::add_render_graph_node<rg::EmptyNode>(render_app(), core_3d::Core3d{}.intern(),
                                                node_3d(Node3d::ContrastAdaptiveSharpening));
  rg::app::order_render_graph_nodes(render_app(), core_3d::Core3d{}.intern(), chain);
  // With Smaa absent, ordering joins Fxaa straight to the next node present.
  EXPECT_EQ(outputs(Node3d::Fxaa), std::vector<rg::NodeLabel>{node_3d(Node3d::ContrastAdaptiveSharpening)});
  // The eleven edges of the main chain plus this one.
  EXPECT_EQ(edge_count(), 12u);
  // Added after the first ordering, as a plugin that is built later would do.
  rg::app::add_render_graph_node<rg::EmptyNode>(render_app(), core_3d::Core3d{}.intern(), node_3d(Node3d::Smaa));
  // The second round finds its edges in place and must neither duplicate them nor log anything.
  for (int twice = 0; twice < 2; ++twice)
    rg::app::order_render_graph_nodes(render_app(), core_3d::Core3d{}.intern(), chain);
  // The direct edge to sharpening from the first ordering stays, and the one to Smaa is added
  // after it. The extra edge agrees with the order Fxaa, Smaa, sharpening, so it does no harm.
  EXPECT_EQ(outputs(Node3d::Fxaa),
            (std::vector<rg::NodeLabel>{node_3d(Node3d::ContrastAdaptiveSharpening), node_3d(Node3d::Smaa)}));
  EXPECT_EQ(outputs(Node3d::Smaa), std::vector<rg::NodeLabel>{node_3d(Node3d::ContrastAdaptiveSharpening)});
  // Twelve from before plus Fxaa to Smaa and Smaa to sharpening.
  EXPECT_EQ(edge_count(), 14u);
  // No sub-graph: nothing to order, and the node's own edit has already warned.
  rg::app::order_render_graph_nodes(render_app(), Missing{}.intern(), chain);
  EXPECT_TRUE(capture->messages().empty());
}

TEST_F(Core3dGraph, RegistersTheCameraTypesAndKeepsExistingPhases) {
  // A read guard on the shared registry, held until the end of the test.
  const auto registry = app.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
  EXPECT_TRUE(registry->get_with_type_path("quorvel_core_pipeline::core_3d::camera_3d::Camera3d"));
  EXPECT_TRUE(
      registry->get_with_type_path("quorvel_core_pipeline::core_3d::camera_3d::ScreenSpaceTransmissionQuality"));
  EXPECT_TRUE(registry->get_with_type_path("quorvel_core_pipeline::core_3d::camera_3d::Camera3dDepthLoadOp"));

  // Building again over present resources keeps their contents.
  quorvel_app::App second;
  // Core3dPlugin is held back until the render world has been given a phase resource, so that its
  // build meets one that is already there.
  second.add_plugins(quorvel_asset::AssetPlugin{});
  second.add_plugins(core3d_test::provided_render_plugin());
  World& rw = second.require_sub_app(quorvel_render::RenderApp{}).world();
  ViewSortedRenderPhases<core_3d::Transparent3d> kept;
  // The subscript alone creates an empty phase for this made-up view, which serves as a mark to
  // find again.
  kept.phases[Entity::from_raw_parts(7, 1)];
  rw.insert_resource(std::move(kept));
  second.add_plugins(core_3d::Core3dPlugin{});
  // A resource that had been replaced would have come back with no phases.
  EXPECT_EQ(rw.resource<ViewSortedRenderPhases<core_3d::Transparent3d>>().phases.size(), 1u);
  // Resources that were not there beforehand still get made, here the draw functions of a deferred
  // phase.
  EXPECT_TRUE(rw.contains_resource<quorvel_render::render_phase::DrawFunctions<deferred::AlphaMask3dDeferred>>());
}

TEST(Core3dPlugin, WithoutARenderAppOnlyTheMainWorldPart) {
  quorvel_app::App app;
  // There is no render sub-app to find, so the plugin has to register its types and main-world
  // plugins and stop there without failing.
  app.add_plugins(core_3d::Core3dPlugin{});
  const auto registry = app.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
  EXPECT_TRUE(registry->get_with_type_path("quorvel_core_pipeline::core_3d::camera_3d::Camera3d"));
  // Plugins are listed by type path, so finding these names shows that extraction and syncing of
  // the camera were set up in the main app.
  const auto& names = app.main().plugin_names();
  EXPECT_TRUE(
      names.contains("quorvel_render::extract_component::ExtractComponentPlugin<quorvel_core_pipeline::core_3d::camera_"
                     "3d::Camera3d>"));
  EXPECT_TRUE(names.contains(
      "quorvel_render::sync_component::SyncComponentPlugin<quorvel_core_pipeline::core_3d::camera_3d::Camera3d>"));
}

// Main-world cameras through extraction: which phases each view has afterwards.
class Core3dPhases : public Core3dGraph {
 protected:
  // Usable only after an update has followed the spawn, because syncing the worlds is what adds
  // RenderEntity.
  Entity render_of(Entity camera) { return app.world().get<quorvel_render::sync_world::RenderEntity>(camera)->id(); }
  // Tells whether the view has an entry at all; a phase that exists but holds no items counts as
  // present.
  template <class P>
  bool binned(Entity view) {
    return rw().resource<ViewBinnedRenderPhases<P>>().phases.contains(view);
  }
  template <class P>
  bool sorted(Entity view) {
    return rw().resource<ViewSortedRenderPhases<P>>().phases.contains(view);
  }
  // Main, prepass and deferred phases present, as three flags.
  std::array<bool, 3> phases_of(Entity view) {
    // One phase type stands for each group, and the others in the group must agree with it. A view
    // with only part of a group fails right here, whatever the caller expected.
    const bool main = binned<core_3d::Opaque3d>(view);
    EXPECT_EQ(main, binned<core_3d::AlphaMask3d>(view));
    EXPECT_EQ(main, sorted<core_3d::Transmissive3d>(view));
    EXPECT_EQ(main, sorted<core_3d::Transparent3d>(view));
    const bool pre = binned<prepass::Opaque3dPrepass>(view);
    EXPECT_EQ(pre, binned<prepass::AlphaMask3dPrepass>(view));
    const bool def = binned<deferred::Opaque3dDeferred>(view);
    EXPECT_EQ(def, binned<deferred::AlphaMask3dDeferred>(view));
    return {main, pre, def};
  }
};

TEST_F(Core3dPhases, EachCameraGetsThePhasesItsMarkersAskFor) {
  // With no cameras spawned, a frame must leave the phase maps empty.
  app.update();
  for (std::size_t n : {rw().resource<ViewBinnedRenderPhases<core_3d::Opaque3d>>().phases.size(),
                        rw().resource<ViewBinnedRenderPhases<prepass::Opaque3dPrepass>>().phases.size(),
                        rw().resource<ViewBinnedRenderPhases<deferred::Opaque3dDeferred>>().phases.size()})
    EXPECT_EQ(n, 0u);

  World& main = app.world();
  Entity plain = main.spawn(std::tuple{Camera3d{}}).id();
  // Motion vectors alone count as a reason for the prepass phases, just as depth does.
  Entity motion = main.spawn(std::tuple{Camera3d{}, prepass::MotionVectorPrepass{}}).id();
  // The deferred marker asks for the deferred phases only; it does not bring the prepass ones
  // along.
  Entity deferred_only = main.spawn(std::tuple{Camera3d{}, prepass::DeferredPrepass{}}).id();
  Entity both = main.spawn(std::tuple{Camera3d{}, prepass::DepthPrepass{}, prepass::DeferredPrepass{}}).id();
  cam::Camera off;
  // Carries a prepass marker as well, to show that being inactive outweighs it.
  off.is_active = false;
  Entity inactive = main.spawn(std::tuple{Camera3d{}, off, prepass::NormalPrepass{}}).id();
  app.update();

  // The flags stand for main, prepass and deferred, in that order, as phases_of returns them.
  const std::vector<std::pair<Entity, std::array<bool, 3>>> cases = {{plain, {true, false, false}},
                                                                     {motion, {true, true, false}},
                                                                     {deferred_only, {true, false, true}},
                                                                     {both, {true, true, true}},
                                                                     {inactive, {false, false, false}}};
  for (const auto& [camera, expected] : cases) EXPECT_EQ(phases_of(render_of(camera)), expected);
  EXPECT_TRUE(rw().get<prepass::DepthPrepass>(render_of(both)));
  EXPECT_TRUE(rw().get<prepass::DeferredPrepass>(render_of(both)));
  // Markers are copied for active cameras only, whereas the camera's settings below are copied
  // either way.
  EXPECT_FALSE(rw().get<prepass::NormalPrepass>(render_of(inactive)));
  // Every camera's settings reach its render entity, the inactive one's too.
  EXPECT_TRUE(rw().get<Camera3d>(render_of(inactive)));

  // Losing the last depth-like marker drops the prepass phases and the copied marker in the same
  // frame, and leaves the other markers; an inactive camera loses all its phases.
  main.entity_mut(both).remove<prepass::DepthPrepass>();
  // A second change in the same frame on another camera; the two must not affect each other.
  main.get_mut<cam::Camera>(motion)->is_active = false;
  app.update();
  // The deferred marker is still there, so the view loses its prepass phases and keeps the
  // deferred ones.
  EXPECT_EQ(phases_of(render_of(both)), (std::array<bool, 3>{true, false, true}));
  EXPECT_FALSE(rw().get<prepass::DepthPrepass>(render_of(both)));
  EXPECT_TRUE(rw().get<prepass::DeferredPrepass>(render_of(both)));
  EXPECT_EQ(phases_of(render_of(motion)), (std::array<bool, 3>{false, false, false}));
  // Losing the last marker of all drops the deferred phases and the marker too.
  main.entity_mut(both).remove<prepass::DeferredPrepass>();
  app.update();
  // With no markers left the view is back to what a plain camera gets.
  EXPECT_EQ(phases_of(render_of(both)), (std::array<bool, 3>{true, false, false}));
  EXPECT_FALSE(rw().get<prepass::DeferredPrepass>(render_of(both)));
}

TEST_F(Core3dPhases, RemovingTheComponentIsToldToTheSync) {
  Entity camera = app.world().spawn(std::tuple{Camera3d{}}).id();
  app.update();
  // Throws away the record of the spawn, so that whatever is in the queue afterwards comes from
  // the removal.
  app.world().get_resource_mut<quorvel_render::sync_world::PendingSyncEntity>()->queue.clear();
  app.world().entity_mut(camera).remove<Camera3d>();
  using quorvel_render::sync_world::SyncRecord;
  // Exactly one record, naming the main-world entity, which itself stays alive; only its component
  // is gone.
  EXPECT_EQ(app.world().resource<quorvel_render::sync_world::PendingSyncEntity>().queue,
            (std::vector<SyncRecord>{{SyncRecord::Kind::SyncedComponentRemoved, camera}}));
}

TEST_F(Core3dPhases, PhasesAreEmptiedAtEachExtraction) {
  Entity camera = app.world().spawn(std::tuple{Camera3d{}}).id();
  app.update();
  Entity view = render_of(camera);
  // Put in by hand between two frames, as a queue system would do during one.
  rw().get_resource_mut<ViewSortedRenderPhases<core_3d::Transparent3d>>()->phases.at(view).add(
      core_3d::Transparent3d{});
  rw().get_resource_mut<ViewBinnedRenderPhases<core_3d::Opaque3d>>()->phases.at(view).non_mesh_entries.push_back(
      {core_3d::Opaque3dBinKey{}, {}});
  // Nothing in this fixture queues items, so any found after this frame would be left over from
  // the last one.
  app.update();
  // The view's phase itself must still exist; only its contents go.
  EXPECT_TRUE(rw().resource<ViewSortedRenderPhases<core_3d::Transparent3d>>().phases.at(view).items.empty());
  EXPECT_TRUE(rw().resource<ViewBinnedRenderPhases<core_3d::Opaque3d>>().phases.at(view).is_empty());
}

TEST(SortedPhases, StableAscendingRadixOrder) {
  quorvel_render::render_phase::SortedRenderPhase<core_3d::Transparent3d> phase;
  // Chosen for the cases where sorting floats by their bits can go wrong: negative values, both
  // zeros and very large magnitudes. The two items at 1.0 are there to show stability.
  const std::vector<std::pair<float, std::uint32_t>> queued = {{2.5f, 0}, {1.0f, 1}, {-0.0f, 2},  {-1.0f, 3},
                                                               {1.0f, 4}, {0.0f, 5}, {-1e30f, 6}, {1e30f, 7}};
  for (auto [distance, id] : queued) {
    core_3d::Transparent3d item;
    item.distance = distance;
    // The draw function index is used as a name tag here; nothing is drawn, so it need not be
    // registered.
    item.draw_function.index = id;
    phase.add(item);
  }
  quorvel_render::render_phase::sort_phase(phase);
  std::vector<std::uint32_t> order;
  for (const auto& item : phase.items) order.push_back(item.draw_function.index);
  // The distances read -1e30, -1, -0, 0, 1, 1, 2.5, 1e30. Items 1 and 4 tie at 1.0 and keep the
  // order in which they were added.
  EXPECT_EQ(order, (std::vector<std::uint32_t>{6, 3, 2, 5, 1, 4, 0, 7}));

  // One item, or none, is left as it is.
  quorvel_render::render_phase::SortedRenderPhase<core_3d::Transparent3d> one;
  one.add(core_3d::Transparent3d{});
  quorvel_render::render_phase::sort_phase(one);
  EXPECT_EQ(one.items.size(), 1u);
}

TEST(TransmissiveSteps, RangesCoverTheItemsLeadingOnesLonger) {
  using R = std::vector<std::pair<std::size_t, std::size_t>>;
  // Ranges are half open. Ten items in three steps give 3 each with 1 left over, which goes to the
  // first: 4, 3, 3. Two items cannot fill five steps, so there are two ranges, and no items give
  // none.
  const std::vector<std::tuple<std::size_t, std::size_t, R>> cases = {
      {10, 3, {{0, 4}, {4, 7}, {7, 10}}},
      {2, 5, {{0, 1}, {1, 2}}},
      {7, 1, {{0, 7}}},
      {6, 3, {{0, 2}, {2, 4}, {4, 6}}},
      {0, 4, {}},
  };
  for (const auto& [items, steps, ranges] : cases)
    EXPECT_EQ(core_3d::transmissive_step_ranges(items, steps), ranges) << items << " items, " << steps << " steps";
}

TEST(TransmissiveSteps, BoundariesInsideABatchMoveToItsEnd) {
  using R = std::vector<std::pair<std::size_t, std::size_t>>;
  // A batch of three at the front (its later items keep their own ranges), an emptied item,
  // then two single items.
  std::vector<core_3d::Transmissive3d> items(6);
  // The first range covers three instances, so items 0 to 2 are one draw. Item 3 has an empty
  // range, yet it still takes up a place when the list is split.
  const std::vector<quorvel_render::render_phase::InstanceRange> ranges = {{0, 3}, {7, 8}, {9, 10},
                                                                           {3, 3}, {3, 4}, {4, 5}};
  for (std::size_t i = 0; i < items.size(); ++i) items[i].instance_range = ranges[i];
  // Three steps would split at 2 and 4. Position 2 is inside the batch and moves to 3, its end,
  // while 4 stays. With six steps the cuts at 1 and 2 fall onto 3 as well, and the steps left
  // empty disappear, so four ranges remain.
  const std::vector<std::pair<std::size_t, R>> cases = {
      {1, {{0, 6}}},
      {2, {{0, 3}, {3, 6}}},
      {3, {{0, 3}, {3, 4}, {4, 6}}},
      {6, {{0, 3}, {3, 4}, {4, 5}, {5, 6}}},
  };
  for (const auto& [steps, expected] : cases)
    EXPECT_EQ(core_3d::transmissive_batch_steps(items, steps), expected) << steps << " steps";
}

}  // namespace

namespace {

// A small colour target for passes whose pixels the tests do not read.
gpu::Texture pass_target(const gpu::Device& d) {
  // One sample and one colour format. The passes made with it have no depth attachment and are
  // never submitted.
  return d.create_texture({"t", {4, 4, 1}, 1, 1, gpu::TextureDimension::D2, gpu::TextureFormat::Rgba8Unorm,
                           gpu::TextureUsages::RENDER_ATTACHMENT, {}});
}

// Records which items a range rendering hands to its draw function.
class Recording final : public quorvel_render::render_phase::Draw<core_3d::Transparent3d> {
 public:
  // Keeps a pointer to the caller's vector without owning it, so the vector has to outlive the
  // registry that holds this object.
  explicit Recording(std::vector<std::uint32_t>* seen) : seen_(seen) {}
  quorvel_render::render_phase::DrawResult draw(const World&, quorvel_render::render_phase::TrackedRenderPass&, Entity,
                                                const core_3d::Transparent3d& item) const override {
    // The test stores an item's position as its distance, and small whole numbers survive the trip
    // through float exactly.
    seen_->push_back(std::uint32_t(item.distance));
    return {};
  }

 private:
  std::vector<std::uint32_t>* seen_;
};

TEST(SortedPhases, RangeRenderingSkipsMergedAndEmptiedItems) {
  const gpu::Device& d = core3d_test::gpu_context().resources.device.gpu();
  quorvel_render::render_phase::SortedRenderPhase<core_3d::Transparent3d> phase;
  // A head standing for the next item, an item batching emptied, then two of their own.
  const std::vector<quorvel_render::render_phase::InstanceRange> ranges = {{0, 2}, {1, 2}, {5, 5}, {2, 3}, {3, 4}};
  // The distances rise with the index, and each item gets its instance range from the table above.
  // Items 0, 3 and 4 stand for draws, item 1 is covered by item 0, and item 2 is empty.
  for (std::uint32_t i = 0; i < ranges.size(); ++i) {
    core_3d::Transparent3d item;
    item.distance = float(i);
    item.instance_range = ranges[i];
    phase.add(item);
  }
  std::vector<std::uint32_t> seen;
  quorvel_render::render_phase::DrawFunctions<core_3d::Transparent3d> functions;
  // The items keep their default draw function id, so it is this first registered function that
  // they have to reach.
  functions.internal().add(std::make_unique<Recording>(&seen));
  World world;
  gpu::Texture target = pass_target(d);
  auto enc = d.create_command_encoder("ranges");
  quorvel_render::render_phase::TrackedRenderPass pass(
      d.limits(), enc.begin_render_pass({"ranges", {gpu::RenderPassColorAttachment{target.create_view()}}}));
  // Begin, end and the items drawn. From 0, item 0 covers item 1, item 2 is empty, and 3 and 4
  // follow. Starting at 1 cuts into the batch: item 1 is then drawn in its own right. This is why
  // step boundaries are moved to a batch's end.
  const std::vector<std::tuple<std::size_t, std::size_t, std::vector<std::uint32_t>>> cases = {
      {0, 5, {0, 3, 4}}, {1, 4, {1, 3}}, {2, 3, {}}, {4, 5, {4}}};
  for (const auto& [begin, end, expected] : cases) {
    seen.clear();
    EXPECT_TRUE(
        quorvel_render::render_phase::render_sorted_range(phase, begin, end, functions, pass, world, Entity{}).is_ok());
    EXPECT_EQ(seen, expected) << begin << ".." << end;
  }
  // There are five items, so an end of 6 is one too far. The call has to panic instead of drawing
  // the part that exists.
  EXPECT_TRUE(quorvel_utils::testing::expect_panic(
      [&] { (void)quorvel_render::render_phase::render_sorted_range(phase, 3, 6, functions, pass, world, Entity{}); },
      "`Range` provided to `render_range()` is out of bounds"));
  // The encoder cannot be finished while a pass on it is still open.
  pass.end();
  (void)enc.finish();
}

}  // namespace

namespace {

namespace render_phase = quorvel_render::render_phase;

// Each view's one draw waits until the other view draws too; counts its preparations.
class Meeting final : public render_phase::Draw<core_3d::Opaque3d> {
 public:
  // The latch is borrowed and has to outlive the object. Null means that draws do not wait, for
  // tests that record on one thread.
  explicit Meeting(std::latch* both) : both_(both) {}
  void prepare(const World&) override { ++prepared; }
  render_phase::DrawResult draw(const World&, render_phase::TrackedRenderPass&, Entity,
                                const core_3d::Opaque3d&) const override {
    // Counts this view in and blocks until the other has arrived. If the registry let only one
    // view draw at a time, neither would get past this point.
    if (both_) both_->arrive_and_wait();
    return {};
  }
  // A plain integer, so it relies on the registry not running prepare from two threads at once;
  // the tests read it when no view is recording.
  int prepared = 0;

 private:
  std::latch* both_;
};

// Builds a phase whose only content is one non-mesh entry, so rendering it calls the given draw
// function exactly once.
render_phase::BinnedRenderPhase<core_3d::Opaque3dBinKey> one_item_phase(render_phase::DrawFunctionId id,
                                                                        std::uint32_t entity) {
  render_phase::BinnedRenderPhase<core_3d::Opaque3dBinKey> phase;
  core_3d::Opaque3dBinKey key;
  key.draw_function = id;
  phase.non_mesh_entries.push_back({key, {Entity::from_raw_parts(entity, 1), {Entity::from_raw_parts(entity, 1)}}});
  return phase;
}

// Two views record their phases on two threads through one registry: drawing holds no lock
// that keeps the other view out (one held for writing leaves both waiting for good), and the
// functions are prepared once for both.
TEST(BinnedPhases, ViewsRecordAtOnceThroughOneRegistry) {
  const gpu::Device& d = core3d_test::gpu_context().resources.device.gpu();
  // Expects two arrivals, one draw from each view. It is declared before the registry, so it is
  // destroyed after the Meeting that points to it.
  std::latch both(2);
  render_phase::DrawFunctions<core_3d::Opaque3d> functions;
  auto meeting = std::make_unique<Meeting>(&both);
  // Taken before ownership moves into the registry, so that the count can be read at the end.
  Meeting* f = meeting.get();
  const render_phase::DrawFunctionId id = functions.internal().add(std::move(meeting));
  World world;
  const std::array phases = {one_item_phase(id, 1), one_item_phase(id, 2)};
  gpu::Texture target = pass_target(d);
  // Each thread writes its own element and the elements are separate objects, so no lock is
  // needed.
  std::array<bool, 2> ok{};
  // Each view has its own encoder and pass; the registry, the world and the target texture are
  // what the two threads share.
  auto record = [&](std::size_t v) {
    auto enc = d.create_command_encoder("view");
    render_phase::TrackedRenderPass pass(
        d.limits(), enc.begin_render_pass({"view", {gpu::RenderPassColorAttachment{target.create_view()}}}));
    ok[v] = render_phase::render_binned_phase<core_3d::Opaque3d>(phases[v], functions, pass, world,
                                                                 Entity::from_raw_parts(100 + v, 1))
                .is_ok();
    pass.end();
    (void)enc.finish();
  };
  {
    // Both threads join at the end of this block, so the results below are read only after the two
    // recordings have finished.
    std::jthread first(record, 0), second(record, 1);
  }
  EXPECT_EQ(ok, (std::array<bool, 2>{true, true}));
  // Two would mean that each view had prepared the functions for itself.
  EXPECT_EQ(f->prepared, 1);
}

// Functions are prepared again when the world gains archetypes, its tick moves on or a
// function is added, and not otherwise.
TEST(BinnedPhases, FunctionsArePreparedOncePerWorldState) {
  const gpu::Device& d = core3d_test::gpu_context().resources.device.gpu();
  render_phase::DrawFunctions<core_3d::Opaque3d> functions;
  // No latch here: everything runs on one thread, and waiting for a second view would never end.
  auto meeting = std::make_unique<Meeting>(nullptr);
  Meeting* f = meeting.get();
  const render_phase::DrawFunctionId id = functions.internal().add(std::move(meeting));
  World world;
  const auto phase = one_item_phase(id, 1);
  gpu::Texture target = pass_target(d);
  auto enc = d.create_command_encoder("views");
  render_phase::TrackedRenderPass pass(
      d.limits(), enc.begin_render_pass({"views", {gpu::RenderPassColorAttachment{target.create_view()}}}));
  // Each action runs just before its render, all within one pass, so the change it makes is the
  // only difference from the step before.
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"first view", [] {}},
      {"second view", [] {}},
      {"new archetype", [&] { world.spawn(core_3d_test::Marker{}); }},
      {"next tick", [&] { world.increment_change_tick(); }},
      {"function added", [&] { functions.internal().add(std::make_unique<Meeting>(nullptr)); }},
      {"unchanged", [] {}},
  };
  // Running totals for the first function: 1 at the start, 2 after the new archetype, 3 after the
  // tick and 4 after the added function. Steps that change nothing repeat the previous number.
  const std::vector<int> expected = {1, 1, 2, 3, 4, 4};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i].second();
    EXPECT_TRUE(render_phase::render_binned_phase<core_3d::Opaque3d>(phase, functions, pass, world, Entity{}).is_ok());
    // Counts only the function registered first, so the fifth step shows that adding another one
    // prepares the existing functions again too.
    EXPECT_EQ(f->prepared, expected[i]) << steps[i].first;
  }
  pass.end();
  (void)enc.finish();
}

}  // namespace
}  // namespace core_3d_test_local
