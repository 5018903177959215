// glTF loads through the asset server, as a game loads them (request, load task, applying the
// results in PreUpdate), at 1,000 to 100,000 of one thing: meshes, animated nodes, the joints of
// one skin. `us_per_item` stays flat where the load is linear in the count.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "quorvel_animation/plugin.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_asset/io/file.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_asset/server.hpp"
#include "quorvel_gltf/loader.hpp"
#include "quorvel_gltf/plugin.hpp"
#include "quorvel_hierarchy/plugins.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_scene/scene_plugin.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_transform/plugins.hpp"
#include "quorvel_utils/log.hpp"

namespace {

namespace fs = std::filesystem;

// Writes generated .glb files into a per-process temporary directory and times how long one shared
// app takes to load them. Each benchmark hands run() a generator; run() calls it once, then calls
// LoadApp::load in every iteration. load() pumps app.update() until the asset and its dependencies
// are in, and returns the seconds, which are reported as manual time. The generators write under
// the same root that the asset source reads from, so the bare file name they return is enough for
// the request.
struct LoadApp {
  // The process id in the name keeps benchmarks running at the same time from deleting each
  // other's files.
  fs::path root = fs::temp_directory_path() / ("quorvel-gltf-scale-" + std::to_string(getpid()));
  quorvel_app::App app;
  LoadApp() {
    fs::create_directories(root);
    quorvel_utils::log::set_max_level(quorvel_utils::log::LevelFilter::Error);
    quorvel_tasks::IoTaskPool::get_or_init([] {
      quorvel_tasks::TaskPoolBuilder builder;
      builder.num_threads = 4;
      return std::move(builder).build();
    });
    quorvel_asset::io::source::AssetSourceBuilders builders;
    builders.default_source = quorvel_asset::io::file::file_source_builder(root.string(), std::nullopt, false);
    // Inserted ahead of AssetPlugin, so the file source rooted at the temporary directory is
    // already there when the plugin is added.
    app.insert_resource(std::move(builders));
    quorvel_asset::AssetPlugin assets;
    assets.watch_override = false;
    app.add_plugins(std::move(assets));
    app.add_plugins(quorvel_hierarchy::HierarchyPlugin{});
    app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
    app.add_plugins(quorvel_scene::ScenePlugin{});
    app.insert_resource(quorvel_time::Time<>{});
    app.add_plugins(quorvel_animation::AnimationPlugin{});
    // This app adds no render plugin, so the asset types a glTF load fills are registered here by
    // hand.
    quorvel_asset::init_asset<quorvel_mesh::mesh::Mesh>(app);
    quorvel_asset::init_asset<quorvel_mesh::skinning::SkinnedMeshInverseBindposes>(app);
    quorvel_asset::init_asset<quorvel_image::image::Image>(app);
    app.add_plugins(quorvel_gltf::GltfPlugin{});
    // Nothing calls a runner here: load() drives update() itself, so the last two setup stages are
    // run by hand, after every plugin is added.
    app.finish();
    app.cleanup();
  }
  ~LoadApp() {
    // Loads must have stopped before the directory goes, or a load task could still be reading
    // from it.
    app.world().resource<quorvel_asset::AssetServer>().cancel_and_wait_for_loads();
    // With an error_code, remove_all reports a failed delete there instead of throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Seconds from the request until the file and everything in it is loaded; 0 on failure.
  double load(const std::string& name, benchmark::State& state) {
    auto& server = app.world().resource<quorvel_asset::AssetServer>();
    const auto t0 = std::chrono::steady_clock::now();
    quorvel_asset::Handle<quorvel_gltf::Gltf> h = server.load<quorvel_gltf::Gltf>(name);
    for (;;) {
      // Results are applied by the app's schedule on this thread, so a loop that only slept would
      // never see the load finish.
      app.update();
      if (server.is_loaded_with_dependencies(h.untyped_id())) break;
      if (auto error = server.load_state(h.untyped_id()).error) {
        state.SkipWithError(error->display_format().c_str());
        return 0;
      }
      // Leaves the core to the load tasks between polls. One pause can add about 200 us to the
      // time, which over 1,000 items is 0.2 in us_per_item.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The clock is read before the handle is dropped, so unloading is not part of the result.
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Unloaded before the next iteration, so every load starts from the same storage.
    h = {};
    for (int i = 0; i < 3; ++i) app.update();
    return s;
  }
};

// Built on the first call, which comes from a generator writing its file, so app setup falls
// before the timed load. One instance serves all three benchmarks and is destroyed at exit.
LoadApp& load_app() {
  static LoadApp a;
  return a;
}

// Copies the bytes in host order, which agrees with GLB's little-endian fields on a little-endian
// host.
void put_u32(std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
// The argument's type decides how many bytes are written: a float gives the 4 the accessors
// expect, while a plain 1.0 would give 8 and shift everything after it.
template <class T>
void put(std::string& out, T v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Takes both strings by value because it pads them. GLB chunks must end on a 4-byte boundary, with
// spaces after JSON and zeros after binary data: 61 bytes of JSON become 64.
void write_glb(const fs::path& path, std::string json, std::string bin) {
  while (json.size() % 4) json += ' ';
  while (bin.size() % 4) bin += '\0';
  std::string out = "glTF";
  put_u32(out, 2);
  // The total counts the 12-byte file header and two 8-byte chunk headers. With 64 bytes of JSON
  // and 96 of data it is 12 + 16 + 64 + 96 = 188. It must be computed after the padding.
  put_u32(out, static_cast<std::uint32_t>(12 + 16 + json.size() + bin.size()));
  put_u32(out, static_cast<std::uint32_t>(json.size()));
  put_u32(out, 0x4E4F534A);
  out += json;
  put_u32(out, static_cast<std::uint32_t>(bin.size()));
  put_u32(out, 0x004E4942);
  out += bin;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // any load can ask for the file.
  std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
}

// A triangle's positions at 0 and, for skins, joints at 36 and weights at 48.
std::string triangle_bin() {
  std::string bin;
  for (float f : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f}) put(bin, f);
  // Four one-byte joint indices for each of three vertices, all 0. With the weights 1, 0, 0, 0
  // below, every vertex follows joint 0, however many joints the skin lists.
  for (int i = 0; i < 12; ++i) bin += '\0';
  for (float f : {1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f}) put(bin, f);
  return bin;
}

// Offsets must follow triangle_bin: 36 + 12 + 48 = 96 bytes. There are no enclosing brackets, so
// skin_file can append a fourth view.
const char* kTriangleViews = R"({"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":12},)"
                             R"({"buffer":0,"byteOffset":48,"byteLength":48})";
// The order fixes the indices the meshes use: 0 positions, 1 joints, 2 weights. skin_file appends
// its matrices as 3.
const char* kTriangleAccessors =
    R"({"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},)"
    R"({"bufferView":1,"componentType":5121,"count":3,"type":"VEC4"},)"
    R"({"bufferView":2,"componentType":5126,"count":3,"type":"VEC4"})";

// Leaves the outer object open after a comma, so the caller must add at least one more member and
// the closing brace.
std::string header(std::size_t bin_bytes) {
  return R"({"asset":{"version":"2.0"},"scene":0,"buffers":[{"byteLength":)" + std::to_string(bin_bytes) + "}],";
}

// n meshes of one triangle, each on a node of its own under one root.
std::string meshes_file(std::size_t n) {
  const std::string bin = triangle_bin();
  std::string json = header(bin.size()) + R"("bufferViews":[)" + kTriangleViews + R"(],"accessors":[)" +
                     kTriangleAccessors + R"(],"meshes":[)";
  for (std::size_t i = 0; i < n; ++i)
    json += std::string(i ? "," : "") + R"({"primitives":[{"attributes":{"POSITION":0}}]})";
  json += R"(],"nodes":[{"name":"root","children":[)";
  // Node 0 is the root and mesh i sits on node i + 1, so n = 3 lists children 1,2,3. The nodes
  // written below must keep that order.
  for (std::size_t i = 0; i < n; ++i) json += (i ? "," : "") + std::to_string(i + 1);
  json += "]}";
  for (std::size_t i = 0; i < n; ++i)
    json += R"(,{"name":"m)" + std::to_string(i) + R"(","mesh":)" + std::to_string(i) + "}";
  json += R"(],"scenes":[{"nodes":[0]}]})";
  const std::string name = "meshes" + std::to_string(n) + ".glb";
  write_glb(load_app().root / name, std::move(json), bin);
  return name;
}

// n named nodes under one root, each moved by a channel of one clip (all on one two-key track).
std::string animated_file(std::size_t n) {
  // Two key times take 8 bytes and two translations 24, which are the lengths and the offset
  // written into the views below.
  std::string bin;
  for (float f : {0.f, 1.f}) put(bin, f);
  for (float f : {0.f, 0.f, 0.f, 1.f, 2.f, 3.f}) put(bin, f);
  std::string json =
      header(bin.size()) +
      R"("bufferViews":[{"buffer":0,"byteLength":8},{"buffer":0,"byteOffset":8,"byteLength":24}],)"
      R"("accessors":[{"bufferView":0,"componentType":5126,"count":2,"type":"SCALAR","min":[0],"max":[1]},)"
      R"({"bufferView":1,"componentType":5126,"count":2,"type":"VEC3"}],)"
      R"("animations":[{"samplers":[{"input":0,"output":1}],"channels":[)";
  for (std::size_t i = 0; i < n; ++i)
    json += std::string(i ? "," : "") + R"({"sampler":0,"target":{"node":)" + std::to_string(i + 1) +
            R"(,"path":"translation"}})";
  json += R"(]}],"nodes":[{"name":"root","children":[)";
  for (std::size_t i = 0; i < n; ++i) json += (i ? "," : "") + std::to_string(i + 1);
  json += "]}";
  for (std::size_t i = 0; i < n; ++i) json += R"(,{"name":"a)" + std::to_string(i) + R"("})";
  json += R"(],"scenes":[{"nodes":[0]}]})";
  const std::string name = "animated" + std::to_string(n) + ".glb";
  write_glb(load_app().root / name, std::move(json), bin);
  return name;
}

// One skinned triangle whose skin has n joints, each a node under one root, with their
// inverse bind matrices.
std::string skin_file(std::size_t n) {
  std::string bin = triangle_bin();
  const std::size_t ibm_at = bin.size();
  // k % 5 == 0 holds for 0, 5, 10 and 15, the diagonal of a 4x4 matrix, so each joint gets an
  // identity of 64 bytes. For n = 1000 the buffer is 96 + 64,000 bytes.
  for (std::size_t j = 0; j < n; ++j)
    for (int k = 0; k < 16; ++k) put(bin, k % 5 == 0 ? 1.0f : 0.0f);
  std::string json =
      header(bin.size()) + R"("bufferViews":[)" + kTriangleViews + R"(,{"buffer":0,"byteOffset":)" +
      std::to_string(ibm_at) + R"(,"byteLength":)" + std::to_string(n * 64) + R"(}],"accessors":[)" +
      kTriangleAccessors + R"(,{"bufferView":3,"componentType":5126,"count":)" + std::to_string(n) +
      R"(,"type":"MAT4"}],"meshes":[{"primitives":[{"attributes":{"POSITION":0,"JOINTS_0":1,"WEIGHTS_0":2}}]}],)"
      R"("skins":[{"inverseBindMatrices":3,"joints":[)";
  // Nodes 0 and 1 are the root and the skinned body, so joint j is node j + 2.
  for (std::size_t j = 0; j < n; ++j) json += (j ? "," : "") + std::to_string(j + 2);
  json += R"(]}],"nodes":[{"name":"root","children":[1)";
  for (std::size_t j = 0; j < n; ++j) json += "," + std::to_string(j + 2);
  json += R"(]},{"name":"body","mesh":0,"skin":0})";
  for (std::size_t j = 0; j < n; ++j) json += R"(,{"name":"j)" + std::to_string(j) + R"("})";
  json += R"(],"scenes":[{"nodes":[0]}]})";
  const std::string name = "skin" + std::to_string(n) + ".glb";
  write_glb(load_app().root / name, std::move(json), bin);
  return name;
}

void run(benchmark::State& state, std::string (*make)(std::size_t)) {
  const auto n = static_cast<std::size_t>(state.range(0));
  // The file is made before the loop, so generating and writing it is not timed.
  const std::string name = make(n);
  double total = 0;
  for (auto _ : state) {
    const double s = load_app().load(name, state);
    state.SetIterationTime(s);
    total += s;
  }
  fs::remove(load_app().root / name);
  // Seconds to microseconds per item: one load of 0.5 s with 1,000 items gives 500.
  state.counters["us_per_item"] = 1e6 * total / double(state.iterations()) / double(n);
}

void BM_GltfLoadMeshes(benchmark::State& state) { run(state, meshes_file); }
void BM_GltfLoadAnimatedNodes(benchmark::State& state) { run(state, animated_file); }
void BM_GltfLoadSkinJoints(benchmark::State& state) { run(state, skin_file); }

// 1,000 to 128,000 by doubling, and the issue's 100,000.
void counts(benchmark::internal::Benchmark* b) {
  for (std::int64_t n = 1000; n <= 128000; n *= 2) b->Arg(n);
  b->Arg(100000);
  // One iteration per size, so each figure is a single load. Manual time makes the benchmark use
  // what run() passes to SetIterationTime.
  b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
}
BENCHMARK(BM_GltfLoadMeshes)->Apply(counts);
BENCHMARK(BM_GltfLoadAnimatedNodes)->Apply(counts);
BENCHMARK(BM_GltfLoadSkinJoints)->Apply(counts);

}  // namespace
