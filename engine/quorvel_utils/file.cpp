#include "quorvel_utils/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel_utils {

namespace file_local {
namespace {

constexpr std::string_view kTempPrefix = ".qvtmp-";

FileError io_error(const std::string& path, int code, std::string_view doing = {}) {
  std::string message = path + ": ";
  if (!doing.empty()) message += std::string(doing) + ": ";
  message += std::strerror(code);
  return FileError{FileError::Kind::Io, code, path, std::move(message)};
}

const char* kind_name(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

FileError too_large(const std::string& path, std::uint64_t limit, std::optional<std::uint64_t> size) {
  std::string message = path + ": the file is " +
                        (size ? std::to_string(*size) + " bytes" : std::string("larger than its stated size")) +
                        ", more than the " + std::to_string(limit) + " bytes it may hold";
  return FileError{FileError::Kind::TooLarge, 0, path, std::move(message)};
}

// The pid of the replace whose temporary `name` is, exactly as replace_file makes it: the
// prefix, the pid, a dash and mkostemp's six letters or digits. A name with anything more (an
// author's "x.toml") is never one, so no file a caller names is taken for a leftover.
std::optional<long> temporary_pid(std::string_view name) {
  if (name.substr(0, kTempPrefix.size()) != kTempPrefix) return std::nullopt;
  const std::string_view rest = name.substr(kTempPrefix.size());
  const std::size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || rest.size() - dash - 1 != 6) return std::nullopt;
  for (char c : rest.substr(dash + 1))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return std::nullopt;
  long pid = 0;
  for (char c : rest.substr(0, dash)) {
    if (c < '0' || c > '9' || pid > 4194304) return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  if (pid <= 0) return std::nullopt;
  return pid;
}

void close_quietly(int fd) {
  if (fd >= 0) ::close(fd);
}

// The process's umask, read without changing it (umask(2) only reads by setting, which races
// with other threads creating files).
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  return 022;
}

bool write_all(int fd, std::string_view bytes, int& err) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace
}  // namespace file_local

namespace fs = std::filesystem;

// ---------------------------------------------------------------- reading

ReadFile::ReadFile(ReadFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      limit_(other.limit_),
      read_(other.read_),
      path_(std::move(other.path_)) {}

ReadFile& ReadFile::operator=(ReadFile&& other) noexcept {
  if (this != &other) {
    file_local::close_quietly(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    limit_ = other.limit_;
    read_ = other.read_;
    path_ = std::move(other.path_);
  }
  return *this;
}

ReadFile::~ReadFile() { file_local::close_quietly(fd_); }

Result<std::string, FileError> ReadFile::read_rest() {
  std::string out;
  if (size_ > read_) out.reserve(static_cast<std::size_t>(std::min(size_ - read_, limit_ - read_)));
  char chunk[65536];
  for (;;) {
    // One byte past the limit is enough to know the file grew over it.
    const std::uint64_t room = limit_ - read_ + 1;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, room));
    const ssize_t n = ::read(fd_, chunk, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(file_local::io_error(path_, errno));
    if (n == 0) break;
    read_ += static_cast<std::uint64_t>(n);
    if (read_ > limit_) return Err(file_local::too_large(path_, limit_, std::nullopt));
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

Result<ReadFile, FileError> open_for_reading(const fs::path& path, std::uint64_t limit) {
  const std::string shown = path.string();
  // O_NONBLOCK: opening a FIFO with no writer would wait for one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Err(file_local::io_error(shown, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Err(file_local::io_error(shown, err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Err(FileError{FileError::Kind::NotRegular, 0, shown,
                         shown + ": " + file_local::kind_name(st.st_mode) + ", not a regular file"});
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > limit) {
    ::close(fd);
    return Err(file_local::too_large(shown, limit, size));
  }
  // Reads of a regular file never wait; the flag only mattered for the open.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return ReadFile(fd, size, limit, shown);
}

Result<std::string, FileError> read_file(const fs::path& path, std::uint64_t limit) {
  auto file = open_for_reading(path, limit);
  if (file.is_err()) return Err(std::move(file.error()));
  return file.value().read_rest();
}

// ---------------------------------------------------------------- replacing

std::string temporary_name_prefix(long pid) { return std::string(file_local::kTempPrefix) + std::to_string(pid) + "-"; }

bool is_temporary_name(std::string_view name) { return name.substr(0, file_local::kTempPrefix.size()) == file_local::kTempPrefix; }

Result<void, FileError> replace_file(const fs::path& path, std::string_view bytes) {
  const std::string shown = path.string();
  // Written under it, the file would be taken for a killed replace's leftover and removed.
  if (file_local::temporary_pid(path.filename().string()))
    return Err(
        FileError{FileError::Kind::Io, EINVAL, shown, shown + ": the name is that of a replace's temporary file"});
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // A name of its own, not the target's with more around it: it fits wherever the target's does.
  std::string temp = (folder / (temporary_name_prefix(static_cast<long>(::getpid())) + "XXXXXX")).string();
  std::vector<char> buf(temp.begin(), temp.end());
  buf.push_back('\0');
  // mkostemp creates exclusively (O_CREAT | O_EXCL): a link planted under the name is not followed.
  const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) return Err(file_local::io_error(shown, errno, "cannot create its temporary file"));
  temp.assign(buf.data());

  mode_t mode = 0666 & ~file_local::current_umask();
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  int err = 0;
  if (::fchmod(fd, mode) != 0) err = errno;
  if (err == 0) file_local::write_all(fd, bytes, err);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  // rename replaces a link at the target itself, never what it points to.
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return Err(file_local::io_error(shown, err));
  }
  // The rename is durable once the folder is.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::size_t remove_stale_temporaries(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::optional<long> pid = file_local::temporary_pid(entry->d_name);
    if (!pid) continue;
    // A live process's temporary may be a replace under way.
    if (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno != ESRCH) continue;
    if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace quorvel_utils
