/*
 * Checks the dynamic counterparts of reflected values: converting concrete values to them and
 * back, applying, comparing, hashing, printing and editing. Most tests box plain values with
 * reflect_box, build a dynamic container from them, and inspect it through debug text or
 * try_as_concrete. Expected failures come in two forms: try_apply returns an error, while apply
 * and misuse of a container stop the program with a fixed message.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "quorvel_utils/testing.hpp"

namespace qr = quorvel_reflect;
using fixture::Point;
using qr::Box;
using qr::reflect_box;

namespace {

// concrete -> dynamic -> applied back onto a blank value, and converted back.
template <class T>
void expect_round_trip(const T& original, T blank, qr::ValueKind kind) {
  // reflect_view is given a pointer to a modifiable object, so the const original is copied first.
  T source = original;
  Box view = qr::reflect_view(&source);
  ASSERT_EQ(view->kind(), kind) << view->type_path();
  Box dynamic = qr::to_dynamic(*view);
  EXPECT_TRUE(dynamic->is_dynamic());
  // Compares addresses: the dynamic value must point at the one shared type description of T, not
  // at an equal one.
  EXPECT_EQ(dynamic->represented_type_info(), &qr::type_info_of<T>()) << view->type_path();
  EXPECT_EQ(dynamic->equals_value(*view), qr::Equality::Equal) << dynamic->debug_format();
  // The blank should differ from the original, or an apply that did nothing would pass the next
  // check.
  qr::reflect_view(&blank)->apply(*dynamic);
  EXPECT_TRUE(blank == original) << view->type_path() << ": " << dynamic->debug_format();
  std::optional<T> back = qr::from_reflect<T>(*dynamic);
  ASSERT_TRUE(back.has_value()) << dynamic->debug_format();
  EXPECT_TRUE(*back == original) << view->type_path();
}

// Entries go in one by one in the given order, which is the order the key checks below rely on; a
// repeated key would replace the earlier value.
Box dyn_map(std::vector<std::pair<int, int>> entries) {
  auto m = std::make_unique<qr::DynamicMap>();
  for (auto [k, v] : entries) m->insert(reflect_box(k), reflect_box(v));
  return m;
}

// Lists keys in iteration order without sorting, so moves inside the map stay visible. Keys must
// be int, since the cast result is dereferenced unchecked.
std::vector<int> map_keys(const qr::Map& m) {
  std::vector<int> out;
  for (auto [k, v] : m.iter()) out.push_back(*k->try_as_concrete<int>());
  return out;
}

}  // namespace

TEST(DynamicValues, RoundTripEveryKind) {
  fixture::Scene scene;
  scene.name = "intro";
  scene.points = {{1, 2}, {3, 4}};
  scene.counts = {{"a", 1}, {"b", 2}};
  scene.tags = {3, 5};
  scene.focus = Point{5, 6};
  scene.mode = fixture::Mode::Slow;
  scene.shape.emplace<fixture::Circle>(fixture::Circle{2.5f});
  scene.grid = {7, 8, 9};
  scene.pair = {4, "four"};
  scene.depth = {12.5};
  scene.nested = {std::nullopt, std::map<std::string, std::vector<int>>{{"k", {1, 2}}}};

  expect_round_trip(scene, fixture::Scene{}, qr::ValueKind::Struct);
  expect_round_trip(Point{1, 2}, Point{}, qr::ValueKind::Struct);
  expect_round_trip(fixture::Meters{3.0}, fixture::Meters{}, qr::ValueKind::TupleStruct);
  expect_round_trip(std::tuple<int, std::string>{1, "x"}, {}, qr::ValueKind::Tuple);
  // The blank list already holds one point, so applying has to overwrite that one and append the
  // second.
  expect_round_trip(std::vector<Point>{{1, 2}, {3, 4}}, {{5, 5}}, qr::ValueKind::List);
  expect_round_trip(std::array<int, 2>{1, 2}, {}, qr::ValueKind::Array);
  expect_round_trip(std::map<std::string, Point>{{"p", {1, 2}}}, {}, qr::ValueKind::Map);
  expect_round_trip(std::set<std::string>{"a", "b"}, {}, qr::ValueKind::Set);
  expect_round_trip(fixture::Mode::Slow, fixture::Mode::Fast, qr::ValueKind::Enum);
  // Covers both directions of an optional: filling an empty one, then emptying a full one.
  expect_round_trip(std::optional<Point>{Point{1, 2}}, std::optional<Point>{}, qr::ValueKind::Enum);
  expect_round_trip(std::optional<Point>{}, std::optional<Point>{Point{1, 1}}, qr::ValueKind::Enum);
  for (const fixture::Shape& shape : std::vector<fixture::Shape>{fixture::Shape{}, fixture::Circle{1},
                                                                 std::tuple<float, float>{1, 2}, fixture::Shape{7}}) {
    // Starts from a Circle, so most shapes force a change of variant, while Circle{1} applies onto
    // the same variant.
    expect_round_trip(shape, fixture::Shape{fixture::Circle{9}}, qr::ValueKind::Enum);
  }
}

TEST(DynamicValues, ApplyFailureTexts) {
  const std::vector<std::pair<qr::ApplyFailure, std::string>> cases = {
      {qr::reflected_value::KindMismatch{qr::ValueKind::List, qr::ValueKind::TupleStruct},
       "attempted to apply `list` to `tuple struct`"},
      {qr::reflected_value::MissingVariantField{"Round", "radius"},
       "enum variant `Round` doesn't have a field named `radius`"},
      {qr::reflected_value::TypeMismatch{"f64", "f32"}, "`f64` is not `f32`"},
      {qr::reflected_value::SizeMismatch{2, 3}, "attempted to apply type with 2 size to a type with 3 size"},
      {qr::reflected_value::NoSuchVariant{"fixture::Shape", "Square"},
       "variant with name `Square` does not exist on enum `fixture::Shape`"},
  };
  for (const auto& [failure, text] : cases) EXPECT_EQ(failure.display_format(), text);
}

TEST(DynamicValues, TryApplyReportsMismatchesAndApplyStops) {
  float f = 1.0f;
  double d = 2.0;
  // Leaf values are not converted between number types, so an f64 is refused by an f32 even though
  // 2.0 would fit.
  auto r = qr::reflect_view(&f)->try_apply(*qr::reflect_view(&d));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.error().display_format(), "`f64` is not `f32`");

  qr::DynamicStruct s;
  EXPECT_PANIC(s.apply(*dyn_map({})), "attempted to apply `map` to `struct`");

  auto boxes = [](std::vector<int> items) {
    std::vector<Box> out;
    for (int i : items) out.push_back(reflect_box(i));
    return out;
  };
  qr::DynamicArray two(boxes({1, 2}));
  qr::DynamicArray three(boxes({1, 2, 3}));
  auto sized = three.try_apply(two);
  ASSERT_TRUE(sized.is_err());
  EXPECT_EQ(sized.error().display_format(), "attempted to apply type with 2 size to a type with 3 size");
  // Arrays stop with a wording of their own instead of the text try_apply returned just above.
  EXPECT_PANIC(three.apply(two), "Attempted to apply different sized `Array` types.");
  EXPECT_PANIC(three.apply(s), "Attempted to apply a non-`Array` type to an `Array` type.");
  qr::DynamicSet set;
  EXPECT_PANIC(set.apply(s), "Attempted to apply a non-set type to a set type.");

  fixture::Shape shape;
  // Index 0 is a valid position in Shape, yet the apply fails: the variant is looked up by name.
  qr::DynamicEnum square("Square", 0);
  EXPECT_EQ(qr::reflect_view(&shape)->try_apply(square).error().display_format(),
            "variant with name `Square` does not exist on enum `fixture::Shape`");
  // The target holds the variant without a payload, so switching to Round needs its fields from
  // the source, and radius is not there.
  qr::DynamicEnum round("Round", 1, qr::DynamicStruct{});
  EXPECT_EQ(qr::reflect_view(&shape)->try_apply(round).error().display_format(),
            "enum variant `Round` doesn't have a field named `radius`");
}

TEST(DynamicMap, InsertionRemovalAndOrder) {
  qr::DynamicMap m;
  // Returns the value that was displaced, which is null for a new key; the second insert hands
  // back 10 and leaves the length at 1.
  EXPECT_EQ(m.insert(reflect_box(1), reflect_box(10)), nullptr);
  Box old = m.insert(reflect_box(1), reflect_box(11));
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(*old->try_as_concrete<int>(), 10);
  EXPECT_EQ(m.len(), 1u);

  m.insert(reflect_box(2), reflect_box(20));
  m.insert(reflect_box(3), reflect_box(30));
  Box removed = m.remove(*reflect_box(1));
  EXPECT_EQ(*removed->try_as_concrete<int>(), 11);
  // Removal moves the last entry into the gap: 1, 2, 3 without 1 becomes 3, 2. Order is therefore
  // kept only until something is removed.
  EXPECT_EQ(map_keys(m), (std::vector<int>{3, 2}));
  // Key 3 has just changed position, so this fails if the map's lookup still pointed at the old
  // one.
  EXPECT_EQ(*m.get(*reflect_box(3))->try_as_concrete<int>(), 30);
  EXPECT_EQ(m.remove(*reflect_box(9)), nullptr);
  EXPECT_EQ(m.len(), 2u);

  std::vector<std::pair<Box, Box>> drained = m.drain();
  EXPECT_EQ(drained.size(), 2u);
  EXPECT_TRUE(m.is_empty());
  // Draining must empty the lookup as well as the entries, or this would find a key whose value
  // has been handed out.
  EXPECT_EQ(m.get(*reflect_box(3)), nullptr);
}

TEST(DynamicMap, EqualityAndApply) {
  EXPECT_EQ(dyn_map({{1, 1}})->equals_value(*dyn_map({{1, 1}, {2, 2}})), qr::Equality::NotEqual);
  // Entry order plays no part in equality, though iteration and printing follow it.
  EXPECT_EQ(dyn_map({{1, 1}, {2, 2}})->equals_value(*dyn_map({{2, 2}, {1, 1}})), qr::Equality::Equal);
  EXPECT_EQ(dyn_map({{1, 1}})->equals_value(*dyn_map({{1, 2}})), qr::Equality::NotEqual);

  Box target = dyn_map({{1, 10}, {2, 20}});
  // Applying merges: 1 takes the new value 11, 2 is left alone although the source lacks it, and 3
  // is appended at the end.
  target->apply(*dyn_map({{1, 11}, {3, 30}}));
  auto& m = static_cast<qr::DynamicMap&>(*target);
  EXPECT_EQ(map_keys(m), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(*m.get(*reflect_box(1))->try_as_concrete<int>(), 11);
  EXPECT_EQ(m.debug_format(), "DynamicMap({1: 11, 2: 20, 3: 30})");
  EXPECT_EQ(m.hash_value(), std::nullopt);
}

TEST(DynamicMap, KeysMustHashAndCompare) {
  qr::DynamicMap m;
  // Maps and sets have no hash, concrete or dynamic, with or without a represented type.
  EXPECT_PANIC(m.insert(reflect_box(std::map<std::string, int>{}), reflect_box(1)),
               "the given key of type `alloc::collections::btree::map::BTreeMap<alloc::string::String, i32>` does not "
               "support hashing");
  EXPECT_PANIC(m.insert(std::make_unique<qr::DynamicSet>(), reflect_box(1)),
               "the dynamic type `quorvel_reflect::DynamicSet` does not support hashing");
  // The unsupported part sits one level down, in field x, but the message names the outer struct
  // that was offered as the key.
  auto point = std::make_unique<qr::DynamicStruct>();
  point->set_represented_type(&qr::type_info_of<Point>());
  point->insert("x", std::make_unique<qr::DynamicMap>());
  EXPECT_PANIC(m.insert(std::move(point), reflect_box(1)),
               "the dynamic type `quorvel_reflect::DynamicStruct` (representing `fixture::Point`) does not support "
               "hashing");
  // Floats and composites of them are placed by their contents, and -0.0 meets 0.0.
  EXPECT_EQ(m.insert(reflect_box(1.5f), reflect_box(1)), nullptr);
  // -0.0 is new to the map, so null comes back; 0.0 then meets it and returns the displaced value,
  // leaving 3 stored under zero.
  EXPECT_EQ(m.insert(reflect_box(-0.0f), reflect_box(2)), nullptr);
  EXPECT_NE(m.insert(reflect_box(0.0f), reflect_box(3)), nullptr);
  // Its fields are added as y then x, yet a concrete Point{1, 2} finds it below: placement depends
  // on neither field order nor representation.
  auto dynamic_point = std::make_unique<qr::DynamicStruct>();
  dynamic_point->insert("y", reflect_box(2.0f));
  dynamic_point->insert("x", reflect_box(1.0f));
  EXPECT_EQ(m.insert(std::move(dynamic_point), reflect_box(4)), nullptr);
  // Three keys remain: 1.5, the shared zero and the point. The refused keys left nothing behind.
  EXPECT_EQ(m.len(), 3u);
  EXPECT_EQ(*m.get(*reflect_box(0.0f))->try_as_concrete<int>(), 3);
  EXPECT_EQ(*m.get(*reflect_box(Point{1, 2}))->try_as_concrete<int>(), 4);
  // NaN does not equal itself.
  auto nan_key = std::make_unique<qr::DynamicList>();
  // The NaN is wrapped in a list, so the self-comparison has to look inside the key. The message
  // concerns equality, not hashing.
  nan_key->push(reflect_box(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_PANIC(m.insert(std::move(nan_key), reflect_box(1)),
               "keys inserted in `Map`-like types are expected to reflect `PartialEq`");
}

TEST(DynamicSet, InsertionApplyAndEquality) {
  qr::DynamicSet s;
  // True means the value was added; the repeat returns false and leaves the set as it was.
  EXPECT_TRUE(s.insert(reflect_box(std::string("a"))));
  EXPECT_FALSE(s.insert(reflect_box(std::string("a"))));
  EXPECT_TRUE(s.insert(reflect_box(std::string("b"))));
  EXPECT_TRUE(s.contains(*reflect_box(std::string("b"))));
  EXPECT_TRUE(s.remove(*reflect_box(std::string("b"))));
  EXPECT_FALSE(s.contains(*reflect_box(std::string("b"))));

  qr::DynamicSet other;
  other.insert(reflect_box(std::string("a")));
  other.insert(reflect_box(std::string("c")));
  // Applying adds what is missing: {a} with {a, c} applied becomes {a, c}, which equals the
  // source.
  s.apply(other);
  EXPECT_EQ(s.len(), 2u);
  EXPECT_EQ(s.equals_value(other), qr::Equality::Equal);
  EXPECT_PANIC(s.insert(std::make_unique<qr::DynamicMap>()),
               "the dynamic type `quorvel_reflect::DynamicMap` does not support hashing");
  // A float is accepted as an element, whereas a list containing one reports no hash value of its
  // own.
  EXPECT_TRUE(s.insert(reflect_box(0.5)));
  EXPECT_TRUE(s.contains(*reflect_box(0.5)));
  EXPECT_EQ(s.hash_value(), std::nullopt);
}

TEST(DynamicList, ApplyLengthsAndEditing) {
  auto list_of = [](std::vector<int> items) {
    qr::DynamicList l;
    for (int i : items) l.push(reflect_box(i));
    return l;
  };
  qr::DynamicList one = list_of({1});
  // Items are applied position by position and the surplus is appended: 1 becomes 7, then 8 and 9
  // are added.
  one.apply(list_of({7, 8, 9}));
  EXPECT_EQ(one.debug_format(), "DynamicList([7, 8, 9])");
  qr::DynamicList three = list_of({1, 2, 3});
  // A shorter source changes only the front and does not cut the list: 5 replaces 1, while 2 and 3
  // stay.
  three.apply(list_of({5}));
  EXPECT_EQ(three.debug_format(), "DynamicList([5, 2, 3])");

  // Gives 5, 4, 2, 3; removing position 0 then returns the 5 and closes the gap.
  three.insert(1, reflect_box(4));
  EXPECT_EQ(*three.remove(0)->try_as_concrete<int>(), 5);
  EXPECT_EQ(three.debug_format(), "DynamicList([4, 2, 3])");
  // Inserting at index 3, the length, would still be allowed as an append, but removal needs an
  // existing item, so 3 is already out of range there.
  EXPECT_PANIC(three.insert(4, reflect_box(0)), "insertion index (is 4) should be <= len (is 3)");
  EXPECT_PANIC(three.remove(3), "removal index (is 3) should be < len (is 3)");
  qr::DynamicList empty;
  EXPECT_EQ(empty.pop(), nullptr);
}

TEST(DynamicValues, HashesFollowTheirContents) {
  qr::DynamicList empty;
  EXPECT_TRUE(empty.hash_value().has_value());
  qr::DynamicList with_float;
  with_float.push(reflect_box(1.0f));
  // A single item without a hash leaves the whole list without one; an empty list still has a
  // hash.
  EXPECT_EQ(with_float.hash_value(), std::nullopt);

  qr::DynamicList a, b;
  a.push(reflect_box(1));
  b.push(reflect_box(1));
  EXPECT_EQ(a.hash_value(), b.hash_value());
  b.push(reflect_box(2));
  EXPECT_NE(a.hash_value(), b.hash_value());
  std::vector<Box> items;
  items.push_back(reflect_box(1));
  qr::DynamicArray as_array(std::move(items));
  // The kind of container enters the hash, so a list and an array with the same single item
  // differ.
  EXPECT_NE(as_array.hash_value(), a.hash_value());

  qr::DynamicTuple payload;
  payload.insert(reflect_box(3));
  qr::DynamicEnum some("Some", 1, std::move(payload));
  EXPECT_TRUE(some.hash_value().has_value());
  std::optional<int> concrete = 3;
  // A concrete optional and a dynamic enum describing the same variant must hash alike, so that
  // either can stand for the other as a key.
  EXPECT_EQ(qr::reflect_view(&concrete)->hash_value(), some.hash_value());
}

TEST(DynamicValues, TextForms) {
  qr::DynamicTuple one;
  one.insert(reflect_box(1));
  qr::DynamicTuple two;
  two.insert(reflect_box(1));
  two.insert(reflect_box(2));
  qr::DynamicStruct point;
  point.insert("x", reflect_box(1.0f));
  // The clone gets the represented type while the original stays untyped, so the two print
  // different names from the same field.
  qr::DynamicStruct typed = point.clone_dynamic();
  typed.set_represented_type(&qr::type_info_of<Point>());
  qr::DynamicTupleStruct ts;
  ts.insert(reflect_box(1));
  ts.insert(reflect_box(2));
  qr::DynamicTuple inner;
  inner.insert(reflect_box(1));
  qr::DynamicEnum some("Some", 1, std::move(inner));
  // The temporary tuple is gone after this statement, so the dynamic value has to own what it
  // holds.
  Box empty_clone = qr::to_dynamic(qr::DynamicTuple{});

  const std::vector<std::pair<const qr::ReflectedValue*, std::string>> cases = {
      {&one, "DynamicTuple((1,))"},
      {&two, "DynamicTuple((1, 2))"},
      {empty_clone.get(), "DynamicTuple()"},
      {&point, "DynamicStruct(_ { x: 1.0 })"},
      {&typed, "DynamicStruct(fixture::Point { x: 1.0 })"},
      {&ts, "DynamicTupleStruct(_(1, 2))"},
      {&some, "DynamicEnum(Some(1))"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(value->debug_format(), text);
  // Without fields the braces are dropped as well as the contents.
  EXPECT_EQ(qr::DynamicStruct{}.debug_format(), "DynamicStruct(_)");
  EXPECT_EQ(qr::DynamicTuple{}.debug_format(), "DynamicTuple()");
}

TEST(DynamicValues, EveryDynamicTypeIsDynamicAndNotSerialisable) {
  // The order matters: the position of each entry must equal the number of its ValueKind, which
  // the loop checks, and must match the names below.
  std::vector<Box> values;
  values.push_back(std::make_unique<qr::DynamicStruct>());
  values.push_back(std::make_unique<qr::DynamicTupleStruct>());
  values.push_back(std::make_unique<qr::DynamicTuple>());
  values.push_back(std::make_unique<qr::DynamicList>());
  values.push_back(std::make_unique<qr::DynamicArray>());
  values.push_back(std::make_unique<qr::DynamicMap>());
  values.push_back(std::make_unique<qr::DynamicSet>());
  values.push_back(std::make_unique<qr::DynamicEnum>("A", 0));
  const std::vector<std::string> names = {"DynamicStruct", "DynamicTupleStruct", "DynamicTuple", "DynamicList",
                                          "DynamicArray",  "DynamicMap",         "DynamicSet",   "DynamicEnum"};
  for (std::size_t i = 0; i < values.size(); ++i) {
    const qr::ReflectedValue& v = *values[i];
    EXPECT_TRUE(v.is_dynamic());
    EXPECT_FALSE(v.serializable().has_value());
    EXPECT_EQ(v.type_path(), "quorvel_reflect::" + names[i]);
    EXPECT_EQ(v.short_type_path(), names[i]);
    EXPECT_EQ(v.type_ident(), names[i]);
    EXPECT_EQ(v.module_path(), "quorvel_reflect");
    EXPECT_EQ(v.package_name(), "quorvel_reflect");
    EXPECT_EQ(static_cast<std::size_t>(v.kind()), i);
    EXPECT_FALSE(v.concrete_type_id().has_value());
    // There is no concrete object behind a dynamic value, so unwrapping the clone gives an error
    // instead of a value.
    EXPECT_TRUE(qr::reflected_value::try_into_concrete(v.clone_value()).is_err());
  }
}

TEST(DynamicStruct, RepeatedNamesKeepTheirPosition) {
  qr::DynamicStruct s;
  s.insert("a", reflect_box(1));
  s.insert("b", reflect_box(2));
  s.insert("a", reflect_box(3));
  ASSERT_EQ(s.field_len(), 2u);
  EXPECT_EQ(*s.name_at(0), "a");
  EXPECT_EQ(*s.field_at(0)->try_as_concrete<int>(), 3);
  // Forty further names make the vectors grow several times; the last new name and the early b
  // must both still be found at their positions.
  for (int i = 0; i < 40; ++i) s.insert("f" + std::to_string(i), reflect_box(i));
  EXPECT_EQ(*s.field("f39")->try_as_concrete<int>(), 39);
  EXPECT_EQ(*s.field("b")->try_as_concrete<int>(), 2);
  EXPECT_EQ(s.field("zz"), nullptr);
}

TEST(DynamicEnum, ApplyFromAnotherVariantReplacesThePayload) {
  qr::DynamicTuple some_payload;
  some_payload.insert(reflect_box(5));
  qr::DynamicEnum e("Some", 1, std::move(some_payload));
  qr::DynamicEnum none("None", 0);
  e.apply(none);
  EXPECT_EQ(e.variant_name(), "None");
  EXPECT_EQ(e.variant_type(), qr::VariantType::Unit);
  // Applying takes over the name and the payload but not the index, which stays 1 although the
  // source has 0. The equality check that follows shows that the index is not compared.
  EXPECT_EQ(e.variant_index(), 1u);
  EXPECT_EQ(e.equals_value(none), qr::Equality::Equal);
  EXPECT_EQ(e.try_apply(*reflect_box(1)).error().display_format(), "attempted to apply `opaque` to `enum`");
}
