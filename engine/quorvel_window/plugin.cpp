/*
 * Turns the plugin's public fields into app setup. build() adds the event types, spawns the
 * primary window entity if one is configured, installs the systems that the exit and close
 * settings ask for, and registers types for reflection. The fields are read only while build()
 * runs, so changing them afterwards does not alter the systems already added.
 */
#include "quorvel_window/plugin.hpp"

#include "quorvel_a11y/a11y.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_window/event.hpp"
#include "quorvel_window/monitor.hpp"
#include "quorvel_window/raw_handle.hpp"
#include "quorvel_window/system.hpp"

// The exit systems are templates over the exit event; with the application's they carry
// their plain names.
QUORVEL_SYSTEM_AS(quorvel_window::system::exit_on_all_closed<quorvel_app::AppExit>,
                  "quorvel_window::system::exit_on_all_closed");
QUORVEL_SYSTEM_AS(quorvel_window::system::exit_on_primary_closed<quorvel_app::AppExit>,
                  "quorvel_window::system::exit_on_primary_closed");

namespace quorvel_window {

namespace {
// A window's mode and position may name a monitor entity, which a scene copy remaps.
void window_type_data(quorvel_reflect::TypeRegistry& registry) {
  using quorvel_ecs::reflect::component::component_ops;
  registry.register_type_data<Window>(component_ops<Window>());
  // A second set of type data on Window, beside the component operations: this one lets entity
  // references inside the component be rewritten when a scene is copied.
  registry.register_type_data<Window>(quorvel_ecs::reflect::component::entity_ref_remap_ops());
  registry.register_type_data<PrimaryWindow>(component_ops<PrimaryWindow>());
  registry.register_type_data<monitor::Monitor>(component_ops<monitor::Monitor>());
}
}  // namespace

void WindowPlugin::build(quorvel_app::App& app) {
  using namespace event;
  app.add_event<WindowEvent>()
      .add_event<WindowResized>()
      .add_event<WindowCreated>()
      .add_event<WindowClosing>()
      .add_event<WindowClosed>()
      .add_event<WindowCloseRequested>()
      .add_event<WindowDestroyed>()
      .add_event<RequestRedraw>()
      .add_event<CursorMoved>()
      .add_event<CursorEntered>()
      .add_event<CursorLeft>()
      .add_event<Ime>()
      .add_event<WindowFocused>()
      .add_event<WindowOccluded>()
      .add_event<WindowScaleFactorChanged>()
      .add_event<WindowBackendScaleFactorChanged>()
      .add_event<FileDragAndDrop>()
      .add_event<WindowMoved>()
      .add_event<WindowThemeChanged>()
      .add_event<AppLifecycle>();

  // With no primary window configured, nothing is spawned and the accessibility focus keeps its
  // current entity.
  if (primary_window) {
    // The configured Window is copied into the entity, so the plugin's own value stays as it was.
    auto entity = app.world().spawn(std::tuple{*primary_window});
    // The holder starts with an empty slot, so load() returns nullopt until store() has been
    // called with the OS window's handles.
    entity.insert(std::tuple{PrimaryWindow{}, raw_handle::RawHandleWrapperHolder{}});
    // Only an existing focus follows the new window; without the accessibility plugin there is none.
    if (auto* focus = app.world().get_resource_mut<quorvel_a11y::Focus>()) focus->entity = entity.id();
  }

  using quorvel_ecs::system::make_system;
  // At most one exit system is installed; with Never, closing windows does not end the app through
  // this plugin.
  switch (exit_policy) {
    case ExitPolicy::OnPrimaryWindowClosed:
      app.add_systems(quorvel_app::PostUpdate{}, make_system<&system::exit_on_primary_closed<quorvel_app::AppExit>>());
      break;
    case ExitPolicy::OnAllWindowsClosed:
      app.add_systems(quorvel_app::PostUpdate{}, make_system<&system::exit_on_all_closed<quorvel_app::AppExit>>());
      break;
    case ExitPolicy::Never: break;
  }
  // Closing takes two runs of this system: a request marks the window with ClosingWindow, and a
  // later run despawns it. When the flag is false, requests still arrive as events, but the
  // application has to act on them itself.
  if (close_on_request) app.add_systems(quorvel_app::Update{}, make_system<&system::close_when_requested>());

  // The combined event brings the events it holds; the focus loss never travels in it.
  app.register_type<WindowEvent>().register_type<quorvel_input::keyboard::KeyboardFocusLost>();
  // WindowClosing and WindowClosed need their own entries here because WindowEvent does not hold
  // them. Ime and WindowDestroyed have none, as they come in with the combined event.
  app.register_type<WindowResized>()
      .register_type<RequestRedraw>()
      .register_type<WindowCreated>()
      .register_type<WindowCloseRequested>()
      .register_type<WindowClosing>()
      .register_type<WindowClosed>()
      .register_type<CursorMoved>()
      .register_type<CursorEntered>()
      .register_type<CursorLeft>()
      .register_type<WindowFocused>()
      .register_type<WindowOccluded>()
      .register_type<WindowScaleFactorChanged>()
      .register_type<WindowBackendScaleFactorChanged>()
      .register_type<FileDragAndDrop>()
      .register_type<WindowMoved>()
      .register_type<WindowThemeChanged>()
      .register_type<AppLifecycle>()
      .register_type<monitor::Monitor>()
      .register_type<Window>()
      .register_type<PrimaryWindow>()
      .register_type_with(&window_type_data);
}

}  // namespace quorvel_window
