#include "quorvel_utils/file.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "quorvel_utils/testing.hpp"

namespace file_test_local {
namespace {

namespace fs = std::filesystem;
using quorvel_utils::FileError;

using Folder = quorvel_utils::testing::TempFolder;

void put(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}
std::string get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace
}  // namespace file_test_local

using namespace file_test_local;

TEST(File, ReadsOnlyRegularFilesWithinTheirBound) {
  Folder dir;
  put(dir / "small.txt", "twelve bytes");
  {
    // A sparse file of 8 GiB: no byte of it is read.
    const int fd = ::open((dir / "endless.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_EQ(::ftruncate(fd, off_t{8} << 30), 0);
    ::close(fd);
  }
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", dir / "zero-link");
  fs::create_directory(dir / "folder");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (dir / "sock").string();
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  struct Case {
    std::string name;
    std::uint64_t limit;
    std::string text;  // what is read, or the end of the error's message
    FileError::Kind kind = FileError::Kind::Io;
  } cases[] = {
      {"small.txt", 12, "twelve bytes"},
      {"small.txt", 1 << 20, "twelve bytes"},
      {"small.txt", 11, "the file is 12 bytes, more than the 11 bytes it may hold", FileError::Kind::TooLarge},
      {"endless.bin", quorvel_utils::kDefaultReadLimit,
       "the file is 8589934592 bytes, more than the 1073741824 bytes it may hold", FileError::Kind::TooLarge},
      {"fifo", 1 << 20, "a FIFO, not a regular file", FileError::Kind::NotRegular},
      {"zero-link", 1 << 20, "a character device, not a regular file", FileError::Kind::NotRegular},
      {"folder", 1 << 20, "a folder, not a regular file", FileError::Kind::NotRegular},
      {"sock", 1 << 20, "No such device or address", FileError::Kind::Io},  // a socket cannot be opened
      {"missing", 1 << 20, "No such file or directory", FileError::Kind::Io},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read =
        quorvel_utils::testing::within_seconds(5, [&] { return quorvel_utils::read_file(dir / c.name, c.limit); });
    if (read.is_ok()) {
      EXPECT_EQ(read.value(), c.text);
      continue;
    }
    const FileError& e = read.error();
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.message, (dir / c.name).string() + ": " + c.text);
    EXPECT_TRUE(c.text != "twelve bytes") << e.message;
  }
  ::close(sock);
}

TEST(File, AFileThatGrowsPastItsBoundIsRefused) {
  Folder dir;
  put(dir / "grows", "1234");
  auto file = quorvel_utils::open_for_reading(dir / "grows", 6);
  ASSERT_TRUE(file.is_ok());
  put(dir / "grows", "1234567");  // the same file, longer than the bound now
  auto rest = file.value().read_rest();
  ASSERT_TRUE(rest.is_err());
  EXPECT_EQ(rest.error().kind, FileError::Kind::TooLarge);
}

TEST(File, AReplaceIsAllOrNothingAndFollowsNoLink) {
  Folder dir;
  // The mode of the file replaced is kept, a write-protected one's too.
  put(dir / "kept.toml", "old");
  ::chmod((dir / "kept.toml").c_str(), 0444);
  ASSERT_TRUE(quorvel_utils::replace_file(dir / "kept.toml", "new").is_ok());
  EXPECT_EQ(get(dir / "kept.toml"), "new");
  EXPECT_EQ(mode_of(dir / "kept.toml"), 0444u);

  // A new file takes 0666 less the umask.
  const mode_t mask = ::umask(027);
  ASSERT_TRUE(quorvel_utils::replace_file(dir / "fresh.toml", "x").is_ok());
  ::umask(mask);
  EXPECT_EQ(mode_of(dir / "fresh.toml"), 0640u);

  // A link at the target is replaced, not written through.
  put(dir / "victim.txt", "victim");
  fs::create_symlink(dir / "victim.txt", dir / "linked.toml");
  ASSERT_TRUE(quorvel_utils::replace_file(dir / "linked.toml", "saved").is_ok());
  EXPECT_EQ(get(dir / "victim.txt"), "victim");
  EXPECT_FALSE(fs::is_symlink(dir / "linked.toml"));
  EXPECT_EQ(get(dir / "linked.toml"), "saved");

  // Links planted under names a temporary could take, the target's own with more around it
  // among them, are not followed.
  const std::string planted[] = {".kept.toml.tmp-" + std::to_string(::getpid()),
                                 quorvel_utils::temporary_name_prefix(::getpid()) + "XXXXXX",
                                 quorvel_utils::temporary_name_prefix(::getpid())};
  for (const std::string& name : planted) fs::create_symlink(dir / "victim.txt", dir / name);
  ASSERT_TRUE(quorvel_utils::replace_file(dir / "kept.toml", "again").is_ok());
  EXPECT_EQ(get(dir / "victim.txt"), "victim");
  for (const std::string& name : planted) fs::remove(dir / name);

  // A name as long as a name can be still has a temporary that fits.
  const std::string longest(NAME_MAX - 5, 'n');
  ASSERT_TRUE(quorvel_utils::replace_file(dir / (longest + ".toml"), "long").is_ok());
  EXPECT_EQ(get(dir / (longest + ".toml")), "long");

  // A folder in place of the file: an error naming it, the folder kept, no temporary left.
  fs::create_directory(dir / "taken.toml");
  auto refused = quorvel_utils::replace_file(dir / "taken.toml", "x");
  ASSERT_TRUE(refused.is_err());
  EXPECT_EQ(refused.error().message.rfind((dir / "taken.toml").string() + ": ", 0), 0u) << refused.error().message;
  EXPECT_TRUE(fs::is_directory(dir / "taken.toml"));

  // A folder that takes no new file: the old file stays whole.
  fs::create_directory(dir / "closed");
  put(dir / "closed" / "a.toml", "whole");
  ::chmod((dir / "closed").c_str(), 0555);
  if (::geteuid() != 0) {  // root writes anywhere
    auto denied = quorvel_utils::replace_file(dir / "closed" / "a.toml", "partial");
    ASSERT_TRUE(denied.is_err());
    EXPECT_NE(denied.error().message.find("Permission denied"), std::string::npos) << denied.error().message;
    EXPECT_EQ(get(dir / "closed" / "a.toml"), "whole");
  }
  ::chmod((dir / "closed").c_str(), 0755);

  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_NE(entry.path().filename().string().rfind(".qvtmp-", 0), 0u)
        << "left behind: " << entry.path();
}

TEST(File, TemporariesOfKilledReplacesAreRemoved) {
  Folder dir;
  // A process that is gone: a child that has exited and been waited for.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = quorvel_utils::temporary_name_prefix(gone) + "abcdef";
  const std::string alive = quorvel_utils::temporary_name_prefix(::getpid()) + "abcdef";
  put(dir / dead, "partial");
  put(dir / alive, "under way");
  put(dir / ".qvtmp-x-abcdef", "not ours");
  put(dir / "kept.toml", "kept");
  EXPECT_EQ(quorvel_utils::remove_stale_temporaries(dir.path()), 1u);
  EXPECT_FALSE(fs::exists(dir / dead));
  EXPECT_TRUE(fs::exists(dir / alive));
  EXPECT_TRUE(fs::exists(dir / ".qvtmp-x-abcdef"));
  EXPECT_TRUE(fs::exists(dir / "kept.toml"));
  EXPECT_EQ(quorvel_utils::remove_stale_temporaries(dir / "missing"), 0u);

  EXPECT_TRUE(quorvel_utils::is_temporary_name(dead));
  EXPECT_TRUE(quorvel_utils::is_temporary_name(".qvtmp-x-abcdef"));
  EXPECT_FALSE(quorvel_utils::is_temporary_name("kept.toml"));
  EXPECT_FALSE(quorvel_utils::is_temporary_name(".qvtm"));
}

TEST(File, OnlyANameExactlyAsAReplaceMakesItIsTakenForItsTemporary) {
  Folder dir;
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string prefix = quorvel_utils::temporary_name_prefix(gone);
  // A caller's files that begin like a temporary of a process that is gone: kept, and written.
  const std::string callers[] = {prefix + "x.toml",  prefix + "abcdef.toml", prefix + "abcde",
                                 prefix + "abcdefg", prefix + "abc-ef",      prefix + "abcde."};
  for (const std::string& name : callers) {
    EXPECT_TRUE(quorvel_utils::replace_file(dir / name, "mine").is_ok()) << name;
  }
  put(dir / (prefix + "aB3dE9"), "partial");
  EXPECT_EQ(quorvel_utils::remove_stale_temporaries(dir.path()), 1u);
  EXPECT_FALSE(fs::exists(dir / (prefix + "aB3dE9")));
  for (const std::string& name : callers) EXPECT_EQ(get(dir / name), "mine") << name;
  // A target named exactly as a temporary would be removed as one: refused, nothing written.
  const std::string taken = prefix + "abcdef";
  auto refused = quorvel_utils::replace_file(dir / taken, "lost");
  ASSERT_TRUE(refused.is_err());
  EXPECT_EQ(refused.error().message, (dir / taken).string() + ": the name is that of a replace's temporary file");
  EXPECT_FALSE(fs::exists(dir / taken));
}
