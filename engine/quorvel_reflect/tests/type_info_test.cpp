/*
 * Checks the static descriptions that reflection keeps for types: their kind, fields, variants,
 * paths and debug text. A description is obtained by static type and then narrowed with accessors
 * such as `as_struct`, which give null when the kind differs. Several checks compare addresses
 * instead of contents, because a type has one shared record that other descriptions point to. The
 * last test turns to dynamic values, which may carry such a record as the type they represent.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fixtures.hpp"
#include "quorvel_reflect/map.hpp"
#include "quorvel_utils/duration.hpp"
#include "quorvel_utils/testing.hpp"

namespace qr = quorvel_reflect;
using fixture::Point;

TEST(TypeInfo, KindsHaveTheirTextNamesInOrder) {
  const std::vector<std::pair<qr::ValueKind, std::string_view>> cases = {
      {qr::ValueKind::Struct, "struct"}, {qr::ValueKind::TupleStruct, "tuple struct"},
      {qr::ValueKind::Tuple, "tuple"},   {qr::ValueKind::List, "list"},
      {qr::ValueKind::Array, "array"},   {qr::ValueKind::Map, "map"},
      {qr::ValueKind::Set, "set"},       {qr::ValueKind::Enum, "enum"},
      {qr::ValueKind::Opaque, "opaque"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The table follows the enumerators' numeric order, so position `i` must equal the value:
    // Struct is 0 and Opaque is 8. Inserting or moving a kind breaks this check even if its name
    // is right.
    EXPECT_EQ(static_cast<std::size_t>(cases[i].first), i);
    EXPECT_EQ(qr::kind_name(cases[i].first), cases[i].second);
  }
}

TEST(TypeInfo, EachDeclarationGivesItsKind) {
  // Some results are not obvious from the C++ type: an optional is an enum with None and Some, a
  // variant-based struct is an enum, and the math vector is opaque in spite of its components.
  const std::vector<std::pair<const qr::TypeInfo*, qr::ValueKind>> cases = {
      {&qr::type_info_of<Point>(), qr::ValueKind::Struct},
      {&qr::type_info_of<fixture::Meters>(), qr::ValueKind::TupleStruct},
      {&qr::type_info_of<std::tuple<int, float>>(), qr::ValueKind::Tuple},
      {&qr::type_info_of<std::vector<int>>(), qr::ValueKind::List},
      {&qr::type_info_of<std::array<int, 3>>(), qr::ValueKind::Array},
      {&qr::type_info_of<std::map<std::string, int>>(), qr::ValueKind::Map},
      {&qr::type_info_of<std::set<int>>(), qr::ValueKind::Set},
      {&qr::type_info_of<fixture::Shape>(), qr::ValueKind::Enum},
      {&qr::type_info_of<fixture::Mode>(), qr::ValueKind::Enum},
      {&qr::type_info_of<std::optional<int>>(), qr::ValueKind::Enum},
      {&qr::type_info_of<quorvel_utils::Duration>(), qr::ValueKind::Opaque},
      {&qr::type_info_of<quorvel_math::Vec3>(), qr::ValueKind::Opaque},
  };
  for (auto [info, kind] : cases) EXPECT_EQ(info->kind(), kind) << info->type_path();
}

TEST(TypeInfo, DurationTextForms) {
  const qr::TypeInfo& info = qr::type_info_of<quorvel_utils::Duration>();
  EXPECT_EQ(info.debug_format(), "Opaque(OpaqueInfo { ty: quorvel_utils::Duration, generics: Generics([]) })");
  // With `true` the same record is spread over lines, with four spaces per level and a trailing
  // comma after each entry; the empty list stays on one line.
  EXPECT_EQ(info.debug_format(true),
            "Opaque(\n"
            "    OpaqueInfo {\n"
            "        ty: quorvel_utils::Duration,\n"
            "        generics: Generics(\n"
            "            [],\n"
            "        ),\n"
            "    },\n"
            ")");
}

TEST(TypeInfo, StructRecordsAndTheirTextForms) {
  EXPECT_EQ(qr::type_info_of<fixture::Empty>().debug_format(),
            "Struct(StructInfo { ty: fixture::Empty, generics: Generics([]), fields: [], field_names: [], "
            "field_indices: {}, custom_attributes: {} })");

  const qr::StructInfo& s = *qr::type_info_of<Point>().as_struct();
  EXPECT_EQ(s.field_len(), 2u);
  EXPECT_EQ(s.field("y")->ty.path(), "f32");
  EXPECT_EQ(s.field_at(0)->name, "x");
  EXPECT_EQ(s.index_of("y"), 1u);
  // An unknown field name gives null, so a lookup has to be checked before it is dereferenced.
  EXPECT_EQ(s.field("z"), nullptr);
  // A field leads to the shared record of its type, not to a copy of it.
  EXPECT_EQ(&s.field("x")->type_info(), &qr::type_info_of<float>());
  const std::string text = qr::type_info_of<Point>().debug_format();
  // The text contains the address of the field's type record, which varies between runs. It is
  // therefore checked in two pieces, one ending at `0x` and one starting after the address.
  EXPECT_TRUE(
      text.starts_with("Struct(StructInfo { ty: fixture::Point, generics: Generics([]), fields: [NamedField "
                       "{ name: \"x\", type_info: 0x"))
      << text;
  // The match stops at the opening brace of `field_indices`, leaving the entries inside unchecked.
  EXPECT_NE(text.find(", ty: f32, custom_attributes: {} }], field_names: [\"x\", \"y\"], field_indices: {"),
            std::string::npos)
      << text;

  EXPECT_EQ(qr::type_info_of<Point>().as_list(), nullptr);
  EXPECT_EQ(qr::type_info_of<Point>().as_enum(), nullptr);
}

// Containers describe their element types by path and by record, and an array also gives its fixed
// length.
TEST(TypeInfo, ContainersDescribeTheirItems) {
  const qr::ListInfo& list = *qr::type_info_of<std::vector<Point>>().as_list();
  EXPECT_EQ(list.item_ty.path(), "fixture::Point");
  EXPECT_EQ(&list.item_info(), &qr::type_info_of<Point>());
  const qr::ArrayInfo& array = *qr::type_info_of<std::array<int, 3>>().as_array();
  EXPECT_EQ(array.capacity, 3u);
  const qr::MapInfo& map = *qr::type_info_of<std::map<std::string, int>>().as_map();
  EXPECT_EQ(map.key_ty.path(), "alloc::string::String");
  EXPECT_EQ(map.value_ty.path(), "i32");
  EXPECT_EQ(qr::type_info_of<std::set<int>>().as_set()->value_ty.path(), "i32");
  const qr::TupleInfo& tuple = *qr::type_info_of<std::tuple<int, float>>().as_tuple();
  ASSERT_EQ(tuple.field_len(), 2u);
  // Tuple fields have no names, so the record stores their position, counted from 0.
  EXPECT_EQ(tuple.field_at(1)->index, 1u);
  EXPECT_EQ(tuple.field_at(1)->ty.path(), "f32");

  EXPECT_EQ(qr::debug_form(qr::type_info_of<std::vector<int>>().generics()),
            "Generics([Type(TypeParamInfo { name: \"T\", ty: i32, default: None })])");
  EXPECT_EQ(qr::type_info_of<std::set<int>>().debug_format(),
            "Set(SetInfo { ty: alloc::collections::btree::set::BTreeSet<i32>, generics: Generics([Type(TypeParamInfo "
            "{ name: \"T\", ty: i32, default: None })]), value_ty: i32 })");
}

TEST(TypeInfo, EnumVariantsByShape) {
  const qr::EnumInfo& e = *qr::type_info_of<fixture::Shape>().as_enum();
  ASSERT_EQ(e.variant_len(), 4u);
  EXPECT_EQ(e.variant_names, (std::vector<std::string_view>{"Nothing", "Round", "Box", "Sides"}));
  EXPECT_EQ(e.variant("Nothing")->variant_type(), qr::VariantType::Unit);
  // An alternative that is a reflected struct becomes a struct variant with that struct's fields,
  // so `radius` is reached directly and not through a Circle field.
  EXPECT_EQ(e.variant("Round")->as_struct()->named.field("radius")->ty.path(), "f32");
  EXPECT_EQ(e.variant("Box")->as_tuple()->fields.size(), 2u);
  // A plain int has no fields to spread, so it becomes a tuple variant with one field, while the
  // two-float tuple of Box gives two.
  EXPECT_EQ(e.variant("Sides")->as_tuple()->fields.size(), 1u);
  EXPECT_EQ(e.index_of("Sides"), 3u);
  EXPECT_EQ(e.variant("Missing"), nullptr);
  EXPECT_EQ(e.variant("Nothing")->debug_format(), "Unit(UnitVariantInfo { name: \"Nothing\", custom_attributes: {} })");

  const qr::EnumInfo& option = *qr::type_info_of<std::optional<int>>().as_enum();
  EXPECT_EQ(option.variant_names, (std::vector<std::string_view>{"None", "Some"}));
  EXPECT_EQ(option.variant("Some")->as_tuple()->fields[0].ty.path(), "i32");
}

TEST(TypeInfo, TypePathsOfEveryShape) {
  struct Case {
    const qr::TypeInfo* info;
    std::string full, short_path;
    // Empty for shapes that lack the part: a primitive has an identifier but no package or module,
    // and tuples and arrays have none of the three.
    std::optional<std::string_view> ident, package, module;
  };
  const std::vector<Case> cases = {
      {&qr::type_info_of<Point>(), "fixture::Point", "Point", "Point", "fixture", "fixture"},
      {&qr::type_info_of<std::vector<Point>>(), "alloc::vec::Vec<fixture::Point>", "Vec<Point>", "Vec", "alloc",
       "alloc::vec"},
      {&qr::type_info_of<std::optional<std::vector<int>>>(), "core::option::Option<alloc::vec::Vec<i32>>",
       "Option<Vec<i32>>", "Option", "core", "core::option"},
      {&qr::type_info_of<unsigned>(), "u32", "u32", "u32", std::nullopt, std::nullopt},
      {&qr::type_info_of<std::tuple<int, float>>(), "(i32, f32)", "(i32, f32)", std::nullopt, std::nullopt,
       std::nullopt},
      {&qr::type_info_of<std::array<int, 3>>(), "[i32; 3]", "[i32; 3]", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const qr::TypePaths& p = c.info->type_paths();
    EXPECT_EQ(p.path(), c.full);
    EXPECT_EQ(p.short_path(), c.short_path) << c.full;
    EXPECT_EQ(p.ident(), c.ident) << c.full;
    EXPECT_EQ(p.package_name(), c.package) << c.full;
    EXPECT_EQ(p.module_path(), c.module) << c.full;
  }
}

TEST(TypeInfo, FirstConcurrentRequestsShareOneRecord) {
  std::vector<const qr::TypeInfo*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Eight threads may ask for this nested type's record at the same moment, and they must all
    // receive one address. Elsewhere, types are compared through such addresses, so a second
    // record would break those checks.
    threads.emplace_back([&, i] { seen[i] = &qr::type_info_of<std::map<int, std::vector<std::string>>>(); });
  }
  for (auto& t : threads) t.join();
  for (const qr::TypeInfo* s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_NE(qr::type_id<int>(), qr::type_id<unsigned>());
  // Const does not make a different type: both spellings share one identity.
  EXPECT_EQ(qr::type_id<const int>(), qr::type_id<int>());
}

TEST(TypeInfo, DynamicValuesRefuseARepresentedTypeOfAnotherKind) {
  qr::DynamicMap map;
  const qr::TypeInfo& duration = qr::type_info_of<quorvel_utils::Duration>();
  // The represented type must match the dynamic value's own kind. Duration is opaque, so a map
  // refuses it with a panic that prints the record it received.
  EXPECT_PANIC(map.set_represented_type(&duration),
               "expected TypeInfo::Map but received: Opaque(OpaqueInfo { ty: quorvel_utils::Duration, generics: "
               "Generics([]) })");
  map.set_represented_type(&qr::type_info_of<std::map<std::string, int>>());
  EXPECT_EQ(map.represented_map_info()->value_ty.path(), "i32");
  // Null is accepted and clears the represented type, so the map no longer stands for a particular
  // static type.
  map.set_represented_type(nullptr);
  EXPECT_EQ(map.represented_type_info(), nullptr);
}
