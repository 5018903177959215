/*
 * Turns keys and key events into readable text. Two tables, built from the same macro lists as the
 * enums, give the names, and the debug_format overloads build on them, the one for KeyEvent
 * calling those for its two keys. Lookups use at(), so a value outside its table throws
 * std::out_of_range.
 */
#include "shell/keyboard.hpp"

#include <array>

#include "quorvel_utils/format.hpp"

namespace shell {
namespace {

// Makes each list entry a string, so a name's index equals its enumerator's value. A list longer
// than the array does not compile; a shorter one leaves empty names at the end.
#define SHELL_X(name) #name,
constexpr std::array<std::string_view, key_code_count> kCodeNames{SHELL_KEY_CODES(SHELL_X)};
constexpr std::array<std::string_view, named_key_count> kNamedNames{SHELL_NAMED_KEYS(SHELL_X)};
#undef SHELL_X

std::string native_code_debug(NativeKeyCode n) {
  // Indexed by Kind, so the order must follow that enum. Kind Xkb with value 38 gives "Xkb(38)".
  static constexpr std::array<const char*, 5> names{"Unidentified", "Android", "MacOS", "Windows", "Xkb"};
  std::string out = names.at(n.kind);
  if (n.kind != NativeKeyCode::Unidentified) out += "(" + std::to_string(n.value) + ")";
  return out;
}

std::string native_key_debug(const NativeKey& n) {
  static constexpr std::array<const char*, 6> names{"Unidentified", "Android", "MacOS", "Windows", "Xkb", "Web"};
  std::string out = names.at(n.kind);
  // A web key is identified by its string instead of a number, so that is what gets printed,
  // quoted by debug_str.
  if (n.kind == NativeKey::Web)
    out += "(" + quorvel_utils::debug_str(n.web) + ")";
  else if (n.kind != NativeKey::Unidentified)
    out += "(" + std::to_string(n.value) + ")";
  return out;
}

}  // namespace

std::string_view key_code_name(KeyCode code) { return kCodeNames.at(static_cast<std::size_t>(code)); }
std::string_view named_key_name(NamedKey key) { return kNamedNames.at(static_cast<std::size_t>(key)); }

std::string debug_format(const PhysicalKey& key) {
  if (key.kind == PhysicalKey::Code) return "Code(" + std::string(key_code_name(key.code)) + ")";
  return "Unidentified(" + native_code_debug(key.native) + ")";
}

std::string debug_format(const Key& key) {
  switch (key.kind) {
    case Key::Named: return "Named(" + std::string(named_key_name(key.named)) + ")";
    case Key::Character: return "Character(" + quorvel_utils::debug_str(key.text) + ")";
    case Key::Unidentified: return "Unidentified(" + native_key_debug(key.native) + ")";
    case Key::Dead:
      return "Dead(" + quorvel_utils::debug_option(key.dead, [](char32_t c) { return quorvel_utils::debug_char(c); }) +
             ")";
  }
  // Reached only when kind holds none of the enumerators.
  return {};
}

std::string debug_format(const KeyEvent& e) {
  return quorvel_utils::DebugStruct("KeyEvent")
      .field("physical_key", debug_format(e.physical_key))
      .field("logical_key", debug_format(e.logical_key))
      .field("text",
             quorvel_utils::debug_option(e.text, [](const std::string& t) { return quorvel_utils::debug_str(t); }))
      .field("location",
             std::array<const char*, 4>{"Standard", "Left", "Right", "Numpad"}.at(static_cast<std::size_t>(e.location)))
      .field("state", e.state == ElementState::Pressed ? "Pressed" : "Released")
      .field("repeat", e.repeat ? "true" : "false")
      .finish();
}

}  // namespace shell
