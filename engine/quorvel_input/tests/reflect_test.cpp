/*
 * Checks that adding the plugin makes the input types usable through reflection. Each test builds
 * an app, takes the type registry from it and works from there. Lookups go by short name, full
 * path or type id; text is then deserialized into a reflected value and converted to the concrete
 * type. The names and variant orders checked here are the ones that text input relies on.
 */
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

namespace reflect_test_local {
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
    // A name that is not registered gives null, and printing it shows which entry of the list is
    // missing.
    EXPECT_NE(registry->get_with_short_type_path(name), nullptr) << name;
  }
  EXPECT_NE(
      registry->get_with_type_path("quorvel_input::button_input::ButtonInput<quorvel_input::gamepad::GamepadButton>"),
      nullptr);
  const qr::TypeInfo& gamepad = registry->get_with_short_type_path("Gamepad")->type_info();
  ASSERT_NE(gamepad.as_struct(), nullptr);
  // Fields are listed by name in declaration order, so renaming or reordering them fails here.
  EXPECT_EQ(gamepad.as_struct()->field_names(),
            (std::vector<std::string_view>{"vendor_id", "product_id", "digital", "analog"}));
  // ReflectDefault lets a value be created from the registration alone, without naming the C++
  // type. The AxisSettings built that way below must equal a default-constructed one.
  for (std::string_view name : {"ButtonSettings", "AxisSettings", "ButtonAxisSettings", "GamepadSettings"}) {
    EXPECT_TRUE(registry->get_with_short_type_path(name)->contains<qr::ReflectDefault>()) << name;
  }
  qr::Box axis = registry->get_with_short_type_path("AxisSettings")->data<qr::ReflectDefault>()->make_default();
  EXPECT_EQ(*axis->try_as_concrete<quorvel_input::gamepad::AxisSettings>(), quorvel_input::gamepad::AxisSettings());
  const qr::TypeInfo& raw = registry->get_with_short_type_path("RawGamepadEvent")->type_info();
  ASSERT_NE(raw.as_enum(), nullptr);
  // The variants have short names of their own rather than those of the event types they hold, and
  // their order matches the variant's index.
  EXPECT_EQ(raw.as_enum()->variant_names, (std::vector<std::string_view>{"Connection", "Button", "Axis"}));
}

// The registration found by type id tells the deserializer which shape to expect. The result is a
// reflected value, so from_reflect has to turn it into a PanGesture, and that step can fail by
// returning an empty optional.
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

// These types are wrappers around a tag, sometimes with a payload, yet they must read like
// ordinary enums: a bare name such as KeyQ, or a name with its payload in parentheses.
TEST(InputReflection, KeysAndButtonsAreEnumsOfTheirTags) {
  using quorvel_input::gamepad::GamepadButton;
  using quorvel_input::gamepad::GamepadInput;
  using quorvel_input::keyboard::Key;
  using quorvel_input::keyboard::KeyCode;
  using quorvel_input::keyboard::NativeKey;
  using quorvel_input::keyboard::NativeKeyCode;
  using quorvel_input::mouse::MouseButton;
  quorvel_app::App app;
  app.add_plugins(quorvel_input::InputPlugin{});
  auto registry = app.world().resource<AppTypeRegistry>().read();
  // The pointer is never read; it only lets the compiler deduce T, which is why callers pass a
  // typed null.
  auto read = [&]<class T>(std::string_view text, T*) -> std::optional<T> {
    auto reader = notation::Reader::open(text).unwrap();
    auto value = qr::TypedValueDeserializer(*registry->get(qr::type_id<T>()), *registry).deserialize(reader);
    if (value.is_err()) {
      // ADD_FAILURE records the text and the error without stopping the test, so the remaining
      // strings are still tried.
      ADD_FAILURE() << text << ": " << value.error().display_format();
      return std::nullopt;
    }
    return qr::from_reflect<T>(*value.value());
  };
  EXPECT_EQ(read("KeyQ", (KeyCode*)nullptr), KeyCode(KeyCode::KeyQ));
  EXPECT_EQ(read("Unidentified(Xkb(38))", (KeyCode*)nullptr), KeyCode::unidentified(NativeKeyCode::xkb(38)));
  EXPECT_EQ(read("Character(\"q\")", (Key*)nullptr), Key::character("q"));
  // The payload may itself be an enum with a payload, so nesting has to work at both levels, here
  // a native key holding its own string.
  EXPECT_EQ(read("Unidentified(Web(\"Quux\"))", (Key*)nullptr), Key::unidentified(NativeKey::web_key("Quux")));
  EXPECT_EQ(read("Dead(None)", (Key*)nullptr), Key::dead(std::nullopt));
  EXPECT_EQ(read("Middle", (MouseButton*)nullptr), MouseButton(MouseButton::Middle));
  EXPECT_EQ(read("Other(12)", (MouseButton*)nullptr), MouseButton::other_button(12));
  EXPECT_EQ(read("Button(Other(3))", (GamepadInput*)nullptr), GamepadInput(GamepadButton::other_button(3)));

  const qr::EnumInfo& codes = *registry->get(qr::type_id<KeyCode>())->type_info().as_enum();
  // Every key code has to appear as a variant, with Unidentified first, the same order as
  // KeyCode's own indices.
  EXPECT_EQ(codes.variant_names.size(), KeyCode::count);
  EXPECT_EQ(codes.variant_names[0], "Unidentified");
  // A view of a held key moves it to another tag in place.
  KeyCode key = KeyCode::KeyA;
  // The view refers to the local key while the box owns the value being applied, so the new tag
  // must show up in key itself.
  ASSERT_TRUE(qr::reflect_view(&key)->try_apply(*qr::reflect_box(KeyCode(KeyCode::Escape))).is_ok());
  EXPECT_EQ(key, KeyCode(KeyCode::Escape));
}

}  // namespace
}  // namespace reflect_test_local
