/*
 * Holds the parts of the render asset pattern that do not depend on the asset type: error texts,
 * logging, panics and the movement of the byte budget between worlds. The budget starts in the
 * main world, is copied to the render world during extraction, is charged while assets are
 * prepared and is refilled in the cleanup set. The templates in the header call the `detail`
 * functions to report failures.
 */
#include "quorvel_render/render_asset.hpp"

#include <mutex>

#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/world/missing_resource.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_render::render_asset {

std::string BindGroupError::display_format() const {
  using quorvel_utils::concat;
  switch (kind) {
    case Kind::NotGenerated: return "The bind group could not be generated";
    // Leaves the switch for the sampler type text at the end, which also gives the function a
    // result on every path.
    case Kind::SamplerTypeMismatch: break;
    case Kind::ViewDimensionMismatch:
      return concat("At binding index ", binding, ", the provided image's view dimension `", found,
                    "` does not match the required view dimension `", expected, "`.");
    case Kind::MultisampleMismatch:
      return concat("At binding index ", binding, ", the provided image is ", found, " but the binding takes a ",
                    expected, " texture.");
    case Kind::SamplerBindingMismatch:
      return concat("At binding index ", binding, ", the provided image sampler is a ", found,
                    " sampler but the binding takes a ", expected, " sampler.");
  }
  return concat("At binding index ", binding, ", the provided image sampler `", sampler,
                "` does not match the required sampler type(s) `", expected, "`.");
}

namespace detail {
void panic_missing_resource(const std::string& type_name) {
  quorvel_utils::panic(quorvel_ecs::world::missing_resource_text(type_name));
}
void panic_scope_missing(const std::string& type_name) {
  quorvel_utils::panic("resource does not exist: " + type_name);
}
void log_bind_group_failed(const std::string& type_name, const std::string& asset, const BindGroupError& error) {
  QUORVEL_ERROR("quorvel_render::render_asset", type_name, " Bind group construction failed for ", asset, ": ",
                error.display_format());
}
void log_refused(const std::string& type_name, const std::string& asset, const std::string& reason) {
  QUORVEL_ERROR("quorvel_render::render_asset", type_name, " for ", asset, " cannot be prepared: ", reason);
}
void log_budget_exhausted(const std::string& type_name, std::size_t waiting, std::size_t wrote) {
  QUORVEL_DEBUG("quorvel_render::render_asset", type_name, " write budget exhausted with ", waiting,
                " assets remaining (wrote ", wrote, ")");
}
}  // namespace detail

// Does nothing while the render world has no budget, as before the inserting command has been
// applied.
void refill_render_asset_bytes_per_frame(World& render_world) {
  if (auto* budget = render_world.get_resource_mut<RenderAssetBytesPerFrame>()) budget->refill();
}

void extract_render_asset_bytes_per_frame(
    quorvel_ecs::Commands commands,
    extract_param::Extract<std::optional<quorvel_ecs::Res<RenderAssetBytesPerFrame>>> main_budget,
    std::optional<quorvel_ecs::ResMut<RenderAssetBytesPerFrame>> render_budget) {
  if (!*main_budget) return;
  const quorvel_ecs::Res<RenderAssetBytesPerFrame>& source = **main_budget;
  // Either branch copies the remaining bytes along with the limit, so a changed main budget also
  // replaces what is left of the render world's allowance. Skipping an unchanged source keeps the
  // running count.
  if (!render_budget) {
    commands.insert_resource(RenderAssetBytesPerFrame(*source));
  } else if (source.is_changed()) {
    **render_budget = *source;
  }
}

void add_render_asset_budget(quorvel_app::App& app) {
  // A budget the app inserted earlier wins over this default, which has no limit.
  if (!app.world().contains_resource<RenderAssetBytesPerFrame>()) app.insert_resource(RenderAssetBytesPerFrame{});
  quorvel_app::SubApp* render_app = app.sub_app_by_label(RenderApp{});
  if (!render_app) {
    static std::once_flag logged;
    // Logged once per process, however many apps lack a render app. The main world keeps its
    // budget in that case.
    std::call_once(logged, [] {
      QUORVEL_ERROR("quorvel_render::extract_resource",
                    "Render app did not exist when trying to add `extract_resource` for <",
                    quorvel_utils::type_path<RenderAssetBytesPerFrame>(), ">.");
    });
    return;
  }
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  render_app->add_systems(ExtractSchedule{}, SystemConfigs(make_system<&extract_render_asset_bytes_per_frame>()));
  // Refilling belongs to a later stage than the charges, which are made by the systems in
  // `PrepareAssets`.
  render_app->add_systems(Render{}, SystemConfigs(make_system<&refill_render_asset_bytes_per_frame>())
                                        .in_set(RenderSystemSet(RenderSystemSet::Value::Cleanup)));
}

}  // namespace quorvel_render::render_asset
