// The mixer on its own thread while the main thread starts, loops, stops and drops sounds:
// the mixing thread must not allocate or free, and every sound is destroyed on the main thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/decoder.hpp"
#include "audio/output.hpp"
#include "audio/sink.hpp"
#include "helpers.hpp"
#include "ogg_encode.hpp"
#include "quorvel_utils/test_conditions.hpp"

#if !defined(QUORVEL_SANITIZED)
// Counts the heap calls of threads that ask for it, by standing in for the C allocator
// (operator new and libvorbis both go through it).
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {
thread_local bool t_counted = false;
std::atomic<int> g_heap_calls{0};
void note() {
  if (t_counted) g_heap_calls.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* malloc(std::size_t n) {
  note();
  return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
  note();
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
  note();
  return __libc_realloc(p, n);
}
void free(void* p) {
  if (p != nullptr) note();
  __libc_free(p);
}
void* aligned_alloc(std::size_t alignment, std::size_t n) {
  note();
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
  note();
  *out = __libc_memalign(alignment, n);
  return *out == nullptr ? ENOMEM : 0;
}
void* memalign(std::size_t alignment, std::size_t n) {
  note();
  return __libc_memalign(alignment, n);
}
}
#endif

namespace {

using quorvel_utils::Duration;

// Renders blocks, as SDL's audio thread would, until told to stop.
class MixingThread {
 public:
  explicit MixingThread(audio::OfflineOutput& output) : block_(2 * 1024) {
    thread_ = std::thread([this, &output] {
#if !defined(QUORVEL_SANITIZED)
      t_counted = true;
#endif
      while (!stop_.load()) {
        output.render(block_.data(), 1024);
        float peak = 0;
        for (float v : block_) peak = std::max(peak, std::abs(v));
        if (peak > 0) audible_.fetch_add(1);
        blocks_.fetch_add(1);
      }
#if !defined(QUORVEL_SANITIZED)
      t_counted = false;  // the thread's own state is freed as it exits
#endif
    });
  }
  ~MixingThread() { join(); }
  void join() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Lets at least `n` more blocks be mixed.
  void wait_blocks(long n) {
    const long until = blocks_.load() + n;
    while (blocks_.load() < until) std::this_thread::yield();
  }
  template <class S>
  void wait_empty(const S& s) {
    while (!s.empty()) std::this_thread::yield();
  }
  long audible() const { return audible_.load(); }

 private:
  std::vector<float> block_;
  std::atomic<bool> stop_{false};
  std::atomic<long> blocks_{0}, audible_{0};
  std::thread thread_;
};

// Records the thread each source is destroyed on.
struct Destructions {
  std::mutex lock;
  std::vector<std::thread::id> threads;
};

class Tracked final : public audio::Source {
 public:
  Tracked(std::unique_ptr<audio::Source> inner, Destructions& d) : inner_(std::move(inner)), d_(d) {}
  ~Tracked() override {
    std::lock_guard g(d_.lock);
    d_.threads.push_back(std::this_thread::get_id());
  }
  std::uint16_t channels() const override { return inner_->channels(); }
  std::uint32_t sample_rate() const override { return inner_->sample_rate(); }
  std::size_t read(float* out, std::size_t max) override { return inner_->read(out, max); }
  std::optional<std::size_t> length_hint() const override { return inner_->length_hint(); }

 private:
  std::unique_ptr<audio::Source> inner_;
  Destructions& d_;
};

TEST(AudioThread, NeitherAllocatesNorFreesWhileSoundsStartLoopEndAndAreDropped) {
#if defined(QUORVEL_SANITIZED)
  QUORVEL_SKIP_NOT_APPLICABLE() << "the sanitizers own the allocator";
#else
  // Drifting tones with noise, so the encoder spends its bits and the decoder meets packets
  // and pages of the sizes music has.
  std::vector<float> pcm(2 * 44100);
  std::uint32_t noise = 1;
  for (std::size_t f = 0; f < pcm.size() / 2; ++f) {
    noise = noise * 1664525u + 1013904223u;
    const float hiss = 0.1f * (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f);
    const double t = static_cast<double>(f) / 44100;
    const float tone = static_cast<float>(0.2 * std::sin(2 * M_PI * (220 + 20 * std::sin(t)) * t) +
                                          0.1 * std::sin(2 * M_PI * 660 * t) + 0.05 * std::sin(2 * M_PI * 1320 * t));
    pcm[2 * f] = tone + hiss;
    pcm[2 * f + 1] = 0.8f * tone - hiss;
  }
  auto owner = std::make_shared<std::vector<std::uint8_t> >(audio_test::encode_ogg(pcm, 2, 44100));
  const audio::SharedBytes song{owner, {owner->data(), owner->size()}};
  auto ogg = [&] { return audio::Decoder::open(song).unwrap(); };

  Destructions destroyed;
  audio::OfflineOutput output;
  g_heap_calls = 0;
  MixingThread mixing(output);
  {
    auto looped_ogg = audio::Sink::try_new(output.handle()).unwrap();
    looped_ogg.append(std::make_unique<Tracked>(std::make_unique<audio::Repeat>(ogg()), destroyed));
    auto looped_sine = audio::SpatialSink::try_new(output.handle(), {1, 0, 0}, {0, 0, 0}, {2, 0, 0}).unwrap();
    looped_sine.append(std::make_unique<audio::Repeat>(audio::sine(500.0f, Duration::from_millis(30))));
    auto queue = audio::Sink::try_new(output.handle()).unwrap();
    queue.set_speed(1.5f);
    for (int i = 0; i < 3; ++i) queue.append(std::make_unique<Tracked>(ogg(), destroyed));
    queue.append(std::make_unique<Tracked>(audio::sine(300.0f, Duration::from_millis(20)), destroyed));
    mixing.wait_empty(queue);
    // Sounds copied as they are until the speed changes: one converter goes from each to the next.
    auto handed = audio::Sink::try_new(output.handle()).unwrap();
    for (int i = 0; i < 3; ++i)
      handed.append(std::make_unique<Tracked>(audio::sine(300.0f, Duration::from_millis(20)), destroyed));
    handed.set_speed(1.5f);
    mixing.wait_empty(handed);
    // Several passes of each loop (the song is 1 s).
    mixing.wait_blocks(200);
    EXPECT_FALSE(looped_ogg.empty());
    EXPECT_FALSE(looped_sine.empty());
    // A sink that finished takes a new sound; another is stopped mid-sound.
    queue.append(std::make_unique<Tracked>(ogg(), destroyed));
    looped_sine.stop();
    mixing.wait_empty(looped_sine);

    // More sinks at once than any room reserved up front, then all dropped while playing.
    std::vector<audio::Sink> many;
    for (int i = 0; i < 300; ++i) {
      many.push_back(audio::Sink::try_new(output.handle()).unwrap());
      many.back().set_volume(0.001f);
      many.back().append(std::make_unique<Tracked>(ogg(), destroyed));
    }
    mixing.wait_blocks(2);
    many.clear();
    mixing.wait_blocks(2);
  }  // the rest dropped while playing
  mixing.wait_blocks(2);
  // Once the mixer has let go, the next call from the main thread frees what it handed back.
  auto last = audio::Sink::try_new(output.handle()).unwrap();
  mixing.join();

  EXPECT_EQ(g_heap_calls.load(), 0);
  EXPECT_GT(mixing.audible(), 20);
  std::lock_guard g(destroyed.lock);
  EXPECT_EQ(destroyed.threads.size(), 1u + 3u + 1u + 3u + 1u + 300u);
  for (const auto& id : destroyed.threads) ASSERT_EQ(id, std::this_thread::get_id());
#endif
}

}  // namespace
