#pragma once
// The render-world half of sprites: extracted records, the per-view queue, batches of
// consecutive same-image sprites with one 80-byte instance each, the pipeline and its draw.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quorvel_asset/event.hpp"
#include "quorvel_core_pipeline/core_2d.hpp"
#include "quorvel_core_pipeline/idle_view.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/event/reader.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_math/affine.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/primitives.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/pipeline_specializer.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/texture/fallback_image.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_render/view/uniforms.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_sprite/sprite.hpp"
#include "quorvel_transform/components/global_transform.hpp"

namespace quorvel_sprite::render {

using quorvel_asset::id::AssetId;
using quorvel_core_pipeline::core_2d::Transparent2d;
using quorvel_ecs::Entity;
using quorvel_image::image::Image;
using quorvel_render::render_resource::BindGroup;
using quorvel_render::render_resource::BindGroupLayout;
using quorvel_render::render_resource::Buffer;
using quorvel_render::sync_world::MainEntity;

extern const std::string_view SPRITE_WGSL;
extern const std::string_view SPRITE_VIEW_BINDINGS_WGSL;
inline constexpr std::uint64_t SPRITE_SHADER_LOW = 0x26595eaf3fd31a47ull;
inline constexpr std::uint64_t SPRITE_VIEW_BINDINGS_SHADER_LOW = 0x7ac692f82360190aull;

// Entities that are drawn as sprites without a `Sprite` of their own.
struct SpriteSource {};

struct ExtractedSprite {
  quorvel_math::Affine3A transform = quorvel_math::Affine3A::IDENTITY;
  std::array<float, 4> color{1, 1, 1, 1};  // linear
  Vec2 anchor{0, 0};
  std::optional<Entity> source_entity;
  AssetId<Image> image_id;
  std::optional<Rect> rect;
  std::optional<Vec2> custom_size;
  bool flip_x = false;
  bool flip_y = false;
};

struct SpriteKey {
  Entity render;
  MainEntity main;
  bool operator==(const SpriteKey&) const = default;
};
struct SpriteKeyHash {
  std::size_t operator()(const SpriteKey& k) const {
    return quorvel_ecs::entity::EntityHash{}(k.render) * 31u ^ quorvel_ecs::entity::EntityHash{}(k.main.entity);
  }
};
struct ExtractedSprites {
  std::unordered_map<SpriteKey, ExtractedSprite, SpriteKeyHash> sprites;
};
// Sprites that one main-world entity keeps in the render world from frame to frame, as a text
// keeps its glyphs: its extraction rewrites them only when they change, and their instances go
// to the GPU once, so an unchanged entity costs a few steps a frame whatever its sprite count.
// Every sprite shares `transform`, moved along its axes by the sprite's position; anchored at
// the centre, it draws `rect` of its image.
struct KeptSprite {
  Vec2 position{0, 0};
  Rect rect;
  std::uint32_t color = 0;  // into `colors`
  std::uint32_t image = 0;  // into `images`
};
inline constexpr std::uint32_t kKeptRun = 1024;
struct KeptSpriteSet {
  quorvel_math::Affine3A transform = quorvel_math::Affine3A::IDENTITY;
  std::vector<KeptSprite> sprites;
  std::vector<std::array<float, 4>> colors;  // linear
  std::vector<AssetId<Image>> images;
  // Set when the sprites change; the prepare step then writes the instances again.
  bool changed = true;
  std::uint64_t seen = 0;       // the extraction that last kept it
  std::uint64_t extracted = 0;  // and the one that last wrote its sprites
  // Runs of sprites of one image, each drawn by one phase item, reserved anew every frame; a
  // run holds at most kKeptRun sprites, so a view draws only the runs it sees of a long text.
  struct Run {
    std::uint32_t image = 0;
    std::uint32_t begin = 0, end = 0;
    Entity render;
    Vec2 image_size{0, 0};                        // what its instances were written for; 0 while not written
    std::array<quorvel_math::Vec3, 8> corners{};  // of a box holding its quads, in the world
  };
  std::vector<Run> runs;
  std::optional<Buffer> instances;  // the GPU's copy, one SpriteInstance per sprite
  std::size_t capacity = 0;
};
// Its keeper (the 2D text extraction) counts `extraction` up each run, marks the sets it keeps
// and drops the others.
struct KeptSprites {
  std::unordered_map<Entity, KeptSpriteSet, quorvel_ecs::entity::EntityHash> sets;  // by main entity
  std::uint64_t extraction = 0;
  // The run a phase item draws, by the item's render entity; made again by every queue.
  std::unordered_map<Entity, std::pair<Entity, std::uint32_t>, quorvel_ecs::entity::EntityHash> items;
};
struct SpriteAssetEvents {
  std::vector<quorvel_asset::event::AssetEvent<Image>> images;
};

// Five rows of four floats; the shader reads them as instance attributes 0-4.
struct SpriteInstance {
  std::array<float, 4> i_model_transpose_col0;
  std::array<float, 4> i_model_transpose_col1;
  std::array<float, 4> i_model_transpose_col2;
  std::array<float, 4> i_color;
  std::array<float, 4> i_uv_offset_scale;
};
static_assert(sizeof(SpriteInstance) == 80);

// A CPU list and the GPU buffer it is written to, replaced only when the list outgrows it.
template <class T>
struct GrowableGpuBuffer {
  std::vector<T> values;
  std::optional<Buffer> buffer;
  std::size_t capacity = 0;
  gpu::BufferUsages usage{};

