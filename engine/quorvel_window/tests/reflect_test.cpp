/*
 * These tests check what WindowPlugin puts in the type registry and that the entries work. The
 * first looks types up by short name, then reads and writes a live Window through its reflected
 * view. The second parses text into typed values with read_as and compares them with values built
 * in C++, then walks a combined event through its nested enums. Both take the registry from the
 * app's world after the plugin is added.
 */
#include <gtest/gtest.h>

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_ecs/reflect/component.hpp"
#include "quorvel_ecs/reflect/entity_remap.hpp"
#include "quorvel_ecs/world/entity_ref.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_reflect/serde/de.hpp"
#include "quorvel_window/event.hpp"
#include "quorvel_window/monitor.hpp"
#include "quorvel_window/plugin.hpp"

namespace reflect_test_local {
namespace {
namespace qr = quorvel_reflect;
using quorvel_ecs::reflect::AppTypeRegistry;

TEST(WindowReflection, ThePluginRegistersTheEventsMonitorAndWindow) {
  quorvel_app::App app;
  app.add_plugins(quorvel_window::WindowPlugin{});
  auto registry = app.world().resource<AppTypeRegistry>().read();
  // Lookup is by short path, so generic and tuple types appear in their written form, such as
  // Option<WindowTheme>. The types in the second group must be registered too, since reading a
  // Window or an event needs the types of its fields.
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
  // The count and the last index pin the reflected field list of Window: 36 fields, with
  // titlebar_show_buttons at index 35. A field added to that list has to be counted here.
  EXPECT_EQ(window.type_info().as_struct()->field_len(), 36u);
  EXPECT_EQ(window.type_info().as_struct()->index_of("titlebar_show_buttons"), 35u);

  // Fields are reached by name through the view of a stored window, and written through it.
  quorvel_window::Window w;
  w.title = "Show";
  // The view refers to `w` itself and does not copy it, so the write to present_mode below shows
  // up in `w`, which must outlive the view.
  qr::Box view = window.data<qr::ReflectFromPtr>()->as_reflect(&w);
  auto& fields = static_cast<qr::Struct&>(*view);
  EXPECT_EQ(*fields.field("title")->try_as_concrete<std::string>(), "Show");
  ASSERT_TRUE(fields.field_mut("present_mode")
                  ->try_apply(*qr::reflect_box(quorvel_window::window::PresentMode::Mailbox))
                  .is_ok());
  EXPECT_EQ(w.present_mode, quorvel_window::window::PresentMode::Mailbox);
}

// Reads `text` as a value of T through the plugin's registrations and converts it.
template <class T>
std::optional<T> read_as(const qr::TypeRegistry& registry, std::string_view text) {
  // Both failure paths use ADD_FAILURE and return nothing, because the ASSERT macros need a
  // function returning void. The caller's comparison then fails as well, next to a message that
  // tells why.
  const qr::TypeRegistration* registration = registry.get(qr::type_id<T>());
  if (!registration) {
    ADD_FAILURE() << quorvel_utils::type_path<T>() << " is not registered";
    return std::nullopt;
  }
  // Text the reader cannot open ends in the unwrap, while a value that does not fit T is reported
  // below together with its text.
  auto reader = notation::Reader::open(text).unwrap();
  auto value = qr::TypedValueDeserializer(*registration, registry).deserialize(reader);
  if (value.is_err()) {
    ADD_FAILURE() << text << ": " << value.error().display_format();
    return std::nullopt;
  }
  // Deserializing gives a reflected value, and this last step turns it into a real T, or into
  // nothing if it does not convert.
  return qr::from_reflect<T>(*value.value());
}

TEST(WindowReflection, VariantRecordsReadAsEnums) {
  using namespace quorvel_window::window;
  using namespace quorvel_window::event;
  quorvel_app::App app;
  app.add_plugins(quorvel_window::WindowPlugin{});
  app.register_type<WindowRef>();  // registered by the render targets that hold it
  auto registry = app.world().resource<AppTypeRegistry>().read();
  const quorvel_ecs::Entity e = quorvel_ecs::Entity::from_raw_parts(7, 1);
  EXPECT_EQ(read_as<MonitorSelection>(*registry, "Index(2)"), MonitorSelection{MonitorSelection::Index{2}});
  EXPECT_EQ(read_as<WindowMode>(*registry, "Fullscreen(Primary)"),
            WindowMode{WindowMode::Fullscreen{MonitorSelection{MonitorSelection::Primary{}}}});
  // The fields of At are read by position: -4 goes to x and 9 to y.
  EXPECT_EQ(read_as<WindowPosition>(*registry, "At(-4, 9)"), (WindowPosition{WindowPosition::At{-4, 9}}));
  // Centered{} holds a default MonitorSelection, whose first alternative is Current, so both sides
  // are equal.
  EXPECT_EQ(read_as<WindowPosition>(*registry, "Centered(Current)"), WindowPosition{WindowPosition::Centered{}});
  EXPECT_EQ(read_as<WindowRef>(*registry, "Primary"), WindowRef{});
  // Covers several levels in one value: a variant holding another variant, a plain enum, and an
  // optional inside a nested struct that is written with an explicit Some.
  auto window = read_as<Window>(*registry,
                                "(title: \"Show\", mode: BorderlessFullscreen(Index(1)), present_mode: Mailbox,"
                                " internal: (drag_resize_request: Some(SouthWest)))");
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->title, "Show");
  EXPECT_EQ(window->mode, (WindowMode{WindowMode::BorderlessFullscreen{MonitorSelection{MonitorSelection::Index{1}}}}));
  EXPECT_EQ(window->present_mode, PresentMode::Mailbox);
  EXPECT_EQ(window->internal.drag_resize_request, CompassOctant::SouthWest);
  EXPECT_EQ(window->resolution, WindowResolution{});  // what the text leaves out keeps its default

