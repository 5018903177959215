#pragma once
// The copy of an entity's Window as last applied to its OS window.
#include "quorvel_utils/type_path.hpp"
#include "quorvel_window/window.hpp"

namespace quorvel_shell::system {

struct CachedWindow {
  quorvel_window::Window window;
};

}  // namespace quorvel_shell::system

QUORVEL_TYPE(quorvel_shell::system::CachedWindow);
