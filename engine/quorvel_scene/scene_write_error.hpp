/*
 * Gathers the reasons a copy can fail into one value: small structs that carry a type's name or an
 * asset's id, held by the variant in `SceneWriteError`. The scene classes are only declared, since
 * here they serve just as parameters of `AssetId`.
 */
#pragma once
// Why a copy of a scene into a world stopped.
#include <string>
#include <variant>

#include "quorvel_asset/id.hpp"

namespace quorvel_scene::scene {
class Scene;
}
namespace quorvel_scene::dynamic_scene {
class DynamicScene;
}

namespace quorvel_scene::scene_write_error {

struct UnregisteredComponent {
  std::string type_path;
};
struct UnregisteredResource {
  std::string type_path;
};
struct UnregisteredType {
  std::string std_type_name;
};
struct UnregisteredButReflectedType {
  std::string type_path;
};
struct NoRepresentedType {
  std::string type_path;
};
struct NonExistentScene {
  quorvel_asset::AssetId<dynamic_scene::DynamicScene> id;
};
struct NonExistentRealScene {
  quorvel_asset::AssetId<scene::Scene> id;
};

class SceneWriteError {
 public:
  using Variant = std::variant<UnregisteredComponent, UnregisteredResource, UnregisteredType,
                               UnregisteredButReflectedType, NoRepresentedType, NonExistentScene, NonExistentRealScene>;
  // Not `explicit`, so a function returning this error can hand back `NoRepresentedType{path}`
  // directly. `V` must convert to `Variant`.
  template <class V>
  SceneWriteError(V v) : v_(std::move(v)) {}
  const Variant& variant() const { return v_; }
  std::string display_format() const;
  std::string debug_format() const;

 private:
  Variant v_;
};

}  // namespace quorvel_scene::scene_write_error

namespace quorvel_scene {
using scene_write_error::SceneWriteError;
}
