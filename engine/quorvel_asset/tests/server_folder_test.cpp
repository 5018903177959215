// Folder loads of folders as players and mods leave them: nested deeper than a thread's stack
// or the open-file limit, linked back into themselves, with odd names, from nowhere, and
// filled in bursts while watched.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server_support.hpp"

namespace server_test {
namespace {

namespace fs = std::filesystem;
using io_test::TempDir;
using io_test::write_file;
using quorvel_utils::testing::ScopedLogCapture;

// The process's soft limit of open files, for the scope.
class ScopedOpenFileLimit {
 public:
  explicit ScopedOpenFileLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit lowered = old_;
    lowered.rlim_cur = std::min(soft, old_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~ScopedOpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  ScopedOpenFileLimit(const ScopedOpenFileLimit&) = delete;
  ScopedOpenFileLimit& operator=(const ScopedOpenFileLimit&) = delete;

 private:
  rlimit old_{};
};

// `depth` folders "d" one inside the other below `top`, with `file` in the innermost; made and
// removed one level at a time, as their paths soon pass what one system call takes.
class FolderChain {
 public:
  FolderChain(const fs::path& top, int depth, const std::string& file) : top_(top), depth_(depth) {
    fs::create_directories(top);
    int at = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < depth && at >= 0; ++i) {
      ::mkdirat(at, "d", 0755);
      const int inner = ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(at);
      at = inner;
    }
    if (at < 0) {
      ADD_FAILURE() << "the chain could not be made";
      return;
    }
    const int fd = ::openat(at, file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (::write(fd, "deep", 4) != 4) ADD_FAILURE() << "the innermost file could not be written";
      ::close(fd);
    }
    ::close(at);
  }
  ~FolderChain() {
    int at = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < depth_ && at >= 0; ++i) {
      const int inner = ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(at);
      at = inner;
    }
    for (int i = 0; i < depth_ && at >= 0; ++i) {
      DIR* dir = ::fdopendir(::dup(at));
      while (dir) {
        const dirent* entry = ::readdir(dir);
        if (!entry) break;
        const std::string name = entry->d_name;
        if (name != "." && name != "..") ::unlinkat(at, name.c_str(), entry->d_type == DT_DIR ? AT_REMOVEDIR : 0);
      }
      if (dir) ::closedir(dir);
      const int outer = ::openat(at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(at);
      at = outer;
    }
    if (at >= 0) {
      ::unlinkat(at, "d", AT_REMOVEDIR);
      ::close(at);
    }
  }
  FolderChain(const FolderChain&) = delete;
  FolderChain& operator=(const FolderChain&) = delete;

