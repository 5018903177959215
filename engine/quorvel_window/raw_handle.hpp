#pragma once
// Carriers of OS window handles for the renderer. They keep the OS window alive through a
// shared owner, so a surface never outlives its window.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>
#include <variant>

#include "quorvel_utils/panic.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_window::raw_handle {

// A shared, type-erased owner of one OS window of the shell's window type.
class WindowWrapper {
 public:
  template <class W>
  static WindowWrapper make(std::shared_ptr<W> window) {
    WindowWrapper w;
    w.type_ = std::type_index(typeid(W));
    w.window_ = std::move(window);
    return w;
  }
  // The OS window, read as the type it was made with; any other type is a programming error.
  template <class W>
  W& get() const {
    if (!window_ || type_ != std::type_index(typeid(W)))
      quorvel_utils::panic("called `Option::unwrap()` on a `None` value");
    return *static_cast<W*>(window_.get());
  }
  const std::shared_ptr<void>& owner() const { return window_; }

 private:
  std::shared_ptr<void> window_;
  std::type_index type_{typeid(void)};
};

// Window-handle interchange values, one alternative per window-system kind.
struct XlibWindowHandle {
  unsigned long window = 0;
  unsigned long visual_id = 0;
  friend bool operator==(const XlibWindowHandle&, const XlibWindowHandle&) = default;
};
struct WaylandWindowHandle {
  void* surface = nullptr;
  friend bool operator==(const WaylandWindowHandle&, const WaylandWindowHandle&) = default;
};
struct XlibDisplayHandle {
  void* display = nullptr;
  int screen = 0;
  friend bool operator==(const XlibDisplayHandle&, const XlibDisplayHandle&) = default;
};
struct WaylandDisplayHandle {
  void* display = nullptr;
  friend bool operator==(const WaylandDisplayHandle&, const WaylandDisplayHandle&) = default;
};
using RawWindowHandle = std::variant<XlibWindowHandle, WaylandWindowHandle>;
using RawDisplayHandle = std::variant<XlibDisplayHandle, WaylandDisplayHandle>;

// Built on the main thread from an OS window; cheap to copy and safe to hand to other threads.
struct RawHandleWrapper {
  std::shared_ptr<void> window_owner;
  RawWindowHandle window_handle;
  RawDisplayHandle display_handle;
};

// The shared, mutex-guarded slot through which the renderer finds the primary window's handles.
class RawHandleWrapperHolder {
 public:
  struct Slot {
    std::mutex mutex;
    std::optional<RawHandleWrapper> wrapper;
  };
  RawHandleWrapperHolder() : slot_(std::make_shared<Slot>()) {}
  const std::shared_ptr<Slot>& slot() const { return slot_; }
  void store(RawHandleWrapper wrapper) const {
    std::lock_guard lock(slot_->mutex);
    slot_->wrapper = std::move(wrapper);
  }
  std::optional<RawHandleWrapper> load() const {
    std::lock_guard lock(slot_->mutex);
    return slot_->wrapper;
  }

 private:
  std::shared_ptr<Slot> slot_;
};

}  // namespace quorvel_window::raw_handle

QUORVEL_TYPE(quorvel_window::raw_handle::RawHandleWrapper);
QUORVEL_TYPE(quorvel_window::raw_handle::RawHandleWrapperHolder);
