// Reading a scene-like file of 10,000 entities (about 1 MB): once as generic values (what skipping
// unknown fields costs) and once through typed requests, as the reflected value deserializer
// makes them. Bytes per second are reported as MB/s.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "notation/reader.hpp"

namespace {

// Writes one line per entity. Index 3, for example, gives key 4294967299, translation (0.75,
// -1.50, 3), Hp(3) and Red. BM_TypedRequests depends on this exact shape, so change the two
// together.
std::string make_scene(int entities) {
  std::string out = "(\n  resources: {},\n  entities: {\n";
  char line[512];
  for (int i = 0; i < entities; ++i) {
    const double x = i * 0.25, y = -i * 0.5, z = i % 97;
    // snprintf cuts a line that outgrows the buffer, which would leave the scene malformed. The
    // present format stays well below 512 bytes.
    std::snprintf(line, sizeof line,
                  "  %llu: (components: {\"Transform\": (translation: (%.2f, %.2f, %.0f), rotation: (0, 0, 0, 1), "
                  "scale: (1, 1, 1)), \"Hp\": Hp(%d), \"Team\": %s}),\n",
                  static_cast<unsigned long long>((1ull << 32) + static_cast<unsigned>(i)), x, y, z, i % 100,
                  i % 2 ? "Red" : "Blue");
    out += line;
  }
  out += "  },\n)\n";
  return out;
}

// Built on the first call and kept for the whole run, so both benchmarks read the same text and
// neither times its making.
const std::string& scene() {
  static const std::string text = make_scene(10000);
  return text;
}

void BM_SkipWholeFile(benchmark::State& state) {
  const std::string& text = scene();
  for (auto _ : state) {
    // A reader moves forward through the text, so each pass opens a new one, and that opening is
    // part of the measured time.
    auto r = notation::Reader::open(text).unwrap();
    r.skip_value().unwrap();
    benchmark::DoNotOptimize(r.depth());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["file_bytes"] = static_cast<double>(text.size());
}

// Reads at most n numbers and stops early if the tuple is shorter. Counting to n never asks for an
// element past the last, so the tuple is closed explicitly.
double read_vec(notation::Reader& r, int n) {
  double sum = 0;
  auto t = r.begin_tuple().unwrap();
  for (int i = 0; i < n; ++i) {
    if (!r.next_element(t).unwrap()) break;
    sum += r.read_f32().unwrap();
  }
  r.end(t).unwrap();
  return sum;
}

void BM_TypedRequests(benchmark::State& state) {
  const std::string& text = scene();
  for (auto _ : state) {
    double sum = 0;
    auto r = notation::Reader::open(text).unwrap();
    auto file = r.begin_struct("Scene").unwrap();
    // The key is not checked, as both top-level fields are maps. The one for resources is empty,
    // so its inner loop runs zero times.
    while (auto key = r.next_key(file).unwrap()) {
      auto map = r.begin_map().unwrap();
      while (r.next_element(map).unwrap()) {
        sum += static_cast<double>(r.read_u64().unwrap());
        // The order is fixed for each map entry: next_element, the key, entry_value, then the
        // value.
        r.entry_value(map).unwrap();
        auto entity = r.begin_struct("Entity").unwrap();
        while (r.next_key(entity).unwrap()) {
          auto components = r.begin_map().unwrap();
          while (r.next_element(components).unwrap()) {
            const std::string type = r.read_string().unwrap();
            r.entry_value(components).unwrap();
            if (type == "Transform") {
              auto t = r.begin_struct("Transform").unwrap();
              while (auto field = r.next_key(t).unwrap()) sum += read_vec(r, *field == "rotation" ? 4 : 3);
            } else if (type == "Hp") {
              auto n = r.begin_newtype_struct("Hp").unwrap();
              sum += r.read_i32().unwrap();
              r.end(n).unwrap();
            } else {
              // Takes every component that is neither Transform nor Hp as a unit variant, which
              // fits Team, the only other one make_scene writes.
              sum += static_cast<double>(r.read_variant().unwrap().size());
              r.read_unit_variant().unwrap();
            }
          }
        }
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_SkipWholeFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypedRequests)->Unit(benchmark::kMillisecond);

}  // namespace
