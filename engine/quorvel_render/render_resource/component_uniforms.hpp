/*
 * Gathers the C record of every entity that has one into a single buffer and tells each entity
 * where its record lies. UniformComponentPlugin puts an empty ComponentUniforms in the render app
 * and schedules prepare_uniform_components, which stages the records, uploads them and hands out
 * the offsets. A draw then pairs the shared binding() with the offset from the entity's
 * DynamicUniformIndex. The templates at the end supply the names by which the system and the
 * resource are known.
 */
#pragma once
// One dynamic uniform buffer per component type: every render-world entity with C gets its
// record written at an aligned offset, and a `DynamicUniformIndex<C>` holding that offset.
//
//   struct C { static constexpr std::size_t UNIFORM_SIZE = 48; void write(std::span<std::byte>) const; };
#include <bit>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_render/render_resource/uniform_alignment.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_resource/dynamic_uniform_index.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_utils/panic.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::render_resource::component_uniforms {

template <class C>
struct ComponentUniforms {
  // Empty until a prepare pass has met at least one component; binding() returns nullopt up to
  // then.
  std::optional<Buffer> buffer;
  // Whole records at offset 0; the draw adds the entity's dynamic offset.
  std::optional<gpu::BufferBinding> binding() const {
    if (!buffer) return std::nullopt;
    // The bound range is one record, not the whole buffer, because the dynamic offset moves this
    // window from record to record.
    return gpu::BufferBinding{buffer->gpu(), 0, C::UNIFORM_SIZE};
  }
};

template <class C>
void prepare_uniform_components(
    quorvel_ecs::Commands commands, quorvel_ecs::Res<renderer::RenderDevice> device,
    quorvel_ecs::Res<renderer::RenderQueue> queue, quorvel_ecs::ResMut<ComponentUniforms<C>> uniforms,
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const C&>> components) {
  std::size_t count = 0;
  // A first pass only counts, since the buffer and the staging bytes have to be sized before any
  // record is written.
  for (auto item : components) {
    (void)item;
    ++count;
  }
  // With no components the buffer and its old contents stay as they are, and no zero-sized buffer
  // is requested.
  if (count == 0) return;
  const std::uint32_t alignment = device->limits().min_uniform_buffer_offset_alignment;
  const std::uint64_t stride = dynamic_uniform_stride(alignment, C::UNIFORM_SIZE);
  // With a stride of 256, for instance, three records lie at 0, 256 and 512 and need 768 bytes.
  const std::uint64_t required = count * stride;
  // The buffer is replaced only when too small and never shrinks. A replacement changes what
  // binding() returns, so bind groups built from the earlier buffer no longer show the current
  // records.
  if (!uniforms->buffer || uniforms->buffer->size() < required) {
    uniforms->buffer = device->create_buffer(
        {"component_uniform_buffer", required, gpu::BufferUsages::COPY_DST | gpu::BufferUsages::UNIFORM, false});
  }
  // The bytes start as zeros, so the gaps between records upload as zeros.
  std::vector<std::byte> staged(required);
  std::vector<std::pair<quorvel_ecs::Entity, std::tuple<DynamicUniformIndex<C>>>> indices;
  indices.reserve(count);
  std::uint64_t offset = 0;
  for (auto [entity, component] : components) {
    component.write(std::span<std::byte>(staged.data() + offset, C::UNIFORM_SIZE));
    // Offsets are narrowed to 32 bits, so the staged data has to stay below 4 GiB.
    indices.emplace_back(entity, std::tuple{DynamicUniformIndex<C>{std::uint32_t(offset)}});
    offset += stride;
  }
  // Only the staged bytes are written; in a larger buffer the tail keeps old data that no offset
  // from this pass points to.
  queue->write_buffer(*uniforms->buffer, 0, staged);
  commands.insert_or_spawn_batch(std::move(indices));
}

template <class C>
class UniformComponentPlugin final : public quorvel_app::plugin::Plugin {
 public:
  quorvel_ecs::component::TypeId type_identity() const override {
    // Inside the template the bare name means this instantiation, so the identity is the one of
    // UniformComponentPlugin<C>.
    return quorvel_ecs::component::type_id_of<UniformComponentPlugin>();
  }
  std::string name() const override {
    return quorvel_utils::generic_type_path("quorvel_render::extract_component::UniformComponentPlugin",
                                            {quorvel_utils::type_path<C>()});
  }
  void build(quorvel_app::App& app) override {
    quorvel_app::SubApp* render_app = app.sub_app_by_label(RenderApp{});
    // An app without a render sub-app gets neither the resource nor the system.
    if (!render_app) return;
    render_app->world().insert_resource(ComponentUniforms<C>{});
    render_app->add_systems(Render{}, quorvel_ecs::schedule::config::SystemConfigs(
                                          quorvel_ecs::system::make_system<&prepare_uniform_components<C>>())
                                          .in_set(RenderSystemSet(RenderSystemSet::Value::PrepareResources)));
  }
};

}  // namespace quorvel_render::render_resource::component_uniforms

namespace quorvel_render::render_resource::component_uniforms::detail {
// Has no `name` member, so the constraint on SystemNameOf below rejects functions of other
// signatures.
template <class Fn>
struct UniformSystemOf {};
// Matches on the function's type alone and deduces C from its parameters.
template <class C>
struct UniformSystemOf<void (*)(quorvel_ecs::Commands, quorvel_ecs::Res<renderer::RenderDevice>,
                                quorvel_ecs::Res<renderer::RenderQueue>, quorvel_ecs::ResMut<ComponentUniforms<C>>,
                                quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const C&>>)> {
  static inline const std::string name =
      "quorvel_render::extract_component::prepare_uniform_components<" + quorvel_utils::type_path<C>() + ">";
};
}  // namespace quorvel_render::render_resource::component_uniforms::detail

template <auto F>
requires requires { quorvel_render::render_resource::component_uniforms::detail::UniformSystemOf<decltype(F)>::name; }
struct quorvel_ecs::system::function_system::SystemNameOf<F> {
  static inline const std::string value =
      quorvel_render::render_resource::component_uniforms::detail::UniformSystemOf<decltype(F)>::name;
};

template <class C>
struct quorvel_utils::TypePathOf<quorvel_render::render_resource::component_uniforms::ComponentUniforms<C>> {
  static std::string make() {
    return quorvel_utils::generic_type_path("quorvel_render::extract_component::ComponentUniforms",
                                            {quorvel_utils::type_path<C>()});
  }
};

namespace quorvel_render::render_resource {
using component_uniforms::ComponentUniforms;
using component_uniforms::UniformComponentPlugin;
}  // namespace quorvel_render::render_resource
