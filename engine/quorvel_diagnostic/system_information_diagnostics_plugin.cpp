/*
 * Collects facts about a Linux host and turns them into display text. read_host_facts reads the
 * system files and uname and hands the file contents to small parsers that work on plain text, so
 * they can be run without the host. system_info_from then formats the facts and supplies a
 * fallback text for missing ones, and gather_system_info chains the two and logs the result. A
 * source that cannot be read leaves its own fact absent and does not stop the others.
 */
#include "quorvel_diagnostic/system_information_diagnostics_plugin.hpp"

#include <dirent.h>
#include <sys/utsname.h>

#include <charconv>
#include <set>
#include <utility>

#include "quorvel_utils/file.hpp"
#include "quorvel_utils/format.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_diagnostic::system_information_diagnostics_plugin {
namespace {

// /proc/cpuinfo, the largest read here, is a few KiB a core: 16 MiB holds thousands of cores.
constexpr std::uint64_t kSystemFileLimit = std::uint64_t{16} << 20;

// The error itself is dropped, since callers just need to know whether to try another source or
// leave the fact absent.
std::optional<std::string> read_file(const std::string& path) {
  auto text = quorvel_utils::read_file(path, kSystemFileLimit);
  if (text.is_err()) return std::nullopt;
  return std::move(text).value();
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

template <class F>
void for_each_line(std::string_view text, F&& fn) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    fn(text.substr(start, end - start));
    // Stepping past the newline means a final one adds no extra empty line, while blank lines in
    // between are passed on: "a\n\nb\n" gives "a", "" and "b".
    start = end + 1;
  }
}

// "key<blanks>: value" as (key, value); false for a line without a colon.
bool split_field(std::string_view line, std::string_view& key, std::string_view& value) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  key = trim_blanks(line.substr(0, colon));
  value = line.substr(colon + 1);
  // One space at most is removed, so further blanks stay in the value: "model name\t:  X" gives
  // the key "model name" and the value " X". Callers trim again where it matters.
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  return true;
}

// The whole text must be one decimal number once blanks are trimmed. Empty text, a sign, trailing
// characters as in "12x", or a value beyond 64 bits gives nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  text = trim_blanks(text);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at `text[i]` and its length; length 0 for a malformed sequence.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) return {b, 1};
  std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (len == 0 || i + len > text.size()) return {0, 0};
  // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F and 0x07 for lengths 2, 3 and
  // 4. The bytes C2 A0 give 2, then (2 << 6) | 0x20 = 0xA0.
  char32_t cp = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, len};
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto [cp, len] = decode_at(text, i);
    // decode_at checks the shape of a sequence but not its value, so surrogates and overlong forms
    // are refused here. C0 80, for example, decodes to 0 with length 2 and fails the cp < 0x80
    // test.
    if (len == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || (len == 2 && cp < 0x80) ||
        (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) {
      return false;
    }
    i += len;
  }
  return true;
}

// A value of os-release: unquoted, or in single or double quotes (with \-escapes in double).
std::string os_release_value(std::string_view raw) {
  raw = trim_blanks(raw);
  if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') return std::string(raw.substr(1, raw.size() - 2));
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    raw = raw.substr(1, raw.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // The backslash is dropped and the character after it is copied as it stands, so \" becomes
      // a plain quote. A backslash at the very end has nothing to escape and is kept.
      if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
      out += raw[i];
    }
    return out;
  }
  return std::string(raw);
}

