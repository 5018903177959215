/*
 * Runs the file-backed asset reader, writer and watching source against a real folder on disk.
 * Each test gets its own temporary directory, with the asset root variable pointing at it before
 * any reader or writer is made. The tests plant files with plain helpers, then check what a reader
 * returns, what a writer leaves behind or which events a source sends. Operations hand back tasks
 * that are waited on, and a read can fail at the open or later, while its bytes are fetched. Many
 * checks compare whole error texts, so the wording and the path named are part of what is tested.
 */
#include "quorvel_asset/io/file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "io_test_support.hpp"
#include "quorvel_utils/file.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"

namespace quorvel_asset::io::source {
// Readable failures.
inline void PrintTo(const AssetSourceEvent& event, std::ostream* out) { *out << event.debug_format(); }
}  // namespace quorvel_asset::io::source

namespace io_file_test_local {
namespace {

namespace fs = std::filesystem;
using namespace quorvel_asset::io::file;
using namespace quorvel_asset::io::source;
using io_test::ScopedEnv;
using io_test::TempDir;
using quorvel_utils::testing::ScopedLogCapture;

// Gives every test an empty base folder. The asset folder itself is not made here: some tests
// depend on its absence, and the others create it by writing files.
class FileSource : public ::testing::Test {
 protected:
  void SetUp() override { io_test::init_io_pool(); }
  TempDir base;
  // Declared after base, whose path it uses. Members are destroyed in reverse order, so the
  // variable is restored before the folder it names goes away.
  ScopedEnv env{kAssetRootVariable, base.path().c_str()};
  fs::path root() const { return base.path() / "assets"; }
};

TEST_F(FileSource, BasePathComesFromTheVariableElseTheExecutablesFolder) {
  EXPECT_EQ(asset_base_path(), base.path());
  const fs::path exe_folder = fs::read_symlink("/proc/self/exe").parent_path();
  {
    // A null value unsets the variable, and the end of the scope puts the fixture's value back, as
    // the root_path check further down relies on.
    ScopedEnv unset(kAssetRootVariable, nullptr);
    EXPECT_EQ(asset_base_path(), exe_folder);
  }
  {
    // The byte 0xff never occurs in UTF-8. Such a value is treated like an unset variable.
    ScopedEnv not_utf8(kAssetRootVariable, "/data/\xff");
    EXPECT_EQ(asset_base_path(), exe_folder);
  }
  {
    // A relative value is returned as it stands, not joined to the executable's folder.
    ScopedEnv relative(kAssetRootVariable, "data/show");
    EXPECT_EQ(asset_base_path(), fs::path("data/show"));
  }
  // Capturing starts just before the reader is made, so the single record comes from its
  // construction.
  ScopedLogCapture log;
  FileAssetReader reader("assets");
  EXPECT_EQ(reader.root_path(), root());
  ASSERT_EQ(log->records().size(), 1u);
  EXPECT_EQ(log->records()[0].level, quorvel_utils::log::Level::Debug);
  EXPECT_EQ(log->records()[0].target, "quorvel_asset::io::file");
  EXPECT_EQ(log->messages()[0], "Asset Server using " + root().string() + " as its base path.");
  // An absolute folder replaces the base path.
  EXPECT_EQ(FileAssetReader("/data/show").root_path(), fs::path("/data/show"));
}

TEST_F(FileSource, ReadsAssetsAndMetaFilesAndNamesMissingOnes) {
  io_test::write_file(root() / "shaders/tunnel.wgsl", "fn main() {}");
  io_test::write_file(root() / "shaders/tunnel.wgsl.meta", "(asset: Ignore)");
  FileAssetReader reader("assets");

  auto file = reader.read("shaders/tunnel.wgsl").wait();
  ASSERT_TRUE(file.is_ok()) << file.error().display_format();
  std::vector<std::uint8_t> bytes;
  // read_to_end returns the number of bytes it appended, 12 for this text.
  EXPECT_EQ((*file)->read_to_end(bytes).unwrap(), 12u);
  EXPECT_EQ(io_test::text_of(bytes), "fn main() {}");
  // The caller passes the asset's path; the reader adds ".meta" itself.
  EXPECT_EQ(io_test::text_of(reader.read_meta_bytes("shaders/tunnel.wgsl").wait().unwrap()), "(asset: Ignore)");

  auto missing = reader.read("shaders/none.wgsl").wait();
  ASSERT_TRUE(missing.is_err());
  EXPECT_EQ(missing.error().display_format(), "Path not found: " + (root() / "shaders/none.wgsl").string());
  auto missing_meta = reader.read_meta_bytes("shaders/none.wgsl").wait();
  ASSERT_TRUE(missing_meta.is_err());
  EXPECT_EQ(missing_meta.error().display_format(), "Path not found: " + (root() / "shaders/none.wgsl.meta").string());
  auto missing_dir = reader.is_directory("shaders/none.wgsl").wait();
  ASSERT_TRUE(missing_dir.is_err());
  // is_directory names the path as the caller gave it, while read and read_meta_bytes name the
  // full path on disk.
  EXPECT_EQ(missing_dir.error().display_format(), "Path not found: shaders/none.wgsl");
  EXPECT_TRUE(reader.is_directory("shaders").wait().unwrap());
  EXPECT_FALSE(reader.is_directory("shaders/tunnel.wgsl").wait().unwrap());

  // A file where a folder is expected is an I/O error, not a missing file.
  auto not_a_folder = reader.read("shaders/tunnel.wgsl/x").wait();
  ASSERT_TRUE(not_a_folder.is_err());
  EXPECT_EQ(not_a_folder.error().display_format(), "Encountered an I/O error while loading asset: " +
                                                      (root() / "shaders/tunnel.wgsl/x").string() +
                                                      ": Not a directory (os error 20)");
}

// Sets a file's size without writing data: ftruncate adds a hole that reads as zeros and takes
// almost no disk space. There is no O_TRUNC, so an existing file keeps its first bytes. The
// ASSERTs leave only this helper, not the calling test.
void make_sparse(const fs::path& path, off_t size) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

TEST_F(FileSource, ReadsOnlyRegularFilesWithinTheDefaultBound) {
  fs::create_directories(root());
  // As a glTF's buffer file, 8 GiB of nothing once ended the show for want of memory.
  make_sparse(root() / "endless.bin", off_t{8} << 30);
  // Opening a FIFO for reading normally blocks until a writer appears, so a reader that opened it
  // plainly would hang.
  ASSERT_EQ(::mkfifo((root() / "fifo.bin").c_str(), 0644), 0);
  // The link is followed and the type of its target decides, hence "a character device" in the
  // expected reason.
  fs::create_symlink("/dev/zero", root() / "zero.bin");
  fs::create_directory(root() / "folder.bin");
  io_test::write_file(root() / "piped.txt", "text");
  // The asset itself is a regular file here, which shows that the meta file's type is checked
  // separately.
  ASSERT_EQ(::mkfifo((root() / "piped.txt.meta").c_str(), 0644), 0);
  FileAssetReader reader("assets");
  struct Case {
    const char* path;
    bool meta;
    std::string file;  // the one the error names
    std::string reason;
  } cases[] = {
      {"endless.bin", false, "endless.bin", "the file is 8589934592 bytes, more than the 1073741824 bytes it may hold"},
      {"fifo.bin", false, "fifo.bin", "a FIFO, not a regular file"},
      {"zero.bin", false, "zero.bin", "a character device, not a regular file"},
      {"folder.bin", false, "folder.bin", "a folder, not a regular file"},
      {"piped.txt", true, "piped.txt.meta", "a FIFO, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The time limit turns a hang, on the FIFO or the endless device, into a failed test.
    auto read = quorvel_utils::testing::within_seconds(5, [&]() -> ReaderResult<std::vector<std::uint8_t>> {
      if (c.meta) return reader.read_meta_bytes(c.path).wait();
      auto opened = reader.read(c.path).wait();
      if (opened.is_err()) return Err(opened.error());
      std::vector<std::uint8_t> bytes;
      auto n = (*opened)->read_to_end(bytes);
      // Wrapped so that a failure during the read gets the same prefix as one at the open, and one
      // expected text fits both.
      if (n.is_err()) return Err(AssetReaderError::io(n.error()));
      return bytes;
    });
    ASSERT_TRUE(read.is_err());
    EXPECT_EQ(read.error().display_format(),
              "Encountered an I/O error while loading asset: " + (root() / c.file).string() + ": " + c.reason);
  }

  // A file that grows after it was opened is read up to the size it had then, and no further,
  // also past a seek beyond that size.
  io_test::write_file(root() / "grows.bin", "abc");
  // Both are opened while the file holds 3 bytes; that size stays their limit when the file grows
  // to 2 GiB below.
  auto grows = reader.read("grows.bin").wait().unwrap();
  auto seeks = reader.read("grows.bin").wait().unwrap();
  make_sparse(root() / "grows.bin", off_t{2} << 30);
  std::array<std::uint8_t, 4> four{};
  // Four bytes are asked for and, although the file now has them, the read stops at the 3 known at
  // the open.
  EXPECT_EQ(grows->read(four).unwrap(), 3u);
  // The seek ends 4 bytes short of the default limit, so the next 4-byte read would still fit
  // below that limit. Only the size remembered from the open can refuse it.
  ASSERT_EQ(seeks->seek_forward(quorvel_utils::kDefaultReadLimit - 4).unwrap(), quorvel_utils::kDefaultReadLimit - 4);
  // `grows` now stands at byte 3 and `seeks` far beyond it. Reading on gives an error rather than
  // an end of file, because the file really has more bytes.
  for (auto* opened : {&grows, &seeks}) {
    auto past = (*opened)->read(four);
    ASSERT_TRUE(past.is_err());
    EXPECT_EQ(past.error().display_format(),
              (root() / "grows.bin").string() + ": the file grew past the 3 bytes it had when opened");
  }
}

TEST_F(FileSource, PathsCannotLeaveTheAssetFolder) {
  // Lies beside the asset folder, exactly where "../secret.txt" would lead from the root.
  io_test::write_file(base.path() / "secret.txt", "secret");
  FileAssetReader reader("assets");
  FileAssetWriter writer("assets", true);
  struct Case {
    const char* path;
    std::string text;
  };
  // The depth is counted along the path: "a/../../secret.txt" goes to 1, back to 0, then to -1,
  // which is above the root. An absolute path would replace the root when joined to it, so it is
  // refused with a message of its own.
  const Case cases[] = {
      {"../secret.txt", "asset path '../secret.txt' climbs above the root of its asset source with '..'"},
      {"a/../../secret.txt", "asset path 'a/../../secret.txt' climbs above the root of its asset source with '..'"},
      {"/etc/passwd", "asset path '/etc/passwd' is absolute; it must be relative to its asset source"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto read = reader.read(c.path).wait();
    ASSERT_TRUE(read.is_err());
    EXPECT_EQ(read.error().display_format(), "Encountered an I/O error while loading asset: " + c.text);
    EXPECT_TRUE(reader.read_meta_bytes(c.path).wait().is_err());
    EXPECT_TRUE(reader.read_directory(c.path).wait().is_err());
    EXPECT_TRUE(reader.is_directory(c.path).wait().is_err());
    // The writer applies the same check as the reader, and its message differs only in the prefix.
    auto write = writer.write_bytes(c.path, io_test::bytes_of("overwritten")).wait();
    ASSERT_TRUE(write.is_err());
    EXPECT_EQ(write.error().display_format(), "encountered an io error while writing asset: " + c.text);
    EXPECT_TRUE(writer.remove(c.path).wait().is_err());
    EXPECT_TRUE(writer.rename("x", c.path).wait().is_err());
    EXPECT_TRUE(writer.remove_directory(c.path).wait().is_err());
  }
  // None of the refused writes, removals and renames has touched the file outside.
  EXPECT_EQ(io_test::read_file(base.path() / "secret.txt"), "secret");
  // A ".." that stays inside is fine (the OS resolves it, so the folder must exist).
  io_test::write_file(root() / "b.txt", "b");
  fs::create_directories(root() / "a");
  // The depth goes to 1 and back to 0, never below the root.
  EXPECT_TRUE(reader.read("a/../b.txt").wait().is_ok());
}

// A NUL would cut the path short where the system reads it: "x.note\0garbage" would open
// "x.note" and be a second asset with its bytes, and its meta path would be the asset itself.
TEST_F(FileSource, PathsHoldingANulAreRefusedNamingThem) {
  io_test::write_file(root() / "x.note", "x");
  io_test::write_file(root() / "sub/y.note", "y");
  FileAssetReader reader("assets");
  FileAssetWriter writer("assets", true);
  // The lengths are given because a string built from a bare literal ends at its first NUL. The
  // first is 6 + 1 + 7 = 14 characters. The NUL stands after a file name, after a nested one, and
  // after a folder name.
  const std::string cases[] = {std::string("x.note\0garbage", 14), std::string("sub/y.note\0.other", 17),
                               std::string("sub\0/y.note", 11)};
  for (const std::string& text : cases) {
    SCOPED_TRACE(quorvel_utils::debug_str(text));
    const std::string refusal = quorvel_asset::path::nul_message(text);
    // The message shows the text in escaped form, so the NUL and what follows it stay visible.
    EXPECT_NE(refusal.find(quorvel_utils::debug_str(text)), std::string::npos);
    const fs::path path(text);
    auto read = reader.read(path).wait();
    ASSERT_TRUE(read.is_err());
    EXPECT_EQ(read.error().display_format(), "Encountered an I/O error while loading asset: " + refusal);
    auto meta = reader.read_meta_bytes(path).wait();
    ASSERT_TRUE(meta.is_err());
    EXPECT_EQ(meta.error().display_format(), "Encountered an I/O error while loading asset: " + refusal);
    // The bound of 10 is far above the 1-byte files, so the size cannot be what is refused.
    EXPECT_TRUE(reader.read_bounded(path, 10).wait().is_err());
    EXPECT_TRUE(reader.read_directory(path).wait().is_err());
    EXPECT_TRUE(reader.is_directory(path).wait().is_err());
    auto write = writer.write_bytes(path, io_test::bytes_of("overwritten")).wait();
    ASSERT_TRUE(write.is_err());
    EXPECT_EQ(write.error().display_format(), "encountered an io error while writing asset: " + refusal);
    EXPECT_TRUE(writer.remove(path).wait().is_err());
    EXPECT_TRUE(writer.rename("x.note", path).wait().is_err());
  }
  // Had a path been cut at its NUL, the write, the removal or the rename would have changed these
  // files.
  EXPECT_EQ(io_test::read_file(root() / "x.note"), "x");
  EXPECT_EQ(io_test::read_file(root() / "sub/y.note"), "y");
}

// The root check reads the text; so does the open: a ".." after a link climbs the text's folder,
// not the link target's, and links on the way are followed.
TEST_F(FileSource, TheFileOpenedIsTheOneTheTextNames) {
  // Each file has different contents, so the text read back tells which one was opened.
  io_test::write_file(root() / "x.txt", "root x");
  io_test::write_file(root() / "x.txt.meta", "root meta");
  io_test::write_file(root() / "a/x.txt", "a's x");
  io_test::write_file(root() / "a/b/y.txt", "y");
  io_test::write_file(base.path() / "outside/secret.txt", "secret");
  fs::create_directories(base.path() / "outside/sub");
  // The kernel would resolve "in_link/.." to a, the parent of the link's target, and find "a's x".
  // By the text it is the root, and "root x" is expected.
  fs::create_directory_symlink("a/b", root() / "in_link");
  // The kernel would climb from this link to outside/ and find the secret there. By the text the
  // path is secret.txt in the root, which does not exist.
  fs::create_directory_symlink(base.path() / "outside/sub", root() / "out_link");
  FileAssetReader reader("assets");
  // Since the path is shortened by its text first, "a/nothere/../x.txt" opens although nothere
  // does not exist, and the trailing slash of "x.txt/" is dropped.
  const struct {
    const char* path;
    const char* text;  // nothing: not found
  } cases[] = {
      {"in_link/../x.txt", "root x"},  {"in_link/y.txt", "y"},       {"./x.txt", "root x"},
      {"a/../x.txt", "root x"},        {"a/nothere/../x.txt", "a's x"}, {"x.txt/", "root x"},
      {"out_link/../secret.txt", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto read = reader.read(c.path).wait();
    if (!c.text) {
      ASSERT_TRUE(read.is_err());
      // The path in the error is the shortened one, which shows where the reader looked.
      EXPECT_EQ(read.error().display_format(), "Path not found: " + (root() / "secret.txt").string());
      continue;
    }
    ASSERT_TRUE(read.is_ok()) << read.error().display_format();
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE((*read)->read_to_end(bytes).is_ok());
    EXPECT_EQ(io_test::text_of(bytes), c.text);
  }
  // The meta file follows the same shortening and is the one beside the root's x.txt, so an asset
  // and its meta cannot come from different folders.
  EXPECT_EQ(io_test::text_of(reader.read_meta_bytes("in_link/../x.txt").wait().unwrap()), "root meta");
  EXPECT_TRUE(reader.is_directory("in_link/..").wait().unwrap());
  auto listed = reader.read_directory("in_link/../a/").wait();
  ASSERT_TRUE(listed.is_ok());
  std::vector<std::string> paths = io_test::listing(**listed);
  std::sort(paths.begin(), paths.end());
  // The entries are listed under the shortened folder, "a/b" and not "in_link/../a/b".
  EXPECT_EQ(paths, (std::vector<std::string>{"a/b", "a/x.txt"}));
}

// A "regular" file that reads without end while it says it is empty, and a meta file far larger
// than any meta file is: both refused before they cost memory.
TEST_F(FileSource, EndlessFilesAndHugeMetaFilesAreRefusedAtOnce) {
  fs::create_directories(root());
  // Such a file counts as regular and reports a size of 0, so neither the type check nor the size
  // check at the open stops it. The read past those 0 bytes does.
  fs::create_symlink("/proc/self/pagemap", root() / "endless.note");
  io_test::write_file(root() / "big.note", "x");
  // 1 GiB is exactly the default bound for assets, which is inclusive, so only the smaller limit
  // for meta files can refuse this one.
  make_sparse(root() / "big.note.meta", off_t{1} << 30);
  io_test::write_file(root() / "near.note", "x");
  // This file and over.note.meta sit on either side of the limit: kMetaReadLimit bytes are
  // accepted, one more is refused.
  io_test::write_file(root() / "near.note.meta", std::string(kMetaReadLimit, ' '));
  io_test::write_file(root() / "over.note", "x");
  io_test::write_file(root() / "over.note.meta", std::string(kMetaReadLimit + 1, ' '));
  FileAssetReader reader("assets");
  auto endless = quorvel_utils::testing::within_seconds(5, [&]() -> ReaderResult<std::vector<std::uint8_t>> {
    auto opened = reader.read("endless.note").wait();
    if (opened.is_err()) return Err(opened.error());
    std::vector<std::uint8_t> bytes;
    auto n = (*opened)->read_to_end(bytes);
    if (n.is_err()) return Err(AssetReaderError::io(n.error()));
    return bytes;
  });
  ASSERT_TRUE(endless.is_err());
  EXPECT_EQ(endless.error().display_format(), "Encountered an I/O error while loading asset: " +
                                                  (root() / "endless.note").string() +
                                                  ": the file grew past the 0 bytes it had when opened");
  const auto too_large = [&](const char* meta, std::uint64_t size) {
    return "Encountered an I/O error while loading asset: " + (root() / meta).string() + ": the file is " +
           std::to_string(size) + " bytes, more than the " + std::to_string(kMetaReadLimit) + " bytes it may hold";
  };
  // Run against the clock, as reading the full 1 GiB first would defeat the early refusal.
  auto big = quorvel_utils::testing::within_seconds(5, [&] { return reader.read_meta_bytes("big.note").wait(); });
  ASSERT_TRUE(big.is_err());
  EXPECT_EQ(big.error().display_format(), too_large("big.note.meta", std::uint64_t{1} << 30));
  auto over = reader.read_meta_bytes("over.note").wait();
  ASSERT_TRUE(over.is_err());
  EXPECT_EQ(over.error().display_format(), too_large("over.note.meta", kMetaReadLimit + 1));
  EXPECT_EQ(reader.read_meta_bytes("near.note").wait().unwrap().size(), kMetaReadLimit);
}

TEST_F(FileSource, ListingSkipsMetaFilesInAnyCase) {
  // door.META is skipped whatever its case. The bare ".meta" is listed, as a name that only starts
  // with a dot has no extension. Of sub only the folder appears, so a listing does not descend.
  for (const char* name : {"floor.jpg", "floor.jpg.meta", "door.META", ".meta", "sub/inner.png"}) {
    io_test::write_file(root() / "textures" / name, "x");
  }
  FileAssetReader reader("assets");
  auto stream = reader.read_directory("textures").wait();
  ASSERT_TRUE(stream.is_ok());
  std::vector<std::string> paths = io_test::listing(**stream);
  // A directory is read in no particular order, so the names are sorted before comparing.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"textures/.meta", "textures/floor.jpg", "textures/sub"}));
  // The stream cannot tell in advance how many entries are left, so it gives no upper bound.
  EXPECT_EQ((*stream)->size_hint().second, std::nullopt);
  auto missing = reader.read_directory("none").wait();
  ASSERT_TRUE(missing.is_err());
  EXPECT_EQ(missing.error().display_format(), "Path not found: " + (root() / "none").string());
}

// Only a missing name is "not found"; every other failure of a listing or a folder check says
// what the system said, and of which path.
TEST_F(FileSource, ListingAndFolderErrorsNameThePath) {
  io_test::write_file(root() / "floor.jpg", "x");
  // The link points at itself, so resolving it fails with ELOOP. The entry exists, so "not found"
  // would be a wrong answer.
  fs::create_symlink("loop", root() / "loop");
  FileAssetReader reader("assets");
  auto listing = reader.read_directory("floor.jpg").wait();
  ASSERT_TRUE(listing.is_err());
  EXPECT_EQ(listing.error().display_format(), "Encountered an I/O error while loading asset: " +
                                                  (root() / "floor.jpg").string() + ": Not a directory (os error 20)");
  auto looped = reader.is_directory("loop").wait();
  ASSERT_TRUE(looped.is_err());
  EXPECT_EQ(looped.error().display_format(), "Encountered an I/O error while loading asset: " +
                                                 (root() / "loop").string() +
                                                 ": Too many levels of symbolic links (os error 40)");
  // For is_directory a path below a plain file counts as missing, while read reports "Not a
  // directory" for such a path.
  auto below_a_file = reader.is_directory("floor.jpg/x").wait();
  ASSERT_TRUE(below_a_file.is_err());
  EXPECT_EQ(below_a_file.error().display_format(), "Path not found: floor.jpg/x");
}

TEST_F(FileSource, SeekForwardBoundsAndReading) {
  io_test::write_file(root() / "a.bin", "0123456789");
  FileAssetReader reader("assets");
  auto file = reader.read("a.bin").wait().unwrap();
  std::array<std::uint8_t, 3> three{};
  EXPECT_EQ(file->read(three).unwrap(), 3u);
  // The result is the new position, not the distance: 3 bytes read plus 2 skipped make 5.
  EXPECT_EQ(file->seek_forward(2).unwrap(), 5u);
  std::span<std::uint8_t> empty;
  const std::span<std::uint8_t> buffers[] = {empty, three};
  // The empty first buffer is passed over. Filling it would return 0, which looks like the end of
  // the file.
  EXPECT_EQ(file->read_vectored(buffers).unwrap(), 3u);
  EXPECT_EQ(std::string(three.begin(), three.end()), "567");

  auto far = reader.read("a.bin").wait().unwrap();
  // 2^63 is one more than a signed 64-bit file offset can hold, so it is refused before the
  // position moves.
  auto too_far = far->seek_forward(std::uint64_t{1} << 63);
  ASSERT_TRUE(too_far.is_err());
  EXPECT_EQ(too_far.error().display_format(), "seek position is out of range");
  EXPECT_EQ(too_far.error().kind, IoError::Kind::InvalidInput);
  // 2^63 - 1 is the largest offset that fits. Seeking far beyond the end is allowed in itself.
  EXPECT_EQ(far->seek_forward((std::uint64_t{1} << 63) - 1).unwrap(), (std::uint64_t{1} << 63) - 1);
  // Nothing was added to the file since the open, so a read out here is a plain end of file, not
  // the "grew past" error.
  EXPECT_EQ(far->read(three).unwrap(), 0u);
  // One more step would overflow the offset, so the sum of position and distance is checked, not
  // the distance alone.
  EXPECT_TRUE(far->seek_forward(1).is_err());
}

TEST_F(FileSource, WriterOperations) {
  FileAssetWriter writer("assets", false);
  FileAssetReader reader("assets");
  EXPECT_FALSE(fs::exists(root()));  // made without creating the root

  // The write makes the missing folders a/b, and the asset root with them.
  ASSERT_TRUE(writer.write_bytes("a/b/c.txt", io_test::bytes_of("hello")).wait().is_ok());
  EXPECT_EQ(io_test::read_file(root() / "a/b/c.txt"), "hello");
  ASSERT_TRUE(writer.write_bytes("a/b/c.txt", io_test::bytes_of("hi")).wait().is_ok());  // truncates
  EXPECT_EQ(io_test::read_file(root() / "a/b/c.txt"), "hi");
  ASSERT_TRUE(writer.write_meta_bytes("a/b/c.txt", io_test::bytes_of("(m)")).wait().is_ok());
  EXPECT_EQ(io_test::text_of(reader.read_meta_bytes("a/b/c.txt").wait().unwrap()), "(m)");
  struct stat info;
  ASSERT_EQ(::stat((root() / "a/b/c.txt").c_str(), &info), 0);
  // The mask can only be read by setting it, so it is set to 0 and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The file gets the mode of an ordinary new one, for example 0644 with a mask of 022. The
  // tighter mode usual for temporary files must not stay on it.
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);

  // The target folder d does not exist yet; the rename makes it.
  ASSERT_TRUE(writer.rename("a/b/c.txt", "d/e.txt").wait().is_ok());
  // Both arguments are asset paths, and ".meta" is added to each. The asset's own rename leaves
  // its meta file behind, so this is a separate call.
  ASSERT_TRUE(writer.rename_meta("a/b/c.txt", "d/e.txt").wait().is_ok());
  EXPECT_EQ(io_test::read_file(root() / "d/e.txt"), "hi");
  EXPECT_EQ(io_test::read_file(root() / "d/e.txt.meta"), "(m)");
  EXPECT_FALSE(fs::exists(root() / "a/b/c.txt"));

  ASSERT_TRUE(writer.remove_meta("d/e.txt").wait().is_ok());
  EXPECT_FALSE(fs::exists(root() / "d/e.txt.meta"));
  // Removing what is already gone is an error of kind NotFound, not a silent success.
  auto again = writer.remove_meta("d/e.txt").wait();
  ASSERT_TRUE(again.is_err());
  EXPECT_EQ(again.error().error->kind, IoError::Kind::NotFound);

  // d still holds e.txt, so the folder has to stay.
  auto not_empty = writer.remove_empty_directory("d").wait();
  ASSERT_TRUE(not_empty.is_err());
  EXPECT_EQ(not_empty.error().error->kind, IoError::Kind::DirectoryNotEmpty);
  ASSERT_TRUE(writer.remove("d/e.txt").wait().is_ok());
  ASSERT_TRUE(writer.remove_empty_directory("d").wait().is_ok());

  ASSERT_TRUE(writer.create_directory("x/y/z").wait().is_ok());
  io_test::write_file(root() / "x/y/z/f.txt", "f");
  // Clears the folder, nested folders included, but keeps the folder itself, unlike
  // remove_directory below.
  ASSERT_TRUE(writer.remove_assets_in_directory("x").wait().is_ok());
  EXPECT_TRUE(fs::is_directory(root() / "x"));
  EXPECT_TRUE(fs::is_empty(root() / "x"));
  ASSERT_TRUE(writer.remove_directory("x").wait().is_ok());
  EXPECT_FALSE(fs::exists(root() / "x"));
  auto missing = writer.remove_assets_in_directory("missing").wait();
  ASSERT_TRUE(missing.is_err());
  EXPECT_EQ(missing.error().error->kind, IoError::Kind::NotFound);
  // The failed call has not created the folder it was asked to empty.
  EXPECT_FALSE(fs::exists(root() / "missing"));
  EXPECT_TRUE(writer.remove_directory("missing").wait().is_err());

  // A byte writer by hand: write, flush, close.
  auto opened = writer.write("w.txt").wait().unwrap();
  const std::vector<std::uint8_t> text = io_test::bytes_of("by hand");
  EXPECT_EQ(opened->write(text).unwrap(), text.size());
  ASSERT_TRUE(opened->flush().is_ok());
  // The close is the step that puts the file under its name; a writer dropped without it changes
  // nothing, as a later test shows.
  ASSERT_TRUE(opened->close().is_ok());
  EXPECT_EQ(io_test::read_file(root() / "w.txt"), "by hand");
}

// Uses lstat, so for a link it gives the link's own mode. The struct starts zeroed, so a failed
// call yields 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Looks at the folder's direct entries only.
void expect_no_temporaries(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_FALSE(quorvel_utils::is_temporary_name(entry.path().filename().native())) << "left behind: " << entry.path();
}

// Each case plants something at or beside the target, writes "new", then checks the result and
// that the victim is unchanged. A write goes to a temporary file that takes the target's name at
// the close.
TEST_F(FileSource, AWriteReplacesItsFileWholeAndFollowsNoLink) {
  FileAssetWriter writer("assets", true);
  // Lies outside the asset folder. The planted links point here, so a write through one of them
  // would show as changed contents.
  const fs::path victim = base.path() / "victim.txt";
  io_test::write_file(victim, "victim");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    std::string error;  // none: the write succeeds
    std::function<void(const fs::path&)> check;
  } cases[] = {
      {"write-protected.txt",
       [](const fs::path& p) {
         // Replacing a file takes write permission on its folder, not on the file, so the write
         // succeeds. The new file takes over the mode 0444.
         io_test::write_file(p, "old");
         ::chmod(p.c_str(), 0444);
       },
       "", [](const fs::path& p) { EXPECT_EQ(mode_of(p), 0444u); }},
      {"linked.txt", [&](const fs::path& p) { fs::create_symlink(victim, p); }, "",
       [](const fs::path& p) { EXPECT_FALSE(fs::is_symlink(p)); }},
      {"beside.txt",
       [&](const fs::path& p) {
         // Links under names that a temporary file could plausibly have. Opening one without
         // insisting on a new file would write into the victim.
         for (const std::string& name : {quorvel_utils::temporary_name_prefix(::getpid()) + "XXXXXX",
                                         "." + p.filename().string() + ".tmp", p.filename().string() + ".tmp"})
           fs::create_symlink(victim, p.parent_path() / name);
       },
       "", nullptr},
      {"folder.txt", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory (os error 21)",
       [](const fs::path& p) { EXPECT_TRUE(fs::is_directory(p)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = root() / c.name;
    c.plant(target);
    auto wrote = writer.write_bytes(c.name, io_test::bytes_of("new")).wait();
    if (c.error.empty()) {
      ASSERT_TRUE(wrote.is_ok()) << wrote.error().display_format();
      EXPECT_EQ(io_test::read_file(target), "new");
    } else {
      ASSERT_TRUE(wrote.is_err());
      EXPECT_EQ(wrote.error().display_format(),
                "encountered an io error while writing asset: " + target.string() + ": " + c.error);
    }
    // The "beside.txt" case has no check of its own, and calling an empty std::function would
    // throw.
    if (c.check) c.check(target);
    // Repeated after every case, so a failure is reported under the case that caused it.
    EXPECT_EQ(io_test::read_file(victim), "victim");
  }
  for (const auto& entry : fs::directory_iterator(root()))
    if (fs::is_symlink(entry.path())) fs::remove(entry.path());
  // The planted link that carries the temporary prefix would count as a leftover, so the links are
  // removed before this.
  expect_no_temporaries(root());

  // A writer dropped before its close leaves the file as it was.
  io_test::write_file(root() / "dropped.txt", "whole");
  {
    // The scope ends without a close, as it would when a write is abandoned halfway. The 4 bytes
    // must not reach the old file.
    auto opened = writer.write("dropped.txt").wait().unwrap();
    EXPECT_EQ(opened->write(io_test::bytes_of("part")).unwrap(), 4u);
  }
  EXPECT_EQ(io_test::read_file(root() / "dropped.txt"), "whole");
  expect_no_temporaries(root());
}

TEST_F(FileSource, AWriteThatFillsTheDiskLeavesTheOldFileWhole) {
  quorvel_utils::testing::SmallDisk disk(base.path() / "disk");
  // Without the mount a write of this size would simply succeed on the normal disk and prove
  // nothing.
  if (!disk.mounted) QUORVEL_SKIP_NOT_APPLICABLE() << "mounting a small file system to fill takes root";
  // disk.path is the mount itself, so the writer works on the small file system and not in the
  // fixture's asset folder.
  FileAssetWriter writer(disk.path, false);
  ASSERT_TRUE(writer.write_bytes("scene.bin", io_test::bytes_of("old")).wait().is_ok());
  // 256 * 1024 = 262144 bytes are more than the disk can take, so the write breaks off partway,
  // after "old" is in place.
  auto full = writer.write_bytes("scene.bin", std::vector<std::uint8_t>(256 * 1024, 7)).wait();
  ASSERT_TRUE(full.is_err());
  // The error names the asset being written, not the temporary file that ran out of space.
  EXPECT_EQ(full.error().display_format(), "encountered an io error while writing asset: " +
                                               (disk.path / "scene.bin").string() +
                                               ": No space left on device (os error 28)");
  // Compared inside EXPECT_TRUE, so a failure does not print the file's contents, which could be
  // up to 256 KiB.
  EXPECT_TRUE(io_test::read_file(disk.path / "scene.bin") == "old");
  // The partial temporary has to go as well, or it would keep the disk full.
  expect_no_temporaries(disk.path);
}

TEST_F(FileSource, WriterRootCreation) {
  {
    // The flag asks for the root to be made at once, missing parents included.
    FileAssetWriter writer("imported_assets/Default", true);
    EXPECT_TRUE(fs::is_directory(base.path() / "imported_assets/Default"));
  }
  // A plain file in the middle of the path makes creating the folder below it fail.
  io_test::write_file(base.path() / "blocker", "a file where a folder should be");
  ScopedLogCapture log;
  // The constructor reports the failure in the log and still yields a writer; the write below is
  // what returns an error.
  FileAssetWriter writer("blocker/inner", true);
  ASSERT_EQ(log->records().size(), 1u);
  EXPECT_EQ(log->records()[0].level, quorvel_utils::log::Level::Error);
  EXPECT_EQ(log->messages()[0], "Failed to create root directory \"" + (base.path() / "blocker/inner").string() +
                                    "\" for file asset writer: Os { code: 20, kind: NotADirectory, message: \"Not a "
                                    "directory\" }");
  EXPECT_TRUE(writer.write_bytes("a.txt", io_test::bytes_of("x")).wait().is_err());
}

// Waits for the next event that is not in `ignore`, or nothing after a generous deadline.
std::optional<AssetSourceEvent> next_event(SourceEventReceiver& events,
                                           const std::vector<AssetSourceEvent::Kind>& ignore = {}) {
  // The deadline is fixed once, so a stream of ignored events cannot prolong the wait. Each round
  // waits just for the time that is left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<AssetSourceEvent> event = events.recv_timeout(deadline - std::chrono::steady_clock::now());
    // No event came in the remaining time.
    if (!event) return std::nullopt;
    if (std::find(ignore.begin(), ignore.end(), event->kind) == ignore.end()) return event;
  }
  return std::nullopt;
}

TEST_F(FileSource, WatcherReportsAddedChangedAndRemovedFiles) {
  using Kind = AssetSourceEvent::Kind;
  fs::create_directories(root());
  // The last argument turns watching on. No processed folder is given.
  AssetSourceBuilder builder = file_source_builder("assets", std::nullopt, true);
  std::optional<AssetSource> source = builder.build(AssetSourceId::Default(), true, false);
  ASSERT_TRUE(source);
  ASSERT_TRUE(source->watcher);
  ASSERT_TRUE(source->event_receiver);
  // A reference into the source, which therefore has to outlive its use.
  SourceEventReceiver& events = *source->event_receiver;
  // Takes exactly the next event and ignores none, so a stray or doubled event fails the following
  // check. Its ASSERT leaves only the lambda, so the test goes on after a missing event.
  const auto expect_next = [&](Kind kind, const char* path) {
    std::optional<AssetSourceEvent> event = next_event(events);
    ASSERT_TRUE(event) << "no event, expected " << kind_name(kind) << " " << path;
    EXPECT_EQ(*event, (AssetSourceEvent{kind, path})) << event->debug_format();
  };

  ASSERT_TRUE(source->writer->write_bytes("a.txt", io_test::bytes_of("one")).wait().is_ok());
  expect_next(Kind::AddedAsset, "a.txt");
  ASSERT_TRUE(source->writer->write_bytes("a.txt", io_test::bytes_of("two")).wait().is_ok());
  // Replacing the file through a temporary shows up as one change of a.txt; the temporary's own
  // events do not come through.
  expect_next(Kind::ModifiedAsset, "a.txt");
  ASSERT_TRUE(source->writer->write_meta_bytes("a.txt", io_test::bytes_of("(asset: Ignore)")).wait().is_ok());
  expect_next(Kind::AddedMeta, "a.txt.meta");
  // The meta file stays on disk, so one event is expected, for the asset alone.
  ASSERT_TRUE(source->writer->remove("a.txt").wait().is_ok());
  expect_next(Kind::RemovedAsset, "a.txt");

  // A folder made after the watch started is watched too.
  ASSERT_TRUE(source->writer->create_directory("sub").wait().is_ok());
  expect_next(Kind::AddedFolder, "sub");
  ASSERT_TRUE(source->writer->write_bytes("sub/b.png", io_test::bytes_of("png")).wait().is_ok());
  std::optional<AssetSourceEvent> added = next_event(events);
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, (AssetSourceEvent{Kind::AddedAsset, "sub/b.png"}));
  // A move between folders arrives as two events, the removal of the old path before the addition
  // of the new one.
  ASSERT_TRUE(source->writer->rename("sub/b.png", "c.png").wait().is_ok());
  expect_next(Kind::RemovedAsset, "sub/b.png");
  expect_next(Kind::AddedAsset, "c.png");
  // sub is empty since the move, so its own removal is the only event.
  ASSERT_TRUE(source->writer->remove_directory("sub").wait().is_ok());
  expect_next(Kind::RemovedFolder, "sub");
}

TEST_F(FileSource, DefaultBuilderHasNoWatcherAndSaysSo) {
  fs::create_directories(root());
  // Without the third argument the source has no watcher, even when the build asks for one.
  AssetSourceBuilder builder = file_source_builder("assets", std::string("imported_assets/Default"));
  // Keeps the debug lines about the base path out of the list compared below.
  ScopedLogCapture log(quorvel_utils::log::LevelFilter::Warn);
  // Watching is asked for on both the plain and the processed side, which gives one warning for
  // each, the plain side first.
  std::optional<AssetSource> source = builder.build(AssetSourceId::Default(), true, true);
  ASSERT_TRUE(source);
  EXPECT_FALSE(source->watcher);
  EXPECT_FALSE(source->event_receiver);
  EXPECT_TRUE(source->processed_reader);
  EXPECT_TRUE(fs::is_directory(base.path() / "imported_assets/Default"));  // the processed writer made it
  EXPECT_EQ(log->messages(), (std::vector<std::string>{
                                 "AssetSourceId::Default does not have an AssetWatcher configured. Consider enabling "
                                 "the `file_watcher` feature.",
                                 "AssetSourceId::Default does not have a processed AssetWatcher configured. Consider "
                                 "enabling the `file_watcher` feature.",
                             }));
  // Emptied so that the last check sees only the second build.
  log->clear();
  (void)builder.build(AssetSourceId::Default(), false, false);
  // No watching was asked for this time, so the absence of a watcher is not worth a warning.
  EXPECT_TRUE(log->messages().empty());
}

}  // namespace
}  // namespace io_file_test_local
