/*
 * Turns a view's tonemapping settings into a render pipeline and supplies the lookup tables it
 * samples. The plugin's build() loads the shaders, decodes the embedded tables into image assets
 * and has them and the settings extracted to the render world; finish() makes the bind group
 * layouts there. In the Prepare set, prepare_view_tonemapping_pipelines packs a view's settings
 * into a TonemappingKey, and specialize() turns that key into shader defines, a layout and a
 * target format. Binding numbers are fixed across the layouts, the defines and the entries the
 * node builds, so they have to change together.
 */
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"

#include <array>

#include "quorvel_app/world_ops.hpp"
#include "quorvel_core_pipeline/fullscreen_vertex_shader/fullscreen_vertex_shader.hpp"
#include "quorvel_ecs/reflect/registrars.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/extract_component.hpp"
#include "quorvel_render/extract_resource.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/view/uniforms.hpp"

#include "quorvel_utils/panic.hpp"

// Written by the build from the .ktx2 tables in luts/.
extern const unsigned char quorvel_tonemapping_agx_lut[];
// The array is declared without a bound, so its length cannot be had from sizeof and comes as a
// separate symbol.
extern const std::size_t quorvel_tonemapping_agx_lut_size;
extern const unsigned char quorvel_tonemapping_blender_filmic_lut[];
extern const std::size_t quorvel_tonemapping_blender_filmic_lut_size;
extern const unsigned char quorvel_tonemapping_tony_mc_mapface_lut[];
extern const std::size_t quorvel_tonemapping_tony_mc_mapface_lut_size;

namespace quorvel_core_pipeline::tonemapping {

namespace {
// Indexed by the value of Tonemapping, as is kDefines below. Both tables must keep the order of
// the enum, and a new method needs an entry in each.
constexpr std::array<std::string_view, 8> kNames = {"None",          "Reinhard",     "ReinhardLuminance",
                                                    "AcesFitted",    "AgX",          "SomewhatBoringDisplayTransform",
                                                    "TonyMcMapface", "BlenderFilmic"};
constexpr std::array<std::string_view, 8> kDefines = {"TONEMAP_METHOD_NONE",
                                                      "TONEMAP_METHOD_REINHARD",
                                                      "TONEMAP_METHOD_REINHARD_LUMINANCE",
                                                      "TONEMAP_METHOD_ACES_FITTED",
                                                      "TONEMAP_METHOD_AGX",
                                                      "TONEMAP_METHOD_SOMEWHAT_BORING_DISPLAY_TRANSFORM",
                                                      "TONEMAP_METHOD_TONY_MC_MAPFACE",
                                                      "TONEMAP_METHOD_BLENDER_FILMIC"};
}  // namespace

// The mask keeps the index within the eight entries: 4 gives "AgX", and an out-of-range 9 wraps to
// 1, "Reinhard". A ninth method would need another bound here and in tonemapping_define().
std::string_view tonemapping_name(Tonemapping method) { return kNames[std::size_t(method) & 7]; }

// The inverse of tonemapping_name(). The match is exact, case included, and the position found is
// cast back to the enum, so "AgX" gives 4 and "agx" gives nothing.
std::optional<Tonemapping> tonemapping_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return Tonemapping(i);
  }
  return std::nullopt;
}

std::string_view tonemapping_define(Tonemapping method) { return kDefines[std::size_t(method) & 7]; }

std::optional<DebandDither> deband_dither_from_name(std::string_view name) {
  if (name == "Disabled") return DebandDither::Disabled;
  if (name == "Enabled") return DebandDither::Enabled;
  return std::nullopt;
}

}  // namespace quorvel_core_pipeline::tonemapping

