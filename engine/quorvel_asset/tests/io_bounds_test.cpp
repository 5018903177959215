// A read that states its own bound, in every reader; the temporaries killed writes left in an
// asset folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "io_test_support.hpp"
#include "quorvel_asset/io/file.hpp"
#include "quorvel_asset/io/memory.hpp"
#include "quorvel_utils/file.hpp"

namespace io_bounds_test_local {
namespace {

namespace fs = std::filesystem;
using namespace quorvel_asset::io;
using io_test::ScopedEnv;
using io_test::TempDir;

// The text of a bounded read of `path` to its end, or its error.
std::string bounded(const source::AssetReader& reader, const char* path, std::uint64_t limit) {
  // The bound may be refused at the open or during the read. Both failures come back as text, so a
  // test sees in the wording which stage refused.
  auto opened = reader.read_bounded(path, limit).wait();
  if (opened.is_err()) return opened.error().display_format();
  std::vector<std::uint8_t> bytes;
  auto read = opened.value()->read_to_end(bytes);
  if (read.is_err()) return read.error().display_format();
  return io_test::text_of(bytes);
}

TEST(ReadBound, AFileLargerThanTheReadsBoundIsAnErrorNamingIt) {
  io_test::init_io_pool();
  TempDir base;
  ScopedEnv env(file::kAssetRootVariable, base.path().c_str());
  io_test::write_file(base.path() / "a/eight.bin", "12345678");
  file::FileAssetReader files("a");
  memory::MemoryDir root;
  ASSERT_TRUE(root.insert_asset("eight.bin", memory::MemoryBytes::shared(io_test::bytes_of("12345678"))));
  memory::MemoryAssetReader in_memory(root);

  // The bound is inclusive: 8 bytes pass a limit of 8 and fail a limit of 7.
  EXPECT_EQ(bounded(files, "eight.bin", 8), "12345678");
  // The file reader knows the size at the open, so the error is an asset reader error naming the
  // full path.
  EXPECT_EQ(bounded(files, "eight.bin", 7),
            "Encountered an I/O error while loading asset: " + (base.path() / "a/eight.bin").string() +
                ": the file is 8 bytes, more than the 7 bytes it may hold");
  // A reader that cannot tell the size at the open refuses the first byte past the bound.
  EXPECT_EQ(bounded(in_memory, "eight.bin", 8), "12345678");
  // Here the open succeeds and read_to_end fails, so the text is the plain I/O error without the
  // loading prefix.
  EXPECT_EQ(bounded(in_memory, "eight.bin", 7), "eight.bin: the file holds more than the 7 bytes it may hold");
  // A missing file stays "not found" and is not reported as a broken bound.
  EXPECT_TRUE(files.read_bounded("missing.bin", 8).wait().error().is_not_found());
}

TEST(StaleTemporaries, TheWriterOfAnAssetFolderRemovesThoseOfKilledWrites) {
  TempDir base;
  ScopedEnv env(file::kAssetRootVariable, base.path().c_str());
  // A child that exits at once supplies a process id that ran and is gone. Reaping it matters,
  // since an unreaped child still holds its id.
  const pid_t gone = ::fork();
  // _exit leaves the child without running the exit handlers and stream flushes it inherited from
  // the test program.
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = quorvel_utils::temporary_name_prefix(gone) + "abcdef";
  // Carries the id of this running process, so it stands for a write still under way and has to
  // survive.
  const std::string alive = quorvel_utils::temporary_name_prefix(::getpid()) + "abcdef";
  // Two depths are filled, to show that the cleanup goes down into subfolders.
  for (const char* folder : {"assets", "assets/sub/deeper"}) {
    io_test::write_file(base.path() / folder / dead, "partial");
    io_test::write_file(base.path() / folder / alive, "under way");
    io_test::write_file(base.path() / folder / "kept.note", "kept");
  }
  // Constructing the writer is all it takes; the checks follow without any write.
  file::FileAssetWriter writer("assets", false);
  for (const char* folder : {"assets", "assets/sub/deeper"}) {
    SCOPED_TRACE(folder);
    EXPECT_FALSE(fs::exists(base.path() / folder / dead));
    EXPECT_TRUE(fs::exists(base.path() / folder / alive));
    EXPECT_TRUE(fs::exists(base.path() / folder / "kept.note"));
  }
}

}  // namespace
}  // namespace io_bounds_test_local
