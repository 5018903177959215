// glTF reading: a 50 MB GLB with two 1M-vertex meshes (document, buffers and every accessor),
// and the JSON part alone for a document of about 1 MB.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gltf/accessor.hpp"
#include "gltf/buffers.hpp"
#include "gltf/document.hpp"

namespace {

// On this machine's virtual memory, the first touch of fresh pages costs more than 10x a copy;
// keeping freed memory in the heap measures the reader, as a long-running engine's heap would.
// QUORVEL_BENCH_FRESH_PAGES=1 keeps glibc's defaults to see the first-touch cost.
const bool kHeapTuned = [] {
  // Only the variable's presence counts, so setting it to 0 keeps glibc's defaults just as 1 does.
  if (std::getenv("QUORVEL_BENCH_FRESH_PAGES")) return false;
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  // Free memory at the top of the heap goes back to the system only past 1 GiB, so later rounds
  // find pages that are already touched.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return true;
}();

// The bytes go out in the host's order, and GLB is little-endian, so this needs a little-endian
// host.
void put_u32(std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

// Both strings are taken by value because they are padded here, JSON with spaces and binary with
// zeros, since GLB chunks end on 4-byte boundaries. The padding comes before any length is
// written, so the lengths include it: 1021 bytes of JSON are stored as 1024.
std::string glb(std::string json, std::string bin) {
  while (json.size() % 4) json += ' ';
  while (bin.size() % 4) bin += '\0';
  std::string out = "glTF";
  put_u32(out, 2);
  // 12 bytes of file header and two chunk headers of 8: 1000 bytes of JSON and 4000 of binary give
  // 5028. The field is 32 bits wide, so the whole file must stay under 4 GiB.
  put_u32(out, static_cast<std::uint32_t>(12 + 16 + json.size() + bin.size()));
  put_u32(out, static_cast<std::uint32_t>(json.size()));
  put_u32(out, 0x4E4F534A);
  out += json;
  put_u32(out, static_cast<std::uint32_t>(bin.size()));
  put_u32(out, 0x004E4942);
  out += bin;
  return out;
}

// Mesh 0: interleaved position, normal, uv (stride 32). Mesh 1: float positions, normalized
// 16-bit uvs and 32-bit indices.
const std::string& big_glb() {
  // Built on the first call and kept for the life of the process, so repeated runs of the
  // benchmark share one file.
  static const std::string file = [] {
    constexpr std::uint32_t kVerts = 1'000'000;
    constexpr std::uint32_t kIndices = 500'000;
    // 32 + 12 + 4 + 2 million bytes: exactly 50,000,000.
    std::string bin(std::size_t(kVerts) * 32 + std::size_t(kVerts) * 12 + std::size_t(kVerts) * 4 + kIndices * 4, '\0');
    for (std::size_t i = 0; i < bin.size(); i += 4) {
      // One float pattern, 0 to about 0.996, fills all four views, whatever type their accessors
      // declare. The indices are therefore float bits: 0.5f reads as 1,056,964,608, not as a
      // vertex number. The benchmark only reads them and never looks a vertex up.
      const float f = static_cast<float>(i % 1000) * 0.001f;
      std::memcpy(&bin[i], &f, 4);
    }
    // Where each view starts: 0, 32,000,000, 44,000,000 and 48,000,000. Each view ends where the
    // next begins, and the last ends with the buffer.
    const std::uint64_t a = 0, b = std::uint64_t(kVerts) * 32, c = b + kVerts * 12ull, d = c + kVerts * 4ull;
    // The accessor counts below are written out as literals, so they must be changed together with
    // kVerts and kIndices.
    std::string json = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":)" + std::to_string(bin.size()) +
                       R"(}],"bufferViews":[
      {"buffer":0,"byteOffset":)" +
                       std::to_string(a) + R"(,"byteLength":)" + std::to_string(b - a) +
                       R"(,"byteStride":32},
      {"buffer":0,"byteOffset":)" +
                       std::to_string(b) + R"(,"byteLength":)" + std::to_string(c - b) + R"(},
      {"buffer":0,"byteOffset":)" +
                       std::to_string(c) + R"(,"byteLength":)" + std::to_string(d - c) + R"(},
      {"buffer":0,"byteOffset":)" +
                       std::to_string(d) + R"(,"byteLength":)" + std::to_string(kIndices * 4) + R"(}],
      "accessors":[
      {"bufferView":0,"componentType":5126,"count":1000000,"type":"VEC3"},
      {"bufferView":0,"byteOffset":12,"componentType":5126,"count":1000000,"type":"VEC3"},
      {"bufferView":0,"byteOffset":24,"componentType":5126,"count":1000000,"type":"VEC2"},
      {"bufferView":1,"componentType":5126,"count":1000000,"type":"VEC3"},
      {"bufferView":2,"componentType":5123,"normalized":true,"count":1000000,"type":"VEC2"},
      {"bufferView":3,"componentType":5125,"count":500000,"type":"SCALAR"}],
      "meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1,"TEXCOORD_0":2}}]},
                {"primitives":[{"attributes":{"POSITION":3,"TEXCOORD_0":4},"indices":5}]}],
      "nodes":[{"mesh":0},{"mesh":1}],"scenes":[{"nodes":[0,1]}]})";
    return glb(json, bin);
  }();
  return file;
}

