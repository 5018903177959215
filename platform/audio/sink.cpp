#include "audio/sink.hpp"

#include <new>

#include "audio/detail/mixer.hpp"
#include "quorvel_utils/log.hpp"

namespace audio {

namespace {
// Room for 1024 stereo frames of the sound being played, made here so the audio thread
// does not allocate for it.
constexpr std::size_t kBufferSamples = 2048;
// And for 512 of them mixed down to stereo, ahead of the resampler.
constexpr std::size_t kStageSamples = 1024;
}  // namespace

Result<Sink> Sink::create(const OutputHandle& output, const Point* points) {
  auto mixer = output.mixer();
  if (!mixer) return Err(PlayError::no_device());
  auto shared = std::make_shared<detail::SinkShared>();
  shared->voice.buf.resize(kBufferSamples);
  shared->voice.stage.resize(kStageSamples);
  shared->mixer = mixer;
  if (points != nullptr) {
    shared->spatial = true;
    for (int i = 0; i < 3; ++i) shared->points[i] = points[i];
  }
  shared->batch = mixer->batch();
  // Everything the audio thread reads without the lock is set before the mixer sees the sink.
  mixer->add(shared);
  return Sink(std::move(shared));
}

Result<Sink> Sink::try_new(const OutputHandle& output) { return create(output, nullptr); }

Sink::Sink(Sink&&) noexcept = default;
Sink& Sink::operator=(Sink&& o) noexcept {
  if (this != &o) {
    release();
    shared_ = std::move(o.shared_);
  }
  return *this;
}
Sink::~Sink() { release(); }

namespace {
void reclaim(const detail::SinkShared& s) {
  if (auto mixer = s.mixer.lock()) mixer->reclaim();
}
}  // namespace

void Sink::release() {
  if (!shared_) return;
  shared_->released.store(true, std::memory_order_release);
  reclaim(*shared_);
  shared_.reset();
}

namespace {
// Below 32 kHz the band held near the source's Nyquist frequency is audible: the converter that
// keeps 90 % of it, at twice the cost of the one that keeps 80 %.
detail::Converter make_converter(std::uint32_t rate) {
  const int quality = rate < 32000 ? SRC_SINC_MEDIUM_QUALITY : SRC_SINC_FASTEST;
  int error = 0;
  detail::Converter converter(src_new(quality, 2, &error), src_delete);
  if (!converter) throw std::bad_alloc();  // its only failure with these arguments
  return converter;
}
}  // namespace

void Sink::append(std::unique_ptr<Source> source) {
  if (!source) return;
  reclaim(*shared_);
  // A sound copied as it is needs none (about 118 KB each).
  detail::Converter converter(nullptr, src_delete);
  if (source->sample_rate() != OutputStream::kSampleRate || source->rate_may_change() ||
      shared_->speed.load(std::memory_order_relaxed) != 1.0f) {
    converter = make_converter(source->sample_rate());
  } else {
    shared_->uncovered.fetch_add(1, std::memory_order_relaxed);
  }
  auto* sound = new detail::Sound{std::move(source), std::move(converter)};
  shared_->unfinished.fetch_add(1, std::memory_order_relaxed);
  shared_->incoming.push(sound);
}

void Sink::set_volume(float volume) {
  // The mixer's sum is clamped to full scale: one huge gain there would drown every other sink.
  if (!(volume >= 0.0f && volume <= kMaxVolume)) {
    QUORVEL_WARN("audio::sink", "Volume ", volume, " is not a gain from 0 to ", kMaxVolume, "; the sink plays silent.");
    volume = 0.0f;
  }
  shared_->volume.store(volume, std::memory_order_relaxed);
}
void Sink::set_speed(float speed) {
  // The spare is there before the mixer sees the speed that needs it. Only this thread stores
  // one and only the mixer takes it, so an empty slot stays empty until the store.
  if (speed != 1.0f && shared_->uncovered.load(std::memory_order_relaxed) > 0 &&
      shared_->spare.load(std::memory_order_acquire) == nullptr) {
    shared_->spare.store(make_converter(OutputStream::kSampleRate).release(), std::memory_order_release);
  }
  shared_->speed.store(speed, std::memory_order_release);
}
void Sink::pause() { shared_->paused.store(true, std::memory_order_release); }
void Sink::play() { shared_->paused.store(false, std::memory_order_release); }
bool Sink::is_paused() const { return shared_->paused.load(std::memory_order_acquire); }
void Sink::stop() { shared_->stopped.store(true, std::memory_order_release); }
bool Sink::empty() const { return len() == 0; }
std::size_t Sink::len() const { return shared_->unfinished.load(std::memory_order_relaxed); }

Result<SpatialSink> SpatialSink::try_new(const OutputHandle& output, Point emitter, Point left_ear, Point right_ear) {
  const Point points[3] = {emitter, left_ear, right_ear};
  auto sink = Sink::create(output, points);
  if (sink.is_err()) return Err(sink.error());
  return SpatialSink(std::move(sink).value());
}

namespace {
void set_point(detail::SinkShared& s, int i, Point p) {
  std::lock_guard g(s.lock);
  s.points[i] = p;
}
}  // namespace

void SpatialSink::set_emitter_position(Point p) { set_point(*sink_.shared_, 0, p); }
void SpatialSink::set_left_ear_position(Point p) { set_point(*sink_.shared_, 1, p); }
void SpatialSink::set_right_ear_position(Point p) { set_point(*sink_.shared_, 2, p); }

std::array<Point, 3> SpatialSink::positions() const {
  std::lock_guard g(sink_.shared_->lock);
  return {sink_.shared_->points[0], sink_.shared_->points[1], sink_.shared_->points[2]};
}

}  // namespace audio
