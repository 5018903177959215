/*
 * Sets up images in two stages, because part of the work depends on the render device. `build`
 * registers the asset type, the built-in images, the HDR loader and the texture cache with its
 * upkeep, and only announces the general image loader. `finish` then registers that loader with
 * the compressed formats the device supports and fills the render world with the default sampler
 * and the fallback images.
 */
#include "quorvel_asset/plugin.hpp"
#include "quorvel_asset/reflect.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_image/hdr_texture_loader.hpp"
#include "quorvel_image/image_loader.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/texture.hpp"

namespace quorvel_render::texture {

using quorvel_image::image::CompressedImageFormats;
using quorvel_image::image::Image;

// Each feature adds its own bit independently, so a device with BC and ETC2 yields both and one
// with none yields an empty set.
CompressedImageFormats compressed_formats_of(gpu::Features features) {
  CompressedImageFormats out;
  if (bool(features & gpu::Features::TEXTURE_COMPRESSION_ASTC)) out.bits |= CompressedImageFormats::ASTC_LDR;
  if (bool(features & gpu::Features::TEXTURE_COMPRESSION_BC)) out.bits |= CompressedImageFormats::BC;
  if (bool(features & gpu::Features::TEXTURE_COMPRESSION_ETC2)) out.bits |= CompressedImageFormats::ETC2;
  return out;
}

// Only the three filters are set; the other fields keep the descriptor's defaults.
quorvel_image::image::ImageSamplerDescriptor ImagePlugin::default_linear_sampler() {
  using quorvel_image::image::ImageFilterMode;
  quorvel_image::image::ImageSamplerDescriptor d;
  d.mag_filter = d.min_filter = d.mipmap_filter = ImageFilterMode::Linear;
  return d;
}

void ImagePlugin::build(quorvel_app::App& app) {
  using quorvel_asset::server::erase_loader;
  quorvel_asset::register_asset_loader(app, erase_loader(quorvel_image::hdr_texture_loader::HdrTextureLoader{}));
  app.add_plugins(render_asset::RenderAssetPlugin<GpuImage>{});
  app.register_type<Image>();
  // Has to precede the lookup of `Assets<Image>` below, whose result is used without a further
  // test.
  quorvel_asset::init_asset<Image>(app);
  quorvel_asset::reflect::register_reflected_asset<Image>(app);
  auto* images = app.world().get_resource_mut<quorvel_asset::Assets<Image>>();
  // Stored under the default id, so a default handle finds an image.
  images->insert(quorvel_asset::AssetId<Image>(), Image());
  Image transparent;
  // Overwrites the fourth byte, the alpha of a first texel with four one-byte channels. This
  // relies on a default `Image` carrying at least four bytes of data.
  transparent.data[3] = 0;
  images->insert(quorvel_asset::AssetId<Image>(TRANSPARENT_IMAGE), std::move(transparent));
  if (quorvel_app::SubApp* render_app = app.sub_app_by_label(RenderApp{})) {
    // A cache that is already there is kept, along with the textures it holds.
    if (!render_app->world().contains_resource<TextureCache>()) render_app->world().insert_resource(TextureCache{});
    using quorvel_ecs::schedule::config::SystemConfigs;
    using quorvel_ecs::system::make_system;
    render_app->add_systems(Render{}, SystemConfigs(make_system<&texture_cache::update_texture_cache_system>())
                                          .in_set(RenderSystemSet(RenderSystemSet::Value::Cleanup)));
  }
  // Passes type names and extensions only, since the loader object needs the device's formats and
  // is built in `finish`. The type path given here must stay that of the loader registered there.
  quorvel_asset::preregister_asset_loader(app, quorvel_utils::type_path<quorvel_image::image_loader::ImageLoader>(),
                                          quorvel_ecs::component::type_id_of<Image>(),
                                          quorvel_utils::type_path<Image>(), {"basis", "ktx2", "png"});
}

void ImagePlugin::finish(quorvel_app::App& app) {
  // Stays empty when the main world has no device, and the loader is then registered with no
  // compressed formats.
  CompressedImageFormats supported;
  if (const auto* device = app.world().get_resource<renderer::RenderDevice>())
    supported = compressed_formats_of(device->features());
  quorvel_asset::register_asset_loader(
      app, quorvel_asset::server::erase_loader(quorvel_image::image_loader::ImageLoader(supported)));
  quorvel_app::SubApp* render_app = app.sub_app_by_label(RenderApp{});
  // Without a render app the loader above is still registered; only the GPU resources are left
  // out.
  if (!render_app) return;
  quorvel_ecs::World& world = render_app->world();
  const auto& device = render_asset::detail::require<renderer::RenderDevice>(world);
  // `GpuImage::prepare` takes this resource as a required parameter, so it must be in the render
  // world before images are prepared.
  world.insert_resource(DefaultImageSampler{device.create_sampler(default_sampler_descriptor.to_sampler_descriptor())});
  fallback_image::insert_fallback_images(world);
}

}  // namespace quorvel_render::texture
