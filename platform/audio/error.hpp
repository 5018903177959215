#pragma once
// The playback error of the audio output layer.
#include <string>

#include "quorvel_utils/result.hpp"

namespace audio {

// Why a decoder could not be opened on a byte stream.
enum class DecoderError : unsigned char {
  UnrecognizedFormat,  // not Ogg Vorbis, damaged headers or values out of range
};

struct PlayError {
  enum Kind : unsigned char {
    NoDevice,      // no output device, or the output it was made on is gone
    DecoderError,  // a stream could not be decoded; `decoder` says why
  };
  Kind kind = NoDevice;
  audio::DecoderError decoder = audio::DecoderError::UnrecognizedFormat;

  static PlayError no_device() { return {NoDevice, {}}; }
  static PlayError decoder_error(audio::DecoderError e) { return {DecoderError, e}; }

  std::string debug_format() const;  // "NoDevice" or "DecoderError(UnrecognizedFormat)"
  std::string display_format() const;
  friend bool operator==(const PlayError&, const PlayError&) = default;
};

std::string debug_format(DecoderError e);

template <class T>
using Result = quorvel_utils::Result<T, PlayError>;
using quorvel_utils::Err;

}  // namespace audio
