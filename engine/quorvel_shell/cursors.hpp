#pragma once
// Cursors waiting for their OS window: filled when an entity's cursor icon changes, handed to
// the OS window at the end of an application update.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "quorvel_utils/type_path.hpp"
#include "shell/cursor.hpp"
#include "shell/error.hpp"

namespace quorvel_ecs::world {
class World;
}

namespace quorvel_shell::state {

// Names a custom cursor picture, so that it is built into an OS cursor once.
using CustomCursorKey = std::string;

struct CursorSource {
  struct CustomCached {
    CustomCursorKey key;
  };
  struct Custom {
    CustomCursorKey key;
    shell::CustomCursorSource source;
  };
  struct System {
    shell::CursorIcon icon = shell::CursorIcon::Default;
  };
  std::variant<CustomCached, Custom, System> value;
};

struct PendingCursor {
  std::optional<CursorSource> source;
};

struct CustomCursorCache {
  std::map<CustomCursorKey, shell::CustomCursor> cursors;
};

using BuildCustomCursor = std::function<shell::Result<shell::CustomCursor>(const shell::CustomCursorSource&)>;

// Sets the OS cursor of every entity whose pending cursor has an OS window to apply it to;
// `build` makes OS cursors from pictures (the event loop's own call).
void apply_pending_cursors(quorvel_ecs::world::World& world, const BuildCustomCursor& build);

}  // namespace quorvel_shell::state

QUORVEL_TYPE(quorvel_shell::state::PendingCursor);
QUORVEL_TYPE(quorvel_shell::state::CustomCursorCache);
