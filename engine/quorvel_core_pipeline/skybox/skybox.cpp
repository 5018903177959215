/*
 * Draws a cube-map sky in a camera's main pass and registers everything both sky draws need.
 * Extraction turns each Skybox into a SkyboxUniforms through skybox_uniforms; in the render world,
 * one system then picks a pipeline per view and another builds its bind group. skybox_draw reads
 * the two resulting components and returns a closure for the pass, or an empty function while
 * either is absent. The plugin loads shaders and creates empty resources in build, and leaves the
 * work that needs the device to finish. On a device without cube textures the systems are never
 * added, so no view gets a pipeline or a bind group from them.
 */
#include "quorvel_core_pipeline/skybox/skybox.hpp"

#include <utility>

#include "quorvel_app/world_ops.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_core_pipeline/capabilities.hpp"
#include "quorvel_core_pipeline/render_world.hpp"
#include "quorvel_core_pipeline/skybox/prepass.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_resource/gpu_record.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/texture/image_binding.hpp"
#include "quorvel_utils/format.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_core_pipeline::skybox {

namespace gpu_record = quorvel_render::render_resource::gpu_record;
using quorvel_render::render_resource::pipeline::RenderPipelineDescriptor;
using quorvel_render::render_resource::pipeline::ShaderHandle;
using quorvel_render::render_resource::shader::internal_shader_id;

namespace {
// Field order here is the order in which SkyboxUniforms::write must emit the values; change the
// two together.
constexpr gpu_record::Field kSkyboxUniformFields[] = {{"brightness", gpu_record::Type::F32},
                                                      {"transform", gpu_record::Type::Mat4}};
constexpr gpu_record::Record kSkyboxUniformRecord{"SkyboxUniforms", kSkyboxUniformFields};
// The matrix aligns to 16 bytes, so the 4-byte brightness is followed by 12 bytes of padding: 16 +
// 64 = 80. A field change that alters the size stops the build here.
static_assert(gpu_record::size_of(kSkyboxUniformRecord, gpu_record::Space::Uniform) == SkyboxUniforms::UNIFORM_SIZE);
}  // namespace

void SkyboxUniforms::write(std::span<std::byte> out) const {
  gpu_record::Writer(kSkyboxUniformRecord, gpu_record::Space::Uniform, out).f32(brightness).mat4(transform);
}

// Called from extraction with a null exposure when the entity has no Exposure component.
SkyboxUniforms skybox_uniforms(const Skybox& skybox, const quorvel_render::camera::Exposure* exposure) {
  const float factor = exposure ? exposure->linear_exposure() : quorvel_render::camera::camera::DEFAULT_LINEAR_EXPOSURE;
  SkyboxUniforms u;
  // The exposure is folded in here once per sky; a brightness of 1000 with a factor of 0.001 is
  // stored as 1.0.
  u.brightness = factor * skybox.brightness;
  // The inverse takes a world direction into the unrotated cube's frame. For a sky turned 90
  // degrees about Y it turns the direction by minus 90 degrees.
  u.transform = quorvel_math::Mat4::from_quat(skybox.rotation).inverse();
  return u;
}

SkyboxPipeline SkyboxPipeline::from_world(quorvel_ecs::World& render_world) {
  using quorvel_render::renderer::RenderDevice;
  const RenderDevice* device = render_world.get_resource<RenderDevice>();
  if (!device) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<RenderDevice>());
  using E = gpu::BindGroupLayoutEntry;
  const auto fragment = gpu::ShaderStages::FRAGMENT;
  gpu::BindGroupLayoutDescriptor desc;
  desc.label = "skybox_bind_group_layout";
  // The order matters beyond the binding numbers: prepare_skybox_bind_groups checks an image
  // against entries[0] as the texture and entries[1] as the sampler, by position.
  desc.entries = {
      E::texture_entry(0, fragment, gpu::TextureSampleType::Float, gpu::TextureViewDimension::Cube),
      E::sampler_entry(1, fragment, gpu::SamplerBindingType::Filtering),
      E::uniform(2, gpu::ShaderStages::VERTEX | fragment, true, quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE),
      E::uniform(3, fragment, true, SkyboxUniforms::UNIFORM_SIZE),
  };
  return SkyboxPipeline{device->create_bind_group_layout(desc), desc.entries};
}

