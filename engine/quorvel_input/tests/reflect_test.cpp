#include <gtest/gtest.h>

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_ecs/world/entity_ref.hpp"
#include "quorvel_input/gamepad.hpp"
#include "quorvel_input/gestures.hpp"
#include "quorvel_input/keyboard.hpp"
#include "quorvel_input/mouse.hpp"
#include "quorvel_input/plugin.hpp"
#include "quorvel_input/touch.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_reflect/serde/de.hpp"

namespace {
namespace qr = quorvel_reflect;
using quorvel_ecs::reflect::AppTypeRegistry;

TEST(InputReflection, ThePluginRegistersItsTypesAndWhatTheyHold) {
  quorvel_app::App app;
  app.add_plugins(quorvel_input::InputPlugin{});
  auto registry = app.world().resource<AppTypeRegistry>().read();
  for (std::string_view name :
       {"ButtonState", "KeyboardInput", "MouseButtonInput", "PinchGesture", "RotationGesture", "DoubleTapGesture",
        "PanGesture", "TouchInput", "RawGamepadEvent", "RawGamepadAxisChangedEvent", "RawGamepadButtonChangedEvent",
        "Gamepad", "GamepadConnectionEvent", "GamepadButtonChangedEvent", "GamepadAxisChangedEvent",
        "GamepadButtonStateChangedEvent", "GamepadConnection", "GamepadSettings", "GamepadAxis", "GamepadButton",
        "GamepadInput", "AccumulatedMouseMotion", "AccumulatedMouseScroll",
        // held by the types above
        "KeyCode", "Key", "MouseButton", "TouchPhase", "ForceTouch", "Entity", "Vec2", "ButtonInput<GamepadButton>",
        "Axis<GamepadInput>", "ButtonSettings", "AxisSettings", "ButtonAxisSettings", "MouseScrollUnit"}) {
    EXPECT_NE(registry->get_with_short_type_path(name), nullptr) << name;
  }
  EXPECT_NE(
      registry->get_with_type_path("quorvel_input::button_input::ButtonInput<quorvel_input::gamepad::GamepadButton>"),
      nullptr);
  const qr::TypeInfo& gamepad = registry->get_with_short_type_path("Gamepad")->type_info();
  ASSERT_NE(gamepad.as_struct(), nullptr);
  EXPECT_EQ(gamepad.as_struct()->field_names(),
            (std::vector<std::string_view>{"vendor_id", "product_id", "digital", "analog"}));
  for (std::string_view name : {"ButtonSettings", "AxisSettings", "ButtonAxisSettings", "GamepadSettings"}) {
    EXPECT_TRUE(registry->get_with_short_type_path(name)->contains<qr::ReflectDefault>()) << name;
  }
  qr::Box axis = registry->get_with_short_type_path("AxisSettings")->data<qr::ReflectDefault>()->make_default();
  EXPECT_EQ(*axis->try_as_concrete<quorvel_input::gamepad::AxisSettings>(), quorvel_input::gamepad::AxisSettings());
  const qr::TypeInfo& raw = registry->get_with_short_type_path("RawGamepadEvent")->type_info();
  ASSERT_NE(raw.as_enum(), nullptr);
  EXPECT_EQ(raw.as_enum()->variant_names, (std::vector<std::string_view>{"Connection", "Button", "Axis"}));
}

TEST(InputReflection, EventsReadFromNotation) {
  quorvel_app::App app;
  app.add_plugins(quorvel_input::InputPlugin{});
  auto registry = app.world().resource<AppTypeRegistry>().read();
  const qr::TypeRegistration& r = *registry->get(qr::type_id<quorvel_input::gestures::PanGesture>());
  auto reader = notation::Reader::open("(value: (1.5, -2.0))").unwrap();
  auto value = qr::TypedValueDeserializer(r, *registry).deserialize(reader);
  ASSERT_TRUE(value.is_ok()) << value.error().display_format();
  auto pan = qr::from_reflect<quorvel_input::gestures::PanGesture>(*value.value());
  ASSERT_TRUE(pan.has_value());
  EXPECT_EQ(pan->value, (quorvel_math::Vec2{1.5f, -2.0f}));
}

}  // namespace
