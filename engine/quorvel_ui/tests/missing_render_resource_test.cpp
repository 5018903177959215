// The render-world steps of the camera and the interface that need a resource someone else
// puts there stop, without it, with the shared missing-resource text naming it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_app/sub_app.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_ecs/world/missing_resource.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/camera_driver_node.hpp"
#include "quorvel_render/camera/clear_color.hpp"
#include "quorvel_render/camera/plugin.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_graph/context.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_render/view/window.hpp"
#include "quorvel_ui/render/ui_render.hpp"
#include "quorvel_utils/testing.hpp"

namespace missing_render_resource_test_local {
namespace {

using quorvel_app::App;
using quorvel_ecs::World;

// An application whose render sub-application holds none of the render plugin's resources.
void bare_render_app(App& app) { app.insert_sub_app(quorvel_render::RenderApp{}, quorvel_app::SubApp{}); }

// Runs the camera driver node once over `world`.
void run_camera_driver(World& world) {
  namespace rg = quorvel_render::render_graph;
  // Building the node and running it both happen inside this helper, so a stop in either place
  // falls within the case that called it.
  quorvel_render::camera::camera_driver_node::CameraDriverNode node(world);
  // The graph is empty and the state has no edges or slots, so nothing but the contents of `world`
  // differs between the cases that come through here.
  rg::RenderGraph graph;
  rg::node::NodeState state{quorvel_render::camera::camera_driver_node::CameraDriverLabel{}.intern(),
                            "camera_driver", nullptr, {}, {}, {}, {}};
  std::vector<std::optional<rg::SlotValue>> outputs;
  rg::RenderGraphContext context(graph, state, {}, outputs);
  quorvel_render::renderer::RenderContext render_context{quorvel_render::renderer::RenderDevice{}, gpu::AdapterInfo{},
                                                         std::nullopt};
  (void)node.run(context, render_context, world);
}

TEST(MissingRenderResource, EachStopNamesTheResourceInTheSharedText) {
  struct Case {
    const char* what;
    const char* resource;
    std::function<void()> run;
  };
  // Each case builds its own application or world inside its closure, so a stop half-way through
  // one leaves nothing behind for the next.
  const Case cases[] = {
      {"the camera plugin without a render graph", "quorvel_render::render_graph::graph::RenderGraph",
       [] {
         App app;
         bare_render_app(app);
         // The stop has to come while the plugin is being added, as no update follows.
         app.add_plugins(quorvel_render::camera::CameraPlugin{});
       }},
      {"the camera driver node without the sorted cameras", "quorvel_render::camera::camera::SortedCameras",
       [] {
         // Nothing at all is inserted, so the name expected here also pins that the sorted cameras
         // are the first resource the node misses.
         World world;
         run_camera_driver(world);
       }},
      {"the camera driver node without the clear colour", "quorvel_render::camera::clear_color::ClearColor",
       [] {
         World world;
         // Both resources are present but empty. With no camera and no window to go through, the
         // node must still ask for the clear colour.
         world.insert_resource(quorvel_render::camera::SortedCameras{});
         world.insert_resource(quorvel_render::view::window::ExtractedWindows{});
         run_camera_driver(world);
       }},
      {"an interface pipeline without the render device", "quorvel_render::renderer::RenderDevice",
       [] {
         // The result is thrown away because the call itself must stop.
         World world;
         (void)quorvel_ui::render::require_render_device(world);
       }},
      {"the interface's render set-up without a render graph", "quorvel_render::render_graph::graph::RenderGraph",
       [] {
         App app;
         bare_render_app(app);
         quorvel_ui::render::setup_ui_render_app(app);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The expected text comes from the shared function, so its wording may change without touching
    // this table. What the table pins is the full resource name.
    EXPECT_PANIC(c.run(), quorvel_ecs::world::missing_resource_text(c.resource));
  }
}

}  // namespace
}  // namespace missing_render_resource_test_local
