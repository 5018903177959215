#pragma once
// Asset sources: where the bytes of a source's assets come from (a reader, an optional writer
// and change watcher, and the same again for the processed copy), the builders that make them,
// and the reader and writer interfaces with their errors.
//
// Reader and writer operations return a `Pending` operation. A load task on the IO task pool
// waits for it with `wait()`; the work runs on the IO pool, or on the waiting thread when no
// pool thread has started it yet, so a task waiting inside the pool never starves it.
//
//   auto bytes = reader.read_meta_bytes("shaders/tunnel.wgsl").wait();
//   if (bytes.is_err() && bytes.error().is_not_found()) { /* no meta file */ }
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "quorvel_asset/io/channel.hpp"
#include "quorvel_asset/path.hpp"
#include "quorvel_utils/result.hpp"
#include "quorvel_utils/type_path.hpp"
#include "quorvel_utils/unique_function.hpp"

namespace quorvel_asset::io::source {

using quorvel_utils::Err;
using quorvel_utils::Result;

// An operating-system error, or one made in its style.
struct IoError {
  enum class Kind : std::uint8_t {
    NotFound,
    PermissionDenied,
    AlreadyExists,
    InvalidInput,
    InvalidData,
    WriteZero,
    UnexpectedEof,
    DirectoryNotEmpty,
    NotADirectory,
    IsADirectory,
    Other,
  };
  Kind kind = Kind::Other;
  std::optional<int> code;  // errno, for errors the OS reported
  std::string message;

  static IoError from_errno(int error);
  static IoError custom(Kind kind, std::string message) { return IoError{kind, std::nullopt, std::move(message)}; }

  // "No such file or directory (os error 2)", or the message of a made error.
  std::string display_format() const;
  // Os { code: 2, kind: NotFound, message: "No such file or directory" } or
  // Custom { kind: InvalidInput, error: "seek position is out of range" }
  std::string debug_format() const;
  friend bool operator==(const IoError&, const IoError&) = default;
};
std::string_view kind_name(IoError::Kind kind);
using SharedIoError = std::shared_ptr<const IoError>;

// The error of every reader operation.
class AssetReaderError {
 public:
  struct NotFound {
    std::filesystem::path path;
  };
  struct Io {
    SharedIoError error;  // copies share one error
  };
  struct HttpError {
    std::uint16_t status = 0;
  };

  static AssetReaderError not_found(std::filesystem::path path) { return {NotFound{std::move(path)}}; }
  static AssetReaderError io(IoError error) { return {Io{std::make_shared<const IoError>(std::move(error))}}; }
  static AssetReaderError io(SharedIoError error) { return {Io{std::move(error)}}; }
  static AssetReaderError http(std::uint16_t status) { return {HttpError{status}}; }

  bool is_not_found() const { return std::holds_alternative<NotFound>(value); }
  // "Path not found: <path>", "Encountered an I/O error while loading asset: <os error>",
  // "Encountered HTTP status <status> when loading asset"
  std::string display_format() const;
  std::string debug_format() const;

  std::variant<NotFound, Io, HttpError> value;
};

// The error of every writer operation: the OS error.
struct AssetWriterError {
  SharedIoError error;

