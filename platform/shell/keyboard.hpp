/*
 * Defines the plain values that describe a key event. A KeyEvent pairs a PhysicalKey, the position
 * pressed, with a Key, its meaning under the layout. Both are tagged records: `kind` says which
 * field counts, and the static makers fill that field and leave the others at their defaults.
 * Equality compares all fields, so a leftover value in an unused one makes two otherwise equal
 * keys differ.
 */
#pragma once
// Keys as the shell reports them: physical key codes, logical keys under the layout.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/key_names.inc"

namespace shell {

enum class ElementState : std::uint8_t { Pressed, Released };

// Physical key positions, named after the key on a US layout.
#define SHELL_X(name) name,
enum class KeyCode : std::uint8_t { SHELL_KEY_CODES(SHELL_X) };
// Logical keys that are not text.
enum class NamedKey : std::uint16_t { SHELL_NAMED_KEYS(SHELL_X) };
#undef SHELL_X
// These counts size the name tables, so they must match the lengths of the two lists. 194 codes
// fit the 8 bits of KeyCode, while 306 named keys need the 16 of NamedKey.
inline constexpr std::size_t key_code_count = 194;
inline constexpr std::size_t named_key_count = 306;

struct NativeKeyCode {
  enum Kind : std::uint8_t { Unidentified, Android, MacOS, Windows, Xkb };
  Kind kind = Unidentified;
  std::uint32_t value = 0;
  friend constexpr bool operator==(NativeKeyCode, NativeKeyCode) = default;
};

struct PhysicalKey {
  enum Kind : std::uint8_t { Code, Unidentified };
  Kind kind = Unidentified;
  KeyCode code{};        // Code
  NativeKeyCode native;  // Unidentified

  static constexpr PhysicalKey of(KeyCode c) { return {Code, c, {}}; }
  static constexpr PhysicalKey unidentified(NativeKeyCode n) { return {Unidentified, {}, n}; }
  friend constexpr bool operator==(PhysicalKey, PhysicalKey) = default;
};

// `web` belongs to kind Web and `value` to the other identified kinds.
struct NativeKey {
  enum Kind : std::uint8_t { Unidentified, Android, MacOS, Windows, Xkb, Web };
  Kind kind = Unidentified;
  std::uint32_t value = 0;
  std::string web;
  friend bool operator==(const NativeKey&, const NativeKey&) = default;
};

struct Key {
  enum Kind : std::uint8_t { Named, Character, Unidentified, Dead };
  Kind kind = Unidentified;
  NamedKey named{};              // Named
  std::string text;              // Character
  NativeKey native;              // Unidentified
  // Empty when the accent the dead key would add is not known.
  std::optional<char32_t> dead;  // Dead

  static Key of(NamedKey n) { return {Named, n, {}, {}, {}}; }
  static Key character(std::string t) { return {Character, {}, std::move(t), {}, {}}; }
  static Key unidentified(NativeKey n) { return {Unidentified, {}, {}, std::move(n), {}}; }
  static Key dead_key(std::optional<char32_t> c) { return {Dead, {}, {}, {}, c}; }
  friend bool operator==(const Key&, const Key&) = default;
};

enum class KeyLocation : std::uint8_t { Standard, Left, Right, Numpad };

struct ModifiersState {
  // One bit each, so held modifiers combine by OR: SHIFT with ALT is 1 + 4 = 5.
  static constexpr std::uint8_t SHIFT = 1, CONTROL = 2, ALT = 4, SUPER = 8;
  std::uint8_t bits = 0;
  friend constexpr bool operator==(ModifiersState, ModifiersState) = default;
};

struct KeyEvent {
  PhysicalKey physical_key;
  Key logical_key;
  std::optional<std::string> text;  // what a press types, if anything
  KeyLocation location = KeyLocation::Standard;
  ElementState state = ElementState::Pressed;
  bool repeat = false;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

std::string_view key_code_name(KeyCode code);
std::string_view named_key_name(NamedKey key);
std::string debug_format(const PhysicalKey& key);
std::string debug_format(const Key& key);
std::string debug_format(const KeyEvent& event);

}  // namespace shell