namespace quorvel_core_pipeline::tonemapping::tonemapping {

using quorvel_image::image::Image;
using quorvel_render::render_resource::pipeline::RenderPipelineDescriptor;
using quorvel_render::render_resource::pipeline::ShaderDefVal;
using quorvel_render::render_resource::pipeline::ShaderHandle;
using quorvel_render::render_resource::shader::internal_shader_id;
using quorvel_render::texture::gpu_image::GpuImage;

// Methods without a table of their own, None and Reinhard among them, get the AgX one, so there is
// a handle to bind whatever the method. The reference points into luts and lives as long as it
// does.
const quorvel_asset::Handle<Image>& select_tonemapping_lut(const TonemappingLuts& luts, Tonemapping method) {
  switch (method) {
    case Tonemapping::TonyMcMapface: return luts.tony_mc_mapface_lut;
    case Tonemapping::BlenderFilmic: return luts.blender_filmic_lut;
    default: return luts.agx_lut;
  }
}

// Passes the binding numbers to the shader as defines, so that a pipeline with another layout can
// place the table elsewhere. They must equal the numbers given to lut_bind_group_entries().
std::vector<ShaderDefVal> lut_binding_defs(std::uint32_t texture_binding, std::uint32_t sampler_binding) {
  return {ShaderDefVal::UInt("TONEMAPPING_LUT_TEXTURE_BINDING_INDEX", texture_binding),
          ShaderDefVal::UInt("TONEMAPPING_LUT_SAMPLER_BINDING_INDEX", sampler_binding)};
}

// Reads through both pointers of lut without a check; get_lut_bindings() fills them both.
std::array<gpu::BindGroupEntry, 2> lut_bind_group_entries(const LutBindings& lut, std::uint32_t texture_binding,
                                                          std::uint32_t sampler_binding) {
  return {gpu::BindGroupEntry{texture_binding, lut.view->gpu()}, gpu::BindGroupEntry{sampler_binding, lut.sampler->gpu()}};
}

// Until the image of the chosen table is in images, the 3D fallback takes its place, so a bind
// group can be made either way. The result holds pointers into images or fallback and must not be
// kept beyond them.
LutBindings get_lut_bindings(const quorvel_render::render_asset::RenderAssets<GpuImage>& images,
                             const TonemappingLuts& luts, Tonemapping method,
                             const quorvel_render::texture::fallback_image::FallbackImage& fallback) {
  const GpuImage* image = images.get(select_tonemapping_lut(luts, method).id());
  if (!image) image = &fallback.d3;
  return {&image->texture_view, &image->sampler};
}

// Sets a bit for each group of grading steps that would change the picture, so that the shader
// leaves out the rest. A temperature of 0.1 with everything else neutral gives WHITE_BALANCE
// alone.
std::uint8_t TonemappingKeyFlags::from_grading(const quorvel_render::view::color_grading::ColorGrading& grading) {
  using quorvel_render::view::color_grading::ColorGradingSection;
  std::uint8_t flags = 0;
  // `!=` so that a NaN counts as set and -0.0 as zero.
  if (grading.global.hue != 0.0f) flags |= HUE_ROTATE;
  if (grading.global.temperature != 0.0f || grading.global.tint != 0.0f) flags |= WHITE_BALANCE;
  // A default-made section is the neutral one; a single differing field in shadows, midtones or
  // highlights turns on grading for all three.
  const ColorGradingSection neutral{};
  if (!(grading.shadows == neutral) || !(grading.midtones == neutral) || !(grading.highlights == neutral)) {
    flags |= SECTIONAL_COLOR_GRADING;
  }
  return flags;
}

TonemappingPipeline TonemappingPipeline::from_world(quorvel_ecs::World& render_world) {
  using quorvel_render::renderer::RenderDevice;
  // The layouts and the sampler cannot be made without a device, so a missing one stops the
  // program with the type's name.
  const RenderDevice* device = render_world.get_resource<RenderDevice>();
  if (!device) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<RenderDevice>());
  const auto fragment = gpu::ShaderStages::FRAGMENT;
  gpu::BindGroupLayoutDescriptor desc;
  desc.label = "tonemapping_hdr_texture_bind_group_layout";
  // Binding 0 has a dynamic offset, so one bind group can serve several views. The source is read
  // unfiltered, texel by texel, while the 3D table needs filtering to blend between its entries.
  desc.entries = {
      gpu::BindGroupLayoutEntry::uniform(0, fragment, true, quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE),
      gpu::BindGroupLayoutEntry::texture_entry(1, fragment, gpu::TextureSampleType::UnfilterableFloat),
      gpu::BindGroupLayoutEntry::sampler_entry(2, fragment, gpu::SamplerBindingType::NonFiltering),
      gpu::BindGroupLayoutEntry::texture_entry(3, fragment, gpu::TextureSampleType::Float,
                                               gpu::TextureViewDimension::D3),
      gpu::BindGroupLayoutEntry::sampler_entry(4, fragment, gpu::SamplerBindingType::Filtering),
  };
  TonemappingPipeline pipeline;
  pipeline.texture_layout = device->create_bind_group_layout(desc);
  // The same descriptor is extended, so the first five entries are equal in both layouts and the
  // node can build them with one function.
  desc.label = "tonemapping_bloom_bind_group_layout";
  desc.entries.push_back(gpu::BindGroupLayoutEntry::texture_entry(5, fragment, gpu::TextureSampleType::Float));
  desc.entries.push_back(gpu::BindGroupLayoutEntry::sampler_entry(6, fragment, gpu::SamplerBindingType::Filtering));
  // No dynamic offset here, so a draw passes one offset with either layout. The 16 bytes are the
  // four floats the node writes for a fold.
  desc.entries.push_back(gpu::BindGroupLayoutEntry::uniform(7, fragment, false, 16));
  pipeline.bloom_layout = device->create_bind_group_layout(desc);
  pipeline.sampler = device->create_sampler({});
  return pipeline;
}

