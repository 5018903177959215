#pragma once
// Test helpers: scenarios run in a forked child (the logging pipeline is installed once and
// never removed), and the lines of what the child wrote.
#include <string>
#include <vector>

#include "quorvel_utils/testing.hpp"

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

using quorvel_utils::testing::ChildRun;
using quorvel_utils::testing::run_in_child;

inline std::vector<std::string> lines(const ChildRun& run) { return split_lines(run.err); }

// The line without its leading "YYYY-MM-DDTHH:MM:SS.ffffffZ " (ANSI codes around it
// allowed); "<no timestamp> " + line when it does not start with one.
inline std::string without_timestamp(const std::string& line) {
  static constexpr char mask[] = "dddd-dd-ddTdd:dd:dd.ddddddZ";
  std::size_t at = line.rfind("\x1b[2m", 0) == 0 ? 4 : 0;
  bool ok = line.size() >= at + sizeof mask - 1;
  for (std::size_t i = 0; ok && i + 1 < sizeof mask; ++i) {
    const char c = line[at + i];
    ok = mask[i] == 'd' ? (c >= '0' && c <= '9') : c == mask[i];
  }
  if (!ok) return "<no timestamp> " + line;
  at += sizeof mask - 1;
  if (line.compare(at, 4, "\x1b[0m") == 0) at += 4;
  return line.substr(at + 1);
}
