// Writes the show's choreography files, or with --check compares them with what it would write.
// Run from velmora/.
//   velmora-choreography           writes animations/New Animation.toml and master_timeline.json
//   velmora-choreography --check   exit 1 when either file differs
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "velmora/src/scene3d/animation_tool.hpp"
#include "velmora/tools/choreography.hpp"

namespace {

std::string read_file(std::string_view path, bool& ok) {
  std::ifstream in{std::string(path), std::ios::binary};
  std::ostringstream buf;
  buf << in.rdbuf();
  ok = static_cast<bool>(in);
  return std::move(buf).str();
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc > 1 && std::strcmp(argv[1], "--check") == 0;
  if (argc > 2 || (argc == 2 && !check)) {
    std::fprintf(stderr, "usage: velmora-choreography [--check]\n");
    return 2;
  }
  const auto texts = velmora_choreography::show_texts();
  if (!texts.error.empty()) {
    std::fprintf(stderr, "velmora-choreography: %s\n", texts.error.c_str());
    return 1;
  }
  int status = 0;
  for (const auto& [path, text] : {std::pair{velmora_choreography::kAnimationPath, &texts.animation},
                                   std::pair{velmora_choreography::kMasterTimelinePath, &texts.master_timeline}}) {
    if (check) {
      bool ok = false;
      const std::string have = read_file(path, ok);
      if (!ok || have != *text) {
        std::fprintf(stderr, "%.*s differs from what velmora-choreography writes\n", int(path.size()), path.data());
        status = 1;
      }
      continue;
    }
    const auto folder = std::filesystem::path(path).parent_path();
    std::error_code ec;
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    auto written = velmora::scene3d::animation_tool::write_file_atomically(std::string(path), *text);
    if (written.is_err()) {
      std::fprintf(stderr, "velmora-choreography: %s\n", written.error().message.c_str());
      return 1;
    }
    std::printf("wrote %.*s\n", int(path.size()), path.data());
  }
  return status;
}
