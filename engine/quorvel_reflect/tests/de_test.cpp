/*
 * Checks how notation text becomes reflected values through TypedValueDeserializer, and what the
 * error texts say when it cannot. One registry, built on first use, holds ordinary types, types
 * whose parts are deliberately absent, skipped-field defaults and custom read functions. The read
 * helper opens the text, looks up the type and deserializes it; error_of and concrete build on it
 * for failing and succeeding input. The tests then compare debug text, messages or converted
 * values.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fixtures.hpp"
#include "quorvel_reflect/serde/de.hpp"
#include "quorvel_reflect/type_info_stack.hpp"

namespace qr = quorvel_reflect;
using qr::Box;

namespace dtest {
struct Inner {
  int p = 0;
};
struct Outer {
  Inner b;
};
// Reflected through the macro below but never put in the registry, so reading a value that needs
// it fails at the lookup.
struct Unregistered {
  int u = 0;
};
struct HasUnregistered {
  Inner inner;
};
struct HoldsUnregistered {
  Unregistered c;
};
// Two levels above the absent type, so the error's stack has more than one entry to show.
struct Chain {
  HoldsUnregistered b;
};
struct Skips {
  int a = 0;
  int b = 0;
  int c = 0;
};
struct Wrapped {
  int v = 0;
};
struct Own {
  int v = 0;
};
struct Opaque {
  int v = 0;
};
struct ByRegistry {
  int v = 0;
};
// An enum named like the built-in optional type, in another module.
struct Option : std::variant<std::monostate, int> {
  using variant::variant;
};
// One alternative for each shape a variant can take: no payload, a single value, several
// positional values, and named fields.
struct Variants : std::variant<std::monostate, int, std::tuple<int, int, int>, Inner> {
  using variant::variant;
};
}  // namespace dtest

QUORVEL_REFLECT(dtest::Inner, p);
QUORVEL_REFLECT(dtest::Outer, b);
QUORVEL_REFLECT(dtest::Unregistered, u);
QUORVEL_REFLECT(dtest::HoldsUnregistered, c);
QUORVEL_REFLECT(dtest::Chain, b);
QUORVEL_REFLECT(dtest::Skips, a, b, c);
QUORVEL_REFLECT_TUPLE_STRUCT(dtest::Wrapped, v);
QUORVEL_REFLECT(dtest::Own, v);
QUORVEL_REFLECT_OPAQUE(dtest::Opaque);
QUORVEL_REFLECT_OPAQUE(dtest::ByRegistry);
QUORVEL_REFLECT_VARIANT(dtest::Option, None, Some);
// Names pair with the alternatives in order: Unit is the monostate, One the int, Three the tuple
// and Named the Inner struct.
QUORVEL_REFLECT_VARIANT(dtest::Variants, Unit, One, Three, Named);

namespace {

// Makes the default for skipped fields; 7 differs from the numbers written in the skip tests, so a
// filled-in field is easy to tell from one that was read.
Box seven() { return qr::reflect_box(7); }

qr::TypeRegistry make_registry() {
  qr::TypeRegistry r;
  qr::register_primitive_types(r);
  r.register_type<fixture::Point>();
  r.register_type<fixture::Meters>();
  r.register_type<fixture::Mode>();
  r.register_type<fixture::Circle>();
  r.register_type<fixture::Shape>();
  r.register_type<fixture::Scene>();
  r.register_type<std::vector<fixture::Point>>();
  r.register_type<std::map<std::string, int>>();
  r.register_type<std::set<int>>();
  r.register_type<std::optional<fixture::Point>>();
  r.register_type<std::array<int, 3>>();
  r.register_type<std::tuple<int, std::string>>();
  r.register_type<std::tuple<float, float>>();
  r.register_type<std::vector<int>>();
  r.register_type<std::map<std::string, std::vector<int>>>();
  r.register_type<std::optional<std::map<std::string, std::vector<int>>>>();
  r.register_type<std::vector<std::optional<std::map<std::string, std::vector<int>>>>>();
  r.register_type<std::optional<int>>();
  r.register_type<std::tuple<int, int, int>>();
  r.register_type<std::pair<int, int>>();
  r.register_type<std::map<std::pair<int, int>, int>>();
  r.register_type<std::map<float, int>>();
  r.register_type<std::set<double>>();
  r.register_type<std::vector<float>>();
  r.register_type<std::set<std::vector<float>>>();
  // Alone, so that the types they hold stay unregistered.
  r.add_registration(qr::registration_of<std::vector<dtest::Unregistered>>());
  r.register_type<dtest::Inner>();
  r.register_type<dtest::Outer>();
  // Registering these two with register_type could bring in dtest::Unregistered as well, and the
  // missing-registration error expected for Chain would not appear.
  r.add_registration(qr::registration_of<dtest::HoldsUnregistered>());
  r.add_registration(qr::registration_of<dtest::Chain>());
  r.register_type<dtest::Option>();
  r.register_type<dtest::Variants>();
  r.register_type<dtest::Opaque>();
  r.register_type<fixture::Empty>();
  r.register_type<quorvel_math::Vec3>();
  r.register_type<quorvel_math::Quat>();
  r.register_type<quorvel_utils::Duration>();
  r.register_type<std::filesystem::path>();
  r.register_type<quorvel_math::Mat2>();
  r.register_type<quorvel_math::Mat3>();
  r.register_type<quorvel_math::Mat3A>();
  r.register_type<quorvel_math::Mat4>();
  r.register_type<quorvel_math::Affine2>();
  r.register_type<quorvel_math::Affine3A>();
  r.register_type<qr::CowStr>();
  // Position 1 is field b. Position 9 lies past the three fields and must simply have no effect.
  r.register_type_data<dtest::Skips>(qr::SkippedFieldDefaults{{{1, &seven}, {9, &seven}}});
  r.register_type_data<dtest::Wrapped>(qr::SkippedFieldDefaults{{{0, &seven}}});
  // This affects direct reads of this tuple type through the shared registry: `(1, 3)` is complete
  // text for it, with 7 filled in at position 1.
  r.register_type_data<std::tuple<int, int, int>>(qr::SkippedFieldDefaults{{{1, &seven}}});
  // Returns a boxed concrete dtest::Own instead of a dynamic value, and refuses negative numbers
  // so that a custom error can be observed.
  r.register_type_data<dtest::Own>(qr::ReflectDeserialize{[](notation::Reader& reader) -> notation::Result<Box> {
    auto v = reader.read_i32();
    if (v.is_err()) return notation::Err(std::move(v).error());
    if (*v < 0) return notation::Err(reader.custom_error("negative"));
    return qr::reflect_box(dtest::Own{*v});
  }});
  r.register_type_data<dtest::ByRegistry>(qr::ReflectDeserializeUsingRegistry{
      [](notation::Reader& reader, const qr::TypeRegistry& reg) -> notation::Result<Box> {
        auto v = reader.read_i32();
        if (v.is_err()) return notation::Err(std::move(v).error());
        // The int lookup succeeds because the primitive types were registered first; were the
        // function handed some other, empty registry, even `3` would be refused.
        if (!reg.contains(qr::type_id<int>()) || *v < 0) return notation::Err(reader.custom_error("negative"));
        return qr::reflect_box(dtest::ByRegistry{*v});
      }});
  return r;
}

const qr::TypeRegistry& registry() {
  // A function-local static is initialised once even when threads race to it, and it is const
  // afterwards, so the threaded test can share it.
  static const qr::TypeRegistry r = make_registry();
  return r;
}

template <class T>
notation::Result<Box> read(std::string_view text) {
  auto reader = notation::Reader::open(text);
  if (reader.is_err()) return notation::Err(std::move(reader).error());
  // The result of get is dereferenced unchecked, so T must have a registration of its own in
  // make_registry.
  qr::TypedValueDeserializer de(*registry().get(qr::type_id<T>()), registry());
  auto value = de.deserialize(*reader);
  // Holds after failures too: an entry left behind by one failed read would show up in the stack
  // text of the next.
  EXPECT_EQ(qr::TypeInfoStack::current().len(), 0u) << "the stack is left as it was";
  return value;
}

template <class T>
std::string error_of(std::string_view text) {
  auto r = read<T>(text);
  // The prefix makes an unexpected success visible in the comparison, together with the value that
  // was read.
  if (r.is_ok()) return "ok: " + r.value()->debug_format();
  return r.error().message;
}

template <class T>
T concrete(std::string_view text) {
  auto r = read<T>(text);
  EXPECT_TRUE(r.is_ok()) << (r.is_err() ? r.error().display_format() : "");
  // The failure is already recorded, so the default value only lets the caller carry on; it cannot
  // make the test pass.
  if (r.is_err()) return T{};
  std::optional<T> v = qr::from_reflect<T>(*r.value());
  EXPECT_TRUE(v.has_value()) << r.value()->debug_format();
  return v.value_or(T{});
}

}  // namespace

TEST(Deserializer, ReadsEveryKindIntoItsDynamicValue) {
  fixture::Scene expected;
  expected.name = "intro";
  expected.points = {{1, 2}, {3, 4}};
  expected.counts = {{"a", 1}, {"b", 2}};
  // The text lists 3 twice, and the set keeps one of them.
  expected.tags = {3, 5};
  expected.focus = fixture::Point{5, 6};
  expected.mode = fixture::Mode::Slow;
  expected.shape.emplace<fixture::Circle>(fixture::Circle{2.5f});
  expected.grid = {7, 8, 9};
  expected.pair = {4, "four"};
  expected.depth = {12.5};
  expected.nested = {std::nullopt, std::map<std::string, std::vector<int>>{{"k", {1, 2}}}};
  // Mixes the accepted spellings: whole numbers for floats, structs and the tuple struct without
  // their names, a variant with named fields, and trailing commas.
  const std::string text = R"((
    name: "intro",
    points: [(x: 1.0, y: 2.0), (x: 3, y: 4)],
    counts: {"a": 1, "b": 2},
    tags: [3, 5, 3],
    focus: Some((x: 5.0, y: 6.0)),
    mode: Slow,
    shape: Round(radius: 2.5),
    grid: (7, 8, 9),
    pair: (4, "four"),
    depth: (12.5),
    nested: [None, Some({"k": [1, 2]})],
  ))";
  auto value = read<fixture::Scene>(text);
  ASSERT_TRUE(value.is_ok()) << value.error().display_format();
  EXPECT_EQ(value.value()->represented_type_info(), &qr::type_info_of<fixture::Scene>());
  const auto& s = static_cast<const qr::Struct&>(*value.value());
  // Containers and nested structures arrive as dynamic values, while a leaf such as the name is
  // already the concrete string.
  EXPECT_EQ(s.field("counts")->type_path(), "quorvel_reflect::DynamicMap");
  EXPECT_EQ(s.field("tags")->type_path(), "quorvel_reflect::DynamicSet");
  EXPECT_EQ(s.field("grid")->type_path(), "quorvel_reflect::DynamicArray");
  EXPECT_EQ(s.field("depth")->type_path(), "quorvel_reflect::DynamicTupleStruct");
  EXPECT_EQ(s.field("name")->type_path(), "alloc::string::String");
  // Applying onto a default Scene shows that the dynamic tree holds enough to rebuild the whole
  // value.
  fixture::Scene applied;
  qr::reflect_view(&applied)->apply(*value.value());
  EXPECT_TRUE(applied == expected);

  const std::vector<std::pair<std::string, fixture::Shape>> shapes = {
      {"Nothing", fixture::Shape{}},
      {"Round(radius: 1.0)", fixture::Circle{1}},
      {"Box(1.0, 2.0)", std::tuple<float, float>{1, 2}},
      {"Sides(6)", fixture::Shape{6}},
  };
  for (const auto& [shape_text, shape] : shapes) {
    EXPECT_TRUE(concrete<fixture::Shape>(shape_text) == shape) << shape_text;
  }
  EXPECT_EQ(concrete<fixture::Meters>("Meters(2.0)").value, 2.0);
  // A field left out stays as it was where the value is applied, and fails a conversion.
  auto partial = read<fixture::Point>("Point(x: 1.0)");
  ASSERT_TRUE(partial.is_ok());
  fixture::Point p{5, 6};
  // Only x is present, so {5, 6} becomes {1, 6}. A conversion has no earlier value to take y from
  // and yields nullopt.
  qr::reflect_view(&p)->apply(*partial.value());
  EXPECT_TRUE((p == fixture::Point{1, 6}));
  EXPECT_FALSE(qr::from_reflect<fixture::Point>(*partial.value()).has_value());
}

// The dynamic value read agrees with the concrete one both ways and finds every concrete key.
template <class T>
void expect_keyed(std::string_view text, const T& expected) {
  auto value = read<T>(text);
  ASSERT_TRUE(value.is_ok()) << text << ": " << value.error().display_format();
  // Equality is asked from both sides because the dynamic and the concrete container each have
  // their own comparison.
  const Box concrete = qr::reflect_box(expected);
  EXPECT_EQ(value.value()->equals_value(*concrete), qr::Equality::Equal) << text;
  EXPECT_EQ(concrete->equals_value(*value.value()), qr::Equality::Equal) << text;
  EXPECT_TRUE(qr::from_reflect<T>(*value.value()) == std::optional<T>(expected)) << text;
  for (const auto& item : expected) {
    // Items with a `second` member are map entries, whose values must be int for the check below;
    // other items are set elements.
    if constexpr (requires { item.second; }) {
      const Box key = qr::reflect_box(item.first);
      // Looks up a concrete key in a dynamic container, so it fails if placement depended on how
      // the key is represented.
      const qr::ReflectedValue* found = static_cast<const qr::Map&>(*value.value()).get(*key);
      ASSERT_NE(found, nullptr) << text;
      EXPECT_EQ(*found->try_as_concrete<int>(), item.second) << text;
    } else {
      const Box key = qr::reflect_box(item);
      EXPECT_NE(static_cast<const qr::Set&>(*value.value()).get(*key), nullptr) << text;
    }
  }
}

TEST(Deserializer, FloatAndTupleKeysCompareAsTheirTypes) {
  // The pair (1, 2) occurs twice and the later value 30 wins, while (2, 1) stays a separate key.
  expect_keyed<std::map<std::pair<int, int>, int>>("{(1, 2): 10, (2, 1): 20, (1, 2): 30}",
                                                   {{{1, 2}, 30}, {{2, 1}, 20}});
  // -0.0 and 0.0 compare equal, so the third entry replaces the value of the first and two keys
  // remain.
  expect_keyed<std::map<float, int>>("{-0.0: 1, 2.5: 2, 0.0: 3}", {{0.0f, 3}, {2.5f, 2}});
  // Five items shrink to three: the repeated 1e-300 and the two zeros merge, but 1e-300 is not
  // rounded into zero.
  expect_keyed<std::set<double>>("[1e-300, -1.5, 1e-300, 0.0, -0.0]", {-1.5, 0.0, 1e-300});
  expect_keyed<std::set<std::vector<float>>>("[[1.0, -0.0], [1.0, 0.0], []]", {{1.0f, 0.0f}, {}});
  using FloatMap = std::map<float, int>;
  // Calling rfind with position 0 tests for a prefix, so whatever follows the message is left
  // unchecked.
  EXPECT_EQ(error_of<FloatMap>("{1.0: 1, NaN: 2}").rfind("map key `NaN` does not equal itself", 0), 0u);
  EXPECT_EQ(error_of<std::set<double>>("[NaN]").rfind("set value `NaN` does not equal itself", 0), 0u);
}

TEST(Deserializer, StructFieldsAsWritten) {
  auto twice = read<fixture::Point>("(x: 1.0, y: 2.0, x: 3.0)");
  ASSERT_TRUE(twice.is_ok());
  // The second x overwrites 1.0 but keeps the first place, as inserting a present name into a
  // DynamicStruct does.
  EXPECT_EQ(twice.value()->debug_format(), "DynamicStruct(fixture::Point { x: 3.0, y: 2.0 })");
  auto partial = read<fixture::Point>("(y: 2.0)");
  ASSERT_TRUE(partial.is_ok());
  EXPECT_EQ(partial.value()->debug_format(), "DynamicStruct(fixture::Point { y: 2.0 })");
  auto skipped = read<dtest::Skips>("(b: 5, a: 1)");
  ASSERT_TRUE(skipped.is_ok());
  // b is a skipped field, so the written 5 gives way to the default 7 while b keeps its place in
  // the text. c was not written and is simply absent.
  EXPECT_EQ(skipped.value()->debug_format(), "DynamicStruct(dtest::Skips { b: 7, a: 1 })");
}

TEST(Deserializer, SkippedPositionalFields) {
  // The text holds only the fields that are not skipped: 1 goes to position 0, the default 7 fills
  // position 1, and 3 lands at position 2.
  auto two = read<std::tuple<int, int, int>>("(1, 3)");
  ASSERT_TRUE(two.is_ok()) << two.error().display_format();
  EXPECT_EQ(two.value()->debug_format(), "DynamicTuple((1, 7, 3))");
  // With its single field skipped, the tuple struct is complete with nothing written.
  auto wrapped = read<dtest::Wrapped>("()");
  ASSERT_TRUE(wrapped.is_ok()) << wrapped.error().display_format();
  EXPECT_EQ(wrapped.value()->debug_format(), "DynamicTupleStruct(dtest::Wrapped(7))");
}

TEST(Deserializer, ErrorsCarryTheTypeStack) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> empty_struct = {
      {"(x: 1)", "unknown field `x`, expected one of  (stack: `fixture::Empty`)"},
  };
  for (const Case& c : empty_struct) EXPECT_EQ(error_of<fixture::Empty>(c.text), c.error);
  // The stack runs from the outermost type to the one being read when the error arose.
  EXPECT_EQ(error_of<dtest::Outer>("(b: (q: 1))"),
            "unknown field `q`, expected one of `p` (stack: `dtest::Outer` -> `dtest::Inner`)");
  // Unregistered is named in the message but not in the stack, because the lookup fails before its
  // reading begins.
  EXPECT_EQ(
      error_of<dtest::Chain>("(b: (c: (u: 1)))"),
      "no registration found for type `dtest::Unregistered` (stack: `dtest::Chain` -> `dtest::HoldsUnregistered`)");
  // Even an empty list fails, so the element type's registration is looked up before any item is
  // read.
  EXPECT_EQ(error_of<std::vector<dtest::Unregistered>>("[]"),
            "no registration found for type `dtest::Unregistered` (stack: `alloc::vec::Vec<dtest::Unregistered>`)");
  EXPECT_EQ(error_of<fixture::Shape>("Square"),
            "unknown variant `Square`, expected one of `Nothing`, `Round`, `Box`, `Sides` (stack: `fixture::Shape`)");
  // The payload is a fixture::Circle, yet the stack stops at the enum: a variant's fields are read
  // as part of the enum itself.
  EXPECT_EQ(error_of<fixture::Shape>("Round(diameter: 1.0)"),
            "unknown field `diameter`, expected one of `radius` (stack: `fixture::Shape`)");
  EXPECT_EQ(error_of<dtest::Opaque>("1"),
            "type `dtest::Opaque` did not register the `ReflectDeserialize` type data. For certain types, this may "
            "need to be registered manually using `register_type_data`"
            " (stack: `dtest::Opaque`)");
  // The written 1 and the default at position 1 make two values, and the third is missing, hence
  // length 2.
  EXPECT_EQ((error_of<std::tuple<int, int, int>>("(1)")), "invalid length 2, expected 3");
  EXPECT_EQ((error_of<std::array<int, 3>>("(1, 2)")), "invalid length 2, expected 3");
  EXPECT_EQ((error_of<std::array<int, 3>>("(1, 2, 3, 4)")), "invalid length 4, expected 3");
  // The two custom read functions differ here: an error from the plain one comes back untouched,
  // while one from the registry-taking one gains the stack.
  EXPECT_EQ(error_of<dtest::Own>("-1"), "negative");
  EXPECT_EQ(error_of<dtest::ByRegistry>("-1"), "negative (stack: `dtest::ByRegistry`)");
  EXPECT_EQ(error_of<dtest::ByRegistry>("3"), "ok: dtest::ByRegistry");
  // The first item lacks y and still passes; the second stops at its unknown field, and the stack
  // names types, not item positions.
  EXPECT_EQ(error_of<std::vector<fixture::Point>>("[(x: 1.0), (z: 2.0)]"),
            "unknown field `z`, expected one of `x`, `y` (stack: `alloc::vec::Vec<fixture::Point>` -> "
            "`fixture::Point`)");

  // Called outside a read, the stack is empty and the suffix is still added.
  notation::Reader reader = notation::Reader::open("1").unwrap();
  EXPECT_EQ(qr::serde::de::error_with_stack(reader, "no registration found for `x`").message,
            "no registration found for `x` (stack: )");
}

TEST(Deserializer, OptionsAndLookalikes) {
  auto none = read<std::optional<int>>("None");
  auto some = read<std::optional<int>>("Some(5)");
  ASSERT_TRUE(none.is_ok() && some.is_ok());
  EXPECT_EQ(static_cast<const qr::Enum&>(*none.value()).variant_index(), 0u);
  // Both forms of the built-in optional carry index 0, so the variant has to be told by its name;
  // converting `Some(5)` still gives 5.
  EXPECT_EQ(static_cast<const qr::Enum&>(*some.value()).variant_index(), 0u);
  EXPECT_EQ(some.value()->debug_format(), "DynamicEnum(Some(5))");
  EXPECT_EQ(concrete<std::optional<int>>("Some(5)"), 5);

  // Read as an ordinary enum, so its position is its own.
  auto lookalike = read<dtest::Option>("Some(5)");
  ASSERT_TRUE(lookalike.is_ok()) << lookalike.error().display_format();
  EXPECT_EQ(static_cast<const qr::Enum&>(*lookalike.value()).variant_index(), 1u);
}

TEST(Deserializer, EnumVariantShapes) {
  auto one = read<dtest::Variants>("One(4)");
  ASSERT_TRUE(one.is_ok());
  const auto& e = static_cast<const qr::DynamicEnum&>(*one.value());
  EXPECT_EQ(e.variant_type(), qr::VariantType::Tuple);
  EXPECT_EQ(e.field_len(), 1u);
  EXPECT_EQ(e.variant_index(), 1u);
  auto three = read<dtest::Variants>("Three(1, 2, 3)");
  // The default registered for the same tuple type does not apply to a variant payload: three
  // values are written and all three are kept.
  ASSERT_TRUE(three.is_ok()) << three.error().display_format();
  EXPECT_EQ(three.value()->debug_format(), "DynamicEnum(Three(1, 2, 3))");
  auto named = read<dtest::Variants>("Named(p: 3)");
  ASSERT_TRUE(named.is_ok());
  EXPECT_EQ(named.value()->debug_format(), "DynamicEnum(Named { p: 3 })");
  // Indices count from zero in declaration order, so the fourth variant is 3.
  EXPECT_EQ(static_cast<const qr::Enum&>(*named.value()).variant_index(), 3u);
}

TEST(Deserializer, BuiltInOpaqueTypes) {
  EXPECT_EQ(concrete<quorvel_math::Vec3>("(1.0, 2.0, 3.0)"), (quorvel_math::Vec3{1, 2, 3}));
  // The type name in front is optional, and whole numbers are accepted for the float components.
  EXPECT_EQ(concrete<quorvel_math::Vec3>("Vec3(1, 2, 3)"), (quorvel_math::Vec3{1, 2, 3}));
  EXPECT_EQ(concrete<quorvel_math::Quat>("(0.0, 0.0, 0.0, 1.0)"), quorvel_math::Quat{});
  EXPECT_EQ(concrete<quorvel_utils::Duration>("(secs: 1, nanos: 500)"), quorvel_utils::Duration(1, 500));
  EXPECT_EQ(concrete<std::filesystem::path>("\"a/b\""), std::filesystem::path("a/b"));
  EXPECT_EQ(concrete<char32_t>("'x'"), U'x');
  EXPECT_EQ(concrete<std::string>("\"hi\""), "hi");
  EXPECT_EQ(concrete<unsigned char>("255"), 255);
  // The seconds are already the largest 64-bit value, and a billion nanoseconds carry one more
  // second, which no longer fits.
  EXPECT_EQ(error_of<quorvel_utils::Duration>("(secs: 18446744073709551615, nanos: 1000000000)"),
            "overflow in Duration::new");
  EXPECT_EQ(error_of<quorvel_math::Vec3>("(1.0, 2.0)"), "invalid length 2, expected 3");
  qr::Box v = qr::reflect_box(quorvel_math::Vec3{1, 2, 3});
  EXPECT_EQ(v->debug_format(), "Vec3(1.0, 2.0, 3.0)");
}

TEST(Deserializer, MatricesAndAffinesColumnByColumn) {
  namespace qm = quorvel_math;
  // The flat numbers fill one column after another: 1, 2 form the first column and 3, 4 the
  // second.
  EXPECT_EQ(concrete<qm::Mat2>("(1.0, 2.0, 3.0, 4.0)"), (qm::Mat2{{1, 2}, {3, 4}}));
  EXPECT_EQ(concrete<qm::Mat3>("Mat3(1, 2, 3, 4, 5, 6, 7, 8, 9)"), (qm::Mat3{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
  EXPECT_EQ(concrete<qm::Mat3A>("(1, 0, 0, 0, 1, 0, 0, 0, 2)"), qm::Mat3A::from_diagonal({1, 1, 2}));
  // The last four numbers are the fourth column, which holds the translation 5, 6, 7 and a closing
  // 1.
  EXPECT_EQ(concrete<qm::Mat4>("(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1)"),
            qm::Mat4::from_translation({5, 6, 7}));
  EXPECT_EQ(concrete<qm::Affine2>("Affine2(1, 0, 0, 1, 8, 9)"), qm::Affine2::from_translation({8, 9}));
  // Nine numbers for the matrix part come first, then three for the translation.
  EXPECT_EQ(concrete<qm::Affine3A>("(2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 2, 3)"),
            (qm::Affine3A{qm::Mat3A::from_diagonal({2, 2, 2}), qm::Vec3A(1, 2, 3)}));
  // Too few numbers give a length error, whereas with too many the reader finds a fifth number
  // where it wants the closing parenthesis.
  EXPECT_EQ(error_of<qm::Mat2>("(1.0, 2.0, 3.0)"), "invalid length 3, expected 4");
  EXPECT_EQ(error_of<qm::Mat2>("(1.0, 2.0, 3.0, 4.0, 5.0)"), "expected `)`, found `5.0`");
  EXPECT_EQ(error_of<qm::Affine3A>("Mat4(1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0)").substr(0, 8), "expected");
  // Text is read into the owned string alternative, so the expected value must hold a std::string;
  // a string_view alternative would compare unequal.
  EXPECT_EQ(concrete<qr::CowStr>("\"hi\""), qr::CowStr(std::string("hi")));
}

TEST(Deserializer, OwnReadFunctionsGiveConcreteValues) {
  auto own = read<dtest::Own>("12");
  ASSERT_TRUE(own.is_ok());
  // A dynamic value would give null here; the registered function's own object comes through
  // unwrapped.
  ASSERT_NE(own.value()->try_as_concrete<dtest::Own>(), nullptr);
  EXPECT_EQ(own.value()->try_as_concrete<dtest::Own>()->v, 12);
}

TEST(Deserializer, EachThreadHasItsOwnStack) {
  // Sized before the threads start, so each one writes only its own element and no reallocation
  // can happen under them.
  std::vector<std::string> errors(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    threads.emplace_back([&, i] {
      // Repeated failing reads overlap between threads; a stack shared among them could mix other
      // entries into the expected two.
      for (int n = 0; n < 50; ++n) errors[i] = error_of<dtest::Outer>("(b: (q: 1))");
    });
  }
  for (auto& t : threads) t.join();
  for (const std::string& e : errors) {
    EXPECT_EQ(e, "unknown field `q`, expected one of `p` (stack: `dtest::Outer` -> `dtest::Inner`)");
  }
}

TEST(Deserializer, ReaderErrorsPassThrough) {
  auto r = read<fixture::Point>("(x: 1.0");
  ASSERT_TRUE(r.is_err());
  // The text ends inside the struct. Errors found by the reader itself keep their own kind instead
  // of being turned into custom ones.
  EXPECT_NE(r.error().kind, notation::ErrorKind::Custom);
  auto deep = read<std::vector<int>>("[1, \"two\"]");
  ASSERT_TRUE(deep.is_err());
  EXPECT_NE(deep.error().kind, notation::ErrorKind::Custom);
}
