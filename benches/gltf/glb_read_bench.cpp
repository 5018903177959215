// Reading a 60 MB GLB file (two meshes of 1.2M vertices) and a glTF of 1,000,000 nodes (98 MB of
// JSON) beside tinygltf, when it is installed, on the same file in the same process: both times
// and their ratio, GB/s of the file and our peak memory over the file's size.
//
// The GLB is read in two ways, each side doing the same as the other:
// - as each reader is meant to be used: ours as the engine's loader reads it (one allocation
//   filled once, the document and buffer 0 pointing into it), tinygltf's LoadBinaryFromFile (the
//   file into a vector, then buffer 0 copied out of it);
// - "FromVector": the file read into a std::vector by the same code for both, then parsed with
//   its buffers; gltf::parse of bytes the caller keeps and LoadBinaryFromMemory both copy the
//   binary chunk.
// "Accessors" reads every accessor after that into typed arrays as a loader does (floats, with
// normalised integers mapped, and 32-bit indices), checked equal between the two sides. The
// rounds alternate which side goes first. The GLB's JSON is 1 KB: its times are memory, ours
// filling one allocation from the file, tinygltf zeroing and filling two.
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
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gltf/accessor.hpp"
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

// As a caller without the engine reads a file, and as tinygltf reads it.
std::vector<std::uint8_t> read_vector(const fs::path& path) {
  std::vector<std::uint8_t> out(fs::file_size(path));
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

enum class Read { Loader, Vector };

struct Work {
  bool binary;
  Read read;
  bool accessors;
};

// What a loader takes out of the file: the attributes as floats and the indices, by accessor.
struct Arrays {
  std::map<std::size_t, std::vector<float>> floats;
  std::map<std::size_t, std::vector<std::uint32_t>> indices;
  bool operator==(const Arrays&) const = default;
};

struct Outcome {
  double seconds = 0;
  std::string error;
};

Outcome quorvel_read(const fs::path& path, const Work& work, Arrays* arrays) {
  Outcome out;
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> held;
  gltf::Bytes shared;
  if (work.read == Read::Vector)
    held = read_vector(path);
  else
    shared = read_file(path);
  auto doc = work.read == Read::Vector ? gltf::parse(std::span<const std::uint8_t>(held)) : gltf::parse(shared);
  if (doc.is_err()) return {0, doc.error().display_format()};
  auto buffers = gltf::load_buffers(doc.value(), nullptr);
  if (buffers.is_err()) return {0, buffers.error().display_format()};
  Arrays got;
  if (work.accessors) {
    for (const gltf::Mesh& mesh : doc.value().meshes) {
      for (const gltf::Primitive& prim : mesh.primitives) {
        for (const auto& [semantic, accessor] : prim.attributes) {
          auto values = gltf::read_f32(doc.value(), buffers.value(), accessor);
          if (values.is_err()) return {0, values.error().display_format()};
          got.floats[accessor] = std::move(values).value();
        }
        if (!prim.indices) continue;
        auto values = gltf::read_u32(doc.value(), buffers.value(), *prim.indices);
        if (values.is_err()) return {0, values.error().display_format()};
        got.indices[*prim.indices] = std::move(values).value();
      }
    }
  }
  out.seconds = seconds_since(t0);
  benchmark::DoNotOptimize(buffers);
  benchmark::DoNotOptimize(got);
  if (arrays) *arrays = std::move(got);
  return out;
}

#ifdef QUORVEL_BENCH_TINYGLTF
// tinygltf has no accessor reader: what its users write, for the component types of these files
// (no sparse accessors).
template <class T>
T component(const unsigned char* at) {
  T v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// Elements of N floats `stride` apart, packed.
template <std::size_t N>
void copy_floats(const unsigned char* src, std::size_t stride, std::size_t count, float* out) {
  for (std::size_t i = 0; i < count; ++i, src += stride, out += N) std::memcpy(out, src, N * 4);
}

// Integer components to floats, normalised ones mapped as glTF 2.0 defines it.
template <class T>
void convert_floats(const unsigned char* src, std::size_t stride, std::size_t count, std::size_t comps, bool normalized,
                    float divisor, float lo, float* out) {
  for (std::size_t i = 0; i < count; ++i, src += stride) {
    for (std::size_t c = 0; c < comps; ++c) {
      const float f = static_cast<float>(component<T>(src + c * sizeof(T)));
      *out++ = normalized ? std::max(f / divisor, lo) : f;
    }
  }
}

bool peer_floats(const tinygltf::Model& model, int index, std::vector<float>& out) {
  const tinygltf::Accessor& a = model.accessors[static_cast<std::size_t>(index)];
  if (a.bufferView < 0 || a.sparse.isSparse) return false;
  const tinygltf::BufferView& view = model.bufferViews[static_cast<std::size_t>(a.bufferView)];
  const int stride = a.ByteStride(view);
  const int comps = tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(a.type));
  const int size = tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(a.componentType));
  if (stride <= 0 || comps <= 0 || comps > 4 || size <= 0) return false;
  const std::vector<unsigned char>& data = model.buffers[static_cast<std::size_t>(view.buffer)].data;
  const std::size_t begin = view.byteOffset + a.byteOffset;
  if (a.count > 0 && begin + (a.count - 1) * std::size_t(stride) + std::size_t(comps * size) > data.size())
    return false;
  const unsigned char* src = data.data() + begin;
  const std::size_t n = a.count, s = std::size_t(stride), k = std::size_t(comps);
  out.resize(n * k);
  float* o = out.data();
  switch (a.componentType) {
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
      if (s == k * 4) {
        std::memcpy(o, src, n * k * 4);
        break;
      }
      if (k == 1) copy_floats<1>(src, s, n, o);
      if (k == 2) copy_floats<2>(src, s, n, o);
      if (k == 3) copy_floats<3>(src, s, n, o);
      if (k == 4) copy_floats<4>(src, s, n, o);
      break;
    case TINYGLTF_COMPONENT_TYPE_BYTE: convert_floats<std::int8_t>(src, s, n, k, a.normalized, 127.0f, -1.0f, o); break;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
      convert_floats<std::uint8_t>(src, s, n, k, a.normalized, 255.0f, 0.0f, o);
      break;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
      convert_floats<std::int16_t>(src, s, n, k, a.normalized, 32767.0f, -1.0f, o);
      break;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
      convert_floats<std::uint16_t>(src, s, n, k, a.normalized, 65535.0f, 0.0f, o);
      break;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: convert_floats<std::uint32_t>(src, s, n, k, false, 1.0f, 0.0f, o); break;
    default: return false;
  }
  return true;
}

