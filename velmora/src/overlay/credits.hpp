#pragma once
// velmora::overlay::credits: the credits image and the audio finale's run-time state.
#include <cstddef>
#include <optional>
#include <string>

#include "quorvel_ecs/entity.hpp"
#include "quorvel_utils/type_path.hpp"

namespace velmora::overlay::credits {

struct CreditsAspectRatioConfig {
  float width = 662.0f;
  float height = 400.0f;
};
struct CreditsState {
  bool shown = false;
};
// Empty: no finale running.
struct AudioFinaleRuntime {
  std::optional<std::size_t> active_snapshot;
  std::optional<quorvel_ecs::Entity> audio_entity;
  std::optional<std::string> playing_file;
  float credits_elapsed = 0.0f;
  bool credits_from_finale = false;
};

}  // namespace velmora::overlay::credits

QUORVEL_TYPE(velmora::overlay::credits::CreditsAspectRatioConfig);
QUORVEL_TYPE(velmora::overlay::credits::CreditsState);
QUORVEL_TYPE(velmora::overlay::credits::AudioFinaleRuntime);
