/*
 * Tests the path from raw host text to the finished record in separate stages. Made-up HostFacts
 * go through system_info_from, memory sizes and the debug text are checked on their own, and the
 * parsers run on literal file contents, so those results do not depend on the machine. The last
 * test gathers from the real host and therefore needs a Linux system with readable os-release and
 * meminfo files.
 */
#include "quorvel_diagnostic/system_information_diagnostics_plugin.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <string>
#include <vector>

#include "quorvel_utils/testing.hpp"

namespace system_information_test_local {
namespace {

using namespace quorvel_diagnostic::system_information_diagnostics_plugin;
using namespace std::string_literals;

// A complete set of facts from which the cases below change one field at a time. The memory is 16
// times 1073741824 bytes, and the second brand shows that just the first one reaches the record.
HostFacts typical() {
  HostFacts f;
  f.long_os_version = "Debian GNU/Linux 12 bookworm";
  f.kernel_release = "6.1.0-18-amd64";
  f.cpu_brands = {"Intel(R) Xeon(R) CPU @ 2.20GHz", "other"};
  f.physical_core_count = 8;
  f.total_memory = 17179869184ull;
  return f;
}

TEST(SystemInfo, FromFacts) {
  struct Case {
    const char* name;
    HostFacts facts;
    SystemInfo expected;
  };
  HostFacts padded = typical();
  padded.cpu_brands = {"  Intel(R)  Core(TM) i7 \t\n", "x"};
  HostFacts unicode_space = typical();
  // U+3000, U+00A0 and U+2003 at the ends have to go, while the U+00A0 inside the name has to
  // survive. Trimming ASCII blanks alone would fail this case.
  unicode_space.cpu_brands = {"\u3000\u00a0AMD Ryzen\u00a07\u2003"};
  HostFacts no_cpus = typical();
  no_cpus.cpu_brands.clear();
  HostFacts nul_kernel = typical();
  // The s suffix builds a std::string from the full literal. As a plain C string it would end at
  // the first NUL, and the cut would not be tested.
  nul_kernel.kernel_release = "6.1.0-18-amd64\0\0garbage"s;
  HostFacts empty_kernel = typical();
  // Nothing remains before the first NUL, so the kernel counts as unavailable and "abc" must not
  // appear.
  empty_kernel.kernel_release = "\0abc"s;
  HostFacts bad_kernel = typical();
  // The byte FF is taken as the lead of a four-byte sequence that runs past the end of the text,
  // so valid_utf8 refuses the release.
  bad_kernel.kernel_release = "6.1\xff";

  const std::vector<Case> cases = {
      {"typical",
       typical(),
       {"Debian GNU/Linux 12 bookworm", "6.1.0-18-amd64", "Intel(R) Xeon(R) CPU @ 2.20GHz", "8", "16.0 GiB"}},
      {"brand trimmed, inner spaces kept",
       padded,
       {"Debian GNU/Linux 12 bookworm", "6.1.0-18-amd64", "Intel(R)  Core(TM) i7", "8", "16.0 GiB"}},
      {"Unicode white space trimmed",
       unicode_space,
       {"Debian GNU/Linux 12 bookworm", "6.1.0-18-amd64", "AMD Ryzen\u00a07", "8", "16.0 GiB"}},
      {"no processors", no_cpus, {"Debian GNU/Linux 12 bookworm", "6.1.0-18-amd64", "not available", "8", "16.0 GiB"}},
      {"kernel cut at NUL",
       nul_kernel,
       {"Debian GNU/Linux 12 bookworm", "6.1.0-18-amd64", "Intel(R) Xeon(R) CPU @ 2.20GHz", "8", "16.0 GiB"}},
      {"kernel empty before NUL",
       empty_kernel,
       {"Debian GNU/Linux 12 bookworm", "not available", "Intel(R) Xeon(R) CPU @ 2.20GHz", "8", "16.0 GiB"}},
      {"kernel not UTF-8",
       bad_kernel,
       {"Debian GNU/Linux 12 bookworm", "not available", "Intel(R) Xeon(R) CPU @ 2.20GHz", "8", "16.0 GiB"}},
      {"every query failed",
       HostFacts{},
       {"not available", "not available", "not available", "not available", "0.0 GiB"}},
  };
  for (const Case& c : cases) EXPECT_EQ(system_info_from(c.facts), c.expected) << c.name;
}

TEST(SystemInfo, MemoryInGibWithOneDecimal) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // 1073741823 is one byte short of a GiB and rounds up to 1.0. Three TiB stay in GiB as 3072.0,
  // since no larger unit is used.
  const Case cases[] = {
      {17179869184ull, "16.0 GiB"}, {8589934592ull, "8.0 GiB"}, {1610612736ull, "1.5 GiB"},          {0, "0.0 GiB"},
      {16709431296ull, "15.6 GiB"}, {1073741823ull, "1.0 GiB"}, {1099511627776ull * 3, "3072.0 GiB"}};
  for (const Case& c : cases) EXPECT_EQ(format_memory(c.bytes), c.text) << c.bytes;
}

TEST(SystemInfo, DebugRenderingQuotesAndEscapesEveryValue) {
  EXPECT_EQ(system_info_from(HostFacts{}).debug_format(),
            "SystemInfo { os: \"not available\", kernel: \"not available\", cpu: \"not available\", "
            "core_count: \"not available\", memory: \"0.0 GiB\" }");
  // Filled in directly, without system_info_from, so that quotes, a backslash and a tab reach the
  // debug text unchanged and must be escaped there.
  SystemInfo odd{"A \"quoted\" os", "back\\slash", "tab\there", "4", "1.5 GiB"};
  EXPECT_EQ(odd.debug_format(),
            "SystemInfo { os: \"A \\\"quoted\\\" os\", kernel: \"back\\\\slash\", cpu: \"tab\\there\", "
            "core_count: \"4\", memory: \"1.5 GiB\" }");
  EXPECT_EQ(quorvel_utils::type_path<SystemInfo>(),
            "quorvel_diagnostic::system_information_diagnostics_plugin::SystemInfo");
}

TEST(HostSources, OsRelease) {
  // PRETTY_NAME, VERSION and ID are present to show that they are ignored; the result is joined
  // from the other three keys.
  EXPECT_EQ(long_os_version_from_os_release("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                                            "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
                                            "VERSION=\"12 (bookworm)\"\nVERSION_CODENAME=bookworm\nID=debian\n"),
            "Debian GNU/Linux 12 bookworm");
  // With neither version nor codename the name stands alone, with no trailing space.
  EXPECT_EQ(long_os_version_from_os_release("# comment\nNAME='Arch Linux'\nBUILD_ID=rolling\n"), "Arch Linux");
  EXPECT_EQ(long_os_version_from_os_release("NAME=\"Say \\\"hi\\\"\"\nVERSION_ID=1.2\n"), "Say \"hi\" 1.2");
  // An empty file still names the system, through the default for NAME.
  EXPECT_EQ(long_os_version_from_os_release(""), "Linux");
}

// Two packages, two cores each, two threads per core.
constexpr const char* kCpuinfo =
    "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t:  Intel(R) Xeon(R) CPU @ 2.20GHz \n"
    "physical id\t: 0\ncore id\t\t: 0\n\n"
    "processor\t: 1\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\nphysical id\t: 0\ncore id\t\t: 0\n\n"
    "processor\t: 2\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\nphysical id\t: 0\ncore id\t\t: 1\n\n"
    "processor\t: 3\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\nphysical id\t: 0\ncore id\t\t: 1\n\n"
    "processor\t: 4\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\nphysical id\t: 1\ncore id\t\t: 0\n\n"
    "processor\t: 5\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\nphysical id\t: 1\ncore id\t\t: 0\n\n"
    "processor\t: 6\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\nphysical id\t: 1\ncore id\t\t: 1\n\n"
    "processor\t: 7\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\nphysical id\t: 1\ncore id\t\t: 1\n";

TEST(HostSources, CpuinfoAndMeminfo) {
  const std::vector<std::string> brands = cpu_brands_from_cpuinfo(kCpuinfo);
  ASSERT_EQ(brands.size(), 8u);
  EXPECT_EQ(brands[0], " Intel(R) Xeon(R) CPU @ 2.20GHz ");  // trimmed later, with the record
  // The eight processors form the pairs (0,0), (0,1), (1,0) and (1,1), each seen twice, so four
  // cores remain.
  EXPECT_EQ(physical_cores_from_cpuinfo(kCpuinfo), 4u);
  // Without a topology (some ARM kernels) the count is unknown here.
  EXPECT_EQ(physical_cores_from_cpuinfo("processor\t: 0\nBogoMIPS\t: 50.00\n\nprocessor\t: 1\n"), std::nullopt);
  // A processor without a model name yields an empty brand, which differs from the empty list that
  // a file without processors gives.
  EXPECT_EQ(cpu_brands_from_cpuinfo("processor\t: 0\nBogoMIPS\t: 50.00\n"), std::vector<std::string>{""});
  EXPECT_TRUE(cpu_brands_from_cpuinfo("").empty());

  // The kB figure is multiplied by 1024, giving 16710184960 bytes.
  EXPECT_EQ(total_memory_from_meminfo("MemTotal:       16318540 kB\nMemFree:         1000 kB\n"), 16318540ull * 1024);
  EXPECT_EQ(total_memory_from_meminfo("MemFree: 1 kB\n"), 0u);
  // The unit is stripped first, then "lots" fails to parse and the total stays at 0.
  EXPECT_EQ(total_memory_from_meminfo("MemTotal: lots kB\n"), 0u);
}

TEST(SystemInfo, GatheredFromThisHostAndLoggedOnce) {
  quorvel_utils::testing::ScopedLogCapture capture;
  const SystemInfo info = gather_system_info();
  const auto records = capture->records();
  // Records are not filtered by target here, so a second line logged while gathering would fail
  // the test. The assertion also protects the reads of records[0] below.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, quorvel_utils::log::Level::Info);
  EXPECT_EQ(records[0].target, kLogTarget);
  EXPECT_EQ(records[0].message, info.debug_format());

  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  // The comparison stops at the first NUL of the array, the same point at which system_info_from
  // cuts the release.
  EXPECT_EQ(info.kernel, names.release);
  EXPECT_NE(info.memory, "0.0 GiB");
  EXPECT_NE(info.os, "not available");
}

}  // namespace
}  // namespace system_information_test_local
