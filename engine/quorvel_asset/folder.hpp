#pragma once
// `LoadedFolder`: the result of a folder load, one strong handle per file the walk loaded.
#include <vector>

#include "quorvel_asset/handle.hpp"

namespace quorvel_asset::folder {

struct LoadedFolder {
  std::vector<handle::UntypedHandle> handles;
};

}  // namespace quorvel_asset::folder

QUORVEL_TYPE(quorvel_asset::folder::LoadedFolder);

namespace quorvel_asset {
using folder::LoadedFolder;
}  // namespace quorvel_asset
