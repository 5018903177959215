/*
 * Runs check_keyboard_focus_lost over short series of focus events, expecting one
 * KeyboardFocusLost when the unread events hold a loss and no gain, and none otherwise.
 */
#include <gtest/gtest.h>

#include "quorvel_ecs/world.hpp"
#include "quorvel_shell/system.hpp"

using namespace quorvel_shell::system;
namespace ev = quorvel_window::event;
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_ecs::event::Events;
using quorvel_input::keyboard::KeyboardFocusLost;

TEST(CheckKeyboardFocusLost, OneEventForALossWithoutGain) {
  struct Case {
    std::vector<bool> focus;
    size_t lost;
  };
  // {false, true} is focus passing from window a to window b: the gain cancels the loss.
  const Case cases[] = {{{}, 0}, {{false}, 1}, {{false, false}, 1}, {{false, true}, 0}, {{true}, 0}};
  for (const Case& c : cases) {
    World world;
    world.insert_resource(Events<ev::WindowFocused>{});
    world.insert_resource(Events<KeyboardFocusLost>{});
    // Lives through both runs of a case, because it remembers which events it has read; a new one
    // per case starts afresh.
    quorvel_ecs::system::FunctionSystem<&check_keyboard_focus_lost> s;
    s.initialize(world);
    Entity a = Entity::from_raw_parts(1, 1), b = Entity::from_raw_parts(2, 1);
    bool first = true;
    for (bool f : c.focus) {
      world.resource<Events<ev::WindowFocused>>().send({first ? a : b, f});
      first = false;
    }
    s.run(world);
    EXPECT_EQ(world.resource<Events<KeyboardFocusLost>>().len(), c.lost) << c.focus.size();
    s.run(world);  // events already read
    EXPECT_EQ(world.resource<Events<KeyboardFocusLost>>().len(), c.lost);
  }
}
