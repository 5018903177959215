#pragma once
// `GltfLoader`: glTF 2.0 files (".gltf" JSON, ".glb" binary) into one `Gltf` asset whose
// meshes, materials, images, skins, nodes, scenes and clips are labelled sub-assets.
//
//   Handle<Scene> scene = server.load<Scene>("velmora/morvek.gltf#Scene0");
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gltf/bytes.hpp"
#include "gltf/document.hpp"
#include "notation/reader.hpp"
#include "quorvel_asset/io/source.hpp"
#include "quorvel_asset/loader.hpp"
#include "quorvel_asset/meta.hpp"
#include "quorvel_asset/render_asset.hpp"
#include "quorvel_gltf/error.hpp"
#include "quorvel_gltf/quorvel_gltf.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_mesh/vertex.hpp"
#include "quorvel_utils/result.hpp"

namespace quorvel_gltf::loader {

using quorvel_asset::RenderAssetUsages;

struct GltfLoaderSettings {
  RenderAssetUsages load_meshes = RenderAssetUsages::all();
  RenderAssetUsages load_materials = RenderAssetUsages::all();
  bool load_cameras = true;
  bool load_lights = true;
  bool include_source = false;

  static notation::Result<GltfLoaderSettings> read_settings(notation::Reader& reader);
  void write_settings(quorvel_asset::meta::MetaWriter& writer) const;
  bool operator==(const GltfLoaderSettings&) const = default;
};

class GltfLoader {
 public:
  using Asset = Gltf;
  using Settings = GltfLoaderSettings;

  quorvel_image::image::CompressedImageFormats supported_compressed_formats;
  // Application attributes: a primitive attribute "_NAME" is read as the entry under "NAME".
  std::map<std::string, quorvel_mesh::vertex::MeshVertexAttribute, std::less<>> extra_vertex_attributes;

  std::vector<std::string> extensions() const { return {"gltf", "glb"}; }
  quorvel_utils::Result<Gltf, GltfError> load(quorvel_asset::io::source::Reader& reader, const Settings& settings,
                                              quorvel_asset::LoadContext& context) const;
  // The load routine over the file's bytes. Over bytes the caller keeps, the binary chunk is
  // copied once; over `gltf::Bytes` the document and the buffers point into the file itself.
  quorvel_utils::Result<Gltf, GltfError> load_bytes(std::span<const std::uint8_t> bytes, const Settings& settings,
                                                    quorvel_asset::LoadContext& context) const;
  quorvel_utils::Result<Gltf, GltfError> load_bytes(const gltf::Bytes& file, const Settings& settings,
                                                    quorvel_asset::LoadContext& context) const;

 private:
  quorvel_utils::Result<Gltf, GltfError> load_document(gltf::Result<gltf::Document> parsed, const Settings& settings,
                                                       quorvel_asset::LoadContext& context) const;
};

}  // namespace quorvel_gltf::loader

QUORVEL_TYPE(quorvel_gltf::loader::GltfLoaderSettings);
QUORVEL_TYPE(quorvel_gltf::loader::GltfLoader);

namespace quorvel_gltf {
using loader::GltfLoader;
using loader::GltfLoaderSettings;
}  // namespace quorvel_gltf
