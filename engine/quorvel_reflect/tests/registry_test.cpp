/*
 * Exercises the type registry from registration to use: types go in by static type, come out by
 * identity, full path or short path, and carry type data that creates, views, converts and
 * serializes values. The small types declared first provide particular situations, such as equal
 * short names, private fields and template instances. Most tests build their own registry, so
 * registrations do not carry over from one to another. Conversion from dynamic values is checked
 * as well, because the declarations decide what happens to missing or unsuitable fields.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <string>
#include <thread>

#include "fixtures.hpp"
#include "quorvel_reflect/serde/de.hpp"
#include "quorvel_utils/duration.hpp"
#include "quorvel_utils/testing.hpp"

namespace qr = quorvel_reflect;

namespace demo_a {
// Shares its last name with the structs in demo_b and demo_c, so the three differ in full path but
// collide on the short path "Thing".
struct Thing {
  int a = 0;
};
}  // namespace demo_a
namespace demo_b {
struct Thing {
  int b = 0;
};
}  // namespace demo_b
namespace demo_c {
struct Thing {};
}  // namespace demo_c
QUORVEL_REFLECT(demo_a::Thing, a);
QUORVEL_REFLECT(demo_b::Thing, b);
QUORVEL_REFLECT(demo_c::Thing);

namespace demo_d {
struct Leaf {
  std::string text;
};
// Its alternatives are a unit, a struct and a tuple, which lets the recursive registration test
// tell an alternative's own type from the types of its fields.
struct Branch : std::variant<std::monostate, Leaf, std::tuple<short, unsigned char>> {
  using variant::variant;
};
struct Root {
  std::vector<Branch> branches;
  std::map<long long, std::optional<double>> table;
  std::pair<bool, char32_t> flags;
};
// Fields reflected under other names, reflected construction from the default.
class Lenient {
 public:
  int kept() const { return kept_; }
  float scale = 1.0f;
  int count = 4;

 private:
  int kept_ = 9;
  // The field list names the private `kept_`, so the reflection specialization needs this access.
  template <class>
  friend struct quorvel_utils::TypePathOf;
};
// Reflected once as a template; the path of an instance is composed from the paths of its
// arguments.
template <class A, class B>
struct Pair {
  A first{};
  B second{};
};
}  // namespace demo_d
QUORVEL_REFLECT_TEMPLATE(demo_d::Pair, first, second);
QUORVEL_REFLECT(demo_d::Leaf, text);
QUORVEL_REFLECT_VARIANT(demo_d::Branch, Bare, Leafy, Pair);
QUORVEL_REFLECT(demo_d::Root, branches, table, flags);
// The parenthesized pair gives the reflected name first and the member second, so dynamic values
// address `kept_` as "kept".
QUORVEL_REFLECT(demo_d::Lenient, (kept, kept_), scale, count);
// Makes conversion start from a default-constructed Lenient, so fields that are absent or do not
// convert keep their defaults of 9, 1.0 and 4.
QUORVEL_REFLECT_DEFAULT(demo_d::Lenient);

namespace {
// Counts destructions of the final owner only. Moving leaves the source with a null pointer, so
// temporaries passed into a registration add nothing to the count.
struct Counted {
  int* drops;
  explicit Counted(int* d) : drops(d) {}
  Counted(Counted&& o) noexcept : drops(std::exchange(o.drops, nullptr)) {}
  ~Counted() {
    if (drops) ++*drops;
  }
};
}  // namespace

TEST(TypeRegistry, LooksTypesUpByIdentityAndPaths) {
  qr::TypeRegistry registry;
  registry.register_type<fixture::Point>();
  registry.register_type<std::vector<fixture::Point>>();

  const qr::TypeRegistration* point = registry.get(qr::type_id<fixture::Point>());
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(&point->type_info(), &qr::type_info_of<fixture::Point>());
  EXPECT_EQ(registry.get_with_type_path("fixture::Point"), point);
  EXPECT_EQ(registry.get_with_short_type_path("Point"), point);
  EXPECT_EQ(registry.id_with_path("alloc::vec::Vec<fixture::Point>"), qr::type_id<std::vector<fixture::Point>>());
  EXPECT_EQ(registry.id_with_short_path("Vec<Point>"), qr::type_id<std::vector<fixture::Point>>());
  EXPECT_EQ(registry.get(qr::type_id<int>()), nullptr);
  // The full-path lookup does not fall back to short paths.
  EXPECT_EQ(registry.get_with_type_path("Point"), nullptr);
}

TEST(TypeRegistry, SharedShortPathsBecomeAmbiguous) {
  qr::TypeRegistry registry;
  registry.register_type<demo_a::Thing>();
  EXPECT_EQ(registry.id_with_short_path("Thing"), qr::type_id<demo_a::Thing>());
  EXPECT_FALSE(registry.is_ambiguous("Thing"));
  registry.register_type<demo_b::Thing>();
  EXPECT_EQ(registry.id_with_short_path("Thing"), std::nullopt);
  EXPECT_TRUE(registry.is_ambiguous("Thing"));
  registry.register_type<demo_c::Thing>();
  // A third type with the same short path must not make the name resolvable again: ambiguity lasts
  // once it has arisen, while full paths still tell the three apart.
  EXPECT_EQ(registry.id_with_short_path("Thing"), std::nullopt);
  EXPECT_TRUE(registry.is_ambiguous("Thing"));
  EXPECT_EQ(registry.id_with_path("demo_a::Thing"), qr::type_id<demo_a::Thing>());
  EXPECT_EQ(registry.id_with_path("demo_b::Thing"), qr::type_id<demo_b::Thing>());
  EXPECT_EQ(registry.id_with_path("demo_c::Thing"), qr::type_id<demo_c::Thing>());
}

TEST(TypeRegistry, RegisteringTwiceChangesNothing) {
  qr::TypeRegistry registry;
  registry.register_type<fixture::Point>();
  const qr::TypeRegistration* first = registry.get(qr::type_id<fixture::Point>());
  const std::size_t data = first->data_len();
  const std::size_t len = registry.len();
  registry.register_type<fixture::Point>();
  EXPECT_EQ(registry.len(), len);
  // The same address proves that the existing registration was kept and not replaced by an equal
  // one, so pointers obtained earlier stay usable after a repeated call.
  EXPECT_EQ(registry.get(qr::type_id<fixture::Point>()), first);
  EXPECT_EQ(first->data_len(), data);
  EXPECT_EQ(registry.get_with_short_type_path("Point"), first);
  EXPECT_FALSE(registry.is_ambiguous("Point"));
}

TEST(TypeRegistry, PrimitivesCarryTheirTypeData) {
  qr::TypeRegistry registry;
  qr::register_primitive_types(registry);
  for (std::string_view path : {"bool", "char", "i8", "i16", "i32", "i64", "isize", "u8", "u16", "u32", "u64", "usize",
                                "f32", "f64", "alloc::string::String"}) {
    const qr::TypeRegistration* r = registry.get_with_type_path(path);
    ASSERT_NE(r, nullptr) << path;
    EXPECT_TRUE(r->contains<qr::ReflectFromPtr>()) << path;
    EXPECT_TRUE(r->contains<qr::ReflectFromReflect>()) << path;
    EXPECT_TRUE(r->contains<qr::ReflectSerialize>()) << path;
    EXPECT_TRUE(r->contains<qr::ReflectDefault>()) << path;
    EXPECT_TRUE(r->contains<qr::ReflectDeserialize>()) << path;
  }
  const qr::TypeRegistration& u32 = *registry.get(qr::type_id<unsigned>());
  qr::Box zero = u32.data<qr::ReflectDefault>()->make_default();
  EXPECT_EQ(*zero->try_as_concrete<unsigned>(), 0u);
  EXPECT_EQ(
      *registry.get(qr::type_id<char32_t>())->data<qr::ReflectDefault>()->make_default()->try_as_concrete<char32_t>(),
      U'\0');

  unsigned seven = 7;
  qr::Box view = u32.data<qr::ReflectFromPtr>()->as_reflect(&seven);
  // Comparing addresses shows that the view made from a raw pointer refers to `seven` and not to a
  // copy.
  EXPECT_EQ(view->try_as_concrete<unsigned>(), &seven);
  // A copy made at a raw address owns its own heap memory.
  const std::string text(64, 'q');
  // Raw bytes with the alignment of a string: no string exists here until `copy_construct` creates
  // one in place.
  alignas(std::string) std::byte storage[sizeof(std::string)];
  registry.get(qr::type_id<std::string>())->data<qr::ReflectFromPtr>()->copy_construct(storage, &text);
  auto* copy = std::launder(reinterpret_cast<std::string*>(storage));
  EXPECT_EQ(*copy, text);
  // A bytewise copy would pass the text comparison but share this pointer. At 64 characters the
  // text exceeds the inline buffers of the common standard libraries, so the pointer is a heap
  // address.
  EXPECT_NE(copy->data(), text.data());
  // The byte array runs no string destructor of its own, so the string must be destroyed by hand
  // or its heap memory leaks.
  copy->~basic_string();
  // A float is not converted to an unsigned; the mismatch is reported as a null box.
  EXPECT_EQ(u32.data<qr::ReflectFromReflect>()->from_reflect(*qr::reflect_box(1.5f)), nullptr);
  EXPECT_EQ(*u32.data<qr::ReflectFromReflect>()->from_reflect(*view)->try_as_concrete<unsigned>(), 7u);

  qr::Serializable same = u32.data<qr::ReflectSerialize>()->get_serializable(*view);
  // A value that already has the registered type is lent out as it is, without a conversion.
  EXPECT_EQ(same.borrowed, view.get());
  EXPECT_PANIC(u32.data<qr::ReflectSerialize>()->get_serializable(*qr::reflect_box(std::string("x"))),
               "FromReflect::from_reflect failed when called on type `u32` with this value: \"x\"");
}

TEST(TypeRegistry, TypeDataOfAKindIsReplaced) {
  int drops = 0;
  {
    qr::TypeRegistration registration(qr::type_info_of<int>());
    registration.insert(Counted(&drops));
    registration.insert(Counted(&drops));
    // The second insert replaces the first entry, which is destroyed at once: one drop, one entry
    // left. The survivor goes with the registration at the end of the block, making two.
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(registration.data_len(), 1u);
  }
  EXPECT_EQ(drops, 2);

  qr::TypeRegistry registry;
  // The supplied function returns Point{1, 2}, whereas a default-constructed Point has y equal to
  // 0, so reading 2 below proves that this function ran.
  registry.register_type_data<fixture::Point>(qr::ReflectDefault{[] { return qr::reflect_box(fixture::Point{1, 2}); }});
  const qr::ReflectDefault* d = registry.get_type_data<qr::ReflectDefault>(qr::type_id<fixture::Point>());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->make_default()->try_as_concrete<fixture::Point>()->y, 2.0f);
}

TEST(TypeRegistry, OpaqueTypeInfoCellsAreSharedAcrossThreads) {
  std::vector<const qr::TypeInfo*> seen(6);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // `i` is captured by value because the loop changes it while threads run. Each thread writes
    // only its own element and the results are read after the joins, so no lock is needed.
    threads.emplace_back([&, i] { seen[i] = &qr::type_info_of<quorvel_utils::Duration>(); });
  }
  for (auto& t : threads) t.join();
  for (const qr::TypeInfo* s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(seen[0]->type_path(), "quorvel_utils::Duration");
  EXPECT_EQ(seen[0]->kind(), qr::ValueKind::Opaque);
}

TEST(TypeRegistry, GenericPathsAreComposedFromTheirParameters) {
  struct Case {
    const qr::TypeInfo* info;
    std::string full, short_path;
  };
  const std::vector<Case> cases = {
      {&qr::type_info_of<std::map<std::string, fixture::Point>>(),
       "alloc::collections::btree::map::BTreeMap<alloc::string::String, fixture::Point>", "BTreeMap<String, Point>"},
      {&qr::type_info_of<std::optional<std::vector<fixture::Point>>>(),
       "core::option::Option<alloc::vec::Vec<fixture::Point>>", "Option<Vec<Point>>"},
      {&qr::type_info_of<std::unordered_set<int>>(), "std::collections::hash::set::HashSet<i32>", "HashSet<i32>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.info->type_path(), c.full);
    EXPECT_EQ(c.info->type_paths().short_path(), c.short_path);
  }
}

TEST(TypeRegistry, FieldTypesAreRegisteredRecursivelyOnce) {
  qr::TypeRegistry registry;
  registry.register_type<demo_d::Root>();
  // These 13 paths are the complete expected content, which the length check below confirms. For
  // instance, the table field brings in the map, its i64 key, the optional value and the f64
  // inside it.
  for (std::string_view path :
       {"demo_d::Root", "alloc::vec::Vec<demo_d::Branch>", "demo_d::Branch", "alloc::string::String", "i16", "u8",
        "alloc::collections::btree::map::BTreeMap<i64, core::option::Option<f64>>", "i64", "core::option::Option<f64>",
        "f64", "(bool, char)", "bool", "char"}) {
    EXPECT_NE(registry.get_with_type_path(path), nullptr) << path;
  }
  // Struct- and tuple-shaped alternatives contribute their fields, not themselves.
  EXPECT_EQ(registry.get(qr::type_id<demo_d::Leaf>()), nullptr);
  EXPECT_EQ(registry.get_with_type_path("(i16, u8)"), nullptr);
  EXPECT_EQ(registry.len(), 13u);
  // Present already: its field types are not visited again.
  qr::TypeRegistry alone;
  // Adds the bare registration of Leaf without its String field. The `register_type` call that
  // follows finds Leaf present and stops there, so the length stays 1.
  alone.add_registration(qr::registration_of<demo_d::Leaf>());
  alone.register_type<demo_d::Leaf>();
  EXPECT_EQ(alone.len(), 1u);
}

TEST(TypeRegistry, DefaultedTypesTakeWhatConvertsAndRenamedFields) {
  qr::TypeRegistry registry;
  registry.register_type<demo_d::Lenient>();
  const qr::StructInfo* info = qr::type_info_of<demo_d::Lenient>().as_struct();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->index_of("kept"), 0u);
  const qr::TypeRegistration& r = *registry.get(qr::type_id<demo_d::Lenient>());
  ASSERT_TRUE(r.contains<qr::ReflectDefault>());
  EXPECT_EQ(r.data<qr::ReflectDefault>()->make_default()->try_as_concrete<demo_d::Lenient>()->kept(), 9);

  qr::DynamicStruct partial;
  partial.insert("kept", 3);
  // One field of each sort: `kept` converts and becomes 3, `scale` has the wrong type and stays
  // 1.0, and `count` is missing and stays 4.
  partial.insert("scale", std::string("not a float"));
  std::optional<demo_d::Lenient> got = qr::from_reflect<demo_d::Lenient>(partial);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->kept(), 3);
  EXPECT_EQ(got->scale, 1.0f);
  EXPECT_EQ(got->count, 4);
  // Leniency covers single fields only; a value of another kind, here a list, is still refused as
  // a whole.
  EXPECT_FALSE(qr::from_reflect<demo_d::Lenient>(qr::DynamicList()).has_value());
  // Without the declaration a missing field gives nothing.
  qr::DynamicStruct half;
  // Point has no default declaration, so the missing `y` makes the whole conversion fail although
  // `x` fits.
  half.insert("x", 1.0f);
  EXPECT_FALSE(qr::from_reflect<fixture::Point>(half).has_value());
}

TEST(TypeRegistry, ClassTemplatesAreReflectedPerInstance) {
  qr::TypeRegistry registry;
  registry.register_type<demo_d::Pair<int, demo_d::Leaf>>();
  const qr::TypeRegistration* pair = registry.get_with_short_type_path("Pair<i32, Leaf>");
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->type_info().type_path(), "demo_d::Pair<i32, demo_d::Leaf>");
  EXPECT_EQ(pair->type_info().as_struct()->field_names(), (std::vector<std::string_view>{"first", "second"}));
  // Registering the instance also registers its argument type, since Leaf is the type of a field.
  EXPECT_NE(registry.get_with_type_path("demo_d::Leaf"), nullptr);
  qr::DynamicStruct value;
  value.insert("first", 3);
  value.insert("second", demo_d::Leaf{"x"});
  auto got = qr::from_reflect<demo_d::Pair<int, demo_d::Leaf>>(value);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->first, 3);
  EXPECT_EQ(got->second.text, "x");
}
