// Texture images: colour spaces, samplers, embedded images decoded (in parallel when there are
// several) and external files requested as dependencies.
#include "gltf/buffers.hpp"
#include "gltf/raw_json.hpp"
#include "quorvel_asset/server.hpp"
#include "quorvel_gltf/loader/context.hpp"
#include "quorvel_image/image_loader.hpp"
#include "quorvel_tasks/usages.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_gltf::loader::context {

using quorvel_image::image::Image;
using quorvel_image::image::ImageAddressMode;
using quorvel_image::image::ImageFilterMode;
using quorvel_image::image::ImageSamplerDescriptor;

namespace {

// Carries one texture from load_texture_image to register_loaded_texture; kind tells which fields
// are filled. Embedded sets image and label, its colour space and sampler having gone into the
// decode already. External sets path, is_srgb and sampler, which register_loaded_texture passes on
// as settings of a dependency load.
struct LoadedTexture {
  enum class Kind : std::uint8_t { Embedded, External };
  Kind kind = Kind::Embedded;
  Image image;
  GltfSubAssetLabel label;
  quorvel_asset::AssetPath path;
  bool is_srgb = true;
  ImageSamplerDescriptor sampler;
};

// What one texture task hands back.
struct TextureOutcome {
  // Each return in this file sets exactly one of the two, so load_textures checks error first and
  // then dereferences texture without a further test.
  std::optional<LoadedTexture> texture;
  std::optional<GltfError> error;
};

// Maps a sampler's wrap number: 33071 clamps, 33648 mirrors, and every other value, unknown ones
// included, repeats instead of failing.
ImageAddressMode tex_address_mode(std::uint32_t wrap) {
  switch (wrap) {
    case 33071: return ImageAddressMode::ClampToEdge;
    case 33648: return ImageAddressMode::MirrorRepeat;
    default: return ImageAddressMode::Repeat;
  }
}

// Shared end of both embedded forms, buffer view and data URI. The sampler and colour space are
// handed to the decoder here, so the result needs only its label; a decoder error comes back as
// ImageError carrying the decoder's own text.
TextureOutcome tex_decode(std::span<const std::uint8_t> bytes, std::string_view mime, bool is_srgb,
                          const ImageSamplerDescriptor& sampler, const GltfLoader& loader,
                          quorvel_asset::RenderAssetUsages usage, gltf::Index index) {
  auto image =
      Image::from_buffer(bytes, quorvel_image::image::ImageType::mime_type(mime), loader.supported_compressed_formats,
                         is_srgb, quorvel_image::image::ImageSampler::from_descriptor(sampler), usage);
  if (image.is_err()) return {std::nullopt, GltfError::of(GltfError::Kind::ImageError, image.error().display_format())};
  LoadedTexture t;
  t.image = std::move(image).value();
  t.label = GltfSubAssetLabel::texture(index);
  return {std::move(t), std::nullopt};
}

// Finds a texture's image source in a fixed order: buffer view, then data URI, then file path. It
// reads the state as const and reports trouble through the outcome, so several tasks can run it on
// one state; changes to the state are left to register_loaded_texture.
TextureOutcome load_texture_image(const LoadState& state, gltf::Index index) {
  using K = GltfError::Kind;
  const gltf::Document& doc = state.doc;
  const gltf::Texture& texture = doc.textures[index];
  // A texture is sRGB unless its index is in the linear set, so that set has to be filled before
  // any texture is loaded.
  const bool is_srgb = state.linear_textures.count(index) == 0;
  const ImageSamplerDescriptor sampler = sampler_descriptor(doc, texture);
  const quorvel_asset::RenderAssetUsages usage = state.settings.load_materials;
  if (!texture.source)
    return {std::nullopt, GltfError::of(K::Gltf, "texture " + std::to_string(index) + " has no image")};
  const gltf::Image& image = doc.images[*texture.source];
  if (image.buffer_view) {
    const gltf::BufferView& view = doc.buffer_views[*image.buffer_view];
    const gltf::Bytes& buffer = state.buffers[view.buffer];
    // The offset is compared first so that the subtraction cannot wrap, and no sum is formed that
    // could overflow. With a buffer of 100 bytes, offset 90 and length 20, 20 > 10 refuses the
    // view; length 10 just fits.
    if (view.byte_offset > buffer.size() || view.byte_length > buffer.size() - view.byte_offset)
      return {std::nullopt, GltfError::of(K::Gltf, "image buffer view " + std::to_string(*image.buffer_view) +
                                                       " lies outside its buffer")};
    // Bytes in a buffer view have no media type of their own, so the image must state one; a data
    // URI can fall back on its own.
    if (!image.mime_type) return {std::nullopt, GltfError::of(K::InvalidImageMimeType, "")};
    return tex_decode(std::span<const std::uint8_t>(buffer.data() + view.byte_offset, view.byte_length),
                      *image.mime_type, is_srgb, sampler, state.loader, usage, index);
  }
  if (!image.uri)
    return {std::nullopt,
            GltfError::of(K::Gltf, "image " + std::to_string(*texture.source) + " has neither uri nor bufferView")};
  // The URI is percent-decoded before it is told apart, so the data URI parser and the path
  // resolver both see the decoded text.
  auto decoded = gltf::percent_decode(*image.uri);
  if (decoded.is_err()) return {std::nullopt, GltfError::of(K::Gltf, decoded.error().display_format())};
  if (auto data = gltf::parse_data_uri(*decoded)) {
    auto bytes = gltf::decode_data_uri(*data);
    if (bytes.is_err()) return {std::nullopt, GltfError::of(K::Base64Decode, bytes.error().display_format())};
    // The image's explicit mimeType wins over the media type written in the data URI.
    const std::string mime = image.mime_type ? *image.mime_type : std::string(data->media_type);
    return tex_decode(bytes.value(), mime, is_srgb, sampler, state.loader, usage, index);
  }
  auto path = resolve_file_uri(state.ctx.path(), *decoded);
  if (path.is_err())
    return {std::nullopt, GltfError::of(K::Gltf, "/images/" + std::to_string(*texture.source) + ": " + path.error())};
  LoadedTexture t;
  t.kind = LoadedTexture::Kind::External;
  t.path = std::move(path).value();
  t.is_srgb = is_srgb;
  t.sampler = sampler;
  return {std::move(t), std::nullopt};
}

// Appends one handle to state.texture_handles. As it changes the state, load_textures calls it
// after the parallel part has ended, never from inside a task.
void register_loaded_texture(LoadState& state, LoadedTexture texture) {
  if (texture.kind == LoadedTexture::Kind::Embedded) {
    state.texture_handles.push_back(state.ctx.add_labeled_asset(texture.label.to_string(), std::move(texture.image)));
    return;
  }
  // The settings closure captures these by value, so it does not refer to the texture, which ends
  // with this call.
  const bool is_srgb = texture.is_srgb;
  ImageSamplerDescriptor sampler = texture.sampler;
  state.texture_handles.push_back(state.ctx.load_configured<Image, quorvel_image::image_loader::ImageLoaderSettings>(
      std::move(texture.path), [is_srgb, sampler](quorvel_image::image_loader::ImageLoaderSettings& s) {
        s.is_srgb = is_srgb;
        s.sampler = quorvel_image::image::ImageSampler::from_descriptor(sampler);
      }));
}

}  // namespace

