#include "audio/source.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

#include "quorvel_utils/log.hpp"

namespace audio {

namespace {
constexpr std::size_t kScratchSamples = 1024;  // on the stack: skipping never allocates

// Reads and drops up to `frames` frames of `source` while `go_on()` holds; how many it passed.
template <class GoOn>
std::uint64_t drop_by_reading(Source& source, std::uint64_t frames, GoOn go_on) {
  float scratch[kScratchSamples];
  std::uint64_t done = 0;
  while (done < frames && go_on()) {
    const std::size_t ch = source.channels();
    if (ch == 0 || ch > kScratchSamples) return done;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(frames - done, kScratchSamples / ch));
    const std::size_t got = source.read(scratch, want * ch);
    if (got == 0) return done;
    done += got / ch;
  }
  return done;
}
}  // namespace

std::uint64_t Source::skip(std::uint64_t frames) {
  return drop_by_reading(*this, frames, [] { return true; });
}

std::uint64_t SineWave::skip(std::uint64_t frames) {
  n_ += frames;
  return frames;
}

std::size_t SineWave::read(float* out, std::size_t max) {
  for (std::size_t i = 0; i < max; ++i) {
    ++n_;
    out[i] = std::sin(6.2831855f * frequency_ * static_cast<float>(n_) / 48000.0f);
  }
  return max;
}

TakeDuration::TakeDuration(std::unique_ptr<Source> inner, quorvel_utils::Duration duration)
    : inner_(std::move(inner)), duration_ns_(duration.as_nanos()), remaining_ns_(duration_ns_) {
  const std::uint64_t per_second = std::uint64_t{inner_->sample_rate()} * inner_->channels();
  // A source of rate or channels zero produces nothing measurable: it ends at once.
  per_sample_ns_ = per_second == 0 ? 0 : 1'000'000'000ull / per_second;
  if (per_sample_ns_ == 0) remaining_ns_ = duration_ns_ = 0;
}

bool TakeDuration::rewind() {
  if (!inner_->rewind()) return false;
  remaining_ns_ = duration_ns_;
  return true;
}

quorvel_utils::u128 TakeDuration::allowed_samples() const {
  // Those for which more than one sample's worth remains before.
  return remaining_ns_ <= per_sample_ns_ ? 0 : (remaining_ns_ - 1) / per_sample_ns_;
}

std::size_t TakeDuration::read(float* out, std::size_t max) {
  const quorvel_utils::u128 allowed = allowed_samples();
  if (allowed == 0) return 0;
  std::size_t want = static_cast<std::size_t>(std::min<quorvel_utils::u128>(allowed, max));
  const std::size_t ch = std::max<std::size_t>(1, inner_->channels());
  if (want >= ch) want -= want % ch;
  if (want == 0) return 0;
  const std::size_t got = inner_->read(out, want);
  remaining_ns_ -= static_cast<quorvel_utils::u128>(got) * per_sample_ns_;
  return got;
}

std::optional<std::size_t> TakeDuration::length_hint() const {
  // Every read stays within the samples allowed now, so they bound the whole.
  const quorvel_utils::u128 allowed = allowed_samples();
  if (allowed == 0) return 0;
  std::size_t bound =
      static_cast<std::size_t>(std::min<quorvel_utils::u128>(allowed, std::numeric_limits<std::size_t>::max()));
  if (auto inner = inner_->length_hint()) bound = std::min(bound, *inner);
  return bound;
}

std::uint64_t TakeDuration::skip(std::uint64_t frames) {
  const quorvel_utils::u128 allowed = allowed_samples();
  if (allowed == 0) return 0;
  const std::size_t ch = std::max<std::size_t>(1, inner_->channels());
  const auto want = static_cast<std::uint64_t>(std::min<quorvel_utils::u128>(allowed / ch, frames));
  const std::uint64_t got = inner_->skip(want);
  remaining_ns_ -= static_cast<quorvel_utils::u128>(got) * ch * per_sample_ns_;
  return got;
}

namespace {
constexpr std::size_t kUnknownSeconds = 60;
constexpr std::size_t kMaxSeconds = 600;
constexpr std::size_t kMaxParts = 16;  // layouts of one first pass; more play once
}  // namespace

Repeat::Repeat(std::unique_ptr<Source> inner)
    : inner_(std::move(inner)), channels_(inner_->channels()), rate_(inner_->sample_rate()) {
  const std::size_t per_second = std::size_t{rate_} * channels_;
  const std::optional<std::size_t> hint = inner_->length_hint();
  const std::size_t room = hint.value_or(kUnknownSeconds * per_second);
  if (hint && *hint > kMaxSeconds * per_second) {  // too long to keep: played again each pass
    recording_ = false;
    if (!inner_->can_rewind())
      QUORVEL_WARN("audio::source", "A looped sound longer than ten minutes that cannot be read again plays once.");
    return;
  }
  try {
    recorded_.reserve(std::min(room, kMaxSeconds * per_second));
    parts_.reserve(kMaxParts);
  } catch (const std::exception&) {
    // No room: the first pass plays once.
  }
}

std::uint16_t Repeat::channels() const {
  if (first_pass_ || streaming_) return inner_->channels();
  return parts_.empty() ? channels_ : parts_[replay_part_].channels;
}

