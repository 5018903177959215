// glTF materials as `StandardMaterial`s, and the texture step's failures.
#include "quorvel_image/image_texture_conversion.hpp"
#include "support.hpp"

namespace {

using namespace gltf_test;
using quorvel_gltf::Gltf;
using quorvel_pbr::StandardMaterial;
namespace pm = quorvel_pbr::pbr_material;

TEST(GltfMaterial, PropertiesExtensionsAndWarnings) {
  GltfApp app;
  app.write("models/mats.gltf", R"({"asset":{"version":"2.0"},
    "images":[{"uri":"tex%20a.png"}],"textures":[{"source":0}],
    "materials":[{},
      {"name":"Glow","emissiveFactor":[1,0.5,0],"extensions":{"KHR_materials_emissive_strength":{"emissiveStrength":4}},
       "alphaMode":"MASK","doubleSided":true},
      {"alphaMode":"BLEND","alphaCutoff":0.3,"extensions":{"KHR_materials_clearcoat":{"clearcoatFactor":1,
       "clearcoatRoughnessFactor":"rough"},"KHR_materials_anisotropy":[1]}},
      {"emissiveTexture":{"index":0,"texCoord":2},
       "pbrMetallicRoughness":{"baseColorTexture":{"index":0,"texCoord":1,"extensions":{"KHR_texture_transform":
         {"rotation":1.5707963,"scale":[2,1]}}},"metallicRoughnessTexture":{"index":0,"extensions":{"KHR_texture_transform":
         {"offset":[0.5,0]}}}}},
      {"name":"Glow","extensions":{"KHR_materials_unlit":{}}}]})");
  quorvel_utils::testing::ScopedLogCapture log(quorvel_utils::log::LevelFilter::Warn);
  const Gltf* g = app.load("models/mats.gltf");
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->materials.size(), 5u);
  auto mat = [&](std::size_t i) { return app.assets<StandardMaterial>().get(g->materials[i].id()); };
  const StandardMaterial* plain = mat(0);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->base_color.to_linear(), (quorvel_color::LinearRgba{1, 1, 1, 1}));
  EXPECT_EQ(plain->metallic, 1.0f);
  EXPECT_EQ(plain->perceptual_roughness, 1.0f);
  EXPECT_EQ(plain->emissive, (quorvel_color::LinearRgba{0, 0, 0, 1}));
  EXPECT_EQ(plain->ior, 1.5f);
  EXPECT_TRUE(std::isinf(plain->attenuation_distance));
  EXPECT_EQ(plain->cull_mode, pm::Face::Back);
  EXPECT_EQ(plain->alpha_mode, pm::AlphaMode::Opaque());
  EXPECT_FALSE(plain->base_color_texture.has_value());

  const StandardMaterial* glow = mat(1);
  EXPECT_EQ(glow->emissive, (quorvel_color::LinearRgba{4, 2, 0, 4}));
  EXPECT_EQ(glow->alpha_mode, pm::AlphaMode::Mask(0.5f));
  EXPECT_FALSE(glow->cull_mode.has_value());
  const StandardMaterial* coat = mat(2);
  EXPECT_EQ(coat->alpha_mode, pm::AlphaMode::Blend());
  EXPECT_EQ(coat->clearcoat, 1.0f);
  EXPECT_EQ(coat->clearcoat_perceptual_roughness, 0.0f);
  EXPECT_EQ(coat->anisotropy_strength, 0.0f);

  const StandardMaterial* textured = mat(3);
  EXPECT_EQ(textured->base_color_channel, pm::UvChannel::Uv1);
  EXPECT_EQ(textured->emissive_channel, pm::UvChannel::Uv0);
  ASSERT_TRUE(textured->base_color_texture.has_value());
  ASSERT_NE(textured->base_color_texture->path(), nullptr);
  EXPECT_EQ(textured->base_color_texture->path()->display_format(), "models/tex a.png");
  EXPECT_NEAR(textured->uv_transform.matrix2.x_axis.x, 0.0f, 1e-6f);
  EXPECT_NEAR(textured->uv_transform.matrix2.x_axis.y, -2.0f, 1e-6f);
  EXPECT_NEAR(textured->uv_transform.matrix2.y_axis.x, 1.0f, 1e-6f);
  EXPECT_EQ(count_lines(log, "Only 2 UV Channels are supported, but an unnamed material (index 3) has the TEXCOORD "
                             "attribute 2 on texture kind emissive, which will fallback to 0."),
            1u);
  EXPECT_EQ(count_lines(log, "Only texture transforms on base color textures are supported, but an unnamed material "
                             "(index 3) has a texture transform on its unnamed metallic/roughness texture (index 0), "
                             "which will be ignored."),
            1u);
  // The later of two materials with one name holds the name.
  EXPECT_EQ(g->named_materials.at("Glow"), g->materials[4]);
  EXPECT_TRUE(mat(4)->unlit);
}