  void write(const quorvel_render::renderer::RenderDevice& device, const quorvel_render::renderer::RenderQueue& queue) {
    if (values.empty()) return;
    if (!buffer || capacity < values.size()) {
      buffer = device.create_buffer({"", values.size() * sizeof(T), usage | gpu::BufferUsages::COPY_DST, false});
      capacity = values.size();
    }
    queue.write_buffer(*buffer, 0, std::as_bytes(std::span(values)));
  }
};

struct SpriteMeta {
  GrowableGpuBuffer<std::uint32_t> index_buffer{{}, std::nullopt, 0, gpu::BufferUsages::INDEX};
  GrowableGpuBuffer<SpriteInstance> instance_buffer{{}, std::nullopt, 0, gpu::BufferUsages::VERTEX};
};

struct ImageBindGroups {
  std::unordered_map<AssetId<Image>, BindGroup> bind_groups;
  // Images the sprite layout cannot take, reported once each until they change.
  std::unordered_set<AssetId<Image>> refused;
};

struct SpriteBatch {
  AssetId<Image> image_id;
  quorvel_render::render_phase::InstanceRange range;
  std::optional<Entity> kept;  // the kept set whose instance buffer it draws from
};
struct SpriteViewBindGroup {
  BindGroup bind_group;
};

// Bits 0 HDR, 1 tonemap in shader, 2 deband dither, 26-28 tonemapping method, 29-31 log2 of
// the sample count.
struct SpritePipelineKey {
  std::uint32_t bits = 0;
  static constexpr std::uint32_t HDR = 1u << 0;
  static constexpr std::uint32_t TONEMAP_IN_SHADER = 1u << 1;
  static constexpr std::uint32_t DEBAND_DITHER = 1u << 2;
  static constexpr std::uint32_t TONEMAP_METHOD_SHIFT = 26;
  static constexpr std::uint32_t MSAA_SHIFT = 29;
  static SpritePipelineKey from_msaa_samples(std::uint32_t samples);
  std::uint32_t msaa_samples() const { return 1u << ((bits >> MSAA_SHIFT) & 7u); }
  bool operator==(const SpritePipelineKey&) const = default;
  std::size_t hash() const { return bits; }
};

// What every view of a frame draws sprites with: view and material layouts, a white image.
struct SpritePipeline {
  using Key = SpritePipelineKey;
  BindGroupLayout view_layout;
  BindGroupLayout material_layout;
  quorvel_render::texture::gpu_image::GpuImage white_gpu_image;

