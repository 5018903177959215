// Reading a 60 MB GLB file (two meshes of 1.2M vertices) to its document and buffers, and a
// glTF of 1,000,000 nodes (about 120 MB of JSON), each in a fresh process: GB/s, the peak
// memory over the file's size, and tinygltf's time on the same file with the ratio when it is
// installed.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gltf/buffers.hpp"
#include "gltf/document.hpp"

#ifdef QUORVEL_BENCH_TINYGLTF
#include <tiny_gltf.h>
#endif

namespace {

namespace fs = std::filesystem;

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

double peak_rss_bytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) * 1024.0;
}

void put_u32(std::ofstream& out, std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); }

// Written piece by piece, so making the file leaves the process's peak memory where it was.
void write_glb(const fs::path& path, std::string json, std::size_t bin_bytes,
               void (*fill)(std::vector<char>& chunk, std::size_t at)) {
  while (json.size() % 4) json += ' ';
  std::ofstream out(path, std::ios::binary);
  out.write("glTF", 4);
  put_u32(out, 2);
  put_u32(out, static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + bin_bytes));
  put_u32(out, static_cast<std::uint32_t>(json.size()));
  put_u32(out, 0x4E4F534A);
  out << json;
  put_u32(out, static_cast<std::uint32_t>(bin_bytes));
  put_u32(out, 0x004E4942);
  std::vector<char> chunk;
  for (std::size_t at = 0; at < bin_bytes; at += chunk.size()) {
    chunk.assign(std::min<std::size_t>(1 << 20, bin_bytes - at), '\0');
    fill(chunk, at);
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
}

fs::path bench_file(const char* name) {
  return fs::temp_directory_path() / ("quorvel-bench-" + std::to_string(getpid()) + "-" + name);
}

// Mesh 0: interleaved position, normal, uv (stride 32). Mesh 1: float positions, normalized
// 16-bit uvs and 32-bit indices. 60 MB of binary chunk.
fs::path make_big_glb() {
  constexpr std::uint64_t kVerts = 1'200'000, kIndices = 600'000;
  const std::uint64_t b = kVerts * 32, c = b + kVerts * 12, d = c + kVerts * 4, size = d + kIndices * 4;
  const std::string n = std::to_string(kVerts);
  const std::string json = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":)" + std::to_string(size) +
                           R"(}],"bufferViews":[{"buffer":0,"byteLength":)" + std::to_string(b) +
                           R"(,"byteStride":32},{"buffer":0,"byteOffset":)" + std::to_string(b) + R"(,"byteLength":)" +
                           std::to_string(c - b) + R"(},{"buffer":0,"byteOffset":)" + std::to_string(c) +
                           R"(,"byteLength":)" + std::to_string(d - c) + R"(},{"buffer":0,"byteOffset":)" +
                           std::to_string(d) + R"(,"byteLength":)" + std::to_string(kIndices * 4) + R"(}],"accessors":[
      {"bufferView":0,"componentType":5126,"count":)" +
                           n + R"(,"type":"VEC3","min":[0,0,0],"max":[1,1,1]},
      {"bufferView":0,"byteOffset":12,"componentType":5126,"count":)" +
                           n + R"(,"type":"VEC3"},
      {"bufferView":0,"byteOffset":24,"componentType":5126,"count":)" +
                           n + R"(,"type":"VEC2"},
      {"bufferView":1,"componentType":5126,"count":)" +
                           n + R"(,"type":"VEC3","min":[0,0,0],"max":[1,1,1]},
      {"bufferView":2,"componentType":5123,"normalized":true,"count":)" +
                           n + R"(,"type":"VEC2"},
      {"bufferView":3,"componentType":5125,"count":)" +
                           std::to_string(kIndices) + R"(,"type":"SCALAR"}],
      "meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1,"TEXCOORD_0":2}}]},
                {"primitives":[{"attributes":{"POSITION":3,"TEXCOORD_0":4},"indices":5}]}],
      "nodes":[{"mesh":0},{"mesh":1}],"scenes":[{"nodes":[0,1]}],"scene":0})";
  const fs::path path = bench_file("60mb.glb");
  write_glb(path, json, size, [](std::vector<char>& chunk, std::size_t at) {
    for (std::size_t i = 0; i + 4 <= chunk.size(); i += 4) {
      const float f = static_cast<float>((at + i) % 1000) * 0.001f;
      std::memcpy(&chunk[i], &f, 4);
    }
  });
  return path;
}

