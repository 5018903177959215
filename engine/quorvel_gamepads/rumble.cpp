/*
 * Rumble requests are turned into playing effects whose handles live in RunningRumbleEffects,
 * since dropping a handle stops its effect. Each run reads the clock once, drops the expired
 * handles and then takes the requests in order. A Play goes through describe_rumble and start,
 * which appends to the gamepad's list; the other kind of request erases that list.
 */
#include "quorvel_gamepads/rumble.hpp"

#include <algorithm>

#include "quorvel_utils/log.hpp"

namespace quorvel_gamepads::rumble {

using quorvel_input::gamepad::GamepadRumbleRequest;

// An intensity of zero or below, or NaN, adds no base effect. With strong 0.5 and weak 0 the
// result holds one base effect; with both at 0 it holds none, and repeat_for stays absent.
library::EffectDescription describe_rumble(const GamepadRumbleRequest::Play& play, library::GamepadId id) {
  library::EffectDescription d;
  float strong = play.intensity.strong;
  float weak = play.intensity.weak;
  if (strong > 0.0f) d.base_effects.push_back({true, quorvel_input::gamepad::rumble_magnitude(strong), play.duration});
  // The weak part also drives the strong motor, with the library's default scheduling.
  if (weak > 0.0f) d.base_effects.push_back({true, quorvel_input::gamepad::rumble_magnitude(weak), std::nullopt});
  // Bounds the effect as a whole, including a weak part that has no play_for of its own; left
  // absent, it would mean for ever.
  if (!d.base_effects.empty()) d.repeat_for = play.duration;
  d.gamepads = {id};
  return d;
}

namespace {

// Returns nothing on success. The handle is stored only after play() succeeds, so a failed request
// leaves the running list as it was.
std::optional<library::ForceFeedbackError> start(library::GamepadLibrary& lib, const GamepadRumbleRequest::Play& play,
                                                 library::GamepadId id, quorvel_utils::Duration now,
                                                 RunningRumbleEffects& running) {
  auto effect = lib.finish_effect(describe_rumble(play, id));
  if (!effect) return effect.error();
  std::unique_ptr<library::Effect> handle = std::move(effect).value();
  if (auto err = handle->play()) return err;  // the handle is released here
  // A deadline past the duration range saturates instead of wrapping.
  running.effects_by_gamepad[id].push_back({now.saturating_add(play.duration), std::move(handle)});
  return std::nullopt;
}

}  // namespace

void play_gamepad_rumble(quorvel_ecs::Res<quorvel_time::Time<quorvel_time::real::Real>> time,
                         quorvel_ecs::ResMut<GamepadBackend> backend, quorvel_ecs::Res<GamepadBackendIds> ids,
                         quorvel_ecs::event::EventReader<GamepadRumbleRequest> requests,
                         quorvel_ecs::ResMut<RunningRumbleEffects> running) {
  quorvel_utils::Duration now = time->elapsed();
  auto& effects = running->effects_by_gamepad;
  // Expiry comes before the requests because releasing an SDL effect sends zero rumble to its
  // controller, which would silence an effect started earlier in the same run.
  for (auto it = effects.begin(); it != effects.end();) {
    auto& list = it->second;
    // The comparison is strict: a 2 s rumble started at 10 s is kept at exactly 12 s and goes on
    // the first run after that.
    list.erase(std::remove_if(list.begin(), list.end(), [&](const ActiveRumble& r) { return r.deadline < now; }),
               list.end());
    it = list.empty() ? effects.erase(it) : std::next(it);
  }

  library::GamepadLibrary& lib = *backend->library;
  for (const GamepadRumbleRequest& request : requests.read()) {
    quorvel_ecs::Entity gamepad = request.gamepad();
    std::optional<library::GamepadId> id;
    // The mapping alone is not enough, because an entity stays mapped to its id after a
    // disconnect; the library must also list the id now.
    if (auto found = ids->ids_by_entity.find(gamepad); found != ids->ids_by_entity.end()) {
      auto connected = lib.connected_gamepads();
      if (std::find(connected.begin(), connected.end(), found->second) != connected.end()) id = found->second;
    }
    if (!id) {
      QUORVEL_WARN("quorvel_gamepads::rumble", "Tried to handle rumble request ", gamepad.debug_format(),
                   " but it doesn't exist!");
      continue;
    }
    std::optional<library::ForceFeedbackError> error;
    if (const auto* play = std::get_if<GamepadRumbleRequest::Play>(&request.request)) {
      error = start(lib, *play, *id, now, *running);
    } else {
      // Erasing a gamepad that has no running effects does nothing and is not an error.
      effects.erase(*id);  // releases its effects in list order
    }
    if (!error) continue;
    if (error->not_supported) {
      QUORVEL_DEBUG("quorvel_gamepads::rumble", "Tried to rumble ", gamepad.debug_format(),
                    ", but it doesn't support force feedback");
    } else {
      QUORVEL_WARN("quorvel_gamepads::rumble", "Tried to handle rumble request for ", gamepad.debug_format(),
                   " but an error occurred: ", error->text);
    }
  }
}

}  // namespace quorvel_gamepads::rumble
