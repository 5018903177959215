// Writes the show's choreography files, or with --check compares them with what it would write.
// Run from velmora/.
//   velmora-choreography           writes animations/New Animation.toml and master_timeline.json
//   velmora-choreography --check   exit 1 when either file differs
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "quorvel_utils/file.hpp"
#include "velmora/src/scene3d/animation_tool.hpp"
#include "velmora/src/scene3d/master_timeline.hpp"
#include "velmora/tools/choreography.hpp"

// Exits with 2 on a bad command line, 1 on a failure or a mismatch, and 0 otherwise.
int main(int argc, char** argv) {
  const bool check = argc > 1 && std::strcmp(argv[1], "--check") == 0;
  if (argc > 2 || (argc == 2 && !check)) {
    std::fprintf(stderr, "usage: velmora-choreography [--check]\n");
    return 2;
  }
  // Both texts are built in memory before any file is touched, so a refusal by either writer
  // leaves the files on disk as they were.
  const auto texts = velmora_choreography::show_texts();
  if (!texts.error.empty()) {
    std::fprintf(stderr, "velmora-choreography: %s\n", texts.error.c_str());
    return 1;
  }
  int status = 0;
  namespace at = velmora::scene3d::animation_tool;
  // Borrows its text from texts, which must outlive the loop; limit is used only by the --check
  // read.
  struct File {
    std::string_view path;
    const std::string* text;
    std::uint64_t limit;
  };
  for (const auto& [path, text, limit] :
       {File{velmora_choreography::kAnimationPath, &texts.animation, at::kAnimationFileLimit},
        File{velmora_choreography::kMasterTimelinePath, &texts.master_timeline,
             velmora::scene3d::master_timeline::kMasterTimelineFileLimit}}) {
    // A failed read or a mismatch sets status and moves on, so one run reports on both files.
    if (check) {
      const auto have = at::read_text_file(std::string(path), limit);
      if (have.is_err()) {
        std::fprintf(stderr, "velmora-choreography: %s\n", have.error().message.c_str());
        status = 1;
      } else if (have.value() != *text) {
        std::fprintf(stderr, "%.*s differs from what velmora-choreography writes\n", int(path.size()), path.data());
        status = 1;
      }
      continue;
    }
    // For "master_timeline.json" the parent path is empty, so there is no folder to create; for
    // the animation it is "animations".
    const auto folder = std::filesystem::path(path).parent_path();
    std::error_code ec;
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    auto written = quorvel_utils::replace_file(std::string(path), *text);
    if (written.is_err()) {
      std::fprintf(stderr, "velmora-choreography: %s\n", written.error().message.c_str());
      // Stops at the first failed write: if the animation fails, the timeline is not attempted; if
      // the timeline fails, the new animation stays in place.
      return 1;
    }
    std::printf("wrote %.*s\n", int(path.size()), path.data());
  }
  return status;
}