bool peer_indices(const tinygltf::Model& model, int index, std::vector<std::uint32_t>& out) {
  const tinygltf::Accessor& a = model.accessors[static_cast<std::size_t>(index)];
  if (a.bufferView < 0 || a.sparse.isSparse || a.type != TINYGLTF_TYPE_SCALAR) return false;
  const tinygltf::BufferView& view = model.bufferViews[static_cast<std::size_t>(a.bufferView)];
  const int size = tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(a.componentType));
  const std::vector<unsigned char>& data = model.buffers[static_cast<std::size_t>(view.buffer)].data;
  const std::size_t begin = view.byteOffset + a.byteOffset;
  if (size <= 0 || begin + a.count * std::size_t(size) > data.size()) return false;
  const unsigned char* base = data.data() + begin;
  out.resize(a.count);
  switch (a.componentType) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: std::memcpy(out.data(), base, a.count * 4); break;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
      for (std::size_t i = 0; i < a.count; ++i) out[i] = component<std::uint16_t>(base + 2 * i);
      break;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
      for (std::size_t i = 0; i < a.count; ++i) out[i] = base[i];
      break;
    default: return false;
  }
  return true;
}
#endif

// tinygltf doing the same work; seconds 0 when it is not installed.
Outcome peer_read([[maybe_unused]] const fs::path& path, [[maybe_unused]] const Work& work,
                  [[maybe_unused]] Arrays* arrays) {
  Outcome out;
#ifdef QUORVEL_BENCH_TINYGLTF
  const auto t0 = std::chrono::steady_clock::now();
  tinygltf::Model model;
  tinygltf::TinyGLTF loader;
  std::string err, warn;
  bool ok;
  if (!work.binary) {
    ok = loader.LoadASCIIFromFile(&model, &err, &warn, path.string());
  } else if (work.read == Read::Vector) {
    const std::vector<std::uint8_t> bytes = read_vector(path);
    ok = loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(), static_cast<unsigned>(bytes.size()),
                                     path.parent_path().string());
  } else {
    ok = loader.LoadBinaryFromFile(&model, &err, &warn, path.string());
  }
  if (!ok) return {0, "tinygltf: " + err};
  Arrays got;
  if (work.accessors) {
    for (const tinygltf::Mesh& mesh : model.meshes) {
      for (const tinygltf::Primitive& prim : mesh.primitives) {
        for (const auto& [semantic, accessor] : prim.attributes) {
          if (!peer_floats(model, accessor, got.floats[std::size_t(accessor)]))
            return {0, "tinygltf: accessor " + semantic};
        }
        if (prim.indices < 0) continue;
        if (!peer_indices(model, prim.indices, got.indices[std::size_t(prim.indices)])) return {0, "tinygltf: indices"};
      }
    }
  }
  out.seconds = seconds_since(t0);
  benchmark::DoNotOptimize(model.buffers.data());
  benchmark::DoNotOptimize(got);
  if (arrays) *arrays = std::move(got);