void BM_Glb50MbDocumentAndAccessors(benchmark::State& state) {
  // Fetched before the loop, so generating the file is not timed.
  const std::string& file = big_glb();
  std::size_t buffer_bytes = 0;
  for (auto _ : state) {
    auto doc = gltf::parse(file).unwrap();
    // Buffer 0 has no uri, so its bytes are the GLB's binary chunk and no external file is needed.
    auto buffers = gltf::load_buffers(doc, nullptr).unwrap();
    buffer_bytes = buffers[0].size();
    for (gltf::Index i = 0; i < doc.accessors.size(); ++i) {
      // The choice goes by component type, not by use as indices: the normalized 16-bit uvs take
      // the float path, and only accessor 5 takes the other.
      if (doc.accessors[i].component_type == gltf::ComponentType::UnsignedInt) {
        auto v = gltf::read_u32(doc, buffers, i).unwrap();
        benchmark::DoNotOptimize(v.data());
      } else {
        auto v = gltf::read_f32(doc, buffers, i).unwrap();
        benchmark::DoNotOptimize(v.data());
      }
    }
  }
  // Throughput counts the 50 MB buffer alone, without the JSON and the GLB headers.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer_bytes));
  state.counters["buffer_MB"] = static_cast<double>(buffer_bytes) / 1e6;
}
BENCHMARK(BM_Glb50MbDocumentAndAccessors)->Unit(benchmark::kMillisecond);

// About 1 MB: nodes with names, transforms and extras, meshes, materials and accessors.
const std::string& one_mb_json() {
  static const std::string text = [] {
    std::string s =
        R"({"asset":{"version":"2.0","generator":"bench"},"buffers":[{"byteLength":1048576,"uri":"b.bin"}],)";
    s += R"("bufferViews":[{"buffer":0,"byteLength":1048576}],"accessors":[)";
    constexpr int kAccessors = 2000, kMeshes = 1000, kNodes = 4000, kMaterials = 500;
    for (int i = 0; i < kAccessors; ++i) {
      if (i) s += ',';
      // Offsets step by 16 for 12-byte elements; the last one ends at 1999 * 16 + 12 = 31,996,
      // well inside the 1,048,576-byte view.
      s += R"({"bufferView":0,"byteOffset":)" + std::to_string(i * 16) +
           R"(,"componentType":5126,"count":1,"type":"VEC3","min":[-1.5,-2.25,-3.125],"max":[1.5,2.25,3.125]})";
    }
    s += R"(],"materials":[)";
    for (int i = 0; i < kMaterials; ++i) {
      if (i) s += ',';
      s +=
          R"({"name":"material_)" + std::to_string(i) +
          R"(","pbrMetallicRoughness":{"baseColorFactor":[0.8,0.7,0.6,1.0],"metallicFactor":0.25,"roughnessFactor":0.75},"doubleSided":true,"extensions":{"KHR_materials_clearcoat":{"clearcoatFactor":0.5}}})";
    }
    s += R"(],"meshes":[)";
    for (int i = 0; i < kMeshes; ++i) {
      if (i) s += ',';
      // Neighbouring meshes share accessors: mesh 0 uses 0 and 1, mesh 1 uses 1 and 2. Each
      // material serves two meshes.
      s += R"({"name":"mesh_)" + std::to_string(i) + R"(","primitives":[{"attributes":{"POSITION":)" +
           std::to_string(i % kAccessors) + R"(,"NORMAL":)" + std::to_string((i + 1) % kAccessors) +
           R"(},"material":)" + std::to_string(i % kMaterials) + "}]}";
    }
    s += R"(],"nodes":[)";
    for (int i = 0; i < kNodes; ++i) {
      if (i) s += ',';
      s +=
          R"({"name":"node_number_)" + std::to_string(i) + R"(","mesh":)" + std::to_string(i % kMeshes) +
          R"(,"translation":[1.25,-2.5,3.75],"rotation":[0.0,0.7071068,0.0,0.7071068],"scale":[1.0,1.0,1.0],"extras":{"tag":"prop \u00e9","weight":0.5})";
      // The first 2000 nodes get one child each, from the second half: 0 has 2000, 1999 has 3999.
      // No node has two parents.
      if (i < kNodes / 2) s += R"(,"children":[)" + std::to_string(i + kNodes / 2) + "]";
      s += '}';
    }
    s += R"(],"scenes":[{"nodes":[)";
    // The scene lists just the first half, the nodes without a parent; the others are reached as
    // their children.
    for (int i = 0; i < kNodes / 2; ++i) s += (i ? "," : "") + std::to_string(i);
    s += "]}],\"scene\":0}";
    return s;
  }();
  return text;
}

void BM_JsonPart1Mb(benchmark::State& state) {
  const std::string& text = one_mb_json();
  for (auto _ : state) {
    // Only the document is parsed: the buffer's b.bin is named in the JSON but never loaded, so it
    // need not exist.
    auto doc = gltf::parse(text).unwrap();
    benchmark::DoNotOptimize(doc.nodes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["json_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_JsonPart1Mb)->Unit(benchmark::kMillisecond);

}  // namespace
