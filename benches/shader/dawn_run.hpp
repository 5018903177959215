// Dawn's module creation of a WGSL text, timed by dawn_module.mjs in a node process of its own
// (the `webgpu` npm package in build-tools/, from scripts/install-deps).
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

extern char** environ;

namespace shader_bench {

// Dawn's least time over `runs` creations after `warmups`, in ms, or a negative value with
// `why` set; `what` names the text in the message when Dawn refuses it.
inline double dawn_least_ms(const std::string& src, int runs, int warmups, const char* what, std::string& why) {
  char text_path[] = "/tmp/shader_bench_XXXXXX";
  char out_path[] = "/tmp/shader_bench_out_XXXXXX";
  const int tfd = mkstemp(text_path);
  const int ofd = mkstemp(out_path);
  if (tfd < 0 || ofd < 0) {
    why = "cannot create temporary files";
    return -1;
  }
  const ssize_t written = ::write(tfd, src.data(), src.size());
  ::close(tfd);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, ofd, 1);
  std::string a0 = "node", a1 = std::string(SHADER_BENCH_DIR) + "/dawn_module.mjs", a2 = text_path,
              a3 = std::to_string(runs), a4 = std::to_string(warmups);
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
  pid_t pid = 0;
  const int rc = written == ssize_t(src.size()) ? posix_spawnp(&pid, "node", &fa, nullptr, argv, environ) : -1;
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  if (rc == 0) waitpid(pid, &status, 0);
  ::close(ofd);
  std::ifstream in(out_path);
  std::stringstream answer;
  answer << in.rdbuf();
  ::unlink(text_path);
  ::unlink(out_path);
  const std::string a = answer.str();
  const size_t k = a.find("\"min_ms\":");
  if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || k == std::string::npos) {
    why = "Dawn did not run (node, and webgpu in build-tools/ from scripts/install-deps)";
    return -1;
  }
  if (a.find("\"ok\":true") == std::string::npos) {
    why = std::string("Dawn refuses the ") + what;
    return -1;
  }
  return std::stod(a.substr(k + 9));
}

}  // namespace shader_bench
