/*
 * Gives the shared behaviour behind the asset reader and writer interfaces, and turns source
 * builders into usable sources. Derived readers and writers supply the opening of single files;
 * the whole-file operations here run on the IO pool, wait for that open, then loop over the bytes.
 * Failures travel as values: an OS error number becomes an IoError, which the reader or writer
 * error then wraps. AssetSourceBuilders calls each builder to make the source's reader, writers
 * and watchers, and lookups afterwards go through AssetSources. Lookup failures are returned too,
 * whereas having no default source panics at build time.
 */
#include "quorvel_asset/io/source.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "quorvel_tasks/usages.hpp"
#include "quorvel_utils/format.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_asset::io::source {

namespace {

// Several numbers may share a kind (EACCES and EPERM both give PermissionDenied), and unlisted
// ones become Other. The exact number is not lost, since from_errno stores it beside the kind.
IoError::Kind kind_of_errno(int error) {
  switch (error) {
    case ENOENT: return IoError::Kind::NotFound;
    case EACCES:
    case EPERM: return IoError::Kind::PermissionDenied;
    case EEXIST: return IoError::Kind::AlreadyExists;
    case EINVAL: return IoError::Kind::InvalidInput;
    case ENOTEMPTY: return IoError::Kind::DirectoryNotEmpty;
    case ENOTDIR: return IoError::Kind::NotADirectory;
    case EISDIR: return IoError::Kind::IsADirectory;
    default: return IoError::Kind::Other;
  }
}

// Used just for error and debug text, so the result need not convert back to the same path.
std::string path_text(const std::filesystem::path& path) { return path::lossy_utf8(path.native()); }

}  // namespace

IoError IoError::from_errno(int error) { return IoError{kind_of_errno(error), error, std::strerror(error)}; }

std::string_view kind_name(IoError::Kind kind) {
  switch (kind) {
    case IoError::Kind::NotFound: return "NotFound";
    case IoError::Kind::PermissionDenied: return "PermissionDenied";
    case IoError::Kind::AlreadyExists: return "AlreadyExists";
    case IoError::Kind::InvalidInput: return "InvalidInput";
    case IoError::Kind::InvalidData: return "InvalidData";
    case IoError::Kind::WriteZero: return "WriteZero";
    case IoError::Kind::UnexpectedEof: return "UnexpectedEof";
    case IoError::Kind::DirectoryNotEmpty: return "DirectoryNotEmpty";
    case IoError::Kind::NotADirectory: return "NotADirectory";
    case IoError::Kind::IsADirectory: return "IsADirectory";
    case IoError::Kind::Other: return "Other";
  }
  // Reached only by a value outside the enumerators. With no default label in the switch,
  // compilers can warn when a new kind lacks a case.
  return "Other";
}

std::string IoError::display_format() const {
  // A code is present only for errors the OS reported, so made errors print without the suffix.
  if (code) return message + " (os error " + std::to_string(*code) + ")";
  return message;
}

std::string IoError::debug_format() const {
  if (code) {
    return quorvel_utils::DebugStruct("Os")
        .field("code", std::to_string(*code))
        .field("kind", kind_name(kind))
        .field("message", quorvel_utils::debug_str(message))
        .finish();
  }
  return quorvel_utils::DebugStruct("Custom")
      .field("kind", kind_name(kind))
      .field("error", quorvel_utils::debug_str(message))
      .finish();
}

std::string AssetReaderError::display_format() const {
  if (const auto* e = std::get_if<NotFound>(&value)) return "Path not found: " + path_text(e->path);
  if (const auto* e = std::get_if<Io>(&value)) {
    return "Encountered an I/O error while loading asset: " + e->error->display_format();
  }
  // With the other two alternatives ruled out, HttpError is what remains. A fourth alternative
  // would need its own branch above, or std::get throws here.
  return "Encountered HTTP status " + std::to_string(std::get<HttpError>(value).status) + " when loading asset";
}

std::string AssetReaderError::debug_format() const {
  if (const auto* e = std::get_if<NotFound>(&value)) {
    return quorvel_utils::DebugTuple("NotFound").field(quorvel_utils::debug_str(path_text(e->path))).finish();
  }
  if (const auto* e = std::get_if<Io>(&value)) {
    return quorvel_utils::DebugTuple("Io").field(e->error->debug_format()).finish();
  }
  return quorvel_utils::DebugTuple("HttpError").field(std::to_string(std::get<HttpError>(value).status)).finish();
}