  static AssetWriterError io(IoError error) { return {std::make_shared<const IoError>(std::move(error))}; }
  // "encountered an io error while writing asset: <os error>"
  std::string display_format() const;
  std::string debug_format() const;
};

// The source named in a path that no built source has.
struct MissingAssetSourceError {
  AssetSourceId id;  // shared form
  // "Asset Source '<id display>' does not exist"
  std::string display_format() const;
  std::string debug_format() const;
};

namespace detail {
template <class T>
struct PendingState {
  std::mutex mutex;
  std::condition_variable done;
  quorvel_utils::UniqueFunction<T()> body;
  std::optional<T> value;
  bool claimed = false;
};
// Queues `run` on the IO task pool when it exists; otherwise the waiter runs the work.
void spawn_on_io_pool(quorvel_utils::UniqueFunction<void()> run);
}  // namespace detail

// An operation that is finished, running, or waiting to run. Dropping it before it started
// abandons the work; work already running finishes and its result is discarded.
template <class T>
class [[nodiscard]] Pending {
 public:
  static Pending ready(T value) {
    auto state = std::make_shared<detail::PendingState<T>>();
    state->value.emplace(std::move(value));
    state->claimed = true;
    return Pending(std::move(state));
  }
  // `body` runs once, on an IO pool thread or in `wait`, whichever comes first.
  static Pending on_io_pool(quorvel_utils::UniqueFunction<T()> body) {
    auto state = std::make_shared<detail::PendingState<T>>();
    state->body = std::move(body);
    detail::spawn_on_io_pool([weak = std::weak_ptr<detail::PendingState<T>>(state)] {
      if (auto s = weak.lock()) run(*s);
    });
    return Pending(std::move(state));
  }

  Pending(Pending&&) noexcept = default;
  Pending& operator=(Pending&&) noexcept = default;
  ~Pending() {
    if (!state_) return;
    quorvel_utils::UniqueFunction<T()> abandoned;
    std::lock_guard lock(state_->mutex);
    if (!state_->claimed) {
      state_->claimed = true;
      abandoned = std::move(state_->body);
    }
  }

  bool is_ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->value.has_value();
  }

  // The result, running the work here if nobody has started it.
  T wait() && {
    run(*state_);
    // The lock lives in the state: it must be released before the last reference may go.
    auto state = std::move(state_);
    std::optional<T> out;
    {
      std::unique_lock lock(state->mutex);
      state->done.wait(lock, [&] { return state->value.has_value(); });
      out.emplace(std::move(*state->value));
      state->value.reset();
    }
    return std::move(*out);
  }

 private:
  explicit Pending(std::shared_ptr<detail::PendingState<T>> state) : state_(std::move(state)) {}

  static void run(detail::PendingState<T>& s) {
    quorvel_utils::UniqueFunction<T()> body;
    {
      std::lock_guard lock(s.mutex);
      if (s.claimed) return;
      s.claimed = true;
      body = std::move(s.body);
    }
    T value = body();
    std::lock_guard lock(s.mutex);
    s.value.emplace(std::move(value));
    s.done.notify_all();
  }

  std::shared_ptr<detail::PendingState<T>> state_;
};

// The bytes of one asset or meta file, read by one load at a time.
class Reader {
 public:
  virtual ~Reader() = default;
  // Up to `buffer.size()` next bytes; 0 at the end.
  virtual Result<std::size_t, IoError> read(std::span<std::uint8_t> buffer) = 0;
  // Reads into the first non-empty buffer; 0 when all are empty or at the end.
  virtual Result<std::size_t, IoError> read_vectored(std::span<const std::span<std::uint8_t>> buffers);
  // Moves forward by `offset` bytes; the new position from the start.
  virtual Result<std::uint64_t, IoError> seek_forward(std::uint64_t offset) = 0;
  // Appends every remaining byte to `out`; the number appended.
  virtual Result<std::size_t, IoError> read_to_end(std::vector<std::uint8_t>& out);
};

// The paths of one folder listing, relative to the reader's root.
class PathStream {
 public:
  virtual ~PathStream() = default;
  // The next path; nothing once the listing is over.
  virtual std::optional<std::filesystem::path> next() = 0;
  // Lower bound of the paths still to come, and no upper bound.
  std::pair<std::size_t, std::optional<std::size_t>> size_hint() const { return {0, std::nullopt}; }
};

template <class T>
using ReaderResult = Result<T, AssetReaderError>;

// The most a meta side file may hold. They are a few hundred bytes; a larger one is refused
// before it is read whole, so a huge or endless one costs no memory.
inline constexpr std::uint64_t kMetaReadLimit = std::uint64_t{256} << 10;

