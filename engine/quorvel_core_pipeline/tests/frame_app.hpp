#pragma once
// A windowed application that draws one frame of a 3D camera and a 2D camera over it through
// the whole path: main-world cameras, extraction, phases, the two sub-graphs, tonemapping,
// MSAA writeback, upscaling to the X window's surface and presentation. With no material
// system yet, the 3D camera shows its clear colour and the 2D camera draws one square, a
// `Transparent2d` item of the tests' own drawn by a draw function of their own.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/io/file.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_core_pipeline/blit/blit.hpp"
#include "quorvel_core_pipeline/core_2d/camera_2d.hpp"
#include "quorvel_core_pipeline/core_2d/plugin.hpp"
#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_core_pipeline/core_3d/plugin.hpp"
#include "quorvel_core_pipeline/fullscreen_vertex_shader/fullscreen_vertex_shader.hpp"
#include "quorvel_core_pipeline/msaa_writeback/msaa_writeback.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_core_pipeline/upscaling/upscaling.hpp"
#include "quorvel_core_pipeline/quorvel_core_pipeline.hpp"
#include "quorvel_ecs/observer/runner.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_render/diagnostic.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_render/render_plugin.hpp"
#include "quorvel_render/view.hpp"
#include "quorvel_render/view/window/screenshot.hpp"
#include "quorvel_time/channel.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_window/plugin.hpp"
#include "quorvel_window/raw_handle.hpp"
#include "quorvel_window/window.hpp"
#include "shader/wgsl/parse.hpp"
#include "shader_gpu/shader_gpu.hpp"
// Last: its macros (None, Always, ...) would break the engine headers.
#include <X11/Xlib.h>

namespace frame_app {

using namespace quorvel_render;
using quorvel_core_pipeline::core_2d::Transparent2d;
using quorvel_ecs::Entity;
using quorvel_ecs::World;

// Render world: the square every 2D view draws, in pixels of its target; none when hidden.
struct Square2d {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
  render_phase::DrawFunctionId draw_function{};
  bool hidden = false;
};

inline const char* kSquareShader = R"(
@vertex
fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    let uv = vec2<f32>(f32(i >> 1u), f32(i & 1u)) * 2.0;
    return vec4<f32>(uv * vec2<f32>(2.0, -2.0) + vec2<f32>(-1.0, 1.0), 0.0, 1.0);
}
@fragment
fn fs() -> @location(0) vec4<f32> {
    return vec4<f32>(0.0, 1.0, 0.0, 1.0);
}
)";

// Green over the square, through the 2D transparent pass's colour and depth targets.
class SquareDraw final : public render_phase::Draw<Transparent2d> {
 public:
  render_phase::DrawResult draw(const World& world, render_phase::TrackedRenderPass& pass, Entity view,
                                const Transparent2d&) const override {
    const auto* target = world.get<view::ViewTarget>(view);
    const auto* msaa = world.get<view::Msaa>(view);
    const Square2d& square = *world.get_resource<Square2d>();
    if (!target || !msaa) return {};
    pass.pass().set_pipeline(
        pipeline_for(world.get_resource<renderer::RenderDevice>()->gpu(), target->main_texture_format, msaa->samples()));
    pass.pass().set_scissor_rect(square.x, square.y, square.w, square.h);
    pass.pass().draw(3);
    return {};
  }

 private:
  const gpu::RenderPipeline& pipeline_for(const gpu::Device& device, gpu::TextureFormat format, std::uint32_t samples) const {
    std::lock_guard lock(mutex_);
    auto key = std::pair{int(format), samples};
    if (auto it = pipelines_.find(key); it != pipelines_.end()) return it->second;
    shader_gpu::install_ir_translator();
    auto module = shader_gpu::create_shader_module(device, "square", shader::wgsl::parse(kSquareShader).unwrap());
    gpu::RenderPipelineDescriptor pd;
    pd.label = "square";
    pd.layout = device.create_pipeline_layout({"square", {}, {}});
    pd.vertex = {module, "vs", {}};
    pd.fragment = gpu::FragmentState{module, "fs", {gpu::ColorTargetState{format}}};
    gpu::DepthStencilState depth;
    depth.format = gpu::TextureFormat::Depth32Float;
    depth.depth_write_enabled = false;  // and compare Always, the default
    pd.depth_stencil = depth;
    pd.multisample.count = samples;
    return pipelines_.emplace(key, device.create_render_pipeline(pd)).first->second;
  }
  // Made on first use; views may draw at once.
  mutable std::mutex mutex_;
  mutable std::map<std::pair<int, std::uint32_t>, gpu::RenderPipeline> pipelines_;
};