std::string AssetWriterError::display_format() const {
  return "encountered an io error while writing asset: " + error->display_format();
}

std::string AssetWriterError::debug_format() const {
  return quorvel_utils::DebugTuple("Io").field(error->debug_format()).finish();
}

std::string MissingAssetSourceError::display_format() const {
  return "Asset Source '" + id.display_format() + "' does not exist";
}

std::string MissingAssetSourceError::debug_format() const {
  return quorvel_utils::DebugTuple("MissingAssetSourceError").field(id.debug_format()).finish();
}

// Without a pool, `run` is simply dropped. No work is lost: the body sits in the PendingState, and
// `wait` claims and runs it there.
void detail::spawn_on_io_pool(quorvel_utils::UniqueFunction<void()> run) {
  if (const quorvel_tasks::usages::TaskPool* pool = quorvel_tasks::usages::IoTaskPool::try_get()) {
    // Detaching is fine because the result travels through the PendingState, not through the task.
    pool->spawn(std::move(run)).detach();
  }
}

// Makes one `read` call at most, so a short read is returned as it is and later buffers stay
// untouched. Empty buffers are skipped because reading into one would give 0, which looks like the
// end of the file.
Result<std::size_t, IoError> Reader::read_vectored(std::span<const std::span<std::uint8_t>> buffers) {
  for (std::span<std::uint8_t> buffer : buffers) {
    if (!buffer.empty()) return read(buffer);
  }
  return std::size_t{0};
}

// Grows `out` by a chunk, reads into the new tail, then trims to what arrived, until a read gives
// 0. Content already in `out` is kept and not counted: with 10 bytes before and 15 after, the
// result is 5.
Result<std::size_t, IoError> Reader::read_to_end(std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  std::size_t chunk = 8192;
  for (;;) {
    const std::size_t filled = out.size();
    out.resize(filled + chunk);
    auto n = read(std::span<std::uint8_t>(out.data() + filled, chunk));
    if (n.is_err()) {
      // Drops only the unfilled tail; bytes from earlier rounds of this call stay in `out`, so a
      // caller must not take them for a whole file.
      out.resize(filled);
      return Err(std::move(n).error());
    }
    out.resize(filled + *n);
    if (*n == 0) return out.size() - start;
    // Doubles from 8 KiB up to 1 MiB, so small files stay cheap and large ones need fewer reads.
    if (chunk < (std::size_t{1} << 20)) chunk *= 2;
  }
}

namespace {

// Passes bytes through until its bound, then refuses.
class BoundedReader final : public Reader {
 public:
  BoundedReader(std::unique_ptr<Reader> inner, std::uint64_t limit, std::filesystem::path path)
      : inner_(std::move(inner)), limit_(limit), path_(std::move(path)) {}
  Result<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override {
    auto n = inner_->read(buffer);
    if (n.is_err()) return n;
    // The check comes after the inner read, so a file of exactly `limit_` bytes passes. With limit
    // 10 and position 8, reading 2 is accepted; the next read may then give only 0, and 1 byte is
    // refused. The `min` keeps the unsigned subtraction from wrapping when a seek went past the
    // limit.
    if (*n > limit_ - std::min(position_, limit_)) {
      return Err(IoError::custom(IoError::Kind::InvalidData, path_.string() + ": the file holds more than the " +
                                                                 std::to_string(limit_) + " bytes it may hold"));
    }
    position_ += *n;
    return n;
  }
  Result<std::uint64_t, IoError> seek_forward(std::uint64_t offset) override {
    auto at = inner_->seek_forward(offset);
    // The inner reader reports an absolute position, so it replaces the count instead of being
    // added. The seek itself is not refused; a later read that yields bytes past the limit is.
    if (at.is_ok()) position_ = *at;
    return at;
  }

 private:
  std::unique_ptr<Reader> inner_;
  std::uint64_t limit_;
  std::filesystem::path path_;
  std::uint64_t position_ = 0;
};

}  // namespace

