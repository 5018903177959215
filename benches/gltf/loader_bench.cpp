// The glTF loader end to end: the show's astronaut (meshes, materials, clips), and a generated
// 50 MB GLB of many primitives with embedded PNG textures, with the time of each step
// (document, accessors, whole load; mesh building and images are the rest) as counters.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gltf/accessor.hpp"
#include "gltf/document.hpp"
#include "quorvel_animation/clip.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_asset/io/file.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_asset/server.hpp"
#include "quorvel_gltf/loader.hpp"
#include "quorvel_gltf/plugin.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_image/image_texture_conversion.hpp"
#include "quorvel_scene/scene.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"
#include "quorvel_utils/log.hpp"

namespace {

namespace fs = std::filesystem;

const bool kLoaderHeapTuned = [] {
  // Tested for presence only, whatever the value. This runs during static initialisation, before
  // any benchmark allocates its data.
  if (std::getenv("QUORVEL_BENCH_FRESH_PAGES")) return false;
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return true;
}();

// The show's asset folder, found from the working folder upwards or from the source path.
fs::path show_assets() {
  // Starts at the working folder and goes up one parent at a time until the glTF file is found.
  for (fs::path dir = fs::current_path(); !dir.empty(); dir = dir.parent_path()) {
    if (fs::exists(dir / "velmora/assets/morvek.gltf")) return dir / "velmora/assets";
    // A root folder is its own parent, so without this check the loop would never end there.
    if (dir == dir.parent_path()) break;
  }
  // The fallback is not checked for existence. If the compiler was given a relative source path,
  // it is resolved against the working folder.
  return fs::absolute(fs::path(__FILE__).parent_path() / "../../velmora/assets");
}

// The app that the loader benchmarks run in. The constructor sets the task pool and the asset
// source before it adds AssetPlugin, then registers the asset types, and adds GltfPlugin last;
// keep that order when adding to it.
struct BenchWorld {
  quorvel_app::App app;
  BenchWorld() {
    quorvel_utils::log::set_max_level(quorvel_utils::log::LevelFilter::Error);
    // Eight threads whatever the machine's core count, so the parallel part of a load depends on
    // this number as well as on the hardware.
    quorvel_tasks::IoTaskPool::get_or_init([] {
      quorvel_tasks::TaskPoolBuilder builder;
      builder.num_threads = 8;
      return std::move(builder).build();
    });
    quorvel_asset::io::source::AssetSourceBuilders builders;
    // Asset paths are relative to this folder, which is why the benchmark below can name its file
    // simply morvek.gltf.
    builders.default_source = quorvel_asset::io::file::file_source_builder(show_assets().string(), std::nullopt, false);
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
  const quorvel_asset::AssetServer& server() { return app.world().resource<quorvel_asset::AssetServer>(); }
};

// One world for both benchmarks, built by whichever runs first. Each calls this before its loop,
// so the setup is not timed.
BenchWorld& bench_world() {
  static BenchWorld w;
  return w;
}

// A file that cannot be opened gives an empty vector, not an error; the failure then shows up when
// the loader is given no bytes.
std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Appends the value in the host's byte order, which has to be little-endian for a GLB.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(&v);
  out.insert(out.end(), b, b + 4);
}

// Meshes of 1024 vertices (position, normal, uv interleaved) and 1536 u16 indices each, until
// about 50 MB, plus 16 embedded 256x256 PNG textures on 16 materials.
const std::vector<std::uint8_t>& many_primitives_glb() {
  // The binary chunk holds each mesh's vertices followed by its indices, then the PNGs. The JSON
  // lists are built in the same loops as the bytes, so view and accessor numbers follow the order
  // of appending. Built once, then shared.
  static const std::vector<std::uint8_t> file = [] {
    constexpr std::uint32_t kVerts = 1024, kIndices = 1536, kTextures = 16;
    constexpr std::uint32_t kVertexBytes = kVerts * 32, kIndexBytes = kIndices * 2;
    // A mesh takes 32,768 + 3,072 = 35,840 bytes, so 52,428,800 / 35,840 gives 1462 meshes,
    // rounded down. The PNGs come on top of that.
    const std::uint32_t meshes = (50u << 20) / (kVertexBytes + kIndexBytes);
    std::vector<std::uint8_t> bin;
    std::vector<float> verts(kVerts * 8);
    for (std::uint32_t v = 0; v < kVerts; ++v) {
      // The vertices form a flat 32 by 32 grid: vertex 33 is at (1, 1). Coordinates run from 0 to
      // 31, which the accessors' max repeats, and dividing by 31 brings the uvs to 0 to 1.
      const float x = float(v % 32), y = float(v / 32);
      const float row[8] = {x, y, 0.0f, 0.0f, 0.0f, 1.0f, x / 31.0f, y / 31.0f};
      std::memcpy(&verts[v * 8], row, sizeof row);
    }
    std::vector<std::uint16_t> idx(kIndices);
    // 7 and 1024 share no factor, so the first 1024 indices visit every vertex once in a scattered
    // order, and the remaining 512 repeat the start. Index 147 is 1029 % 1024 = 5.
    for (std::uint32_t i = 0; i < kIndices; ++i) idx[i] = std::uint16_t((i * 7) % kVerts);
    std::string views, accessors, mesh_json;
    std::size_t view = 0;
    for (std::uint32_t m = 0; m < meshes; ++m) {
      // Taken before the append, so it is where this mesh begins. Mesh sizes are multiples of 4,
      // which keeps the floats aligned.
      const std::size_t at = bin.size();
      bin.insert(bin.end(), reinterpret_cast<const std::uint8_t*>(verts.data()),
                 reinterpret_cast<const std::uint8_t*>(verts.data()) + kVertexBytes);
      bin.insert(bin.end(), reinterpret_cast<const std::uint8_t*>(idx.data()),
                 reinterpret_cast<const std::uint8_t*>(idx.data()) + kIndexBytes);
      if (m) views += ",";
      views += R"({"buffer":0,"byteOffset":)" + std::to_string(at) + R"(,"byteLength":)" +
               std::to_string(kVertexBytes) + R"(,"byteStride":32},{"buffer":0,"byteOffset":)" +
               std::to_string(at + kVertexBytes) + R"(,"byteLength":)" + std::to_string(kIndexBytes) + "}";
      // Four accessors per mesh, in the order position, normal, uv, indices: mesh 2 has 8 to 11.
      const std::size_t a = 4 * m;
      if (m) accessors += ",";
      // The first three accessors share the interleaved view and differ by byteOffset; the fourth
      // uses the view after it. Counts and bounds are literals and must follow kVerts, kIndices
      // and the grid.
      accessors += R"({"bufferView":)" + std::to_string(view) +
                   R"(,"componentType":5126,"count":1024,"type":"VEC3","min":[0,0,0],"max":[31,31,0]},)"
                   R"({"bufferView":)" +
                   std::to_string(view) +
                   R"(,"byteOffset":12,"componentType":5126,"count":1024,"type":"VEC3"},)"
                   R"({"bufferView":)" +
                   std::to_string(view) +
                   R"(,"byteOffset":24,"componentType":5126,"count":1024,"type":"VEC2"},)"
                   R"({"bufferView":)" +
                   std::to_string(view + 1) + R"(,"componentType":5123,"count":1536,"type":"SCALAR"})";
      // After the loop this stands at 2924, the number of the first image's view.
      view += 2;
      if (m) mesh_json += ",";
      mesh_json += R"({"primitives":[{"attributes":{"POSITION":)" + std::to_string(a) + R"(,"NORMAL":)" +
                   std::to_string(a + 1) + R"(,"TEXCOORD_0":)" + std::to_string(a + 2) + R"(},"indices":)" +
                   std::to_string(a + 3) + R"(,"material":)" + std::to_string(m % kTextures) + "}]}";
    }
    std::string images, textures, materials;
    std::vector<std::uint8_t> rgba(256 * 256 * 4);
    for (std::uint32_t t = 0; t < kTextures; ++t) {
      // The factor t + 3 makes each texture different, and the shifted part changes every 512
      // bytes, half a row. For texture 0, byte 512 is (1536 ^ 1) cut to 8 bits, which is 1.
      for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = std::uint8_t((i * (t + 3)) ^ (i >> 9));
      const std::vector<std::uint8_t> png = quorvel_image::image::encode_png_rgba8(256, 256, rgba).unwrap();
      while (bin.size() % 4) bin.push_back(0);
      // PNG sizes vary, so the offset is taken after the padding and is a multiple of 4.
      const std::size_t at = bin.size();
      bin.insert(bin.end(), png.begin(), png.end());
      // The comma is unconditional because the mesh views already stand before it.
      views +=
          R"(,{"buffer":0,"byteOffset":)" + std::to_string(at) + R"(,"byteLength":)" + std::to_string(png.size()) + "}";
      if (t) {
        images += ",";
        textures += ",";
        materials += ",";
      }
      images += R"({"bufferView":)" + std::to_string(view++) + R"(,"mimeType":"image/png"})";
      textures += R"({"source":)" + std::to_string(t) + "}";
      materials += R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":)" + std::to_string(t) + "}}}";
    }
    // The only node uses mesh 0; the other meshes are listed in the document without a node.
    // byteLength is taken before the final padding, so the chunk may be up to 3 bytes longer than
    // the buffer, which GLB allows.
    std::string json =
        R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],"buffers":[{"byteLength":)" +
        std::to_string(bin.size()) + R"(}],"bufferViews":[)" + views + R"(],"accessors":[)" + accessors +
        R"(],"meshes":[)" + mesh_json + R"(],"images":[)" + images + R"(],"textures":[)" + textures +
        R"(],"materials":[)" + materials + "]}";
    while (json.size() % 4) json += ' ';
    while (bin.size() % 4) bin.push_back(0);
    std::vector<std::uint8_t> out;
    out.insert(out.end(), {'g', 'l', 'T', 'F'});
    put_u32(out, 2);
    // The 12-byte header plus two 8-byte chunk headers, with both chunks already padded.
    put_u32(out, std::uint32_t(12 + 16 + json.size() + bin.size()));
    put_u32(out, std::uint32_t(json.size()));
    put_u32(out, 0x4E4F534A);
    out.insert(out.end(), json.begin(), json.end());
    put_u32(out, std::uint32_t(bin.size()));
    put_u32(out, 0x004E4942);
    out.insert(out.end(), bin.begin(), bin.end());
    return out;
  }();
  return file;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void BM_MorvekLoad(benchmark::State& state) {
  BenchWorld& w = bench_world();
  // Read once before the loop, so reading the main file from disk is not part of the time.
  const std::vector<std::uint8_t> bytes = read_file(show_assets() / "morvek.gltf");
  const quorvel_gltf::GltfLoader loader;
  const quorvel_gltf::GltfLoaderSettings settings;
  for (auto _ : state) {
    // A new context for each round, so the labelled sub-assets of one load do not pile up on the
    // next.
    quorvel_asset::LoadContext ctx(w.server(), quorvel_asset::AssetPath::parse("morvek.gltf"), false, false);
    auto g = loader.load_bytes(bytes, settings, ctx);
    if (g.is_err()) state.SkipWithError(g.error().display_format().c_str());
    benchmark::DoNotOptimize(g);
    benchmark::DoNotOptimize(ctx.labelled_sub_assets().size());
  }
}
BENCHMARK(BM_MorvekLoad)->Unit(benchmark::kMillisecond);

void BM_ManyPrimitivesGlb50MB(benchmark::State& state) {
  BenchWorld& w = bench_world();
  const std::vector<std::uint8_t>& bytes = many_primitives_glb();
  const quorvel_gltf::GltfLoader loader;
  const quorvel_gltf::GltfLoaderSettings settings;
  double parse = 0, accessors = 0, total = 0, images = 0;
  for (auto _ : state) {
    // The steps apart, then the whole load; the load's own time is what the benchmark reports.
    state.PauseTiming();
    auto t0 = std::chrono::steady_clock::now();
    auto doc = gltf::parse(bytes);
    parse += seconds_since(t0);
    // The GLB's binary chunk stands in as the only buffer, without load_buffers. This relies on
    // the file being a GLB with a binary chunk.
    std::vector<gltf::Bytes> buffers{*doc.value().blob};
    t0 = std::chrono::steady_clock::now();
    for (gltf::Index i = 0; i < doc.value().accessors.size(); ++i)
      benchmark::DoNotOptimize(gltf::read_packed(doc.value(), buffers, i));
    accessors += seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    for (const gltf::Image& im : doc.value().images) {
      // The optional is read without a check: the generated images all name a bufferView, while an
      // image given by uri would have none.
      const gltf::BufferView& v = doc.value().buffer_views[*im.buffer_view];
      benchmark::DoNotOptimize(quorvel_image::image::Image::from_buffer(
          std::span<const std::uint8_t>(buffers[0].data() + v.byte_offset, v.byte_length),
          quorvel_image::image::ImageType::mime_type("image/png"), {}, true, {},
          quorvel_asset::RenderAssetUsages::all()));
    }
    images += seconds_since(t0);
    state.ResumeTiming();
    // Started after the benchmark's timer resumes, so the untimed steps above are not counted in
    // total.
    t0 = std::chrono::steady_clock::now();
    quorvel_asset::LoadContext ctx(w.server(), quorvel_asset::AssetPath::parse("many.glb"), false, false);
    auto g = loader.load_bytes(bytes, settings, ctx);
    if (g.is_err()) state.SkipWithError(g.error().display_format().c_str());
    benchmark::DoNotOptimize(g);
    // Paused before the context is dropped below, so freeing what it holds counts neither in total
    // nor in the reported time.
    state.PauseTiming();
    total += seconds_since(t0);
    { auto drop = std::move(ctx); }
    // The timer must be running when the next round begins, since that round pauses it first.
    state.ResumeTiming();
  }
  const double n = double(state.iterations());
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
  state.counters["MB"] = double(bytes.size()) / 1e6;
  // The steps were timed in separate calls, not inside the load, so the shares need not add up to
  // 100. The serial image share can pass 100 alone: 300 ms of decoding beside a 200 ms load reads
  // as 150.
  state.counters["parse_%"] = 100.0 * parse / total;
  state.counters["accessors_%"] = 100.0 * accessors / total;
  // Decoded one after another here; the load decodes them in parallel.
  state.counters["images_serial_%"] = 100.0 * images / total;
  state.counters["load_ms"] = 1e3 * total / n;
}
BENCHMARK(BM_ManyPrimitivesGlb50MB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