  static SpritePipeline from_world(quorvel_ecs::World& render_world);
  quorvel_render::render_resource::pipeline::RenderPipelineDescriptor specialize(const SpritePipelineKey& key) const;
};
using SpecializedSpritePipelines =
    quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<SpritePipeline>;

// The key of a view's pipeline from its settings.
SpritePipelineKey view_key(bool hdr, std::uint32_t samples,
                           const quorvel_core_pipeline::tonemapping::Tonemapping* tonemapping,
                           const quorvel_core_pipeline::tonemapping::DebandDither* dither);

// The id `DrawSprite` has in the 2D transparent draw functions.
struct SpriteDrawFunction {
  quorvel_render::render_phase::DrawFunctionId id;
};

class DrawSprite final : public quorvel_render::render_phase::Draw<Transparent2d> {
 public:
  quorvel_render::render_phase::DrawResult draw(const quorvel_ecs::World& world,
                                                quorvel_render::render_phase::TrackedRenderPass& pass, Entity view,
                                                const Transparent2d& item) const override;
};

// The pixels of the view's target that `DrawSprite` can write for the item: the quads of the
// batch it draws, through the view's own projection (registered as the draw function's
// bounds, so that the next camera on the target writes back only where sprites were drawn).
std::optional<quorvel_core_pipeline::idle_view::PixelRect> sprite_draw_bounds(const quorvel_ecs::World& world,
                                                                              Entity view, const Transparent2d& item);

// UV offset and scale and the drawn size of one sprite on an image of `image_size` pixels.
struct QuadLayout {
  std::array<float, 4> uv_offset_scale;
  Vec2 size;
};
QuadLayout quad_layout(const ExtractedSprite& sprite, Vec2 image_size);
SpriteInstance sprite_instance(const ExtractedSprite& sprite, Vec2 image_size);

// Cuts one view's sorted items into batches; see prepare_sprite_image_bind_groups. `image_size`
// gives the prepared size of an image, or none while it is not on the GPU.
template <class ImageSize>
void batch_sprite_phase(quorvel_render::render_phase::SortedRenderPhase<Transparent2d>& phase,
                        const ExtractedSprites& extracted, const ImageSize& image_size,
                        std::vector<SpriteInstance>& instances, std::vector<std::pair<Entity, SpriteBatch>>& batches,
                        std::uint32_t& counter) {
  std::optional<AssetId<Image>> batch_image;
  Vec2 batch_size{0, 0};
  std::size_t batch_item = 0;
  for (std::size_t index = 0; index < phase.items.size(); ++index) {
    Transparent2d& item = phase.items[index];
    auto it = extracted.sprites.find(SpriteKey{item.entity.entity, item.entity.main_entity});
    if (it == extracted.sprites.end()) {
      batch_image.reset();
      continue;
    }
    const ExtractedSprite& sprite = it->second;
    const bool changed = !batch_image || !(*batch_image == sprite.image_id);
    if (changed) {
      std::optional<Vec2> size = image_size(sprite.image_id);
      if (!size) continue;
      batch_size = *size;
      batch_image = sprite.image_id;
    }
    instances.push_back(sprite_instance(sprite, batch_size));
    if (changed) {
      batch_item = index;
      batches.push_back({item.entity.entity, SpriteBatch{sprite.image_id, {counter, counter}, std::nullopt}});
    }
    phase.items[batch_item].instance_range.end += 1;
    batches.back().second.range.end += 1;
    ++counter;
  }
}

using quorvel_ecs::Commands;
using quorvel_ecs::Local;
using quorvel_ecs::Query;
using quorvel_ecs::Res;
using quorvel_ecs::ResMut;
using quorvel_render::extract_param::Extract;
using quorvel_render::render_phase::ViewSortedRenderPhases;
using quorvel_transform::components::global_transform::GlobalTransform;

struct PreviousBatchCount {
  std::size_t count = 0;
};
struct VisibleBits {
  std::vector<std::uint64_t> words;
};

using SpriteExtractQuery = Query<std::tuple<Entity, const quorvel_render::sync_world::RenderEntity&,
                                            const quorvel_render::view::visibility::ViewVisibility&, const Sprite&,
                                            const GlobalTransform&, quorvel_ecs::Option<const ComputedTextureSlices&>>>;
void extract_sprites(Commands commands, ResMut<ExtractedSprites> extracted,
                     Extract<Res<quorvel_asset::Assets<TextureAtlasLayout>>> layouts,
                     Extract<SpriteExtractQuery> sprites);
void extract_sprite_events(
    ResMut<SpriteAssetEvents> events,
    Extract<quorvel_ecs::event::EventReader<quorvel_asset::event::AssetEvent<Image>>> image_events);

using SpriteViewQuery =
    Query<std::tuple<Entity, const quorvel_render::view::visibility::RenderVisibleEntities&,
                     const quorvel_render::view::extracted_view::ExtractedView&, const quorvel_render::view::Msaa&,
                     quorvel_ecs::Option<const quorvel_core_pipeline::tonemapping::Tonemapping&>,
                     quorvel_ecs::Option<const quorvel_core_pipeline::tonemapping::DebandDither&>,
                     quorvel_ecs::Option<const quorvel_render::primitives::Frustum&>>>;
// A kept set's run whose box the view's frustum misses is left out of the view.
void queue_sprites(Local<VisibleBits> bits, Res<SpriteDrawFunction> draw_function, Res<SpritePipeline> pipeline,
                   ResMut<SpecializedSpritePipelines> pipelines,
                   Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
                   Res<ExtractedSprites> extracted, ResMut<KeptSprites> kept,
                   ResMut<ViewSortedRenderPhases<Transparent2d>> phases, SpriteViewQuery views);

using TonemappedViews = Query<std::tuple<Entity, const quorvel_core_pipeline::tonemapping::Tonemapping&>,
                              quorvel_ecs::With<quorvel_render::view::extracted_view::ExtractedView>>;
void prepare_sprite_view_bind_groups(
    Commands commands, Res<quorvel_render::renderer::RenderDevice> device, Res<SpritePipeline> pipeline,
    Res<quorvel_render::view::uniforms::ViewUniforms> view_uniforms, TonemappedViews views,
    Res<quorvel_core_pipeline::tonemapping::TonemappingLuts> luts,
    Res<quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>> images,
    Res<quorvel_render::texture::fallback_image::FallbackImage> fallback);

void prepare_sprite_image_bind_groups(
    Commands commands, Local<PreviousBatchCount> previous, Res<quorvel_render::renderer::RenderDevice> device,
    Res<quorvel_render::renderer::RenderQueue> queue, ResMut<SpriteMeta> meta, Res<SpritePipeline> pipeline,
    ResMut<ImageBindGroups> image_bind_groups,
    Res<quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>> images,
    Res<ExtractedSprites> extracted, ResMut<KeptSprites> kept, ResMut<ViewSortedRenderPhases<Transparent2d>> phases,
    Res<SpriteAssetEvents> events);

}  // namespace quorvel_sprite::render

