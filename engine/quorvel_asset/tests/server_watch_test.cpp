// Files saved as editors and tools save them, with the file watcher on: every save style
// reloads the loaded asset to the file's final bytes, the latest change's load wins, and a
// folder that is replaced is watched anew.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "quorvel_utils/test_conditions.hpp"
#include "server_support.hpp"

namespace server_test {

// Holds the loads of texts that begin with "hold" until the test lets them go.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int held = 0;
  bool open = false;

  void pass() {
    std::unique_lock lock(mutex);
    ++held;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  void close() {
    std::lock_guard lock(mutex);
    held = 0;
    open = false;
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};
Gate& gate() {
  static Gate g;
  return g;
}

struct GatedLoader {
  using Asset = Note;
  using Settings = meta::EmptySettings;
  std::vector<std::string> extensions() const { return {"gated"}; }
  quorvel_utils::Result<Note, NoteError> load(io::source::Reader& reader, const Settings&, LoadContext&) const {
    std::string text = read_all(reader);
    if (text.rfind("hold", 0) == 0) gate().pass();
    return Note{text, {}};
  }
};

}  // namespace server_test

QUORVEL_TYPE(server_test::GatedLoader);

namespace server_test {
namespace {

namespace fs = std::filesystem;
using io_test::read_file;
using io_test::TempDir;
using io_test::write_file;
using namespace std::chrono_literals;

// Updates until `done` holds, for at most `limit` of wall time: a loaded machine slows the
// watcher and the loads, it never makes them wrong.
bool converges(AssetApp& a, const std::function<bool()>& done, std::chrono::seconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    a.update();
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

void rename_or_fail(const fs::path& from, const fs::path& to) {
  ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0) << from << " -> " << to << ": " << std::strerror(errno);
}

// The asset folder `assets` and, beside it, `elsewhere` on the same file system.
struct Folders {
  fs::path root, outside;
};

// One way of saving `sub/a.note` with `text`.
struct SaveStyle {
  const char* name;
  std::function<void(const Folders&, const std::string& text)> save;
};

const std::vector<SaveStyle>& save_styles() {
  static const std::vector<SaveStyle> styles = {
      {"written in place", [](const Folders& f, const std::string& text) { write_file(f.root / "sub/a.note", text); }},
      {"a temporary renamed over it (sed -i)",
       [](const Folders& f, const std::string& text) {
         write_file(f.root / "sub/sedQ1x9Zk", text);
         rename_or_fail(f.root / "sub/sedQ1x9Zk", f.root / "sub/a.note");
       }},
      {"a hidden temporary renamed over it",
       [](const Folders& f, const std::string& text) {
         write_file(f.root / "sub/.a.note.swx", "probe");
         fs::remove(f.root / "sub/.a.note.swx");
         write_file(f.root / "sub/.goutputstream-K2J8Q1", text);
         rename_or_fail(f.root / "sub/.goutputstream-K2J8Q1", f.root / "sub/a.note");
       }},
      {"the old file renamed to a backup, a new one written",
       [](const Folders& f, const std::string& text) {
         rename_or_fail(f.root / "sub/a.note", f.root / "sub/a.note~");
         write_file(f.root / "sub/a.note", text);
         fs::remove(f.root / "sub/a.note~");
       }},
      {"deleted, then made again",
       [](const Folders& f, const std::string& text) {
         fs::remove(f.root / "sub/a.note");
         write_file(f.root / "sub/a.note", text);
       }},
      {"moved in from another folder",
       [](const Folders& f, const std::string& text) {
         write_file(f.outside / "a.note", text);
         rename_or_fail(f.outside / "a.note", f.root / "sub/a.note");
       }},
      {"100 rename saves at once",
       [](const Folders& f, const std::string& text) {
         for (int i = 0; i < 100; ++i) {
           write_file(f.root / "sub/sedQ1x9Zk", i == 99 ? text : "draft " + std::to_string(i));
           rename_or_fail(f.root / "sub/sedQ1x9Zk", f.root / "sub/a.note");
         }
       }},
      {"its folder renamed away and made again",
       [](const Folders& f, const std::string& text) {
         rename_or_fail(f.root / "sub", f.root / "sub.old");
         write_file(f.root / "sub/a.note", text);
       }},
      {"its folder deleted and made again",
       [](const Folders& f, const std::string& text) {
         fs::remove_all(f.root / "sub");
         write_file(f.root / "sub/a.note", text);
       }},
      {"the asset folder renamed away and made again",
       [](const Folders& f, const std::string& text) {
         rename_or_fail(f.root, f.outside / "assets.old");
         write_file(f.root / "sub/a.note", text);
       }},
      {"its folder replaced by a link to another",
       [](const Folders& f, const std::string& text) {
         write_file(f.outside / "linked/a.note", text);
         rename_or_fail(f.root / "sub", f.root / "sub.old");
         fs::create_directory_symlink(f.outside / "linked", f.root / "sub");
       }},
      {"the asset folder replaced by a link to another",
       [](const Folders& f, const std::string& text) {
         write_file(f.outside / "tree/sub/a.note", text);
         rename_or_fail(f.root, f.outside / "assets.old");
         fs::create_directory_symlink(f.outside / "tree", f.root);
       }},
  };
  return styles;
}

// Each save style, then a write in place through whatever the path names now: the loaded note
// equals the file both times.
TEST(ServerWatchTest, EverySaveStyleReloadsTheLoadedAssetToTheFinalFile) {
  for (const SaveStyle& style : save_styles()) {
    SCOPED_TRACE(style.name);
    TempDir dir;
    const Folders folders{dir.path() / "assets", dir.path() / "elsewhere"};
    fs::create_directories(folders.outside);
    write_file(folders.root / "sub/a.note", "first");
    AssetApp a(folders.root, true);
    a.with_loaders();
    Handle<Note> h = a.server().load<Note>("sub/a.note");
    const auto matches_file = [&] {
      const Note* note = a.notes().get(h);
      return note && note->text == read_file(folders.root / "sub/a.note");
    };
    ASSERT_TRUE(converges(a, matches_file));

    style.save(folders, "saved");
    ASSERT_EQ(read_file(folders.root / "sub/a.note"), "saved");
    EXPECT_TRUE(converges(a, matches_file)) << "the note holds " << a.notes().get(h)->text;

    write_file(folders.root / "sub/a.note", "edited after");
    EXPECT_TRUE(converges(a, matches_file)) << "the note holds " << a.notes().get(h)->text;
  }
}

// A load of an older write that ends after the load of a newer one: the newer stays.
TEST(ServerWatchTest, TheLatestChangesLoadWinsOverAnEarlierSlowerOne) {
  struct Release {
    ~Release() { gate().release(); }  // a failed assertion must not leave the load held
  } release;
  gate().close();
  TempDir dir;
  write_file(dir.path() / "a.gated", "first");
  AssetApp a(dir.path(), true);
  if (quorvel_tasks::IoTaskPool::get().thread_num() < 2)
    QUORVEL_SKIP_MISSING() << "one IO thread: no load overtakes another";
  register_asset_loader(a.app, server::erase_loader(GatedLoader{}));
  Handle<Note> h = a.server().load<Note>("a.gated");
  const auto text = [&] {
    const Note* note = a.notes().get(h);
    return note ? note->text : std::string();
  };
  ASSERT_TRUE(converges(a, [&] { return text() == "first"; }));

  write_file(dir.path() / "a.gated", "hold: older");
  ASSERT_TRUE(converges(a, [&] {
    std::lock_guard lock(gate().mutex);
    return gate().held == 1;
  }));
  write_file(dir.path() / "a.gated", "newer");
  ASSERT_TRUE(converges(a, [&] { return text() == "newer"; }));

  quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Debug);
  const auto dropped = [&] {
    for (const auto& r : logs->records()) {
      if (r.message == "Dropping the result of an overtaken load of a.gated") return true;
    }
    return false;
  };
  gate().release();
  // The older load's result has been applied or dropped once either shows.
  ASSERT_TRUE(converges(a, [&] { return dropped() || text() != "newer"; }));
  EXPECT_EQ(text(), "newer");
}

// Editors' temporaries and backups are no assets: never listed, never reported.
TEST(ServerWatchTest, EditorsScratchFilesAreNeitherListedNorReported) {
  using io::source::AssetSourceEvent;
  const std::vector<std::string> scratch = {
      ".a.note.swp",           ".a.note.swx",        "4913",           "sedQ1x9Zk", "a.note~", "#a.note#", ".#a.note",
      ".goutputstream-K2J8Q1", "a.note___jb_tmp___", "a.note.kate-swp"};
  TempDir dir;
  for (const std::string& name : scratch) write_file(dir.path() / "old" / name, "x");
  io_test::ScopedEnv base(io::file::kAssetRootVariable, dir.path().c_str());
  io::source::AssetSourceBuilder builder = io::file::file_source_builder(".", std::nullopt, true);
  std::optional<io::source::AssetSource> source = builder.build(io::source::AssetSourceId::Default(), true, false);
  ASSERT_TRUE(source && source->event_receiver);

  auto listing = source->reader->read_directory("old").wait();
  ASSERT_TRUE(listing.is_ok());
  EXPECT_EQ(io_test::listing(*listing.value()), std::vector<std::string>{});

  for (const std::string& name : scratch) {
    write_file(dir.path() / name, "x");
    fs::remove(dir.path() / name);
  }
  write_file(dir.path() / "last.note", "x");
  std::optional<AssetSourceEvent> first;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!first && std::chrono::steady_clock::now() < deadline) {
    first = source->event_receiver->try_recv();
    if (!first) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (AssetSourceEvent{AssetSourceEvent::Kind::AddedAsset, "last.note"})) << first->debug_format();
}

// A folder reached through links, one of them back up to the asset folder: the watch ends,
// and a change is reported under every path that reaches the file, so an asset loaded through
// the linked folder reloads as well as the one loaded by the folder's own name.
TEST(ServerWatchTest, AnAssetLoadedThroughALinkedFolderReloads) {
  TempDir dir;
  const fs::path root = dir.path() / "assets";
  write_file(root / "textures/hd/a.note", "first");
  fs::create_directory_symlink("textures", root / "alias");
  fs::create_directory_symlink("..", root / "textures/hd/up");
  AssetApp a(root, true);
  a.with_loaders();
  Handle<Note> linked = a.server().load<Note>("alias/hd/a.note");
  Handle<Note> named = a.server().load<Note>("textures/hd/a.note");
  Handle<Note> round = a.server().load<Note>("alias/hd/up/hd/a.note");
  const auto holds = [&](const Handle<Note>& h, const std::string& text) {
    const Note* note = a.notes().get(h);
    return note && note->text == text;
  };
  ASSERT_TRUE(converges(a, [&] { return holds(linked, "first") && holds(named, "first") && holds(round, "first"); }));

  write_file(root / "textures/hd/a.note", "second");
  EXPECT_TRUE(converges(a, [&] { return holds(linked, "second") && holds(named, "second"); }));
  // A link made while watching, into the linked folder itself: still watched under both names.
  fs::create_directory_symlink("hd", root / "textures/deep");
  for (int i = 0; i < 50; ++i) a.update();
  Handle<Note> deep = a.server().load<Note>("alias/deep/a.note");
  ASSERT_TRUE(converges(a, [&] { return holds(deep, "second"); }));
  write_file(root / "textures/hd/a.note", "third");
  EXPECT_TRUE(converges(a, [&] { return holds(linked, "third") && holds(named, "third") && holds(deep, "third"); }));
}

}  // namespace
}  // namespace server_test
