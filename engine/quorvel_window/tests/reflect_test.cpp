#include <gtest/gtest.h>

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_ecs/world/entity_ref.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_window/event.hpp"
#include "quorvel_window/monitor.hpp"
#include "quorvel_window/plugin.hpp"

namespace {
namespace qr = quorvel_reflect;
using quorvel_ecs::reflect::AppTypeRegistry;

TEST(WindowReflection, ThePluginRegistersTheEventsMonitorAndWindow) {
  quorvel_app::App app;
  app.add_plugins(quorvel_window::WindowPlugin{});
  auto registry = app.world().resource<AppTypeRegistry>().read();
  for (std::string_view name :
       {"WindowEvent", "WindowResized", "RequestRedraw", "WindowCreated", "WindowCloseRequested", "WindowClosing",
        "WindowClosed", "CursorMoved", "CursorEntered", "CursorLeft", "WindowFocused", "WindowOccluded",
        "WindowScaleFactorChanged", "WindowBackendScaleFactorChanged", "FileDragAndDrop", "WindowMoved",
        "WindowThemeChanged", "AppLifecycle", "Monitor", "Window", "PrimaryWindow",
        // held by the types above
        "WindowDestroyed", "Ime", "KeyboardInput", "TouchInput", "MouseWheel", "VideoMode", "CursorOptions",
        "CursorGrabMode", "PresentMode", "WindowMode", "WindowPosition", "WindowResolution", "CompositeAlphaMode",
        "WindowResizeConstraints", "EnabledButtons", "WindowLevel", "WindowTheme", "InternalWindowState",
        "CompassOctant", "Option<WindowTheme>", "(f32, f32)"}) {
    EXPECT_NE(registry->get_with_short_type_path(name), nullptr) << name;
  }
  const qr::TypeRegistration& window = *registry->get(qr::type_id<quorvel_window::Window>());
  EXPECT_EQ(window.type_info().type_path(), "quorvel_window::window::Window");
  EXPECT_EQ(window.type_info().as_struct()->field_len(), 36u);
  EXPECT_EQ(window.type_info().as_struct()->index_of("titlebar_show_buttons"), 35u);

  // Fields are reached by name through the view of a stored window, and written through it.
  quorvel_window::Window w;
  w.title = "Show";
  qr::Box view = window.data<qr::ReflectFromPtr>()->as_reflect(&w);
  auto& fields = static_cast<qr::Struct&>(*view);
  EXPECT_EQ(*fields.field("title")->try_as_concrete<std::string>(), "Show");
  ASSERT_TRUE(fields.field_mut("present_mode")
                  ->try_apply(*qr::reflect_box(quorvel_window::window::PresentMode::Mailbox))
                  .is_ok());
  EXPECT_EQ(w.present_mode, quorvel_window::window::PresentMode::Mailbox);
}

}  // namespace
