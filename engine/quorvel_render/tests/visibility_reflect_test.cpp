// Reflected construction of the visibility value types.
#include <gtest/gtest.h>

#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/alpha.hpp"
#include "quorvel_render/primitives.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_render/view/visibility.hpp"

namespace visibility_reflect_test_local {
namespace {

namespace qr = quorvel_reflect;
using quorvel_render::alpha::AlphaMode;
using quorvel_render::primitives::Aabb;
using quorvel_render::view::Msaa;
using quorvel_render::view::visibility::ViewVisibility;
using quorvel_render::view::visibility::Visibility;

// Builds a variant without a payload. Name and index are passed on unchecked, which lets the tests
// also form values that the conversion has to refuse.
qr::DynamicEnum unit(const char* name, std::size_t index) { return qr::DynamicEnum(name, index); }

TEST(VisibilityReflect, EnumsByExactVariantName) {
  EXPECT_EQ(qr::from_reflect<Msaa>(unit("Sample8", 3)), Msaa::Sample8);
  EXPECT_EQ(qr::from_reflect<Msaa>(unit("Off", 0)), Msaa::Off);
  // Index 2 belongs to Sample4, but the name differs in case. The conversion gives nothing, so a
  // matching index does not make up for a wrong name.
  EXPECT_EQ(qr::from_reflect<Msaa>(unit("sample4", 2)), std::nullopt);
  EXPECT_EQ(qr::from_reflect<Visibility>(unit("Hidden", 1)), Visibility::Hidden);
  // A struct record is the wrong kind for an enum, which yields an empty result instead of a
  // default variant.
  EXPECT_EQ(qr::from_reflect<Visibility>(qr::DynamicStruct{}), std::nullopt);
  EXPECT_EQ(quorvel_utils::type_path<Msaa>(), "quorvel_render::view::Msaa");
  EXPECT_EQ(quorvel_utils::type_path<Visibility>(), "quorvel_render::view::visibility::Visibility");
  EXPECT_EQ(quorvel_utils::type_path<AlphaMode>(), "quorvel_render::alpha::AlphaMode");
  EXPECT_EQ(quorvel_utils::type_path<Aabb>(), "quorvel_render::primitives::Aabb");
}

TEST(VisibilityReflect, AlphaModeMaskNeedsItsThreshold) {
  // Mask carries one float, handed over as a one-element tuple. The same variant without the tuple
  // is refused below, with no threshold filled in.
  qr::DynamicTuple threshold;
  threshold.insert(qr::reflect_box(0.5f));
  EXPECT_EQ(qr::from_reflect<AlphaMode>(qr::DynamicEnum("Mask", 1, std::move(threshold))), AlphaMode::Mask(0.5f));
  EXPECT_EQ(qr::from_reflect<AlphaMode>(unit("Mask", 1)), std::nullopt);
  EXPECT_EQ(qr::from_reflect<AlphaMode>(unit("mask", 1)), std::nullopt);
  EXPECT_EQ(qr::from_reflect<AlphaMode>(unit("Premultiplied", 3)), AlphaMode::Premultiplied());
  AlphaMode mode;
  // A failed apply must leave its target as it was, so the mode still holds its default, Opaque.
  EXPECT_TRUE(qr::reflect_view(&mode)->try_apply(unit("Mask", 1)).is_err());
  EXPECT_EQ(mode, AlphaMode::Opaque());
}

TEST(VisibilityReflect, BooleansAndBoxesFromRecords) {
  qr::DynamicTupleStruct seen;
  seen.insert(qr::reflect_box(true));
  EXPECT_EQ(qr::from_reflect<ViewVisibility>(seen), ViewVisibility{true});
  // Only the centre is supplied. The missing half extents come out as zero, while a value of
  // another kind, such as an enum, gives no box at all.
  qr::DynamicStruct centre_only;
  centre_only.insert("center", qr::reflect_box(quorvel_math::Vec3A{1, 2, 3}));
  const std::optional<Aabb> box = qr::from_reflect<Aabb>(centre_only);
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->center, (quorvel_math::Vec3A{1, 2, 3}));
  EXPECT_EQ(box->half_extents, (quorvel_math::Vec3A{0, 0, 0}));
  EXPECT_EQ(qr::from_reflect<Aabb>(unit("Aabb", 0)), std::nullopt);
}

}  // namespace
}  // namespace visibility_reflect_test_local
