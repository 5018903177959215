/*
 * Keeps assets in a tree of folder nodes and serves them through the common reader interface. A
 * path is split into components and walked down from a handle; the walk yields copies of a folder
 * handle or an entry, so readers work on the bytes without holding any lock. Assets and metadata
 * sit in separate tables under the same name, so the two are found, replaced and removed
 * independently. Inserting creates the folders on the way, while lookups never do. The asset
 * reader does its lookup during the call and hands back an already finished result.
 */
#include "quorvel_asset/io/memory.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace quorvel_asset::io::memory {

namespace fs = std::filesystem;
using quorvel_utils::Err;
using source::AssetReaderError;
using source::Pending;
using source::ReaderResult;

// The lock guards the three maps. The transparent comparator lets them be searched with a
// string_view without building a string.
struct MemoryDirNode {
  mutable std::shared_mutex lock;
  std::map<std::string, MemoryEntry, std::less<>> assets;
  std::map<std::string, MemoryEntry, std::less<>> metadata;
  std::map<std::string, MemoryDir, std::less<>> dirs;
  // Set before the node is linked into its parent and not changed afterwards, which is why it is
  // read without the lock. A root's stays empty.
  fs::path path;
};

namespace {

bool is_plain_name(std::string_view c) { return c != "/" && c != "." && c != ".."; }

// Copies up to the buffer's size from `position` on.
std::size_t copy_from(std::span<const std::uint8_t> bytes, std::uint64_t& position, std::span<std::uint8_t> buffer) {
  // Must come before the subtraction, which would wrap for a position that a seek has moved past
  // the end. With 10 bytes, position 8 and a buffer of 4, this copies 2 and moves to 10; the next
  // call returns 0.
  if (position >= bytes.size()) return 0;
  const std::size_t n = std::min<std::size_t>(bytes.size() - static_cast<std::size_t>(position), buffer.size());
  // An empty buffer may have a null data pointer, which memcpy must not be given even for a length
  // of zero.
  if (n != 0) std::memcpy(buffer.data(), bytes.data() + position, n);
  position += n;
  return n;
}

// Adds after whatever `out` already holds and returns only the count added. It shares the position
// with `copy_from`, so it continues where earlier reads stopped.
std::size_t append_rest(std::span<const std::uint8_t> bytes, std::uint64_t& position, std::vector<std::uint8_t>& out) {
  if (position >= bytes.size()) return 0;
  const std::size_t n = bytes.size() - static_cast<std::size_t>(position);
  out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(position), bytes.end());
  position = bytes.size();
  return n;
}

}  // namespace

MemoryBytes MemoryBytes::shared(std::vector<std::uint8_t> bytes) {
  MemoryBytes out;
  out.owner_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  // The view points into the vector that `owner_` holds, so the owner has to be set first. Copies
  // share that vector, which keeps the view valid in each of them.
  out.view_ = std::span<const std::uint8_t>(*out.owner_);
  return out;
}

// No owner is set, which is what `is_static` tests; the caller's bytes must outlive every copy.
MemoryBytes MemoryBytes::from_static(std::span<const std::uint8_t> bytes) {
  MemoryBytes out;
  out.view_ = bytes;
  return out;
}

MemoryDir::MemoryDir() : node_(std::make_shared<MemoryDirNode>()) {}

const fs::path& MemoryDir::path() const { return node_->path; }

std::optional<MemoryDir> MemoryDir::get_dir(const fs::path& path) const {
  return descend(path::path_components(path.native()));
}

// Components are matched as literal keys, and an empty list yields this folder itself.
std::optional<MemoryDir> MemoryDir::descend(std::span<const std::string_view> components) const {
  MemoryDir current = *this;
  for (std::string_view component : components) {
    std::optional<MemoryDir> child;
    {
      std::shared_lock lock(current.node_->lock);
      auto found = current.node_->dirs.find(component);
      if (found == current.node_->dirs.end()) return std::nullopt;
      child = found->second;
    }
    // Done after the lock's scope ends: the assignment may drop the last reference to the node
    // just searched, and its mutex must not be destroyed while held.
    current = std::move(*child);
  }
  return current;
}

// For "a/b/c.png" this walks "a" and "b", then searches the last folder's table for "c.png". The
// entry returned is a copy sharing the bytes, so later replacement or removal does not disturb
// whoever holds it.
std::optional<MemoryEntry> MemoryDir::lookup(const fs::path& path, bool meta) const {
  const std::vector<std::string_view> components = path::path_components(path.native());
  if (components.empty() || !is_plain_name(components.back())) return std::nullopt;
  std::optional<MemoryDir> dir = descend(std::span(components).first(components.size() - 1));
  if (!dir) return std::nullopt;
  std::shared_lock lock(dir->node_->lock);
  const auto& entries = meta ? dir->node_->metadata : dir->node_->assets;
  auto found = entries.find(components.back());
  if (found == entries.end()) return std::nullopt;
  return found->second;
}

std::optional<MemoryEntry> MemoryDir::get_asset(const fs::path& path) const { return lookup(path, false); }
std::optional<MemoryEntry> MemoryDir::get_metadata(const fs::path& path) const { return lookup(path, true); }

MemoryDir MemoryDir::get_or_insert_dir(const fs::path& path) {
  MemoryDir current = *this;
  for (std::string_view component : path::path_components(path.native())) {
    std::optional<MemoryDir> child;
    {
      // Held exclusively from the search through the insertion, so two threads asking for the same
      // new folder end up with one node.
      std::unique_lock lock(current.node_->lock);
      auto found = current.node_->dirs.find(component);
      if (found == current.node_->dirs.end()) {
        MemoryDir made;
        made.node_->path = current.node_->path / fs::path(std::string(component));
        found = current.node_->dirs.emplace(std::string(component), std::move(made)).first;
      }
      child = found->second;
    }
    current = std::move(*child);
  }
  return current;
}

