// The standard material's bind group made on lavapipe: unset textures take the 2D fallback,
// set ones their GPU image, a missing image asks for a retry and a non-filterable one fails at
// its sampler binding, the first failing pair in resolution order deciding.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "gpu/tests/gpu_test_util.hpp"
#include "quorvel_pbr/material_plugin.hpp"
#include "quorvel_pbr/pbr_material.hpp"

namespace standard_material_gpu_test {
namespace {

namespace mat = quorvel_pbr::material;
using quorvel_asset::Handle;
using quorvel_asset::id::AssetId;
using quorvel_image::image::Image;
using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_render::texture::gpu_image::GpuImage;

// Holds what as_bind_group reads: the GPU images by asset id, the fallback images, the storage
// buffers (left empty) and a layout built from the material's own entries. Tests add images to
// `images`, point a StandardMaterial's handles at them and call prepare.
class StandardMaterialGpu : public gpu_test::GpuTest {
 protected:
  quorvel_render::renderer::RenderDevice render_device{device};
  quorvel_render::RenderAssets<GpuImage> images;
  quorvel_render::texture::fallback_image::FallbackImage fallback;
  quorvel_render::RenderAssets<quorvel_render::storage::GpuShaderStorageBuffer> buffers;
  quorvel_render::render_resource::BindGroupLayout layout;

  void SetUp() override {
    gpu_test::GpuTest::SetUp();
    // The 2D slot is the one filled, since the material's unset textures are expected to bind it.
    // The other slots of `fallback` stay default-constructed, so a test that needs one has to fill
    // it here.
    fallback.d2 = image(gpu::TextureFormat::Rgba8UnormSrgb);
    layout = mat::detail::create_material_layout(render_device, StandardMaterial::bind_group_label(),
                                                 StandardMaterial::bind_group_layout_entries());
  }

  // Makes a 1x1 image of the given format with its view and sampler. No texel is written, because
  // the tests compare ids and formats and never sample. The format goes both into the descriptor
  // and into texture_format, and the two must agree.
  GpuImage image(gpu::TextureFormat format) {
    gpu::TextureDescriptor d;
    d.label = "image";
    d.size = {1, 1, 1};
    d.format = format;
    d.usage = gpu::TextureUsages::TEXTURE_BINDING;
    GpuImage g;
    g.texture = render_device.create_texture(d);
    g.texture_view = g.texture.create_view();
    g.texture_format = format;
    g.sampler = render_device.create_sampler();
    g.size = {1, 1};
    return g;
  }

  // Stores an image under an id made from `n` and returns a weak handle that merely names that id.
  // Use a different `n` for each image in a test, as the id depends on nothing else.
  Handle<Image> add_image(std::uint64_t n, gpu::TextureFormat format) {
    const AssetId<Image> id(quorvel_asset::id::Uuid::from_u128(0, n));
    images.insert(id, image(format));
    return Handle<Image>::weak(id);
  }

