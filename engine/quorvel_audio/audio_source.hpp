#pragma once
// `AudioSource`, an encoded sound file held in memory and decoded while it plays, and
// `AudioLoader`, which reads "oga", "ogg" and "spx" files into it.
#include <concepts>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/source.hpp"
#include "quorvel_asset/io/source.hpp"
#include "quorvel_asset/loader.hpp"
#include "quorvel_asset/meta.hpp"
#include "quorvel_utils/result.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_audio::audio_source {

// An asset type that opens a fresh sample stream, at the start of its sound, for each
// playback, without changing the asset.
template <class S>
concept PlayableAsset = requires(const S& s) {
  typename S::Sample;
  { s.open_stream() } -> std::same_as<std::unique_ptr<::audio::Source>>;
};

struct AudioSource {
  // The whole file; copies of the source and its open streams share it.
  std::shared_ptr<const std::vector<std::uint8_t>> encoded_bytes;

  using Sample = std::int16_t;

  std::span<const std::uint8_t> bytes() const {
    if (!encoded_bytes) return {};
    return {encoded_bytes->data(), encoded_bytes->size()};
  }
  // A decoder over the shared bytes (the bytes are not copied). Bytes that do not open as
  // Ogg Vorbis give a stream that ends at once, with a warning.
  std::unique_ptr<::audio::Source> open_stream() const;
};

// Stateless; the only loader of the package.
struct AudioLoader {
  using Asset = AudioSource;
  using Settings = quorvel_asset::meta::EmptySettings;

  std::vector<std::string> extensions() const { return {"oga", "ogg", "spx"}; }
  // The file's bytes, once their headers have been checked: a file that is not a readable Ogg
  // Vorbis stream fails its load here rather than when it is played.
  quorvel_utils::Result<AudioSource, quorvel_asset::io::source::IoError> load(
      quorvel_asset::io::source::Reader& reader, const Settings& settings,
      quorvel_asset::loader::LoadContext& context) const;
};

}  // namespace quorvel_audio::audio_source

QUORVEL_TYPE(quorvel_audio::audio_source::AudioSource);
QUORVEL_TYPE(quorvel_audio::audio_source::AudioLoader);
