// The mixer's cost with 32 Ogg Vorbis streams playing (decoding and resampling included), as
// a share of one core, a block with a looped sound at any speed, the memory a sound holds, and
// the main thread's cost of starting one loaded source.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <malloc.h>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "audio/decoder.hpp"
#include "audio/output.hpp"
#include "audio/sink.hpp"
#include "audio/source.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_asset/io/file.hpp"
#include "quorvel_audio/quorvel_audio.hpp"
#include "audio/tests/ogg_encode.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"
#include "quorvel_transform/plugins.hpp"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 4;
constexpr std::size_t kBlock = 1024;  // frames per audio callback, as the device stream asks

// Music-like stereo: a few drifting tones and some noise, so the encoder spends its bits.
std::shared_ptr<const std::vector<std::uint8_t>> make_song(int rate) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  std::vector<float> pcm(static_cast<std::size_t>(rate) * kSeconds * 2);
  for (std::size_t f = 0; f < pcm.size() / 2; ++f) {
    const double t = static_cast<double>(f) / rate;
    const float base = static_cast<float>(0.2 * std::sin(2 * M_PI * (220 + 20 * std::sin(t)) * t) +
                                          0.1 * std::sin(2 * M_PI * 660 * t) + 0.05 * std::sin(2 * M_PI * 1320 * t));
    pcm[2 * f] = base + noise(rng);
    pcm[2 * f + 1] = base * 0.8f + noise(rng);
  }
  return std::make_shared<const std::vector<std::uint8_t>>(audio_test::encode_ogg(pcm, 2, rate));
}

const std::shared_ptr<const std::vector<std::uint8_t>>& song() {
  static const auto bytes = make_song(kRate);
  return bytes;
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// One second of output with 32 streams playing: the time spent is the mixer's share of a core.
void BM_Mix32OggStreams(benchmark::State& state) {
  audio::OfflineOutput output;
  std::vector<float> block(2 * kBlock);
  std::vector<audio::Sink> sinks;
  double mixing = 0, cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sinks.clear();
    output.render(block.data(), kBlock);  // lets the dropped sinks go
    for (int i = 0; i < 32; ++i) {
      auto sink = audio::Sink::try_new(output.handle()).unwrap();
      sink.set_volume(0.03f);
      auto bytes = song();
      sink.append(audio::Decoder::open({bytes, {bytes->data(), bytes->size()}}).unwrap());
      sinks.push_back(std::move(sink));
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_seconds();
    for (std::size_t done = 0; done < 48000; done += kBlock) output.render(block.data(), kBlock);
    cpu += thread_cpu_seconds() - cpu_start;
    mixing += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(block.data());
  }
  // 48,000 frames are one second of sound (47 blocks of 1,024 frames are 1.0027 s).
  const double seconds_of_sound = static_cast<double>(state.iterations()) * 48128 / 48000;
  state.counters["percent_of_one_core"] = 100.0 * mixing / seconds_of_sound;
  // The thread's own CPU time: what a loaded machine's other work does not inflate.
  state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / seconds_of_sound;
}
BENCHMARK(BM_Mix32OggStreams)->Unit(benchmark::kMillisecond);

// The decoding alone: one second of each of the 32 streams, pulled in callback-sized pieces.
void BM_Decode32OggStreams(benchmark::State& state) {
  std::vector<float> buf(2 * kBlock);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::unique_ptr<audio::Decoder>> decoders;
    for (int i = 0; i < 32; ++i) {
      auto bytes = song();
      decoders.push_back(audio::Decoder::open({bytes, {bytes->data(), bytes->size()}}).unwrap());
    }
    state.ResumeTiming();
    for (auto& d : decoders)
      for (std::size_t done = 0; done < 2 * kRate; done += buf.size())
        benchmark::DoNotOptimize(d->read(buf.data(), buf.size()));
  }
}
BENCHMARK(BM_Decode32OggStreams)->Unit(benchmark::kMillisecond);

