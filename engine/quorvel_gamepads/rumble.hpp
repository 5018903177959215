#pragma once
// Rumble: requests become force-feedback effects that are kept alive until their deadline
// on the real clock, or until a StopAll for their gamepad.
#include <memory>
#include <unordered_map>
#include <vector>

#include "quorvel_ecs/event/reader.hpp"
#include "quorvel_ecs/schedule/set.hpp"
#include "quorvel_gamepads/backend_system.hpp"
#include "quorvel_time/real.hpp"
#include "quorvel_time/time.hpp"

namespace quorvel_gamepads::rumble {

struct ActiveRumble {
  quorvel_utils::Duration deadline;
  std::unique_ptr<library::Effect> effect;  // dropping it stops the effect
};

struct RunningRumbleEffects {
  std::unordered_map<library::GamepadId, std::vector<ActiveRumble>> effects_by_gamepad;
};

class RumbleSystem final : public quorvel_ecs::schedule::set::SystemSetBase<RumbleSystem> {
 public:
  bool operator==(const RumbleSystem&) const { return true; }
  void hash_fields(quorvel_ecs::label::LabelHasher&) const {}
  std::string debug_text(bool) const { return "RumbleSystem"; }
};

// The base effects of one Play request, in order.
library::EffectDescription describe_rumble(const quorvel_input::gamepad::GamepadRumbleRequest::Play& play,
                                           library::GamepadId id);

void play_gamepad_rumble(quorvel_ecs::Res<quorvel_time::Time<quorvel_time::real::Real>> time,
                         quorvel_ecs::ResMut<GamepadBackend> backend, quorvel_ecs::Res<GamepadBackendIds> ids,
                         quorvel_ecs::event::EventReader<quorvel_input::gamepad::GamepadRumbleRequest> requests,
                         quorvel_ecs::ResMut<RunningRumbleEffects> running);

}  // namespace quorvel_gamepads::rumble

QUORVEL_TYPE(quorvel_gamepads::rumble::RunningRumbleEffects);
QUORVEL_TYPE(quorvel_gamepads::rumble::RumbleSystem);
QUORVEL_SYSTEM(quorvel_gamepads::rumble::play_gamepad_rumble);
