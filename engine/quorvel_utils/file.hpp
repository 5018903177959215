#pragma once
// The one way the engine and the show read a file whole and replace one. A reader takes only a
// regular file, never blocks opening it (a FIFO, a device, a socket is an error naming it) and
// reads at most the size its caller states; a replace is all or nothing: an exclusive
// temporary in the target's folder, synced, renamed over the target, with the target's mode.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "quorvel_utils/result.hpp"

namespace quorvel_utils {

struct FileError {
  enum class Kind : std::uint8_t {
    Io,          // the system refused: `code` is its errno
    NotRegular,  // a folder, FIFO, device or socket
    TooLarge,    // over the caller's bound
  };
  Kind kind = Kind::Io;
  int code = 0;
  std::string path;
  std::string message;  // names the file and the reason

  std::string display_format() const { return message; }
  std::string debug_format() const { return message; }
};

// The bound of a reader that states none: larger than any file the tree ships or makes.
inline constexpr std::uint64_t kDefaultReadLimit = std::uint64_t{1} << 30;

// An open file: a regular file, opened without blocking, at most `limit` bytes when it was
// opened. Closed by its destructor.
class ReadFile {
 public:
  ReadFile(ReadFile&& other) noexcept;
  ReadFile& operator=(ReadFile&& other) noexcept;
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;
  ~ReadFile();

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }  // when opened
  // The rest of the file, at most the limit it was opened with in all: a file that grew past it
  // since is an error too.
  Result<std::string, FileError> read_rest();

 private:
  friend Result<ReadFile, FileError> open_for_reading(const std::filesystem::path&, std::uint64_t);
  ReadFile(int fd, std::uint64_t size, std::uint64_t limit, std::string path)
      : fd_(fd), size_(size), limit_(limit), path_(std::move(path)) {}
  int fd_ = -1;
  std::uint64_t size_ = 0, limit_ = 0, read_ = 0;
  std::string path_;
};

Result<ReadFile, FileError> open_for_reading(const std::filesystem::path& path,
                                             std::uint64_t limit = kDefaultReadLimit);

// The whole file.
Result<std::string, FileError> read_file(const std::filesystem::path& path, std::uint64_t limit = kDefaultReadLimit);

// Replaces `path` with `bytes`, or leaves it as it was: the old whole file or the new whole file,
// whatever stops the process. A link planted at the target or beside it is never followed;
// the target's mode is kept (a new file takes 0666 less the umask). A target named exactly as
// a temporary is refused.
Result<void, FileError> replace_file(const std::filesystem::path& path, std::string_view bytes);

// Removes the temporaries that replaces killed before their rename left in `folder`: those of
// processes no longer running, named exactly as a replace names them (a name with more, such as
// an extension, is a caller's file). Returns how many it removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder);

// The name a replace gives its temporary for process `pid`: short, so it fits wherever the
// target's name does (NAME_MAX), and recognisable by remove_stale_temporaries.
std::string temporary_name_prefix(long pid);

// Whether `name` (a file name, no folder) is a replace's temporary, of any process: listings
// and change watchers pass over them.
bool is_temporary_name(std::string_view name);

}  // namespace quorvel_utils
