/*
 * Carries sprites from the main world to draw calls in the order extract, queue, prepare, draw.
 * Extraction fills ExtractedSprites with one record per visible sprite or slice, and queue_sprites
 * turns these, along with the runs in KeptSprites, into sorted-phase items for each view that sees
 * them. The prepare systems then make bind groups, write instance data and attach a SpriteBatch to
 * the entity of the item that starts each batch. DrawSprite::draw and sprite_draw_bounds find
 * their instances through that component, so both depend on the prepare step having run for the
 * same phase items.
 */
#include "quorvel_sprite/render.hpp"

#include <bit>
#include <cstring>

#include "quorvel_app/world_ops.hpp"
#include "quorvel_render/render_resource/as_bind_group.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_sprite::render {

using quorvel_render::render_resource::pipeline::RenderPipelineDescriptor;
using quorvel_render::render_resource::pipeline::ShaderDefVal;
using quorvel_render::render_resource::pipeline::ShaderHandle;
using quorvel_render::render_resource::shader::internal_shader_id;
using quorvel_render::renderer::RenderDevice;
using quorvel_render::renderer::RenderQueue;
using quorvel_render::texture::gpu_image::GpuImage;
namespace tonemapping = quorvel_core_pipeline::tonemapping;

// Stores the sample count as its log2 in the top three bits: 4 samples have 2 trailing zeros, so 2
// goes to bits 29-31 and msaa_samples() gives back 1 << 2 = 4. The count must be a power of two;
// others would come back as a smaller one.
SpritePipelineKey SpritePipelineKey::from_msaa_samples(std::uint32_t samples) {
  return {(std::uint32_t(std::countr_zero(samples)) & 7u) << MSAA_SHIFT};
}

SpritePipelineKey view_key(bool hdr, std::uint32_t samples, const tonemapping::Tonemapping* method,
                           const tonemapping::DebandDither* dither) {
  SpritePipelineKey key = SpritePipelineKey::from_msaa_samples(samples);
  // An HDR view takes none of the tonemapping or dither bits, so HDR views with different
  // tonemapping settings share one pipeline per sample count.
  if (hdr) {
    key.bits |= SpritePipelineKey::HDR;
    return key;
  }
  if (method) {
    key.bits |= SpritePipelineKey::TONEMAP_IN_SHADER;
    // The method goes in as its enum value, cut to three bits, and specialize casts it back. An
    // enum value above 7 would spill into the sample count without the mask, and would be read
    // back as another method with it.
    key.bits |= (std::uint32_t(*method) & 7u) << SpritePipelineKey::TONEMAP_METHOD_SHIFT;
  }
  if (dither && *dither == tonemapping::DebandDither::Enabled) key.bits |= SpritePipelineKey::DEBAND_DITHER;
  return key;
}

namespace {
// A sprite's image and its sampler.
const std::vector<gpu::BindGroupLayoutEntry>& material_entries() {
  // One list serves both the material layout and the check made before an image is bound, so what
  // the check accepts matches the layout.
  static const std::vector<gpu::BindGroupLayoutEntry> entries = {
      gpu::BindGroupLayoutEntry::texture_entry(0, gpu::ShaderStages::FRAGMENT, gpu::TextureSampleType::Float),
      gpu::BindGroupLayoutEntry::sampler_entry(1, gpu::ShaderStages::FRAGMENT, gpu::SamplerBindingType::Filtering),
  };
  return entries;
}
}  // namespace