// Gathers the indices of textures that hold data instead of colour. The set is keyed by texture,
// not image, so two textures over one image can differ in colour space, while a texture used for
// both colour and normals is treated as linear.
std::unordered_set<std::uint64_t> collect_linear_textures(const gltf::Document& doc) {
  std::unordered_set<std::uint64_t> out;
  for (const gltf::Material& m : doc.materials) {
    if (m.normal_texture) out.insert(m.normal_texture->index);
    if (m.occlusion_texture) out.insert(m.occlusion_texture->index);
    if (m.metallic_roughness_texture) out.insert(m.metallic_roughness_texture->index);
    // Anisotropy is taken from the extension's raw JSON; an extension without that texture member
    // adds nothing.
    if (auto it = m.extensions.find("KHR_materials_anisotropy"); it != m.extensions.end()) {
      if (auto t = gltf::raw_texture_member(it->second, "anisotropyTexture")) out.insert(t->index);
    }
  }
  return out;
}

// Turns the glTF filter numbers into three separate choices. For example, min_filter 9985 gives
// linear minification with nearest mipmaps, 9986 the reverse, and 9987 linear for both.
ImageSamplerDescriptor sampler_descriptor(const gltf::Document& doc, const gltf::Texture& texture) {
  // A texture without a sampler goes through the same mapping with the defaults of gltf::Sampler.
  gltf::Sampler s;
  if (texture.sampler) s = doc.samplers[*texture.sampler];
  ImageSamplerDescriptor d;
  d.address_mode_u = tex_address_mode(s.wrap_s);
  d.address_mode_v = tex_address_mode(s.wrap_t);
  d.address_mode_w = ImageAddressMode::ClampToEdge;
  d.mag_filter = s.mag_filter == 9729u ? ImageFilterMode::Linear : ImageFilterMode::Nearest;
  // 0 matches none of the numbers below, so an absent minification filter gives Nearest for both
  // minification and mipmaps.
  const std::uint32_t min = s.min_filter.value_or(0);
  d.min_filter = (min == 9729 || min == 9985 || min == 9987) ? ImageFilterMode::Linear : ImageFilterMode::Nearest;
  d.mipmap_filter = (min == 9986 || min == 9987) ? ImageFilterMode::Linear : ImageFilterMode::Nearest;
  return d;
}

// Failure is treated differently by count: the error of a lone texture is returned to the caller,
// while with several textures each failure is logged as a warning and the call still succeeds.
GltfResult<void> load_textures(LoadState& state) {
  const std::size_t count = state.doc.textures.size();
  // A single texture is decoded on the calling thread, without going through the task pool.
  if (count == 1) {
    TextureOutcome one = load_texture_image(state, 0);
    if (one.error) return quorvel_utils::Err(std::move(*one.error));
    register_loaded_texture(state, std::move(*one.texture));
    return {};
  }
  if (count == 0) return {};
  const LoadState& shared = state;
  std::vector<TextureOutcome> results = quorvel_tasks::usages::IoTaskPool::get().scope<TextureOutcome>(
      [&](quorvel_tasks::task_pool::Scope<TextureOutcome>& scope) {
        // Each task captures its index by value because the loop goes on changing i; the state is
        // captured by reference, which holds because the scope hands back its results before this
        // function moves on.
        for (gltf::Index i = 0; i < count; ++i) scope.spawn([&shared, i] { return load_texture_image(shared, i); });
      });
  for (TextureOutcome& r : results) {
    if (r.error) {
      QUORVEL_WARN(kLogTarget, "Error loading glTF texture: ", r.error->display_format());
      continue;
    }
    register_loaded_texture(state, std::move(*r.texture));
  }
  return {};
}

}  // namespace quorvel_gltf::loader::context
