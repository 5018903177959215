// Prints the embedded shader's text, which the test compares with the file.
#include <cstdio>
#include <string_view>

namespace game {
extern const std::string_view FLAT_WGSL;  // quorvel_embed
}

int main() {
  std::fwrite(game::FLAT_WGSL.data(), 1, game::FLAT_WGSL.size(), stdout);
  return 0;
}