#endif
  return out;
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

// Rounds of both sides, each round's first side the other's of the round before. The first round
// runs ours first, on a process that has read nothing yet: its peak memory is ours alone.
void run(benchmark::State& state, const fs::path& path, const Work& work) {
  report_peer_absent();
  const double file_bytes = double(fs::file_size(path));
  const double rss_before = peak_rss_bytes();
  double ours = 0, peer = 0, peak = 0;
  int round = 0;
  for (auto _ : state) {
    const bool first = round == 0, ours_first = round % 2 == 0;
    ++round;
    Arrays ours_arrays, peer_arrays;
    Outcome o, p;
    if (ours_first) {
      o = quorvel_read(path, work, first ? &ours_arrays : nullptr);
      if (first) peak = peak_rss_bytes() - rss_before;
      p = peer_read(path, work, first ? &peer_arrays : nullptr);
    } else {
      p = peer_read(path, work, nullptr);
      o = quorvel_read(path, work, nullptr);
    }
    if (!o.error.empty() || !p.error.empty()) {
      state.SkipWithError((o.error.empty() ? p.error : o.error).c_str());
      break;
    }
    // Both sides read the same values, or the times compare different work.
    if (first && p.seconds > 0 && !(ours_arrays == peer_arrays)) {
      state.SkipWithError("tinygltf's arrays differ from ours");
      break;
    }
    state.SetIterationTime(o.seconds);
    ours += o.seconds;
    peer += p.seconds;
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

constexpr int kRounds = 6;

// Fresh: the process has read nothing before, and every round's file lands on pages never
// touched (allocations this large are mapped anew and given back when freed, on both sides).
void BM_FreshGlbRead60MB(benchmark::State& state) { run(state, make_big_glb(), {true, Read::Loader, false}); }
BENCHMARK(BM_FreshGlbRead60MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRounds);

void BM_FreshGlbRead60MBFromVector(benchmark::State& state) { run(state, make_big_glb(), {true, Read::Vector, false}); }
BENCHMARK(BM_FreshGlbRead60MBFromVector)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRounds);

void BM_FreshGlbRead60MBAccessors(benchmark::State& state) { run(state, make_big_glb(), {true, Read::Loader, true}); }
BENCHMARK(BM_FreshGlbRead60MBAccessors)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRounds);

void BM_FreshGlbRead60MBFromVectorAccessors(benchmark::State& state) {
  run(state, make_big_glb(), {true, Read::Vector, true});
}
BENCHMARK(BM_FreshGlbRead60MBFromVectorAccessors)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRounds);

void BM_FreshGltfMillionNodes(benchmark::State& state) {
  run(state, make_million_nodes(), {false, Read::Loader, false});
}
BENCHMARK(BM_FreshGltfMillionNodes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRounds);

}  // namespace
