#pragma once
// Assets in memory: a tree of folders whose files are byte blobs, read through the same
// reader interface as files on disk. Every node has its own reader-writer lock; a lookup holds
// one lock at a time.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel_asset/io/source.hpp"

namespace quorvel_asset::io::memory {

using source::IoError;
using source::Result;

// Bytes shared by reference: a counted vector, or bytes that live for the whole program.
class MemoryBytes {
 public:
  MemoryBytes() = default;
  static MemoryBytes shared(std::vector<std::uint8_t> bytes);
  static MemoryBytes from_static(std::span<const std::uint8_t> bytes);

  std::span<const std::uint8_t> bytes() const { return view_; }
  bool is_static() const { return !owner_; }

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> owner_;
  std::span<const std::uint8_t> view_;
};

struct MemoryEntry {
  std::filesystem::path path;  // from the tree's root
  MemoryBytes bytes;
};

struct MemoryDirNode;

// A shared handle to one folder node; copies share the node.
class MemoryDir {
 public:
  // A new empty root.
  MemoryDir();

  std::optional<MemoryDir> get_dir(const std::filesystem::path& path) const;
  std::optional<MemoryEntry> get_asset(const std::filesystem::path& path) const;
  std::optional<MemoryEntry> get_metadata(const std::filesystem::path& path) const;

  // Filling the tree: the folders on the way are created. A path whose last component is not
  // a plain name is refused (false).
  bool insert_asset(const std::filesystem::path& path, MemoryBytes bytes);
  bool insert_meta(const std::filesystem::path& path, MemoryBytes bytes);
  MemoryDir get_or_insert_dir(const std::filesystem::path& path);
  bool remove_asset(const std::filesystem::path& path);

  const std::filesystem::path& path() const;

  // For the listing stream: the sub-folders' paths, then the files' stored paths, taken under
  // one hold of the node's lock.
  std::vector<std::filesystem::path> listing() const;

  long use_count() const { return node_.use_count(); }

 private:
  explicit MemoryDir(std::shared_ptr<MemoryDirNode> node) : node_(std::move(node)) {}
  bool insert_into(const std::filesystem::path& path, MemoryBytes bytes, bool meta);
  std::optional<MemoryDir> descend(std::span<const std::string_view> components) const;
  std::optional<MemoryEntry> lookup(const std::filesystem::path& path, bool meta) const;
  std::shared_ptr<MemoryDirNode> node_;
};

// A reader over one entry's bytes, independent of the tree.
class MemoryEntryReader final : public source::Reader {
 public:
  explicit MemoryEntryReader(MemoryEntry entry) : entry_(std::move(entry)) {}
  Result<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override;
  Result<std::uint64_t, IoError> seek_forward(std::uint64_t offset) override;
  Result<std::size_t, IoError> read_to_end(std::vector<std::uint8_t>& out) override;
  std::uint64_t bytes_read() const { return bytes_read_; }

 private:
  MemoryEntry entry_;
  std::uint64_t bytes_read_ = 0;
};

// A reader over bytes owned by someone else; it must not outlive them.
class SliceReader final : public source::Reader {
 public:
  explicit SliceReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  Result<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override;
  Result<std::uint64_t, IoError> seek_forward(std::uint64_t offset) override;
  Result<std::size_t, IoError> read_to_end(std::vector<std::uint8_t>& out) override;

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t bytes_read_ = 0;
};

// A folder's sub-folders first, then its files; meta entries never. The folder is read once, at
// the first poll, so a listing costs time linear in the folder's size; later changes to the
// folder are not seen by it.
class MemoryDirStream final : public source::PathStream {
 public:
  explicit MemoryDirStream(MemoryDir dir) : dir_(std::move(dir)) {}
  std::optional<std::filesystem::path> next() override;

 private:
  MemoryDir dir_;
  std::optional<std::vector<std::filesystem::path>> entries_;
  std::size_t next_ = 0;
};

class MemoryAssetReader final : public source::AssetReader {
 public:
  explicit MemoryAssetReader(MemoryDir root) : root_(std::move(root)) {}

  source::Pending<source::ReaderResult<std::unique_ptr<source::Reader>>> read(
      const std::filesystem::path& path) const override;
  // Keyed by the asset's own path: no meta file name is formed.
  source::Pending<source::ReaderResult<std::unique_ptr<source::Reader>>> read_meta(
      const std::filesystem::path& path) const override;
  source::Pending<source::ReaderResult<std::unique_ptr<source::PathStream>>> read_directory(
      const std::filesystem::path& path) const override;
  source::Pending<source::ReaderResult<bool>> is_directory(const std::filesystem::path& path) const override;

 private:
  MemoryDir root_;
};

}  // namespace quorvel_asset::io::memory
