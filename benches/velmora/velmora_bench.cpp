// The authoring tool's two hot paths: reading a 200-snapshot animation file, and one playback
// step that samples every parameter into the settings resources.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "velmora/src/scene3d/animation_file.hpp"
#include "velmora/src/scene3d/animation_tool.hpp"
#include "velmora/src/scene3d/systems.hpp"

namespace {

using namespace velmora::scene3d;

// Every snapshot different, both optional records present on every other one, floating and
// easing switched on so the model transform takes its longest road.
AnimationData animation(std::size_t count) {
  AnimationData a;
  a.name = "bench";
  a.loop_animation = true;
  for (std::size_t i = 0; i < count; ++i) {
    AnimationSnapshot s;
    const float f = static_cast<float>(i);
    s.name = "snap_" + std::to_string(i + 1);
    s.position = {f * 0.1f, 1.0f + f * 0.01f, -f};
    s.rotation = {f, 2.0f * f, 0.5f * f};
    s.blackhole_position = {f, 0.3f, 0.7f};
    s.blackhole_rotation = {0.0f, f * 3.0f, 0.0f};
    s.timestamp = f;
    s.duration = 1.0f;
    s.astronaut_config.floating = i % 2 == 0;
    s.astronaut_config.ease_out = i % 3 == 0;
    s.astronaut_config.floating_amplitude = 0.1f * f;
    s.camera_config.position = {5.0f + f, 2.0f, 5.0f};
    s.camera_config.rotation = {0.0f, f, 0.0f};
    s.lighting_config.ambient_brightness = 0.01f * f;
    s.starfield_config.enabled = i % 4 == 0;
    s.overlay_config.audio_file = "overlay_" + std::to_string(i) + ".ogg";
    s.tunnel_config.position = {0.0f, 0.0f, -f};
    s.flash_config.intensity = 0.5f + 0.001f * f;
    if (i % 2 == 0) {
      s.nova_config = NovaSnapshotConfig{};
      s.audio_finale = AudioFinaleConfig{};
    }
    a.snapshots.push_back(std::move(s));
  }
  a.total_duration = static_cast<float>(count);
  return a;
}

void BM_ReadAnimationFile(benchmark::State& state) {
  const std::string text = animation_file::write_animation_document(animation(200)).value();
  for (auto _ : state) {
    auto r = animation_file::parse_animation_document(text);
    if (r.is_err()) state.SkipWithError("the file did not read");
    benchmark::DoNotOptimize(r);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadAnimationFile)->Unit(benchmark::kMillisecond);

// The same text through the full TOML reader, which every text not in the writer's own layout
// takes (hand-edited files, other key orders, comments).
void BM_ReadAnimationFileFullToml(benchmark::State& state) {
  const std::string text = animation_file::write_animation_document(animation(200)).value();
  for (auto _ : state) {
    auto r = animation_file::detail::read_any_toml(text);
    if (r.is_err()) state.SkipWithError("the file did not read");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ReadAnimationFileFullToml)->Unit(benchmark::kMillisecond);

// Through the tool's load: the file read from disk, parsed and taken over.
void BM_LoadAnimationFromDisk(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / "velmora_bench";
  std::filesystem::create_directories(dir / "animations");
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  std::ofstream("animations/bench.toml", std::ios::binary)
      << animation_file::write_animation_document(animation(200)).value();
  resources::AnimationTool tool;
  velmora::ui::ModelPlacement target;
  for (auto _ : state) {
    if (animation_tool::load_animation(tool, "bench", target).is_err()) state.SkipWithError("load failed");
  }
  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoadAnimationFromDisk)->Unit(benchmark::kMillisecond);

void BM_PlaybackStep(benchmark::State& state) {
  resources::AnimationTool tool;
  tool.animation = animation(static_cast<std::size_t>(state.range(0)));
  tool.is_playing = true;
  tool.current_time = tool.animation.total_duration / 2.0f;
  velmora::ui::UiConfigs ui;
  resources::GlobalBloomSettings bloom;
  resources::LightingSettings lighting;
  resources::PixelateSettings pixelate;
  velmora::warp_stars::WarpStarsConfig stars;
  velmora::nova::NovaConfig nova;
  quorvel_transform::components::Transform camera;
  systems::ShowSettings live{ui, bloom, lighting, pixelate, stars, nova};
  for (auto _ : state) {
    systems::playback_step(tool, live, &camera, 1.0f / 60.0f);
    benchmark::DoNotOptimize(ui);
    benchmark::DoNotOptimize(camera);
  }
}
BENCHMARK(BM_PlaybackStep)->Arg(2)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace
