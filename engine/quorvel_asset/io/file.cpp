#include "quorvel_asset/io/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvel_utils/file.hpp"
#include "quorvel_utils/format.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_asset::io::file {

namespace fs = std::filesystem;
using quorvel_utils::Err;
using source::AssetReaderError;
using source::AssetSourceEvent;
using source::AssetWriterError;
using source::IoError;
using source::Pending;
using source::ReaderResult;
using source::WriterResult;

namespace {

std::string lossy(const fs::path& path) { return path::lossy_utf8(path.native()); }

// A path that would leave the root, or that the system would cut short at a NUL: refused
// before anything touches the file system.
std::optional<IoError> outside_root(const fs::path& relative) {
  if (path::nul_position(relative.native())) {
    return IoError::custom(IoError::Kind::InvalidInput, path::nul_message(relative.native()));
  }
  if (std::optional<path::AssetPathEscapeError> escape = path::escape_error(relative.native())) {
    return IoError::custom(IoError::Kind::PermissionDenied, escape->display_format());
  }
  return std::nullopt;
}

// The path the root check approved, with its ".." already taken in the text: the system never
// resolves a ".." after a link, so the file opened is the one the text names. Links themselves
// are the folder owner's and are followed.
fs::path inside(const fs::path& relative) { return fs::path(path::normal_form(relative.native())); }

IoError errno_error() { return IoError::from_errno(errno); }
IoError from_code(const std::error_code& ec) { return IoError::from_errno(ec.value()); }

// The shared reader's and replacer's errors already name the file; the OS code stays with them.
IoError from_file_error(const quorvel_utils::FileError& error) {
  switch (error.kind) {
    case quorvel_utils::FileError::Kind::Io: {
      IoError io = IoError::from_errno(error.code);
      io.message = error.message;
      return io;
    }
    case quorvel_utils::FileError::Kind::NotRegular: return IoError::custom(IoError::Kind::InvalidInput, error.message);
    case quorvel_utils::FileError::Kind::TooLarge: return IoError::custom(IoError::Kind::InvalidData, error.message);
  }
  return IoError::custom(IoError::Kind::Other, error.message);
}

IoError naming(const fs::path& path, IoError error) {
  error.message = path.string() + ": " + error.message;
  return error;
}

// ".meta" (any case) after the last '.', when that '.' is not the name's first character.
bool is_meta_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = ext[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != "meta"[i]) return false;
  }
  return true;
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The files editors and tools make beside the one they save: a replace's temporary, vim's swap
// files and write probe, sed -i's temporary, backups ("name~"), emacs' autosaves and locks,
// GIO's and JetBrains' safe-write temporaries, kate's swap file. None is an asset.
bool is_scratch_name(std::string_view name) {
  if (quorvel_utils::is_temporary_name(name)) return true;
  if (name.empty()) return false;
  if (name.back() == '~' || name == "4913") return true;
  if (name[0] == '.' && name.size() >= 5 && ends_with(name.substr(0, name.size() - 1), ".sw") && name.back() >= 'a' &&
      name.back() <= 'z')
    return true;
  if (name.size() == 9 && name.substr(0, 3) == "sed" &&
      std::all_of(name.begin() + 3, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
    return true;
  if ((name.size() >= 2 && name[0] == '#' && name.back() == '#') || name.substr(0, 2) == ".#") return true;
  return name.substr(0, 15) == ".goutputstream-" || ends_with(name, "___jb_tmp___") ||
         ends_with(name, "___jb_old___") || ends_with(name, ".kate-swp");
}

// Keeps its own position and reads with pread, so a seek far past the end (which lseek refuses
// beyond the file system's largest file) simply reads as the end. A byte past the size the file
// had when opened is an error: a file that grows, or one that reads without end while it says
// it is empty (/proc/self/pagemap), costs no more than it claimed.
class FileReader final : public source::Reader {
 public:
  FileReader(quorvel_utils::ReadFile file, fs::path path)
      : file_(std::move(file)), size_(file_.size()), path_(std::move(path)) {}
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  source::Result<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override {
    // At the end, a short read tells whether the file grew (some /proc files refuse reads of
    // fewer than 8 bytes).
    const std::uint64_t room = position_ < size_ ? size_ - position_ : 4096;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), room));
    for (;;) {
      const ssize_t n = ::pread(file_.fd(), buffer.data(), want, static_cast<off_t>(position_));
      if (n >= 0) {
        if (n > 0 && position_ + static_cast<std::uint64_t>(n) > size_) {
          return Err(IoError::custom(IoError::Kind::InvalidData, path_.string() + ": the file grew past the " +
                                                                     std::to_string(size_) +
                                                                     " bytes it had when opened"));
        }
        position_ += static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
      }
      if (errno == EINVAL && position_ > kLargestOffset / 2) return std::size_t{0};
      if (errno != EINTR) return Err(naming(path_, errno_error()));
    }
  }

  source::Result<std::uint64_t, IoError> seek_forward(std::uint64_t offset) override {
    if (offset > kLargestOffset || position_ > kLargestOffset - offset) {
      return Err(IoError::custom(IoError::Kind::InvalidInput, "seek position is out of range"));
    }
    position_ += offset;
    return position_;
  }

 private:
  static constexpr std::uint64_t kLargestOffset = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  quorvel_utils::ReadFile file_;
  std::uint64_t size_;
  fs::path path_;
  std::uint64_t position_ = 0;
};

// Keeps the bytes until close, which replaces the file with them whole: a write cut short (a
// full disk, a crash, a writer dropped unclosed) leaves the file as it was.
class FileByteWriter final : public source::ByteWriter {
 public:
  explicit FileByteWriter(fs::path path) : path_(std::move(path)) {}
  FileByteWriter(const FileByteWriter&) = delete;
  FileByteWriter& operator=(const FileByteWriter&) = delete;

  source::Result<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override {
    if (closed_) return Err(IoError::from_errno(EBADF));
    bytes_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return bytes.size();
  }
  // Nothing reaches the file before close.
  source::Result<void, IoError> flush() override { return {}; }
  source::Result<void, IoError> close() override {
    if (closed_) return {};
    closed_ = true;
    auto replaced = quorvel_utils::replace_file(path_, bytes_);
    std::string().swap(bytes_);
    if (replaced.is_err()) return Err(from_file_error(replaced.error()));
    return {};
  }

 private:
  fs::path path_;
  std::string bytes_;
  bool closed_ = false;
};

class FileDirStream final : public source::PathStream {
 public:
  FileDirStream(DIR* dir, fs::path relative) : dir_(dir), relative_(std::move(relative)) {}
  ~FileDirStream() override { ::closedir(dir_); }
  FileDirStream(const FileDirStream&) = delete;
  FileDirStream& operator=(const FileDirStream&) = delete;

  std::optional<fs::path> next() override {
    while (const dirent* entry = ::readdir(dir_)) {
      const std::string_view name(entry->d_name);
      if (name == "." || name == ".." || is_meta_name(name) || is_scratch_name(name)) continue;
      return relative_ / fs::path(std::string(name));
    }
    return std::nullopt;
  }

 private:
  DIR* dir_;
  fs::path relative_;
};

// A read that states no bound for its kind of asset is held to the default one.
ReaderResult<std::unique_ptr<source::Reader>> open_for_reading(const fs::path& full,
                                                               std::uint64_t limit = quorvel_utils::kDefaultReadLimit) {
  auto file = quorvel_utils::open_for_reading(full, limit);
  if (file.is_err()) {
    const quorvel_utils::FileError& error = file.error();
    if (error.kind == quorvel_utils::FileError::Kind::Io && error.code == ENOENT) {
      return Err(AssetReaderError::not_found(full));
    }
    return Err(AssetReaderError::io(from_file_error(error)));
  }
  return std::unique_ptr<source::Reader>(std::make_unique<FileReader>(std::move(file).value(), full));
}

WriterResult<std::unique_ptr<source::ByteWriter>> open_for_writing(const fs::path& full) {
  std::error_code ec;
  if (full.has_parent_path()) fs::create_directories(full.parent_path(), ec);
  if (ec) return Err(AssetWriterError::io(naming(full.parent_path(), from_code(ec))));
  // What the replace at close would refuse, refused now, as opening the file itself did.
  struct stat info;
  if (::lstat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return Err(AssetWriterError::io(naming(full, IoError::from_errno(EISDIR))));
  }
  return std::unique_ptr<source::ByteWriter>(std::make_unique<FileByteWriter>(full));
}

WriterResult<void> move_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (to.has_parent_path()) fs::create_directories(to.parent_path(), ec);
  if (ec) return Err(AssetWriterError::io(from_code(ec)));
  if (::rename(from.c_str(), to.c_str()) != 0) return Err(AssetWriterError::io(errno_error()));
  return {};
}

WriterResult<void> remove_tree(const fs::path& full) {
  struct stat info;
  if (::lstat(full.c_str(), &info) != 0) return Err(AssetWriterError::io(errno_error()));
  std::error_code ec;
  fs::remove_all(full, ec);
  if (ec) return Err(AssetWriterError::io(from_code(ec)));
  return {};
}

WriterResult<void> unlink_file(const fs::path& full) {
  if (::unlink(full.c_str()) != 0) return Err(AssetWriterError::io(errno_error()));
  return {};
}

template <class T>
Pending<T> refused(const IoError& error) {
  if constexpr (std::is_same_v<typename T::error_type, AssetReaderError>) {
    return Pending<T>::ready(Err(AssetReaderError::io(error)));
  } else {
    return Pending<T>::ready(Err(AssetWriterError::io(error)));
  }
}

}  // namespace

fs::path asset_base_path() {
  if (const char* root = std::getenv(kAssetRootVariable)) {
    const std::string_view text(root);
    if (path::lossy_utf8(text) == text) return fs::path(std::string(text));
  }
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) quorvel_utils::panic("the path of the running executable is unknown: " + from_code(ec).display_format());
  if (!exe.has_parent_path()) quorvel_utils::panic("the running executable's path has no parent folder: " + lossy(exe));
  return exe.parent_path();
}

FileAssetReader::FileAssetReader(const fs::path& folder) : root_path_(asset_base_path() / folder) {
  QUORVEL_DEBUG("quorvel_asset::io::file", "Asset Server using ", lossy(root_path_), " as its base path.");
}

Pending<ReaderResult<std::unique_ptr<source::Reader>>> FileAssetReader::read(const fs::path& path) const {
  using T = ReaderResult<std::unique_ptr<source::Reader>>;
  if (auto refusal = outside_root(path)) return refused<T>(*refusal);
  return Pending<T>::on_io_pool([full = root_path_ / inside(path)] { return open_for_reading(full); });
}

Pending<ReaderResult<std::unique_ptr<source::Reader>>> FileAssetReader::read_bounded(const fs::path& path,
                                                                                     std::uint64_t limit) const {
  using T = ReaderResult<std::unique_ptr<source::Reader>>;
  if (auto refusal = outside_root(path)) return refused<T>(*refusal);
  return Pending<T>::on_io_pool([full = root_path_ / inside(path), limit] { return open_for_reading(full, limit); });
}

Pending<ReaderResult<std::unique_ptr<source::Reader>>> FileAssetReader::read_meta(const fs::path& path) const {
  using T = ReaderResult<std::unique_ptr<source::Reader>>;
  if (auto refusal = outside_root(path)) return refused<T>(*refusal);
  return Pending<T>::on_io_pool([full = root_path_ / source::meta_path(inside(path))] {
    return open_for_reading(full, source::kMetaReadLimit);
  });
}

Pending<ReaderResult<std::unique_ptr<source::PathStream>>> FileAssetReader::read_directory(const fs::path& path) const {
  using T = ReaderResult<std::unique_ptr<source::PathStream>>;
  if (auto refusal = outside_root(path)) return refused<T>(*refusal);
  fs::path relative = inside(path);
  return Pending<T>::on_io_pool([full = root_path_ / relative, relative]() -> T {
    DIR* dir = ::opendir(full.c_str());
    if (!dir) {
      if (errno == ENOENT) return Err(AssetReaderError::not_found(full));
      return Err(AssetReaderError::io(naming(full, errno_error())));
    }
    return std::unique_ptr<source::PathStream>(std::make_unique<FileDirStream>(dir, relative));
  });
}

Pending<ReaderResult<bool>> FileAssetReader::is_directory(const fs::path& path) const {
  using T = ReaderResult<bool>;
  if (auto refusal = outside_root(path)) return refused<T>(*refusal);
  return Pending<T>::on_io_pool([full = root_path_ / inside(path), path]() -> T {
    struct stat info;
    if (::stat(full.c_str(), &info) != 0) {
      // Only a missing name is "not found"; a path too long, a loop of links, a refusal are
      // errors of their own, naming the path.
      if (errno == ENOENT || errno == ENOTDIR) return Err(AssetReaderError::not_found(path));
      return Err(AssetReaderError::io(naming(full, errno_error())));
    }
    return S_ISDIR(info.st_mode);
  });
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> FileAssetReader::folder_identity(const fs::path& path) const {
  if (outside_root(path)) return std::nullopt;
  struct stat info;
  if (::stat((root_path_ / inside(path)).c_str(), &info) != 0) return std::nullopt;
  return std::pair{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

namespace {

// Every folder below `root` (links not followed): a write killed before its rename leaves its
// temporary in the folder of its target.
void remove_stale_temporaries_below(const fs::path& root) {
  std::error_code ec;
  std::size_t removed = quorvel_utils::remove_stale_temporaries(root);
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec))
      removed += quorvel_utils::remove_stale_temporaries(it->path());
  }
  if (removed != 0) {
    QUORVEL_DEBUG("quorvel_asset::io::file", "Removed ", removed, " temporaries of killed writes below ", lossy(root));
  }
}

}  // namespace

FileAssetWriter::FileAssetWriter(const fs::path& folder, bool create_root) : root_path_(asset_base_path() / folder) {
  remove_stale_temporaries_below(root_path_);
  if (!create_root) return;
  std::error_code ec;
  fs::create_directories(root_path_, ec);
  if (ec) {
    QUORVEL_ERROR("quorvel_asset::io::file", "Failed to create root directory ",
                  quorvel_utils::debug_str(lossy(root_path_)),
                  " for file asset writer: ", from_code(ec).debug_format());
  }
}

Pending<WriterResult<std::unique_ptr<source::ByteWriter>>> FileAssetWriter::write(const fs::path& path) const {
  using T = WriterResult<std::unique_ptr<source::ByteWriter>>;
  if (auto refusal = outside_root(path)) return refused<T>(*refusal);
  return Pending<T>::on_io_pool([full = root_path_ / inside(path)] { return open_for_writing(full); });
}

Pending<WriterResult<std::unique_ptr<source::ByteWriter>>> FileAssetWriter::write_meta(const fs::path& path) const {
  using T = WriterResult<std::unique_ptr<source::ByteWriter>>;
  if (auto refusal = outside_root(path)) return refused<T>(*refusal);
  return Pending<T>::on_io_pool(
      [full = root_path_ / source::meta_path(inside(path))] { return open_for_writing(full); });
}

Pending<WriterResult<void>> FileAssetWriter::remove(const fs::path& path) const {
  if (auto refusal = outside_root(path)) return refused<WriterResult<void>>(*refusal);
  return Pending<WriterResult<void>>::on_io_pool([full = root_path_ / inside(path)] { return unlink_file(full); });
}

Pending<WriterResult<void>> FileAssetWriter::remove_meta(const fs::path& path) const {
  if (auto refusal = outside_root(path)) return refused<WriterResult<void>>(*refusal);
  return Pending<WriterResult<void>>::on_io_pool(
      [full = root_path_ / source::meta_path(inside(path))] { return unlink_file(full); });
}

Pending<WriterResult<void>> FileAssetWriter::rename(const fs::path& old_path, const fs::path& new_path) const {
  if (auto refusal = outside_root(old_path)) return refused<WriterResult<void>>(*refusal);
  if (auto refusal = outside_root(new_path)) return refused<WriterResult<void>>(*refusal);
  return Pending<WriterResult<void>>::on_io_pool(
      [from = root_path_ / inside(old_path), to = root_path_ / inside(new_path)] { return move_file(from, to); });
}

Pending<WriterResult<void>> FileAssetWriter::rename_meta(const fs::path& old_path, const fs::path& new_path) const {
  if (auto refusal = outside_root(old_path)) return refused<WriterResult<void>>(*refusal);
  if (auto refusal = outside_root(new_path)) return refused<WriterResult<void>>(*refusal);
  return Pending<WriterResult<void>>::on_io_pool(
      [from = root_path_ / source::meta_path(inside(old_path)), to = root_path_ / source::meta_path(inside(new_path))] {
        return move_file(from, to);
      });
}

Pending<WriterResult<void>> FileAssetWriter::create_directory(const fs::path& path) const {
  if (auto refusal = outside_root(path)) return refused<WriterResult<void>>(*refusal);
  return Pending<WriterResult<void>>::on_io_pool([full = root_path_ / inside(path)]() -> WriterResult<void> {
    std::error_code ec;
    fs::create_directories(full, ec);
    if (ec) return Err(AssetWriterError::io(from_code(ec)));
    return {};
  });
}

Pending<WriterResult<void>> FileAssetWriter::remove_directory(const fs::path& path) const {
  if (auto refusal = outside_root(path)) return refused<WriterResult<void>>(*refusal);
  return Pending<WriterResult<void>>::on_io_pool([full = root_path_ / inside(path)] { return remove_tree(full); });
}

Pending<WriterResult<void>> FileAssetWriter::remove_empty_directory(const fs::path& path) const {
  if (auto refusal = outside_root(path)) return refused<WriterResult<void>>(*refusal);
  return Pending<WriterResult<void>>::on_io_pool([full = root_path_ / inside(path)]() -> WriterResult<void> {
    if (::rmdir(full.c_str()) != 0) return Err(AssetWriterError::io(errno_error()));
    return {};
  });
}

Pending<WriterResult<void>> FileAssetWriter::remove_assets_in_directory(const fs::path& path) const {
  if (auto refusal = outside_root(path)) return refused<WriterResult<void>>(*refusal);
  return Pending<WriterResult<void>>::on_io_pool([full = root_path_ / inside(path)]() -> WriterResult<void> {
    if (auto removed = remove_tree(full); removed.is_err()) return removed;
    std::error_code ec;
    fs::create_directories(full, ec);
    if (ec) return Err(AssetWriterError::io(from_code(ec)));
    return {};
  });
}

// --- the inotify watcher ---

struct FileWatcher::State {
  fs::path root;
  source::SourceEventSender sender;
  int inotify_fd = -1;
  int stop_fd = -1;
  // Watch descriptor -> the folders below the root it stands for: more than one when links name
  // one folder twice.
  std::unordered_map<int, std::vector<fs::path>> folders;
  int parent_wd = -1;                 // the root's own folder: the root replaced
  std::set<fs::path> being_written;   // created, not yet closed after writing
  std::set<fs::path> files;           // every file below the root, as far as the watch saw
  std::set<std::uint32_t> replacing;  // cookies of replaces' temporaries moved onto their target
  std::thread thread;

  State(fs::path root_path, source::SourceEventSender events) : root(std::move(root_path)), sender(std::move(events)) {}
  ~State() {
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (stop_fd >= 0) ::close(stop_fd);
  }

  static constexpr std::uint32_t kMask =
      IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_EXCL_UNLINK;

  static bool below(const fs::path& prefix, const fs::path& path) {
    return std::mismatch(prefix.begin(), prefix.end(), path.begin(), path.end()).first == prefix.end();
  }

  void send(AssetSourceEvent::Kind asset_kind, AssetSourceEvent::Kind meta_kind, const fs::path& relative) {
    const bool meta = is_meta_name(relative.filename().native());
    sender.send(AssetSourceEvent{meta ? meta_kind : asset_kind, relative});
  }

  // The watches of the folders on the way from the root down to `relative`, itself excluded.
  std::vector<int> watches_above(const fs::path& relative) const {
    std::vector<int> out;
    fs::path prefix;
    std::vector<fs::path> steps{fs::path()};
    for (const fs::path& part : relative.parent_path()) steps.push_back(prefix /= part);
    for (const fs::path& step : steps) {
      for (const auto& [wd, names] : folders) {
        if (std::find(names.begin(), names.end(), step) != names.end()) {
          out.push_back(wd);
          break;
        }
      }
    }
    return out;
  }

  // Watches `relative` and every folder below it, following links as reads do; a folder
  // reached by several paths is known under each, so its changes are reported under each.
  // With `report`, each folder and what is already inside it is announced: it may have been
  // made before the watch existed.
  bool watch_tree(const fs::path& relative, bool report) {
    struct Step {
      fs::path folder;
      std::vector<int> above;  // a link back to one of these would name the folder in itself
    };
    std::vector<Step> pending{{relative, watches_above(relative)}};
    bool all = true;
    while (!pending.empty()) {
      Step step = std::move(pending.back());
      pending.pop_back();
      const fs::path& folder = step.folder;
      const int wd = ::inotify_add_watch(inotify_fd, (root / folder).c_str(), kMask);
      if (wd < 0) {
        all = false;
        continue;
      }
      // A link to a folder above it: the paths through it never end, and the shorter ones
      // already name everything inside.
      if (std::find(step.above.begin(), step.above.end(), wd) != step.above.end()) continue;
      std::vector<fs::path>& names = folders[wd];
      if (std::find(names.begin(), names.end(), folder) == names.end()) names.push_back(folder);
      step.above.push_back(wd);
      // What lies inside was made before the watch existed. The folder is announced only
      // after this look, so whoever hears of it and then writes into it is seen by the watch
      // alone; a file made during the look itself may be reported twice.
      std::vector<fs::path> found;
      std::error_code ec;
      for (const fs::directory_entry& entry : fs::directory_iterator(root / folder, ec)) {
        const fs::path child = folder / entry.path().filename();
        std::error_code type_ec;
        if (entry.is_directory(type_ec)) {
          pending.push_back(Step{child, step.above});
        } else if (!is_scratch_name(entry.path().filename().native())) {
          found.push_back(child);
          files.insert(child);
        }
      }
      if (!report) continue;
      sender.send(AssetSourceEvent{AssetSourceEvent::Kind::AddedFolder, folder});
      for (const fs::path& file : found)
        send(AssetSourceEvent::Kind::AddedAsset, AssetSourceEvent::Kind::AddedMeta, file);
    }
    return all;
  }

  // Stops watching `relative` and the folders below it: the path no longer names them.
  void forget_tree(const fs::path& relative) {
    for (auto it = folders.begin(); it != folders.end();) {
      std::vector<fs::path>& names = it->second;
      names.erase(std::remove_if(names.begin(), names.end(), [&](const fs::path& n) { return below(relative, n); }),
                  names.end());
      if (names.empty()) {
        ::inotify_rm_watch(inotify_fd, it->first);
        it = folders.erase(it);
      } else {
        ++it;
      }
    }
    forget_files(relative);
  }

  void forget_files(const fs::path& folder) {
    for (auto it = files.lower_bound(folder); it != files.end();) {
      if (!below(folder, *it)) break;
      it = files.erase(it);
    }
  }

  bool is_watched_folder(const fs::path& relative) const {
    for (const auto& [wd, names] : folders) {
      if (std::find(names.begin(), names.end(), relative) != names.end()) return true;
    }
    return false;
  }

  // The root's own name was taken away or given to another folder (renamed, made again, a
  // link): what the root's path names now is watched.
  void on_root_replaced(const inotify_event& event) {
    if (event.len == 0 || root.filename().native() != event.name) return;
    forget_tree(fs::path());
    being_written.clear();
    if (event.mask & (IN_CREATE | IN_MOVED_TO)) watch_tree(fs::path(), true);
  }

  void handle(const inotify_event& event) {
    // Events were lost: what is there now is announced afresh, so no change goes unseen.
    if (event.mask & IN_Q_OVERFLOW) {
      QUORVEL_WARN("quorvel_asset::io::file", "The asset file watcher of ", lossy(root),
                   " missed changes; every file is reported again");
      forget_tree(fs::path());
      being_written.clear();
      watch_tree(fs::path(), true);
      return;
    }
    if (event.wd == parent_wd) {
      if (event.mask & IN_IGNORED) {
        parent_wd = -1;
      } else {
        on_root_replaced(event);
      }
      return;
    }
    if (event.mask & IN_IGNORED) {
      folders.erase(event.wd);
      return;
    }
    auto folder = folders.find(event.wd);
    if (folder == folders.end() || event.len == 0) return;
    // A copy: the handling below may change the map.
    const std::vector<fs::path> names = folder->second;
    for (const fs::path& name : names) handle_entry(event, name / fs::path(std::string(event.name)));
  }

  void handle_entry(const inotify_event& event, const fs::path& relative) {
    using Kind = AssetSourceEvent::Kind;
    // A link to a folder is a folder to reads: watched as one.
    bool folder_entry = (event.mask & IN_ISDIR) != 0;
    bool link = false;
    if (!folder_entry && (event.mask & (IN_CREATE | IN_MOVED_TO))) {
      struct stat info;
      link = ::lstat((root / relative).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
      folder_entry = link && ::stat((root / relative).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    } else if (!folder_entry && (event.mask & (IN_DELETE | IN_MOVED_FROM))) {
      folder_entry = is_watched_folder(relative);
    }
    if (folder_entry) {
      if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
        // The name may still stand for the folder it named before (a link made over it).
        forget_tree(relative);
        watch_tree(relative, true);
      } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
        forget_tree(relative);
        sender.send(AssetSourceEvent{Kind::RemovedFolder, relative});
      }
      return;
    }
    // A replace writes a temporary and renames it over its target: seen as one write of the
    // target, as the same write in place would be.
    if (is_scratch_name(relative.filename().native())) {
      if (event.mask & IN_MOVED_FROM) {
        if (replacing.size() > 1024) replacing.clear();  // moved out of the watch, never in
        replacing.insert(event.cookie);
      }
      return;
    }
    if (event.mask & IN_CREATE) {
      files.insert(relative);
      // A link is made whole: no write follows.
      if (link) {
        send(Kind::AddedAsset, Kind::AddedMeta, relative);
      } else {
        being_written.insert(relative);
      }
    } else if (event.mask & IN_CLOSE_WRITE) {
      const bool added = being_written.erase(relative) != 0;
      send(added ? Kind::AddedAsset : Kind::ModifiedAsset, added ? Kind::AddedMeta : Kind::ModifiedMeta, relative);
    } else if (event.mask & IN_MOVED_TO) {
      const bool replaced = replacing.erase(event.cookie) != 0 && files.count(relative) != 0;
      files.insert(relative);
      send(replaced ? Kind::ModifiedAsset : Kind::AddedAsset, replaced ? Kind::ModifiedMeta : Kind::AddedMeta,
           relative);
    } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
      being_written.erase(relative);
      files.erase(relative);
      send(Kind::RemovedAsset, Kind::RemovedMeta, relative);
    }
  }

  void run() {
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        QUORVEL_ERROR("quorvel_asset::io::file", "asset file watcher stopped: ", errno_error().display_format());
        return;
      }
      if (fds[1].revents != 0) return;
      const ssize_t n = ::read(inotify_fd, buffer, sizeof buffer);
      if (n <= 0) continue;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        handle(*event);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }
};

std::unique_ptr<FileWatcher> FileWatcher::start(const fs::path& root, source::SourceEventSender sender) {
  // The root's name in its folder is what a replacement of the root changes.
  fs::path normal = fs::absolute(root).lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path()) normal = normal.parent_path();
  auto state = std::make_unique<State>(normal, std::move(sender));
  state->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  state->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (state->inotify_fd < 0 || state->stop_fd < 0) {
    QUORVEL_ERROR("quorvel_asset::io::file", "Failed to start the asset file watcher for ", lossy(root), ": ",
                  errno_error().display_format());
    return nullptr;
  }
  if (!state->watch_tree(fs::path(), false) && state->folders.empty()) {
    QUORVEL_ERROR("quorvel_asset::io::file", "Failed to watch the asset folder ", lossy(root), ": ",
                  errno_error().display_format());
    return nullptr;
  }
  // Without it the root's replacement goes unseen; the rest still is.
  if (state->root.has_filename() && state->root.has_parent_path()) {
    state->parent_wd = ::inotify_add_watch(state->inotify_fd, state->root.parent_path().c_str(),
                                           IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
  }
  State* raw = state.get();
  raw->thread = std::thread([raw] {
    pthread_setname_np(pthread_self(), "asset watcher");
    raw->run();
  });
  return std::unique_ptr<FileWatcher>(new FileWatcher(std::move(state)));
}

FileWatcher::FileWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

FileWatcher::~FileWatcher() {
  const std::uint64_t one = 1;
  if (::write(state_->stop_fd, &one, sizeof one) < 0) {
    // eventfd writes only fail on overflow, which one write cannot reach.
  }
  state_->thread.join();
}

source::ReaderFactory file_reader_factory(std::string folder) {
  return
      [folder = std::move(folder)] { return std::unique_ptr<AssetReader>(std::make_unique<FileAssetReader>(folder)); };
}

source::WriterFactory file_writer_factory(std::string folder) {
  return [folder = std::move(folder)](bool create_root) {
    return std::unique_ptr<AssetWriter>(std::make_unique<FileAssetWriter>(folder, create_root));
  };
}

std::unique_ptr<source::AssetWatcher> no_file_watcher(source::SourceEventSender sender) {
  (void)sender;
  return nullptr;
}

source::WatcherFactory file_watcher_factory(std::string folder) {
  return [folder = std::move(folder)](source::SourceEventSender sender) {
    return std::unique_ptr<source::AssetWatcher>(FileWatcher::start(asset_base_path() / folder, std::move(sender)));
  };
}

source::AssetSourceBuilder file_source_builder(std::string folder, std::optional<std::string> processed_folder,
                                               bool watch_files) {
  source::AssetSourceBuilder builder;
  builder.reader = file_reader_factory(folder);
  builder.writer = file_writer_factory(folder);
  builder.watcher = watch_files ? file_watcher_factory(folder) : source::WatcherFactory(no_file_watcher);
  if (!watch_files) builder.watch_warning = kFileWatchWarning;
  if (processed_folder) {
    builder.processed_reader = file_reader_factory(*processed_folder);
    builder.processed_writer = file_writer_factory(*processed_folder);
    builder.processed_watcher =
        watch_files ? file_watcher_factory(*processed_folder) : source::WatcherFactory(no_file_watcher);
    if (!watch_files) builder.processed_watch_warning = kFileWatchWarning;
  }
  return builder;
}

}  // namespace quorvel_asset::io::file
