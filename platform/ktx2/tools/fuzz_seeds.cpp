// Writes the seed files of fuzz/corpus/ktx2 with the tests' writer:
//   ktx2_fuzz_seeds <folder>
// Every seed stays under the fuzzer's 8 KiB input limit.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ktx2/tests/ktx2_writer.hpp"
#include "quorvel_utils/file.hpp"

namespace {

using ktx2_test::Bytes;
using ktx2_test::File;

// Builds a file description whose level data has the size the dimensions call for. A zero height,
// depth or layer count is stored as zero but counted as one when sizing, so 32x0x0 gives 32
// texels. The face count is multiplied in as it is and must be at least 1.
File texture(std::uint32_t w, std::uint32_t h, std::uint32_t d, std::uint32_t layers, std::uint32_t faces,
             std::uint32_t levels, std::uint32_t scheme, std::size_t texel_bytes = 8) {
  File f;
  f.width = w;
  f.height = h;
  f.depth = d;
  f.layers = layers;
  f.faces = faces;
  f.level_count = levels;
  f.scheme = scheme;
  f.levels.clear();
  // A level count of 0 still needs the data of one level, while the stored count stays 0.
  for (std::uint32_t l = 0; l < std::max<std::uint32_t>(levels, 1); ++l) {
    // Each dimension halves per level and stops at 1: 16x16 with five levels gives 256, 64, 16, 4
    // and 1 texels, times 8 bytes each by default.
    const std::size_t texels =
        std::size_t{std::max(w >> l, 1u)} * std::max(h >> l, 1u) * std::max(d >> l, 1u) * std::max(layers, 1u) * faces;
    f.levels.push_back(ktx2_test::pattern(texels * texel_bytes, l));
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ktx2_fuzz_seeds <folder>\n");
    return 2;
  }
  const auto none = ktx2::kSupercompressionNone;
  const auto zstd = ktx2::kSupercompressionZstandard;
  // The sizes are picked small because unsupercompressed data counts in full: cube_array holds 2x2
  // texels for 2 layers and 6 faces, which is 384 bytes in level 0 and 96 in level 1.
  std::vector<std::pair<std::string, File>> seeds = {
      {"rgba16f_2d.ktx2", texture(8, 8, 0, 0, 1, 1, none)},
      {"rgba16f_mips_zstd.ktx2", texture(16, 16, 0, 0, 1, 5, zstd)},
      {"cube_zstd.ktx2", texture(8, 8, 0, 0, 6, 4, zstd)},
      {"cube_array.ktx2", texture(2, 2, 0, 2, 6, 2, none)},
      {"array_layers_zstd.ktx2", texture(8, 8, 0, 3, 1, 2, zstd)},
      {"volume_zstd.ktx2", texture(8, 8, 8, 0, 1, 4, zstd)},
      {"line_level_count_0.ktx2", texture(32, 0, 0, 0, 1, 0, none)},
  };

  File kv = texture(4, 4, 0, 0, 1, 1, none);
  kv.key_values = {{"KTXorientation", Bytes{'r', 'd', 0}}, {"KTXwriter", Bytes{'q', 'u', 'o', 'r', 'v', 'e', 'l', 0}}};
  kv.sgd = Bytes(16, 0);
  // The description is copied into the list, so later changes to kv would not reach the seed. The
  // same goes for the two files below.
  seeds.push_back({"key_values.ktx2", kv});

  // vkFormat 0 with an ASTC 6x6 descriptor, a vendor block before it and an additional block after.
  File astc = texture(12, 12, 0, 0, 1, 1, zstd, 1);
  astc.vk_format = 0;
  astc.type_size = 1;
  ktx2_test::Basic block;
  block.color_model = 162;
  block.dimensions = {6, 6, 1, 1};
  block.bytes_planes[0] = 16;
  block.samples = {ktx2_test::Sample{0, 128, 0, 0, {}, 0, 0xFFFFFFFFu}};
  astc.dfd =
      ktx2_test::descriptor({ktx2_test::descriptor_block(0x1234, 3, 1, Bytes(8, 0)), ktx2_test::basic_block(block),
                             ktx2_test::descriptor_block(0, 0x6002, 0, Bytes(4, 0))});
  seeds.push_back({"dfd_astc_blocks_zstd.ktx2", astc});

  // UASTC-like descriptor without samples; BasisLZ scheme number with global data.
  File basis = texture(8, 8, 0, 0, 1, 1, none, 1);
  basis.vk_format = 0;
  // Set after texture() has built the levels; the level bytes stay the plain pattern and only the
  // scheme number and global data change.
  basis.scheme = ktx2::kSupercompressionBasisLz;
  ktx2_test::Basic etc1s;
  etc1s.color_model = 163;
  basis.dfd = ktx2_test::descriptor({ktx2_test::basic_block(etc1s)});
  basis.sgd = Bytes(40, 0x21);
  seeds.push_back({"basislz_scheme.ktx2", basis});

  const std::filesystem::path dir = argv[1];
  // A folder that already exists is no error, so the tool can be run again over an existing
  // corpus.
  std::filesystem::create_directories(dir);
  for (const auto& [name, file] : seeds) {
    const Bytes bytes = ktx2_test::write(file);
    // Checked on the finished bytes, after any supercompression. The run stops at the first seed
    // that is too large, and seeds written before it stay in the folder.
    if (bytes.size() > 8192) {
      std::fprintf(stderr, "ktx2_fuzz_seeds: %s is %zu bytes, over 8 KiB\n", name.c_str(), bytes.size());
      return 1;
    }
    // The view carries an explicit length because the file bytes contain zeros.
    auto written = quorvel_utils::replace_file(
        dir / name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (written.is_err()) {
      std::fprintf(stderr, "ktx2_fuzz_seeds: %s\n", written.error().message.c_str());
      return 1;
    }
  }
  return 0;
}
