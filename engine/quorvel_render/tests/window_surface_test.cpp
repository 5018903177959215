// Windows under Xvfb: a render app extracts an X window, makes and configures its surface,
// clears each acquired frame and presents it; the pixels reach the X window through resizes
// and a minimise, and the OS window outlives its surface whichever way the window closes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "quorvel_asset/plugin.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_render/camera/camera_driver_node.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_graph/context.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_ecs/observer/runner.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_render/view.hpp"
#include "quorvel_render/view/window.hpp"
#include "quorvel_render/view/window/screenshot.hpp"
#include "shader/wgsl/parse.hpp"
#include "shader_gpu/shader_gpu.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"
#include "render_app_util.hpp"

// Xlib after the GPU headers: its macros (None, Always, ...) must not reach them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace window_test {

using namespace quorvel_render;
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using view::window::ExtractedWindows;
using view::window::WindowSurfaces;

// Empty label type whose identity names a graph node: the same type is given to add_node and,
// interned, to add_node_edge, so a node and its edges match without a string name.
struct ClearWindows final : render_graph::RenderLabelBase<ClearWindows> {};

// The colour every window's frame is cleared to.
struct WindowClearColor {
  // Tests overwrite this resource in the render world between frames. They use channel values of 0
  // and 1, which sRGB encoding leaves at exactly 0 and 255, so pixels can be compared for equality
  // with no tolerance.
  gpu::Color color{0, 1, 0, 1};
};

// Clears without drawing, so it needs no pipeline and works for windows that no view targets. It
// reads the extracted windows, which hold the texture view acquired for the current frame.
class ClearWindowsNode final : public render_graph::RenderGraphNodeBase<ClearWindowsNode> {
 public:
  render_graph::NodeResult run(render_graph::RenderGraphContext&, renderer::RenderContext& ctx,
                               const World& world) override {
    const gpu::Color color = world.get_resource<WindowClearColor>()->color;
    for (const auto& [entity, window] : world.get_resource<ExtractedWindows>()->windows) {
      // The view is optional: a window without an acquired texture this frame has nothing to
      // attach, and is passed over while the other windows are still cleared.
      if (!window.swap_chain_texture_view) continue;
      gpu::RenderPassColorAttachment a;
      a.view = window.swap_chain_texture_view->gpu();
      // The load operation does the painting. The pass is begun and ended with no draw in between,
      // and Store keeps the cleared pixels for presentation.
      a.load = gpu::LoadOp::Clear;
      a.clear_value = color;
      a.store = gpu::StoreOp::Store;
      gpu::RenderPassDescriptor desc{"clear window", {a}};
      auto pass = ctx.begin_tracked_render_pass(desc);
      pass.end();
    }
    return {};
  }
};

struct DrawViews final : render_graph::RenderLabelBase<DrawViews> {};
// Label of the graph that spawn_view gives each camera. The plugin registers it as an empty graph,
// so the camera driver finds it but the drawing itself happens in DrawViewsNode.
struct ViewGraph final : render_graph::RenderSubGraphBase<ViewGraph> {};

// Pipelines that paint the left half red, one per possible output format.
struct HalfPipelines {
  // A short list searched linearly by format. It is filled once in ClearWindowsPlugin::finish and
  // read by DrawViewsNode on each run.
  std::vector<std::pair<gpu::TextureFormat, render_resource::RenderPipeline>> by_format;
};

// Every view target's output: cleared to the clear colour, then its left half painted red.
class DrawViewsNode final : public render_graph::RenderGraphNodeBase<DrawViewsNode> {
 public:
  render_graph::NodeResult run(render_graph::RenderGraphContext&, renderer::RenderContext& ctx,
                               const World& world) override {
    const gpu::Color c = world.get_resource<WindowClearColor>()->color;
    const auto& pipelines = world.get_resource<HalfPipelines>()->by_format;
    // run receives a const World, while building and running the query here takes a mutable one.
    // The query itself asks only for const ViewTarget access.
    auto& w = const_cast<World&>(world);
    auto state = quorvel_ecs::system::query::make_query_state<const view::ViewTarget&>(w);
    for (const view::ViewTarget& target : quorvel_ecs::system::query::query_view<const view::ViewTarget&>(state, w)) {
      view::view_target::LinearRgba clear{float(c.r), float(c.g), float(c.b), float(c.a)};
      // The attachment comes from the view target and not from the window, so the same node draws
      // to a window, an image, or whatever texture a screenshot has put in the window's place.
      gpu::RenderPassDescriptor desc{"draw view", {target.output_color_attachment(clear)}};
      auto pass = ctx.begin_tracked_render_pass(desc);
      for (const auto& [format, pipeline] : pipelines) {
        // A render pipeline is bound to the format of its colour target, so the one picked must
        // match this output. The output format has to be among those built in finish, since the
        // draw below needs a pipeline.
        if (format == target.output.format) pass.set_render_pipeline(pipeline);
      }
      // Six vertices make the two triangles in kHalfShader. No vertex buffer is bound, because the
      // positions come from the vertex index.
      pass.draw(6);
      pass.end();
    }
    return {};
  }
};

