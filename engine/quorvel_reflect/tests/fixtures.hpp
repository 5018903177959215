/*
 * Supplies sample types that between them cover the reflected kinds: structs, a tuple struct,
 * enums, and a scene that combines them with standard containers. The types are declared first and
 * the reflection macros follow at global scope, naming them by qualified path. Defaulted equality
 * lets tests compare whole values after a round trip.
 */
#pragma once
// Reflected types shared by the package's tests.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "quorvel_math/type_paths.hpp"
#include "quorvel_reflect/reflect.hpp"

namespace fixture {
struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};
struct Point {
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const Point&, const Point&) = default;
};
struct Meters {
  double value = 0.0;
  friend bool operator==(const Meters&, const Meters&) = default;
};
enum class Mode { Fast, Slow };
struct Circle {
  float radius = 0.0f;
  friend bool operator==(const Circle&, const Circle&) = default;
};
// Unit, struct, tuple and single-value variants.
struct Shape : std::variant<std::monostate, Circle, std::tuple<float, float>, int> {
  using variant::variant;
};
struct Scene {
  std::string name;
  std::vector<Point> points;
  std::map<std::string, int> counts;
  std::set<int> tags;
  std::optional<Point> focus;
  Mode mode = Mode::Fast;
  Shape shape;
  std::array<int, 3> grid{};
  std::tuple<int, std::string> pair;
  Meters depth;
  // Four container levels deep, so that code which recurses through lists, options and maps is
  // exercised in one field.
  std::vector<std::optional<std::map<std::string, std::vector<int>>>> nested;
  friend bool operator==(const Scene&, const Scene&) = default;
};
}  // namespace fixture

QUORVEL_REFLECT(fixture::Empty);
QUORVEL_REFLECT(fixture::Point, x, y);
QUORVEL_REFLECT_TUPLE_STRUCT(fixture::Meters, value);
QUORVEL_REFLECT_ENUM(fixture::Mode, Fast, Slow);
QUORVEL_REFLECT(fixture::Circle, radius);
// Names go by position: monostate is Nothing, Circle is Round, the tuple is Box and int is Sides.
QUORVEL_REFLECT_VARIANT(fixture::Shape, Nothing, Round, Box, Sides);
QUORVEL_REFLECT(fixture::Scene, name, points, counts, tags, focus, mode, shape, grid, pair, depth, nested);

// The casts select the variant's own comparison; passing the Shapes unchanged would call this
// function again without end.
inline bool operator==(const fixture::Shape& a, const fixture::Shape& b) {
  return static_cast<const fixture::Shape::variant&>(a) == static_cast<const fixture::Shape::variant&>(b);
}