// Equal keys give equal descriptors, as nothing else but the two stored layouts goes in. A key
// with HUE_ROTATE, TonyMcMapface and an additive fold gives, after the two binding numbers,
// HUE_ROTATE, TONEMAP_METHOD_TONY_MC_MAPFACE, BLOOM_COLUMNS and BLOOM_ADDITIVE.
RenderPipelineDescriptor TonemappingPipeline::specialize(const TonemappingKey& key) const {
  // 3 and 4 are the table's texture and sampler in the layouts made by from_world().
  std::vector<ShaderDefVal> defs = lut_binding_defs(3, 4);
  if (key.deband_dither == DebandDither::Enabled) defs.emplace_back("DEBAND_DITHER");
  if (key.flags & TonemappingKeyFlags::HUE_ROTATE) defs.emplace_back("HUE_ROTATE");
  if (key.flags & TonemappingKeyFlags::WHITE_BALANCE) defs.emplace_back("WHITE_BALANCE");
  if (key.flags & TonemappingKeyFlags::SECTIONAL_COLOR_GRADING) defs.emplace_back("SECTIONAL_COLOR_GRADING");
  defs.emplace_back(std::string(tonemapping_define(key.tonemapping)));
  // An energy-conserving fold sets this define alone; an additive one sets both.
  if (key.bloom) defs.emplace_back("BLOOM_COLUMNS");
  if (key.bloom == FoldedBloom::Additive) defs.emplace_back("BLOOM_ADDITIVE");

  RenderPipelineDescriptor d;
  d.label = "tonemapping pipeline";
  // Must follow the same choice as the bind group, or the draw would bind a group made for the
  // other layout.
  d.layout = {key.bloom ? bloom_layout : texture_layout};
  d.vertex = fullscreen_vertex_shader::fullscreen_vertex_stage();
  // Without an output the target is the HDR main texture, whose format the node checks before it
  // draws. With one, the format and blending of that output apply.
  d.fragment = quorvel_render::render_resource::pipeline::FragmentState{
      ShaderHandle::weak(internal_shader_id(TONEMAPPING_SHADER_HANDLE)),
      std::move(defs),
      "fragment",
      {key.output ? gpu::ColorTargetState{key.output->target_format, key.output->blend, gpu::ColorWrites::ALL}
                  : gpu::ColorTargetState{gpu::TextureFormat::Rgba16Float, std::nullopt, gpu::ColorWrites::ALL}}};
  d.zero_initialize_workgroup_memory = false;
  return d;
}

namespace {
using quorvel_ecs::reflect::component::register_component_ops;
// Only wraps the linked-in bytes; nothing is copied.
std::span<const std::uint8_t> embedded(const unsigned char* bytes, std::size_t size) { return {bytes, size}; }
// Linear in all filters, so that a colour falling between two table entries is interpolated rather
// than snapped to one, which would show as bands.
quorvel_image::image::ImageSampler lut_sampler() {
  using quorvel_image::image::ImageFilterMode;
  quorvel_image::image::ImageSamplerDescriptor d;
  d.label = "Tonemapping LUT sampler";
  d.mag_filter = ImageFilterMode::Linear;
  d.min_filter = ImageFilterMode::Linear;
  d.mipmap_filter = ImageFilterMode::Linear;
  return quorvel_image::image::ImageSampler::from_descriptor(std::move(d));
}
}  // namespace

Image load_tonemapping_lut(std::span<const std::uint8_t> bytes) {
  auto decoded = Image::from_buffer(bytes, quorvel_image::image::ImageType::extension("ktx2"),
                                    quorvel_image::image::CompressedImageFormats::none(), false, lut_sampler(),
                                    quorvel_asset::render_asset::RenderAssetUsages::RENDER_WORLD);
  // The tables are part of the program, so a table that does not decode is a build fault.
  if (decoded.is_err()) quorvel_utils::panic(decoded.error().display_format());
  // Moves the image out, which is valid only after the error check above.
  return std::move(decoded).value();
}

namespace {
}  // namespace