// Vertices 0 to 2 are (-1,-1), (0,-1), (0,1) and vertices 3 to 5 are (-1,-1), (0,1), (-1,1).
// Together they fill clip-space x from -1 to 0 over the full height. On a target 64 pixels wide
// that is columns 0 to 31 in red, while columns 32 to 63 keep the clear colour.
const char* kHalfShader = R"(
@vertex
fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    var xs = array<f32, 6>(-1.0, 0.0, 0.0, -1.0, 0.0, -1.0);
    var ys = array<f32, 6>(-1.0, -1.0, 1.0, -1.0, 1.0, 1.0);
    return vec4<f32>(xs[i], ys[i], 0.0, 1.0);
}
@fragment
fn fs() -> @location(0) vec4<f32> { return vec4<f32>(1.0, 0.0, 0.0, 1.0); }
)";

// Setup is split in two: build wires nodes, edges and resources that need no GPU, while finish
// creates the pipelines from the RenderDevice it reads out of the render world.
class ClearWindowsPlugin final : public quorvel_app::PluginBase<ClearWindowsPlugin> {
 public:
  void build(quorvel_app::App& app) override {
    app.add_systems(quorvel_app::main_schedule::First{},
                    quorvel_ecs::system::make_system<&render_test::drain_render_instants>());
    quorvel_app::SubApp& render = app.require_sub_app(RenderApp{});
    render.world().insert_resource(WindowClearColor{});
    auto& graph = render.world().resource<render_graph::RenderGraph>();
    graph.add_node(ClearWindows{}, ClearWindowsNode{});
    graph.add_node(DrawViews{}, DrawViewsNode{});
    // DrawViews must come second. In the other order the window clear would wipe the red halves
    // that views had just drawn.
    graph.add_node_edge(ClearWindows{}.intern(), DrawViews{}.intern());
    // The camera driver runs each view's graph and clears windows without views first.
    graph.add_sub_graph(ViewGraph{}.intern(), render_graph::RenderGraph{});
    // With the edge above, the order is camera driver, ClearWindows, DrawViews.
    graph.add_node_edge(camera::camera_driver_node::CameraDriverLabel{}.intern(), ClearWindows{}.intern());
  }
  void finish(quorvel_app::App& app) override {
    World& rw = app.require_sub_app(RenderApp{}).world();
    const auto& device = rw.resource<renderer::RenderDevice>();
    // Installed before the call below, which hands the device a parsed WGSL module.
    shader_gpu::install_ir_translator();
    auto module = shader_gpu::create_shader_module(device.gpu(), "half", shader::wgsl::parse(kHalfShader).unwrap());
    HalfPipelines pipelines;
    // These are the two formats the resize test accepts for a window surface. The image and manual
    // textures made in the later tests use the RGBA one.
    for (gpu::TextureFormat f : {gpu::TextureFormat::Bgra8UnormSrgb, gpu::TextureFormat::Rgba8UnormSrgb}) {
      gpu::RenderPipelineDescriptor pd;
      pd.label = "half";
      pd.layout = device.gpu().create_pipeline_layout({"half", {}, {}});
      pd.vertex = {module, "vs", {}};
      pd.fragment = gpu::FragmentState{module, "fs", {gpu::ColorTargetState{f}}};
      pipelines.by_format.emplace_back(f, device.create_render_pipeline(pd));
    }
    rw.insert_resource(std::move(pipelines));
  }
};

