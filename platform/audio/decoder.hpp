#pragma once
// The general decoder: Ogg Vorbis read from an in-memory byte block, decoded a packet at a
// time as samples are pulled (never the whole sound up front).
// Decoding runs on the audio thread in bounded steps rather than on a worker: the bytes are
// already in memory, so a pull never waits for I/O or a lock, and one step decodes a single
// packet (at most 4,096 frames, a fraction of a millisecond), skipping at most 64 damaged
// pages; a worker would add a thread and a queue per sound for no gain in latency.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "audio/error.hpp"
#include "audio/source.hpp"

namespace audio {

// Bytes shared by every decoder opened on them; `data` stays valid while `owner` lives.
struct SharedBytes {
  std::shared_ptr<const void> owner;
  std::span<const std::uint8_t> data;
};

class Decoder final : public Source {
 public:
  // Probes the bytes for Ogg Vorbis and opens them; anything else, damaged headers or
  // values the mixer cannot play (no channels, a rate of 0 or above 384 kHz) is refused.
  static quorvel_utils::Result<std::unique_ptr<Decoder>, DecoderError> open(SharedBytes bytes);
  // The same checks as `open` on the headers alone, decoding no audio: whether `open` would
  // accept the bytes.
  static quorvel_utils::Result<void, DecoderError> probe(std::span<const std::uint8_t> bytes);
  ~Decoder() override;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  std::uint16_t channels() const override { return channels_; }
  std::uint32_t sample_rate() const override { return rate_; }
  std::size_t read(float* out, std::size_t max) override;
  // From the pages' granule positions, without decoding.
  std::optional<std::size_t> length_hint() const override;
  // A stream of one link starts again at its first audio page, its headers and books kept.
  bool can_rewind() const override;
  // A chain's links may differ in rate; a stream of one link keeps its own.
  bool rate_may_change() const override { return !can_rewind(); }
  bool rewind() override;

  struct State;  // libvorbisfile's state and the cursor over the bytes

 private:
  explicit Decoder(std::unique_ptr<State> state);
  bool decode_packet();
  void next_samples();

  std::unique_ptr<State> state_;
  std::uint16_t channels_ = 0;
  std::uint32_t rate_ = 0;
  bool ended_ = false;
};

}  // namespace audio
