// The KTX2 container reader and the Zstandard decoder: any bytes end in a read container or an
// error, never a crash, a hang, a read out of bounds or an allocation past the decoder's limit.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ktx2/reader.hpp"
#include "ktx2/zstd.hpp"

namespace {

// Small enough that a few hundred levels of highly compressible data stay quick.
constexpr std::size_t kMaxOutput = std::size_t{1} << 20;

void walk_descriptor(const ktx2::Reader& r) {
  auto blocks = r.descriptor_blocks();
  if (blocks.is_err()) {
    (void)blocks.error().display_format();
    return;
  }
  for (int i = 0; i < 4096; ++i) {
    auto block = blocks->next();
    if (block.is_err() || !*block) break;
    (void)(*block)->debug_format();
    if (!(*block)->is_basic()) continue;
    auto basic = ktx2::BasicDescriptor::parse(**block);
    if (basic.is_err()) continue;
    std::uint32_t sum = basic->color_model;
    for (const ktx2::SampleInformation& s : *basic) sum += s.bit_length + s.channel_type + s.lower + s.upper;
    (void)sum;
  }
  auto basic = r.basic_descriptor();
  if (basic.is_ok() && *basic) (void)(*basic)->debug_format();
}

void decompress_level(std::span<const std::uint8_t> stored, bool in_pieces) {
  auto decoder = ktx2::ZstdDecoder::open(stored, kMaxOutput);
  if (decoder.is_err()) {
    (void)decoder.error().display_format();
    return;
  }
  if (!in_pieces) {
    auto out = decoder->read_to_end();
    if (out.is_err()) (void)out.error().debug_format();
    return;
  }
  std::vector<std::uint8_t> piece(777);
  for (;;) {
    auto n = decoder->read(piece);
    if (n.is_err() || *n == 0) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto opened = ktx2::Reader::open(std::span<const std::uint8_t>(data, size));
  if (opened.is_err()) {
    (void)opened.error().debug_format();
    return 0;
  }
  const ktx2::Reader& r = *opened;
  (void)ktx2::supercompression_scheme_name(r.header().supercompression_scheme);
  walk_descriptor(r);
  auto kvs = r.key_values();
  if (kvs.is_ok()) {
    for (const ktx2::KeyValue& kv : *kvs) (void)kv.debug_format();
  }
  (void)r.supercompression_global_data();
  // Every level goes through the decoder whatever the scheme says, so mutated frames reach it.
  const bool in_pieces = (r.header().type_size & 1) != 0;
  for (std::size_t level = 0; level < r.levels().size() && level < 64; ++level) {
    decompress_level(r.level_data(level), in_pieces);
  }
  return 0;
}