// 1,000,000 nodes with names and transforms under one root, as JSON text.
fs::path make_million_nodes() {
  const fs::path path = bench_file("million.gltf");
  std::ofstream out(path, std::ios::binary);
  constexpr int kNodes = 1'000'000;
  out << R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"name":"root","children":[)";
  for (int i = 1; i < kNodes; ++i) out << (i > 1 ? "," : "") << i;
  out << "]}";
  for (int i = 1; i < kNodes; ++i)
    out << R"(,{"name":"node_)" << i << R"(","translation":[1.25,-2.5,3.75],"rotation":[0,0.7071068,0,0.7071068]})";
  out << "]}";
  return path;
}

// As the engine's loader reads a file: into room of the file's size, once.
gltf::Bytes read_file(const fs::path& path) {
  const std::size_t size = fs::file_size(path);
  std::shared_ptr<std::uint8_t[]> room = gltf::room_for(size);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::size_t got = 0;
  while (f && got < size) {
    const std::size_t part = std::min(size - got, gltf::kPagesAtOnce);
    gltf::make_pages(std::span<std::uint8_t>(room.get() + got, part));
    const std::size_t n = std::fread(room.get() + got, 1, part, f);
    got += n;
    if (n < part) break;
  }
  if (f) std::fclose(f);
  const std::span<const std::uint8_t> view(room.get(), got);
  return gltf::Bytes(std::move(room), view);
}

// The file read, parsed and its buffers loaded; seconds.
double quorvel_read(const fs::path& path, benchmark::State& state) {
  const auto t0 = std::chrono::steady_clock::now();
  const gltf::Bytes file = read_file(path);
  auto doc = gltf::parse(file);
  if (doc.is_err()) state.SkipWithError(doc.error().display_format().c_str());
  if (doc.is_err()) return 0;
  auto buffers = gltf::load_buffers(doc.value(), nullptr);
  if (buffers.is_err()) state.SkipWithError(buffers.error().display_format().c_str());
  benchmark::DoNotOptimize(buffers);
  return seconds_since(t0);
}

// tinygltf's seconds for the same work, or 0 when it is not installed.
double peer_read([[maybe_unused]] const fs::path& path, [[maybe_unused]] bool binary) {
#ifdef QUORVEL_BENCH_TINYGLTF
  const auto t0 = std::chrono::steady_clock::now();
  tinygltf::Model model;
  tinygltf::TinyGLTF loader;
  std::string err, warn;
  const bool ok = binary ? loader.LoadBinaryFromFile(&model, &err, &warn, path.string())
                         : loader.LoadASCIIFromFile(&model, &err, &warn, path.string());
  benchmark::DoNotOptimize(model.buffers.data());
  if (!ok) std::fprintf(stderr, "tinygltf: %s\n", err.c_str());
  return seconds_since(t0);
#else
  return 0;
#endif
}

void report_peer_absent() {
#ifndef QUORVEL_BENCH_TINYGLTF
  static bool said = [] {
    std::fprintf(stderr, "glb_read_bench: tinygltf is not installed (libtinygltf-dev); its time is left out\n");
    return true;
  }();
  (void)said;
#endif
}

void run(benchmark::State& state, const fs::path& path, bool binary) {
  report_peer_absent();
  const double file_bytes = double(fs::file_size(path));
  const double rss_before = peak_rss_bytes();
  double ours = 0, peak = 0, peer = 0;
  for (auto _ : state) {
    const double s = quorvel_read(path, state);
    state.SetIterationTime(s);
    ours += s;
    peak = std::max(peak, peak_rss_bytes() - rss_before);
    peer += peer_read(path, binary);
  }
  const double n = double(state.iterations());
  state.counters["MB"] = file_bytes / 1e6;
  state.counters["GB/s"] = file_bytes * n / ours / 1e9;
  state.counters["peak/file"] = peak / file_bytes;
  if (peer > 0) {
    state.counters["tinygltf_ms"] = 1e3 * peer / n;
    state.counters["ratio_to_tinygltf"] = ours / peer;
  }
  fs::remove(path);
}

// Fresh: the process has read nothing before, so the file's bytes land on pages never touched.
void BM_FreshGlbRead60MB(benchmark::State& state) { run(state, make_big_glb(), true); }
BENCHMARK(BM_FreshGlbRead60MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_FreshGltfMillionNodes(benchmark::State& state) { run(state, make_million_nodes(), false); }
BENCHMARK(BM_FreshGltfMillionNodes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
