#pragma once
// `GltfPlugin`: the glTF asset types, the components of glTF scene worlds for reflection, and
// the glTF loader (reserved in build, registered in finish with the device's compressed
// texture families). Needs `AssetPlugin` first.
#include <map>
#include <string>

#include "quorvel_app/plugin.hpp"
#include "quorvel_mesh/vertex.hpp"

namespace quorvel_gltf {

struct GltfPlugin final : quorvel_app::PluginBase<GltfPlugin> {
  // Application vertex attributes: a primitive attribute "_NAME" is read as the entry "NAME".
  std::map<std::string, quorvel_mesh::vertex::MeshVertexAttribute, std::less<>> named_vertex_attributes;

  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

}  // namespace quorvel_gltf

QUORVEL_TYPE(quorvel_gltf::GltfPlugin);
