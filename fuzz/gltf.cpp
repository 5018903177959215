// The glTF document reader and the glTF loader: any bytes, as GLB or JSON text, end in a
// document or an error; every buffer is loaded (files answered from the input itself) and
// every accessor read in each form, never reading out of bounds; then the whole load runs
// (meshes, materials, textures, skins, nodes, scene worlds, clips) to a `Gltf` or a loader
// error, over an asset server whose folder holds nothing.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "gltf/accessor.hpp"
#include "gltf/blake3.hpp"
#include "gltf/buffers.hpp"
#include "gltf/document.hpp"
#include "quorvel_animation/clip.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_asset/io/file.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_asset/server.hpp"
#include "quorvel_gltf/loader.hpp"
#include "quorvel_gltf/plugin.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_scene/scene.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"
#include "quorvel_utils/log.hpp"

namespace {

// One application for every input: the asset types a load creates handles of, registered once.
struct LoaderWorld {
  quorvel_app::App app;
  LoaderWorld() {
    quorvel_tasks::IoTaskPool::get_or_init([] {
      quorvel_tasks::TaskPoolBuilder builder;
      builder.num_threads = 2;
      return std::move(builder).build();
    });
    quorvel_asset::io::source::AssetSourceBuilders builders;
    builders.default_source =
        quorvel_asset::io::file::file_source_builder("/nonexistent-quorvel-fuzz", std::nullopt, false);
    app.insert_resource(std::move(builders));
    quorvel_asset::AssetPlugin assets;
    assets.watch_override = false;
    app.add_plugins(std::move(assets));
    quorvel_asset::init_asset<quorvel_scene::Scene>(app);
    quorvel_asset::init_asset<quorvel_animation::AnimationClip>(app);
    quorvel_asset::init_asset<quorvel_mesh::mesh::Mesh>(app);
    quorvel_asset::init_asset<quorvel_mesh::skinning::SkinnedMeshInverseBindposes>(app);
    quorvel_asset::init_asset<quorvel_image::image::Image>(app);
    app.add_plugins(quorvel_gltf::GltfPlugin{});
  }
};

void load(std::span<const std::uint8_t> input) {
  static LoaderWorld world;
  const auto& server = world.app.world().resource<quorvel_asset::AssetServer>();
  // Dependencies are only recorded: nothing beyond this input is loaded.
  quorvel_asset::LoadContext ctx(server, quorvel_asset::AssetPath::parse("models/fuzz.gltf"), false, false);
  quorvel_gltf::GltfLoader loader;
  quorvel_gltf::GltfLoaderSettings settings;
  settings.include_source = input.size() % 2 == 0;
  auto result = loader.load_bytes(input, settings, ctx);
  if (result.is_err()) {
    (void)result.error().display_format();
    (void)result.error().debug_format();
  }
}

void run(std::span<const std::uint8_t> input) {
  auto doc = gltf::parse(input);
  if (doc.is_err()) {
    (void)doc.error().display_format();
    (void)doc.error().debug_format();
    return;
  }
  // External files are the input's first bytes, so short and long buffers both occur.
  gltf::FileReader reader =
      [&](std::string_view path) -> quorvel_utils::Result<std::vector<std::uint8_t>, std::string> {
    if (path.size() % 3 == 0) return quorvel_utils::Err(std::string("missing"));
    const std::size_t n = std::min(input.size(), path.size() * 16);
    return std::vector<std::uint8_t>(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n));
  };
  auto buffers = gltf::load_buffers(*doc, reader);
  std::vector<gltf::Bytes> data;
  if (buffers.is_ok()) {
    data = std::move(buffers).value();
  } else {
    (void)buffers.error().display_format();
    // Reads must stay safe with fewer or shorter buffers than the document names.
    if (doc->blob) data.push_back(*doc->blob);
  }
  for (gltf::Index i = 0; i < doc->accessors.size(); ++i) {
    // Zero-filled accessors take the same road at any size; large ones only cost time.
    const gltf::Accessor& a = doc->accessors[i];
    if (!a.buffer_view && a.count * gltf::element_stride(a) > (std::uint64_t(1) << 20)) continue;
    auto f = gltf::read_f32(*doc, data, i);
    auto u = gltf::read_u32(*doc, data, i);
    auto p = gltf::read_packed(*doc, data, i);
    if (p.is_ok()) (void)gltf::blake3(*p);
    (void)f.is_ok();
    (void)u.is_ok();
  }
  for (const auto& image : doc->images) {
    if (!image.uri) continue;
    if (auto d = gltf::percent_decode(*image.uri); d.is_ok()) {
      if (auto uri = gltf::parse_data_uri(*d)) (void)gltf::decode_data_uri(*uri);
      (void)gltf::relative_file_path(*d);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The loader's warnings for hostile files would only slow the run.
  quorvel_utils::log::set_max_level(quorvel_utils::log::LevelFilter::Off);
  run(std::span<const std::uint8_t>(data, size));
  load(std::span<const std::uint8_t>(data, size));
  return 0;
}
