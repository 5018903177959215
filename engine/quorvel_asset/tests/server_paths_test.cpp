// Path texts from data, mods and saves as the server meets them: a NUL in one, and the many
// spellings of one file, which a change of that file reaches whichever was loaded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server_support.hpp"

namespace server_test {
namespace {

using io_test::TempDir;
using io_test::write_file;

TEST(ServerPathsTest, APathHoldingANulFailsNamingItAndTheFileBeforeItStaysApart) {
  TempDir dir;
  write_file(dir.path() / "x.note", "x");
  write_file(dir.path() / "sub/y.note", "y");
  AssetApp a(dir.path());
  a.with_loaders();
  const std::string texts[] = {std::string("x.note\0garbage", 14), std::string("sub/y.note\0.other", 17)};
  Handle<Note> real = a.server().load<Note>("x.note");
  for (const std::string& text : texts) {
    SCOPED_TRACE(quorvel_utils::debug_str(text));
    a.failures.clear();
    Handle<Note> h = a.server().load<Note>(text);
    ASSERT_TRUE(a.update_until([&] { return a.settled(h.id()) && a.settled(real.id()); }));
    ASSERT_TRUE(a.server().load_state(h.id()).is_failed());
    const std::string expected =
        "Encountered an I/O error while loading asset: " + quorvel_asset::path::nul_message(text);
    EXPECT_EQ(a.server().load_state(h.id()).error->display_format(), expected);
    EXPECT_EQ(a.failures, std::vector{expected});
    EXPECT_EQ(a.notes().get(h), nullptr);
  }
  EXPECT_EQ(a.notes().get(real)->text, "x");
}

// Spellings the path equality keeps apart ("./r/a.note", "r/../r/a.note") load the file the
// text names, and reload when it changes, as the ones it takes for one ("r//a.note") do.
TEST(ServerPathsTest, EverySpellingOfAChangedFileReloads) {
  TempDir dir;
  write_file(dir.path() / "r/a.note", "one");
  AssetApp a(dir.path(), true);
  a.with_loaders();
  const char* spellings[] = {"r/a.note",  "./r/a.note", "r/../r/a.note", "r/sub/../a.note",
                             "r//a.note", "r/./a.note", "r/a.note/"};
  std::vector<Handle<Note>> handles;
  for (const char* s : spellings) handles.push_back(a.server().load<Note>(s));
  const auto all_read = [&](const std::string& text) {
    for (const Handle<Note>& h : handles) {
      const Note* note = a.notes().get(h);
      if (!note || note->text != text) return false;
    }
    return true;
  };
  ASSERT_TRUE(a.update_until([&] { return all_read("one"); }));
  write_file(dir.path() / "r/a.note", "two");
  EXPECT_TRUE(a.update_until([&] { return all_read("two"); }));
  for (std::size_t i = 0; i < handles.size(); ++i) {
    const Note* note = a.notes().get(handles[i]);
    EXPECT_EQ(note ? note->text : "(none)", "two") << spellings[i];
  }
}

// "t/a.note/" is "t/a.note" by the path equality: whichever spelling comes first, the one
// record reads the file.
TEST(ServerPathsTest, ATrailingSeparatorFirstLoadsTheFile) {
  TempDir dir;
  write_file(dir.path() / "t/a.note", "one");
  AssetApp a(dir.path(), true);
  a.with_loaders();
  Handle<Note> slashed = a.server().load<Note>("t/a.note/");
  Handle<Note> plain = a.server().load<Note>("t/a.note");
  EXPECT_EQ(slashed.id(), plain.id());
  ASSERT_TRUE(a.update_until([&] { return a.settled(plain.id()); }));
  ASSERT_TRUE(a.server().load_state(plain.id()).is_loaded())
      << a.server().load_state(plain.id()).error->display_format();
  EXPECT_EQ(a.notes().get(plain)->text, "one");
  write_file(dir.path() / "t/a.note", "two");
  EXPECT_TRUE(a.update_until([&] { return a.notes().get(plain) && a.notes().get(plain)->text == "two"; }));
}

}  // namespace
}  // namespace server_test