  // The parameters are put together anew on each call, so images added between two calls are seen
  // by the second.
  auto prepare(const StandardMaterial& m) {
    return m.as_bind_group(layout, render_device, mat::MaterialBindGroupParams{images, fallback, buffers});
  }
};

// std::get throws if the resource is not a texture view, so passing a sampler or buffer binding
// fails the test instead of comparing a wrong id.
std::uint32_t view_id(const mat::OwnedBindingResource& r) {
  return std::get<quorvel_render::render_resource::TextureView>(r).id().value;
}

TEST_F(StandardMaterialGpu, UnsetTexturesBindTheFallbackAndSetOnesTheirImage) {
  StandardMaterial m;
  const Handle<Image> base = add_image(1, gpu::TextureFormat::Rgba8UnormSrgb);
  m.base_color_texture = base;
  auto out = prepare(m);
  ASSERT_TRUE(out.is_ok());
  // The map points into `out.value().bindings`, so `out` has to stay alive and unmoved while the
  // map is used.
  std::map<std::uint32_t, const mat::OwnedBindingResource*> by_binding;
  for (const auto& [binding, resource] : out.value().bindings) by_binding[binding] = &resource;
  // One uniform buffer at 0 plus six texture and sampler pairs at 1 to 12 make 13. A binding
  // number returned twice would collapse in the map and show up here as a smaller size.
  ASSERT_EQ(by_binding.size(), 13u);
  EXPECT_TRUE(std::holds_alternative<quorvel_render::render_resource::Buffer>(*by_binding[0]));
  EXPECT_EQ(view_id(*by_binding[1]), images.get(base.id())->texture_view.id().value);
  // Textures sit at odd bindings with their sampler one above, so t = 3 checks the view at 3 and
  // the sampler at 4. Binding 1 is left out because it holds the image set above.
  for (std::uint32_t t : {3u, 5u, 7u, 9u, 11u}) {
    EXPECT_EQ(view_id(*by_binding[t]), fallback.d2.texture_view.id().value) << t;
    EXPECT_TRUE(std::holds_alternative<quorvel_render::render_resource::Sampler>(*by_binding[t + 1])) << t;
  }
  // The pipeline key travels with the bind group as its data, so the two describe the same state
  // of the material.
  EXPECT_EQ(out.value().data, m.key());
  auto again = prepare(m);
  ASSERT_TRUE(again.is_ok());
  // Preparing the same material twice makes a second bind group; it does not hand back the first
  // one.
  EXPECT_NE(again.value().bind_group.id(), out.value().bind_group.id());
}

TEST_F(StandardMaterialGpu, MissingImagesRetryAndWrongFormatsFailAtTheirSampler) {
  struct Case {
    const char* name;
    void (*edit)(StandardMaterial&, const Handle<Image>& missing, const Handle<Image>& uint_image);
    bool retry;
    // The sampler's index, which is one above its texture's: 4 for the emissive map, 8 for
    // occlusion, 12 for the depth map. It is not read when `retry` is true, so those rows hold 0.
    std::uint32_t binding;
  };
  static const Case cases[] = {
      {"base colour still loading",
       [](StandardMaterial& m, const auto& missing, const auto&) { m.base_color_texture = missing; }, true, 0},
      {"integer emissive", [](StandardMaterial& m, const auto&, const auto& u) { m.emissive_texture = u; }, false, 4},
      {"integer depth map", [](StandardMaterial& m, const auto&, const auto& u) { m.depth_map = u; }, false, 12},
      {"depth map resolves before base colour",
       [](StandardMaterial& m, const auto& missing, const auto& u) {
         // Both textures are bad in different ways, so the result shows the order. Were the base
         // colour resolved first, its integer format would give a final error at binding 2; the
         // expected retry means the missing depth map was met before it.
         m.base_color_texture = u;
         m.depth_map = missing;
       },
       true, 0},
      {"occlusion fails before the normal map is looked for",
       [](StandardMaterial& m, const auto& missing, const auto& u) {
         // The reverse of the row above: the integer occlusion image gives a final error at 8, and
         // the missing normal map never gets to ask for a retry.
         m.occlusion_texture = u;
         m.normal_map_texture = missing;
       },
       false, 8},
  };
  // Nothing is inserted into `images` under 99, so a lookup with this handle finds no image, as
  // for one that is still loading.
  const Handle<Image> missing = Handle<Image>::weak(AssetId<Image>(quorvel_asset::id::Uuid::from_u128(0, 99)));
  const Handle<Image> uint_image = add_image(2, gpu::TextureFormat::Rgba8Uint);
  for (const Case& c : cases) {
    StandardMaterial m;
    c.edit(m, missing, uint_image);
    auto out = prepare(m);
    ASSERT_TRUE(out.is_err()) << c.name;
    EXPECT_EQ(out.error().retry, c.retry) << c.name;
    // A retry is told by its flag alone; the message is compared only for final errors.
    if (!c.retry) {
      EXPECT_EQ(out.error().error.display_format(),
                "At binding index " + std::to_string(c.binding) +
                    ", the provided image sampler `Uint` does not match the required sampler type(s) "
                    "`[Float { filterable: true }]`.")
          << c.name;
    }
  }
}

// Needs no device, hence a plain TEST: formats and features go in, and text or an optional error
// comes out.
TEST(StandardMaterialSampleTypes, FormatsAndTheFloat32FilterableFeature) {
  namespace abg = quorvel_render::render_resource::as_bind_group;
  using abg::sample_type_text;
  // The same 32-bit float format is filterable or not depending on this device feature, so the
  // answer cannot be read from the format alone.
  const gpu::Features none{}, filterable = gpu::Features::FLOAT32_FILTERABLE;
  EXPECT_EQ(sample_type_text(gpu::TextureFormat::Rgba32Float, none), "Float { filterable: false }");
  EXPECT_EQ(sample_type_text(gpu::TextureFormat::Rgba32Float, filterable), "Float { filterable: true }");
  // A combined depth and stencil format has no single sample type. Naming an aspect settles it, as
  // the DepthOnly and StencilOnly lines below show.
  EXPECT_EQ(sample_type_text(gpu::TextureFormat::Depth24PlusStencil8, none), "None");
  EXPECT_EQ(sample_type_text(gpu::TextureFormat::Depth32Float, none), "Depth");
  EXPECT_EQ(sample_type_text(gpu::TextureFormat::Rgba8Sint, none), "Sint");
  EXPECT_EQ(sample_type_text(gpu::TextureFormat::Depth24PlusStencil8, none, gpu::TextureAspect::DepthOnly), "Depth");
  EXPECT_EQ(sample_type_text(gpu::TextureFormat::Depth24PlusStencil8, none, gpu::TextureAspect::StencilOnly), "Uint");
  const auto entries = quorvel_pbr::pbr_material::StandardMaterial::bind_group_layout_entries();
  // Checks a format against the base colour pair, texture entry 1 and sampler entry 2, without the
  // float32 feature. An empty result means the format is accepted.
  auto check = [&](gpu::TextureFormat format) {
    return abg::check_sampled_texture(abg::layout_entry(entries, 1), abg::layout_entry(entries, 2),
                                      abg::SampledTexture{format}, none, "[Float { filterable: true }]");
  };
  EXPECT_FALSE(check(gpu::TextureFormat::Rgba8Unorm).has_value());
  const auto error = check(gpu::TextureFormat::Rgba32Float);
  ASSERT_TRUE(error.has_value());
  // The refusal names binding 2, the sampler, although the format belongs to the texture at 1.
  EXPECT_EQ(error->display_format(),
            "At binding index 2, the provided image sampler `Float { filterable: false }` does not match the required "
            "sampler type(s) `[Float { filterable: true }]`.");
  using quorvel_pbr::pbr_material::is_two_component_normal_map_format;
  for (auto f : {gpu::TextureFormat::Rg8Unorm, gpu::TextureFormat::Rg16Unorm, gpu::TextureFormat::Bc5RgUnorm,
                 gpu::TextureFormat::EacRg11Unorm}) {
    EXPECT_TRUE(is_two_component_normal_map_format(f));
  }
  // Two channels are not enough: Rg8Snorm has them but is signed, and R8Unorm is unsigned but has
  // one channel.
  for (auto f : {gpu::TextureFormat::Rgba8Unorm, gpu::TextureFormat::Rg8Snorm, gpu::TextureFormat::R8Unorm}) {
    EXPECT_FALSE(is_two_component_normal_map_format(f));
  }
}

}  // namespace
}  // namespace standard_material_gpu_test
