// The log filter directives (QUORVEL_LOG and the log plugin's filter setting): strict and lenient
// parses of any text end in a filter or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel_log/filter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto strict = quorvel_log::filter::EnvFilter::parse_strict(text);
  std::vector<std::string> ignored;
  auto lenient = quorvel_log::filter::EnvFilter::parse_lenient(text, ignored);
  // Matching walks every directive's target against the name.
  (void)lenient.enabled(quorvel_log::filter::Level::Info, text);
  (void)lenient.max_level();
  if (strict.is_err()) (void)strict.error().debug_format();
  return 0;
}
