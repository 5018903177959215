/*
 * Checks Ogg Vorbis data once at load, then decodes it afresh for every playback. load keeps the
 * encoded file in a shared, immutable buffer, and open_stream puts a new decoder over it, so
 * simultaneous sounds keep separate positions.
 */
#include "quorvel_audio/audio_source.hpp"

#include "audio/decoder.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_audio::audio_source {

namespace {
class Silence final : public ::audio::Source {
 public:
  std::uint16_t channels() const override { return 1; }
  std::uint32_t sample_rate() const override { return 48000; }
  // Reporting zero samples at the first read ends the stream, so a sound that cannot be decoded
  // finishes instead of holding its sink.
  std::size_t read(float*, std::size_t) override { return 0; }
  std::optional<std::size_t> length_hint() const override { return 0; }  // a loop of it reserves nothing
};
}  // namespace

std::unique_ptr<::audio::Source> AudioSource::open_stream() const {
  // The shared pointer travels with the span so that the bytes can outlive the asset while a
  // stream still reads them.
  auto decoder = ::audio::Decoder::open({encoded_bytes, bytes()});
  if (decoder.is_err()) {
    QUORVEL_WARN("quorvel_audio::audio_source",
                 "Cannot play an audio source: ", ::audio::debug_format(decoder.error()));
    return std::make_unique<Silence>();
  }
  return std::move(decoder).unwrap();
}

quorvel_utils::Result<AudioSource, quorvel_asset::io::source::IoError> AudioLoader::load(
    quorvel_asset::io::source::Reader& reader, const Settings&, quorvel_asset::loader::LoadContext&) const {
  using quorvel_asset::io::source::IoError;
  std::vector<std::uint8_t> buffer;
  auto read = reader.read_to_end(buffer);
  if (read.is_err()) return quorvel_utils::Err(read.error());
  if (::audio::Decoder::probe(buffer).is_err()) {
    return quorvel_utils::Err(
        IoError::custom(IoError::Kind::InvalidData, "the file is not a readable Ogg Vorbis stream"));
  }
  buffer.shrink_to_fit();
  return AudioSource{std::make_shared<const std::vector<std::uint8_t>>(std::move(buffer))};
}

}  // namespace quorvel_audio::audio_source
