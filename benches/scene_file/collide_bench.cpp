// Keys a file picks to share one bucket of the tables that read it, beside ordinary ones: the
// entity ids of a scene file copied into a world, and integer keys of a map and values of a set
// read by the deserializer and compared. The colliding ids and keys are those that shared one
// bucket under the former hashes (the entity's bits times an odd constant, the integer itself).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_reflect/serde/de.hpp"
#include "quorvel_scene/dynamic_scene.hpp"
#include "quorvel_scene/scene_file.hpp"

namespace collide_bench {
struct Mark {
  int id = 0;
};
}  // namespace collide_bench
QUORVEL_REFLECT(collide_bench::Mark, id);

namespace {

// The bucket count a table of the given kind ends with after `n` insertions.
template <class Table>
std::uint64_t final_buckets(std::size_t n) {
  Table table;
  for (std::size_t i = 0; i < n; ++i) table.emplace(i, i);
  return table.bucket_count();
}

// Index 0 and generations that are multiples of the bucket count: the former entity hash put
// every such id in bucket 0. Ordinary ids count up the index under generation 1.
std::vector<std::uint64_t> entity_ids(std::size_t n, bool colliding) {
  const std::uint64_t buckets = final_buckets<std::unordered_map<std::uint64_t, std::uint64_t>>(n);
  std::vector<std::uint64_t> ids;
  for (std::size_t i = 0; i < n; ++i) {
    ids.push_back(colliding ? ((std::uint64_t(i) + 1) * buckets) << 32 : (std::uint64_t(1) << 32) + i);
  }
  return ids;
}

// Multiples of the index's final bucket count, or 0, 1, 2, ...
std::vector<std::int64_t> int_keys(std::size_t n, bool colliding) {
  const std::uint64_t buckets = final_buckets<std::unordered_multimap<std::uint64_t, std::size_t>>(n);
  std::vector<std::int64_t> keys;
  for (std::size_t i = 0; i < n; ++i) keys.push_back(colliding ? std::int64_t(i * buckets) : std::int64_t(i));
  return keys;
}

quorvel_ecs::reflect::AppTypeRegistry bench_registry() {
  quorvel_ecs::reflect::AppTypeRegistry shared;
  auto r = shared.write();
  r->register_type_data<collide_bench::Mark>(quorvel_ecs::reflect::component::component_ops<collide_bench::Mark>());
  r->register_type<std::map<std::int64_t, int>>();
  r->register_type<std::set<std::int64_t>>();
  quorvel_scene::scene_file::register_file_readers(*r);
  return shared;
}

// Args: entity count, colliding (1) or ordinary (0) ids.
void CopyFileEntities(benchmark::State& state) {
  const auto ids = entity_ids(std::size_t(state.range(0)), state.range(1) != 0);
  std::string text = "(resources: {}, entities: {\n";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    text += std::to_string(ids[i]) + ": (components: {\"collide_bench::Mark\": (id: " + std::to_string(i) + ")}),\n";
  }
  text += "})";
  const auto registry = bench_registry();
  auto scene = quorvel_scene::scene_file::read_scene_file(text, *registry.read());
  if (scene.is_err()) {
    state.SkipWithError(scene.error().display_format().c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto world = std::make_unique<quorvel_ecs::World>();
    quorvel_ecs::reflect::EntityMapping mapping;
    state.ResumeTiming();
    if (scene.value().copy_into_world(*world, mapping, registry).is_err()) state.SkipWithError("copy failed");
    benchmark::DoNotOptimize(mapping.size());
    state.PauseTiming();
    world.reset();
    state.ResumeTiming();
  }
  state.counters["per_entity"] = benchmark::Counter(
      double(ids.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(CopyFileEntities)
    ->ArgsProduct({{5000, 20000}, {0, 1}})
    ->ArgNames({"entities", "colliding"})
    ->Unit(benchmark::kMillisecond);

// Args: key count, colliding (1) or ordinary (0), map (0) or set (1). Reads the container as
// the deserializer does, then compares it with a clone of itself.
void ReadIntegerKeys(benchmark::State& state) {
  const auto keys = int_keys(std::size_t(state.range(0)), state.range(1) != 0);
  const bool set = state.range(2) != 0;
  std::string text = set ? "[" : "{";
  for (std::int64_t k : keys) text += set ? std::to_string(k) + ", " : std::to_string(k) + ": 1, ";
  text += set ? "]" : "}";
  const auto shared = bench_registry();
  const auto registry = shared.read();
  const quorvel_reflect::TypeRegistration& registration =
      set ? *registry->get(quorvel_reflect::type_id<std::set<std::int64_t>>())
          : *registry->get(quorvel_reflect::type_id<std::map<std::int64_t, int>>());
  for (auto _ : state) {
    auto reader = notation::Reader::open(text);
    auto value = quorvel_reflect::TypedValueDeserializer(registration, *registry).deserialize(*reader);
    if (value.is_err()) {
      state.SkipWithError(value.error().display_format().c_str());
      break;
    }
    const quorvel_reflect::Box copy = value.value()->clone_value();
    benchmark::DoNotOptimize(value.value()->equals_value(*copy));
  }
  state.counters["per_key"] = benchmark::Counter(
      double(keys.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(ReadIntegerKeys)
    ->ArgsProduct({{10000, 40000}, {0, 1}, {0, 1}})
    ->ArgNames({"keys", "colliding", "set"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