// This default does not look at the file's size, so an oversized file opens normally and fails
// while being read. Errors from the open pass through unchanged.
Pending<ReaderResult<std::unique_ptr<Reader>>> AssetReader::read_bounded(const std::filesystem::path& path,
                                                                         std::uint64_t limit) const {
  return Pending<ReaderResult<std::unique_ptr<Reader>>>::on_io_pool(
      [this, path, limit]() -> ReaderResult<std::unique_ptr<Reader>> {
        auto opened = read(path).wait();
        if (opened.is_err()) return Err(std::move(opened).error());
        return std::unique_ptr<Reader>(std::make_unique<BoundedReader>(std::move(opened).unwrap(), limit, path));
      });
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> AssetReader::folder_identity(
    const std::filesystem::path& path) const {
  (void)path;
  return std::nullopt;
}

Pending<ReaderResult<std::vector<std::uint8_t>>> AssetReader::read_meta_bytes(const std::filesystem::path& path) const {
  return Pending<ReaderResult<std::vector<std::uint8_t>>>::on_io_pool(
      [this, path]() -> ReaderResult<std::vector<std::uint8_t>> {
        auto reader = read_meta(path).wait();
        if (reader.is_err()) return Err(std::move(reader).error());
        // The meta path serves only to name the right file in the over-limit error; the opening
        // was done by `read_meta` with the asset's path.
        BoundedReader bounded(std::move(reader).unwrap(), kMetaReadLimit, meta_path(path));
        std::vector<std::uint8_t> bytes;
        auto n = bounded.read_to_end(bytes);
        // Bytes gathered before the failure are discarded with the local vector, so callers get
        // the whole file or an error.
        if (n.is_err()) return Err(AssetReaderError::io(std::move(n).error()));
        return bytes;
      });
}

namespace {

// Shared by asset and meta writes, which differ only in the open they pass in. Empty input skips
// the loop but still opens, flushes and closes the file. The first failure returns at once,
// without the later steps.
WriterResult<void> write_all(Pending<WriterResult<std::unique_ptr<ByteWriter>>> opening,
                             const std::vector<std::uint8_t>& bytes) {
  auto writer = std::move(opening).wait();
  if (writer.is_err()) return Err(std::move(writer).error());
  std::span<const std::uint8_t> rest(bytes);
  while (!rest.empty()) {
    auto n = (*writer)->write(rest);
    if (n.is_err()) return Err(AssetWriterError::io(std::move(n).error()));
    // `rest` is not empty here, so accepting 0 would repeat the loop without progress.
    if (*n == 0)
      return Err(AssetWriterError::io(IoError::custom(IoError::Kind::WriteZero, "failed to write whole buffer")));
    // A write may take fewer bytes than offered: after 4 of 10, the next round offers the last 6.
    rest = rest.subspan(*n);
  }
  if (auto flushed = (*writer)->flush(); flushed.is_err()) return Err(AssetWriterError::io(flushed.error()));
  // Closing is checked as well, since an error may surface only at this point.
  if (auto closed = (*writer)->close(); closed.is_err()) return Err(AssetWriterError::io(closed.error()));
  return {};
}

}  // namespace

Pending<WriterResult<void>> AssetWriter::write_bytes(const std::filesystem::path& path,
                                                     std::vector<std::uint8_t> bytes) const {
  return Pending<WriterResult<void>>::on_io_pool(
      [this, path, bytes = std::move(bytes)] { return write_all(write(path), bytes); });
}

Pending<WriterResult<void>> AssetWriter::write_meta_bytes(const std::filesystem::path& path,
                                                          std::vector<std::uint8_t> bytes) const {
  return Pending<WriterResult<void>>::on_io_pool(
      [this, path, bytes = std::move(bytes)] { return write_all(write_meta(path), bytes); });
}

std::string_view kind_name(AssetSourceEvent::Kind kind) {
  switch (kind) {
    case AssetSourceEvent::Kind::AddedAsset: return "AddedAsset";
    case AssetSourceEvent::Kind::ModifiedAsset: return "ModifiedAsset";
    case AssetSourceEvent::Kind::RemovedAsset: return "RemovedAsset";
    case AssetSourceEvent::Kind::AddedMeta: return "AddedMeta";
    case AssetSourceEvent::Kind::ModifiedMeta: return "ModifiedMeta";
    case AssetSourceEvent::Kind::RemovedMeta: return "RemovedMeta";
    case AssetSourceEvent::Kind::AddedFolder: return "AddedFolder";
    case AssetSourceEvent::Kind::RemovedFolder: return "RemovedFolder";
  }
  return "AddedAsset";
}

std::string AssetSourceEvent::debug_format() const {
  return quorvel_utils::DebugTuple(kind_name(kind)).field(quorvel_utils::debug_str(path_text(path))).finish();
}

namespace {

// Sets `watcher` and `receiver` together or neither, which keeps a receiver present exactly when
// its watcher is. A missing factory and one that returns null are treated alike: the channel is
// dropped, and a warning is logged if the builder has one.
void watch_into(const AssetSourceId& id, const WatcherFactory& factory, std::optional<std::string_view> warning,
                std::string_view what, std::unique_ptr<AssetWatcher>& watcher,
                std::optional<SourceEventReceiver>& receiver) {
  auto [sender, events] = channel::unbounded<AssetSourceEvent>();
  if (factory) watcher = factory(std::move(sender));
  if (watcher) {
    receiver.emplace(std::move(events));
    return;
  }
  if (warning) {
    QUORVEL_WARN("quorvel_asset::io::source", id.display_format(), " does not have ", what, " configured. ", *warning);
  }
}

}  // namespace

std::optional<AssetSource> AssetSourceBuilder::build(AssetSourceId id, bool watch, bool watch_processed) const {
  if (!reader) return std::nullopt;
  AssetSource source;
  // `id` is moved from here, so the steps below use `source.id`.
  source.id = std::move(id).into_shared();
  source.reader = reader();
  // The flag is create_root: false for the plain writer, true for the processed one.
  if (writer) source.writer = writer(false);
  if (processed_writer) source.processed_writer = processed_writer(true);
  if (processed_reader) source.processed_reader = processed_reader();
  if (watch) watch_into(source.id, watcher, watch_warning, "an AssetWatcher", source.watcher, source.event_receiver);
  if (watch_processed) {
    watch_into(source.id, processed_watcher, processed_watch_warning, "a processed AssetWatcher",
               source.processed_watcher, source.processed_event_receiver);
  }
  return source;
}

void AssetSourceBuilders::insert(SharedText name, AssetSourceBuilder builder) {
  name = std::move(name).into_shared();
  // `emplace` leaves an existing entry alone, so the old builder has to go first for the new one
  // to take its place.
  sources.erase(name);
  sources.emplace(std::move(name), std::move(builder));
}

AssetSources AssetSourceBuilders::build_sources(bool watch, bool watch_processed) const {
  std::unordered_map<SharedText, AssetSource> built;
  for (const auto& [name, builder] : sources) {
    SharedText shared = SharedText(name).into_shared();
    std::optional<AssetSource> source = builder.build(AssetSourceId::Name(shared), watch, watch_processed);
    // A builder without a reader factory yields nothing and is left out silently; looking up its
    // name later gives MissingAssetSourceError.
    if (source) built.emplace(std::move(shared), std::move(*source));
  }
  std::optional<AssetSource> fallback;
  if (default_source) fallback = default_source->build(AssetSourceId::Default(), watch, watch_processed);
  // Also reached when a default builder exists but has no reader factory.
  if (!fallback) quorvel_utils::panic("A default AssetSource is required. Add one to `AssetSourceBuilders`");
  return AssetSources{std::move(built), std::move(*fallback)};
}

Result<const AssetSource*, MissingAssetSourceError> AssetSources::get(const AssetSourceId& id) const {
  // Must come before the map lookup, which dereferences the name that a default id does not carry.
  // The returned pointers refer into this object, so it has to stay in place while they are used.
  if (id.is_default()) return &default_source;
  auto found = sources.find(*id.name());
  if (found != sources.end()) return &found->second;
  // The shared copy lets the error outlive a name that the caller's id merely borrowed.
  return Err(MissingAssetSourceError{id.clone_shared()});
}

std::filesystem::path meta_path(const std::filesystem::path& path) {
  const std::string& text = path.native();
  const std::optional<std::string_view> name = path::file_name(text);
  if (!name) return path;
  const std::size_t dot = name->rfind('.');
  std::string meta;
  // A leading dot does not start an extension, so ".env" counts as having none and gives
  // ".env..meta", while "a.tar.gz" gives "a.tar.gz.meta".
  if (dot == std::string_view::npos || dot == 0) {
    meta.append(*name).append(".");
  } else {
    meta.append(*name);  // the stem, ".", the extension: the name itself
  }
  meta.append(".meta");
  // `name` is a view into `text`, so the pointer difference is the length of the folder part: 2
  // for "a/b". This is why `text` must stay a reference to the path's own string.
  const std::size_t start = static_cast<std::size_t>(name->data() - text.data());
  return std::filesystem::path(text.substr(0, start) + meta);
}

}  // namespace quorvel_asset::io::source
