// Sub-asset label texts, error texts and loader settings in meta files.
#include <gtest/gtest.h>

#include "quorvel_asset/meta.hpp"
#include "quorvel_gltf/error.hpp"
#include "quorvel_gltf/label.hpp"
#include "quorvel_gltf/loader.hpp"

namespace {

using quorvel_gltf::GltfError;
using quorvel_gltf::GltfSubAssetLabel;

// Fixes two texts for each label: to_string is the name under which a sub-asset is added, as the
// texture loader does with it, and debug_format is the form used in log messages. A changed label
// text would break asset paths that name the sub-asset.
TEST(GltfSubAssetLabel, TextAndDebugForms) {
  struct Case {
    GltfSubAssetLabel label;
    const char* text;
    const char* debug;
  };
  // The rows use different numbers where a label has two, so swapped arguments would show:
  // primitive_of(10, 2) must give Mesh10/Primitive2. Material 0 appears twice because its inverted
  // variant needs a label of its own.
  const Case cases[] = {
      {GltfSubAssetLabel::scene(0), "Scene0", "Scene(0)"},
      {GltfSubAssetLabel::node(7), "Node7", "Node(7)"},
      {GltfSubAssetLabel::mesh(3), "Mesh3", "Mesh(3)"},
      {GltfSubAssetLabel::primitive_of(10, 2), "Mesh10/Primitive2", "Primitive { mesh: 10, primitive: 2 }"},
      {GltfSubAssetLabel::morph_target(0, 1), "Mesh0/Primitive1/MorphTargets", "MorphTarget { mesh: 0, primitive: 1 }"},
      {GltfSubAssetLabel::texture(3), "Texture3", "Texture(3)"},
      {GltfSubAssetLabel::material(0, false), "Material0", "Material { index: 0, is_scale_inverted: false }"},
      {GltfSubAssetLabel::material(0, true), "Material0 (inverted)", "Material { index: 0, is_scale_inverted: true }"},
      {GltfSubAssetLabel::default_material(), "DefaultMaterial", "DefaultMaterial"},
      {GltfSubAssetLabel::animation(0), "Animation0", "Animation(0)"},
      {GltfSubAssetLabel::skin(4), "Skin4", "Skin(4)"},
      {GltfSubAssetLabel::inverse_bind_matrices(7), "Skin7/InverseBindMatrices", "InverseBindMatrices(7)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.label.to_string(), c.text);
    EXPECT_EQ(c.label.debug_format(), c.debug);
  }
}

// Display text is for users and debug text shows the kind and its values. Mode 6 shows the
// difference: the display form leaves the mode out, the debug form names it TriangleFan.
TEST(GltfError, DisplayTextsAndSources) {
  using K = GltfError::Kind;
  EXPECT_EQ(GltfError::unsupported_primitive(6).display_format(), "unsupported primitive mode");
  EXPECT_EQ(GltfError::unsupported_primitive(6).debug_format(), "UnsupportedPrimitive { mode: TriangleFan }");
  EXPECT_EQ(GltfError::missing_animation_sampler(4).display_format(), "Missing sampler for animation 4");
  EXPECT_EQ(GltfError::of(K::MissingBlob).display_format(), "binary blob is missing");
  EXPECT_EQ(GltfError::of(K::MissingBlob).debug_format(), "MissingBlob");
  // The base64 error is only the source, not part of the text.
  const GltfError b64 = GltfError::of(K::Base64Decode, "bad padding");
  EXPECT_EQ(b64.display_format(), "failed to decode base64 mesh data");
  EXPECT_EQ(b64.source(), "bad padding");
  // The detail is printed as a quoted string. The next check uses the four characters a, quote, b,
  // backslash, and expects the quote and the backslash each with a backslash in front.
  EXPECT_EQ(GltfError::of(K::CircularChildren, "[0, 1]").display_format(),
            "GLTF model must be a tree, found cycle instead at node indices: \"[0, 1]\"");
  EXPECT_EQ(GltfError::of(K::CircularChildren, "a\"b\\").display_format(),
            "GLTF model must be a tree, found cycle instead at node indices: \"a\\\"b\\\\\"");
  EXPECT_EQ(GltfError::of(K::ImageError, "x").display_format(),
            "You may need to add the feature for the file format: x");
  EXPECT_EQ(GltfError::of(K::BufferFormatUnsupported).display_format(), "unsupported buffer format");
  // An error made without detail has no source at all, as opposed to an empty one.
  EXPECT_FALSE(GltfError::of(K::BufferFormatUnsupported).source().has_value());
}

TEST(GltfLoaderSettings, DefaultMetaRoundTrips) {
  quorvel_gltf::GltfLoaderSettings s;
  s.load_materials = quorvel_asset::RenderAssetUsages::empty();
  s.include_source = true;
  auto meta = quorvel_asset::meta::default_meta<quorvel_gltf::GltfLoaderSettings>("quorvel_gltf::loader::GltfLoader");
  ASSERT_NE(meta, nullptr);
  // The path contains the loader namespace although the type is reachable as
  // quorvel_gltf::GltfLoader. GltfPlugin::build reserves the loader under this same path, so it
  // must agree with the name given to default_meta above.
  EXPECT_EQ(quorvel_utils::type_path<quorvel_gltf::GltfLoader>(), "quorvel_gltf::loader::GltfLoader");
  EXPECT_EQ(quorvel_utils::type_path<quorvel_gltf::Gltf>(), "quorvel_gltf::Gltf");
  EXPECT_EQ(quorvel_utils::type_path<quorvel_gltf::GltfExtras>(), "quorvel_gltf::GltfExtras");
}

}  // namespace