// One block with a looped second of song at the speed given, beside one sound at speed 1: the
// cost of a block stays bounded whatever the speed (past 2,048 a hop reads 8 frames and skips
// the rest).
void BM_MixLoopAtSpeed(benchmark::State& state) {
  const float speed = state.range(0) == 0 ? 1e8f : static_cast<float>(state.range(0));
  audio::OfflineOutput output;
  auto other = audio::Sink::try_new(output.handle()).unwrap();
  other.append(audio::sine(440.0f, quorvel_utils::Duration::from_secs(1000000)));
  auto loop = audio::Sink::try_new(output.handle()).unwrap();
  loop.set_speed(speed);
  auto bytes = song();
  loop.append(std::make_unique<audio::Repeat>(audio::Decoder::open({bytes, {bytes->data(), bytes->size()}}).unwrap()));
  std::vector<float> block(2 * kBlock);
  output.render(block.data(), kBlock);  // the first pass is kept
  for (auto _ : state) output.render(block.data(), kBlock);
}
// 0 stands for 1e8.
BENCHMARK(BM_MixLoopAtSpeed)->Arg(1)->Arg(100)->Arg(10000)->Arg(1000000)->Arg(0)->Unit(benchmark::kMicrosecond);

// The heap a playing sound holds (decoder, converter, buffers, sink), per sound of 200 started
// together: an Ogg at 48 kHz and speed 1, copied as it is, against the same at 44.1 kHz or at
// speed 1.5, resampled, and a looped second of it (its pass kept).
void BM_SoundMemory(benchmark::State& state) {
  const bool at_44k = state.range(0) == 1, faster = state.range(0) == 2, looped = state.range(0) == 3;
  static const auto at_48k = make_song(48000);
  const auto& bytes = at_44k ? song() : at_48k;
  constexpr int kSounds = 200;
  std::vector<float> block(2 * kBlock);
  double per_sound = 0;
  for (auto _ : state) {
    audio::OfflineOutput output;
    output.render(block.data(), kBlock);
    const auto in_use = [] {
      const struct mallinfo2 m = mallinfo2();
      return static_cast<double>(m.uordblks + m.hblkhd);
    };
    const double before = in_use();
    std::vector<audio::Sink> sinks;
    for (int i = 0; i < kSounds; ++i) {
      sinks.push_back(audio::Sink::try_new(output.handle()).unwrap());
      if (faster) sinks.back().set_speed(1.5f);
      std::unique_ptr<audio::Source> sound = audio::Decoder::open({bytes, {bytes->data(), bytes->size()}}).unwrap();
      if (looped) {
        sound = std::make_unique<audio::Repeat>(
            std::make_unique<audio::TakeDuration>(std::move(sound), quorvel_utils::Duration::from_secs(1)));
      }
      sinks.back().append(std::move(sound));
    }
    output.render(block.data(), kBlock);
    per_sound = (in_use() - before) / kSounds;
  }
  state.counters["bytes_per_sound"] = per_sound;
}
// 0: 48 kHz at speed 1; 1: 44.1 kHz; 2: 48 kHz at speed 1.5; 3: 48 kHz, a looped second.
BENCHMARK(BM_SoundMemory)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond);

// play_queued_audio_system for one request of a loaded source: sink made, configured, decoder
// opened on the shared bytes and the sink component inserted.
void BM_StartPlayback(benchmark::State& state) {
  using namespace quorvel_audio;
  quorvel_tasks::IoTaskPool::get_or_init([] {
    quorvel_tasks::TaskPoolBuilder builder;
    builder.num_threads = 1;
    return std::move(builder).build();
  });
  ::audio::OfflineOutput output;
  quorvel_app::App app;
  quorvel_asset::io::source::AssetSourceBuilders builders;
  builders.default_source =
      quorvel_asset::io::file::file_source_builder(std::filesystem::temp_directory_path().string(), std::nullopt);
  app.insert_resource(std::move(builders));
  quorvel_asset::AssetPlugin assets;
  assets.watch_override = false;
  app.add_plugins(std::move(assets));
  app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
  app.insert_resource(AudioOutput{output.handle()});  // the plugin keeps it and opens no device
  app.add_plugins(AudioPlugin{});
  quorvel_ecs::World& world = app.world();
  auto source = world.resource<quorvel_asset::Assets<AudioSource>>().add(AudioSource{song()});
  auto system = quorvel_ecs::system::make_system<&audio_output::play_queued_audio_system<AudioSource>>();
  system->initialize(world);
  std::vector<float> block(2 * kBlock);
  for (auto _ : state) {
    state.PauseTiming();
    quorvel_ecs::Entity e = world.spawn(AudioPlayer<>{source}).id();
    state.ResumeTiming();
    system->run(world);
    state.PauseTiming();
    if (world.get<AudioSink>(e) == nullptr) state.SkipWithError("no sink was made");
    world.despawn(e);
    output.render(block.data(), kBlock);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartPlayback)->Unit(benchmark::kMicrosecond);

}  // namespace
