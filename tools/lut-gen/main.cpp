// lut-gen [--check] [ROOT]: writes the tonemapping and SMAA tables under ROOT (default: the
// current folder, meant to be the repository root). --check writes nothing and fails when a
// file in the tree differs from what the generator makes.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tables.hpp"

namespace {

bool same_as_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::vector<std::uint8_t> existing((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return existing == bytes;
}

}  // namespace

int main(int argc, char** argv) {
  bool check = false;
  std::filesystem::path root = ".";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--check") {
      check = true;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "usage: lut-gen [--check] [ROOT]\n");
      return 2;
    } else {
      root = arg;
    }
  }
  auto tables = lut_gen::generate_tables();
  if (tables.is_err()) {
    std::fprintf(stderr, "lut-gen: %s\n", tables.error().message.c_str());
    return 1;
  }
  int stale = 0;
  for (const lut_gen::TableFile& file : tables.value()) {
    const std::filesystem::path path = root / file.path;
    if (check) {
      if (!same_as_file(path, file.bytes)) {
        std::fprintf(stderr, "lut-gen: %s differs from the generated table\n", file.path.c_str());
        ++stale;
      }
      continue;
    }
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
    out.close();
    if (!out) {
      std::fprintf(stderr, "lut-gen: cannot write %s\n", path.string().c_str());
      return 1;
    }
    std::printf("%s: %zu bytes\n", file.path.c_str(), file.bytes.size());
  }
  return stale == 0 ? 0 : 1;
}