RenderPipelineDescriptor SkyboxPipeline::specialize(const SkyboxPipelineKey& key) const {
  // One shader supplies both the vertex and the fragment entry point, unlike the prepass pipeline,
  // which borrows the shared full-screen vertex stage.
  const ShaderHandle shader = ShaderHandle::weak(internal_shader_id(SKYBOX_SHADER_HANDLE));
  RenderPipelineDescriptor d;
  d.label = "skybox_pipeline";
  d.layout = {bind_group_layout};
  d.vertex = {shader, {}, "skybox_vertex", {}};
  gpu::DepthStencilState depth;
  depth.format = key.depth_format;
  // The sky is drawn after the opaque phases, tests against their depth and writes none.
  // GreaterEqual lets it pass where its depth equals the stored value, so it can fill pixels still
  // at a clear value equal to its own depth.
  depth.depth_write_enabled = false;
  depth.depth_compare = gpu::CompareFunction::GreaterEqual;
  depth.stencil.read_mask = 0;
  depth.stencil.write_mask = 0;
  d.depth_stencil = depth;
  d.multisample.count = key.samples;
  // A pipeline's target format must equal that of the attachment it draws into, so the view's hdr
  // flag has to select it.
  const gpu::TextureFormat format = key.hdr ? gpu::TextureFormat::Rgba16Float : gpu::TextureFormat::Rgba8UnormSrgb;
  d.fragment = quorvel_render::render_resource::pipeline::FragmentState{
      shader, {}, "skybox_fragment", {gpu::ColorTargetState{format, std::nullopt, gpu::ColorWrites::ALL}}};
  d.zero_initialize_workgroup_memory = false;
  return d;
}

void prepare_skybox_pipelines(quorvel_ecs::Commands commands,
                              quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
                              quorvel_ecs::ResMut<SpecializedSkyboxPipelines> pipelines,
                              quorvel_ecs::Res<SkyboxPipeline> pipeline, SkyboxViewQuery views) {
  for (auto [entity, view, msaa] : views) {
    // The depth format is constant here, so keys differ by hdr and sample count alone. An hdr view
    // with 4 samples puts 1 | 4 << 1 = 9 in the low bits of the hash.
    const SkyboxPipelineKey key{view.hdr, msaa.samples(), gpu::TextureFormat::Depth32Float};
    commands.entity(entity).insert(std::tuple{SkyboxPipelineId{pipelines->specialize(*cache, *pipeline, key)}});
  }
}

// Rebuilds the group of each view on every run, so it follows changes of image or uniform buffer.
// Pipelines play no part here; a group needs just the layout.
void prepare_skybox_bind_groups(
    quorvel_ecs::Commands commands, quorvel_ecs::Res<SkyboxPipeline> pipeline,
    quorvel_ecs::Res<quorvel_render::view::uniforms::ViewUniforms> view_uniforms,
    quorvel_ecs::Res<SkyboxUniformBuffer> skybox_uniforms,
    quorvel_ecs::Res<quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>> images,
    quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device, SkyboxBindGroupQuery views,
    quorvel_ecs::Local<quorvel_render::texture::image_binding::ReportedOnce> reported) {
  const auto& entries = pipeline->entries;
  for (auto [entity, skybox, index] : views) {
    const auto* image = images->get(skybox.image.id());
    const auto sky_binding = skybox_uniforms->binding();
    // An image that is not prepared yet, or a uniform buffer that does not exist, is no error: the
    // view is passed over silently and tried again on the next run.
    if (!image || !view_uniforms->uniforms.buffer || !sky_binding) continue;
    // Checked before the group is created, with the device's features taken into account, and
    // reported with the view and image named.
    if (auto mismatch =
            quorvel_render::texture::image_binding::mismatch(*image, entries[0], &entries[1], device->features())) {
      // The view draws without its sky, not with a bind group its layout refuses.
      reported->report(quorvel_utils::concat("The skybox of view ", entity.debug_format(), " (image ",
                                             skybox.image.id().debug_format(), ")"),
                       *mismatch);
      // skybox_draw tests only that a group is present, so one left from an earlier, accepted
      // image would keep being drawn.
      commands.entity(entity).remove<SkyboxBindGroup>();
      continue;
    }
    gpu::BindGroupDescriptor desc;
    desc.label = "skybox_bind_group";
    desc.layout = pipeline->bind_group_layout.gpu();
    desc.entries = {
        {0, image->texture_view.gpu()},
        {1, image->sampler.gpu()},
        {2, gpu::BufferBinding{view_uniforms->uniforms.buffer->gpu(), 0,
                               quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE}},
        {3, *sky_binding},
    };
    // The sky uniform's offset travels with the group, so the draw needs no second lookup for it.
    commands.entity(entity).insert(std::tuple{SkyboxBindGroup{device->create_bind_group(desc), index.index}});
  }
  // Runs after the loop, once this run's reports are in. The Local keeps its state from one run to
  // the next.
  reported->sweep();
}

