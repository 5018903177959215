// Helpers for the SPIR-V writer's tests: translation and spirv-val runs.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shader/back/spv/writer.hpp"
#include "support.hpp"

// Takes WGSL source to SPIR-V and puts the words before the external spirv-val program. translate
// stops at the words and gives an empty vector on failure, while expect_valid_spirv goes on to
// spirv_val and fails the test if the program objects. Both parse, validate and write in that
// order, each step using the result of the one before. The environment declared here is handed to
// the child process.
extern char** environ;

namespace spv_test {

struct ValResult {
  bool ok = false;
  std::string output;
};

// Runs spirv-val for Vulkan 1.3 over the words, with a fixed argument list (no shell).
inline ValResult spirv_val(const std::vector<uint32_t>& words) {
  // mkstemp replaces the X's in place, so these must be writable arrays, and they hold the real
  // names afterwards.
  char mod_path[] = "/tmp/spv_test_XXXXXX";
  char log_path[] = "/tmp/spv_log_XXXXXX";
  int mfd = mkstemp(mod_path);
  int lfd = mkstemp(log_path);
  ValResult r;
  if (mfd < 0 || lfd < 0) {
    r.output = "cannot create temporary files";
    return r;
  }
  size_t n = words.size() * 4;
  const char* p = reinterpret_cast<const char*>(words.data());
  // write may take fewer bytes than asked, so the loop moves on by what was taken; three words
  // start as 12 bytes.
  while (n > 0) {
    ssize_t k = ::write(mfd, p, n);
    if (k <= 0) break;
    p += k;
    n -= size_t(k);
  }
  ::close(mfd);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Both output streams of the child go to the one log file, so messages from either end up in
  // r.output.
  posix_spawn_file_actions_adddup2(&fa, lfd, 1);
  posix_spawn_file_actions_adddup2(&fa, lfd, 2);
  std::string a0 = "spirv-val", a1 = "--target-env", a2 = "vulkan1.3", a3 = mod_path;
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "spirv-val", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  // The log is complete only once the child has ended; without a child there is nothing to wait
  // for.
  if (rc == 0) waitpid(pid, &status, 0);
  ::close(lfd);
  r.output = shader_test::read_file(log_path);
  if (rc != 0) r.output = "cannot run spirv-val";
  // A child ended by a signal counts as a failure, as does a nonzero exit status.
  r.ok = rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  ::unlink(mod_path);
  ::unlink(log_path);
  return r;
}

// Parses, validates and translates; fails the test on any error.
inline std::vector<uint32_t> translate(std::string_view src,
                                       const std::optional<shader::back::spv::PipelineOptions>& p = std::nullopt,
                                       const shader::back::spv::Options& o = {}) {
  auto parsed = shader::wgsl::parse(src);
  if (!parsed.is_ok()) {
    ADD_FAILURE() << shader_test::describe(parsed.error(), src);
    return {};
  }
  const auto& m = parsed.value();
  auto checked = shader::valid::validate(m, shader::valid::AllFlags, shader::valid::AllCapabilities);
  if (!checked.is_ok()) {
    ADD_FAILURE() << shader_test::describe(checked.error());
    return {};
  }
  const auto& info = checked.value();
  auto r = shader::back::spv::write(m, info, o, p);
  if (!r.is_ok()) {
    ADD_FAILURE() << "spv: " << r.error().message;
    return {};
  }
  return r.value();
}

// Parses, validates (every capability and subgroup operation, in the three stages) and
// translates, then runs spirv-val.
inline void expect_valid_spirv(std::string_view src) {
  constexpr uint8_t stages = shader::valid::StageVertex | shader::valid::StageFragment | shader::valid::StageCompute;
  auto m = shader_test::parse_ok(src);
  // HasFailure looks at the whole running test, so a failure from an earlier call in it ends this
  // one here too.
  if (::testing::Test::HasFailure()) return;
  auto vr = shader::valid::validate(m, shader::valid::AllFlags, shader::valid::AllCapabilities, stages,
                                    shader::valid::SubgroupAll);
  ASSERT_TRUE(vr.is_ok()) << shader_test::describe(vr.error());
  auto r = shader::back::spv::write(m, vr.value(), {});
  ASSERT_TRUE(r.is_ok()) << r.error().message;
  auto v = spirv_val(r.value());
  EXPECT_TRUE(v.ok) << v.output;
}

}  // namespace spv_test