bool MemoryDir::insert_into(const fs::path& path, MemoryBytes bytes, bool meta) {
  const std::optional<std::string_view> name = path::file_name(path.native());
  std::vector<std::string_view> components = path::path_components(path.native());
  // Refused before any folder is created, so a rejected path leaves the tree unchanged.
  if (!name || components.empty() || components.back() != *name) return false;
  MemoryDir dir = get_or_insert_dir(path.parent_path());
  std::unique_lock lock(dir.node_->lock);
  auto& table = meta ? dir.node_->metadata : dir.node_->assets;
  // Built from the node's path, not the caller's: inserting "b/c.txt" through a handle on "a"
  // stores "a/b/c.txt".
  MemoryEntry entry{dir.node_->path / fs::path(std::string(*name)), std::move(bytes)};
  table.insert_or_assign(std::string(*name), std::move(entry));
  return true;
}

bool MemoryDir::insert_asset(const fs::path& path, MemoryBytes bytes) {
  return insert_into(path, std::move(bytes), false);
}
bool MemoryDir::insert_meta(const fs::path& path, MemoryBytes bytes) {
  return insert_into(path, std::move(bytes), true);
}

// Only the asset entry goes; metadata under the same name and the folders, even if now empty,
// stay.
bool MemoryDir::remove_asset(const fs::path& path) {
  const std::optional<std::string_view> name = path::file_name(path.native());
  if (!name) return false;
  std::optional<MemoryDir> dir = get_dir(path.parent_path());
  if (!dir) return false;
  std::unique_lock lock(dir->node_->lock);
  auto found = dir->node_->assets.find(*name);
  if (found == dir->node_->assets.end()) return false;
  dir->node_->assets.erase(found);
  return true;
}

// Each of the two groups comes out in name order, as the maps are sorted.
std::vector<fs::path> MemoryDir::listing() const {
  std::shared_lock lock(node_->lock);
  std::vector<fs::path> out;
  out.reserve(node_->dirs.size() + node_->assets.size());
  for (const auto& [name, dir] : node_->dirs) out.push_back(node_->path / fs::path(name));
  for (const auto& [name, entry] : node_->assets) out.push_back(entry.path);
  return out;
}

Result<std::size_t, IoError> MemoryEntryReader::read(std::span<std::uint8_t> buffer) {
  return copy_from(entry_.bytes.bytes(), bytes_read_, buffer);
}

Result<std::uint64_t, IoError> MemoryEntryReader::seek_forward(std::uint64_t offset) {
  bytes_read_ += offset;  // past the end reads as the end
  return bytes_read_;
}

Result<std::size_t, IoError> MemoryEntryReader::read_to_end(std::vector<std::uint8_t>& out) {
  return append_rest(entry_.bytes.bytes(), bytes_read_, out);
}

Result<std::size_t, IoError> SliceReader::read(std::span<std::uint8_t> buffer) {
  return copy_from(bytes_, bytes_read_, buffer);
}

// The position returned is not clamped to the size: from 4 in a 10-byte slice, seeking 20 gives
// 24, and the next read returns 0.
Result<std::uint64_t, IoError> SliceReader::seek_forward(std::uint64_t offset) {
  bytes_read_ += offset;
  return bytes_read_;
}

Result<std::size_t, IoError> SliceReader::read_to_end(std::vector<std::uint8_t>& out) {
  return append_rest(bytes_, bytes_read_, out);
}

std::optional<fs::path> MemoryDirStream::next() {
  if (!entries_) entries_ = dir_.listing();
  if (next_ >= entries_->size()) return std::nullopt;
  // Each path can be moved out because `next_` only advances, so no slot is visited twice.
  return std::move((*entries_)[next_++]);
}

Pending<ReaderResult<std::unique_ptr<source::Reader>>> MemoryAssetReader::read(const fs::path& path) const {
  using T = ReaderResult<std::unique_ptr<source::Reader>>;
  std::optional<MemoryEntry> entry = root_.get_asset(path);
  if (!entry) return Pending<T>::ready(Err(AssetReaderError::not_found(path)));
  return Pending<T>::ready(std::unique_ptr<source::Reader>(std::make_unique<MemoryEntryReader>(std::move(*entry))));
}

Pending<ReaderResult<std::unique_ptr<source::Reader>>> MemoryAssetReader::read_meta(const fs::path& path) const {
  using T = ReaderResult<std::unique_ptr<source::Reader>>;
  std::optional<MemoryEntry> entry = root_.get_metadata(path);
  if (!entry) return Pending<T>::ready(Err(AssetReaderError::not_found(path)));
  return Pending<T>::ready(std::unique_ptr<source::Reader>(std::make_unique<MemoryEntryReader>(std::move(*entry))));
}

Pending<ReaderResult<std::unique_ptr<source::PathStream>>> MemoryAssetReader::read_directory(
    const fs::path& path) const {
  using T = ReaderResult<std::unique_ptr<source::PathStream>>;
  std::optional<MemoryDir> dir = root_.get_dir(path);
  if (!dir) return Pending<T>::ready(Err(AssetReaderError::not_found(path)));
  // Only the folder handle is taken here; the listing waits for the first `next`, so changes made
  // in between are included.
  return Pending<T>::ready(std::unique_ptr<source::PathStream>(std::make_unique<MemoryDirStream>(std::move(*dir))));
}

// A missing path and a path naming a file both give false, not an error.
Pending<ReaderResult<bool>> MemoryAssetReader::is_directory(const fs::path& path) const {
  return Pending<ReaderResult<bool>>::ready(root_.get_dir(path).has_value());
}

}  // namespace quorvel_asset::io::memory