template <>
struct quorvel_utils::TypePathOf<quorvel_sprite::render::SpriteSource> {
  static std::string make() { return "quorvel_sprite::SpriteSource"; }
  static constexpr ::quorvel_utils::ReflectShape reflect_shape = ::quorvel_utils::ReflectShape::Struct;
  static constexpr std::string_view reflect_names[] = {""};
  static constexpr auto reflect_members() { return std::tuple{}; }
};
QUORVEL_REFLECT_DEFAULT(quorvel_sprite::render::SpriteSource);
QUORVEL_TYPE(quorvel_sprite::render::ExtractedSprites);
QUORVEL_TYPE(quorvel_sprite::render::SpriteAssetEvents);
QUORVEL_TYPE(quorvel_sprite::render::KeptSprites);
QUORVEL_TYPE(quorvel_sprite::render::SpriteMeta);
QUORVEL_TYPE(quorvel_sprite::render::ImageBindGroups);
QUORVEL_TYPE(quorvel_sprite::render::SpriteBatch);
QUORVEL_TYPE(quorvel_sprite::render::SpriteViewBindGroup);
QUORVEL_TYPE(quorvel_sprite::render::SpritePipeline);
QUORVEL_TYPE(quorvel_sprite::render::SpriteDrawFunction);
QUORVEL_TYPE(quorvel_sprite::render::PreviousBatchCount);
QUORVEL_TYPE(quorvel_sprite::render::VisibleBits);
QUORVEL_TYPE_AS(quorvel_sprite::render::SpecializedSpritePipelines,
                "quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<"
                "quorvel_sprite::render::SpritePipeline>");
QUORVEL_SYSTEM(quorvel_sprite::render::extract_sprites);
QUORVEL_SYSTEM(quorvel_sprite::render::extract_sprite_events);
QUORVEL_SYSTEM(quorvel_sprite::render::queue_sprites);
QUORVEL_SYSTEM(quorvel_sprite::render::prepare_sprite_view_bind_groups);
QUORVEL_SYSTEM(quorvel_sprite::render::prepare_sprite_image_bind_groups);
