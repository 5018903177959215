#pragma once
// `SceneLoader`, the asset loader of scene files (".scn", ".scn.ron") into `DynamicScene`.
#include <string>
#include <variant>
#include <vector>

#include "notation/error.hpp"
#include "quorvel_asset/io/source.hpp"
#include "quorvel_asset/loader.hpp"
#include "quorvel_asset/meta.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_scene/dynamic_scene.hpp"
#include "quorvel_utils/result.hpp"

namespace quorvel_scene::scene_loader {

class SceneFileError {
 public:
  using Variant = std::variant<quorvel_asset::io::source::IoError, notation::Error>;
  static SceneFileError io(quorvel_asset::io::source::IoError error) { return SceneFileError(std::move(error)); }
  static SceneFileError parse(notation::Error error) { return SceneFileError(std::move(error)); }

  const Variant& variant() const { return v_; }
  // "Error while trying to read the scene file: ..." / "Could not parse RON: 3:14: ..."
  std::string display_format() const;
  // "Io(..)" / "ParseError(..)"
  std::string debug_format() const;

 private:
  explicit SceneFileError(Variant v) : v_(std::move(v)) {}
  Variant v_;
};

class SceneLoader {
 public:
  using Asset = DynamicScene;
  using Settings = quorvel_asset::meta::EmptySettings;

  // Shares the application's registry, which every load reads under its read lock.
  explicit SceneLoader(quorvel_ecs::reflect::AppTypeRegistry registry) : registry_(std::move(registry)) {}

  std::vector<std::string> extensions() const { return {"scn", "scn.ron"}; }
  quorvel_utils::Result<DynamicScene, SceneFileError> load(quorvel_asset::io::source::Reader& reader, const Settings&,
                                                           quorvel_asset::LoadContext& context) const;
  // The load without the asset server: the file's bytes to its scene.
  quorvel_utils::Result<DynamicScene, SceneFileError> load_bytes(const std::vector<std::uint8_t>& bytes) const;

 private:
  quorvel_ecs::reflect::AppTypeRegistry registry_;
};

}  // namespace quorvel_scene::scene_loader

namespace quorvel_scene {
using scene_loader::SceneFileError;
using scene_loader::SceneLoader;
}  // namespace quorvel_scene

QUORVEL_TYPE(quorvel_scene::scene_loader::SceneLoader);
QUORVEL_TYPE(quorvel_scene::scene_loader::SceneFileError);
