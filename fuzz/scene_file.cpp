// Reads arbitrary text as a scene file through the loader, over a registry of nested,
// entity-holding and self-nesting types.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_hierarchy/components/children.hpp"
#include "quorvel_hierarchy/components/parent.hpp"
#include "quorvel_scene/scene_file.hpp"
#include "quorvel_scene/scene_loader.hpp"
#include "quorvel_transform/components/transform.hpp"

namespace fz {
// Loads each input as a scene file through one shared SceneLoader, whose registry knows a plain
// struct, one that holds entities, one that nests itself, and the engine's transform and hierarchy
// components. loader() builds that setup on first use and keeps it for later inputs. A refused
// file has its error formatted both ways; an accepted one has its resources and components cloned
// and the clones printed.
struct Tag {
  int value = 0;
};
struct Link {
  quorvel_ecs::Entity target = quorvel_ecs::PLACEHOLDER;
  // Entity references appear directly, in a list and in an option, so a scene can carry them at
  // each of these places.
  std::vector<quorvel_ecs::Entity> list;
  std::optional<quorvel_ecs::Entity> maybe;
};
struct Tree {
  // A vector may be declared with its element type still incomplete, which lets Tree contain
  // itself and the text choose the depth.
  std::vector<Tree> kids;
  std::map<std::string, int> counts;
};
}  // namespace fz
QUORVEL_REFLECT(fz::Tag, value);
QUORVEL_REFLECT(fz::Link, target, list, maybe);
QUORVEL_REFLECT(fz::Tree, kids, counts);

namespace {
const quorvel_scene::SceneLoader& loader() {
  static const quorvel_scene::SceneLoader* l = [] {
    quorvel_ecs::reflect::AppTypeRegistry shared;
    {
      // The enclosing block ends r before shared goes to the SceneLoader, so write access is not
      // held while the loader is built.
      auto r = shared.write();
      r->register_type<fz::Tag>();
      r->register_type<fz::Link>();
      r->register_type<fz::Tree>();
      r->register_type<quorvel_transform::components::transform::Transform>();
      r->register_type<quorvel_hierarchy::components::children::Children>();
      r->register_type<quorvel_hierarchy::components::parent::Parent>();
      quorvel_scene::scene_file::register_file_readers(*r);
    }
    return new quorvel_scene::SceneLoader(shared);
  }();
  return *l;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto scene = loader().load_bytes(std::vector<std::uint8_t>(data, data + size));
  if (scene.is_err()) {
    (void)scene.error().display_format();
    (void)scene.error().debug_format();
    return 0;
  }
  // What was read prints and clones.
  for (const auto& value : scene.value().resources) (void)value->clone_value()->debug_format();
  for (const auto& entity : scene.value().entities) {
    for (const auto& value : entity.components) (void)value->clone_value()->debug_format();
  }
  return 0;
}