// Needs RenderDevice, DefaultImageSampler and RenderQueue in the world already and panics with the
// name of the first one it finds missing.
SpritePipeline SpritePipeline::from_world(quorvel_ecs::World& world) {
  const RenderDevice* device = world.get_resource<RenderDevice>();
  if (!device) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<RenderDevice>());
  const auto* sampler = world.get_resource<quorvel_render::texture::gpu_image::DefaultImageSampler>();
  if (!sampler) {
    quorvel_app::world_ops::panic_missing_resource(
        quorvel_utils::type_path<quorvel_render::texture::gpu_image::DefaultImageSampler>());
  }
  const RenderQueue* queue = world.get_resource<RenderQueue>();
  if (!queue) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<RenderQueue>());
  const auto vf = gpu::ShaderStages::VERTEX | gpu::ShaderStages::FRAGMENT;
  const auto f = gpu::ShaderStages::FRAGMENT;
  SpritePipeline p;
  gpu::BindGroupLayoutDescriptor view;
  view.label = "sprite_view_layout";
  // The numbers here are a contract with two other places: prepare_sprite_view_bind_groups fills
  // bindings 0 to 2 in this order, and specialize passes 1 and 2 to the shader as the LUT texture
  // and sampler. The uniform is bound with a dynamic offset, which lets one buffer hold the data
  // of several views; draw supplies the offset.
  view.entries = {
      gpu::BindGroupLayoutEntry::uniform(0, vf, true, quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE),
      gpu::BindGroupLayoutEntry::texture_entry(1, f, gpu::TextureSampleType::Float, gpu::TextureViewDimension::D3),
      gpu::BindGroupLayoutEntry::sampler_entry(2, f, gpu::SamplerBindingType::Filtering),
  };
  p.view_layout = device->create_bind_group_layout(view);
  gpu::BindGroupLayoutDescriptor material;
  material.label = "sprite_material_layout";
  material.entries = material_entries();
  p.material_layout = device->create_bind_group_layout(material);

  gpu::TextureDescriptor desc;
  desc.size = {1, 1, 1};
  desc.mip_level_count = 1;
  desc.sample_count = 1;
  desc.dimension = gpu::TextureDimension::D2;
  desc.format = gpu::TextureFormat::Rgba8UnormSrgb;
  desc.usage = gpu::TextureUsages::COPY_DST | gpu::TextureUsages::TEXTURE_BINDING;
  p.white_gpu_image.texture = device->create_texture(desc);
  const std::byte white[4] = {std::byte{255}, std::byte{255}, std::byte{255}, std::byte{255}};
  // One row of one RGBA texel, hence 4 bytes per row. COPY_DST in the usage above is what permits
  // this write, and TEXTURE_BINDING permits sampling the result.
  queue->gpu().write_texture({p.white_gpu_image.texture.gpu(), 0, {0, 0, 0}}, white, {0, 4, std::nullopt}, {1, 1, 1});
  p.white_gpu_image.texture_view = p.white_gpu_image.texture.create_view();
  p.white_gpu_image.texture_format = desc.format;
  p.white_gpu_image.sampler = sampler->sampler;
  p.white_gpu_image.size = {1, 1};
  p.white_gpu_image.mip_level_count = 1;
  return p;
}

// Builds the pipeline from the key and the two layouts alone, so anything that should alter the
// pipeline has to be encoded in the key; the cache of specialized pipelines could not tell two
// variants apart otherwise.
RenderPipelineDescriptor SpritePipeline::specialize(const SpritePipelineKey& key) const {
  std::vector<ShaderDefVal> defs;
  if (key.bits & SpritePipelineKey::TONEMAP_IN_SHADER) {
    defs.emplace_back("TONEMAP_IN_SHADER");
    defs.push_back(ShaderDefVal::UInt("TONEMAPPING_LUT_TEXTURE_BINDING_INDEX", 1));
    defs.push_back(ShaderDefVal::UInt("TONEMAPPING_LUT_SAMPLER_BINDING_INDEX", 2));
    defs.emplace_back(std::string(tonemapping::tonemapping_define(
        tonemapping::Tonemapping((key.bits >> SpritePipelineKey::TONEMAP_METHOD_SHIFT) & 7u))));
    // Dithering is tied to in-shader tonemapping: a key with the dither bit but no tonemap bit
    // yields no define.
    if (key.bits & SpritePipelineKey::DEBAND_DITHER) defs.emplace_back("DEBAND_DITHER");
  }
  const ShaderHandle shader = ShaderHandle::weak(internal_shader_id(SPRITE_SHADER_LOW));
  gpu::VertexBufferLayout instances;
  // The stride equals sizeof(SpriteInstance), five rows of 16 bytes at offsets 0, 16, 32, 48 and
  // 64. This is the sole vertex buffer and it steps per instance, so the shader has to derive the
  // quad's corners from the vertex index. Reordering the struct's fields changes what each
  // attribute location receives.
  instances.array_stride = 80;
  instances.step_mode = gpu::VertexStepMode::Instance;
  for (std::uint32_t i = 0; i < 5; ++i) instances.attributes.push_back({gpu::VertexFormat::Float32x4, i * 16ull, i});
  const gpu::TextureFormat format =
      (key.bits & SpritePipelineKey::HDR) ? gpu::TextureFormat::Rgba16Float : gpu::TextureFormat::Rgba8UnormSrgb;

  RenderPipelineDescriptor d;
  d.label = "sprite_pipeline";
  d.layout = {view_layout, material_layout};
  // The vertex stage copies the defines and the fragment stage below moves them out, so this
  // assignment has to stay first.
  d.vertex = {shader, defs, "vertex", {instances}};
  d.fragment = quorvel_render::render_resource::pipeline::FragmentState{
      shader,
      std::move(defs),
      "fragment",
      {gpu::ColorTargetState{format, gpu::BlendState::alpha_blending(), gpu::ColorWrites::ALL}}};
  gpu::DepthStencilState depth;
  depth.format = gpu::TextureFormat::Depth32Float;
  // Sprites are tested against the depth buffer but leave no depth behind, so a blended sprite
  // does not hide one drawn after it. Overlap among sprites therefore rests on the order of the
  // phase's items.
  depth.depth_write_enabled = false;
  depth.depth_compare = gpu::CompareFunction::GreaterEqual;
  depth.stencil.read_mask = 0;
  depth.stencil.write_mask = 0;
  d.depth_stencil = depth;
  d.multisample.count = key.msaa_samples();
  d.zero_initialize_workgroup_memory = false;
  return d;
}