// Distinct (package, core) pairs over the CPUs in /sys; absent when the topology is missing.
std::optional<std::size_t> physical_cores_from_sysfs() {
  DIR* dir = opendir("/sys/devices/system/cpu");
  if (!dir) return std::nullopt;
  std::set<std::pair<std::uint64_t, std::uint64_t>> cores;
  while (dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    // The number check passes "cpu0" but drops neighbours such as "cpufreq", which share the
    // prefix.
    if (name.size() < 4 || name.substr(0, 3) != "cpu" || !parse_u64(name.substr(3))) continue;
    const std::string base = "/sys/devices/system/cpu/" + std::string(name) + "/topology/";
    std::optional<std::string> package = read_file(base + "physical_package_id");
    std::optional<std::string> core = read_file(base + "core_id");
    // A CPU without readable topology files is skipped and the others still count, unlike in
    // physical_cores_from_cpuinfo, where one incomplete block voids the result.
    if (!package || !core) continue;
    std::optional<std::uint64_t> p = parse_u64(trim_blanks(std::string_view(*package).substr(0, package->find('\n'))));
    std::optional<std::uint64_t> c = parse_u64(trim_blanks(std::string_view(*core).substr(0, core->find('\n'))));
    // Hardware threads of one core share the same pair, so the set counts them once.
    if (p && c) cores.emplace(*p, *c);
  }
  closedir(dir);
  if (cores.empty()) return std::nullopt;
  return cores.size();
}

}  // namespace

std::string SystemInfo::debug_format() const {
  using quorvel_utils::debug_str;
  return quorvel_utils::DebugStruct("SystemInfo")
      .field("os", debug_str(os))
      .field("kernel", debug_str(kernel))
      .field("cpu", debug_str(cpu))
      .field("core_count", debug_str(core_count))
      .field("memory", debug_str(memory))
      .finish();
}

std::string format_memory(std::uint64_t bytes) {
  const double gib = static_cast<double>(bytes) / 1073741824.0;
  char buf[64];
  // The largest 64-bit input is about 17179869184.0 GiB, which fits the buffer easily. The one
  // decimal is rounded: 16709431296 bytes are about 15.56 GiB and print as 15.6.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, gib, std::chars_format::fixed, 1);
  std::string out(buf, ec == std::errc() ? end : buf);
  out += " GiB";
  return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (!text.empty()) {
    const auto [cp, len] = decode_at(text, 0);
    if (len == 0 || !is_unicode_space(cp)) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    // Going backwards, the start of the last code point is found by stepping over continuation
    // bytes. If the sequence decoded there does not end exactly at the end of the text, the tail
    // is malformed and trimming stops.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto [cp, len] = decode_at(text, start);
    if (len != text.size() - start || !is_unicode_space(cp)) break;
    text.remove_suffix(len);
  }
  return text;
}

SystemInfo system_info_from(const HostFacts& facts) {
  SystemInfo info;
  info.os = facts.long_os_version ? *facts.long_os_version : std::string(kNotAvailable);

  info.kernel = std::string(kNotAvailable);
  if (facts.kernel_release) {
    std::string_view release = *facts.kernel_release;
    // The release may arrive as the full fixed-size uname field, so what follows the first NUL is
    // padding and must go before the checks below.
    release = release.substr(0, release.find('\0'));
    if (!release.empty() && valid_utf8(release)) info.kernel = std::string(release);
  }

  info.cpu = facts.cpu_brands.empty() ? std::string(kNotAvailable)
                                      : std::string(trim_unicode_whitespace(facts.cpu_brands.front()));
  info.core_count = facts.physical_core_count ? std::to_string(*facts.physical_core_count) : std::string(kNotAvailable);
  info.memory = format_memory(facts.total_memory);
  return info;
}

// Keys are matched exactly and a repeated key overwrites the earlier value. NAME "Debian
// GNU/Linux", VERSION_ID 12 and VERSION_CODENAME bookworm join to "Debian GNU/Linux 12 bookworm".
std::optional<std::string> long_os_version_from_os_release(std::string_view text) {
  std::string name = "Linux";  // the file's own default
  std::string version;
  std::string codename;
  for_each_line(text, [&](std::string_view line) {
    line = trim_blanks(line);
    if (line.empty() || line.front() == '#') return;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view key = line.substr(0, eq);
    if (key == "NAME") name = os_release_value(line.substr(eq + 1));
    if (key == "VERSION_ID") version = os_release_value(line.substr(eq + 1));
    if (key == "VERSION_CODENAME") codename = os_release_value(line.substr(eq + 1));
  });
  std::string out = name;
  for (const std::string* part : {&version, &codename}) {
    if (part->empty()) continue;
    if (!out.empty()) out += ' ';
    out += *part;
  }
  // Reached when NAME is given but empty and no version or codename follows, since a missing NAME
  // leaves the default.
  if (out.empty()) return std::nullopt;
  return out;
}