// The main-world part comes first and runs even without a render app: shaders, tables, extraction
// and type registration. Only the pipeline store and the prepare system need the render sub-app.
void TonemappingPlugin::build(quorvel_app::App& app) {
  using quorvel_render::render_resource::shader::load_internal_shader;
  constexpr std::string_view source = "engine/quorvel_core_pipeline/tonemapping/tonemapping.cpp";
  load_internal_shader(app, internal_shader_id(TONEMAPPING_SHADER_HANDLE), source, "tonemapping.wgsl",
                       TONEMAPPING_WGSL);
  load_internal_shader(app, internal_shader_id(TONEMAPPING_SHARED_SHADER_HANDLE), source, "tonemapping_shared.wgsl",
                       TONEMAPPING_SHARED_WGSL);
  load_internal_shader(app, internal_shader_id(TONEMAPPING_LUT_BINDINGS_SHADER_HANDLE), source, "lut_bindings.wgsl",
                       LUT_BINDINGS_WGSL);
  // A table set the application inserted itself, and not from an earlier run, is kept.
  const auto ticks = app.world().resource_ticks<TonemappingLuts>();
  // Both ticks matter: the resource must exist and must have been added since the world's last
  // change tick. An older one is replaced by freshly decoded tables.
  const bool newly_added =
      ticks && ticks->added.is_newer_than(app.world().last_change_tick(), app.world().change_tick());
  if (!newly_added) {
    // The image assets must already be registered when this plugin is built, otherwise it stops
    // here with the name of the missing type.
    auto* images = app.world().get_resource_mut<quorvel_asset::assets::Assets<Image>>();
    if (!images) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<quorvel_asset::assets::Assets<Image>>());
    TonemappingLuts luts;
    luts.blender_filmic_lut = images->add(load_tonemapping_lut(embedded(quorvel_tonemapping_blender_filmic_lut,
                                                                        quorvel_tonemapping_blender_filmic_lut_size)));
    luts.agx_lut = images->add(load_tonemapping_lut(embedded(quorvel_tonemapping_agx_lut, quorvel_tonemapping_agx_lut_size)));
    luts.tony_mc_mapface_lut = images->add(load_tonemapping_lut(
        embedded(quorvel_tonemapping_tony_mc_mapface_lut, quorvel_tonemapping_tony_mc_mapface_lut_size)));
    app.insert_resource(std::move(luts));
  }
  app.add_plugins(quorvel_render::extract_resource::ExtractResourcePlugin<TonemappingLuts>{});
  app.register_type<Tonemapping>().register_type_with(&register_component_ops<Tonemapping>);
  app.register_type<DebandDither>().register_type_with(&register_component_ops<DebandDither>);
  app.add_plugins(quorvel_render::extract_component::ExtractComponentPlugin<Tonemapping>{});
  app.add_plugins(quorvel_render::extract_component::ExtractComponentPlugin<DebandDither>{});

  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render) return;
  // An existing store is kept, so pipelines specialized earlier are not lost.
  if (!render->world().contains_resource<SpecializedTonemappingPipelines>()) {
    render->world().insert_resource(SpecializedTonemappingPipelines{});
  }
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_render::RenderSystemSet;
  render->add_systems(quorvel_render::Render{},
                      SystemConfigs(quorvel_ecs::system::make_system<&prepare_view_tonemapping_pipelines>())
                          .in_set(RenderSystemSet(RenderSystemSet::Value::Prepare)));
}

// The layouts are made here and not in build(), because from_world() stops the program if the
// render world has no device yet. An existing TonemappingPipeline is left alone.
void TonemappingPlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render) return;
  quorvel_ecs::World& world = render->world();
  if (!world.contains_resource<TonemappingPipeline>()) world.insert_resource(TonemappingPipeline::from_world(world));
}

// A view without a method gets the key for None and still receives a pipeline component; the node
// is what then skips it. A view without a dither setting counts as Disabled.
void prepare_view_tonemapping_pipelines(
    quorvel_ecs::Commands commands,
    quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
    quorvel_ecs::ResMut<SpecializedTonemappingPipelines> pipelines, quorvel_ecs::Res<TonemappingPipeline> tonemapping,
    TonemappingViewQuery views) {
  for (auto [entity, view, method, dither] : views) {
    TonemappingKey key;
    key.deband_dither = dither ? *dither : DebandDither::Disabled;
    key.tonemapping = method ? *method : Tonemapping::None;
    key.flags = TonemappingKeyFlags::from_grading(view.color_grading);
    auto id = pipelines->specialize(*cache, *tonemapping, key);
    // The key is stored beside the id because the node starts from it when it needs a variant with
    // bloom or for an output. The component appears once the commands are applied, so it is not
    // there yet within this system.
    commands.entity(entity).insert(std::tuple{ViewTonemappingPipeline{id, key}});
  }
}

}  // namespace quorvel_core_pipeline::tonemapping::tonemapping