// Works out which part of the image a quad shows and how large it is drawn. V starts at the bottom
// edge with a negative scale because the quad's y goes up while image rows go down. For a rect
// (16,0)-(32,16) on a 64x32 image the result is offset (0.25, 0.5), scale (0.25, -0.5) and size
// 16x16.
QuadLayout quad_layout(const ExtractedSprite& sprite, Vec2 image_size) {
  QuadLayout out{{0, 1, 1, -1}, image_size};
  if (sprite.rect) {
    const float w = sprite.rect->max.x - sprite.rect->min.x;
    const float h = sprite.rect->max.y - sprite.rect->min.y;
    out.uv_offset_scale = {sprite.rect->min.x / image_size.x, sprite.rect->max.y / image_size.y, w / image_size.x,
                           -h / image_size.y};
    out.size = {w, h};
  }
  auto& uv = out.uv_offset_scale;
  // A flip starts from the opposite edge and walks back, covering the same texels. With offset
  // 0.25 and scale 0.25, the flipped pair is 0.5 and -0.25.
  if (sprite.flip_x) {
    uv[0] += uv[2];
    uv[2] = -uv[2];
  }
  if (sprite.flip_y) {
    uv[1] += uv[3];
    uv[3] = -uv[3];
  }
  // Applied last so that it replaces the size taken from the rect or image while the UVs stay as
  // they are; the chosen part is stretched to fit.
  if (sprite.custom_size) out.size = *sprite.custom_size;
  return out;
}

// Maps the unit square, from 0 to 1 on both axes, to the sprite's place in the world. The anchor
// is a fraction of the drawn size measured from the centre: at size 16x8, anchor (0,0) shifts the
// quad by (-8,-4), and anchor (0.5,0.5) shifts it by (-16,-8), putting its upper right corner on
// the entity's origin.
SpriteInstance sprite_instance(const ExtractedSprite& sprite, Vec2 image_size) {
  const QuadLayout q = quad_layout(sprite, image_size);
  const quorvel_math::Affine3A quad = quorvel_math::Affine3A::from_mat3a_translation(
      quorvel_math::Mat3A::from_diagonal({q.size.x, q.size.y, 1.0f}),
      quorvel_math::Vec3A(q.size.x * (-sprite.anchor.x - 0.5f), q.size.y * (-sprite.anchor.y - 0.5f), 0.0f));
  const quorvel_math::Affine3A m = sprite.transform * quad;
  SpriteInstance i;
  // Each row holds one world coordinate of the three axes and then of the translation. Storing the
  // matrix transposed fits it in three rows, since the constant last row of an affine matrix need
  // not be sent. write_kept_set and sprite_draw_bounds read the axes back from this arrangement.
  i.i_model_transpose_col0 = {m.matrix3.x_axis.x, m.matrix3.y_axis.x, m.matrix3.z_axis.x, m.translation.x};
  i.i_model_transpose_col1 = {m.matrix3.x_axis.y, m.matrix3.y_axis.y, m.matrix3.z_axis.y, m.translation.y};
  i.i_model_transpose_col2 = {m.matrix3.x_axis.z, m.matrix3.y_axis.z, m.matrix3.z_axis.z, m.translation.z};
  i.i_color = sprite.color;
  i.i_uv_offset_scale = q.uv_offset_scale;
  return i;
}

// Rebuilds the sprite records from nothing on each run, so despawned or hidden sprites vanish
// without any tracking. A sprite with computed slices yields one record per slice and none for
// itself; others yield a single record under their own render entity.
void extract_sprites(Commands commands, ResMut<ExtractedSprites> extracted,
                     Extract<Res<quorvel_asset::Assets<TextureAtlasLayout>>> layouts,
                     Extract<SpriteExtractQuery> sprites) {
  extracted->sprites.clear();
  for (auto [entity, render_entity, view_visibility, sprite, transform, slices] : *sprites) {
    if (!view_visibility.get()) continue;
    const quorvel_color::color::LinearRgba c = sprite.color.to_linear();
    ExtractedSprite record;
    record.transform = transform.affine();
    record.color = {c.red, c.green, c.blue, c.alpha};
    record.anchor = sprite.anchor.as_vec();
    // Visibility is recorded per main-world entity, so queue_sprites tests this entity's index;
    // slices inherit it and appear or vanish together with their sprite.
    record.source_entity = entity;
    record.image_id = sprite.image.id();
    record.custom_size = sprite.custom_size;
    record.flip_x = sprite.flip_x;
    record.flip_y = sprite.flip_y;
    if (slices) {
      // The size the slices make up together, needed to rescale the anchor below. It stays (0,0)
      // when neither a custom size nor a rect gives it.
      const Vec2 whole = sprite.custom_size ? *sprite.custom_size : sprite.rect ? sprite.rect->size() : Vec2{0, 0};
      for (const TextureSlice& slice : slices->slices) {
        // Each slice needs a render entity of its own, both to have a distinct SpriteKey in the
        // map and to carry a SpriteBatch if it starts one.
        const Entity temp = commands.spawn(std::tuple{quorvel_render::sync_world::TemporaryRenderEntity{}}).id();
        // Flipping a sliced sprite takes two steps: the slices trade places here, and quad_layout
        // mirrors the texels within each slice through the copied flip flags.
        const float ox = sprite.flip_x ? -slice.offset.x : slice.offset.x;
        const float oy = sprite.flip_y ? -slice.offset.y : slice.offset.y;
        // The offset runs along the sprite's own axes, so slices follow its rotation and scale.
        ExtractedSprite piece = record;
        piece.transform.translation =
            record.transform.translation + record.transform.matrix3.x_axis * ox + record.transform.matrix3.y_axis * oy;
        piece.rect = slice.texture_rect;
        piece.custom_size = slice.draw_size;
        // sprite_instance multiplies the anchor by the piece's own size, so the anchor is rescaled
        // to give the same shift for every piece. With a whole width of 100, a slice 20 wide and
        // an anchor of 0.5, the piece gets 2.5, and 2.5 * 20 = 50 = 0.5 * 100.
        if (!(whole.x == 0 && whole.y == 0)) {
          piece.anchor = {record.anchor.x * whole.x / slice.draw_size.x, record.anchor.y * whole.y / slice.draw_size.y};
        }
        extracted->sprites.insert_or_assign(SpriteKey{temp, MainEntity{entity}}, piece);
      }
      continue;
    }
    std::optional<Rect> cell =
        sprite.texture_atlas ? atlas_rect(*sprite.texture_atlas, **layouts) : std::optional<Rect>{};
    // With an atlas, the sprite's rect is relative to its cell, so it is moved by the cell's
    // minimum: rect (4,4)-(12,12) in a cell starting at (32,0) becomes (36,4)-(44,12). It is not
    // clipped to the cell.
    if (cell && sprite.rect) {
      record.rect = Rect{{sprite.rect->min.x + cell->min.x, sprite.rect->min.y + cell->min.y},
                         {sprite.rect->max.x + cell->min.x, sprite.rect->max.y + cell->min.y}};
    } else if (cell) {
      record.rect = cell;
    } else {
      record.rect = sprite.rect;
    }
    extracted->sprites.insert_or_assign(SpriteKey{render_entity.id(), MainEntity{entity}}, record);
  }
}

void extract_sprite_events(
    ResMut<SpriteAssetEvents> events,
    Extract<quorvel_ecs::event::EventReader<quorvel_asset::event::AssetEvent<Image>>> image_events) {
  // Holds just the events read in this extraction; prepare_sprite_image_bind_groups uses them to
  // drop stale bind groups.
  events->images.clear();
  for (const auto& e : image_events->read()) events->images.push_back(e);
}

