// The sprite plugin brings the sprite back end of pointer picking unless told not to, and an
// app without the picking plugins still updates with it.
#include <gtest/gtest.h>

#include <memory>

#include "quorvel_sprite/picking_backend.hpp"
#include "quorvel_sprite/quorvel_sprite.hpp"
#include "sprite_app.hpp"

namespace sprite_plugin_picking_test_local {
namespace {

// Whether the back end was already there: a plugin is taken once.
bool backend_was_added(quorvel_app::App& app) {
  return app.add_boxed_plugin(std::make_unique<quorvel_sprite::picking_backend::SpritePickingPlugin>()).is_err();
}

TEST(SpritePluginPicking, TheSwitchDecidesWhetherTheBackEndComes) {
  for (const bool enabled : {true, false}) {
    bool added = false;
    sprite_test::SpriteApp s(8, 8, {0, 0, 0, 1}, false, [&](quorvel_app::App& app) {
      quorvel_sprite::SpritePlugin plugin;
      plugin.enable_picking_backend = enabled;
      app.add_plugins(plugin);
      added = backend_was_added(app);
    });
    EXPECT_EQ(added, enabled) << "enable_picking_backend " << enabled;
    // Without the picking plugins there are no pointers: the back end runs and reports nothing.
    s.app.update();
    s.app.update();
  }
}

}  // namespace
}  // namespace sprite_plugin_picking_test_local
