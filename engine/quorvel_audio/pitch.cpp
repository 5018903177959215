/*
 * Builds a new sine source from the two fields on each call.
 */
#include "quorvel_audio/pitch.hpp"

namespace quorvel_audio::pitch {

std::unique_ptr<::audio::Source> Pitch::open_stream() const { return ::audio::sine(tone_frequency, tone_duration); }

}  // namespace quorvel_audio::pitch
