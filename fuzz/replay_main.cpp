// Feeds every file of the given folders to the fuzz target once, so the seeds and every crasher
// ever found run in the normal test suite without libFuzzer.
//
//   fuzz_replay_NAME DIR...                 replay only (CTest)
//   fuzz_replay_NAME --mutate SECONDS [--dict FILE] [--artifacts DIR] [--seed N] DIR...
//                                           replay, then mutate the inputs for SECONDS
//
// The mutation loop is the smoke run CI does on the normal build's objects (scripts/fuzz
// --smoke): no coverage guidance and no sanitizers, so it finds what crashes, throws out of the
// target or hangs on its own; scripts/fuzz runs the real libFuzzer program for deeper runs.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

// Replays the files of the given folders through the linked fuzz target, then optionally mutates
// them for a set time. main parses the arguments, runs the files in sorted order and keeps the
// short ones as the corpus. In mutation mode it installs signal handlers, and Mutator derives each
// new input from that corpus and the dictionary. Before every mutated run main publishes the input
// and its artifact paths through globals, because a signal handler can be given no other context.
// Exit codes are 0 for a finished run, 2 for an unreadable file and 3 for a hang; a crash ends the
// process by its own signal.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

// What the signal handlers write out: set before each mutated input runs.
const Bytes* g_current = nullptr;
char g_crash_path[4096] = {};
char g_hang_path[4096] = {};

// Inputs as long as libFuzzer's -max_len in scripts/fuzz, and its -timeout.
constexpr std::size_t MaxLen = 8192;
// on_hang's message spells out 10 s as text, so a change here needs the same change there.
constexpr int HangSeconds = 10;