// Stands in for the time system: takes the render instants so the channel never fills.
inline void drain_render_instants(quorvel_ecs::Res<quorvel_time::TimeReceiver> receiver) {
  while (receiver->try_recv().is_ok()) {
  }
}

inline void queue_squares(quorvel_ecs::Res<Square2d> square,
                          quorvel_ecs::ResMut<render_phase::ViewSortedRenderPhases<Transparent2d>> phases) {
  if (square->hidden) return;
  for (auto& [view, phase] : phases->phases) {
    Transparent2d item;
    item.entity = {view, sync_world::MainEntity{view}};
    item.draw_function = square->draw_function;
    phase.add(item);
  }
}

// The core pipeline and the square.
class FramePlugin final : public quorvel_app::PluginBase<FramePlugin> {
 public:
  void build(quorvel_app::App& app) override {
    app.add_plugins(quorvel_core_pipeline::CorePipelinePlugin{});
    quorvel_app::SubApp& render = app.require_sub_app(RenderApp{});
    render.world().insert_resource(Square2d{});
    render.add_systems(Render{},
                       quorvel_ecs::schedule::config::SystemConfigs(quorvel_ecs::system::make_system<&queue_squares>())
                           .in_set(RenderSystemSet(RenderSystemSet::Value::Queue)));
  }
  void finish(quorvel_app::App& app) override {
    World& rw = app.require_sub_app(RenderApp{}).world();
    auto& functions = rw.resource<render_phase::DrawFunctions<Transparent2d>>();
    rw.resource<Square2d>().draw_function = functions.internal().add(std::make_unique<SquareDraw>());
  }
};

// The primary window's screenshot, once it has come back.
struct Captured {
  std::optional<quorvel_image::image::Image> image;
};
inline void on_captured(quorvel_ecs::Trigger<quorvel_render::view::window::screenshot::ScreenshotCaptured> trigger,
                        quorvel_ecs::ResMut<Captured> captured) {
  captured->image = trigger.event().image;
}

struct Scene {
  Entity window;
  Entity camera_3d;
  Entity camera_2d;
};

// The application around one X window of `width` x `height`.
struct FrameApp {
  std::filesystem::path root;
  std::unique_ptr<quorvel_app::App> app = std::make_unique<quorvel_app::App>();
  Display* display = nullptr;
  ::Window x_window = 0;

