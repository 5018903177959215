// lut-gen [--check] [ROOT]: writes the tonemapping and SMAA tables under ROOT (default: the
// current folder, meant to be the repository root). --check writes nothing and fails when a
// file in the tree is missing or holds other texels or metadata than the generator makes.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ktx2/reader.hpp"
#include "ktx2/zstd.hpp"
#include "quorvel_utils/file.hpp"
#include "tables.hpp"

namespace {

// The tables are a few hundred KiB at most.
constexpr std::uint64_t kTableLimit = std::uint64_t{16} << 20;

// The table in the tree, nothing when it is missing; another failure is reported in `error`.
std::optional<std::vector<std::uint8_t>> read_table(const std::filesystem::path& path, std::string& error) {
  auto bytes = quorvel_utils::read_file(path, kTableLimit);
  if (bytes.is_err()) {
    if (bytes.error().kind != quorvel_utils::FileError::Kind::Io || bytes.error().code != ENOENT)
      error = bytes.error().message;
    return std::nullopt;
  }
  return std::vector<std::uint8_t>(bytes.value().begin(), bytes.value().end());
}

// Same header, descriptor, key/value data and texels: only the compressed bytes may differ
// (another libzstd release compresses differently).
bool same_texels(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  auto ra = ktx2::Reader::open(a);
  auto rb = ktx2::Reader::open(b);
  if (ra.is_err() || rb.is_err()) return false;
  const ktx2::Header &ha = ra.value().header(), &hb = rb.value().header();
  if (ha.vk_format != hb.vk_format || ha.type_size != hb.type_size || ha.pixel_width != hb.pixel_width ||
      ha.pixel_height != hb.pixel_height || ha.pixel_depth != hb.pixel_depth || ha.layer_count != hb.layer_count ||
      ha.face_count != hb.face_count || ha.level_count != hb.level_count ||
      ha.supercompression_scheme != hb.supercompression_scheme) {
    return false;
  }
  const auto same = [](std::span<const std::uint8_t> x, std::span<const std::uint8_t> y) {
    return std::equal(x.begin(), x.end(), y.begin(), y.end());
  };
  if (!same(ra.value().data_format_descriptor(), rb.value().data_format_descriptor())) return false;
  auto kva = ra.value().key_values();
  auto kvb = rb.value().key_values();
  if (kva.is_err() || kvb.is_err() || kva.value().size() != kvb.value().size()) return false;
  for (std::size_t i = 0; i < kva.value().size(); ++i) {
    if (kva.value()[i].key != kvb.value()[i].key || !same(kva.value()[i].value, kvb.value()[i].value)) return false;
  }
  if (ra.value().levels().size() != rb.value().levels().size()) return false;
  for (std::size_t l = 0; l < ra.value().levels().size(); ++l) {
    auto la = ktx2::zstd_decompress(ra.value().level_data(l));
    auto lb = ktx2::zstd_decompress(rb.value().level_data(l));
    if (la.is_err() || lb.is_err() || la.value() != lb.value()) return false;
  }
  return true;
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
      std::string error;
      const auto existing = read_table(path, error);
      if (!error.empty()) {
        std::fprintf(stderr, "lut-gen: %s\n", error.c_str());
        ++stale;
      } else if (!existing) {
        std::fprintf(stderr, "lut-gen: %s is missing\n", file.path.c_str());
        ++stale;
      } else if (*existing != file.bytes) {
        if (same_texels(*existing, file.bytes)) {
          std::printf("%s: the same table, compressed differently\n", file.path.c_str());
        } else {
          std::fprintf(stderr, "lut-gen: %s differs from the generated table\n", file.path.c_str());
          ++stale;
        }
      }
      continue;
    }
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    auto written = quorvel_utils::replace_file(
        path, std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()));
    if (written.is_err()) {
      std::fprintf(stderr, "lut-gen: cannot write %s\n", written.error().message.c_str());
      return 1;
    }
    std::printf("%s: %zu bytes\n", file.path.c_str(), file.bytes.size());
  }
  return stale == 0 ? 0 : 1;
}
