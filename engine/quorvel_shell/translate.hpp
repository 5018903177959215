#pragma once
// OS event translation: OS-side window state is written into the Window at once; size and
// scale-factor changes go straight into their queues, everything else into the runner's
// buffer until the next update.
#include <vector>

#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_shell/cached_window.hpp"
#include "quorvel_window/event.hpp"
#include "shell/event.hpp"

namespace quorvel_shell::state {

struct ImmediateQueues {
  quorvel_ecs::event::Events<quorvel_window::event::WindowResized>& resized;
  quorvel_ecs::event::Events<quorvel_window::event::WindowBackendScaleFactorChanged>& backend_scale;
  quorvel_ecs::event::Events<quorvel_window::event::WindowScaleFactorChanged>& scale;
};

// Translates one OS event of the window `entity`. Only the Window fields the event wrote are
// copied into the cache, so an application change not yet applied to the OS window survives.
void translate_window_event(std::vector<quorvel_window::event::WindowEvent>& buffer, bool& ran_update_since_last_redraw,
                            quorvel_ecs::Entity entity, quorvel_window::Window& window, system::CachedWindow& cache,
                            shell::WindowEvent event, ImmediateQueues queues);

void translate_device_event(std::vector<quorvel_window::event::WindowEvent>& buffer, const shell::DeviceEvent& event);

void apply_os_resize(quorvel_ecs::Entity entity, quorvel_window::Window& window, std::uint32_t width,
                     std::uint32_t height, quorvel_ecs::event::Events<quorvel_window::event::WindowResized>& resized);
void apply_os_scale_factor(quorvel_ecs::Entity entity, quorvel_window::Window& window, double factor,
                           quorvel_ecs::event::Events<quorvel_window::event::WindowBackendScaleFactorChanged>& backend,
                           quorvel_ecs::event::Events<quorvel_window::event::WindowScaleFactorChanged>& changed);

// Equal, or within 2^-23 absolutely or relatively; an infinity only equals itself.
bool approx_eq_f32(float a, float b);

}  // namespace quorvel_shell::state
