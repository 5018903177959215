// A frame of the gamepad back end over SDL, with one of SDL's virtual controllers whose stick
// moved `range(0)` times over the frames before (100 moves a frame): each move makes a joystick
// event in SDL's queue besides the controller event. The frame's cost stays the same however
// many moves came before.
#include <benchmark/benchmark.h>

#include "quorvel_app/app.hpp"
#include "quorvel_gamepads/plugin.hpp"
#include "quorvel_input/plugin.hpp"
#include "quorvel_time/real.hpp"
#include "quorvel_time/time.hpp"
#include "virtual_pad.hpp"

namespace {

void BM_GamepadFrameAfterStickMoves(benchmark::State& state) {
  auto app = std::make_unique<quorvel_app::App>();
  app->add_plugins(quorvel_input::InputPlugin{}).insert_resource(quorvel_time::Time<quorvel_time::real::Real>{});
  app->add_plugins(quorvel_gamepads::GamepadBackendPlugin{});
  gamepads_test::VirtualPad pad;
  if (!pad.plugged()) {
    state.SkipWithError(pad.error.c_str());
    return;
  }
  Sint16 value = 1000;
  auto move = [&] {
    value = static_cast<Sint16>(-value);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, value);
    SDL_JoystickUpdate();
  };
  app->update();
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    move();
    if (i % 100 == 99) app->update();
  }
  app->update();
  for (auto _ : state) {
    move();
    app->update();
  }
  state.counters["sdl_queue"] = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
  app.reset();
}
BENCHMARK(BM_GamepadFrameAfterStickMoves)->Arg(0)->Arg(2000)->Arg(20000)->Arg(65000)->Unit(benchmark::kMicrosecond);

}  // namespace
