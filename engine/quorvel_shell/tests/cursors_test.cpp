/*
 * Checks the runner's half of cursor handling, where apply_pending_cursors takes each entity's
 * pending request and sets the cursor on its OS window. A fake backend stands in for the OS and
 * lets the tests read back which cursor a window has. Entities and OS windows are made separately,
 * so a request can exist before its window does.
 */
#include <gtest/gtest.h>

#include "quorvel_ecs/world.hpp"
#include "quorvel_shell/state.hpp"
#include "quorvel_shell/shell_windows.hpp"
#include "shell/fake_backend.hpp"

using namespace quorvel_shell;
using namespace quorvel_shell::state;
using quorvel_ecs::Entity;
using quorvel_ecs::World;

namespace {

class PendingCursors : public ::testing::Test {
 protected:
  PendingCursors() : fake_(shell::fake::create()) {
    world_.insert_resource(CustomCursorCache{});
    world_.insert_non_send_resource(ShellWindows{});
  }
  // Gives the entity an OS window. The id is read first because the window is then moved into
  // ShellWindows, which owns it from there on.
  shell::WindowId open(Entity e) {
    auto os = fake_.backend->create_window({}, std::make_shared<shell::detail::LoopShared>());
    shell::WindowId id = (*os)->id();
    world_.get_non_send_resource<ShellWindows>()->insert(e, std::move(os).value());
    return id;
  }
  // Counts each call to the cursor factory, so a test can tell a newly built cursor from a cached
  // one.
  void apply() {
    apply_pending_cursors(world_, [this](const shell::CustomCursorSource& s) {
      ++built_;
      return fake_.backend->create_custom_cursor(s);
    });
  }
  static shell::CustomCursorSource picture() {
    // Two by two pixels of four bytes each make the 16 bytes that from_rgba is given.
    return *shell::CustomCursorSource::from_rgba(std::vector<std::uint8_t>(16, 255), 2, 2, 0, 0);
  }
  std::optional<shell::Cursor> cursor(shell::WindowId id) { return fake_.controller.window(id)->cursor; }
  const CustomCursorCache& cache() { return world_.resource<CustomCursorCache>(); }

  World world_;
  shell::fake::FakeBackend fake_;
  int built_ = 0;
};

TEST_F(PendingCursors, WaitsForTheOsWindowThenAppliesASystemCursor) {
  Entity e =
      world_.spawn(std::tuple{PendingCursor{CursorRequest{CursorRequest::System{shell::CursorIcon::Pointer}}}}).id();
  apply();
  EXPECT_TRUE(world_.get<PendingCursor>(e)->request.has_value());  // no OS window yet
  shell::WindowId id = open(e);
  apply();
  EXPECT_FALSE(world_.get<PendingCursor>(e)->request.has_value());
  EXPECT_EQ(cursor(id), shell::Cursor{shell::CursorIcon::Pointer});
}

// A NewCustom request builds a cursor even if its key is cached already; only CachedCustom avoids
// the build.
TEST_F(PendingCursors, CustomCursorsAreBuiltEachTimeAndCachedByKey) {
  const CustomCursorKey hand(quorvel_asset::AssetIndex{0, 3});
  Entity e = world_.spawn(std::tuple{PendingCursor{}}).id();
  shell::WindowId id = open(e);
  for (int i = 0; i < 2; ++i) {
    world_.get_mut<PendingCursor>(e)->request = CursorRequest{CursorRequest::NewCustom{hand, picture()}};
    apply();
  }
  EXPECT_EQ(built_, 2);
  ASSERT_EQ(cache().cursors.count(hand), 1u);
  shell::CustomCursor later = cache().cursors.at(hand);
  // After the second build the window and the cache hold the same cursor, under a single entry.
  EXPECT_EQ(cursor(id), shell::Cursor{later});

  // Moves the window to another cursor first. Without this step the last check would pass even if
  // the cached request did nothing.
  world_.get_mut<PendingCursor>(e)->request = CursorRequest{CursorRequest::System{}};
  apply();
  world_.get_mut<PendingCursor>(e)->request = CursorRequest{CursorRequest::CachedCustom{hand}};
  apply();
  EXPECT_EQ(built_, 2);  // taken from the cache
  EXPECT_EQ(cursor(id), shell::Cursor{later});
}

TEST_F(PendingCursors, MissingCachedCursorKeepsTheOldOne) {
  Entity e =
      world_.spawn(std::tuple{PendingCursor{CursorRequest{CursorRequest::System{shell::CursorIcon::Text}}}}).id();
  shell::WindowId id = open(e);
  apply();
  // Nothing was ever cached under this key, so there is no cursor to set. The request is still
  // cleared and will not be tried again.
  world_.get_mut<PendingCursor>(e)->request =
      CursorRequest{CursorRequest::CachedCustom{CustomCursorKey(quorvel_asset::AssetIndex{0, 9})}};
  apply();
  EXPECT_FALSE(world_.get<PendingCursor>(e)->request.has_value());  // consumed all the same
  EXPECT_EQ(cursor(id), shell::Cursor{shell::CursorIcon::Text});
}

}  // namespace