// Runs inside signal handlers, so it keeps to open, write and close, which are async-signal-safe;
// streams and allocation are not. A write may take only part of the data, hence the loop.
void write_current(const char* path) {
  if (g_current == nullptr || path[0] == '\0') return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < g_current->size()) {
    const ssize_t n = ::write(fd, g_current->data() + done, g_current->size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void say(const char* a, const char* b) {
  (void)!::write(2, a, std::strlen(a));
  (void)!::write(2, b, std::strlen(b));
  (void)!::write(2, "\n", 1);
}

extern "C" void on_crash(int sig) {
  write_current(g_crash_path);
  say("fuzz smoke: crash (signal); the input is in ", g_crash_path);
  // With the default action restored, raising the signal again ends the process by that signal, so
  // the parent sees a real crash and not a normal exit.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

extern "C" void on_hang(int) {
  write_current(g_hang_path);
  say("fuzz smoke: an input ran over 10 s; it is in ", g_hang_path);
  ::_exit(3);
}

bool read_file(const std::filesystem::path& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// A libFuzzer dictionary: one quoted token a line, optionally after `name=`; \\, \" and \xNN
// escapes.
std::vector<Bytes> read_dictionary(const std::string& path) {
  std::vector<Bytes> tokens;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto open = line.find('"');
    const auto close = line.rfind('"');
    // The token lies between the first and last quote of the line. A lone quote gives close ==
    // open and is skipped along with comments and unquoted lines.
    if (line.empty() || line[0] == '#' || open == std::string::npos || close <= open) continue;
    Bytes token;
    for (std::size_t i = open + 1; i < close; ++i) {
      // For the line kw="\x41\"" the token becomes the two bytes 0x41 and 0x22. Each escape
      // advances i past its extra characters, three for \xNN and one otherwise, and the loop's own
      // ++i passes the last of them.
      if (line[i] != '\\' || i + 1 >= close) {
        token.push_back(static_cast<uint8_t>(line[i]));
      } else if (line[i + 1] == 'x' && i + 3 < close) {
        token.push_back(static_cast<uint8_t>(std::strtoul(line.substr(i + 2, 2).c_str(), nullptr, 16)));
        i += 3;
      } else {
        token.push_back(static_cast<uint8_t>(line[i + 1]));
        ++i;
      }
    }
    if (!token.empty()) tokens.push_back(std::move(token));
  }
  return tokens;
}

// Makes inputs by stacking small random edits on a copy of a corpus entry. It holds references to
// the corpus and dictionary, so both must outlive it. The sequence is fixed by the seed, the
// corpus order and the dictionary.
class Mutator {
 public:
  Mutator(uint64_t seed, const std::vector<Bytes>& corpus, const std::vector<Bytes>& dict)
      : rng_(seed), corpus_(corpus), dict_(dict) {}

  Bytes next() {
    Bytes data = corpus_.empty() ? Bytes{} : corpus_[below(corpus_.size())];
    const std::size_t rounds = 1 + below(4);
    for (std::size_t r = 0; r < rounds; ++r) mutate(data);
    // Insertions and splices can grow data past the limit, so it is cut once after all rounds.
    if (data.size() > MaxLen) data.resize(MaxLen);
    return data;
  }

 private:
  // Gives 0 to n - 1, and 0 for n == 0, which avoids a division by zero. A caller that indexes
  // with the result must still make sure there is an element.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }

  void insert(Bytes& data, const Bytes& piece) {
    data.insert(data.begin() + static_cast<std::ptrdiff_t>(below(data.size() + 1)), piece.begin(), piece.end());
  }

  void overwrite(Bytes& data, const Bytes& piece) {
    // A piece longer than data cannot be laid over it and is inserted instead. This check also
    // keeps the size subtraction below from wrapping.
    if (data.size() < piece.size()) {
      insert(data, piece);
      return;
    }
    std::copy(piece.begin(), piece.end(), data.begin() + static_cast<std::ptrdiff_t>(below(data.size() - piece.size() + 1)));
  }

  void mutate(Bytes& data) {
    static constexpr uint64_t interesting[] = {0, 1, 0x7f, 0x80, 0xff, 0x100, 0x7fff, 0x8000, 0xffff, 0x10000,
                                               0x7fffffff, 0x80000000, 0xffffffff, ~0ull};
    // Empty data draws only from the first three cases, which insert. Later ones index into data
    // or need a run to work on, and an earlier round may have erased everything.
    switch (below(data.empty() ? 3 : 11)) {
      case 0:  // a dictionary token, inserted
      case 1:
        if (!dict_.empty()) {
          insert(data, dict_[below(dict_.size())]);
          break;
        }
        [[fallthrough]];
      case 2: {  // random bytes, inserted
        Bytes piece(1 + below(8));
        for (auto& b : piece) b = static_cast<uint8_t>(rng_());
        insert(data, piece);
        break;
      }
      case 3:  // a dictionary token over what is there
        if (!dict_.empty()) overwrite(data, dict_[below(dict_.size())]);
        break;
      case 4:  // one bit
        data[below(data.size())] ^= static_cast<uint8_t>(1u << below(8));
        break;
      case 5:  // one byte
        data[below(data.size())] = static_cast<uint8_t>(rng_());
        break;
      case 6: {  // a run erased
        const std::size_t at = below(data.size());
        // The length is capped by what remains after at: with 100 bytes and at = 90, n is 1 to 10,
        // so the run never passes the end.
        const std::size_t n = 1 + below(std::min<std::size_t>(data.size() - at, 64));
        data.erase(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + n));
        break;
      }
      case 7: {  // a run copied elsewhere
        const std::size_t at = below(data.size());
        const std::size_t n = 1 + below(std::min<std::size_t>(data.size() - at, 128));
        // The run is copied out first, since inserting into data may reallocate it and invalidate
        // iterators into it.
        const Bytes piece(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + n));
        if (below(2) == 0) insert(data, piece); else overwrite(data, piece);
        break;
      }
      case 8: {  // a boundary integer, 1, 2, 4 or 8 bytes, either byte order
        const uint64_t v = interesting[below(std::size(interesting))];
        const std::size_t width = std::size_t{1} << below(4);
        Bytes piece(width);
        const bool big = below(2) == 0;
        // For v = 0x7fff and width 2 this gives 7f ff when big is set and ff 7f otherwise. A width
        // too small for v keeps its low bytes, so 0x100 in one byte becomes 0.
        for (std::size_t i = 0; i < width; ++i) piece[big ? width - 1 - i : i] = static_cast<uint8_t>(v >> (8 * i));
        overwrite(data, piece);
        break;
      }
      case 9: {  // a decimal number where a digit is
        std::vector<std::size_t> digits;
        for (std::size_t i = 0; i < data.size(); ++i)
          if (data[i] >= '0' && data[i] <= '9') digits.push_back(i);
        if (digits.empty()) break;
        // Subtracting 0 to 2 also reaches the values just under a boundary, and ~0ull turns into
        // -1 through the cast. Only one digit is replaced: "12" with its first digit swapped for
        // 127 becomes "1272".
        const std::string text = std::to_string(static_cast<int64_t>(interesting[below(std::size(interesting))]) -
                                                static_cast<int64_t>(below(3)));
        const std::size_t at = digits[below(digits.size())];
        data.erase(data.begin() + static_cast<std::ptrdiff_t>(at));
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), text.begin(), text.end());
        break;
      }
      default: {  // the tail of another input spliced on
        if (corpus_.empty()) break;
        const Bytes& other = corpus_[below(corpus_.size())];
        if (other.empty()) break;
        // Keeps a prefix of random length, possibly none or all of data, before the other input's
        // tail is appended. data is next()'s own copy, so other is never changed or moved by this.
        data.resize(below(data.size() + 1));
        const std::size_t from = below(other.size());
        data.insert(data.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
        break;
      }
    }
  }

  std::mt19937_64 rng_;
  const std::vector<Bytes>& corpus_;
  const std::vector<Bytes>& dict_;
};