// Adds to each view's phase one item for every extracted sprite the view sees and one for every
// kept run it may see. Instance data is not touched here, as image sizes are looked up in the
// prepare step.
void queue_sprites(Local<VisibleBits> bits, Res<SpriteDrawFunction> draw_function, Res<SpritePipeline> pipeline,
                   ResMut<SpecializedSpritePipelines> pipelines,
                   Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
                   Res<ExtractedSprites> extracted, ResMut<KeptSprites> kept,
                   ResMut<ViewSortedRenderPhases<Transparent2d>> phases, SpriteViewQuery views) {
  const quorvel_render::render_phase::DrawFunctionId draw = draw_function->id;
  // Maps each run's render entity to its set and its position in `runs`. The prepare step and
  // sprite_draw_bounds index with that position, so the runs must not be rearranged between this
  // point and the draw.
  kept->items.clear();
  for (auto& [main, set] : kept->sets) {
    for (std::uint32_t r = 0; r < set.runs.size(); ++r)
      kept->items.insert_or_assign(set.runs[r].render, std::pair{main, r});
  }
  using SpriteVisibilityClass =
      quorvel_ecs::query::filter::Or<quorvel_ecs::With<Sprite>, quorvel_ecs::With<SpriteSource>>;
  for (auto [view, visible, extracted_view, msaa, method, dither, frustum] : views) {
    auto* phase = phases->get(view);
    if (!phase) continue;
    const SpritePipelineKey key = view_key(extracted_view.hdr, msaa.samples(), method, dither);
    const auto pipeline_id = pipelines->specialize(*cache, *pipeline, key);
    std::vector<std::uint64_t>& words = bits->words;
    // The bit set is reused across views and runs to save allocations, so the bits of the previous
    // view have to be cleared first.
    std::fill(words.begin(), words.end(), 0);
    auto found = visible.entities.find(quorvel_ecs::component::type_id_of<SpriteVisibilityClass>());
    if (found != visible.entities.end()) {
      for (const auto& pair : found->second) {
        // One bit per main entity index: index 130 lands in word 2, bit 2. Testing a sprite is
        // then a shift and a mask instead of a hash lookup.
        const std::uint32_t index = pair.main.index();
        if (index / 64 >= words.size()) words.resize(index / 64 + 1, 0);
        words[index / 64] |= 1ull << (index % 64);
      }
    }
    phase->items.reserve(phase->items.size() + extracted->sprites.size());
    for (const auto& [k, sprite] : extracted->sprites) {
      const std::uint32_t index = sprite.source_entity ? sprite.source_entity->index() : k.main.entity.index();
      // The words reach only as far as the highest visible index seen so far, so the length check
      // must come before the access; an index past the end is not visible.
      if (index / 64 >= words.size() || !(words[index / 64] >> (index % 64) & 1)) continue;
      Transparent2d item;
      item.entity = {k.render, k.main};
      item.pipeline = pipeline_id;
      item.draw_function = draw;
      item.sort_key_value = sprite.transform.translation.z;
      // Starts empty; batch_sprite_phase extends the range of the first item in each batch by one
      // for every sprite it gathers.
      item.instance_range = {0, 0};
      phase->items.push_back(item);
    }
    // A kept set's run is one item, drawing its instances from the set's own buffer.
    for (const auto& [main, set] : kept->sets) {
      const std::uint32_t index = main.index();
      if (index / 64 >= words.size() || !(words[index / 64] >> (index % 64) & 1)) continue;
      // A run is culled only when its box can be relied on. If the set has changed, or the run has
      // not been written because its image was not ready, the item is queued without the test.
      for (const KeptSpriteSet::Run& run : set.runs) {
        // Boxes are known once the set's instances are written for its transform.
        if (frustum && !set.changed && !(run.image_size == Vec2{0, 0})) {
          // Corners 0 and 7 are the box's minimum and maximum because write_kept_set numbers
          // corners by bits. The box is already in world space, hence the identity transform.
          const quorvel_math::Vec3& low = run.corners[0];
          const quorvel_math::Vec3& high = run.corners[7];
          const quorvel_render::primitives::Aabb box = quorvel_render::primitives::Aabb::from_min_max(low, high);
          if (!frustum->overlaps_oriented_box(box, quorvel_math::Affine3A::IDENTITY)) continue;
        }
        Transparent2d item;
        item.entity = {run.render, MainEntity{main}};
        item.pipeline = pipeline_id;
        item.draw_function = draw;
        item.sort_key_value = set.transform.translation.z;
        item.instance_range = {0, 1};
        phase->items.push_back(item);
      }
    }
  }
}

