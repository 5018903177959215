// Enums held in a member, alternatives held whole or by position, and tagged values: their
// type information, views, application and reading from notation.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "quorvel_reflect/reflect.hpp"
#include "quorvel_reflect/serde/de.hpp"
#include "quorvel_utils/reflect_enums.hpp"

namespace shapes {
// This struct lies outside Place, so the variant member can list it whole, in contrast to At,
// whose two ints are spread out as positional fields.
struct Pos {
  int x = 0;
  int y = 0;
  friend bool operator==(const Pos&, const Pos&) = default;
};
// The alternatives cover four shapes: no fields, fields by position, fields by name, and a struct
// held as a single field. The variant is an ordinary member here rather than a base class, so
// reflection has to go through `value` to reach the active alternative.
struct Place {
  struct Auto {
    friend bool operator==(const Auto&, const Auto&) = default;
  };
  struct At {
    int x = 0;
    int y = 0;
    friend bool operator==(const At&, const At&) = default;
  };
  struct Near {
    float radius = 0.0f;
    friend bool operator==(const Near&, const Near&) = default;
  };
  // The order matters: the names in the reflection declaration are matched to these alternatives
  // by position. Auto comes first, so a default-constructed Place holds Auto, which the notation
  // test relies on when it expects `Place{}` for the text "Auto".
  std::variant<Auto, At, Near, Pos> value;
  friend bool operator==(const Place&, const Place&) = default;
};
// A code with a payload only for its last tag.
class Code {
 public:
  // The numeric values double as reflected variant indices: A is 0, B is 1 and Other is 2.
  // Reordering them means changing the name table and the payload index in the TypePathOf
  // specialization too.
  enum Tag : unsigned char { A, B, Other };
  Code(Tag t = A) : tag_(t) {}  // NOLINT
  static Code other(unsigned n) {
    Code c(Other);
    c.n_ = n;
    return c;
  }
  Tag tag() const { return tag_; }
  unsigned n() const { return n_; }
  // Counts calls of the hook below. Equality leaves it out, so a value rebuilt through reflection
  // still equals one constructed directly.
  int fixups = 0;
  void after_reflect_write() { ++fixups; }
  friend bool operator==(const Code& a, const Code& b) { return a.tag_ == b.tag_ && a.n_ == b.n_; }

 private:
  Tag tag_;
  unsigned n_ = 0;
  // Gives the specialization access to `tag_` and to a mutable reference to `n_`, for which there
  // is no public setter.
  friend struct quorvel_utils::TypePathOf<Code>;
};
}  // namespace shapes

QUORVEL_REFLECT(shapes::Pos, x, y);
QUORVEL_REFLECT(shapes::Place::Auto);
QUORVEL_REFLECT_TUPLE_STRUCT(shapes::Place::At, x, y);
QUORVEL_REFLECT(shapes::Place::Near, radius);
// The parentheses around Pos keep the struct whole as one positional field. Its notation is
// therefore `Pos((x: 5, y: 6))` with two pairs of brackets, while At, a tuple struct, is written
// `At(1, -2)`.
QUORVEL_REFLECT_VARIANT_MEMBER(shapes::Place, value, Auto, At, Near, (Pos));

// Describes Code to reflection by hand as an enum: a count, names, conversions between value and
// index, and the payloads. These members must agree on the same three indices.
template <>
struct quorvel_utils::TypePathOf<shapes::Code> {
  static std::string make() { return "shapes::Code"; }
  static constexpr std::size_t reflect_variant_count = 3;
  static std::string_view reflect_variant_name(std::size_t i) {
    static constexpr std::string_view names[] = {"A", "B", "Other"};
    // There is no range check, so `i` must be below `reflect_variant_count`.
    return names[i];
  }
  static std::size_t reflect_variant_index(const shapes::Code& c) { return c.tag_; }
  // Inverse of `reflect_variant_index`. Index 2 gives Other with `n_` still 0; the payload has to
  // be written afterwards through `n`.
  static shapes::Code reflect_make_variant(std::size_t i) { return shapes::Code(shapes::Code::Tag(i)); }
  static unsigned& n(shapes::Code& c) { return c.n_; }
  // Ties the accessor `n` to index 2, which is Other. A and B have no entry here and are reported
  // as unit variants.
  static constexpr auto reflect_payloads() { return std::tuple{TaggedPayload<2, &n>{}}; }
};

