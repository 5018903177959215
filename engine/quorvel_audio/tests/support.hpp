#pragma once
// An application with the audio plugin over a temporary asset folder, playing through SDL's
// disk driver (or the dummy driver, which counts as no device), and what it played.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "helpers.hpp"
#include "ogg_encode.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_asset/io/file.hpp"
#include "quorvel_audio/quorvel_audio.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_transform/plugins.hpp"

namespace audio_test {

using namespace quorvel_audio;

// A mono tone as an Ogg Vorbis file.
inline std::vector<std::uint8_t> tone_ogg(double hz, int rate, std::size_t frames, float amplitude = 0.5f) {
  std::vector<float> pcm(frames);
  for (std::size_t i = 0; i < frames; ++i) pcm[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * hz * i / rate));
  return encode_ogg(pcm, 1, rate);
}

inline void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class AudioApp {
 public:
  // `driver` is SDL's audio driver: "disk" writes what plays to a file, "dummy" is no device.
  explicit AudioApp(const char* driver = "disk", std::function<void(quorvel_app::App&)> before = {},
                    AudioPlugin plugin = AudioPlugin{}) {
    static std::atomic<int> counter{0};
    const std::string tag = std::to_string(::getpid()) + "_" + std::to_string(counter++);
    root_ = std::filesystem::path(::testing::TempDir()) / ("quorvel_audio_" + tag);
    std::filesystem::create_directories(root_ / "assets");
    disk_file_ = (root_ / "played.raw").string();
    ::setenv("SDL_AUDIODRIVER", driver, 1);
    ::setenv("SDL_DISKAUDIOFILE", disk_file_.c_str(), 1);
    app.emplace();
    app->add_plugins(quorvel_core::TaskPoolPlugin{});
    quorvel_asset::io::source::AssetSourceBuilders builders;
    builders.default_source = quorvel_asset::io::file::file_source_builder((root_ / "assets").string(), std::nullopt);
    app->insert_resource(std::move(builders));
    quorvel_asset::AssetPlugin assets;
    assets.watch_override = false;
    app->add_plugins(std::move(assets));
    app->add_plugins(quorvel_transform::plugins::TransformPlugin{});
    if (before) before(*app);
    app->add_plugins(std::move(plugin));
  }
  ~AudioApp() {
    app.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  quorvel_ecs::World& world() { return app->world(); }
  void put(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    write_file(root_ / "assets" / path, bytes);
  }
  quorvel_asset::AssetServer& server() { return world().resource<quorvel_asset::AssetServer>(); }
  quorvel_asset::Handle<Pitch> add_pitch(float hz, quorvel_utils::Duration d) {
    return world().resource<quorvel_asset::Assets<Pitch>>().add(Pitch{hz, d});
  }

  // Updates until `done` holds, with a generous bound; false when it never did.
  bool update_until(const std::function<bool()>& done, int max_updates = 4000) {
    for (int i = 0; i < max_updates; ++i) {
      app->update();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Updates while the output plays `span`: what a test means by letting time pass is audio
  // played, which a loaded machine can lag well behind the clock. Without a disk file (no
  // device, or the dummy driver) the clock is all there is.
  void update_for(std::chrono::milliseconds span) { pass(span, true); }

  // Lets the last blocks reach the file, closes the application (and its output) and reads
  // what was played.
  Played finish() {
    pass(std::chrono::milliseconds(150), false);
    app.reset();
    Played p;
    std::ifstream in(disk_file_, std::ios::binary);
    float frame[2];
    while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) {
      p.left.push_back(frame[0]);
      p.right.push_back(frame[1]);
    }
    return p;
  }

  std::optional<quorvel_app::App> app;

 private:
  void pass(std::chrono::milliseconds span, bool update) {
    std::error_code ec;
    if (!std::filesystem::exists(disk_file_, ec)) {
      const auto end = std::chrono::steady_clock::now() + span;
      while (std::chrono::steady_clock::now() < end) {
        if (update) app->update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      return;
    }
    const std::size_t target = frames_written() + static_cast<std::size_t>(span.count()) * 48;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (frames_written() < target) {
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << "the output did not play " << span.count() << " ms within 30 s";
        return;
      }
      if (update) app->update();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  std::size_t frames_written() const {
    std::error_code ec;
    const auto size = std::filesystem::file_size(disk_file_, ec);
    return ec ? 0 : static_cast<std::size_t>(size / (2 * sizeof(float)));
  }

  std::filesystem::path root_;
  std::string disk_file_;
};

}  // namespace audio_test