// What the main world received for its screenshot requests.
struct Outcomes {
  // The entity in each pair is the trigger's target, that is, the entity carrying the Screenshot
  // request. Tests use it to tell which request an outcome belongs to.
  std::vector<std::pair<Entity, quorvel_image::image::Image>> captured;
  std::vector<std::pair<Entity, std::string>> failed;
};
// Observer that stores the image in a resource, so the test can still inspect it after the request
// entity has been despawned.
void on_captured(quorvel_ecs::Trigger<view::window::screenshot::ScreenshotCaptured> trigger,
                 quorvel_ecs::ResMut<Outcomes> outcomes) {
  outcomes->captured.emplace_back(trigger.target(), trigger.event().image);
}
// Counterpart of on_captured. It keeps the error text, which the last test searches for the
// reason.
void on_failed(quorvel_ecs::Trigger<view::window::screenshot::ScreenshotFailed> trigger,
               quorvel_ecs::ResMut<Outcomes> outcomes) {
  outcomes->failed.emplace_back(trigger.target(), trigger.event().error);
}

// Takes the manual texture view away after the capture was prepared, before submission.
void drop_manual_views(quorvel_ecs::ResMut<camera::manual_texture_view::ManualTextureViews> views) {
  // Empties only the render world's copy. The main world's map, which the test filled, is left as
  // it was.
  views->views.clear();
}

Display* shared_display() {
  // The function-local static opens one connection, on the display named by DISPLAY, and keeps it
  // for the life of the process. A failed open is remembered too: later calls return the same
  // null, which SetUp checks.
  static Display* d = XOpenDisplay(nullptr);
  return d;
}

}  // namespace window_test

QUORVEL_TYPE(window_test::ClearWindows);
QUORVEL_TYPE(window_test::ClearWindowsNode);
QUORVEL_TYPE(window_test::ClearWindowsPlugin);
QUORVEL_TYPE(window_test::WindowClearColor);
QUORVEL_TYPE(window_test::DrawViews);
QUORVEL_TYPE(window_test::ViewGraph);
QUORVEL_TYPE(window_test::DrawViewsNode);
QUORVEL_TYPE(window_test::HalfPipelines);
QUORVEL_TYPE(window_test::Outcomes);
QUORVEL_SYSTEM(window_test::on_captured);
QUORVEL_SYSTEM(window_test::on_failed);
QUORVEL_SYSTEM(window_test::drop_manual_views);

namespace window_surface_test_local {
namespace {

using namespace window_test;
using quorvel_window::raw_handle::RawHandleWrapper;
using quorvel_window::window::PrimaryWindow;
using quorvel_window::window::Window;

// Channels are int and not bytes so that -1 can stand for "nothing read yet", a value no real
// pixel has.
struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
// Lets gtest print the channel values when a colour comparison fails.
std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// What one closed OS window saw when its last handle was released.
struct Released {
  // Shared between the test and the handle's deleter through a shared_ptr, so the test can read it
  // after the handle has gone.
  bool released = false;
  // Sampled at the moment of release, before the X window is destroyed. It has meaning only once
  // released is true.
  bool surface_was_gone = false;
};

// Builds an app with a render sub-app around a real X connection. Tests drive it by hand: change
// the main or render world, call app.update(), then read pixels from the X server or inspect
// render-world resources.
class WindowSurfaceAlone : public render_test::RenderAppTest {
 protected:
  Display* display = nullptr;

  void SetUp() override {
    RenderAppTest::SetUp();
    display = shared_display();
    if (display) quorvel_utils::testing::lock_display_for_process();
    if (!display) QUORVEL_SKIP_MISSING() << "no X display (start Xvfb and set DISPLAY)";
    app.add_plugins(quorvel_asset::AssetPlugin{});
    app.add_plugins(render_test::provided_render_plugin());
    app.add_plugins(quorvel_core::FrameCountPlugin{});
    app.init_resource<quorvel_time::Time<>>();
    app.add_plugins(ClearWindowsPlugin{});
    app.init_resource<Outcomes>();
    // One pair of observers serves every request in a test, and both write into Outcomes, so that
    // resource is initialised first.
    app.world().spawn(std::tuple{quorvel_ecs::Observer::make<&on_captured>()});
    app.world().spawn(std::tuple{quorvel_ecs::Observer::make<&on_failed>()});
    render_test::start(app);
  }