namespace {

// Writes a kept set's instances for the sizes its images have now (runs of images not on the
// GPU yet are written later) and the box each run's quads lie in.
template <class ImageSize>
void write_kept_set(KeptSpriteSet& set, const ImageSize& image_size, const RenderDevice& device,
                    const RenderQueue& queue) {
  // First pass: decides whether anything must be written at all. Besides a change to the set, a
  // run whose image was resized needs new UVs, and one whose image has gone needs its size reset
  // to 0 so that it gets no batch.
  bool write = set.changed;
  for (KeptSpriteSet::Run& run : set.runs) {
    const std::optional<Vec2> size = image_size(set.images[run.image]);
    if (!size) {
      write = write || !(run.image_size == Vec2{0, 0});
      continue;
    }
    write = write || !(run.image_size == *size);
  }
  if (!write) return;
  set.changed = false;
  // Instance i belongs to sprite i, which lets a run's begin and end serve directly as its
  // instance range. Sprites whose image is not ready keep zeroed entries, holding their places
  // until a later write.
  std::vector<SpriteInstance> instances(set.sprites.size());
  ExtractedSprite sprite;
  sprite.anchor = {0, 0};
  for (KeptSpriteSet::Run& run : set.runs) {
    const std::optional<Vec2> size = image_size(set.images[run.image]);
    run.image_size = size.value_or(Vec2{0, 0});
    if (!size) continue;
    // Starting from an inverted infinite box lets the first corner set both bounds.
    quorvel_math::Vec3A low(INFINITY, INFINITY, INFINITY), high(-INFINITY, -INFINITY, -INFINITY);
    for (std::uint32_t i = run.begin; i < run.end; ++i) {
      const KeptSprite& k = set.sprites[i];
      sprite.transform = set.transform;
      sprite.transform.translation = set.transform.translation + set.transform.matrix3.x_axis * k.position.x +
                                     set.transform.matrix3.y_axis * k.position.y;
      sprite.color = set.colors[k.color];
      sprite.rect = k.rect;
      SpriteInstance& out = instances[i];
      out = sprite_instance(sprite, *size);
      // Element 0 of the three rows is the quad's full x edge, element 1 its y edge and element 3
      // its starting corner, so the four sums below are the quad's corners in the world.
      const quorvel_math::Vec3A x(out.i_model_transpose_col0[0], out.i_model_transpose_col1[0],
                                  out.i_model_transpose_col2[0]);
      const quorvel_math::Vec3A y(out.i_model_transpose_col0[1], out.i_model_transpose_col1[1],
                                  out.i_model_transpose_col2[1]);
      const quorvel_math::Vec3A t(out.i_model_transpose_col0[3], out.i_model_transpose_col1[3],
                                  out.i_model_transpose_col2[3]);
      for (const quorvel_math::Vec3A& c : {t, t + x, t + y, t + x + y}) {
        low = low.min(c);
        high = high.max(c);
      }
    }
    for (std::size_t c = 0; c < 8; ++c) {
      // Bits 0, 1 and 2 of the corner number choose the high x, y and z: corner 5 is (high, low,
      // high).
      run.corners[c] = {(c & 1) ? high.x : low.x, (c & 2) ? high.y : low.y, (c & 4) ? high.z : low.z};
    }
  }
  if (instances.empty()) return;
  // Capacity counts instances, not bytes. The buffer is replaced only when too small, so a set
  // that shrinks keeps its larger buffer and the runs limit what is drawn from it.
  if (!set.instances || set.capacity < instances.size()) {
    set.instances = device.create_buffer({"kept_sprite_instances", instances.size() * sizeof(SpriteInstance),
                                          gpu::BufferUsages::VERTEX | gpu::BufferUsages::COPY_DST, false});
    set.capacity = instances.size();
  }
  queue.write_buffer(*set.instances, 0, std::as_bytes(std::span(instances)));
}

}  // namespace

void prepare_sprite_view_bind_groups(Commands commands, Res<RenderDevice> device, Res<SpritePipeline> pipeline,
                                     Res<quorvel_render::view::uniforms::ViewUniforms> view_uniforms,
                                     TonemappedViews views, Res<tonemapping::TonemappingLuts> luts,
                                     Res<quorvel_render::render_asset::RenderAssets<GpuImage>> images,
                                     Res<quorvel_render::texture::fallback_image::FallbackImage> fallback) {
  // With no uniform buffer there is nothing to bind, and no view gets a group on this run.
  if (!view_uniforms->uniforms.buffer) return;
  const Buffer& uniforms = *view_uniforms->uniforms.buffer;
  for (auto [entity, method] : views) {
    const auto lut = tonemapping::get_lut_bindings(*images, *luts, method, *fallback);
    gpu::BindGroupDescriptor desc;
    desc.label = "mesh2d_view_bind_group";
    desc.layout = pipeline->view_layout.gpu();
    // Bound at offset 0 with the size of one view's data; the dynamic offset given at draw time
    // moves this window to the right view.
    desc.entries = {{0, gpu::BufferBinding{uniforms.gpu(), 0, quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE}},
                    {1, lut.view->gpu()},
                    {2, lut.sampler->gpu()}};
    commands.entity(entity).insert(std::tuple{SpriteViewBindGroup{device->create_bind_group(desc)}});
  }
}