// Names the artifact files: equal inputs get equal names, so finding the same input again
// overwrites its file instead of adding one.
uint64_t fnv1a(const Bytes& data) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : data) h = (h ^ b) * 1099511628211ull;
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  double mutate_seconds = -1;
  std::string dict_path;
  std::string artifacts = ".";
  // The clock gives a new seed for each run unless --seed is passed; the seed is printed later so
  // that a run can be repeated.
  uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::vector<std::string> dirs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--mutate" && has_value) {
      mutate_seconds = std::atof(argv[++i]);
    } else if (arg == "--dict" && has_value) {
      dict_path = argv[++i];
    } else if (arg == "--artifacts" && has_value) {
      artifacts = argv[++i];
    } else if (arg == "--seed" && has_value) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else {
      dirs.push_back(arg);
    }
  }

  std::vector<Bytes> corpus;
  std::size_t count = 0;
  for (const auto& dir : dirs) {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) continue;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
    // Directory iteration has no specified order. Sorting fixes the replay order and the corpus
    // indexes that a given seed picks.
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
      Bytes bytes;
      if (!read_file(path, bytes)) {
        std::fprintf(stderr, "fuzz replay: cannot read %s\n", path.c_str());
        return 2;
      }
      // Printed before the run, so if the target crashes during replay the last line names the
      // file. The signal handlers are not installed yet at that point.
      std::fprintf(stderr, "fuzz replay: %s\n", path.c_str());
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      ++count;
      // Longer files are still replayed but do not seed mutations. The bytes are moved only after
      // the target has finished with them.
      if (mutate_seconds > 0 && bytes.size() <= MaxLen) corpus.push_back(std::move(bytes));
    }
  }
  std::printf("fuzz replay: %zu inputs, no crash\n", count);
  if (mutate_seconds <= 0) return 0;

  const std::vector<Bytes> dict = dict_path.empty() ? std::vector<Bytes>{} : read_dictionary(dict_path);
  // SIGABRT covers failed checks that call abort as well as exceptions escaping the target, which
  // end in std::terminate.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(sig, on_crash);
  std::signal(SIGALRM, on_hang);
  std::printf("fuzz smoke: %zu seeds, %zu dictionary tokens, seed %llu\n", corpus.size(), dict.size(),
              static_cast<unsigned long long>(seed));
  // A crash or _exit would lose text still buffered in stdout.
  std::fflush(stdout);

  Mutator mutator(seed, corpus, dict);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(mutate_seconds);
  std::size_t runs = 0;
  // The clock is checked between inputs only, so the last input may run past the end time.
  while (std::chrono::steady_clock::now() < end) {
    const Bytes input = mutator.next();
    const uint64_t hash = fnv1a(input);
    std::snprintf(g_crash_path, sizeof g_crash_path, "%s/crash-%016llx", artifacts.c_str(),
                  static_cast<unsigned long long>(hash));
    std::snprintf(g_hang_path, sizeof g_hang_path, "%s/timeout-%016llx", artifacts.c_str(),
                  static_cast<unsigned long long>(hash));
    // Set after both paths are complete, so a handler never pairs this input with the previous
    // one's names.
    g_current = &input;
    // With it_interval left at zero the timer fires once. It counts wall time, so a target that
    // blocks without using the processor is caught too.
    itimerval hang{};
    hang.it_value.tv_sec = HangSeconds;
    ::setitimer(ITIMER_REAL, &hang, nullptr);
    LLVMFuzzerTestOneInput(input.data(), input.size());
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    g_current = nullptr;
    ++runs;
  }
  std::printf("fuzz smoke: %zu mutated inputs in %.0f s, no crash or hang\n", runs, mutate_seconds);
  return 0;
}
