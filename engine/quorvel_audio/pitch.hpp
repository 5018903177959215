#pragma once
// `Pitch`: a generated sine tone, made in code (it has no loader).
#include <cstdint>
#include <memory>

#include "audio/source.hpp"
#include "quorvel_utils/duration.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_audio::pitch {

struct Pitch {
  float tone_frequency = 0.0f;  // hertz
  quorvel_utils::Duration tone_duration;

  // The samples a stream yields, before the mixer's conversion.
  using Sample = float;

  // One channel at 48,000 Hz, sample n (from 1) sin((2π·frequency)·n / 48,000); it ends once
  // no more than one sample's 20,833 ns of the duration remain.
  std::unique_ptr<::audio::Source> open_stream() const;
};

}  // namespace quorvel_audio::pitch

QUORVEL_TYPE(quorvel_audio::pitch::Pitch);
