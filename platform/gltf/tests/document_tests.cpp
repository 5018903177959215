/*
 * Parses glTF documents and checks what lands in typed fields, what stays as raw JSON text and
 * which defaults fill absent members. One large JSON fixture, wrapped in a GLB with a 256-byte
 * binary chunk, serves the broad test; a minimal one shows the differences between plain JSON and
 * GLB input. The last test covers semantic_order, which works on an attribute list without any
 * document.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "glb.hpp"
#include "gltf/document.hpp"

namespace {

// The uneven spacing, as in [1,2 , 3], is part of the test: raw members are compared byte for
// byte, so reformatting this text breaks the expectations. Indices and sizes have to be consistent
// as well, because parsing checks them: accessor 3 holds two MAT4, which take 128 of the view's
// 256 bytes and give one matrix to each of the skin's two joints.
const char* kFull = R"({
  "asset": {"version": "2.0", "generator": "tests"},
  "extensionsUsed": ["KHR_lights_punctual", "KHR_materials_clearcoat"],
  "extensions": {"KHR_lights_punctual": {"lights": [
      {"type": "spot", "color": [1, 0.5, 0], "intensity": 3, "range": 10, "spot": {"innerConeAngle": 0.1}},
      {"type": "directional", "name": "sun"}]},
    "EXT_other": {"a" : [1, 2]}},
  "extras": {"doc": true},
  "scene": 1,
  "scenes": [{"nodes": [0]}, {"name": "main", "nodes": [0, 3], "extras": {"k":  "v"}}],
  "nodes": [
    {"name": "root", "children": [1, 2], "translation": [1, 2, 3], "rotation": [0, 0, 0, 1], "scale": [2, 2, 2]},
    {"mesh": 0, "skin": 0, "weights": [0.25], "extras": [1,2 , 3]},
    {"camera": 0, "matrix": [1,0,0,0, 0,1,0,0, 0,0,1,0, 5,6,7,1],
     "extensions": {"KHR_lights_punctual": {"light": 1}, "EXT_x": {"y": "\u00e9"}}},
    {"camera": 1}],
  "cameras": [
    {"type": "perspective", "perspective": {"yfov": 0.8, "znear": 0.1, "aspectRatio": 1.5}},
    {"type": "orthographic", "orthographic": {"xmag": 1, "ymag": 2, "zfar": 100, "znear": 0.5}, "name": "ortho"}],
  "skins": [{"joints": [0, 2], "skeleton": 0, "inverseBindMatrices": 3, "name": "skin", "extras": {"s": 1}}],
  "meshes": [{"name": "m", "weights": [0.5],
    "extras": {"targetNames": ["smile"], "other": null},
    "primitives": [
      {"attributes": {"_CUSTOM": 2, "POSITION": 0, "NORMAL": 1}, "indices": 2, "material": 0, "mode": 1,
       "targets": [{"POSITION": 1}], "extras": {"p": 1}},
      {"attributes": {"POSITION": 0}}]}],
  "materials": [{"name": "mat",
    "pbrMetallicRoughness": {"baseColorFactor": [0.1, 0.2, 0.3, 0.4], "metallicFactor": 0.5, "roughnessFactor": 0.25,
      "baseColorTexture": {"index": 0, "texCoord": 1,
        "extensions": {"KHR_texture_transform": {"offset": [0.5, 0.25], "rotation": 1.5, "scale": [2, 3]}}}},
    "normalTexture": {"index": 0, "scale": 0.5},
    "occlusionTexture": {"index": 0, "strength": 0.75},
    "emissiveFactor": [1, 1, 0],
    "alphaMode": "MASK", "alphaCutoff": 0.3, "doubleSided": true,
    "extensions": {
      "KHR_materials_unlit": {},
      "KHR_materials_transmission": {"transmissionFactor": 0.6},
      "KHR_materials_volume": {"thicknessFactor": 2, "attenuationColor": [0.5, 0.5, 0.5]},
      "KHR_materials_ior": {},
      "KHR_materials_emissive_strength": {"emissiveStrength": 4},
      "KHR_materials_clearcoat": { "clearcoatFactor" : 1.0 }},
    "extras": {"m": "x"}}],
  "textures": [{"sampler": 0, "source": 0}],
  "images": [{"uri": "a%20b.png"}, {"bufferView": 0, "mimeType": "image/png", "name": "embedded"}],
  "samplers": [{"magFilter": 9729, "minFilter": 9987, "wrapS": 33071}],
  "animations": [{"name": "walk",
    "samplers": [{"input": 4, "output": 4, "interpolation": "STEP"}, {"input": 4, "output": 4}],
    "channels": [{"sampler": 1, "target": {"node": 0, "path": "rotation"}},
                 {"sampler": 0, "target": {"path": "weights"}}]}],
  "buffers": [{"byteLength": 256}],
  "bufferViews": [{"buffer": 0, "byteLength": 256}],
  "accessors": [
    {"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3", "min": [0,0,0], "max": [1,1,1]},
    {"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3"},
    {"bufferView": 0, "componentType": 5123, "count": 3, "type": "SCALAR"},
    {"bufferView": 0, "componentType": 5126, "count": 2, "type": "MAT4"},
    {"bufferView": 0, "componentType": 5126, "count": 2, "type": "SCALAR"}]
})";

TEST(Document, ReadsEveryMemberKind) {
  auto doc = gltf::parse(gltf_test::make_glb(kFull, std::string(256, '\0'))).unwrap();
  EXPECT_EQ(doc.asset.version, "2.0");
  EXPECT_EQ(doc.asset.generator, "tests");
  EXPECT_EQ(doc.extensions_used.size(), 2u);
  EXPECT_EQ(doc.extras, R"({"doc": true})");
  // KHR_lights_punctual has gone into doc.lights, so the raw map keeps just the extension that has
  // no typed field.
  ASSERT_EQ(doc.extensions.size(), 1u);
  EXPECT_EQ(doc.extensions.at("EXT_other"), R"({"a" : [1, 2]})");
  ASSERT_TRUE(doc.blob);
  EXPECT_EQ(doc.blob->size(), 256u);

  EXPECT_EQ(doc.scene, 1u);
  ASSERT_EQ(doc.scenes.size(), 2u);
  EXPECT_EQ(doc.scenes[1].name, "main");
  EXPECT_EQ(doc.scenes[1].nodes, (std::vector<gltf::Index>{0, 3}));
  EXPECT_EQ(doc.scenes[1].extras, R"({"k":  "v"})");

  ASSERT_EQ(doc.lights.size(), 2u);
  EXPECT_EQ(doc.lights[0].type, gltf::LightType::Spot);
  EXPECT_EQ(doc.lights[0].color, (std::array<float, 3>{1, 0.5f, 0}));
  EXPECT_EQ(doc.lights[0].intensity, 3.0f);
  EXPECT_EQ(doc.lights[0].range, 10.0f);
  EXPECT_FLOAT_EQ(doc.lights[0].inner_cone_angle, 0.1f);
  // The fixture gives no outerConeAngle; the default is a quarter of pi.
  EXPECT_FLOAT_EQ(doc.lights[0].outer_cone_angle, static_cast<float>(M_PI / 4));
  EXPECT_EQ(doc.lights[1].type, gltf::LightType::Directional);
  EXPECT_EQ(doc.lights[1].name, "sun");

  ASSERT_EQ(doc.nodes.size(), 4u);
  const auto& root = doc.nodes[0];
  EXPECT_EQ(root.children, (std::vector<gltf::Index>{1, 2}));
  EXPECT_EQ(root.translation, (std::array<float, 3>{1, 2, 3}));
  EXPECT_EQ(root.rotation, (std::array<float, 4>{0, 0, 0, 1}));
  EXPECT_EQ(root.scale, (std::array<float, 3>{2, 2, 2}));
  // A node may not combine a matrix with separate translation, rotation or scale, so the optional
  // stays empty here.
  EXPECT_FALSE(root.matrix);
  EXPECT_EQ(doc.nodes[1].mesh, 0u);
  EXPECT_EQ(doc.nodes[1].skin, 0u);
  EXPECT_EQ(doc.nodes[1].weights, std::vector<float>{0.25f});
  EXPECT_EQ(doc.nodes[1].extras, "[1,2 , 3]");
  ASSERT_TRUE(doc.nodes[2].matrix);
  // Matrices are column-major: element 12 starts the fourth column, the translation 5, 6, 7.
  EXPECT_EQ((*doc.nodes[2].matrix)[12], 5.0f);
  EXPECT_EQ(doc.nodes[2].light, 1u);
  EXPECT_EQ(doc.nodes[2].camera, 0u);
  ASSERT_EQ(doc.nodes[2].extensions.size(), 1u);
  EXPECT_EQ(doc.nodes[2].extensions.at("EXT_x"), R"({"y": "\u00e9"})");

  ASSERT_EQ(doc.cameras.size(), 2u);
  ASSERT_TRUE(doc.cameras[0].perspective);
  EXPECT_FLOAT_EQ(doc.cameras[0].perspective->yfov, 0.8f);
  EXPECT_EQ(doc.cameras[0].perspective->aspect_ratio, 1.5f);
  // zfar is optional for a perspective camera and gets no default, so its absence stays visible.
  EXPECT_FALSE(doc.cameras[0].perspective->zfar);
  ASSERT_TRUE(doc.cameras[1].orthographic);
  EXPECT_EQ(doc.cameras[1].orthographic->ymag, 2.0f);

  ASSERT_EQ(doc.skins.size(), 1u);
  EXPECT_EQ(doc.skins[0].joints, (std::vector<gltf::Index>{0, 2}));
  EXPECT_EQ(doc.skins[0].skeleton, 0u);
  EXPECT_EQ(doc.skins[0].inverse_bind_matrices, 3u);
  EXPECT_EQ(doc.skins[0].extras, R"({"s": 1})");

  ASSERT_EQ(doc.meshes.size(), 1u);
  const auto& mesh = doc.meshes[0];
  // Target names are read out of extras, which still keeps its complete text, targetNames
  // included.
  EXPECT_EQ(mesh.target_names, std::vector<std::string>{"smile"});
  EXPECT_EQ(mesh.extras, R"({"targetNames": ["smile"], "other": null})");
  EXPECT_EQ(mesh.weights, std::vector<float>{0.5f});
  ASSERT_EQ(mesh.primitives.size(), 2u);
  const auto& p = mesh.primitives[0];
  // Document order, not sorted.
  EXPECT_EQ(p.attributes, (gltf::Attributes{{"_CUSTOM", 2}, {"POSITION", 0}, {"NORMAL", 1}}));
  EXPECT_EQ(p.indices, 2u);
  EXPECT_EQ(p.material, 0u);
  EXPECT_EQ(p.mode, 1u);
  ASSERT_EQ(p.targets.size(), 1u);
  EXPECT_EQ(p.targets[0], (gltf::Attributes{{"POSITION", 1}}));
  EXPECT_EQ(p.extras, R"({"p": 1})");
  // The second primitive leaves out mode and gets 4, triangles; its missing material stays empty
  // instead of becoming index 0.
  EXPECT_EQ(mesh.primitives[1].mode, 4u);
  EXPECT_FALSE(mesh.primitives[1].material);

  ASSERT_EQ(doc.materials.size(), 1u);
  const auto& m = doc.materials[0];
  EXPECT_EQ(m.base_color_factor, (std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_EQ(m.metallic_factor, 0.5f);
  EXPECT_EQ(m.roughness_factor, 0.25f);
  ASSERT_TRUE(m.base_color_texture);
  EXPECT_EQ(m.base_color_texture->tex_coord, 1u);
  ASSERT_TRUE(m.base_color_texture->transform);
  EXPECT_EQ(m.base_color_texture->transform->offset, (std::array<float, 2>{0.5f, 0.25f}));
  EXPECT_EQ(m.base_color_texture->transform->rotation, 1.5f);
  EXPECT_EQ(m.base_color_texture->transform->scale, (std::array<float, 2>{2, 3}));
  EXPECT_EQ(m.normal_texture->scale, 0.5f);
  EXPECT_EQ(m.occlusion_texture->strength, 0.75f);
  EXPECT_FALSE(m.emissive_texture);
  EXPECT_EQ(m.emissive_factor, (std::array<float, 3>{1, 1, 0}));
  EXPECT_EQ(m.alpha_mode, gltf::AlphaMode::Mask);
  EXPECT_FLOAT_EQ(*m.alpha_cutoff, 0.3f);
  EXPECT_TRUE(m.double_sided);
  // KHR_materials_unlit has no members; its presence alone sets the flag.
  EXPECT_TRUE(m.unlit);
  EXPECT_FLOAT_EQ(*m.transmission_factor, 0.6f);
  ASSERT_TRUE(m.volume);
  EXPECT_EQ(m.volume->thickness_factor, 2.0f);
  // The fixture leaves out attenuationDistance, and the glTF default is infinity.
  EXPECT_TRUE(std::isinf(m.volume->attenuation_distance));
  EXPECT_EQ(m.volume->attenuation_color, (std::array<float, 3>{0.5f, 0.5f, 0.5f}));
  // The empty KHR_materials_ior object yields the default, 1.5.
  EXPECT_EQ(m.ior, 1.5f);
  EXPECT_EQ(m.emissive_strength, 4.0f);
  // Extensions read into fields are left out of the raw map; clearcoat has no field and keeps its
  // text, down to the inner spaces and the 1.0.
  ASSERT_EQ(m.extensions.size(), 1u);
  EXPECT_EQ(m.extensions.at("KHR_materials_clearcoat"), R"({ "clearcoatFactor" : 1.0 })");
  EXPECT_EQ(m.extras, R"({"m": "x"})");

  EXPECT_EQ(doc.textures[0].sampler, 0u);
  EXPECT_EQ(doc.textures[0].source, 0u);
  // Parsing keeps the URI as written, so it must be percent-decoded before it is used as a file
  // name.
  EXPECT_EQ(doc.images[0].uri, "a%20b.png");
  EXPECT_EQ(doc.images[1].buffer_view, 0u);
  EXPECT_EQ(doc.images[1].mime_type, "image/png");
  EXPECT_EQ(doc.samplers[0].mag_filter, 9729u);
  EXPECT_EQ(doc.samplers[0].min_filter, 9987u);
  EXPECT_EQ(doc.samplers[0].wrap_s, 33071u);
  // The sampler sets wrapS but not wrapT, which falls back to 10497, repeat.
  EXPECT_EQ(doc.samplers[0].wrap_t, 10497u);

  ASSERT_EQ(doc.animations.size(), 1u);
  const auto& an = doc.animations[0];
  EXPECT_EQ(an.name, "walk");
  ASSERT_EQ(an.samplers.size(), 2u);
  EXPECT_EQ(an.samplers[0].interpolation, gltf::Interpolation::Step);
  // Interpolation defaults to linear when the member is absent.
  EXPECT_EQ(an.samplers[1].interpolation, gltf::Interpolation::Linear);
  ASSERT_EQ(an.channels.size(), 2u);
  EXPECT_EQ(an.channels[0].sampler, 1u);
  EXPECT_EQ(an.channels[0].node, 0u);
  EXPECT_EQ(an.channels[0].path, gltf::TargetPath::Rotation);
  // A target without a node keeps its channel and leaves the node empty, so code that follows the
  // index must check it first.
  EXPECT_FALSE(an.channels[1].node);
  EXPECT_EQ(an.channels[1].path, gltf::TargetPath::Weights);

  EXPECT_EQ(doc.accessors[0].min, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(doc.accessors[3].type, gltf::ElementType::Mat4);
}

TEST(Document, JsonAndGlbInputForms) {
  const std::string minimal = R"({"asset":{"version":"2.0"}})";
  auto json = gltf::parse(minimal).unwrap();
  // Plain JSON has no place for a binary chunk. A missing default scene is likewise empty, not 0.
  EXPECT_FALSE(json.blob);
  EXPECT_TRUE(json.nodes.empty());
  EXPECT_FALSE(json.scene);
  // A GLB with only a JSON chunk has no blob; an empty BIN chunk is an empty blob.
  EXPECT_FALSE(gltf::parse(gltf_test::make_glb(minimal)).unwrap().blob);
  // The third argument forces an empty BIN chunk, so that a present but empty blob can be told
  // from none at all.
  EXPECT_EQ(gltf::parse(gltf_test::make_glb(minimal, "", true)).unwrap().blob->size(), 0u);
  // Chunks of unknown types after the JSON chunk are skipped.
  std::string glb = gltf_test::make_glb(minimal, "abcd");
  // The added chunk is an eight-byte header, length then type, followed by four bytes of data that
  // need no padding.
  std::string extra;
  gltf_test::put_u32(extra, 4);
  gltf_test::put_u32(extra, 0x12345678);
  extra += "zzzz";
  glb += extra;
  // Offset 8 holds the container's total length, little-endian. It was 60 and must grow to 72, or
  // the new chunk would lie outside the declared container.
  const auto total = static_cast<std::uint32_t>(glb.size());
  for (int i = 0; i < 4; ++i) glb[8 + i] = static_cast<char>((total >> (8 * i)) & 0xff);
  EXPECT_EQ(gltf::parse(glb).unwrap().blob->size(), 4u);
  // Escapes decode in typed strings; raw members keep their text.
  auto named =
      gltf::parse(R"({"asset":{"version":"2.0"},"nodes":[{"name":"a\"\u00e9\ud83d\ude00","extras":"\n\u0041"}]})")
          .unwrap();
  EXPECT_EQ(named.nodes[0].name, "a\"\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(named.nodes[0].extras, R"("\n\u0041")");
  // Comparing addresses shows that the calls return one shared instance, not a fresh material.
  EXPECT_EQ(&gltf::Document::default_material(), &gltf::Document::default_material());
  EXPECT_EQ(gltf::Document::default_material().alpha_mode, gltf::AlphaMode::Opaque);
  EXPECT_EQ(gltf::Document::default_material().metallic_factor, 1.0f);
}

}  // namespace

namespace {

// The expected order is underscore names alphabetically (_A before _B, although listed after it),
// then POSITION, NORMAL, TANGENT, COLOR, TEXCOORD, JOINTS and WEIGHTS, then names that fit none of
// these. Set numbers compare as numbers: as text, TEXCOORD_10 would come before TEXCOORD_2.
// TEXCOORD_x has no number and lands among the unmatched.
TEST(Document, SemanticAttributeOrder) {
  const gltf::Attributes doc_order{{"WEIGHTS_0", 0}, {"TEXCOORD_10", 1}, {"_B", 2},      {"TEXCOORD_2", 3},
                                   {"COLOR_0", 4},   {"POSITION", 5},    {"TANGENT", 6}, {"JOINTS_0", 7},
                                   {"NORMAL", 8},    {"_A", 9},          {"ODD", 10},    {"TEXCOORD_x", 11}};
  const gltf::Attributes sorted{{"_A", 9},       {"_B", 2},        {"POSITION", 5},   {"NORMAL", 8},
                                {"TANGENT", 6},  {"COLOR_0", 4},   {"TEXCOORD_2", 3}, {"TEXCOORD_10", 1},
                                {"JOINTS_0", 7}, {"WEIGHTS_0", 0}, {"ODD", 10},       {"TEXCOORD_x", 11}};
  // The lists compare element by element, so the accessor index must travel with its name when the
  // order changes.
  EXPECT_EQ(gltf::semantic_order(doc_order), sorted);
}

}  // namespace
