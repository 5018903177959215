#pragma once
// Sample streams the mixer plays: any source of 32-bit float samples interleaved by channel,
// with its channel count and sample rate, used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quorvel_utils/duration.hpp"

namespace audio {

class Source {
 public:
  virtual ~Source() = default;
  // Of the samples the next read returns: a chained stream may change them between reads.
  virtual std::uint16_t channels() const = 0;
  virtual std::uint32_t sample_rate() const = 0;
  // Writes up to `max` samples (whole frames) to `out` and returns how many; 0 once ended.
  virtual std::size_t read(float* out, std::size_t max) = 0;
  // How many samples the source yields at most, when it can tell without reading: room
  // reserved for it ahead (see `Repeat`). None when endless or unknown.
  virtual std::optional<std::size_t> length_hint() const { return std::nullopt; }
  // Passes over up to `frames` frames, of whatever layouts they come in, and returns how many;
  // fewer only once the source has ended. Reads and drops them unless the source can jump.
  virtual std::uint64_t skip(std::uint64_t frames);
  // Whether a later read may bring another rate than `sample_rate` says now (a chained stream).
  virtual bool rate_may_change() const { return false; }
  // Whether `rewind` can start the source again from its first sample.
  virtual bool can_rewind() const { return false; }
  // Starts the source again from its first sample, without allocating; false, the source
  // unchanged, when it cannot.
  virtual bool rewind() { return false; }
};

// A sine tone without end: one channel at 48,000 Hz; sample n (from 1) is
// sin((2π·frequency)·n / 48,000) in single precision.
class SineWave final : public Source {
 public:
  explicit SineWave(float frequency) : frequency_(frequency) {}
  std::uint16_t channels() const override { return 1; }
  std::uint32_t sample_rate() const override { return 48000; }
  std::size_t read(float* out, std::size_t max) override;
  std::uint64_t skip(std::uint64_t frames) override;
  bool can_rewind() const override { return true; }
  bool rewind() override {
    n_ = 0;
    return true;
  }

 private:
  float frequency_;
  std::uint64_t n_ = 0;
};

// Ends its inner source after `duration`: each sample spends 1e9 / (rate · channels) ns
// (truncated), and the stream ends when no more than one sample's worth remains.
class TakeDuration final : public Source {
 public:
  TakeDuration(std::unique_ptr<Source> inner, quorvel_utils::Duration duration);
  std::uint16_t channels() const override { return inner_->channels(); }
  std::uint32_t sample_rate() const override { return inner_->sample_rate(); }
  std::size_t read(float* out, std::size_t max) override;
  std::optional<std::size_t> length_hint() const override;
  std::uint64_t skip(std::uint64_t frames) override;
  bool can_rewind() const override { return inner_->can_rewind(); }
  bool rate_may_change() const override { return inner_->rate_may_change(); }
  bool rewind() override;

 private:
  // The samples still allowed; 0 once the duration is spent.
  quorvel_utils::u128 allowed_samples() const;

  std::unique_ptr<Source> inner_;
  quorvel_utils::u128 duration_ns_;
  quorvel_utils::u128 remaining_ns_;
  std::uint64_t per_sample_ns_;
};

// Repeats its inner source without end; an inner source that yields nothing makes the
// repetition end at once instead of spinning.
// A first pass that fits its room is kept as it is produced and replayed afterwards, so the
// inner source is consumed once. Reading never allocates: the room is reserved when the
// repetition is made, from the inner source's length hint (a minute of its sound when it has
// none, at most ten minutes). A longer pass is not kept: the inner source is rewound and plays
// again each pass (a decoder decodes its bytes again), and none is reserved when the hint says
// so; one that cannot rewind plays once, with a warning when the hint tells ahead.
// An inner source whose layout changes (a chained stream) replays each part in its own; a read
// never spans two. Skipping over a replay jumps by position, whatever the count.
class Repeat final : public Source {
 public:
  explicit Repeat(std::unique_ptr<Source> inner);
  std::uint16_t channels() const override;
  std::uint32_t sample_rate() const override;
  std::size_t read(float* out, std::size_t max) override;
  std::uint64_t skip(std::uint64_t frames) override;
  bool rate_may_change() const override { return inner_->rate_may_change(); }

 private:
  std::uint64_t skip_streamed(std::uint64_t frames);
  std::size_t read_streamed(float* out, std::size_t max);
  void end_first_pass();
  bool next_pass();
  struct Part {
    std::size_t start;  // in `recorded_`
    std::uint16_t channels;
    std::uint32_t rate;
  };
  std::unique_ptr<Source> inner_;
  std::uint16_t channels_;
  std::uint32_t rate_;
  bool first_pass_ = true;
  bool recording_ = true;
  bool streaming_ = false;                                 // the inner source is rewound at the end of each pass
  std::uint64_t pass_frames_ = 0, first_pass_frames_ = 0;  // of the pass under way, of the first
  std::vector<float> recorded_;
  std::vector<Part> parts_;  // of the first pass, in order; room reserved with `recorded_`
  std::size_t replay_pos_ = 0, replay_part_ = 0;
};

// The sine tone of `frequency` limited to `duration`.
std::unique_ptr<Source> sine(float frequency, quorvel_utils::Duration duration);

}  // namespace audio
