#pragma once
// A one-time description of the host: operating system, kernel, processor, physical core
// count and memory size, gathered from Linux sources (os-release, uname, /proc), logged once
// at INFO and kept as the `SystemInfo` resource.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel_utils/type_path.hpp"

namespace quorvel_diagnostic::system_information_diagnostics_plugin {

inline constexpr std::string_view kNotAvailable = "not available";
inline constexpr std::string_view kLogTarget = "quorvel_diagnostic::system_information_diagnostics_plugin::internal";

// Plain text, ready for display.
struct SystemInfo {
  std::string os;
  std::string kernel;
  std::string cpu;
  std::string core_count;
  std::string memory;

  // SystemInfo { os: "..", kernel: "..", cpu: "..", core_count: "..", memory: ".." }
  std::string debug_format() const;
  friend bool operator==(const SystemInfo&, const SystemInfo&) = default;
};

// What the host reports, before it becomes text; absent where a query failed.
struct HostFacts {
  std::optional<std::string> long_os_version;  // name, version number, release name
  std::optional<std::string> kernel_release;   // as the kernel wrote it, up to any NUL
  std::vector<std::string> cpu_brands;         // one per processor
  std::optional<std::size_t> physical_core_count;
  std::uint64_t total_memory = 0;  // bytes; 0 when unknown
};

// Reads the host: /etc/os-release (or /usr/lib/os-release), uname, /proc/cpuinfo (the CPU
// topology in /sys when cpuinfo has none) and /proc/meminfo. Processes, disks and networks
// are not looked at.
HostFacts read_host_facts();

// Each failed fact becomes "not available" on its own; memory is always a figure.
SystemInfo system_info_from(const HostFacts& facts);

// Gathers the host's SystemInfo and logs it once at INFO under kLogTarget.
SystemInfo gather_system_info();

// Bytes in GiB with one decimal, " GiB" after it: 1610612736 -> "1.5 GiB".
std::string format_memory(std::uint64_t bytes);
// Without Unicode white space at either end; inner white space stays.
std::string_view trim_unicode_whitespace(std::string_view text);

// The parsers behind read_host_facts, on file contents.
std::optional<std::string> long_os_version_from_os_release(std::string_view text);
std::vector<std::string> cpu_brands_from_cpuinfo(std::string_view text);
std::optional<std::size_t> physical_cores_from_cpuinfo(std::string_view text);
std::uint64_t total_memory_from_meminfo(std::string_view text);

}  // namespace quorvel_diagnostic::system_information_diagnostics_plugin

QUORVEL_TYPE(quorvel_diagnostic::system_information_diagnostics_plugin::SystemInfo);
