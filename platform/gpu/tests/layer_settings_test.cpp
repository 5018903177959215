// The test main's layer log (scripts/test --gpu-sync) gives the layer the run's settings with a log
// of its own added, reading VK_LAYER_SETTINGS_PATH as the layer does: a file, or a folder holding
// vk_layer_settings.txt. Settings it cannot read are refused, never dropped: the layer would run
// without them and a test that fails under them would pass. Each case starts this binary listing
// its tests, which is as far as the test main needs to go.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace layer_settings_test_local {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ChildRun {
  int status = -1;
  std::string output;
  std::string settings;  // what the test main wrote for the layer
};

// This binary, listing its tests, with the layer log asked for in `dir` and `settings_path` (when
// not empty) as VK_LAYER_SETTINGS_PATH.
ChildRun list_tests_with(const fs::path& dir, const std::string& settings_path) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    if (v.starts_with("QUORVEL_LAYER_LOG_") || v.starts_with("VK_LAYER_SETTINGS_PATH=")) continue;
    env.emplace_back(v);
  }
  const fs::path logs = dir / "logs";
  fs::create_directory(logs);
  env.push_back("QUORVEL_LAYER_LOG_DIR=" + logs.string());
  if (!settings_path.empty()) env.push_back("VK_LAYER_SETTINGS_PATH=" + settings_path);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = fs::read_symlink("/proc/self/exe").string(), list = "--gtest_list_tests";
  char* argv[] = {exe.data(), list.data(), nullptr};
  const std::string output = (dir / "output").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  ChildRun run;
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "posix_spawn: " << spawned;
    return run;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.output = read_file(output);
  for (const auto& entry : fs::directory_iterator(logs))
    if (entry.path().filename().string().starts_with("vk_layer_settings-")) run.settings += read_file(entry.path());
  return run;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "layer-settings-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

constexpr const char* kSync =
    "khronos_validation.enables = VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT";
constexpr const char* kBestPractices = "khronos_validation.enables = VK_VALIDATION_FEATURE_ENABLE_BEST_PRACTICES_EXT";

TEST(TestMainLayerSettings, AreReadFromAFolderAsTheLayerDoesOrRefused) {
  enum class Given : uint8_t { Nothing, File, Folder, EmptyFolder, Missing };
  struct Case {
    const char* what;
    Given given;
    bool refused;
  };
  const Case cases[] = {
      {"no settings", Given::Nothing, false},
      {"a file", Given::File, false},
      {"a folder holding vk_layer_settings.txt", Given::Folder, false},
      {"a folder without vk_layer_settings.txt", Given::EmptyFolder, true},
      {"a file that is not there", Given::Missing, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const fs::path folder = dir.path() / "settings";
    fs::create_directory(folder);
    const fs::path file = c.given == Given::File ? dir.path() / "run settings.txt" : folder / "vk_layer_settings.txt";
    if (c.given == Given::File || c.given == Given::Folder)
      std::ofstream(file) << kSync << "\n" << kBestPractices;  // no newline at the end
    std::string given;
    if (c.given == Given::File) given = file.string();
    if (c.given == Given::Folder || c.given == Given::EmptyFolder) given = folder.string();
    if (c.given == Given::Missing) given = (dir.path() / "nowhere.txt").string();

    const ChildRun run = list_tests_with(dir.path(), given);
    if (c.refused) {
      EXPECT_NE(run.status, 0) << run.output;
      EXPECT_NE(run.output.find("VK_LAYER_SETTINGS_PATH names " + given), std::string::npos) << run.output;
      EXPECT_EQ(run.settings, "") << "settings were written without the run's";
      continue;
    }
    EXPECT_EQ(run.status, 0) << run.output;
    const bool kept = c.given != Given::Nothing;
    EXPECT_EQ(run.settings.find(std::string(kSync) + "\n"), kept ? 0 : std::string::npos) << run.settings;
    EXPECT_EQ(run.settings.find(std::string(kBestPractices) + "\n") != std::string::npos, kept) << run.settings;
    EXPECT_NE(run.settings.find("khronos_validation.log_filename = "), std::string::npos) << run.settings;
  }
}

}  // namespace
}  // namespace layer_settings_test_local
