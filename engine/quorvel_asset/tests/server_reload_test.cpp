// Change-driven reloads: a file a loader read through its context, and a folder whose
// content changes.
#include <gtest/gtest.h>

#include "server_support.hpp"

namespace server_test {

// The text, with "include: <path>" lines replaced by that file's bytes.
struct IncludeLoader {
  using Asset = Note;
  using Settings = meta::EmptySettings;
  std::vector<std::string> extensions() const { return {"inc"}; }
  // Builds the note line by line without putting line breaks back, so "[", an include of "one" and
  // "]" give "[one]". The first include that cannot be resolved or read ends the load, its error
  // text carried in the NoteError.
  quorvel_utils::Result<Note, NoteError> load(io::source::Reader& reader, const Settings&, LoadContext& context) const {
    Note note;
    for (const std::string& line : lines_of(read_all(reader))) {
      if (line.rfind("include: ", 0) == 0) {
        // "include: " is nine characters, so substr(9) is the bare path. It resolves beside the
        // file being loaded: gone.txt in main.inc means the gone.txt in the same directory.
        auto path = context.path().resolve_embed(line.substr(9));
        if (path.is_err()) return quorvel_utils::Err(NoteError{path.error().display_format()});
        // Reading through the context is what ties the included file to this asset, so that a
        // later change of it reloads the asset.
        auto bytes = context.read_asset_bytes(*path);
        if (bytes.is_err()) return quorvel_utils::Err(NoteError{bytes.error().display_format()});
        // The bytes go in as they are: an "include: " line inside them is not expanded.
        note.text += std::string(bytes->begin(), bytes->end());
      } else {
        note.text += line;
      }
    }
    return note;
  }
};

}  // namespace server_test

QUORVEL_TYPE(server_test::IncludeLoader);

namespace server_test {
namespace {

using io_test::TempDir;
using io_test::write_file;

TEST(ServerReloadTest, FileReadThroughTheContextReloadsItsReader) {
  TempDir dir;
  write_file(dir.path() / "main.inc", "[\ninclude: part.txt\n]");
  write_file(dir.path() / "part.txt", "one");
  AssetApp a(dir.path(), true);
  register_asset_loader(a.app, server::erase_loader(IncludeLoader{}));
  // Only main.inc is requested; part.txt never gets a handle of its own, so the reload below can
  // come only from the include.
  Handle<Note> h = a.server().load<Note>("main.inc");
  ASSERT_TRUE(a.update_until([&] { return a.settled(h.id()); }));
  EXPECT_EQ(a.notes().get(h)->text, "[one]");
  write_file(dir.path() / "part.txt", "two");
  ASSERT_TRUE(a.update_until([&] { return a.notes().get(h)->text == "[two]"; }));
}

TEST(ServerReloadTest, MissingIncludedFileFailsTheLoad) {
  TempDir dir;
  write_file(dir.path() / "main.inc", "include: gone.txt");
  AssetApp a(dir.path());
  register_asset_loader(a.app, server::erase_loader(IncludeLoader{}));
  Handle<Note> h = a.server().load<Note>("main.inc");
  ASSERT_TRUE(a.update_until([&] { return a.settled(h.id()); }));
  ASSERT_TRUE(a.server().load_state(h.id()).is_failed());
  // Comparing the whole list also checks that the failure is reported once. The text after the
  // loader's name is what the loader put in its NoteError.
  EXPECT_EQ(a.failures, std::vector<std::string>{"Failed to load asset 'main.inc' with asset loader "
                                                 "'server_test::IncludeLoader': Path not found: " +
                                                 (dir.path() / "gone.txt").string()});
}

TEST(ServerReloadTest, FolderReloadsWhenAFileIsAdded) {
  TempDir dir;
  write_file(dir.path() / "f/a.note", "a");
  AssetApp a(dir.path(), true);
  a.with_loaders();
  Handle<LoadedFolder> folder = a.server().load_folder("f");
  // Counts 0 while the folder asset does not exist yet, so waiting for 1 also waits for the
  // folder's first load.
  auto count = [&] {
    const LoadedFolder* f = a.app.world().resource<Assets<LoadedFolder>>().get(folder);
    return f ? f->handles.size() : std::size_t(0);
  };
  ASSERT_TRUE(a.update_until([&] { return count() == 1; }));
  write_file(dir.path() / "f/b.note", "b");
  ASSERT_TRUE(a.update_until([&] { return count() == 2; }));
}

// A typed load of the folder's own path keeps a record there of another type; a change inside
// the folder must reload the folder asset only, as a folder's contents can only go into a
// folder asset.
TEST(ServerReloadTest, AChangeReloadsOnlyTheFolderAssetsAtAParentPath) {
  TempDir dir;
  write_file(dir.path() / "f/a.note", "a");
  AssetApp a(dir.path(), true);
  a.with_loaders();
  Handle<Note> typed = a.server().load<Note>("f");
  Handle<LoadedFolder> folder = a.server().load_folder("f");
  auto count = [&] {
    const LoadedFolder* f = a.app.world().resource<Assets<LoadedFolder>>().get(folder);
    return f ? f->handles.size() : std::size_t(0);
  };
  ASSERT_TRUE(a.update_until([&] { return count() == 1 && a.settled(typed.id()); }));
  // The outcome of loading a folder's path as a Note is recorded, not assumed; the test asks only
  // that the folder's change leaves it as it was.
  const bool loaded = a.server().load_state(typed.id()).is_loaded();
  // Capturing starts after the first loads and before the write, so the messages counted below
  // belong to the change.
  quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Info);
  write_file(dir.path() / "f/b.note", "b");
  ASSERT_TRUE(a.update_until([&] { return count() == 2 && a.settled(typed.id()); }));
  EXPECT_EQ(a.server().load_state(typed.id()).is_loaded(), loaded);
  EXPECT_EQ(a.notes().get(typed) != nullptr, loaded);
  int reloading = 0;
  for (const auto& r : logs->records()) {
    // The bool adds 1 for a record that matches both target and message.
    reloading += r.target == "quorvel_asset::server" && r.message == "Reloading folder f because the content has changed";
  }
  EXPECT_GE(reloading, 1);  // once per change the watcher reports
}

}  // namespace
}  // namespace server_test
