// Reads arbitrary text as values of a nested reflected type through the registry.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "quorvel_math/type_paths.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_reflect/serde/de.hpp"
#include "quorvel_reflect/type_info_stack.hpp"

namespace fz {
// Defines a type graph that reaches many kinds of reflected value, registers it once, and reads
// each input as a vector of Node. Node gathers the other types as members, so one text can
// exercise structs, enums, variants, containers, options and math types. The macros and the
// TypePathOf specialisation describe those types to the registry, which the entry point hands to
// the deserializer together with the registration of the outermost type. The registry lives across
// inputs, while the type info stack is cleared before each one.
struct Point {
  float x = 0, y = 0;
};
enum class Mode { A, B };
struct Shape : std::variant<std::monostate, Point, std::tuple<int, int>, int> {
  using variant::variant;
};
// A variant held in a member: a unit, a tuple struct's positions, a struct held whole.
struct Place {
  struct Auto {};
  struct At {
    int x = 0, y = 0;
  };
  std::variant<Auto, At, Point> value;
};
// A tag with a payload for its last value.
struct Code {
  unsigned char tag = 0;
  unsigned n = 0;
};
struct Node {
  std::string name;
  std::vector<Point> points;
  std::map<std::string, int> counts;
  std::set<int> tags;
  std::optional<Point> focus;
  Mode mode = Mode::A;
  Shape shape;
  std::array<int, 2> pair{};
  quorvel_math::Vec3 v;
  std::vector<std::optional<std::vector<int>>> nested;
  quorvel_math::Affine3A affine;
  quorvel_math::Mat2 m2;
  Place place;
  Code code;
};
}  // namespace fz
// Reflects Code as an enum of three variants kept in a plain tag. Index and tag are the same
// number, so tag must stay below reflect_variant_count. Only index 2 has a payload:
// reflect_make_variant(2) gives Code{2, 0}, named "Other", and n then gives write access to the
// payload field.
template <>
struct quorvel_utils::TypePathOf<fz::Code> {
  static std::string make() { return "fz::Code"; }
  static constexpr std::size_t reflect_variant_count = 3;
  static std::string_view reflect_variant_name(std::size_t i) { return i == 0 ? "A" : i == 1 ? "B" : "Other"; }
  static std::size_t reflect_variant_index(const fz::Code& c) { return c.tag; }
  static fz::Code reflect_make_variant(std::size_t i) { return fz::Code{static_cast<unsigned char>(i), 0}; }
  static unsigned& n(fz::Code& c) { return c.n; }
  static constexpr auto reflect_payloads() { return std::tuple{TaggedPayload<2, &n>{}}; }
};
QUORVEL_REFLECT(fz::Place::Auto);
QUORVEL_REFLECT_TUPLE_STRUCT(fz::Place::At, x, y);
// The entries follow the order of the variant's alternatives. The third alternative, Point, is
// listed under the name Pos.
QUORVEL_REFLECT_VARIANT_MEMBER(fz::Place, value, Auto, At, (Pos));
QUORVEL_REFLECT(fz::Point, x, y);
QUORVEL_REFLECT_ENUM(fz::Mode, A, B);
// Four names for the four alternatives in order: U for monostate, S for Point, T for the tuple and
// N for int. Reordering one list means reordering the other.
QUORVEL_REFLECT_VARIANT(fz::Shape, U, S, T, N);
QUORVEL_REFLECT(fz::Node, name, points, counts, tags, focus, mode, shape, pair, v, nested, affine, m2, place, code);

namespace {
namespace qr = quorvel_reflect;
const qr::TypeRegistry& registry() {
  // Built on the first call and never deleted, so later inputs reuse it and no destructor runs at
  // exit.
  static const qr::TypeRegistry* r = [] {
    auto* out = new qr::TypeRegistry;
    qr::register_primitive_types(*out);
    out->register_type<fz::Point>();
    out->register_type<fz::Mode>();
    out->register_type<fz::Shape>();
    out->register_type<fz::Node>();
    out->register_type<std::vector<fz::Point>>();
    out->register_type<std::map<std::string, int>>();
    out->register_type<std::set<int>>();
    out->register_type<std::optional<fz::Point>>();
    out->register_type<std::tuple<int, int>>();
    out->register_type<std::array<int, 2>>();
    out->register_type<quorvel_math::Vec3>();
    out->register_type<std::vector<int>>();
    out->register_type<std::optional<std::vector<int>>>();
    out->register_type<std::vector<std::optional<std::vector<int>>>>();
    out->register_type<std::vector<fz::Node>>();
    return out;
  }();
  return *r;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto reader = notation::Reader::open(text);
  if (reader.is_err()) return 0;
  // The lookup result is dereferenced unchecked, which relies on registry() having registered
  // std::vector<fz::Node>.
  const qr::TypeRegistration& reg = *registry().get(qr::type_id<std::vector<fz::Node>>());
  // The stack outlives a single call, so it is emptied first; otherwise entries left by an earlier
  // input could show up in this one's messages.
  qr::TypeInfoStack::current().clear();
  auto value = qr::TypedValueDeserializer(reg, registry()).deserialize(*reader);
  if (value.is_ok()) {
    // What was read converts to the concrete type and prints.
    (void)qr::from_reflect<std::vector<fz::Node>>(*value.value());
    (void)value.value()->debug_format();
    (void)value.value()->clone_value();
  }
  return 0;
}
