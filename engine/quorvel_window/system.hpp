#pragma once
// The close and exit policies: close requests become a ClosingWindow marker and, one update
// later, a despawn; the exit systems end the application when its windows are gone.
#include <tuple>

#include "quorvel_ecs/event/reader.hpp"
#include "quorvel_ecs/event/writer.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_window/event.hpp"
#include "quorvel_window/window.hpp"

namespace quorvel_window::system {

using quorvel_ecs::Entity;
using quorvel_ecs::Query;
using quorvel_ecs::With;

// Despawns the windows marked last update, then marks the windows whose close was requested.
// A request for a window that is already gone is skipped with a warning.
void close_when_requested(quorvel_ecs::system::commands::Commands commands,
                          quorvel_ecs::event::EventReader<event::WindowCloseRequested> closed,
                          Query<Entity, With<window::ClosingWindow>> closing);

// The exit systems are generic over the application's exit event, whose default value is the
// success value; the window plugin instantiates them with the application's exit event.
template <class Exit>
void exit_on_all_closed(quorvel_ecs::event::EventWriter<Exit> exits, Query<const window::Window&> windows) {
  if (!windows.is_empty()) return;
  QUORVEL_INFO("quorvel_window::system", "No windows are open, exiting");
  exits.send(Exit{});
}

template <class Exit>
void exit_on_primary_closed(quorvel_ecs::event::EventWriter<Exit> exits,
                            Query<Entity, std::tuple<With<window::Window>, With<window::PrimaryWindow>>> windows) {
  if (!windows.is_empty()) return;
  QUORVEL_INFO("quorvel_window::system", "Primary window was closed, exiting");
  exits.send(Exit{});
}

}  // namespace quorvel_window::system

QUORVEL_SYSTEM(quorvel_window::system::close_when_requested);