// Turns the queued items into SpriteBatch components and uploads the instances they refer to.
// Stale bind groups go first, then the extracted sprites are batched, then kept sets are written
// and given batches.
void prepare_sprite_image_bind_groups(Commands commands, Local<PreviousBatchCount> previous, Res<RenderDevice> device,
                                      Res<RenderQueue> queue, ResMut<SpriteMeta> meta, Res<SpritePipeline> pipeline,
                                      ResMut<ImageBindGroups> image_bind_groups,
                                      Res<quorvel_render::render_asset::RenderAssets<GpuImage>> images,
                                      Res<ExtractedSprites> extracted, ResMut<KeptSprites> kept,
                                      ResMut<ViewSortedRenderPhases<Transparent2d>> phases,
                                      Res<SpriteAssetEvents> events) {
  using Kind = quorvel_asset::event::AssetEvent<Image>::Kind;
  // A changed or dropped image may have another texture view behind the same id, so its bind group
  // must be made again. Clearing the refusal as well gives a changed image another try.
  for (const auto& e : events->images) {
    if (e.kind == Kind::Modified || e.kind == Kind::Removed || e.kind == Kind::Unreferenced) {
      image_bind_groups->bind_groups.erase(e.id);
      image_bind_groups->refused.erase(e.id);
    }
  }
  std::vector<std::pair<Entity, SpriteBatch>> batches;
  batches.reserve(previous->count);
  meta->instance_buffer.values.clear();
  std::uint32_t counter = 0;
  // Returns a size only once the image has a bind group, making the group on first use. Whatever
  // receives a size can thus be drawn, and sprites of an image that is absent or refused get no
  // instance.
  auto image_size = [&](AssetId<Image> id) -> std::optional<Vec2> {
    const GpuImage* image = images->get(id);
    if (!image || image_bind_groups->refused.contains(id)) return std::nullopt;
    if (!image_bind_groups->bind_groups.contains(id)) {
      namespace abg = quorvel_render::render_resource::as_bind_group;
      const auto& entries = material_entries();
      if (auto mismatch = abg::check_sampled_texture(entries[0], entries[1], image->sampled(), device->features(),
                                                     "Float { filterable: true }")) {
        // Its sprites are left out, as those of an image not yet prepared are.
        QUORVEL_ERROR("quorvel_sprite::render", "Sprite image ", id.debug_format(),
                      " cannot be bound: ", mismatch->display_format());
        image_bind_groups->refused.insert(id);
        return std::nullopt;
      }
      gpu::BindGroupDescriptor desc;
      desc.label = "sprite_material_bind_group";
      desc.layout = pipeline->material_layout.gpu();
      desc.entries = {{0, image->texture_view.gpu()}, {1, image->sampler.gpu()}};
      image_bind_groups->bind_groups.emplace(id, device->create_bind_group(desc));
    }
    return Vec2{float(image->size[0]), float(image->size[1])};
  };
  // The counter runs on across views because all of them share one instance buffer. Items with
  // images A, A, B in the first view give ranges 0-2 and 2-3, and the next view starts at 3. An
  // item that is not an extracted sprite, such as a kept run, also ends the current batch, which
  // keeps the drawing order.
  for (auto& [view, phase] : phases->phases) {
    batch_sprite_phase(phase, *extracted, image_size, meta->instance_buffer.values, batches, counter);
  }
  // Has to precede the loop below, which reads the image sizes this call sets to tell which runs
  // have instances.
  for (auto& [main, set] : kept->sets) write_kept_set(set, image_size, *device, *queue);
  for (auto& [view, phase] : phases->phases) {
    for (const Transparent2d& item : phase.items) {
      auto found = kept->items.find(item.entity.entity);
      if (found == kept->items.end()) continue;
      const KeptSpriteSet& set = kept->sets.at(found->second.first);
      const KeptSpriteSet::Run& run = set.runs[found->second.second];
      if (run.image_size == Vec2{0, 0}) continue;
      // The range counts within the set's own buffer, not the shared one, and naming the set tells
      // draw which of the two to use.
      batches.push_back(
          {item.entity.entity, SpriteBatch{set.images[run.image], {run.begin, run.end}, found->second.first}});
    }
  }
  meta->instance_buffer.write(*device, *queue);
  // Two triangles that share corners 1 and 2 make the quad. The indices are the same for every
  // sprite, so they are uploaded once and the list keeps its six values from then on.
  if (meta->index_buffer.values.size() != 6) {
    meta->index_buffer.values = {2, 0, 1, 1, 3, 2};
    meta->index_buffer.write(*device, *queue);
  }
  // Read before the move below empties the list; it sizes the next run's reservation.
  previous->count = batches.size();
  commands.insert_or_spawn_batch(std::move(batches));
}

