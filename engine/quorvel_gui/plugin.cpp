/*
 * Hooks the GUI into the app's schedules and render graph, and defines the systems that open and
 * close a GUI frame. In PreUpdate contexts are created, then sized and fed with input, and then
 * begin_pass opens their frames; end_pass closes them in PostUpdate, so code that builds GUI has
 * to run in between. The render sub-app then extracts the output, prepares it and draws it in a
 * graph node. The pipeline is created in finish rather than in build, and without a render sub-app
 * both skip the drawing side while the GUI itself still runs.
 */
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_gui/quorvel_gui.hpp"
#include "quorvel_gui/render.hpp"
#include "quorvel_input/plugin.hpp"
#include "quorvel_render/camera/camera_driver_node.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/render_resource/shader.hpp"

namespace quorvel_gui {

using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::system::make_system;

// The pretty flag makes no difference to the name. A value cast from outside the enum gives "?".
std::string GuiSet::debug_text(bool) const {
  switch (value_) {
    case Value::InitContexts: return "InitContexts";
    case Value::ProcessInput: return "ProcessInput";
    case Value::BeginPass: return "BeginPass";
    case Value::ProcessOutput: return "ProcessOutput";
  }
  return "?";
}

void update_image_target_sizes(
    ImageTargetQuery targets,
    std::optional<quorvel_ecs::Res<quorvel_asset::Assets<quorvel_image::image::Image>>> images,
    std::optional<quorvel_ecs::Res<quorvel_render::camera::manual_texture_view::ManualTextureViews>> views) {
  for (auto [context, target] : targets) {
    std::optional<std::pair<float, float>> size;
    // Alternative 0 is an image handle and alternative 1 the handle of a manual texture view. A
    // 512 by 256 image gives a display size of 512 by 256.
    if (const auto* handle = std::get_if<0>(&target.target)) {
      if (images) {
        if (const auto* image = (*images)->get(handle->id())) size = {float(image->width()), float(image->height())};
      }
    } else if (views) {
      if (const auto* view = (*views)->get(std::get<1>(target.target))) {
        size = {float(view->width), float(view->height)};
      }
    }
    // When the image is not loaded or the view is not registered, the context keeps its previous
    // size.
    if (size) context->get().set_display_size(size->first, size->second);
  }
}

void begin_pass(quorvel_ecs::Query<GuiContext&> contexts, std::optional<quorvel_ecs::Res<quorvel_time::Time<>>> time,
                std::optional<quorvel_ecs::ResMut<GuiInputCapture>> capture) {
  double dt = time ? (*time)->delta_secs_f64() : 0.0;
  // The negated test catches zero, negative and NaN deltas alike, as well as a missing clock. A
  // clock that stands still therefore still advances the GUI by about 16.7 ms per frame.
  if (!(dt > 0)) dt = 1.0 / 60.0;
  GuiInputCapture now;
  for (auto context : contexts) {
    gui::Context& ctx = context->get();
    // A frame that is still open is carried on, not begun a second time.
    if (!ctx.in_frame()) ctx.begin_frame(dt);
    // The flags are combined over all contexts: one window that wants the keyboard is enough to
    // mark it as taken for the whole app.
    now.keyboard = now.keyboard || ctx.wants_keyboard() || ctx.wants_text_input();
    now.pointer = now.pointer || ctx.wants_pointer();
  }
  // Written only when it changes, so readers see a change when there is one.
  if (!capture) return;
  const GuiInputCapture& was = capture->get();
  if (was.keyboard != now.keyboard || was.pointer != now.pointer) **capture = now;
}

void end_pass(quorvel_ecs::Query<GuiContext&> contexts) {
  for (auto context : contexts) {
    gui::Context& ctx = context->get();
    // A context added after begin_pass has no open frame and is skipped. The result can be
    // discarded because extraction reads it later through last_output().
    if (ctx.in_frame()) (void)ctx.end_frame();
  }
}

void GuiPlugin::build(quorvel_app::App& app) {
  using quorvel_app::main_schedule::PostUpdate;
  using quorvel_app::main_schedule::PreStartup;
  using quorvel_app::main_schedule::PreUpdate;
  // The events read by the input system, so it runs without the plugins that send them.
  app.add_event<quorvel_window::event::WindowEvent>();
  app.add_event<quorvel_input::keyboard::KeyboardInput>();
  app.add_event<quorvel_input::mouse::MouseButtonInput>();
  app.add_event<quorvel_input::mouse::MouseWheel>();
  app.add_event<quorvel_input::touch::TouchInput>();
  app.add_event<quorvel_window::event::CursorMoved>();
  app.add_event<quorvel_window::event::CursorLeft>();
  app.add_event<quorvel_window::event::WindowFocused>();
  app.init_resource<GuiUserTextures>();
  app.init_resource<GuiInputCapture>();

  const GuiSet init(GuiSet::Value::InitContexts), input(GuiSet::Value::ProcessInput), begin(GuiSet::Value::BeginPass),
      output(GuiSet::Value::ProcessOutput);
  app.add_systems(PreStartup{}, SystemConfigs(make_system<&input::init_contexts>()).in_set(init));
  app.add_systems(PreUpdate{}, SystemConfigs(make_system<&input::init_contexts>()).in_set(init));
  // Running after init means a window that has just appeared has its context when its first events
  // are read.
  app.add_systems(PreUpdate{}, SystemConfigs(make_system<&input::process_input>())
                                   .in_set(input)
                                   .after(init)
                                   .after(quorvel_input::InputSystem{}));
  // Sharing the set with process_input makes begin_pass wait for both, so image targets also have
  // their size before their frame opens. No order is declared between the two.
  app.add_systems(PreUpdate{}, SystemConfigs(make_system<&update_image_target_sizes>()).in_set(input).after(init));
  app.add_systems(PreUpdate{}, SystemConfigs(make_system<&begin_pass>()).in_set(begin).after(input));
  app.add_systems(PostUpdate{}, SystemConfigs(make_system<&end_pass>()).in_set(output));

  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  // Without a render sub-app there is nothing to draw with, so everything below is left out.
  if (!render_app) return;
  quorvel_render::render_resource::shader::load_internal_shader(
      app, quorvel_render::render_resource::shader::internal_shader_id(render::GUI_SHADER_HANDLE),
      "engine/quorvel_gui/render.cpp", "gui.wgsl", render::GUI_WGSL);

  quorvel_ecs::World& rw = render_app->world();
  // The extract and prepare systems take these resources as required parameters, so they are
  // inserted empty before those systems can run.
  rw.insert_resource(render::ExtractedGuiFrames{});
  rw.insert_resource(render::GuiRenderTargets{});
  rw.insert_resource(render::SpecializedGuiPipelines{});
  render_app->add_systems(quorvel_render::ExtractSchedule{}, SystemConfigs(make_system<&render::extract_gui_frames>()));
  render_app->add_systems(
      quorvel_render::Render{},
      SystemConfigs(make_system<&render::prepare_gui>())
          .in_set(quorvel_render::RenderSystemSet(quorvel_render::RenderSystemSet::Value::Prepare)));
  // The graph must already be in the render world at this point.
  auto& graph = rw.resource<quorvel_render::render_graph::RenderGraph>();
  graph.add_node(render::GuiPassLabel{}, render::GuiPassNode{});
  const auto driver = quorvel_render::camera::camera_driver_node::CameraDriverLabel{}.intern();
  // The edge makes the GUI draw after the cameras and so on top of them. Without a camera driver
  // the node is still added, only with no such ordering.
  if (graph.get_node_state(driver).is_ok()) graph.add_node_edge(driver, render::GuiPassLabel{}.intern());
}

void GuiPlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render_app) return;
  quorvel_ecs::World& rw = render_app->world();
  // from_world needs the RenderDevice in the render world. A pipeline that is already there is
  // kept, so a second call changes nothing.
  if (!rw.contains_resource<render::GuiPipeline>()) rw.insert_resource(render::GuiPipeline::from_world(rw));
}

}  // namespace quorvel_gui