std::uint32_t Repeat::sample_rate() const {
  if (first_pass_ || streaming_) return inner_->sample_rate();
  return parts_.empty() ? rate_ : parts_[replay_part_].rate;
}

std::size_t Repeat::read(float* out, std::size_t max) {
  if (first_pass_) {
    const std::uint16_t ch = inner_->channels();
    const std::uint32_t rate = inner_->sample_rate();
    const std::size_t got = inner_->read(out, max);
    if (got > 0) {
      const bool new_part = parts_.empty() || parts_.back().channels != ch || parts_.back().rate != rate;
      if (new_part && parts_.size() == parts_.capacity()) recording_ = false;
      if (recording_ && got <= recorded_.capacity() - recorded_.size()) {
        if (new_part) parts_.push_back({recorded_.size(), ch, rate});
        recorded_.insert(recorded_.end(), out, out + got);
      } else {
        recording_ = false;
      }
      if (ch > 0) pass_frames_ += got / ch;
      return got;
    }
    if (!recording_) {
      end_first_pass();
      return next_pass() ? read_streamed(out, max) : 0;
    }
    first_pass_ = false;
    // The caller asked for whole frames of the last part's layout; the first part has another:
    // one frame of silence in the asked layout, and the replay starts at the next read.
    if (!parts_.empty() && (parts_[0].channels != ch || parts_[0].rate != rate)) {
      if (max < ch) return 0;
      std::fill(out, out + ch, 0.0f);
      return ch;
    }
  }
  if (streaming_) return read_streamed(out, max);
  if (recorded_.empty()) return 0;
  std::size_t done = 0;
  while (done < max) {
    const Part& part = parts_[replay_part_];
    const std::size_t end = replay_part_ + 1 < parts_.size() ? parts_[replay_part_ + 1].start : recorded_.size();
    const std::size_t n = std::min(max - done, end - replay_pos_);
    std::memcpy(out + done, recorded_.data() + replay_pos_, n * sizeof(float));
    done += n;
    replay_pos_ += n;
    if (replay_pos_ == end) {
      const std::size_t next = replay_part_ + 1 < parts_.size() ? replay_part_ + 1 : 0;
      if (next == 0) replay_pos_ = 0;
      const bool same = parts_[next].channels == part.channels && parts_[next].rate == part.rate;
      replay_part_ = next;
      if (!same) break;  // one read, one layout
    }
  }
  return done;
}

void Repeat::end_first_pass() {
  first_pass_ = false;
  first_pass_frames_ = pass_frames_;
  recorded_.clear();  // keeps its room: freeing is for the owner's thread
  parts_.clear();
}

// At the end of a pass not kept: whether the inner source plays again. A pass that yielded
// nothing ends the repetition.
bool Repeat::next_pass() {
  if (pass_frames_ == 0 || !inner_->rewind()) return false;
  streaming_ = true;
  pass_frames_ = 0;
  return true;
}

std::size_t Repeat::read_streamed(float* out, std::size_t max) {
  std::size_t ch = inner_->channels();
  std::size_t got = inner_->read(out, max);
  if (got == 0) {
    if (!next_pass()) return 0;
    ch = inner_->channels();
    got = inner_->read(out, max);
  }
  if (ch > 0) pass_frames_ += got / ch;
  return got;
}

// Passes over frames of passes not kept; whole passes are counted off without reading them.
std::uint64_t Repeat::skip_streamed(std::uint64_t frames) {
  std::uint64_t done = 0;
  while (done < frames) {
    const std::uint64_t k = inner_->skip(frames - done);
    done += k;
    pass_frames_ += k;
    if (done == frames) break;
    if (first_pass_) end_first_pass();
    if (!next_pass()) break;
    if (first_pass_frames_ > 0) done = frames - (frames - done) % first_pass_frames_;
  }
  return done;
}

std::uint64_t Repeat::skip(std::uint64_t frames) {
  // A first pass being kept is read through, so that it is kept for the replays.
  const std::uint64_t done = drop_by_reading(*this, frames, [&] { return first_pass_ && recording_; });
  if (done == frames) return done;
  if (first_pass_ || streaming_) return done + skip_streamed(frames - done);
  if (recorded_.empty()) return done;
  const auto frames_of = [&](std::size_t i) -> std::uint64_t {
    const std::size_t end = i + 1 < parts_.size() ? parts_[i + 1].start : recorded_.size();
    return parts_[i].channels == 0 ? 0 : (end - parts_[i].start) / parts_[i].channels;
  };
  // The replay's place in frames of the whole pass, moved on modulo its length.
  std::uint64_t total = 0, at = 0;
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    if (i < replay_part_) at += frames_of(i);
    if (i == replay_part_ && parts_[i].channels != 0) at += (replay_pos_ - parts_[i].start) / parts_[i].channels;
    total += frames_of(i);
  }
  if (total == 0) return done;
  std::uint64_t target = (at + (frames - done) % total) % total;
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    if (target < frames_of(i)) {
      replay_part_ = i;
      replay_pos_ = parts_[i].start + static_cast<std::size_t>(target) * parts_[i].channels;
      break;
    }
    target -= frames_of(i);
  }
  return frames;
}

std::unique_ptr<Source> sine(float frequency, quorvel_utils::Duration duration) {
  return std::make_unique<TakeDuration>(std::make_unique<SineWave>(frequency), duration);
}

}  // namespace audio
