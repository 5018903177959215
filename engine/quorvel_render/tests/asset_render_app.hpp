#pragma once
// What every offscreen render test application starts from: assets read from a fresh temporary
// folder, the render plugin on the tests' one device, a frame count and a time.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/io/file.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_render/tests/render_app_util.hpp"
#include "quorvel_time/time.hpp"

namespace render_test {

// Returns the asset folder, which the caller removes.
inline std::filesystem::path add_asset_render_basics(quorvel_app::App& app, const std::string& folder_prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (folder_prefix + "_XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no temporary folder";
  std::filesystem::path root = pattern;
  init_pools();
  init_io_pool();
  quorvel_asset::io::source::AssetSourceBuilders builders;
  builders.default_source = quorvel_asset::io::file::file_source_builder(root.string(), std::nullopt, true);
  app.insert_resource(std::move(builders));
  app.add_plugins(quorvel_asset::AssetPlugin{});
  app.add_plugins(provided_render_plugin());
  app.add_plugins(quorvel_core::FrameCountPlugin{});
  app.init_resource<quorvel_time::Time<>>();
  return root;
}

}  // namespace render_test