  // A camera's view in the render world, drawing to the window (what camera extraction makes).
  Entity spawn_view(Entity window, std::uint32_t width, std::uint32_t height) {
    return spawn_view(camera::NormalizedRenderTarget::window(window), width, height);
  }
  // Spawned straight into the render world, and needed once per test: the view is still there for
  // later updates. Width and height must be the target's physical size, since they set both the
  // camera's target size and the viewport.
  Entity spawn_view(camera::NormalizedRenderTarget target, std::uint32_t width, std::uint32_t height) {
    camera::ExtractedCamera camera{.target = std::move(target),
                                   .viewport = std::nullopt,
                                   .physical_viewport_size = std::nullopt,
                                   .physical_target_size = quorvel_math::UVec2{width, height},
                                   .render_graph = ViewGraph{}.intern(),
                                   .order = 0,
                                   .output_mode = {},
                                   .msaa_writeback = true,
                                   .clear_color = camera::clear_color::ClearColorConfig::none(),
                                   .target_sort_index = 0,
                                   .exposure = camera::camera::DEFAULT_LINEAR_EXPOSURE,
                                   .hdr = false};
    view::ExtractedView extracted;
    extracted.viewport = {0, 0, width, height};
    // Multisampling is off, matching the half pipelines, which are created with no multisample
    // state.
    return render_world().spawn(std::tuple{camera, extracted, camera::CameraMainTextureUsages{}, view::Msaa::Off}).id();
  }

  // Updates until a request outcome arrives (the read-back runs on the async pool).
  const Outcomes& wait_for_outcome() {
    // The reference stays bound to the resource while updates run, so the loop condition sees what
    // the observers add.
    const Outcomes& o = app.world().resource<Outcomes>();
    // Sleeps at most 400 times 5 ms, about two seconds plus the updates themselves. On timeout
    // both lists are still empty, so callers must check the counts before indexing.
    for (int wait = 0; wait < 400 && o.captured.empty() && o.failed.empty(); ++wait) {
      app.update();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return o;
  }

  World& render_world() { return app.require_sub_app(RenderApp{}).world(); }

  // An X window and its entity; the OS window is destroyed when the last handle copy goes.
  Entity open_window(std::uint32_t width, std::uint32_t height, bool primary, std::shared_ptr<Released> released) {
    // Here ::Window is the Xlib id type and plain Window is the engine's component. The leading
    // colons keep the two apart.
    int screen = DefaultScreen(display);
    ::Window xw = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0, 0, 0);
    XMapWindow(display, xw);
    // Waits until the server has processed the create and map requests, so the window exists there
    // before a surface is made for it. False leaves queued events in place.
    XSync(display, False);
    // The deleter below keeps this raw pointer and follows it only when released is given. A
    // window opened with a Released record must therefore lose its last handle while the render
    // world is still alive.
    const WindowSurfaces* surfaces = &render_world().resource<WindowSurfaces>();
    // The entity does not exist until the spawn further down, yet the deleter has to know it. The
    // heap slot solves this: it is created empty, owned by the handle, filled after the spawn and
    // read at release.
    Entity* entity_slot = new Entity();
    Display* d = display;
    // Runs when the last copy of the handle goes, in whichever world that copy lives. It captures
    // plain values and not the fixture, so it does not depend on the fixture's other members
    // during teardown.
    std::shared_ptr<void> owner(entity_slot, [d, xw, surfaces, released](Entity* e) {
      if (released) {
        released->released = true;
        // Recorded before XDestroyWindow. Finding the entity still in the surface map here would
        // mean the OS window was about to go while its surface was in use.
        released->surface_was_gone = !surfaces->surfaces.contains(*e);
      }
      XDestroyWindow(d, xw);
      XSync(d, False);
      delete e;
    });
    Window window;
    window.resolution.set_physical_size(width, height);
    // The local owner and handle are further references to the slot. They end with this function,
    // after which the spawned component keeps the X window alive.
    RawHandleWrapper handle{owner, quorvel_window::raw_handle::XlibWindowHandle{xw, 0},
                            quorvel_window::raw_handle::XlibDisplayHandle{display, screen}};
    auto spawned = app.world().spawn(std::tuple{window, handle});
    if (primary) spawned.insert(std::tuple{PrimaryWindow{}});
    *entity_slot = spawned.id();
    // The only link from an entity back to its X id; resize and wait_for_pixel look it up with
    // at(), which throws for an entity not opened here.
    x_windows[spawned.id()] = xw;
    return spawned.id();
  }

  void resize(Entity e, std::uint32_t width, std::uint32_t height) {
    // X does not accept a zero width or height, so a minimise to 0 x 0 leaves the X window at its
    // previous size and changes only the engine's model.
    if (width && height) XResizeWindow(display, x_windows.at(e), width, height);
    // The server has applied the new size before the model reports it, so the next update
    // configures the surface against a window that already matches.
    XSync(display, False);
    app.world().get_mut<Window>(e)->resolution.set_physical_size(width, height);
  }