// Reads a source's assets. Shared by every load of the source: every operation may be called
// from several threads at once. Paths are relative to the reader's root, '/'-separated.
class AssetReader {
 public:
  virtual ~AssetReader() = default;
  virtual Pending<ReaderResult<std::unique_ptr<Reader>>> read(const std::filesystem::path& path) const = 0;
  // `read` of a file that may hold at most `limit` bytes: a larger one is an I/O error naming it,
  // at the open where the reader can tell, else at the first byte past the bound.
  virtual Pending<ReaderResult<std::unique_ptr<Reader>>> read_bounded(const std::filesystem::path& path,
                                                                      std::uint64_t limit) const;
  virtual Pending<ReaderResult<std::unique_ptr<Reader>>> read_meta(const std::filesystem::path& path) const = 0;
  virtual Pending<ReaderResult<std::unique_ptr<PathStream>>> read_directory(
      const std::filesystem::path& path) const = 0;
  virtual Pending<ReaderResult<bool>> is_directory(const std::filesystem::path& path) const = 0;
  // What tells the folder at `path` from every other one, however it is reached (links make
  // one folder reachable by many paths); nothing when the reader cannot tell. A folder walk
  // passes over a folder met again inside itself.
  virtual std::optional<std::pair<std::uint64_t, std::uint64_t>> folder_identity(
      const std::filesystem::path& path) const;
  // `read_meta`, then every byte of it, at most kMetaReadLimit. The reader must outlive the
  // operation.
  virtual Pending<ReaderResult<std::vector<std::uint8_t>>> read_meta_bytes(const std::filesystem::path& path) const;
};

// Writes one file.
class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  virtual Result<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) = 0;
  virtual Result<void, IoError> flush() = 0;
  virtual Result<void, IoError> close() = 0;
};

template <class T>
using WriterResult = Result<T, AssetWriterError>;

class AssetWriter {
 public:
  virtual ~AssetWriter() = default;
  virtual Pending<WriterResult<std::unique_ptr<ByteWriter>>> write(const std::filesystem::path& path) const = 0;
  virtual Pending<WriterResult<std::unique_ptr<ByteWriter>>> write_meta(const std::filesystem::path& path) const = 0;
  virtual Pending<WriterResult<void>> remove(const std::filesystem::path& path) const = 0;
  virtual Pending<WriterResult<void>> remove_meta(const std::filesystem::path& path) const = 0;
  virtual Pending<WriterResult<void>> rename(const std::filesystem::path& old_path,
                                             const std::filesystem::path& new_path) const = 0;
  virtual Pending<WriterResult<void>> rename_meta(const std::filesystem::path& old_path,
                                                  const std::filesystem::path& new_path) const = 0;
  virtual Pending<WriterResult<void>> create_directory(const std::filesystem::path& path) const = 0;
  virtual Pending<WriterResult<void>> remove_directory(const std::filesystem::path& path) const = 0;
  virtual Pending<WriterResult<void>> remove_empty_directory(const std::filesystem::path& path) const = 0;
  virtual Pending<WriterResult<void>> remove_assets_in_directory(const std::filesystem::path& path) const = 0;
  // `write`, all the bytes, flush. The writer must outlive the operation.
  virtual Pending<WriterResult<void>> write_bytes(const std::filesystem::path& path,
                                                  std::vector<std::uint8_t> bytes) const;
  virtual Pending<WriterResult<void>> write_meta_bytes(const std::filesystem::path& path,
                                                       std::vector<std::uint8_t> bytes) const;
};

// A change seen in a source. Paths are relative to the source's root; meta events carry the
// meta file's own path.
struct AssetSourceEvent {
  enum class Kind : std::uint8_t {
    AddedAsset,
    ModifiedAsset,
    RemovedAsset,
    AddedMeta,
    ModifiedMeta,
    RemovedMeta,
    AddedFolder,
    RemovedFolder,
  };
  Kind kind = Kind::AddedAsset;
  std::filesystem::path path;

  std::string debug_format() const;
  friend bool operator==(const AssetSourceEvent&, const AssetSourceEvent&) = default;
};
std::string_view kind_name(AssetSourceEvent::Kind kind);