TEST(GltfMaterial, WithoutMaterialsLoadedTheListStaysEmpty) {
  GltfApp app;
  app.write("none.gltf", R"({"asset":{"version":"2.0"},"materials":[{},{}]})");
  app.write("none.gltf.meta", R"((
    meta_format_version: "1.0",
    asset: Load(
        loader: "quorvel_gltf::loader::GltfLoader",
        settings: (
            load_meshes: RenderAssetUsages("MAIN_WORLD | RENDER_WORLD"),
            load_materials: RenderAssetUsages(""),
            load_cameras: true,
            load_lights: true,
            include_source: true,
        ),
    ),
))");
  const Gltf* g = app.load("none.gltf");
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->materials.empty());
  ASSERT_NE(g->source, nullptr);
  EXPECT_EQ(g->source->materials.size(), 2u);
}

TEST(GltfTexture, OneBadTextureFailsAloneAndIsWarnedAboutAmongOthers) {
  GltfApp app;
  std::vector<std::uint8_t> rgba(4 * 4 * 4, 200);
  const std::vector<std::uint8_t> png = quorvel_image::image::encode_png_rgba8(4, 4, rgba).unwrap();
  const std::string good = "data:image/png;base64," + base64(png);
  const std::string bad = "data:image/png;base64," + base64({1, 2, 3, 4});
  app.write("one.gltf", R"({"asset":{"version":"2.0"},"images":[{"uri":")" + bad +
                            R"("}],"textures":[{"source":0}]})");
  app.write("three.gltf", R"({"asset":{"version":"2.0"},"images":[{"uri":")" + good + R"("},{"uri":")" + bad +
                              R"("}],"textures":[{"source":0},{"source":1},{"source":0,"sampler":0}],
                              "samplers":[{"magFilter":9729,"minFilter":9987}],
                              "materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}},
                                           {"pbrMetallicRoughness":{"baseColorTexture":{"index":1}}},
                                           {"pbrMetallicRoughness":{"baseColorTexture":{"index":2}}}]})");
  EXPECT_NE(app.load_error("one.gltf").find("You may need to add the feature for the file format: "),
            std::string::npos);
  quorvel_utils::testing::ScopedLogCapture log(quorvel_utils::log::LevelFilter::Warn);
  Handle<Gltf> keep;
  ASSERT_NE(app.load("three.gltf", &keep), nullptr);
  EXPECT_EQ(count_lines(log, "Error loading glTF texture: You may need to add the feature for the file format: "), 1u);
  // Only the textures that decoded exist; the materials keep them.
  const Gltf* g = app.assets<Gltf>().get(keep.id());
  auto texture_of = [&](std::size_t m) {
    const auto& h = *app.assets<StandardMaterial>().get(g->materials[m].id())->base_color_texture;
    EXPECT_EQ(h.path()->label(), "Texture" + std::to_string(m));
    return app.assets<quorvel_image::image::Image>().get(h.id());
  };
  EXPECT_NE(texture_of(0), nullptr);
  EXPECT_EQ(texture_of(1), nullptr);
  const quorvel_image::image::Image* image = texture_of(2);
  ASSERT_NE(image, nullptr);
  ASSERT_TRUE(image->sampler.descriptor.has_value());
  EXPECT_EQ(image->sampler.descriptor->mipmap_filter, quorvel_image::image::ImageFilterMode::Linear);
  EXPECT_EQ(image->sampler.descriptor->address_mode_u, quorvel_image::image::ImageAddressMode::Repeat);
}

}  // namespace
