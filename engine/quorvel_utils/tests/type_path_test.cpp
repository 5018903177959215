/*
 * Checks how printed type paths are composed and how they are shortened. The demo types are given
 * paths by macros that specialise TypePathOf, and type_path<T>() joins those paths with the
 * built-in rules for primitives, tuples, references and standard containers. The rule table for
 * short names feeds plain text to short_type_name(), so it needs no declared types; the last test
 * links both halves by shortening paths composed from real types.
 */
#include "quorvel_utils/type_path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace demo::change_detection {
// The demo types have no members because only their names and template arguments reach the printed
// path.
template <class T>
struct Res {};
template <class T>
struct ResMut {};
}  // namespace demo::change_detection
namespace demo::input {
struct KeyCode {};
template <class T>
struct ButtonInput {};
}  // namespace demo::input
namespace demo::batching {
template <class A, class B>
struct Buffers {};
}  // namespace demo::batching
namespace demo::world {
struct World {};
}  // namespace demo::world
namespace demo::named {
struct Alias {};
}  // namespace demo::named
namespace demo::named::detail {
// Variadic, so that the same declaration can be checked with one argument and with two.
template <class... Ts>
struct Queue {};
}  // namespace demo::named::detail

// Each declaration must come before the first type_path call that needs it, because a
// specialisation has to be declared before its use would instantiate the general template.
QUORVEL_TYPE(demo::input::KeyCode);
// The leading `::` is dropped from the spelling, so this type prints as "demo::world::World".
QUORVEL_TYPE(::demo::world::World);
// The given text replaces the spelling entirely and need not resemble the C++ name.
QUORVEL_TYPE_AS(demo::named::Alias, "core::time::Duration");
QUORVEL_TYPE_TEMPLATE(demo::change_detection::Res);
QUORVEL_TYPE_TEMPLATE(demo::change_detection::ResMut);
QUORVEL_TYPE_TEMPLATE(demo::input::ButtonInput);
QUORVEL_TYPE_TEMPLATE(demo::batching::Buffers);
// Keeps `detail` out of the printed path. The arguments are still appended, so Queue<KeyCode>
// prints "demo::named::Queue<demo::input::KeyCode>".
QUORVEL_TYPE_TEMPLATE_AS(demo::named::detail::Queue, "demo::named::Queue");

namespace qu = quorvel_utils;
using demo::input::KeyCode;
using demo::world::World;

