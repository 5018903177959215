#pragma once
// quorvel_input::keyboard: physical key codes, logical keys, keyboard events and the key state.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel_input/button_input.hpp"
#include "quorvel_input/entity.hpp"
#include "quorvel_input/keyboard_names.inc"
#include "quorvel_utils/reflect_enums.hpp"

namespace quorvel_input::keyboard {

// The platform's raw code of a key that has no KeyCode variant of its own.
struct NativeKeyCode {
  enum Kind : std::uint8_t { Unidentified, Android, MacOS, Windows, Xkb };
  Kind kind = Unidentified;
  std::uint32_t value = 0;  // u32 for Android and Xkb, u16 for MacOS and Windows

  static constexpr NativeKeyCode unidentified() { return {}; }
  static constexpr NativeKeyCode android(std::uint32_t v) { return {Android, v}; }
  static constexpr NativeKeyCode macos(std::uint16_t v) { return {MacOS, v}; }
  static constexpr NativeKeyCode windows(std::uint16_t v) { return {Windows, v}; }
  static constexpr NativeKeyCode xkb(std::uint32_t v) { return {Xkb, v}; }
  friend constexpr bool operator==(NativeKeyCode, NativeKeyCode) = default;
};

// The physical key, independent of the layout. The variant number is part of the contract.
class KeyCode {
 public:
#define QUORVEL_X(name) name,
  enum Code : std::uint8_t { Unidentified, QUORVEL_INPUT_KEY_CODES(QUORVEL_X) };
#undef QUORVEL_X
  static constexpr std::size_t count = 195;

  constexpr KeyCode(Code code) : code_(code) {}  // NOLINT: variants convert implicitly
  static constexpr KeyCode unidentified(NativeKeyCode native) {
    KeyCode k(Unidentified);
    k.native_ = native;
    return k;
  }
  // The variant at position `index`, or nothing past the last one. `Unidentified` comes
  // back with an unidentified native code.
  static std::optional<KeyCode> from_index(std::size_t index);

  constexpr Code code() const { return code_; }
  constexpr std::size_t index() const { return code_; }
  // Only meaningful for `Unidentified`; other variants carry nothing.
  constexpr NativeKeyCode native() const { return native_; }

  friend constexpr bool operator==(KeyCode, KeyCode) = default;

 private:
  Code code_;
  NativeKeyCode native_{};
  friend struct quorvel_utils::TypePathOf<KeyCode>;
};

// Logical key of a key that has no named variant.
struct NativeKey {
  enum Kind : std::uint8_t { Unidentified, Android, MacOS, Windows, Xkb, Web };
  Kind kind = Unidentified;
  std::uint32_t value = 0;
  std::string web;  // only for Web

  static NativeKey unidentified() { return {}; }
  static NativeKey android(std::uint32_t v) { return {Android, v, {}}; }
  static NativeKey macos(std::uint16_t v) { return {MacOS, v, {}}; }
  static NativeKey windows(std::uint16_t v) { return {Windows, v, {}}; }
  static NativeKey xkb(std::uint32_t v) { return {Xkb, v, {}}; }
  static NativeKey web_key(std::string code) { return {Web, 0, std::move(code)}; }
  friend bool operator==(const NativeKey&, const NativeKey&) = default;
};

// What a key press means under the current layout and modifiers.
class Key {
 public:
#define QUORVEL_X(name) name,
  enum Tag : std::uint16_t { Character, Unidentified, Dead, QUORVEL_INPUT_NAMED_KEYS(QUORVEL_X) };
#undef QUORVEL_X
  static constexpr std::size_t count = 309;

  Key(Tag tag) : tag_(tag) {}  // NOLINT: named variants convert implicitly
  static Key character(std::string text) {
    Key k(Character);
    k.text_ = std::move(text);
    return k;
  }
  static Key unidentified(NativeKey native) {
    Key k(Unidentified);
    k.native_ = std::move(native);
    return k;
  }
  static Key dead(std::optional<char32_t> c) {
    Key k(Dead);
    k.dead_ = c;
    return k;
  }
  // The named (payload-free) variant at `index`, or nothing for the three data variants and
  // past the end.
  static std::optional<Key> named_from_index(std::size_t index);

  Tag tag() const { return tag_; }
  std::size_t index() const { return tag_; }
  const std::string& text() const { return text_; }            // Character
  const NativeKey& native() const { return native_; }          // Unidentified
  std::optional<char32_t> dead_char() const { return dead_; }  // Dead

  friend bool operator==(const Key& a, const Key& b) {
    if (a.tag_ != b.tag_) return false;
    switch (a.tag_) {
      case Character: return a.text_ == b.text_;
      case Unidentified: return a.native_ == b.native_;
      case Dead: return a.dead_ == b.dead_;
      default: return true;
    }
  }

 private:
  Tag tag_;
  std::string text_;
  NativeKey native_;
  std::optional<char32_t> dead_;
  friend struct quorvel_utils::TypePathOf<Key>;
};

// One key going down or up.
struct KeyboardInput {
  KeyCode key_code = KeyCode::Unidentified;
  Key logical_key = Key::Unidentified;
  ButtonState state = ButtonState::Pressed;
  bool repeat = false;
  Entity window;
  friend bool operator==(const KeyboardInput&, const KeyboardInput&) = default;
};

// Sent when the application lost keyboard focus; releases every held key.
struct KeyboardFocusLost {
  friend constexpr bool operator==(KeyboardFocusLost, KeyboardFocusLost) = default;
};

// Variant names as printed.
std::string_view key_code_name(KeyCode::Code code);
std::string_view key_name(Key::Tag tag);
std::string_view native_key_code_name(NativeKeyCode::Kind kind);
std::string_view native_key_name(NativeKey::Kind kind);
std::optional<KeyCode::Code> key_code_from_name(std::string_view name);
std::optional<Key::Tag> key_tag_from_name(std::string_view name);

// Debug forms: "KeyQ", "Unidentified(Xkb(38))", "Unidentified(Unidentified)".
std::string debug_format(NativeKeyCode code);
std::string debug_format(KeyCode code);

// The key state's per-event step: a press presses `key_code`, a release releases it. The
// logical key, the repeat flag and the window do not matter: the state is global.
// The caller marks the state resource changed for every event, and clears the per-update
// sets (without marking) before the first event of an update.
void apply_keyboard_input(ButtonInput<KeyCode>& keys, const KeyboardInput& event);

}  // namespace quorvel_input::keyboard

