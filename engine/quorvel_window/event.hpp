/*
 * Plain data records with no behaviour, sent as events of their own or as one alternative of
 * WindowEvent. FileDragAndDrop and Ime wrap their cases in an inner variant, so reading one out of
 * a WindowEvent takes two steps, first the kind and then the case. WindowClosing and WindowClosed
 * are not alternatives of WindowEvent, so a reader of the combined event does not see them. The
 * reflection entries at the end repeat the field names and alternatives, so a change to a record
 * has to be carried over there.
 */
#pragma once
// Window events: one record per kind of window happening, and WindowEvent, which carries
// window and input events in the order the OS delivered them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "quorvel_ecs/entity.hpp"
#include "quorvel_input/gestures.hpp"
#include "quorvel_input/keyboard.hpp"
#include "quorvel_input/mouse.hpp"
#include "quorvel_input/touch.hpp"
#include "quorvel_math/type_paths.hpp"
#include "quorvel_math/vec.hpp"
#include "quorvel_window/window.hpp"
#include "quorvel_utils/reflect_enums.hpp"

namespace quorvel_window::event {

using quorvel_ecs::entity::Entity;

// Sizes in logical pixels.
struct WindowResized {
  // At a scale factor of 2.0, a width of 800 and a height of 600 here cover 1600 by 1200 physical
  // pixels.
  Entity window;
  float width = 0.0f;
  float height = 0.0f;
};
// Carries no window, so a reader cannot tell from the event which one prompted it.
struct RequestRedraw {};
struct WindowCreated {
  Entity window;
};
struct WindowCloseRequested {
  Entity window;
};
struct WindowClosing {
  Entity window;
};
struct WindowClosed {
  Entity window;
};
struct WindowDestroyed {
  Entity window;
};
// Logical pixels; no delta when the previous position was unknown or outside the window.
struct CursorMoved {
  Entity window;
  quorvel_math::Vec2 position;
  std::optional<quorvel_math::Vec2> delta;
};
struct CursorEntered {
  Entity window;
};
struct CursorLeft {
  Entity window;
};
struct WindowFocused {
  Entity window;
  // One type reports both directions: true for focus gained, false for focus lost.
  bool focused = false;
};
struct WindowOccluded {
  Entity window;
  bool occluded = false;
};
struct WindowScaleFactorChanged {
  Entity window;
  double scale_factor = 1.0;
};
// Same fields as WindowScaleFactorChanged, but a separate type, so the two have separate event
// queues and separate places in WindowEvent (7 here, 15 there).
struct WindowBackendScaleFactorChanged {
  Entity window;
  double scale_factor = 1.0;
};
// Physical pixels.
struct WindowMoved {
  Entity window;
  // Signed, unlike a size: a window may lie left of or above the origin and so have negative
  // coordinates.
  quorvel_math::IVec2 position;
};
struct WindowThemeChanged {
  Entity window;
  window::WindowTheme theme = window::WindowTheme::Light;
};

// DroppedFile, HoveredFile, HoveredFileCanceled.
struct FileDragAndDrop {
  struct DroppedFile {
    Entity window;
    // Holds a single path, so dropping three files takes three events.
    std::filesystem::path path_buf;
  };
  struct HoveredFile {
    Entity window;
    std::filesystem::path path_buf;
  };
  // Names no path, so it applies to the window's hover as a whole and not to one file.
  struct HoveredFileCanceled {
    Entity window;
  };
  std::variant<DroppedFile, HoveredFile, HoveredFileCanceled> value;
};

// Preedit, Commit, Enabled, Disabled.
struct Ime {
  struct Preedit {
    Entity window;
    std::string value;
    // An empty optional is distinct from the pair {0, 0}, which is a cursor value; test for
    // presence before reading it.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> cursor;
  };
  struct Commit {
    Entity window;
    std::string value;
  };
  struct Enabled {
    Entity window;
  };
  struct Disabled {
    Entity window;
  };
  std::variant<Preedit, Commit, Enabled, Disabled> value;
};

// The order is the number the runner uses.
enum class AppLifecycle : std::uint8_t { Idle, Running, WillSuspend, Suspended, WillResume };

// Variant index = variant number.
struct WindowEvent {
  // The position in this list is the variant number: AppLifecycle is 0, RequestRedraw 6,
  // KeyboardInput 25. Inserting a type in the middle shifts the number of each one after it. As
  // the first alternative is an enum, a default-constructed WindowEvent holds AppLifecycle::Idle.
  std::variant<AppLifecycle, CursorEntered, CursorLeft, CursorMoved, FileDragAndDrop, Ime, RequestRedraw,
               WindowBackendScaleFactorChanged, WindowCloseRequested, WindowCreated, WindowDestroyed, WindowFocused,
               WindowMoved, WindowOccluded, WindowResized, WindowScaleFactorChanged, WindowThemeChanged,
               quorvel_input::mouse::MouseButtonInput, quorvel_input::mouse::MouseMotion,
               quorvel_input::mouse::MouseWheel, quorvel_input::gestures::PinchGesture,
               quorvel_input::gestures::RotationGesture, quorvel_input::gestures::DoubleTapGesture,
               quorvel_input::gestures::PanGesture, quorvel_input::touch::TouchInput,
               quorvel_input::keyboard::KeyboardInput>
      value;
};
// Catches an alternative added or removed, but not two swapped, since the count stays 26; the
// order has to be checked by eye.
static_assert(std::variant_size_v<decltype(WindowEvent::value)> == 26);

}  // namespace quorvel_window::event