TEST(TypePath, ComposesDeclaredPrimitiveAndStandardTypes) {
  using namespace demo::change_detection;
  struct Case {
    std::string got;
    const char* want;
  };
  // Some pairs differ only slightly. A const on the type itself vanishes, but behind a reference
  // or pointer it selects `&` over `&mut` and `*const` over `*mut`. A one-element tuple keeps its
  // comma, and a pair prints like a two-element tuple. std::size_t gives "usize" and unsigned long
  // long gives "u64", because they are distinct types here even where their width is the same.
  const Case cases[] = {
      {qu::type_path<KeyCode>(), "demo::input::KeyCode"},
      {qu::type_path<World>(), "demo::world::World"},
      {qu::type_path<demo::named::Alias>(), "core::time::Duration"},
      {qu::type_path<Res<demo::input::ButtonInput<KeyCode>>>(),
       "demo::change_detection::Res<demo::input::ButtonInput<demo::input::KeyCode>>"},
      {qu::type_path<demo::batching::Buffers<float, std::tuple<KeyCode, World>>>(),
       "demo::batching::Buffers<f32, (demo::input::KeyCode, demo::world::World)>"},
      {qu::type_path<demo::named::detail::Queue<KeyCode>>(), "demo::named::Queue<demo::input::KeyCode>"},
      {qu::type_path<demo::named::detail::Queue<int, Res<World>>>(),
       "demo::named::Queue<i32, demo::change_detection::Res<demo::world::World>>"},
      {qu::type_path<const World&>(), "&demo::world::World"},
      {qu::type_path<World&>(), "&mut demo::world::World"},
      {qu::type_path<const World>(), "demo::world::World"},
      {qu::type_path<const World*>(), "*const demo::world::World"},
      {qu::type_path<World*>(), "*mut demo::world::World"},
      {qu::type_path<std::tuple<const KeyCode&, World&>>(), "(&demo::input::KeyCode, &mut demo::world::World)"},
      {qu::type_path<std::tuple<KeyCode>>(), "(demo::input::KeyCode,)"},
      {qu::type_path<std::pair<int, bool>>(), "(i32, bool)"},
      {qu::type_path<std::tuple<>>(), "()"},
      {qu::type_path<void>(), "()"},
      {qu::type_path<std::monostate>(), "()"},
      {qu::type_path<KeyCode[4]>(), "[demo::input::KeyCode; 4]"},
      {qu::type_path<std::array<float, 3>>(), "[f32; 3]"},
      {qu::type_path<std::span<const KeyCode>>(), "&[demo::input::KeyCode]"},
      {qu::type_path<std::span<double>>(), "&mut [f64]"},
      {qu::type_path<std::optional<KeyCode>>(), "core::option::Option<demo::input::KeyCode>"},
      {qu::type_path<std::vector<std::string>>(), "alloc::vec::Vec<alloc::string::String>"},
      {qu::type_path<std::unique_ptr<World>>(), "alloc::boxed::Box<demo::world::World>"},
      {qu::type_path<std::string_view>(), "&str"},
      {qu::type_path<std::size_t>(), "usize"},
      {qu::type_path<unsigned long long>(), "u64"},
      {qu::type_path<std::uint8_t>(), "u8"},
      {qu::type_path<std::int16_t>(), "i16"},
      {qu::type_path<std::uint32_t>(), "u32"},
      {qu::type_path<long long>(), "i64"},
      {qu::type_path<char>(), "char"},
      {qu::type_path<ResMut<std::tuple<>>>(), "demo::change_detection::ResMut<()>"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// Compares addresses, not text: the path is a function-local static, built on the first call and
// returned by reference from then on.
TEST(TypePath, IsCachedPerType) { EXPECT_EQ(&qu::type_path<KeyCode>(), &qu::type_path<KeyCode>()); }

TEST(ShortTypeName, Rules) {
  struct Case {
    const char* full;
    const char* want;
  };
  // Each path keeps its last segment, plus the one before it if that starts in upper case: a::b::c
  // becomes c, but velmora::Overlay::Direction becomes Overlay::Direction. Brackets, commas,
  // semicolons and spaces divide the text into paths, so the 4 in an array is simply a path
  // without `::`. What follows `>::` is judged on its own, which is why Assoc::Qux survives whole
  // while z::Qux becomes Qux.
  const Case cases[] = {
      {"quorvel_ecs::change_detection::Res<quorvel_input::button_input::ButtonInput<"
       "quorvel_input::keyboard::KeyCode>>",
       "Res<ButtonInput<KeyCode>>"},
      {"quorvel_ecs::change_detection::ResMut<quorvel_pbr::render::BatchedInstanceBuffers<"
       "quorvel_pbr::render::mesh::MeshUniform, quorvel_pbr::render::mesh::MeshInputUniform>>",
       "ResMut<BatchedInstanceBuffers<MeshUniform, MeshInputUniform>>"},
      // Reference marks stay in front of the shortened path.
      {"&quorvel_ecs::world::World", "&World"},
      {"Option<&quorvel_ecs::world::World>", "Option<&World>"},
      {"&mut quorvel_ecs::world::World", "&mut World"},
      {"&&a::b::C", "&&C"},
      {"&a::B::c", "&B::c"},
      {"&World", "&World"},
      {"&", "&"},
      // An upper-case second-to-last segment is kept.
      {"velmora::Overlay::Direction", "Overlay::Direction"},
      {"Overlay::Direction", "Overlay::Direction"},
      {"a::b::c", "c"},
      {"plain", "plain"},
      {"", ""},
      // Tuples, nested generics, arrays and slices: every separator kept.
      {"(quorvel_render::sync_world::RenderEntity, &quorvel_core::camera::Camera3d)", "(RenderEntity, &Camera3d)"},
      {"quorvel_render::extract_param::Extract<quorvel_ecs::system::query::Query<("
       "quorvel_render::sync_world::RenderEntity, &quorvel_sprite::Sprite), "
       "quorvel_ecs::query::filter::With<quorvel_render::camera::Camera>>>",
       "Extract<Query<(RenderEntity, &Sprite), With<Camera>>>"},
      {"[quorvel_math::Vec3; 4]", "[Vec3; 4]"},
      {"&[quorvel_math::Vec3]", "&[Vec3]"},
      {"(a::B,)", "(B,)"},
      {"()", "()"},
      // "::" right after a closing bracket is copied and the scan goes on behind it.
      {"x::Foo<y::Bar>::z::Qux", "Foo<Bar>::Qux"},
      {"x::Foo<y::Bar>::Assoc::Qux", "Foo<Bar>::Assoc::Qux"},
      {"(a::A, b::B)::c::d", "(A, B)::d"},
      {"[a::A; 2]::k::v", "[A; 2]::v"},
      // Unicode upper case counts.
      {"módulo::Ärger::Typ", "Ärger::Typ"},
      {"módulo::ärger::Typ", "Typ"},
      {"m::Ωmega::Typ", "Ωmega::Typ"},
      {"m::中::Typ", "Typ"},
  };
  // The input is printed on failure, since several cases expect similar short names.
  for (const Case& c : cases) EXPECT_EQ(qu::short_type_name(c.full), c.want) << c.full;
}

TEST(ShortTypeName, OfDeclaredTypes) {
  using namespace demo::change_detection;
  EXPECT_EQ(qu::short_type_path<Res<demo::input::ButtonInput<KeyCode>>>(), "Res<ButtonInput<KeyCode>>");
  using Pair = std::tuple<const World&, std::optional<KeyCode>>;
  // Before shortening, this path is "(&demo::world::World,
  // core::option::Option<demo::input::KeyCode>)".
  EXPECT_EQ(qu::short_type_path<Pair>(), "(&World, Option<KeyCode>)");
}