template <>
struct std::hash<quorvel_input::keyboard::KeyCode> {
  std::size_t operator()(quorvel_input::keyboard::KeyCode k) const noexcept {
    std::uint64_t bits = k.index();
    if (k.code() == quorvel_input::keyboard::KeyCode::Unidentified)
      bits |= (std::uint64_t{k.native().kind} << 8) | (std::uint64_t{k.native().value} << 16);
    return std::hash<std::uint64_t>{}(bits);
  }
};

template <>
struct std::hash<quorvel_input::keyboard::Key> {
  std::size_t operator()(const quorvel_input::keyboard::Key& k) const noexcept;
};

namespace quorvel_input {
using keyboard::KeyboardInput;
using keyboard::KeyCode;
}  // namespace quorvel_input

// The key types reflect as enums: a variant per tag, the payload of the tags that carry one.
template <>
struct quorvel_utils::TypePathOf<quorvel_input::keyboard::NativeKeyCode> {
  using T = quorvel_input::keyboard::NativeKeyCode;
  static std::string make() { return "quorvel_input::keyboard::NativeKeyCode"; }
  static constexpr std::size_t reflect_variant_count = 5;
  static std::string_view reflect_variant_name(std::size_t i) {
    return quorvel_input::keyboard::native_key_code_name(T::Kind(i));
  }
  static std::size_t reflect_variant_index(const T& v) { return v.kind; }
  static T reflect_make_variant(std::size_t i) { return T{T::Kind(i), 0}; }
  static std::uint32_t& value(T& v) { return v.value; }
  static constexpr auto reflect_payloads() {
    return std::tuple{TaggedPayload<1, &value>{}, TaggedPayload<2, &value>{}, TaggedPayload<3, &value>{},
                      TaggedPayload<4, &value>{}};
  }
};
template <>
struct quorvel_utils::TypePathOf<quorvel_input::keyboard::KeyCode> {
  using T = quorvel_input::keyboard::KeyCode;
  static std::string make() { return "quorvel_input::keyboard::KeyCode"; }
  static constexpr std::size_t reflect_variant_count = T::count;
  static std::string_view reflect_variant_name(std::size_t i) { return quorvel_input::keyboard::key_code_name(T::Code(i)); }
  static std::size_t reflect_variant_index(const T& v) { return v.index(); }
  static T reflect_make_variant(std::size_t i) { return T(T::Code(i)); }
  static quorvel_input::keyboard::NativeKeyCode& native(T& v) { return v.native_; }
  static constexpr auto reflect_payloads() { return std::tuple{TaggedPayload<0, &native>{}}; }
};
template <>
struct quorvel_utils::TypePathOf<quorvel_input::keyboard::NativeKey> {
  using T = quorvel_input::keyboard::NativeKey;
  static std::string make() { return "quorvel_input::keyboard::NativeKey"; }
  static constexpr std::size_t reflect_variant_count = 6;
  static std::string_view reflect_variant_name(std::size_t i) {
    return quorvel_input::keyboard::native_key_name(T::Kind(i));
  }
  static std::size_t reflect_variant_index(const T& v) { return v.kind; }
  static T reflect_make_variant(std::size_t i) { return T{T::Kind(i), 0, {}}; }
  static std::uint32_t& value(T& v) { return v.value; }
  static std::string& web(T& v) { return v.web; }
  static constexpr auto reflect_payloads() {
    return std::tuple{TaggedPayload<1, &value>{}, TaggedPayload<2, &value>{}, TaggedPayload<3, &value>{},
                      TaggedPayload<4, &value>{}, TaggedPayload<5, &web>{}};
  }
};
template <>
struct quorvel_utils::TypePathOf<quorvel_input::keyboard::Key> {
  using T = quorvel_input::keyboard::Key;
  static std::string make() { return "quorvel_input::keyboard::Key"; }
  static constexpr std::size_t reflect_variant_count = T::count;
  static std::string_view reflect_variant_name(std::size_t i) { return quorvel_input::keyboard::key_name(T::Tag(i)); }
  static std::size_t reflect_variant_index(const T& v) { return v.index(); }
  static T reflect_make_variant(std::size_t i) { return T(T::Tag(i)); }
  static std::string& text(T& v) { return v.text_; }
  static quorvel_input::keyboard::NativeKey& native(T& v) { return v.native_; }
  static std::optional<char32_t>& dead(T& v) { return v.dead_; }
  static constexpr auto reflect_payloads() {
    return std::tuple{TaggedPayload<0, &text>{}, TaggedPayload<1, &native>{}, TaggedPayload<2, &dead>{}};
  }
};
QUORVEL_REFLECT(quorvel_input::keyboard::KeyboardInput, key_code, logical_key, state, repeat, window);
QUORVEL_REFLECT(quorvel_input::keyboard::KeyboardFocusLost);
