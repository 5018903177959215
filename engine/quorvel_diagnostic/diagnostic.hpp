#pragma once
// The store of the application's measured diagnostics; it starts empty.
#include <map>
#include <string>

#include "quorvel_utils/type_path.hpp"

namespace quorvel_diagnostic::diagnostic {

struct DiagnosticsStore {
  // Entries by diagnostic path; filled by the diagnostics that later parts add.
  std::map<std::string, double> diagnostics;
};

}  // namespace quorvel_diagnostic::diagnostic

QUORVEL_TYPE(quorvel_diagnostic::diagnostic::DiagnosticsStore);
