// Registry look-ups and reading a scene-sized notation text through the registry.
#include <benchmark/benchmark.h>

#include <string>

#include "quorvel_math/type_paths.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_reflect/serde/de.hpp"

namespace bench {
// One registry, built on first use, serves all the benchmarks: two time single look-ups, by type
// id and by path, and one reads a generated list of entities through it. The 300 filler types only
// give the registry a realistic size. The entity types are reflected field by field, and the
// generated text uses those same field and variant names, so renaming one means changing both.
template <int N>
struct Filler {
  int value = 0;
};
struct Transform {
  quorvel_math::Vec3 translation;
  quorvel_math::Quat rotation;
  quorvel_math::Vec3 scale{1, 1, 1};
};
struct Health {
  float current = 0;
  float max = 0;
};
enum class Mode { Idle, Walking, Running };
struct Entity {
  Transform transform;
  std::string name;
  std::optional<float> speed;
  Mode mode = Mode::Idle;
};
}  // namespace bench

// Puts N into the path so that each instance has its own: Filler<17> becomes
// bench::filler::Filler17, the spelling the path look-up uses.
template <int N>
struct quorvel_utils::TypePathOf<bench::Filler<N>> {
  static std::string make() { return "bench::filler::Filler" + std::to_string(N); }
};
QUORVEL_REFLECT(bench::Transform, translation, rotation, scale);
QUORVEL_REFLECT(bench::Health, current, max);
QUORVEL_REFLECT_ENUM(bench::Mode, Idle, Walking, Running);
QUORVEL_REFLECT(bench::Entity, transform, name, speed, mode);

namespace {

namespace qr = quorvel_reflect;

// Several hundred registrations, as an application has after its plugins are built.
const qr::TypeRegistry& registry() {
  // The registry is built once, by the first caller, and never freed, so references to it stay
  // valid until the process ends.
  static const qr::TypeRegistry* r = [] {
    auto* out = new qr::TypeRegistry;
    qr::register_primitive_types(*out);
    // The fold registers Filler<0> to Filler<299>; the look-ups of 17 and 250 depend on that
    // range.
    [&]<int... I>(std::integer_sequence<int, I...>) { (out->register_type<bench::Filler<I>>(), ...); }
    (std::make_integer_sequence<int, 300>{});
    out->register_type<quorvel_math::Vec3>();
    out->register_type<quorvel_math::Quat>();
    out->register_type<bench::Transform>();
    out->register_type<bench::Health>();
    out->register_type<bench::Mode>();
    out->register_type<std::optional<float>>();
    out->register_type<bench::Entity>();
    // BM_DeserializeScene dereferences the look-up of this list type without a check, so this
    // registration has to stay.
    out->register_type<std::vector<bench::Entity>>();
    return out;
  }();
  return *r;
}

std::string scene_text(int entities) {
  std::string text = "[\n";
  for (int i = 0; i < entities; ++i) {
    const std::string n = std::to_string(i);
    // Entity 0 gets translation (0.5,2.25,-0.0), speed None and mode Idle; entity 1 gets
    // (1.5,2.25,-1.0), Some(2.5) and Walking. Speed alternates by 2 and mode by 3, so all four
    // pairings occur.
    text += "(transform:(translation:(" + n + ".5,2.25,-" + n + ".0),rotation:(0,0,0.6,0.8),scale:(1,1,1)),name:\"e" +
            n + "\",speed:" + (i % 2 ? "Some(2.5)" : "None") + ",mode:" + (i % 3 ? "Walking" : "Idle") + "),\n";
  }
  text += "]\n";
  return text;
}

void BM_RegistryByTypeId(benchmark::State& state) {
  const qr::TypeRegistry& r = registry();
  const qr::TypeId ids[] = {qr::type_id<bench::Entity>(), qr::type_id<bench::Filler<17>>(), qr::type_id<float>(),
                            qr::type_id<bench::Filler<250>>()};
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask walks the four entries in turn, which works only while their number is a power of
    // two equal to the mask plus one.
    benchmark::DoNotOptimize(r.get(ids[i++ & 3]));
  }
}
BENCHMARK(BM_RegistryByTypeId);

void BM_RegistryByTypePath(benchmark::State& state) {
  const qr::TypeRegistry& r = registry();
  // The strings are built before the loop, so the timing leaves out their construction.
  const std::string paths[] = {"bench::Entity", "bench::filler::Filler17", "f32", "bench::filler::Filler250"};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(r.get_with_type_path(paths[i++ & 3]));
  }
}
BENCHMARK(BM_RegistryByTypePath);

void BM_DeserializeScene(benchmark::State& state) {
  const qr::TypeRegistry& r = registry();
  const std::string text = scene_text(10'000);
  const qr::TypeRegistration& list = *r.get(qr::type_id<std::vector<bench::Entity>>());
  for (auto _ : state) {
    // Reading moves the reader through the text, so each iteration opens a new one, and that cost
    // is part of the timing.
    notation::Reader reader = notation::Reader::open(text).unwrap();
    auto value = qr::TypedValueDeserializer(list, r).deserialize(reader);
    if (value.is_err()) state.SkipWithError(value.error().display_format().c_str());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_DeserializeScene)->Unit(benchmark::kMillisecond);

}  // namespace