using SourceEventSender = channel::Sender<AssetSourceEvent>;
using SourceEventReceiver = channel::Receiver<AssetSourceEvent>;

// Keeps a change watch alive while it exists.
class AssetWatcher {
 public:
  virtual ~AssetWatcher() = default;
};

using ReaderFactory = std::function<std::unique_ptr<AssetReader>()>;
// Argument: create_root. May make no writer (nullptr).
using WriterFactory = std::function<std::unique_ptr<AssetWriter>(bool)>;
// May make no watcher (nullptr).
using WatcherFactory = std::function<std::unique_ptr<AssetWatcher>(SourceEventSender)>;

struct AssetSource;

// Makes one source; every member is optional (an empty function is an absent factory).
struct AssetSourceBuilder {
  ReaderFactory reader;
  WriterFactory writer;
  WatcherFactory watcher;
  ReaderFactory processed_reader;
  WriterFactory processed_writer;
  WatcherFactory processed_watcher;
  std::optional<std::string_view> watch_warning;  // static text
  std::optional<std::string_view> processed_watch_warning;

  AssetSourceBuilder&& with_reader(ReaderFactory f) && { return reader = std::move(f), std::move(*this); }
  AssetSourceBuilder&& with_writer(WriterFactory f) && { return writer = std::move(f), std::move(*this); }
  AssetSourceBuilder&& with_watcher(WatcherFactory f) && { return watcher = std::move(f), std::move(*this); }
  AssetSourceBuilder&& with_processed_reader(ReaderFactory f) && {
    return processed_reader = std::move(f), std::move(*this);
  }
  AssetSourceBuilder&& with_processed_writer(WriterFactory f) && {
    return processed_writer = std::move(f), std::move(*this);
  }
  AssetSourceBuilder&& with_processed_watcher(WatcherFactory f) && {
    return processed_watcher = std::move(f), std::move(*this);
  }
  AssetSourceBuilder&& with_watch_warning(std::string_view w) && { return watch_warning = w, std::move(*this); }
  AssetSourceBuilder&& with_processed_watch_warning(std::string_view w) && {
    return processed_watch_warning = w, std::move(*this);
  }

  // Nothing when there is no reader factory.
  std::optional<AssetSource> build(AssetSourceId id, bool watch, bool watch_processed) const;
};

// One built source.
struct AssetSource {
  AssetSourceId id;
  std::unique_ptr<AssetReader> reader;
  std::unique_ptr<AssetWriter> writer;
  std::unique_ptr<AssetReader> processed_reader;
  std::unique_ptr<AssetWriter> processed_writer;
  std::unique_ptr<AssetWatcher> watcher;
  std::unique_ptr<AssetWatcher> processed_watcher;
  std::optional<SourceEventReceiver> event_receiver;  // present exactly when `watcher` is
  std::optional<SourceEventReceiver> processed_event_receiver;
};

// Every built source; immutable once built.
struct AssetSources {
  std::unordered_map<SharedText, AssetSource> sources;
  AssetSource default_source;

  // Any id, also one holding a borrowed name.
  Result<const AssetSource*, MissingAssetSourceError> get(const AssetSourceId& id) const;
};

// The builders of every source, as a world resource.
struct AssetSourceBuilders {
  std::unordered_map<SharedText, AssetSourceBuilder> sources;
  std::optional<AssetSourceBuilder> default_source;

  // Replaces a builder of the same name.
  void insert(SharedText name, AssetSourceBuilder builder);
  // Builds every source; the builders stay. Stops the program without a default source.
  AssetSources build_sources(bool watch, bool watch_processed) const;
};

// The meta side file of an asset: ".meta" after the extension ("a/b.txt" gives
// "a/b.txt.meta", "a/b" gives "a/b..meta"); a path without a file name stays as it is.
std::filesystem::path meta_path(const std::filesystem::path& path);

}  // namespace quorvel_asset::io::source

QUORVEL_TYPE(quorvel_asset::io::source::AssetSourceBuilders);
