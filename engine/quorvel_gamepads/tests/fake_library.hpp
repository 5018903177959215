/*
 * A test owns one FakeState, and the library and its effects hold only references to it, so the
 * test can still read and script the state after the library has been moved into the back end. The
 * state must therefore outlive the library and every effect made by it.
 */
#pragma once
// A scripted gamepad library: tests queue events and connected pads, and see what the
// back end asked of it.
#include <map>
#include <utility>

#include "quorvel_gamepads/library.hpp"

namespace gamepads_test {

using namespace quorvel_gamepads::library;

struct FakeState {
  std::deque<Event> queue;
  std::map<GamepadId, GamepadInfo> connected;
  std::vector<Event> applied;  // update_state calls
  std::uint64_t frame = 0;
  std::vector<EffectDescription> finished;
  // One-shot: the next finish or play fails with it.
  std::optional<ForceFeedbackError> finish_error;
  std::optional<ForceFeedbackError> play_error;
  // Counts effects that still have an owner: the FakeEffect constructor raises it and the
  // destructor lowers it, so releasing an effect shows up here at once.
  int live_effects = 0;
};

class FakeEffect final : public Effect {
 public:
  explicit FakeEffect(FakeState& s) : s_(s) { ++s_.live_effects; }
  ~FakeEffect() override { --s_.live_effects; }
  std::optional<ForceFeedbackError> play() override { return std::exchange(s_.play_error, std::nullopt); }

 private:
  FakeState& s_;
};

class FakeLibrary final : public GamepadLibrary {
 public:
  explicit FakeLibrary(FakeState& s) : s_(s) {}
  void update_state(const Event& e) override { s_.applied.push_back(e); }
  void advance_frame() override { ++s_.frame; }
  std::uint64_t frame() const override { return s_.frame; }
  std::vector<GamepadId> connected_gamepads() override {
    std::vector<GamepadId> out;
    for (auto& [id, info] : s_.connected) out.push_back(id);
    return out;
  }
  // `at` throws for an id that is not in `connected`.
  GamepadInfo gamepad_info(GamepadId id) override { return s_.connected.at(id); }
  quorvel_utils::Result<std::unique_ptr<Effect>, ForceFeedbackError> finish_effect(
      const EffectDescription& d) override {
    s_.finished.push_back(d);
    // The description is recorded first, so a refused effect still appears in `finished`. The
    // exchange clears the error, and the next call succeeds.
    if (auto e = std::exchange(s_.finish_error, std::nullopt)) return quorvel_utils::Err(*e);
    return std::unique_ptr<Effect>(std::make_unique<FakeEffect>(s_));
  }

 protected:
  std::optional<Event> poll_event() override {
    if (s_.queue.empty()) return std::nullopt;
    Event e = s_.queue.front();
    s_.queue.pop_front();
    return e;
  }

 private:
  FakeState& s_;
};

}  // namespace gamepads_test
