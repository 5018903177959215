/*
 * Turns decoder and playback errors into fixed text, one form for debugging and one in plain
 * words.
 */
#include "audio/error.hpp"

namespace audio {

std::string debug_format(DecoderError e) {
  switch (e) {
    case DecoderError::UnrecognizedFormat: return "UnrecognizedFormat";
  }
  return "UnrecognizedFormat";
}

std::string PlayError::debug_format() const {
  if (kind == NoDevice) return "NoDevice";
  // The qualifier is needed: the member of the same name hides the free function here.
  return "DecoderError(" + audio::debug_format(decoder) + ")";
}

std::string PlayError::display_format() const {
  if (kind == NoDevice) return "no audio output device";
  return "the sound could not be decoded: unrecognized format";
}

}  // namespace audio
