// The display texts of the load errors that the load tests do not reach.
#include <gtest/gtest.h>

#include "quorvel_asset/server/error.hpp"

namespace quorvel_asset::server::error {
namespace {

TEST(ErrorTextTest, Texts) {
  struct Case {
    AssetLoadError error;
    std::string text;
  };
  const Case cases[] = {
      {MissingAssetLoaderForExtensionError{{"png", "ktx2"}},
       "no `AssetLoader` found for the following extensions: png, ktx2"},
      {MissingAssetLoaderForExtensionError{{"png"}}, "no `AssetLoader` found for the following extension: png"},
      {MissingAssetLoaderForExtensionError{{}}, "no `AssetLoader` found for file with no extension"},
      {AssetLoadError::MissingLabel{AssetPath::parse("a.gltf"), "Scene1", {}},
       "The file at 'a.gltf' does not contain the labeled asset 'Scene1'; it contains the following 0 assets: "},
      {AssetLoadError::MissingAssetLoader{},
       "Could not find an asset loader matching: Loader Name: None; Asset Type: None; Extension: None; Path: None;"},
      {MissingAssetSourceError{AssetSourceId::Default()}, "Asset Source 'AssetSourceId::Default' does not exist"},
      {MissingAssetSourceError{AssetSourceId::Name("net")}, "Asset Source 'AssetSourceId::Name(net)' does not exist"},
      {MissingProcessedAssetReaderError{AssetSourceId::Name("net")},
       "Asset Source 'AssetSourceId::Name(net)' does not have a processed AssetReader."},
      {AssetLoadError::AssetMetaReadError{}, "Encountered an error while reading asset metadata bytes"},
      {AssetLoadError::AssetLoaderPanic{AssetPath::parse("a.png"), "L"},
       "Failed to load asset 'a.png', asset loader 'L' panicked"},
      {AddAsyncError{std::make_shared<MessageError>("boom")},
       "An error occurred while resolving an asset added by `add_async`: boom"},
      {AssetLoadError::CannotLoadIgnoredAsset{AssetPath::parse("net://x/a.png")},
       "Asset 'net://x/a.png' is configured to be ignored. It cannot be loaded."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.display_format(), c.text);
  EXPECT_EQ(ReadAssetBytesError(ReadAssetBytesError::MissingAssetHash{}).display_format(),
            "The LoadContext for this read_asset_bytes call requires hash metadata, but it was not provided. This is "
            "likely an internal implementation error.");
}

}  // namespace
}  // namespace quorvel_asset::server::error