  // The colour at (x, y) of the X window, once presentation has brought `expected` there.
  Rgb wait_for_pixel(Entity e, int x, int y, Rgb expected) {
    // Returned unchanged if no image could be read, which shows up in a failure as (-1, -1, -1).
    Rgb got{-1, -1, -1};
    // Presentation reaches the server asynchronously, so the pixel is polled up to 200 times with
    // 5 ms pauses, about one second. On timeout the last colour seen is returned and the caller's
    // comparison reports it.
    for (int attempt = 0; attempt < 200; ++attempt) {
      XSync(display, False);
      // Fetches a single pixel. The window must be mapped and (x, y) must lie inside it, or X
      // raises a BadMatch error; this is why the resize test reads nothing while minimised.
      XImage* image = XGetImage(display, x_windows.at(e), x, y, 1, 1, AllPlanes, ZPixmap);
      if (image) {
        // Reads the pixel as 0xRRGGBB, which assumes a visual with eight bits per channel and red
        // highest: 0xFF00FF gives (255, 0, 255).
        unsigned long p = XGetPixel(image, 0, 0);
        got = {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
        XDestroyImage(image);
      }
      if (got == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return got;
  }

  quorvel_app::App app;
  std::unordered_map<Entity, ::Window, quorvel_ecs::entity::EntityHash> x_windows;
};

TEST_F(WindowSurfaceAlone, FramesReachTheWindowThroughResizeAndMinimise) {
  // Started before the window opens, so warnings from creating the surface count as well as those
  // from resizing it.
  quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
  Entity e = open_window(64, 48, true, nullptr);
  app.update();
  const auto& windows = render_world().resource<ExtractedWindows>();
  const auto& surfaces = render_world().resource<WindowSurfaces>();
  ASSERT_EQ(windows.primary, e);
  ASSERT_TRUE(surfaces.surfaces.contains(e));
  // Copied on purpose. The stored configuration changes with each resize below, and this one
  // remains as the reference for the format.
  const gpu::SurfaceConfiguration first = surfaces.surfaces.at(e).configuration;
  EXPECT_TRUE(first.format == gpu::TextureFormat::Bgra8UnormSrgb || first.format == gpu::TextureFormat::Rgba8UnormSrgb);
  EXPECT_TRUE(first.view_formats.empty());
  EXPECT_EQ(first.desired_maximum_frame_latency, 2u);
  EXPECT_EQ(windows.windows.at(e).swap_chain_texture_format, first.format);
  EXPECT_FALSE(windows.windows.at(e).swap_chain_texture) << "presented and released";
  EXPECT_EQ(wait_for_pixel(e, 10, 10, {0, 255, 0}), (Rgb{0, 255, 0}));

  struct Step {
    const char* what;
    std::uint32_t width, height;  // the window model's size; 0 x 0 while minimised
    // What the surface should be configured to. It differs from the model's size only when
    // minimised, where 0 x 0 is raised to 1 x 1 because a surface cannot be configured with a zero
    // side.
    std::uint32_t configured_width, configured_height;
    gpu::Color clear;
    Rgb expected;
    bool visible;
  };
  // Each step clears to a colour not used by the step before, so a stale frame left on the window
  // cannot satisfy the pixel check.
  const Step steps[] = {
      {"grown", 100, 80, 100, 80, {1, 0, 0, 1}, {255, 0, 0}, true},
      {"shrunk", 40, 30, 40, 30, {0, 0, 1, 1}, {0, 0, 255}, true},
      {"minimised", 0, 0, 1, 1, {1, 1, 1, 1}, {255, 255, 255}, false},
      {"restored", 64, 48, 64, 48, {1, 0, 1, 1}, {255, 0, 255}, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (!step.visible) XUnmapWindow(display, x_windows.at(e));
    if (step.visible) XMapWindow(display, x_windows.at(e));
    resize(e, step.width, step.height);
    render_world().resource<WindowClearColor>().color = step.clear;
    // The first of the three updates picks up the new size. The later ones see no further change,
    // which is what lets size_changed be checked as false below.
    for (int frame = 0; frame < 3; ++frame) app.update();
    const auto& record = windows.windows.at(e);
    EXPECT_EQ(record.physical_width, step.configured_width);
    EXPECT_EQ(record.physical_height, step.configured_height);
    EXPECT_FALSE(record.size_changed) << "only the first extraction after the change reports it";
    const auto& config = surfaces.surfaces.at(e).configuration;
    EXPECT_EQ(config.width, step.configured_width);
    EXPECT_EQ(config.height, step.configured_height);
    EXPECT_EQ(config.format, first.format) << "the format is chosen once";
    if (step.visible) {
      // Probes two pixels in from the bottom right corner, (98, 78) for the 100 x 80 step. That
      // point lies outside the earlier 64 x 48 area, so it shows the clear colour only if the
      // surface really grew.
      EXPECT_EQ(wait_for_pixel(e, int(step.width) - 2, int(step.height) - 2, step.expected), step.expected);
    }
  }
  // Each record at Warn or above becomes a failure of its own, so a resize that works but logs a
  // complaint still fails.
  for (const auto& r : logs->records()) ADD_FAILURE() << r.message;
}

TEST_F(WindowSurfaceAlone, TheOsWindowOutlivesItsSurfaceWhicheverWayItCloses) {
  auto by_event = std::make_shared<Released>();
  auto by_handle = std::make_shared<Released>();
  Entity a = open_window(32, 32, true, by_event);
  Entity b = open_window(48, 32, false, by_handle);
  // Both surfaces must exist before anything closes; otherwise the empty maps checked later would
  // prove nothing.
  for (int frame = 0; frame < 2; ++frame) app.update();
  ASSERT_EQ(render_world().resource<WindowSurfaces>().surfaces.size(), 2u);

  // One window is announced as closing while its entity still holds the handles; the other
  // loses its handles first.
  app.world().get_resource_mut<quorvel_ecs::event::Events<quorvel_window::event::WindowClosing>>()->send({a});
  // Drops only the component's copy of the handle. The X window is expected to go during the next
  // update, once the surface has been removed.
  app.world().entity_mut(b).remove<RawHandleWrapper>();
  app.update();
  const auto& surfaces = render_world().resource<WindowSurfaces>();
  EXPECT_TRUE(surfaces.surfaces.empty());
  EXPECT_TRUE(surfaces.configured_windows.empty());
  EXPECT_TRUE(render_world().resource<ExtractedWindows>().windows.empty());
  EXPECT_TRUE(by_handle->released);
  EXPECT_TRUE(by_handle->surface_was_gone);
  EXPECT_FALSE(by_event->released) << "the entity still holds its handles";

  // Removes the handle that kept the first X window open. Its surface already went in the previous
  // update, so the release must find no entry for it.
  app.world().entity_mut(a).remove<RawHandleWrapper>();
  app.update();
  EXPECT_TRUE(by_event->released);
  EXPECT_TRUE(by_event->surface_was_gone);
  EXPECT_EQ(render_world().resource<ExtractedWindows>().primary, a) << "the primary entity is kept";
}

// Reads a pixel of a captured 8-bit BGRA or RGBA image as (r, g, b).
Rgb image_pixel(const quorvel_image::image::Image& image, std::uint32_t x, std::uint32_t y) {
  // Rows are tightly packed at four bytes per pixel. In a 64-wide image, pixel (10, 20) starts at
  // (20 * 64 + 10) * 4 = 5160.
  const std::size_t at = (std::size_t(y) * image.width() + x) * 4;
  const bool bgra = image.texture_descriptor.format == gpu::TextureFormat::Bgra8UnormSrgb;
  const int c0 = image.data[at], c1 = image.data[at + 1], c2 = image.data[at + 2];
  // BGRA stores blue first, so the outer two bytes are swapped; the alpha byte is not looked at.
  return bgra ? Rgb{c2, c1, c0} : Rgb{c0, c1, c2};
}

TEST_F(WindowSurfaceAlone, AScreenshotOfAWindowHoldsItsPixelsAndIsDrawnBack) {
  Entity e = open_window(64, 48, true, nullptr);
  spawn_view(e, 64, 48);
  app.update();
  EXPECT_EQ(wait_for_pixel(e, 48, 24, {0, 255, 0}), (Rgb{0, 255, 0})) << "the view's own frame";
  EXPECT_EQ(wait_for_pixel(e, 8, 24, {255, 0, 0}), (Rgb{255, 0, 0}));

  // Asked for the primary window and for the same window by entity: one capture.
  Entity request = app.world().spawn(std::tuple{view::window::screenshot::Screenshot::primary_window()}).id();
  // Names the same window through its entity. After one update the first request is marked
  // Capturing and this one has been despawned.
  Entity duplicate = app.world().spawn(std::tuple{view::window::screenshot::Screenshot::window(e)}).id();
  // Blue replaces the green of the first frame, so both the capture and the window prove they hold
  // the new frame and not the old one.
  render_world().resource<WindowClearColor>().color = {0, 0, 1, 1};
  app.update();
  EXPECT_TRUE(app.world().get<view::window::screenshot::Capturing>(request));
  EXPECT_FALSE(app.world().contains_entity(duplicate));
  // The frame went to the capture texture and was drawn back onto the window.
  EXPECT_EQ(wait_for_pixel(e, 48, 24, {0, 0, 255}), (Rgb{0, 0, 255}));
  EXPECT_EQ(wait_for_pixel(e, 8, 24, {255, 0, 0}), (Rgb{255, 0, 0}));

  // Changed after the captured frame and before waiting. The updates in wait_for_outcome draw
  // white, so a read-back taken from a later frame would fail the blue probes.
  render_world().resource<WindowClearColor>().color = {1, 1, 1, 1};
  const Outcomes& outcomes = wait_for_outcome();
  // A fatal check, because the code below indexes the first capture. Exactly one also shows that
  // the duplicate request produced no image.
  ASSERT_EQ(outcomes.captured.size(), 1u);
  EXPECT_TRUE(outcomes.failed.empty());
  const auto& [who, image] = outcomes.captured[0];
  EXPECT_EQ(who, request);
  ASSERT_EQ(image.width(), 64u);
  ASSERT_EQ(image.height(), 48u);
  ASSERT_EQ(image.data.size(), 64u * 48u * 4u);
  struct Probe {
    std::uint32_t x, y;
    Rgb expected;
  };
  // Covers opposite corners and both sides of the colour edge: column 31 is the last red one and
  // column 32 the first blue one.
  const Probe probes[] = {{0, 0, {255, 0, 0}},   {31, 47, {255, 0, 0}}, {32, 0, {0, 0, 255}},
                          {63, 47, {0, 0, 255}}, {10, 20, {255, 0, 0}}, {50, 30, {0, 0, 255}}};
  for (const Probe& p : probes) EXPECT_EQ(image_pixel(image, p.x, p.y), p.expected) << p.x << "," << p.y;
  app.update();
  EXPECT_FALSE(app.world().contains_entity(request)) << "despawned in the First after delivery";
}

TEST_F(WindowSurfaceAlone, AnImageAndAWindowAreCapturedIndependentlyInOneFrame) {
  using quorvel_image::image::Image;
  Entity e = open_window(64, 48, true, nullptr);
  spawn_view(e, 64, 48);
  // An image target 40 pixels wide: its 160-byte rows are padded to 256 in the read-back.
  const auto id = quorvel_asset::id::AssetId<Image>(quorvel_asset::id::Uuid::from_u128(0, 0x5c12ee));
  World& rw = render_world();
  // Inserted only when absent, so an existing resource is not replaced along with the images it
  // holds.
  if (!rw.contains_resource<render_asset::RenderAssets<texture::gpu_image::GpuImage>>())
    rw.insert_resource(render_asset::RenderAssets<texture::gpu_image::GpuImage>{});
  const auto& device = rw.resource<renderer::RenderDevice>();
  texture::gpu_image::GpuImage target;
  target.texture = device.create_texture(
      {"image target",
       {40, 20, 1},
       1,
       1,
       gpu::TextureDimension::D2,
       gpu::TextureFormat::Rgba8UnormSrgb,
       gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::TEXTURE_BINDING | gpu::TextureUsages::COPY_SRC,
       {}});
  target.texture_view = target.texture.create_view();
  target.texture_format = gpu::TextureFormat::Rgba8UnormSrgb;
  target.sampler = device.create_sampler();
  target.size = {40, 20};
  // Placed directly among the prepared GPU images under the id used by the weak handles below. The
  // camera target and the screenshot request both find the texture through that id.
  rw.resource<render_asset::RenderAssets<texture::gpu_image::GpuImage>>().insert(id, std::move(target));
  spawn_view(camera::NormalizedRenderTarget::image(quorvel_asset::Handle<Image>::weak(id)), 40, 20);
  app.update();

  render_world().resource<WindowClearColor>().color = {0, 0, 1, 1};
  // Both requests are spawned before the next update, so they are taken up in the same frame.
  Entity of_image =
      app.world()
          .spawn(std::tuple{view::window::screenshot::Screenshot::image(quorvel_asset::Handle<Image>::weak(id))})
          .id();
  Entity of_window = app.world().spawn(std::tuple{view::window::screenshot::Screenshot::window(e)}).id();
  const Outcomes& outcomes = app.world().resource<Outcomes>();
  // Waits for two outcomes, where wait_for_outcome would stop at the first. The read-backs finish
  // separately and may arrive in different updates. Failures count too, so a failed request ends
  // the wait early.
  for (int wait = 0; wait < 400 && outcomes.captured.size() + outcomes.failed.size() < 2; ++wait) {
    app.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(outcomes.failed.empty());
  ASSERT_EQ(outcomes.captured.size(), 2u);
  struct Expected {
    Entity who;
    std::uint32_t width, height;
    gpu::TextureFormat format;
  };
  const Expected expected[] = {{of_image, 40, 20, gpu::TextureFormat::Rgba8UnormSrgb},
                               {of_window, 64, 48, gpu::TextureFormat::Bgra8UnormSrgb}};
  for (const Expected& x : expected) {
    // Matched by request entity, because captures may be delivered in either order.
    auto it = std::find_if(outcomes.captured.begin(), outcomes.captured.end(),
                           [&](const auto& c) { return c.first == x.who; });
    ASSERT_NE(it, outcomes.captured.end());
    const Image& image = it->second;
    SCOPED_TRACE(x.width);
    ASSERT_EQ(image.width(), x.width);
    ASSERT_EQ(image.height(), x.height);
    EXPECT_EQ(image.texture_descriptor.format, x.format);
    // For the image this is 40 * 20 * 4 = 3200 bytes. Had the padded rows been kept it would be
    // 256 * 20 = 5120, so the size shows that the padding was removed.
    ASSERT_EQ(image.data.size(), std::size_t(x.width) * x.height * 4);
    // Each capture holds its own view's frame: the left half painted red over the blue clear.
    const std::uint32_t half = x.width / 2;
    for (std::uint32_t y : {0u, x.height / 2, x.height - 1}) {
      // Checks the outer columns and the two beside the colour edge: 0, 19, 20 and 39 for the
      // image, and 0, 31, 32 and 63 for the window.
      for (std::uint32_t px : {0u, half - 1, half, x.width - 1}) {
        EXPECT_EQ(image_pixel(image, px, y), px < half ? (Rgb{255, 0, 0}) : (Rgb{0, 0, 255})) << px << "," << y;
      }
    }
  }
}

// The request starts normally, but its target vanishes in the middle of the frame. It must end in
// exactly one ScreenshotFailed carrying a reason, so the requester is not left waiting.
TEST_F(WindowSurfaceAlone, ACaptureNeverCopiedIsReportedAsAFailure) {
  auto& rw = render_world();
  // The main world's views, which extraction copies into the render world.
  auto& manual = app.world().resource<camera::manual_texture_view::ManualTextureViews>();
  render_resource::Texture texture =
      rw.resource<renderer::RenderDevice>().create_texture({"manual",
                                                            {16, 16, 1},
                                                            1,
                                                            1,
                                                            gpu::TextureDimension::D2,
                                                            gpu::TextureFormat::Rgba8UnormSrgb,
                                                            gpu::TextureUsages::RENDER_ATTACHMENT,
                                                            {}});
  // Key 7 is the one the screenshot request names further down. The size and format repeat those
  // the texture was created with.
  manual.views[7] = {texture.create_view(), 16, 16, gpu::TextureFormat::Rgba8UnormSrgb};
  app.require_sub_app(RenderApp{})
      .add_systems(Render{},
                   quorvel_ecs::schedule::config::SystemConfigs(quorvel_ecs::system::make_system<&drop_manual_views>())
                       .in_set(RenderSystemSet(RenderSystemSet::Value::PrepareResources)));
  // Begins after the texture and system are set up, so the records come from handling the request.
  quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
  Entity request = app.world().spawn(std::tuple{view::window::screenshot::Screenshot::texture_view({7})}).id();
  const Outcomes& outcomes = wait_for_outcome();
  EXPECT_TRUE(outcomes.captured.empty());
  ASSERT_EQ(outcomes.failed.size(), 1u);
  EXPECT_EQ(outcomes.failed[0].first, request);
  EXPECT_NE(outcomes.failed[0].second.find("not copied"), std::string::npos) << outcomes.failed[0].second;
  std::vector<std::string> messages = logs->messages();
  // Looks for the exact text anywhere among the captured messages; other warnings in the log do
  // not fail the test.
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "Unknown manual texture view for screenshot, skipping: ManualTextureViewHandle(7)"),
            messages.end());
}

}  // namespace
}  // namespace window_surface_test_local
