#pragma once
// The registry of the in-memory source "embedded": one tree shared by the source's readers.
#include <memory>
#include <string_view>

#include "quorvel_asset/io/memory.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_asset::io::embedded {

inline constexpr std::string_view kEmbeddedSourceName = "embedded";
inline constexpr std::string_view kEmbeddedWatchWarning =
    "Consider enabling the watching of embedded assets when it is built in.";

struct EmbeddedAssetRegistry {
  memory::MemoryDir dir;

  // Readers over `dir` (each factory call one more reference to the same tree), no writers,
  // no watchers, and the processed watch warning.
  source::AssetSourceBuilder source_builder() const {
    source::AssetSourceBuilder builder;
    builder.reader = [dir = dir] { return std::unique_ptr<source::AssetReader>(new memory::MemoryAssetReader(dir)); };
    builder.processed_reader = builder.reader;
    builder.processed_watch_warning = kEmbeddedWatchWarning;
    return builder;
  }
};

}  // namespace quorvel_asset::io::embedded

QUORVEL_TYPE(quorvel_asset::io::embedded::EmbeddedAssetRegistry);
