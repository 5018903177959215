#include "shell/sdl_keys.hpp"

#include <SDL2/SDL.h>

#include <array>
#include <unordered_map>

namespace shell::sdl {
namespace {

using K = KeyCode;
using N = NamedKey;

const std::array<std::optional<KeyCode>, SDL_NUM_SCANCODES>& scancode_table() {
  static const auto table = [] {
    std::array<std::optional<KeyCode>, SDL_NUM_SCANCODES> t{};
    for (int i = 0; i < 26; ++i) t[SDL_SCANCODE_A + i] = static_cast<K>(static_cast<int>(K::KeyA) + i);
    // SDL numbers 1..9 then 0; the key codes run 0..9.
    for (int i = 0; i < 9; ++i) t[SDL_SCANCODE_1 + i] = static_cast<K>(static_cast<int>(K::Digit1) + i);
    t[SDL_SCANCODE_0] = K::Digit0;
    for (int i = 0; i < 12; ++i) t[SDL_SCANCODE_F1 + i] = static_cast<K>(static_cast<int>(K::F1) + i);
    for (int i = 0; i < 12; ++i) t[SDL_SCANCODE_F13 + i] = static_cast<K>(static_cast<int>(K::F13) + i);
    for (int i = 0; i < 9; ++i) t[SDL_SCANCODE_KP_1 + i] = static_cast<K>(static_cast<int>(K::Numpad1) + i);
    t[SDL_SCANCODE_KP_0] = K::Numpad0;
    const std::pair<SDL_Scancode, KeyCode> pairs[] = {
        {SDL_SCANCODE_RETURN, K::Enter},
        {SDL_SCANCODE_ESCAPE, K::Escape},
        {SDL_SCANCODE_BACKSPACE, K::Backspace},
        {SDL_SCANCODE_TAB, K::Tab},
        {SDL_SCANCODE_SPACE, K::Space},
        {SDL_SCANCODE_MINUS, K::Minus},
        {SDL_SCANCODE_EQUALS, K::Equal},
        {SDL_SCANCODE_LEFTBRACKET, K::BracketLeft},
        {SDL_SCANCODE_RIGHTBRACKET, K::BracketRight},
        {SDL_SCANCODE_BACKSLASH, K::Backslash},
        {SDL_SCANCODE_NONUSHASH, K::Backslash},
        {SDL_SCANCODE_SEMICOLON, K::Semicolon},
        {SDL_SCANCODE_APOSTROPHE, K::Quote},
        {SDL_SCANCODE_GRAVE, K::Backquote},
        {SDL_SCANCODE_COMMA, K::Comma},
        {SDL_SCANCODE_PERIOD, K::Period},
        {SDL_SCANCODE_SLASH, K::Slash},
        {SDL_SCANCODE_CAPSLOCK, K::CapsLock},
        {SDL_SCANCODE_PRINTSCREEN, K::PrintScreen},
        {SDL_SCANCODE_SCROLLLOCK, K::ScrollLock},
        {SDL_SCANCODE_PAUSE, K::Pause},
        {SDL_SCANCODE_INSERT, K::Insert},
        {SDL_SCANCODE_HOME, K::Home},
        {SDL_SCANCODE_PAGEUP, K::PageUp},
        {SDL_SCANCODE_DELETE, K::Delete},
        {SDL_SCANCODE_END, K::End},
        {SDL_SCANCODE_PAGEDOWN, K::PageDown},
        {SDL_SCANCODE_RIGHT, K::ArrowRight},
        {SDL_SCANCODE_LEFT, K::ArrowLeft},
        {SDL_SCANCODE_DOWN, K::ArrowDown},
        {SDL_SCANCODE_UP, K::ArrowUp},
        {SDL_SCANCODE_NUMLOCKCLEAR, K::NumLock},
        {SDL_SCANCODE_KP_DIVIDE, K::NumpadDivide},
        {SDL_SCANCODE_KP_MULTIPLY, K::NumpadMultiply},
        {SDL_SCANCODE_KP_MINUS, K::NumpadSubtract},
        {SDL_SCANCODE_KP_PLUS, K::NumpadAdd},
        {SDL_SCANCODE_KP_ENTER, K::NumpadEnter},
        {SDL_SCANCODE_KP_PERIOD, K::NumpadDecimal},
        {SDL_SCANCODE_NONUSBACKSLASH, K::IntlBackslash},
        {SDL_SCANCODE_APPLICATION, K::ContextMenu},
        {SDL_SCANCODE_MENU, K::ContextMenu},
        {SDL_SCANCODE_POWER, K::Power},
        {SDL_SCANCODE_KP_EQUALS, K::NumpadEqual},
        {SDL_SCANCODE_HELP, K::Help},
        {SDL_SCANCODE_SELECT, K::Select},
        {SDL_SCANCODE_STOP, K::BrowserStop},
        {SDL_SCANCODE_AGAIN, K::Again},
        {SDL_SCANCODE_UNDO, K::Undo},
        {SDL_SCANCODE_CUT, K::Cut},
        {SDL_SCANCODE_COPY, K::Copy},
        {SDL_SCANCODE_PASTE, K::Paste},
        {SDL_SCANCODE_FIND, K::Find},
        {SDL_SCANCODE_MUTE, K::AudioVolumeMute},
        {SDL_SCANCODE_VOLUMEUP, K::AudioVolumeUp},
        {SDL_SCANCODE_VOLUMEDOWN, K::AudioVolumeDown},
        {SDL_SCANCODE_KP_COMMA, K::NumpadComma},
        {SDL_SCANCODE_INTERNATIONAL1, K::IntlRo},
        {SDL_SCANCODE_INTERNATIONAL2, K::KanaMode},
        {SDL_SCANCODE_INTERNATIONAL3, K::IntlYen},
        {SDL_SCANCODE_INTERNATIONAL4, K::Convert},
        {SDL_SCANCODE_INTERNATIONAL5, K::NonConvert},
        {SDL_SCANCODE_LANG1, K::Lang1},
        {SDL_SCANCODE_LANG2, K::Lang2},
        {SDL_SCANCODE_LANG3, K::Lang3},
        {SDL_SCANCODE_LANG4, K::Lang4},
        {SDL_SCANCODE_LANG5, K::Lang5},
        {SDL_SCANCODE_CANCEL, K::Abort},
        {SDL_SCANCODE_KP_LEFTPAREN, K::NumpadParenLeft},
        {SDL_SCANCODE_KP_RIGHTPAREN, K::NumpadParenRight},
        {SDL_SCANCODE_KP_BACKSPACE, K::NumpadBackspace},
        {SDL_SCANCODE_KP_HASH, K::NumpadHash},
        {SDL_SCANCODE_KP_MEMSTORE, K::NumpadMemoryStore},
        {SDL_SCANCODE_KP_MEMRECALL, K::NumpadMemoryRecall},
        {SDL_SCANCODE_KP_MEMCLEAR, K::NumpadMemoryClear},
        {SDL_SCANCODE_KP_MEMADD, K::NumpadMemoryAdd},
        {SDL_SCANCODE_KP_MEMSUBTRACT, K::NumpadMemorySubtract},
        {SDL_SCANCODE_KP_CLEAR, K::NumpadClear},
        {SDL_SCANCODE_KP_CLEARENTRY, K::NumpadClearEntry},
        {SDL_SCANCODE_LCTRL, K::ControlLeft},
        {SDL_SCANCODE_LSHIFT, K::ShiftLeft},
        {SDL_SCANCODE_LALT, K::AltLeft},
        {SDL_SCANCODE_LGUI, K::SuperLeft},
        {SDL_SCANCODE_RCTRL, K::ControlRight},
        {SDL_SCANCODE_RSHIFT, K::ShiftRight},
        {SDL_SCANCODE_RALT, K::AltRight},
        {SDL_SCANCODE_RGUI, K::SuperRight},
        {SDL_SCANCODE_AUDIONEXT, K::MediaTrackNext},
        {SDL_SCANCODE_AUDIOPREV, K::MediaTrackPrevious},
        {SDL_SCANCODE_AUDIOSTOP, K::MediaStop},
        {SDL_SCANCODE_AUDIOPLAY, K::MediaPlayPause},
        {SDL_SCANCODE_AUDIOMUTE, K::AudioVolumeMute},
        {SDL_SCANCODE_MEDIASELECT, K::MediaSelect},
        {SDL_SCANCODE_MAIL, K::LaunchMail},
        {SDL_SCANCODE_CALCULATOR, K::LaunchApp2},
        {SDL_SCANCODE_COMPUTER, K::LaunchApp1},
        {SDL_SCANCODE_AC_SEARCH, K::BrowserSearch},
        {SDL_SCANCODE_AC_HOME, K::BrowserHome},
        {SDL_SCANCODE_AC_BACK, K::BrowserBack},
        {SDL_SCANCODE_AC_FORWARD, K::BrowserForward},
        {SDL_SCANCODE_AC_STOP, K::BrowserStop},
        {SDL_SCANCODE_AC_REFRESH, K::BrowserRefresh},
        {SDL_SCANCODE_AC_BOOKMARKS, K::BrowserFavorites},
        {SDL_SCANCODE_EJECT, K::Eject},
        {SDL_SCANCODE_SLEEP, K::Sleep},
    };
    for (auto [sc, code] : pairs) t[sc] = code;
    return t;
  }();
  return table;
}

const std::unordered_map<int, NamedKey>& keycode_table() {
  static const auto table = [] {
    std::unordered_map<int, NamedKey> t;
    for (int i = 0; i < 12; ++i) t[SDLK_F1 + i] = static_cast<N>(static_cast<int>(N::F1) + i);
    for (int i = 0; i < 12; ++i) t[SDLK_F13 + i] = static_cast<N>(static_cast<int>(N::F13) + i);
    const std::pair<SDL_Keycode, NamedKey> pairs[] = {
        {SDLK_RETURN, N::Enter},
        {SDLK_RETURN2, N::Enter},
        {SDLK_KP_ENTER, N::Enter},
        {SDLK_ESCAPE, N::Escape},
        {SDLK_BACKSPACE, N::Backspace},
        {SDLK_TAB, N::Tab},
        {SDLK_SPACE, N::Space},
        {SDLK_DELETE, N::Delete},
        {SDLK_CAPSLOCK, N::CapsLock},
        {SDLK_PRINTSCREEN, N::PrintScreen},
        {SDLK_SCROLLLOCK, N::ScrollLock},
        {SDLK_PAUSE, N::Pause},
        {SDLK_INSERT, N::Insert},
        {SDLK_HOME, N::Home},
        {SDLK_PAGEUP, N::PageUp},
        {SDLK_END, N::End},
        {SDLK_PAGEDOWN, N::PageDown},
        {SDLK_RIGHT, N::ArrowRight},
        {SDLK_LEFT, N::ArrowLeft},
        {SDLK_DOWN, N::ArrowDown},
        {SDLK_UP, N::ArrowUp},
        {SDLK_NUMLOCKCLEAR, N::NumLock},
        {SDLK_APPLICATION, N::ContextMenu},
        {SDLK_MENU, N::ContextMenu},
        {SDLK_POWER, N::Power},
        {SDLK_EXECUTE, N::Execute},
        {SDLK_HELP, N::Help},
        {SDLK_SELECT, N::Select},
        {SDLK_STOP, N::MediaStop},
        {SDLK_AGAIN, N::Again},
        {SDLK_UNDO, N::Undo},
        {SDLK_CUT, N::Cut},
        {SDLK_COPY, N::Copy},
        {SDLK_PASTE, N::Paste},
        {SDLK_FIND, N::Find},
        {SDLK_MUTE, N::AudioVolumeMute},
        {SDLK_VOLUMEUP, N::AudioVolumeUp},
        {SDLK_VOLUMEDOWN, N::AudioVolumeDown},
        {SDLK_CANCEL, N::Cancel},
        {SDLK_CLEAR, N::Clear},
        {SDLK_KP_CLEAR, N::Clear},
        {SDLK_CRSEL, N::CrSel},
        {SDLK_EXSEL, N::ExSel},
        {SDLK_LCTRL, N::Control},
        {SDLK_RCTRL, N::Control},
        {SDLK_LSHIFT, N::Shift},
        {SDLK_RSHIFT, N::Shift},
        {SDLK_LALT, N::Alt},
        {SDLK_RALT, N::Alt},
        {SDLK_LGUI, N::Super},
        {SDLK_RGUI, N::Super},
        {SDLK_MODE, N::AltGraph},
        {SDLK_AUDIONEXT, N::MediaTrackNext},
        {SDLK_AUDIOPREV, N::MediaTrackPrevious},
        {SDLK_AUDIOSTOP, N::MediaStop},
        {SDLK_AUDIOPLAY, N::MediaPlayPause},
        {SDLK_AUDIOMUTE, N::AudioVolumeMute},
        {SDLK_MAIL, N::LaunchMail},
        {SDLK_CALCULATOR, N::LaunchApplication2},
        {SDLK_COMPUTER, N::LaunchApplication1},
        {SDLK_WWW, N::LaunchWebBrowser},
        {SDLK_AC_SEARCH, N::BrowserSearch},
        {SDLK_AC_HOME, N::BrowserHome},
        {SDLK_AC_BACK, N::BrowserBack},
        {SDLK_AC_FORWARD, N::BrowserForward},
        {SDLK_AC_STOP, N::BrowserStop},
        {SDLK_AC_REFRESH, N::BrowserRefresh},
        {SDLK_AC_BOOKMARKS, N::BrowserFavorites},
        {SDLK_BRIGHTNESSDOWN, N::BrightnessDown},
        {SDLK_BRIGHTNESSUP, N::BrightnessUp},
        {SDLK_EJECT, N::Eject},
        {SDLK_SLEEP, N::Standby},
        {SDLK_AUDIOREWIND, N::MediaRewind},
        {SDLK_AUDIOFASTFORWARD, N::MediaFastForward},
        {SDLK_APP1, N::LaunchApplication1},
        {SDLK_APP2, N::LaunchApplication2},
    };
    for (auto [kc, key] : pairs) t[kc] = key;
    return t;
  }();
  return table;
}

}  // namespace

std::optional<KeyCode> key_code_from_scancode(int scancode) {
  if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return std::nullopt;
  return scancode_table()[scancode];
}

std::optional<NamedKey> named_key_from_keycode(int keycode) {
  const auto& t = keycode_table();
  auto it = t.find(keycode);
  if (it == t.end()) return std::nullopt;
  return it->second;
}

KeyLocation location_from_keycode(int keycode, int scancode) {
  switch (keycode) {
    case SDLK_LCTRL:
    case SDLK_LSHIFT:
    case SDLK_LALT:
    case SDLK_LGUI: return KeyLocation::Left;
    case SDLK_RCTRL:
    case SDLK_RSHIFT:
    case SDLK_RALT:
    case SDLK_RGUI: return KeyLocation::Right;
    default: break;
  }
  if ((scancode >= SDL_SCANCODE_KP_DIVIDE && scancode <= SDL_SCANCODE_KP_PERIOD) ||
      scancode == SDL_SCANCODE_KP_EQUALS || scancode == SDL_SCANCODE_KP_COMMA ||
      (scancode >= SDL_SCANCODE_KP_00 && scancode <= SDL_SCANCODE_KP_HEXADECIMAL))
    return KeyLocation::Numpad;
  return KeyLocation::Standard;
}

}  // namespace shell::sdl