namespace enum_shapes_test_local {
namespace {
namespace qr = quorvel_reflect;
using shapes::Code;
using shapes::Place;

TEST(EnumShapes, VariantsOfAMemberVariantAndATaggedValue) {
  const qr::EnumInfo& place = *qr::type_info_of<Place>().as_enum();
  EXPECT_EQ(place.variant_names, (std::vector<std::string_view>{"Auto", "At", "Near", "Pos"}));
  EXPECT_NE(place.variants[0].as_unit(), nullptr);
  ASSERT_NE(place.variants[1].as_tuple(), nullptr);  // a tuple struct: its fields by position
  EXPECT_EQ(place.variants[1].as_tuple()->fields.size(), 2u);
  ASSERT_NE(place.variants[2].as_struct(), nullptr);
  ASSERT_NE(place.variants[3].as_tuple(), nullptr);  // held whole: one field of the struct
  ASSERT_EQ(place.variants[3].as_tuple()->fields.size(), 1u);
  EXPECT_EQ(place.variants[3].as_tuple()->fields[0].ty.path(), "shapes::Pos");

  const qr::EnumInfo& code = *qr::type_info_of<Code>().as_enum();
  EXPECT_EQ(code.variant_names, (std::vector<std::string_view>{"A", "B", "Other"}));
  EXPECT_NE(code.variants[1].as_unit(), nullptr);
  ASSERT_NE(code.variants[2].as_tuple(), nullptr);
  EXPECT_EQ(code.variants[2].as_tuple()->fields[0].ty.path(), "u32");

  qr::TypeRegistry registry;
  registry.register_type<Place>();
  registry.register_type<Code>();
  // None of these paths was registered by name: Pos, i32 and f32 arrive through the alternatives
  // of Place, and u32 through the payload of Code.
  for (std::string_view path : {"shapes::Pos", "i32", "f32", "u32"}) {
    EXPECT_NE(registry.get_with_type_path(path), nullptr) << path;
  }
}

TEST(EnumShapes, ViewsReadAndWriteThroughTheMemberAndThePayload) {
  Place p{Place::At{3, 4}};
  qr::Box view = qr::reflect_view(&p);
  auto& e = static_cast<qr::Enum&>(*view);
  EXPECT_EQ(e.variant_name(), "At");
  EXPECT_EQ(e.field_len(), 2u);
  EXPECT_EQ(*e.field_at(1)->try_as_concrete<int>(), 4);
  // The view refers to `p` itself, so setting field 0 to 7 turns At{3, 4} into At{7, 4} without
  // writing anything back.
  ASSERT_TRUE(e.field_at_mut(0)->try_apply(*qr::reflect_box(7)).is_ok());
  EXPECT_EQ(p, (Place{Place::At{7, 4}}));
  // Another variant rebuilds the value from the other's fields.
  ASSERT_TRUE(view->try_apply(*qr::reflect_box(Place{shapes::Pos{1, 2}})).is_ok());
  EXPECT_EQ(p, (Place{shapes::Pos{1, 2}}));
  EXPECT_EQ(*qr::from_reflect<Place>(*qr::reflect_box(Place{Place::Near{0.5f}})), Place{Place::Near{0.5f}});

  Code c = Code::other(9);
  qr::Box cv = qr::reflect_view(&c);
  auto& ce = static_cast<qr::Enum&>(*cv);
  EXPECT_EQ(ce.variant_name(), "Other");
  EXPECT_EQ(*ce.field_at(0)->try_as_concrete<unsigned>(), 9u);
  // Changes the variant under an existing view. `ce` refers to the same view object, so it must
  // report the new state: B has no fields, and the length drops from 1 to 0.
  ASSERT_TRUE(cv->try_apply(*qr::reflect_box(Code(Code::B))).is_ok());
  EXPECT_EQ(c, Code(Code::B));
  EXPECT_EQ(ce.field_len(), 0u);
  ASSERT_TRUE(cv->try_apply(*qr::reflect_box(Code::other(5))).is_ok());
  EXPECT_EQ(c.n(), 5u);
  EXPECT_GE(c.fixups, 1);  // a rebuilt value restores its own invariants
  // A Place is an enum too, but its active variant Auto does not exist in Code, so the result is
  // an error; the next check shows that `c` still holds Other(5).
  EXPECT_TRUE(cv->try_apply(*qr::reflect_box(Place{})).is_err());
  EXPECT_EQ(cv->equals_value(*qr::reflect_box(Code::other(5))), qr::Equality::Equal);
}

TEST(EnumShapes, ReadFromNotation) {
  qr::TypeRegistry registry;
  qr::register_primitive_types(registry);
  registry.register_type<Place>();
  registry.register_type<Code>();
  struct Case {
    const char* text;
    Place place;
  };
  for (const Case& c : std::vector<Case>{{"Auto", Place{}},
                                         {"At(1, -2)", Place{Place::At{1, -2}}},
                                         {"Near(radius: 2.5)", Place{Place::Near{2.5f}}},
                                         {"Pos((x: 5, y: 6))", Place{shapes::Pos{5, 6}}}}) {
    auto reader = notation::Reader::open(c.text).unwrap();
    // The registration selects the target type, and the registry supplies those of the nested
    // fields. The outcome may be a dynamic value, so the test converts it with `from_reflect`
    // before comparing.
    auto value = qr::TypedValueDeserializer(*registry.get(qr::type_id<Place>()), registry).deserialize(reader);
    ASSERT_TRUE(value.is_ok()) << c.text << ": " << value.error().display_format();
    EXPECT_EQ(qr::from_reflect<Place>(*value.value()), c.place) << c.text;
  }
  struct CodeCase {
    const char* text;
    std::optional<Code> code;
  };
  for (const CodeCase& c : std::vector<CodeCase>{{"B", Code(Code::B)}, {"Other(12)", Code::other(12)}}) {
    auto reader = notation::Reader::open(c.text).unwrap();
    auto value = qr::TypedValueDeserializer(*registry.get(qr::type_id<Code>()), registry).deserialize(reader);
    ASSERT_TRUE(value.is_ok()) << c.text << ": " << value.error().display_format();
    EXPECT_EQ(qr::from_reflect<Code>(*value.value()), c.code) << c.text;
  }
  // An unlisted name must end in an error that quotes it, not fall back to the default tag A.
  auto reader = notation::Reader::open("Another").unwrap();
  auto bad = qr::TypedValueDeserializer(*registry.get(qr::type_id<Code>()), registry).deserialize(reader);
  ASSERT_TRUE(bad.is_err());
  EXPECT_NE(bad.error().display_format().find("unknown variant `Another`"), std::string::npos);
}

}  // namespace
}  // namespace enum_shapes_test_local