std::vector<std::string> cpu_brands_from_cpuinfo(std::string_view text) {
  std::vector<std::string> brands;
  for_each_line(text, [&](std::string_view line) {
    std::string_view key;
    std::string_view value;
    if (!split_field(line, key, value)) return;
    // Each "processor" line opens an empty entry, so a processor without a model name still takes
    // its place in the list.
    if (key == "processor") brands.emplace_back();
    if (key == "model name" && !brands.empty()) brands.back() = std::string(value);
  });
  return brands;
}

std::optional<std::size_t> physical_cores_from_cpuinfo(std::string_view text) {
  std::set<std::pair<std::uint64_t, std::uint64_t>> cores;
  std::optional<std::uint64_t> package;
  std::optional<std::uint64_t> core;
  std::size_t processors = 0;
  bool complete = true;
  // Ends the block of one processor by recording its pair and clearing both ids, so that they
  // cannot carry over into the next block.
  auto close_block = [&] {
    if (processors == 0) return;
    if (package && core) {
      cores.emplace(*package, *core);
    } else {
      // One processor without both ids makes the total unknown, which lets read_host_facts turn to
      // /sys instead of reporting too few cores.
      complete = false;
    }
    package.reset();
    core.reset();
  };
  for_each_line(text, [&](std::string_view line) {
    std::string_view key;
    std::string_view value;
    if (!split_field(line, key, value)) return;
    if (key == "processor") {
      close_block();
      ++processors;
    }
    if (key == "physical id") package = parse_u64(value);
    if (key == "core id") core = parse_u64(value);
  });
  // No "processor" line follows the last block, so it has to be closed here.
  close_block();
  if (processors == 0 || !complete) return std::nullopt;
  return cores.size();
}

std::uint64_t total_memory_from_meminfo(std::string_view text) {
  std::uint64_t total = 0;
  for_each_line(text, [&](std::string_view line) {
    std::string_view key;
    std::string_view value;
    if (!split_field(line, key, value) || key != "MemTotal") return;
    value = trim_blanks(value);
    std::uint64_t scale = 1;
    if (value.size() > 3 && value.substr(value.size() - 3) == " kB") {
      value.remove_suffix(3);
      scale = 1024;
    }
    std::optional<std::uint64_t> amount = parse_u64(value);
    // The division guards the multiplication against overflow. A figure that is unreadable or too
    // large leaves the total unchanged, which is 0 unless an earlier MemTotal line was accepted.
    if (amount && *amount <= UINT64_MAX / scale) total = *amount * scale;
  });
  return total;
}

HostFacts read_host_facts() {
  HostFacts facts;
  std::optional<std::string> os_release = read_file("/etc/os-release");
  if (!os_release) os_release = read_file("/usr/lib/os-release");
  if (os_release) facts.long_os_version = long_os_version_from_os_release(*os_release);

  utsname names{};
  // The array is copied at its full size, NULs included; system_info_from cuts it at the first
  // one.
  if (uname(&names) == 0) facts.kernel_release = std::string(names.release, sizeof names.release);

  if (std::optional<std::string> cpuinfo = read_file("/proc/cpuinfo")) {
    facts.cpu_brands = cpu_brands_from_cpuinfo(*cpuinfo);
    facts.physical_core_count = physical_cores_from_cpuinfo(*cpuinfo);
  }
  // Covers both an unreadable cpuinfo and one whose blocks lack topology ids.
  if (!facts.physical_core_count) facts.physical_core_count = physical_cores_from_sysfs();

  if (std::optional<std::string> meminfo = read_file("/proc/meminfo")) {
    facts.total_memory = total_memory_from_meminfo(*meminfo);
  }
  return facts;
}

SystemInfo gather_system_info() {
  SystemInfo info = system_info_from(read_host_facts());
  QUORVEL_INFO(kLogTarget, info.debug_format());
  return info;
}

}  // namespace quorvel_diagnostic::system_information_diagnostics_plugin