 private:
  fs::path top_;
  int depth_;
};

std::vector<std::string> handle_paths(AssetApp& a, const Handle<LoadedFolder>& folder) {
  std::vector<std::string> paths;
  if (const LoadedFolder* loaded = a.app.world().resource<Assets<LoadedFolder>>().get(folder)) {
    for (const UntypedHandle& h : loaded->handles) paths.push_back(std::string(h.path()->path()));
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string chain_path(int depth) {
  std::string path = "chain";
  for (int i = 0; i < depth; ++i) path += "/d";
  return path;
}

// 1,800 levels (paths of 3,600 bytes, legal) once overflowed the walk's thread and, one listing
// open per level, ran out of files at about 1,000; 10,000 levels pass what a path may hold.
TEST(ServerFolderTest, DeepFoldersEndWithTheirFilesOrOneErrorNamingTheFolder) {
  TempDir dir;
  write_file(dir.path() / "chain/top.note", "top");
  ScopedOpenFileLimit limit(1024);
  {
    FolderChain chain(dir.path() / "chain", 1800, "deep.note");
    AssetApp a(dir.path());
    a.with_loaders();
    Handle<LoadedFolder> folder = a.server().load_folder("chain");
    ASSERT_TRUE(a.update_until([&] { return a.settled(folder.id()); }));
    ASSERT_TRUE(a.server().load_state(folder.id()).is_loaded()) << a.failures.front();
    EXPECT_EQ(handle_paths(a, folder), (std::vector<std::string>{chain_path(1800) + "/deep.note", "chain/top.note"}));
  }
  {
    FolderChain chain(dir.path() / "chain", 10000, "deep.note");
    AssetApp a(dir.path());
    a.with_loaders();
    Handle<LoadedFolder> folder = a.server().load_folder("chain");
    ASSERT_TRUE(a.update_until([&] { return a.settled(folder.id()); }));
    ASSERT_TRUE(a.server().load_state(folder.id()).is_failed());
    ASSERT_EQ(a.failures.size(), 1u);
    const std::string& text = a.failures.front();
    const std::string start = "Encountered an I/O error while loading asset: " + (dir.path() / "chain/d/d/d").string();
    const std::string end = "/d: File name too long (os error 36)";
    EXPECT_EQ(text.substr(0, start.size()), start);
    ASSERT_GE(text.size(), end.size());
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
  }
}

// Links back into the folder, a '#' in a name and a name that is not UTF-8: the folder loads
// its files, and each skipped entry is named in a warning.
TEST(ServerFolderTest, LoopsAndOddNamesLeaveTheFolderItsFiles) {
  TempDir dir;
  write_file(dir.path() / "lp/real.note", "real");
  write_file(dir.path() / "lp/b#1.note", "hash");
  write_file(dir.path() / "lp/\xff.note", "not utf-8");
  write_file(dir.path() / "lp/inner/in.note", "in");
  fs::create_directory_symlink(".", dir.path() / "lp/self");
  fs::create_directory_symlink("..", dir.path() / "lp/inner/up");
  AssetApp a(dir.path());
  a.with_loaders();
  ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
  Handle<LoadedFolder> folder = a.server().load_folder("lp");
  ASSERT_TRUE(a.update_until([&] { return a.settled(folder.id()); }));
  ASSERT_TRUE(a.server().load_state(folder.id()).is_loaded()) << a.failures.front();
  EXPECT_EQ(handle_paths(a, folder), (std::vector<std::string>{"lp/b#1.note", "lp/inner/in.note", "lp/real.note"}));
  // The whole name is the file's path: no label is cut from it.
  std::optional<UntypedHandle> hash =
      a.server().get_handle_untyped(AssetPath(io::source::AssetSourceId(), SharedText::from_static("lp/b#1.note")),
                                    quorvel_ecs::component::type_id_of<Note>());
  ASSERT_TRUE(hash.has_value());
  ASSERT_NE(a.notes().get(hash->typed_unchecked<Note>()), nullptr);
  EXPECT_EQ(a.notes().get(hash->typed_unchecked<Note>())->text, "hash");
  std::vector<std::string> warnings = logs->messages();
  std::sort(warnings.begin(), warnings.end());
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "Skipping lp/inner/up in a folder load of lp: it leads back to lp",
                          "Skipping lp/self in a folder load of lp: it leads back to lp",
                          "Skipping lp/\xEF\xBF\xBD.note in a folder load of lp: its name is not UTF-8",
                      }));
}

TEST(ServerFolderTest, AFolderFromNowhereFailsItsLoad) {
  TempDir dir;
  AssetApp a(dir.path());
  a.with_loaders();
  const struct {
    const char* path;
    std::string error;
  } cases[] = {
      {"nosuch://fo", "Asset Source 'AssetSourceId::Name(nosuch)' does not exist"},
      {"embedded://fo", "Path not found: fo"},
      {"fo", "Path not found: fo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    a.failures.clear();
    Handle<LoadedFolder> folder = a.server().load_folder(c.path);
    ASSERT_TRUE(a.update_until([&] { return a.settled(folder.id()); }));
    ASSERT_TRUE(a.server().load_state(folder.id()).is_failed());
    EXPECT_EQ(a.server().load_state(folder.id()).error->display_format(), c.error);
    EXPECT_EQ(a.failures, std::vector{c.error});
  }
}

// Each added file once started a whole-folder reload of its own: 2,000 of them, 2,001 walks
// of up to 2,000 files each.
TEST(ServerFolderTest, ABurstOfAddedFilesReloadsTheFolderOncePerRun) {
  constexpr int kAdded = 2000;
  TempDir dir;
  write_file(dir.path() / "burst/a.note", "a");
  AssetApp a(dir.path(), true);
  a.with_loaders();
  Handle<LoadedFolder> folder = a.server().load_folder("burst");
  ASSERT_TRUE(a.update_until([&] { return handle_paths(a, folder).size() == 1; }));
  ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Info);
  for (int i = 0; i < kAdded; ++i) write_file(dir.path() / "burst" / ("n" + std::to_string(i) + ".note"), "n");
  int most_in_one_run = 0;
  bool complete = false;
  for (int run = 0; run < 100000 && !complete; ++run) {
    a.update();
    int reloads = 0;
    for (const std::string& m : logs->messages())
      reloads += m == "Reloading folder burst because the content has changed";
    logs->clear();
    most_in_one_run = std::max(most_in_one_run, reloads);
    complete = handle_paths(a, folder).size() == kAdded + 1 && a.settled(folder.id());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(complete);
  EXPECT_EQ(most_in_one_run, 1);
}

}  // namespace
}  // namespace server_test
