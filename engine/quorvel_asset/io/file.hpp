#pragma once
// The file-system source: assets in a folder below the asset base folder, read and written on
// the IO task pool, with an optional change watcher over Linux inotify.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "quorvel_asset/io/source.hpp"

namespace quorvel_asset::io::file {

using source::AssetReader;
using source::AssetWriter;

// The variable that names the asset base folder.
inline constexpr const char* kAssetRootVariable = "QUORVEL_ASSET_ROOT";
inline constexpr std::string_view kFileWatchWarning = "Consider enabling the `file_watcher` feature.";

// `QUORVEL_ASSET_ROOT` when set and UTF-8, else the running executable's folder. Read afresh
// on every call; stops the program when the executable's path is unknown.
std::filesystem::path asset_base_path();

// Reads below `root_path`. Paths that would leave the root (absolute, or a ".." above it) or
// that hold a NUL byte are refused with an I/O error that says so; the path opened is the one
// approved, its ".." taken in the text (so "link/../x" is "x"), links followed. A file that is
// not a regular one, or is larger than its read's bound (quorvel_utils::kDefaultReadLimit unless
// the read states one, source::kMetaReadLimit for meta files), is refused with an error naming
// it; a read past the size the file had when opened fails ("grew past"). No open waits (a FIFO).
class FileAssetReader final : public AssetReader {
 public:
  // The root is the base path joined with `folder`; logs it at DEBUG.
  explicit FileAssetReader(const std::filesystem::path& folder);

  const std::filesystem::path& root_path() const { return root_path_; }

  source::Pending<source::ReaderResult<std::unique_ptr<source::Reader>>> read(
      const std::filesystem::path& path) const override;
  source::Pending<source::ReaderResult<std::unique_ptr<source::Reader>>> read_bounded(
      const std::filesystem::path& path, std::uint64_t limit) const override;
  source::Pending<source::ReaderResult<std::unique_ptr<source::Reader>>> read_meta(
      const std::filesystem::path& path) const override;
  source::Pending<source::ReaderResult<std::unique_ptr<source::PathStream>>> read_directory(
      const std::filesystem::path& path) const override;
  source::Pending<source::ReaderResult<bool>> is_directory(const std::filesystem::path& path) const override;
  // The folder's device and inode, links followed.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> folder_identity(
      const std::filesystem::path& path) const override;

 private:
  std::filesystem::path root_path_;
};

// A byte writer keeps what it is given and replaces its file with it whole at close
// (quorvel_utils::replace_file): dropped unclosed, or failing, it leaves the file as it was.
class FileAssetWriter final : public AssetWriter {
 public:
  // The root is the base path joined with `folder`; with `create_root` it is created (a
  // failure is logged at ERROR and the writer is made anyway). The temporaries that killed
  // writes left below it are removed.
  FileAssetWriter(const std::filesystem::path& folder, bool create_root);

  const std::filesystem::path& root_path() const { return root_path_; }

  source::Pending<source::WriterResult<std::unique_ptr<source::ByteWriter>>> write(
      const std::filesystem::path& path) const override;
  source::Pending<source::WriterResult<std::unique_ptr<source::ByteWriter>>> write_meta(
      const std::filesystem::path& path) const override;
  source::Pending<source::WriterResult<void>> remove(const std::filesystem::path& path) const override;
  source::Pending<source::WriterResult<void>> remove_meta(const std::filesystem::path& path) const override;
  source::Pending<source::WriterResult<void>> rename(const std::filesystem::path& old_path,
                                                     const std::filesystem::path& new_path) const override;
  source::Pending<source::WriterResult<void>> rename_meta(const std::filesystem::path& old_path,
                                                          const std::filesystem::path& new_path) const override;
  source::Pending<source::WriterResult<void>> create_directory(const std::filesystem::path& path) const override;
  source::Pending<source::WriterResult<void>> remove_directory(const std::filesystem::path& path) const override;
  source::Pending<source::WriterResult<void>> remove_empty_directory(const std::filesystem::path& path) const override;
  source::Pending<source::WriterResult<void>> remove_assets_in_directory(
      const std::filesystem::path& path) const override;

 private:
  std::filesystem::path root_path_;
};

// Watches the folder tree below `root` (created folders included) through inotify, on a thread
// of its own that sleeps in the kernel until something changes, and sends each change. Editors'
// and replaces' temporaries and backups are passed over; a rename of one onto a file the watch
// knows is that file's modification. A folder, or the root, whose name comes to stand for another
// folder (renamed away and made again, a link) is watched as what the name stands for now.
class FileWatcher final : public source::AssetWatcher {
 public:
  // Nothing when inotify or the root cannot be watched (logged at ERROR).
  static std::unique_ptr<FileWatcher> start(const std::filesystem::path& root, source::SourceEventSender sender);
  ~FileWatcher() override;
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  struct State;

 private:
  explicit FileWatcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The factories of the file-system source.
source::ReaderFactory file_reader_factory(std::string folder);
source::WriterFactory file_writer_factory(std::string folder);
// Drops the sender and makes no watcher.
std::unique_ptr<source::AssetWatcher> no_file_watcher(source::SourceEventSender sender);
// A watcher over the folder's files (base path joined with `folder`).
source::WatcherFactory file_watcher_factory(std::string folder);

// The default source's builder: the reader and writer over `folder`, and with
// `processed_folder` the processed reader and writer over it. The watchers are
// `no_file_watcher` with the file-watcher warning unless `watch_files` asks for inotify.
source::AssetSourceBuilder file_source_builder(std::string folder, std::optional<std::string> processed_folder,
                                               bool watch_files = false);

}  // namespace quorvel_asset::io::file