  FrameApp(quorvel_render::RenderPlugin render_plugin, Display* d) : display(d) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel_frame_XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) root = pattern;
    quorvel_asset::io::source::AssetSourceBuilders builders;
    builders.default_source = quorvel_asset::io::file::file_source_builder(root.string(), std::nullopt, true);
    app->insert_resource(std::move(builders));
    app->add_plugins(quorvel_asset::AssetPlugin{});
    quorvel_window::WindowPlugin window_plugin;
    window_plugin.primary_window = std::nullopt;
    window_plugin.exit_policy = quorvel_window::ExitPolicy::Never;
    app->add_plugins(std::move(window_plugin));
    app->add_plugins(std::move(render_plugin));
    app->add_plugins(quorvel_core::FrameCountPlugin{});
    app->init_resource<quorvel_time::Time<>>();
    app->add_plugins(FramePlugin{});
    app->add_systems(quorvel_app::main_schedule::First{}, quorvel_ecs::system::make_system<&drain_render_instants>());
  }
  ~FrameApp() {
    app.reset();
    if (!root.empty()) std::filesystem::remove_all(root);
  }
  World& main() { return app->world(); }
  World& rw() { return app->require_sub_app(RenderApp{}).world(); }

  // Takes a screenshot of the primary window and runs frames until it arrives (about 2 s at
  // most); empty when it never does.
  const std::optional<quorvel_image::image::Image>& capture_primary_window() {
    app->init_resource<Captured>();
    main().spawn(std::tuple{quorvel_ecs::Observer::make<&on_captured>()});
    main().spawn(std::tuple{quorvel_render::view::window::screenshot::Screenshot::primary_window()});
    const Captured& captured = main().resource<Captured>();
    for (int wait = 0; wait < 400 && !captured.image; ++wait) {
      app->update();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return captured.image;
  }

  // The labels of the render passes of a frame, from the render diagnostics (switched on
  // here), sorted; empty when no frame's values arrive.
  std::vector<std::string> passes_of_a_frame() {
    namespace diagnostic = quorvel_render::diagnostic;
    if (!rw().contains_resource<diagnostic::DiagnosticsRecorder>()) {
      rw().insert_resource(diagnostic::DiagnosticsRecorder(
          rw().resource<renderer::RenderDevice>(), rw().resource<renderer::RenderQueue>().gpu().get_timestamp_period()));
      rw().insert_resource(diagnostic::RenderDiagnosticsMutex{});
    }
    // Values of frames before the change of settings, or while pipelines were still made,
    // may still be on their way.
    std::optional<diagnostic::FrameDiagnostics> values;
    for (int frame = 0; frame < 8; ++frame) app->update();
    (void)rw().resource<diagnostic::RenderDiagnosticsMutex>().take();
    for (int wait = 0; wait < 200 && !values; ++wait) {
      app->update();
      values = rw().resource<diagnostic::RenderDiagnosticsMutex>().take();
      if (!values) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::vector<std::string> out;
    if (!values) return out;
    const std::string suffix = "/elapsed_cpu";
    for (const auto& v : *values) {
      const std::string& path = v.path.path;
      if (path.size() > suffix.size() && path.ends_with(suffix))
        out.push_back(path.substr(std::string("render/").size(), path.size() - 7 - suffix.size()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The window and the two cameras: the 3D one clears to `clear_3d` (linear, HDR, Reinhard,
  // `msaa`); the 2D one after it on the same target clears to blue and draws the square.
  Scene spawn(std::uint32_t width, std::uint32_t height, quorvel_color::color::LinearRgba clear_3d,
              bool writeback = true, view::Msaa msaa = view::Msaa::Sample4, bool with_2d = true) {
    int screen = DefaultScreen(display);
    x_window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0, 0, 0);
    XMapWindow(display, x_window);
    XSync(display, False);
    Display* disp = display;
    ::Window xw = x_window;
    std::shared_ptr<void> owner(new int(0), [disp, xw](int* p) {
      XDestroyWindow(disp, xw);
      XSync(disp, False);
      delete p;
    });
    quorvel_window::window::Window window;
    window.resolution.set_physical_size(width, height);
    quorvel_window::raw_handle::RawHandleWrapper handle{owner,
                                                        quorvel_window::raw_handle::XlibWindowHandle{x_window, 0},
                                                        quorvel_window::raw_handle::XlibDisplayHandle{display, screen}};
    Scene scene;
    scene.window = main().spawn(std::tuple{window, handle, quorvel_window::window::PrimaryWindow{}}).id();

    camera::Camera c3;
    c3.order = 0;
    c3.hdr = true;
    c3.clear_color = camera::clear_color::ClearColorConfig::custom(clear_3d);
    scene.camera_3d = main()
                          .spawn(std::tuple{quorvel_core_pipeline::core_3d::Camera3d{}, c3, msaa,
                                            quorvel_core_pipeline::tonemapping::Tonemapping::Reinhard})
                          .id();
    if (with_2d) {
      camera::Camera c2;
      c2.order = 1;
      c2.hdr = true;
      c2.msaa_writeback = writeback;
      c2.clear_color = camera::clear_color::ClearColorConfig::custom(quorvel_color::color::LinearRgba{0, 0, 1, 1});
      scene.camera_2d = main().spawn(std::tuple{quorvel_core_pipeline::core_2d::Camera2d{}, c2, msaa}).id();
    }
    rw().resource<Square2d>() = {width / 2, height / 4, width / 4, height / 2, rw().resource<Square2d>().draw_function};
    return scene;
  }
};

}  // namespace frame_app

QUORVEL_TYPE(frame_app::Captured);
QUORVEL_SYSTEM(frame_app::on_captured);
QUORVEL_TYPE(frame_app::Square2d);
QUORVEL_TYPE(frame_app::FramePlugin);
QUORVEL_SYSTEM(frame_app::queue_squares);
QUORVEL_SYSTEM(frame_app::drain_render_instants);