  // The combined event holds each event whole.
  const qr::EnumInfo& events = *registry->get(qr::type_id<WindowEvent>())->type_info().as_enum();
  // Variant positions are pinned as well as the count: 26 variants, so KeyboardInput at 25 is the
  // last, and CursorMoved sits at 3.
  EXPECT_EQ(events.variant_names.size(), 26u);
  EXPECT_EQ(events.variant_names[25], "KeyboardInput");
  EXPECT_EQ(events.variants[3].as_tuple()->fields[0].ty.path(), "quorvel_window::event::CursorMoved");
  // There are two enum layers here. The outer variant names the event type and holds the event as
  // its field 0, and that event is itself an enum whose variant carries the window entity under a
  // name.
  qr::Box event = qr::reflect_box(WindowEvent{FileDragAndDrop{FileDragAndDrop::HoveredFileCanceled{e}}});
  auto& outer = static_cast<const qr::Enum&>(*event);
  EXPECT_EQ(outer.variant_name(), "FileDragAndDrop");
  auto& inner = static_cast<const qr::Enum&>(*outer.field_at(0));
  EXPECT_EQ(inner.variant_name(), "HoveredFileCanceled");
  EXPECT_EQ(*inner.field("window")->try_as_concrete<quorvel_ecs::Entity>(), e);

  for (qr::TypeId id : {qr::type_id<Window>(), qr::type_id<PrimaryWindow>(),
                        qr::type_id<quorvel_window::monitor::Monitor>()}) {
    EXPECT_TRUE(registry->get(id)->contains<quorvel_ecs::reflect::ReflectedComponentOps>());
  }
  // A Window can hold an entity through MonitorSelection::Entity inside its mode or position, so
  // remapping entity ids has to reach into it.
  EXPECT_TRUE(registry->get(qr::type_id<Window>())->contains<quorvel_ecs::reflect::EntityRefRemapOps>());
}

}  // namespace
}  // namespace reflect_test_local
