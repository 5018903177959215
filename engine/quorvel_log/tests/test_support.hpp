#pragma once
// Test helpers: a scenario run in a forked child (for process-wide state that is installed
// once and never removed) with its standard error stream captured; line splitting.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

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

struct ChildRun {
  int exit_code = -1;  // -1 when the child did not exit normally
  std::string err;     // what it wrote on the standard error stream

  std::vector<std::string> lines() const { return split_lines(err); }
};

// `body` returns the child's exit code.
inline ChildRun run_in_child(const std::function<int()>& body) {
  std::fflush(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 2);
    close(fds[1]);
    const int code = body();
    std::fflush(nullptr);
    _exit(code);
  }
  close(fds[1]);
  ChildRun run;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) != 0) {
    if (n > 0) run.err.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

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
