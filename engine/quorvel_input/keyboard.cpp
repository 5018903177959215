#include "quorvel_input/keyboard.hpp"

#include <array>
#include <unordered_map>

namespace quorvel_input::keyboard {
namespace {

#define QUORVEL_X(name) #name,
constexpr std::array<std::string_view, KeyCode::count> kKeyCodeNames{"Unidentified",
                                                                     QUORVEL_INPUT_KEY_CODES(QUORVEL_X)};
constexpr std::array<std::string_view, Key::count> kKeyNames{"Character", "Unidentified", "Dead",
                                                             QUORVEL_INPUT_NAMED_KEYS(QUORVEL_X)};
#undef QUORVEL_X

template <std::size_t N>
std::unordered_map<std::string_view, std::size_t> index_names(const std::array<std::string_view, N>& names) {
  std::unordered_map<std::string_view, std::size_t> map;
  for (std::size_t i = 0; i < N; ++i) map.emplace(names[i], i);
  return map;
}

}  // namespace

std::optional<KeyCode> KeyCode::from_index(std::size_t index) {
  if (index >= count) return std::nullopt;
  return KeyCode(static_cast<Code>(index));
}

std::optional<Key> Key::named_from_index(std::size_t index) {
  if (index < 3 || index >= count) return std::nullopt;
  return Key(static_cast<Tag>(index));
}

std::string_view key_code_name(KeyCode::Code code) { return kKeyCodeNames.at(code); }
std::string_view key_name(Key::Tag tag) { return kKeyNames.at(tag); }

std::string_view native_key_code_name(NativeKeyCode::Kind kind) {
  static constexpr std::array<std::string_view, 5> names{"Unidentified", "Android", "MacOS", "Windows", "Xkb"};
  return names.at(kind);
}

std::string_view native_key_name(NativeKey::Kind kind) {
  static constexpr std::array<std::string_view, 6> names{"Unidentified", "Android", "MacOS", "Windows", "Xkb", "Web"};
  return names.at(kind);
}

std::optional<KeyCode::Code> key_code_from_name(std::string_view name) {
  static const auto map = index_names(kKeyCodeNames);
  auto it = map.find(name);
  if (it == map.end()) return std::nullopt;
  return static_cast<KeyCode::Code>(it->second);
}

std::optional<Key::Tag> key_tag_from_name(std::string_view name) {
  static const auto map = index_names(kKeyNames);
  auto it = map.find(name);
  if (it == map.end()) return std::nullopt;
  return static_cast<Key::Tag>(it->second);
}

std::string debug_format(NativeKeyCode code) {
  std::string out(native_key_code_name(code.kind));
  if (code.kind != NativeKeyCode::Unidentified) {
    out += '(';
    out += std::to_string(code.value);
    out += ')';
  }
  return out;
}

std::string debug_format(KeyCode code) {
  std::string out(key_code_name(code.code()));
  if (code.code() == KeyCode::Unidentified) {
    out += '(';
    out += debug_format(code.native());
    out += ')';
  }
  return out;
}

void apply_keyboard_input(ButtonInput<KeyCode>& keys, const KeyboardInput& event) {
  if (event.state == ButtonState::Pressed)
    keys.press(event.key_code);
  else
    keys.release(event.key_code);
}

}  // namespace quorvel_input::keyboard

std::size_t std::hash<quorvel_input::keyboard::Key>::operator()(const quorvel_input::keyboard::Key& k) const noexcept {
  using quorvel_input::keyboard::Key;
  std::size_t h = std::hash<std::size_t>{}(k.index());
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  switch (k.tag()) {
    case Key::Character: mix(std::hash<std::string>{}(k.text())); break;
    case Key::Unidentified:
      mix(k.native().kind);
      mix(k.native().value);
      mix(std::hash<std::string>{}(k.native().web));
      break;
    case Key::Dead: mix(k.dead_char() ? *k.dead_char() + 1u : 0u); break;
    default: break;
  }
  return h;
}
