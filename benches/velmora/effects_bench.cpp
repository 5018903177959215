// What each show effect adds to a frame in the show's 1280x720 window on the real clock (run
// under Xvfb; lavapipe when there is no GPU). The bare scene is the show's 3D set-up (HDR
// camera with bloom, lights, the two models playing their clips, the tunnel hidden) with the
// panel's GUI; each argument switches one effect on over it: the starfield at 2,000 streaking
// stars on its own timeline, the nova after its explosion (500 stars), the tunnel shown, the
// overlay cameras with the frame-sequence and static overlays shown, the screen flash held
// mid-way. One process per effect ("Fresh"); frames are timed after 8 s of start-up (pipelines
// compiled, the models and the nova's burst in place). The effect's cost is its median frame
// less the bare scene's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/event/writer.hpp"
#include "quorvel_gui/quorvel_gui.hpp"
#include "quorvel_internal/default_plugins.hpp"
#include "quorvel_log/log_plugin.hpp"
#include "quorvel_time/real.hpp"
#include "quorvel_time/time.hpp"
#include "velmora/src/flash_effect.hpp"
#include "velmora/src/overlay/resources.hpp"
#include "velmora/src/overlay/schedule.hpp"
#include "velmora/src/scene3d/schedule.hpp"
#include "velmora/src/scene3d/tunel_systems.hpp"
#include "velmora/src/show_resources.hpp"
#include "velmora/src/ui.hpp"
#include "velmora/src/warp_stars.hpp"

namespace effects_bench {

struct RecordState {
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::vector<double> frame_ms;
  bool quit_sent = false;
};
struct Record {
  std::shared_ptr<RecordState> state;
};

constexpr double kWarmUpSeconds = 8.0;
constexpr std::size_t kFrames = 150;

void record_frame(quorvel_ecs::Res<quorvel_time::Time<quorvel_time::real::Real>> real, quorvel_ecs::ResMut<Record> record,
                  quorvel_ecs::event::EventWriter<quorvel_app::AppExit> exits) {
  RecordState& r = *record->state;
  const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - r.started).count();
  if (since < kWarmUpSeconds || r.quit_sent) return;
  r.frame_ms.push_back(real->delta().as_secs_f64() * 1000.0);
  if (r.frame_ms.size() > kFrames) {  // the first timed frame straddles the warm-up
    exits.send(quorvel_app::AppExit::success());
    r.quit_sent = true;
  }
}

}  // namespace effects_bench

QUORVEL_TYPE(effects_bench::Record);
QUORVEL_SYSTEM(effects_bench::record_frame);

namespace {

enum Effect : int { kBare, kStarfield, kNova, kTunnel, kOverlays, kFlash };
const char* const kNames[] = {"bare scene", "starfield 2000", "nova explosion", "tunnel", "overlays", "flash"};

void assemble(quorvel_app::App& app, Effect effect) {
  quorvel_log::LogPlugin log;
  log.level = quorvel_utils::log::Level::Warn;
  app.add_plugins(quorvel_internal::DefaultPlugins{}.build().set(std::move(log)));
  app.add_plugins(quorvel_gui::GuiPlugin{});
  app.add_plugins(velmora::scene3d::tunel::TunnelPlugin{});  // the set-up spawns the tunnel, hidden
  velmora::insert_show_resources(app.world());
  namespace schedule = velmora::scene3d::schedule;
  schedule::add_scene_setup_systems(app);
  schedule::add_model_loading_systems(app);
  auto& ui = app.world().resource<velmora::ui::UiConfigs>();
  switch (effect) {
    case kBare:
      break;
    case kStarfield: {
      schedule::add_warp_stars_systems(app);
      auto& stars = app.world().resource<velmora::warp_stars::WarpStarsConfig>();
      stars.max_stars = 2000;
      stars.position = {0.0f, 0.0f, -100.0f};  // in front of the camera, as the show places it
      break;
    }
    case kNova:
      schedule::add_nova_systems(app);
      ui.nova.enabled = ui.nova.running = true;
      ui.nova.explosion_countdown = 0.5f;
      break;
    case kTunnel:
      ui.tunnel.visible = true;
      break;
    case kOverlays:
      velmora::overlay::schedule::add_overlay_systems(app);
      app.world().resource<velmora::overlay::resources::GlobalOverlayToggle>().enabled = true;
      break;
    case kFlash:
      app.add_plugins(velmora::flash::FlashPlugin{});
      ui.flash.enabled = true;
      ui.flash.duration = 40.0f;  // still rising while the frames are timed
      break;
  }
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
}

void BM_FreshEffectFrame1280x720(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no X display (start Xvfb and set DISPLAY)");
    return;
  }
  std::filesystem::current_path(VELMORA_SHOW_DIR);
  setenv("QUORVEL_ASSET_ROOT", VELMORA_SHOW_DIR, 1);
  const auto effect = static_cast<Effect>(state.range(0));
  std::vector<double> frames;
  for (auto _ : state) {
    auto record = std::make_shared<effects_bench::RecordState>();
    {
      quorvel_app::App app;
      assemble(app, effect);
      app.world().insert_resource(effects_bench::Record{record});
      app.add_systems(quorvel_app::main_schedule::Update{}, quorvel_ecs::system::make_system<&effects_bench::record_frame>());
      (void)app.run();
    }
    frames.assign(record->frame_ms.begin() + std::min<std::size_t>(1, record->frame_ms.size()), record->frame_ms.end());
    state.SetIterationTime(quantile(frames, 0.5) / 1000.0);
  }
  state.SetLabel(kNames[effect]);
  state.counters["median_ms"] = quantile(frames, 0.5);
  state.counters["p90_ms"] = quantile(frames, 0.9);
  state.counters["frames"] = double(frames.size());
}
// The argument: 0 the bare scene, then the starfield, the nova, the tunnel, the overlays, the flash.
BENCHMARK(BM_FreshEffectFrame1280x720)
    ->DenseRange(kBare, kFlash)
    ->ArgName("effect")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