// Draws one batch. A view that is gone or lacks its offset or bind group is reported as an error,
// while a pipeline, batch, image group or buffer that is not there merely skips the item.
quorvel_render::render_phase::DrawResult DrawSprite::draw(const quorvel_ecs::World& world,
                                                          quorvel_render::render_phase::TrackedRenderPass& pass,
                                                          Entity view, const Transparent2d& item) const {
  using quorvel_render::render_graph::error::DrawError;
  if (!world.contains_entity(view)) return quorvel_utils::Err(DrawError{DrawError::ViewEntityNotFound{}});
  const auto* offset = world.get<quorvel_render::view::uniforms::ViewUniformOffset>(view);
  const auto* view_group = world.get<SpriteViewBindGroup>(view);
  if (!offset || !view_group) return quorvel_utils::Err(DrawError{DrawError::InvalidViewQuery{}});
  const auto& cache = *world.get_resource<quorvel_render::render_resource::pipeline_cache::PipelineCache>();
  const auto* gpu_pipeline = cache.get_render_pipeline(item.pipeline);
  if (!gpu_pipeline) return {};
  pass.set_render_pipeline(*gpu_pipeline);
  const std::uint32_t offsets[] = {offset->offset};
  pass.set_bind_group(0, view_group->bind_group, offsets);
  const SpriteBatch* batch = world.get<SpriteBatch>(item.entity.entity);
  if (!batch) return {};
  const auto& groups = world.get_resource<ImageBindGroups>()->bind_groups;
  auto group = groups.find(batch->image_id);
  const SpriteMeta& meta = *world.get_resource<SpriteMeta>();
  const std::optional<Buffer>* instances = &meta.instance_buffer.buffer;
  if (batch->kept) {
    const KeptSprites* kept = world.get_resource<KeptSprites>();
    // The empty iterator only gives the expression a value when there is no KeptSprites; the test
    // below checks `kept` first, so it is not compared or followed.
    auto set = kept ? kept->sets.find(*batch->kept) : decltype(kept->sets)::const_iterator{};
    if (!kept || set == kept->sets.end()) return {};
    instances = &set->second.instances;
  }
  if (group == groups.end() || !meta.index_buffer.buffer || !*instances) return {};
  pass.set_bind_group(1, group->second);
  pass.set_index_buffer({&*meta.index_buffer.buffer, 0, std::nullopt}, gpu::IndexFormat::Uint32);
  pass.set_vertex_buffer(0, {&**instances, 0, std::nullopt});
  // Six indices per quad, one instance per sprite. The batch's start goes in as the first
  // instance, which is how many batches can share one buffer bound from its beginning.
  pass.draw_indexed(6, batch->range.end - batch->range.start, 0, 0, batch->range.start);
  return {};
}

std::optional<quorvel_core_pipeline::idle_view::PixelRect> sprite_draw_bounds(const quorvel_ecs::World& world,
                                                                              Entity view, const Transparent2d& item) {
  // Without its batch the item draws nothing.
  const SpriteBatch* batch = world.get<SpriteBatch>(item.entity.entity);
  // An empty rectangle says that no pixels are touched, whereas nullopt is returned where the data
  // needed to work the bounds out is lacking.
  if (!batch) return quorvel_core_pipeline::idle_view::PixelRect{};
  if (batch->kept) {
    const KeptSprites* kept = world.get_resource<KeptSprites>();
    auto run = kept ? kept->items.find(item.entity.entity) : decltype(kept->items)::const_iterator{};
    if (!kept || run == kept->items.end()) return std::nullopt;
    // The run's box was computed when its instances were written, so its eight corners stand in
    // for every quad. The bounds may be wider than the sprites themselves.
    const auto& corners = kept->sets.at(run->second.first).runs[run->second.second].corners;
    return quorvel_core_pipeline::idle_view::world_points_bounds(world, view, corners);
  }
  const SpriteMeta* meta = world.get_resource<SpriteMeta>();
  if (!meta) return std::nullopt;
  // Reads the CPU copy of the shared instances, so that list must survive its upload; it is
  // cleared at the start of the next prepare step. The range is checked because it has to refer to
  // this list.
  const std::vector<SpriteInstance>& instances = meta->instance_buffer.values;
  if (batch->range.start > batch->range.end || batch->range.end > instances.size()) return std::nullopt;
  // The corners the vertex shader makes: the model's translation plus 0 or 1 of each of its
  // first two axes (the columns of the transposed rows).
  std::vector<quorvel_math::Vec3> corners;
  corners.reserve(std::size_t(batch->range.end - batch->range.start) * 4);
  for (std::uint32_t i = batch->range.start; i < batch->range.end; ++i) {
    const SpriteInstance& s = instances[i];
    const quorvel_math::Vec3 x{s.i_model_transpose_col0[0], s.i_model_transpose_col1[0], s.i_model_transpose_col2[0]};
    const quorvel_math::Vec3 y{s.i_model_transpose_col0[1], s.i_model_transpose_col1[1], s.i_model_transpose_col2[1]};
    const quorvel_math::Vec3 t{s.i_model_transpose_col0[3], s.i_model_transpose_col1[3], s.i_model_transpose_col2[3]};
    corners.insert(corners.end(), {t, t + x, t + y, t + x + y});
  }
  return quorvel_core_pipeline::idle_view::world_points_bounds(world, view, corners);
}

}  // namespace quorvel_sprite::render
