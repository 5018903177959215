/*
 * Checks how a window's CursorIcon becomes a request for the runner. On an app update the cursor
 * plugin looks at windows whose icon changed, turns a system icon or picture into a CursorRequest
 * and leaves it in the window's PendingCursor. The tests play the runner: they take the request
 * out, and fill the cursor cache by hand where a finished cursor is needed. Pictures that are
 * refused, still loading or no longer wanted are covered as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_shell/cursor.hpp"
#include "quorvel_utils/testing.hpp"
#include "quorvel_window/plugin.hpp"

using namespace quorvel_shell::cursor;
using quorvel_ecs::Entity;
using quorvel_image::image::Image;
using quorvel_shell::state::CursorRequest;
using quorvel_shell::state::CustomCursorCache;
using quorvel_shell::state::PendingCursor;
using Images = quorvel_asset::Assets<Image>;

namespace {

// Each byte is 200, so two pictures of the same size have equal data. The byte count follows
// bytes_per_pixel and not the format, which lets a test build data that does not fit its format.
Image picture(std::uint32_t w, std::uint32_t h, gpu::TextureFormat format = gpu::TextureFormat::Rgba8Unorm,
              std::size_t bytes_per_pixel = 4) {
  Image image;
  image.texture_descriptor.size = {w, h, 1};
  image.texture_descriptor.format = format;
  image.data.assign(std::size_t{w} * h * bytes_per_pixel, 200);
  return image;
}

struct CursorApp {
  quorvel_app::App app;
  CursorApp() {
    quorvel_window::WindowPlugin windows;
    windows.primary_window.reset();
    windows.exit_policy = quorvel_window::ExitPolicy::Never;
    // The image collection is set up by hand, as no asset or image plugin is added here.
    app.add_plugins(std::move(windows)).init_resource<Images>().add_plugins(CursorPlugin{});
  }
  quorvel_ecs::World& world() { return app.world(); }
  Entity window(CursorIcon icon) { return world().spawn(std::tuple{quorvel_window::Window{}, icon}).id(); }
  static CursorIcon custom(const quorvel_asset::Handle<Image>& h, std::uint16_t x = 0, std::uint16_t y = 0) {
    return CursorIcon{CustomCursor{CustomCursor::Image{h, {x, y}}}};
  }
  // The pending request, emptied as the runner would.
  std::optional<CursorRequest> take(Entity e) {
    // A window without the component and one with an empty request both give nullopt, so a test
    // that cares about the difference has to look up the component itself.
    auto* pending = world().get_mut<PendingCursor>(e);
    if (!pending) return std::nullopt;
    // Emptying the slot means that the next take shows only what was asked for since.
    return std::exchange(pending->request, std::nullopt);
  }
};

TEST(CursorRgba, FormatsAndFloatScaling) {
  // Twenty bytes are five floats, not five full pixels of sixteen bytes each. The conversion goes
  // float by float and does not compare the length with the picture's size.
  Image floats = picture(5, 1, gpu::TextureFormat::Rgba32Float, 4);
  floats.data.resize(5 * 4);
  const float values[] = {0.5f, 1.0f, -1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN()};
  std::memcpy(floats.data.data(), values, sizeof values);
  // Values are clamped to 0..1, scaled by 255 and cut off: 0.5 gives 127.5 and so 127, -1 gives 0,
  // 2 gives 255. NaN becomes 0.
  EXPECT_EQ(rgba_bytes(floats), (std::vector<std::uint8_t>{127, 255, 0, 255, 0}));
  Image odd = floats;
  // Six bytes do not divide into four-byte floats, so the whole picture is refused.
  odd.data.resize(6);
  EXPECT_EQ(rgba_bytes(odd), std::nullopt);
  for (gpu::TextureFormat f :
       {gpu::TextureFormat::Rgba8Unorm, gpu::TextureFormat::Rgba8UnormSrgb, gpu::TextureFormat::Rgba8Snorm,
        gpu::TextureFormat::Rgba8Uint, gpu::TextureFormat::Rgba8Sint}) {
    Image image = picture(2, 1, f);
    image.data = {1, 2, 3, 4, 5, 6, 7, 8};
    // All five 8-bit RGBA formats pass their bytes through as they are, the signed ones included.
    EXPECT_EQ(rgba_bytes(image), image.data);
  }
  EXPECT_EQ(rgba_bytes(picture(2, 2, gpu::TextureFormat::Bgra8Unorm)), std::nullopt);
}

TEST(UpdateCursors, SystemShapeOnceThenNothingUntilTheIconChanges) {
  CursorApp c;
  Entity w = c.window(CursorIcon{SystemCursorIcon::Pointer});
  Entity not_a_window = c.world().spawn(std::tuple{CursorIcon{SystemCursorIcon::Pointer}}).id();
  c.app.update();
  EXPECT_EQ(c.take(w), (CursorRequest{CursorRequest::System{shell::CursorIcon::Pointer}}));
  EXPECT_EQ(c.world().get<PendingCursor>(not_a_window), nullptr);
  c.app.update();
  EXPECT_EQ(c.take(w), std::nullopt);
  // Writing through get_mut marks the icon as changed, which is what makes the next update look at
  // this window again.
  c.world().get_mut<CursorIcon>(w)->value = SystemCursorIcon::ZoomOut;
  c.app.update();
  EXPECT_EQ(c.take(w), (CursorRequest{CursorRequest::System{shell::CursorIcon::ZoomOut}}));
}

TEST(UpdateCursors, NewPicturesAreMadeForEveryWindowAndCachedOnesReused) {
  CursorApp c;
  auto handle = c.world().resource<Images>().add(picture(4, 4));
  Entity a = c.window(CursorApp::custom(handle, 1, 2));
  Entity b = c.window(CursorApp::custom(handle, 1, 2));
  c.app.update();
  // What the request should carry: the bytes, the size 4 by 4 and the hotspot 1, 2.
  auto expected_source = *shell::CustomCursorSource::from_rgba(picture(4, 4).data, 4, 4, 1, 2);
  CursorRequest fresh{CursorRequest::NewCustom{handle.id(), expected_source}};
  EXPECT_EQ(c.take(a), fresh);
  // The first window's request does not put anything in the cache, so the second window gets the
  // full picture too.
  EXPECT_EQ(c.take(b), fresh);

  // Once the runner has made it, another hotspot on the same picture keeps the first one.
  c.world().resource<CustomCursorCache>().cursors.emplace(handle.id(), shell::CustomCursor(nullptr));
  *c.world().get_mut<CursorIcon>(a) = CursorApp::custom(handle, 3, 3);
  c.app.update();
  // The request names only the picture's id, so the new hotspot 3, 3 does not reach the runner.
  EXPECT_EQ(c.take(a), (CursorRequest{CursorRequest::CachedCustom{handle.id()}}));
}

TEST(UpdateCursors, RefusedPicturesWarnOnceAndLoadingOnesEveryUpdate) {
  struct Case {
    const char* title;
    Image image;
    std::string warning;  // after the handle's text
  };
  std::vector<Case> cases = {
      {"bgra", picture(2, 2, gpu::TextureFormat::Bgra8Unorm),
       " not accepted because it's not rgba8 or rgba32float format"},
      {"too wide", picture(3000, 10), " is invalid: "},
      {"hotspot outside", picture(32, 32), " is invalid: "},
  };
  for (Case& k : cases) {
    SCOPED_TRACE(k.title);
    CursorApp c;
    auto handle = c.world().resource<Images>().add(std::move(k.image));
    // A picture 32 pixels wide has columns 0 to 31, so a hotspot at 32 is just outside.
    Entity w = c.window(CursorApp::custom(handle, std::string(k.title) == "hotspot outside" ? 32 : 0, 0));
    quorvel_utils::testing::ScopedLogCapture capture;
    c.app.update();
    c.app.update();
    auto messages = capture->messages();
    // Two updates but one message: a refused picture is not tried again while the icon stays the
    // same.
    ASSERT_EQ(messages.size(), 1u);
    // rfind with position 0 tests for a prefix. The text after "is invalid: " gives the reason and
    // is left unchecked.
    EXPECT_EQ(messages[0].rfind("Cursor image " + handle.debug_format() + k.warning, 0), 0u) << messages[0];
    EXPECT_EQ(c.take(w), std::nullopt);
  }

  CursorApp c;
  // A reserved id whose image is still loading.
  auto handle = quorvel_asset::Handle<Image>::weak(c.world().resource<Images>().handle_provider().reserve_index());
  Entity w = c.window(CursorApp::custom(handle));
  quorvel_utils::testing::ScopedLogCapture capture;
  c.app.update();
  c.app.update();
  EXPECT_EQ(capture->messages(),
            std::vector<std::string>(2, "Cursor image " + handle.debug_format() +
                                            " is not loaded yet and couldn't be used. Trying again next frame."));
  // Stored under the reserved id, so the icon's handle now finds it. The icon itself has not
  // changed; the window is looked at again because it was kept for another try.
  c.world().resource<Images>().insert(handle.id(), picture(2, 2));
  c.app.update();
  ASSERT_TRUE(c.take(w).has_value());
  EXPECT_EQ(capture->messages().size(), 2u);
}

TEST(UpdateCursors, RemovingTheIconAsksForTheDefaultCursor) {
  CursorApp c;
  Entity w = c.window(CursorIcon{SystemCursorIcon::Text});
  Entity gone = c.window(CursorIcon{SystemCursorIcon::Text});
  c.app.update();
  // Clears the request for the text cursor, so the one found below can only come from the removal.
  c.take(w);
  c.world().entity_mut(w).remove<CursorIcon>();
  c.world().despawn(gone);  // nothing to report
  // No app update follows the removal. The request for the default cursor is already there once
  // the queued commands are applied.
  c.world().flush();
  EXPECT_EQ(c.take(w), (CursorRequest{CursorRequest::System{shell::CursorIcon::Default}}));
  // Despawning a window removes its icon as well, and handling that must not bring the entity
  // back.
  EXPECT_FALSE(c.world().contains_entity(gone));
}

}  // namespace