QUORVEL_REFLECT(quorvel_window::event::WindowResized, window, width, height);
QUORVEL_REFLECT(quorvel_window::event::RequestRedraw);
QUORVEL_REFLECT(quorvel_window::event::WindowCreated, window);
QUORVEL_REFLECT(quorvel_window::event::WindowCloseRequested, window);
QUORVEL_REFLECT(quorvel_window::event::WindowClosing, window);
QUORVEL_REFLECT(quorvel_window::event::WindowClosed, window);
QUORVEL_REFLECT(quorvel_window::event::WindowDestroyed, window);
QUORVEL_REFLECT(quorvel_window::event::CursorMoved, window, position, delta);
QUORVEL_REFLECT(quorvel_window::event::CursorEntered, window);
QUORVEL_REFLECT(quorvel_window::event::CursorLeft, window);
QUORVEL_REFLECT(quorvel_window::event::WindowFocused, window, focused);
QUORVEL_REFLECT(quorvel_window::event::WindowOccluded, window, occluded);
QUORVEL_REFLECT(quorvel_window::event::WindowScaleFactorChanged, window, scale_factor);
QUORVEL_REFLECT(quorvel_window::event::WindowBackendScaleFactorChanged, window, scale_factor);
QUORVEL_REFLECT(quorvel_window::event::WindowMoved, window, position);
QUORVEL_REFLECT(quorvel_window::event::WindowThemeChanged, window, theme);
QUORVEL_REFLECT(quorvel_window::event::FileDragAndDrop::DroppedFile, window, path_buf);
QUORVEL_REFLECT(quorvel_window::event::FileDragAndDrop::HoveredFile, window, path_buf);
QUORVEL_REFLECT(quorvel_window::event::FileDragAndDrop::HoveredFileCanceled, window);
// The alternatives are listed in the order of the std::variant above, so names and indices agree:
// DroppedFile 0, HoveredFile 1, HoveredFileCanceled 2.
QUORVEL_REFLECT_VARIANT_MEMBER(quorvel_window::event::FileDragAndDrop, value, DroppedFile, HoveredFile,
                               HoveredFileCanceled);
QUORVEL_REFLECT(quorvel_window::event::Ime::Preedit, window, value, cursor);
QUORVEL_REFLECT(quorvel_window::event::Ime::Commit, window, value);
QUORVEL_REFLECT(quorvel_window::event::Ime::Enabled, window);
QUORVEL_REFLECT(quorvel_window::event::Ime::Disabled, window);
QUORVEL_REFLECT_VARIANT_MEMBER(quorvel_window::event::Ime, value, Preedit, Commit, Enabled, Disabled);
// Same order as the enum, whose implicit values run from Idle = 0 to WillResume = 4.
QUORVEL_REFLECT_ENUM(quorvel_window::event::AppLifecycle, Idle, Running, WillSuspend, Suspended, WillResume);
// Every variant holds the event of its name.
QUORVEL_REFLECT_VARIANT_MEMBER(quorvel_window::event::WindowEvent, value, (AppLifecycle), (CursorEntered),
                               (CursorLeft), (CursorMoved), (FileDragAndDrop), (Ime), (RequestRedraw),
                               (WindowBackendScaleFactorChanged), (WindowCloseRequested), (WindowCreated),
                               (WindowDestroyed), (WindowFocused), (WindowMoved), (WindowOccluded), (WindowResized),
                               (WindowScaleFactorChanged), (WindowThemeChanged), (MouseButtonInput), (MouseMotion),
                               (MouseWheel), (PinchGesture), (RotationGesture), (DoubleTapGesture), (PanGesture),
                               (TouchInput), (KeyboardInput));
