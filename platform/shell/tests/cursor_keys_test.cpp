#include <gtest/gtest.h>

#include <set>

#include "shell/cursor.hpp"
#include "shell/dpi.hpp"
#include "shell/keyboard.hpp"

using namespace shell;

TEST(CustomCursorSourceTest, RefusesBadPictures) {
  struct Case {
    std::size_t bytes;
    std::uint16_t w, h, hx, hy;
    std::optional<BadImage::Kind> error;
  };
  const Case cases[] = {
      {4 * 16 * 16, 16, 16, 0, 0, std::nullopt},
      {4 * 16 * 16, 16, 16, 15, 15, std::nullopt},
      {4 * 2049, 2049, 1, 0, 0, BadImage::TooLarge},
      {4 * 2049, 1, 2049, 0, 0, BadImage::TooLarge},
      {4 * 2048, 2048, 1, 0, 0, std::nullopt},
      {4 * 16 * 16 + 1, 16, 16, 0, 0, BadImage::ByteCountNotDivisibleBy4},
      {4 * 16 * 15, 16, 16, 0, 0, BadImage::DimensionsVsPixelCount},
      {4 * 16 * 16, 16, 16, 16, 0, BadImage::HotspotOutOfBounds},
      {4 * 16 * 16, 16, 16, 0, 16, BadImage::HotspotOutOfBounds},
  };
  for (const auto& c : cases) {
    auto r = CustomCursorSource::from_rgba(std::vector<std::uint8_t>(c.bytes, 0xff), c.w, c.h, c.hx, c.hy);
    if (c.error) {
      ASSERT_TRUE(r.is_err()) << c.w << "x" << c.h;
      EXPECT_EQ(r.error().kind, *c.error);
      EXPECT_FALSE(r.error().display_format().empty());
    } else {
      ASSERT_TRUE(r.is_ok()) << c.w << "x" << c.h << " " << r.error().display_format();
      EXPECT_EQ(r->width(), c.w);
      EXPECT_EQ(r->hotspot_y(), c.hy);
    }
  }
}

TEST(CursorIconTest, DefaultIsFirstAndNamesAreDistinct) {
  EXPECT_EQ(cursor_icon_name(CursorIcon{}), "Default");
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < cursor_icon_count; ++i) names.insert(cursor_icon_name(static_cast<CursorIcon>(i)));
  EXPECT_EQ(names.size(), cursor_icon_count);
  EXPECT_EQ(cursor_icon_name(CursorIcon::ZoomOut), "ZoomOut");
}

TEST(ShellKeysTest, ListsHaveTheirLengthsAndEnds) {
  EXPECT_EQ(key_code_name(KeyCode::Backquote), "Backquote");
  EXPECT_EQ(key_code_name(static_cast<KeyCode>(key_code_count - 1)), "F35");
  EXPECT_EQ(named_key_name(NamedKey::Alt), "Alt");
  EXPECT_EQ(named_key_name(static_cast<NamedKey>(named_key_count - 1)), "F35");
  std::set<std::string_view> codes, named;
  for (std::size_t i = 0; i < key_code_count; ++i) codes.insert(key_code_name(static_cast<KeyCode>(i)));
  for (std::size_t i = 0; i < named_key_count; ++i) named.insert(named_key_name(static_cast<NamedKey>(i)));
  EXPECT_EQ(codes.size(), key_code_count);
  EXPECT_EQ(named.size(), named_key_count);
}

TEST(ShellKeysTest, DebugForms) {
  EXPECT_EQ(debug_format(PhysicalKey::of(KeyCode::KeyQ)), "Code(KeyQ)");
  EXPECT_EQ(debug_format(PhysicalKey::unidentified({NativeKeyCode::Xkb, 135})), "Unidentified(Xkb(135))");
  EXPECT_EQ(debug_format(Key::character("q")), "Character(\"q\")");
  EXPECT_EQ(debug_format(Key::of(NamedKey::Enter)), "Named(Enter)");
  EXPECT_EQ(debug_format(Key::dead_key(U'`')), "Dead(Some('`'))");
}

TEST(DpiTest, ConversionsRoundToWholePixels) {
  EXPECT_EQ(Size::logical(640, 360).to_physical(1.5), (PhysicalSize<std::uint32_t>{960, 540}));
  EXPECT_EQ(Size::physical(1001, 3).to_logical(2.0).width, 500.5);
  EXPECT_EQ(Position::logical(-10.25, 3).to_physical(2.0), (PhysicalPosition<std::int32_t>{-21, 6}));
  EXPECT_EQ(Size::logical(-5, 1e12).to_physical(1.0), (PhysicalSize<std::uint32_t>{0, 4294967295u}));
}
