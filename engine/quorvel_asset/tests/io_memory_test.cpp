/*
 * Checks the in-memory asset reader over a small folder tree, then the byte readers that hand out
 * content. The tree tests make a MemoryDir, wrap it in a MemoryAssetReader and wait on the
 * operations it returns. The reader shares the tree it was made from, so later changes to the
 * directory show up in it. One common routine drives the entry and slice readers, and each of its
 * steps depends on the position left by the one before.
 */
#include "quorvel_asset/io/memory.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "io_test_support.hpp"

namespace io_memory_test_local {
namespace {

using namespace quorvel_asset::io::memory;
using quorvel_asset::io::source::AssetReaderError;
using quorvel_asset::io::source::Reader;

MemoryBytes bytes(std::string_view text) { return MemoryBytes::shared(io_test::bytes_of(text)); }

TEST(MemoryReader, EmptyTreeFindsNothingButItsRoot) {
  MemoryAssetReader reader{MemoryDir()};
  for (const char* path : {"a.png", "a/b.png", "", "/", "..", "./a"}) {
    SCOPED_TRACE(path);
    auto read = reader.read(path).wait();
    ASSERT_TRUE(read.is_err());
    EXPECT_EQ(read.error().display_format(), std::string("Path not found: ") + path);
    // Only the empty path names the root folder; "/" and ".." are not folded into it. Reading the
    // empty path as a file still fails.
    EXPECT_EQ(reader.is_directory(path).wait().unwrap(), std::string_view(path).empty());
  }
  auto root = reader.read_directory("").wait();
  ASSERT_TRUE(root.is_ok());
  EXPECT_EQ((*root)->next(), std::nullopt);
  EXPECT_EQ((*root)->next(), std::nullopt);
  EXPECT_TRUE(reader.read_directory("missing").wait().error().is_not_found());
}

TEST(MemoryReader, MetaDataIsKeyedByTheAssetsOwnName) {
  MemoryDir root;
  ASSERT_TRUE(root.insert_asset("a/b.bin", bytes("asset")));
  ASSERT_TRUE(root.insert_meta("a/b.bin", bytes("(meta)")));
  MemoryAssetReader reader{root};
  auto meta = reader.read_meta_bytes("a/b.bin").wait();
  ASSERT_TRUE(meta.is_ok());
  EXPECT_EQ(io_test::text_of(*meta), "(meta)");
  auto by_meta_name = reader.read("a/b.bin.meta").wait();
  ASSERT_TRUE(by_meta_name.is_err());
  EXPECT_EQ(by_meta_name.error().display_format(), "Path not found: a/b.bin.meta");
  EXPECT_TRUE(reader.read_meta("a/other.bin").wait().error().is_not_found());
  // Separators are read by the usual rule; "." and ".." find no folder of that name.
  for (const char* same : {"a//b.bin", "a/./b.bin", "a/b.bin/"}) EXPECT_TRUE(reader.read(same).wait().is_ok()) << same;
  // A dot in the middle of a path is skipped, as in a/./b.bin above, but a leading one is not. Nor
  // is a/../a/b.bin folded to a/b.bin.
  for (const char* other : {"./a/b.bin", "a/../a/b.bin", "/a/b.bin"})
    EXPECT_TRUE(reader.read(other).wait().is_err()) << other;
  EXPECT_TRUE(reader.is_directory("a").wait().unwrap());
  EXPECT_FALSE(reader.is_directory("a/b.bin").wait().unwrap());
}

TEST(MemoryReader, MetaDataPastTheMetaBoundIsRefused) {
  using quorvel_asset::io::source::kMetaReadLimit;
  MemoryDir root;
  // The bound is inclusive: exactly kMetaReadLimit bytes can be read. Inserting accepts both
  // sizes, so the refusal comes from the read.
  ASSERT_TRUE(root.insert_meta("near.bin", MemoryBytes::shared(std::vector<std::uint8_t>(kMetaReadLimit, ' '))));
  ASSERT_TRUE(root.insert_meta("over.bin", MemoryBytes::shared(std::vector<std::uint8_t>(kMetaReadLimit + 1, ' '))));
  MemoryAssetReader reader{root};
  EXPECT_EQ(reader.read_meta_bytes("near.bin").wait().unwrap().size(), kMetaReadLimit);
  auto over = reader.read_meta_bytes("over.bin").wait();
  ASSERT_TRUE(over.is_err());
  EXPECT_EQ(over.error().display_format(),
            "Encountered an I/O error while loading asset: over.bin.meta: the file holds more than the " +
                std::to_string(kMetaReadLimit) + " bytes it may hold");
}

TEST(MemoryReader, ListingGivesFoldersFirstThenFilesWithoutMeta) {
  MemoryDir root;
  for (const char* file : {"f/x.png", "f/y.png", "f/z.png", "f/one/a.png", "f/two/b.png"}) {
    // Folders one and two are added last, so their place at the front of the listing cannot come
    // from insertion order.
    ASSERT_TRUE(root.insert_asset(file, bytes(file)));
  }
  ASSERT_TRUE(root.insert_meta("f/x.png", bytes("m")));
  MemoryAssetReader reader{root};
  auto stream = reader.read_directory("f").wait();
  ASSERT_TRUE(stream.is_ok());
  EXPECT_EQ(io_test::listing(**stream), (std::vector<std::string>{"f/one", "f/two", "f/x.png", "f/y.png", "f/z.png"}));
  EXPECT_EQ((*stream)->next(), std::nullopt);

  // A reader taken before a change keeps its bytes.
  auto held = reader.read("f/x.png").wait().unwrap();
  ASSERT_TRUE(root.remove_asset("f/x.png"));
  std::vector<std::uint8_t> out;
  // Each file holds its own path, here the 7 bytes of f/x.png. A new read fails because the reader
  // sees the removal made through root.
  EXPECT_EQ(held->read_to_end(out).unwrap(), 7u);
  EXPECT_TRUE(reader.read("f/x.png").wait().is_err());
  EXPECT_FALSE(root.insert_asset("f/..", bytes("x")));
  EXPECT_FALSE(root.insert_asset("", bytes("x")));
}

// The same reading rules for both readers over borrowed and stored bytes.
void check_reader_rules(Reader& reader, std::string_view content) {
  ASSERT_EQ(content, "0123456789");
  std::array<std::uint8_t, 4> four{};
  EXPECT_EQ(reader.read(four).unwrap(), 4u);
  EXPECT_EQ(std::string(four.begin(), four.end()), "0123");
  std::array<std::uint8_t, 3> three{};
  std::span<std::uint8_t> empty;
  // Empty buffers in front must be skipped, since a result of 0 would look like the end of the
  // data. Bytes 4 to 6 land in the last buffer.
  const std::span<std::uint8_t> buffers[] = {empty, empty, three};
  EXPECT_EQ(reader.read_vectored(buffers).unwrap(), 3u);
  EXPECT_EQ(std::string(three.begin(), three.end()), "456");
  const std::span<std::uint8_t> all_empty[] = {empty, empty};
  EXPECT_EQ(reader.read_vectored(all_empty).unwrap(), 0u);
  // The position is 4 + 3 = 7, as the all-empty call moved nothing, and skipping one gives 8. That
  // leaves two digits for read_to_end, which appends after the ">" and counts only the new bytes.
  EXPECT_EQ(reader.seek_forward(1).unwrap(), 8u);
  std::vector<std::uint8_t> rest{'>'};
  EXPECT_EQ(reader.read_to_end(rest).unwrap(), 2u);
  EXPECT_EQ(io_test::text_of(rest), ">89");
  EXPECT_EQ(reader.read_to_end(rest).unwrap(), 0u);
  EXPECT_EQ(io_test::text_of(rest), ">89");
  // Seeking past the end is no error: 10 + 1000 gives 1010, and a read from there returns 0.
  EXPECT_EQ(reader.seek_forward(1000).unwrap(), 1010u);
  EXPECT_EQ(reader.read(four).unwrap(), 0u);
}

TEST(MemoryReader, EntryAndSliceReadersFollowTheReaderRules) {
  MemoryEntryReader entry(MemoryEntry{"a", bytes("0123456789")});
  check_reader_rules(entry, "0123456789");
  static constexpr std::uint8_t kStatic[] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  MemoryEntryReader from_static(MemoryEntry{"a", MemoryBytes::from_static(kStatic)});
  check_reader_rules(from_static, "0123456789");
  const std::vector<std::uint8_t> owned = io_test::bytes_of("0123456789");
  SliceReader slice(owned);
  check_reader_rules(slice, "0123456789");
}

}  // namespace
}  // namespace io_memory_test_local