std::function<void(quorvel_render::render_phase::TrackedRenderPass&)> skybox_draw(const quorvel_ecs::World& world,
                                                                                   quorvel_ecs::Entity view,
                                                                                   std::uint32_t view_uniform_offset) {
  const auto* id = world.get<SkyboxPipelineId>(view);
  const auto* bind_group = world.get<SkyboxBindGroup>(view);
  // An empty function tells the caller there is nothing to draw, so it must be tested before it is
  // called.
  if (!id || !bind_group) return {};
  const auto& cache = render_world::require<quorvel_render::render_resource::pipeline_cache::PipelineCache>(world);
  const auto* pipeline = cache.get_render_pipeline(id->id);
  if (!pipeline) return {};
  // Captures pointers to the cached pipeline and the view's bind group, not copies; run the
  // closure while the render world still holds both unchanged.
  return [pipeline, bind_group, view_uniform_offset](quorvel_render::render_phase::TrackedRenderPass& pass) {
    pass.set_render_pipeline(*pipeline);
    // One offset per dynamic binding in ascending order: the view uniform at binding 2, then the
    // sky uniform at binding 3. The texture and sampler take none.
    const std::uint32_t offsets[] = {view_uniform_offset, bind_group->uniform_offset};
    pass.set_bind_group(0, bind_group->bind_group, offsets);
    pass.draw(3);
  };
}

void SkyboxPlugin::build(quorvel_app::App& app) {
  using quorvel_render::render_resource::shader::load_internal_shader;
  constexpr std::string_view source = "engine/quorvel_core_pipeline/skybox/skybox.cpp";
  // The 3D plugin also serves bare applications without shader assets.
  if (app.world().contains_resource<quorvel_asset::assets::Assets<quorvel_render::render_resource::shader::Shader>>()) {
    load_internal_shader(app, internal_shader_id(SKYBOX_SHADER_HANDLE), source, "skybox.wgsl", SKYBOX_WGSL);
    load_internal_shader(app, internal_shader_id(prepass::SKYBOX_PREPASS_SHADER_HANDLE), source,
                         "skybox_prepass.wgsl", prepass::SKYBOX_PREPASS_WGSL);
  }
  // Extraction outputs the Skybox together with its SkyboxUniforms, and the uniform plugin is
  // added for that second type.
  app.add_plugins(quorvel_render::ExtractComponentPlugin<Skybox>{});
  app.add_plugins(quorvel_render::render_resource::UniformComponentPlugin<SkyboxUniforms>{});

  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  // Without a render sub-app the shaders and the two plugins above stay registered, and the rest
  // is skipped.
  if (!render) return;
  render_world::init_empty<SpecializedSkyboxPipelines>(*render);
  render_world::init_empty<prepass::SpecializedSkyboxPrepassPipelines>(*render);
  // The prepass bind group system takes this resource as a parameter, so it has to exist even if
  // no other plugin supplies it. One that is already there is kept with its contents.
  if (!render->world().contains_resource<quorvel_core_pipeline::prepass::PreviousViewUniforms>()) {
    quorvel_core_pipeline::prepass::PreviousViewUniforms previous;
    // The fresh set holds no views, so it starts out unflagged.
    previous.uniforms.changed = false;
    render->world().insert_resource(std::move(previous));
  }
}

void SkyboxPlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render) return;
  quorvel_ecs::World& world = render->world();
  // Returning here leaves out the systems along with the pipeline resources they require, so none
  // of them can run without its resource.
  if (!capabilities::supports_cube_textures(world)) {
    QUORVEL_WARN("quorvel_core_pipeline::skybox", SKYBOX_NOT_LOADED_WARNING);
    return;
  }
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  using Set = quorvel_render::RenderSystemSet;
  // The systems are added before the pipeline resources below are inserted. Both resources are in
  // place when finish returns, which must happen before the schedule first runs.
  render->add_systems(
      quorvel_render::Render{},
      SystemConfigs::group(
          SystemConfigs(make_system<&prepare_skybox_pipelines>()).in_set(Set(Set::Value::Prepare)),
          SystemConfigs(make_system<&prepass::prepare_skybox_prepass_pipelines>()).in_set(Set(Set::Value::Prepare)),
          SystemConfigs(make_system<&prepare_skybox_bind_groups>()).in_set(Set(Set::Value::PrepareBindGroups)),
          SystemConfigs(make_system<&prepass::prepare_skybox_prepass_bind_groups>())
              .in_set(Set(Set::Value::PrepareBindGroups))));
  world.insert_resource(SkyboxPipeline::from_world(world));
  // An existing prepass pipeline is kept, while the SkyboxPipeline above is replaced each time
  // finish gets this far.
  if (!world.contains_resource<prepass::SkyboxPrepassPipeline>()) {
    world.insert_resource(prepass::SkyboxPrepassPipeline::from_world(world));
  }
}

}  // namespace quorvel_core_pipeline::skybox
