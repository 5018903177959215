/*
 * Renders window events and window ids as debug text. A single visitor picks a branch by the
 * event's type at compile time and builds the text from small helpers for sizes, positions, states
 * and flags. The text is a summary and not a full dump: device ids, gesture phases and some other
 * fields are left out, so two unequal events can print the same.
 */
#include "shell/event.hpp"

#include <array>

#include "quorvel_utils/format.hpp"

namespace shell {
namespace {

using quorvel_utils::debug_text;
using quorvel_utils::DebugStruct;
using quorvel_utils::DebugTuple;

// The element type is left open, but only physical sizes are accepted; a logical size does not
// compile here.
template <class T>
std::string size_debug(const PhysicalSize<T>& s) {
  return DebugStruct("PhysicalSize").field("width", debug_text(s.width)).field("height", debug_text(s.height)).finish();
}
// One template serves the int32 position of Moved, the double positions of cursor and touch, and
// the float delta of PanGesture.
template <class T>
std::string pos_debug(const PhysicalPosition<T>& p) {
  return DebugStruct("PhysicalPosition").field("x", debug_text(p.x)).field("y", debug_text(p.y)).finish();
}
// Every value other than Pressed prints as Released.
const char* state_name(ElementState s) { return s == ElementState::Pressed ? "Pressed" : "Released"; }
const char* bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string debug_format(WindowId id) { return "WindowId(" + std::to_string(id.raw) + ")"; }

// The last branch of the chain is a plain else that prints RedrawRequested. A new alternative
// added to WindowEvent without a branch of its own therefore still compiles and is logged under
// that name, so add the branch together with the type.
std::string debug_format(const WindowEvent& event) {
  namespace we = window_event;
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        // The tests use if constexpr because the lambda is instantiated once for each event type.
        // The branches not taken are discarded, which is why e.size may be named here although
        // most events have no such member.
        if constexpr (std::is_same_v<E, we::Resized>)
          return DebugTuple("Resized").field(size_debug(e.size)).finish();
        else if constexpr (std::is_same_v<E, we::Moved>)
          return DebugTuple("Moved").field(pos_debug(e.position)).finish();
        else if constexpr (std::is_same_v<E, we::CloseRequested>)
          return "CloseRequested";
        else if constexpr (std::is_same_v<E, we::Destroyed>)
          return "Destroyed";
        else if constexpr (std::is_same_v<E, we::DroppedFile>)
          return DebugTuple("DroppedFile").field(quorvel_utils::debug_str(e.path.string())).finish();
        else if constexpr (std::is_same_v<E, we::HoveredFile>)
          return DebugTuple("HoveredFile").field(quorvel_utils::debug_str(e.path.string())).finish();
        else if constexpr (std::is_same_v<E, we::HoveredFileCancelled>)
          return "HoveredFileCancelled";
        else if constexpr (std::is_same_v<E, we::Focused>)
          return DebugTuple("Focused").field(bool_text(e.focused)).finish();
        else if constexpr (std::is_same_v<E, we::KeyboardInput>)
          return DebugStruct("KeyboardInput")
              .field("event", debug_format(e.event))
              .field("is_synthetic", bool_text(e.is_synthetic))
              .finish();
        else if constexpr (std::is_same_v<E, we::ModifiersChanged>)
          return DebugTuple("ModifiersChanged").field(debug_text(unsigned{e.state.bits})).finish();
        else if constexpr (std::is_same_v<E, we::ImeEvent>) {
          // Indexed by Ime::Kind, so the order must match the enumerators: Commit is 2 and picks
          // the third name. Reordering the enum alone would mislabel events, and a kind past the
          // end makes at() throw std::out_of_range.
          static constexpr std::array<const char*, 4> names{"Enabled", "Preedit", "Commit", "Disabled"};
          DebugTuple t(names.at(e.ime.kind));
          // Only these two kinds carry text. The cursor range of a Preedit is not printed.
          if (e.ime.kind == Ime::Preedit || e.ime.kind == Ime::Commit) t.field(quorvel_utils::debug_str(e.ime.text));
          // Enabled and Disabled use the bare name and never finish the tuple, which has no fields
          // for them.
          return "Ime(" +
                 (e.ime.kind == Ime::Enabled || e.ime.kind == Ime::Disabled ? std::string(names.at(e.ime.kind))
                                                                            : t.finish()) +
                 ")";
        } else if constexpr (std::is_same_v<E, we::CursorMoved>)
          return DebugStruct("CursorMoved").field("position", pos_debug(e.position)).finish();
        else if constexpr (std::is_same_v<E, we::CursorEntered>)
          return "CursorEntered";
        else if constexpr (std::is_same_v<E, we::CursorLeft>)
          return "CursorLeft";
        else if constexpr (std::is_same_v<E, we::MouseWheel>) {
          // The kind decides which half of the delta is read; the other half holds nothing
          // meaningful and is not shown.
          std::string d =
              e.delta.kind == MouseScrollDelta::Line
                  ? DebugTuple("LineDelta").field(debug_text(e.delta.line_x)).field(debug_text(e.delta.line_y)).finish()
                  : DebugTuple("PixelDelta").field(pos_debug(e.delta.pixel)).finish();
          return DebugStruct("MouseWheel").field("delta", d).finish();
        } else if constexpr (std::is_same_v<E, we::MouseInput>) {
          // Indexed by MouseButton::Kind, in the same order as its enumerators. The last name is
          // there to keep the table complete, as Other takes the branch below that also prints the
          // button number.
          static constexpr std::array<const char*, 6> names{"Left", "Right", "Middle", "Back", "Forward", "Other"};
          // The braces in unsigned{...} allow only a conversion that cannot lose bits, so the
          // 16-bit number is widened before it is formatted.
          std::string b = e.button.kind == MouseButton::Other
                              ? DebugTuple("Other").field(debug_text(unsigned{e.button.other})).finish()
                              : names.at(e.button.kind);
          return DebugStruct("MouseInput").field("state", state_name(e.state)).field("button", b).finish();
        } else if constexpr (std::is_same_v<E, we::PinchGesture>)
          return DebugStruct("PinchGesture").field("delta", debug_text(e.delta)).finish();
        else if constexpr (std::is_same_v<E, we::PanGesture>)
          return DebugStruct("PanGesture").field("delta", pos_debug(e.delta)).finish();
        else if constexpr (std::is_same_v<E, we::DoubleTapGesture>)
          return "DoubleTapGesture";
        else if constexpr (std::is_same_v<E, we::RotationGesture>)
          return DebugStruct("RotationGesture").field("delta", debug_text(e.delta)).finish();
        else if constexpr (std::is_same_v<E, we::TouchpadPressure>)
          return DebugStruct("TouchpadPressure").field("pressure", debug_text(e.pressure)).finish();
        else if constexpr (std::is_same_v<E, we::AxisMotion>)
          return DebugStruct("AxisMotion")
              .field("axis", debug_text(e.axis))
              .field("value", debug_text(e.value))
              .finish();
        else if constexpr (std::is_same_v<E, we::TouchEvent>)
          return DebugStruct("Touch")
              .field("id", debug_text(e.touch.id))
              .field("location", pos_debug(e.touch.location))
              .finish();
        else if constexpr (std::is_same_v<E, we::ScaleFactorChanged>)
          return DebugStruct("ScaleFactorChanged").field("scale_factor", debug_text(e.scale_factor)).finish();
        else if constexpr (std::is_same_v<E, we::ThemeChanged>)
          return DebugTuple("ThemeChanged").field(e.theme == Theme::Light ? "Light" : "Dark").finish();
        else if constexpr (std::is_same_v<E, we::Occluded>)
          return DebugTuple("Occluded").field(bool_text(e.occluded)).finish();
        else
          return "RedrawRequested";
      },
      event);
}

}  // namespace shell
