#pragma once
// `GizmoPlugin`, group registration and the per-frame line assets of every group.
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_app/plugin.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/schedule/schedule.hpp"
#include "quorvel_ecs/schedule/set.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_gizmos/config.hpp"
#include "quorvel_gizmos/gizmos.hpp"
#include "quorvel_utils/warn_while_bad.hpp"

namespace quorvel_gizmos {

using config::DefaultGizmoConfigGroup;
using config::GizmoConfig;
using config::GizmoConfigGroup;
using config::GizmoConfigStore;
using config::GizmoLineJoint;
using config::GizmoLineStyle;
using config::TypeId;
using gizmos::GizmoColor;
using gizmos::Gizmos;
using gizmos::GizmoStorage;
using gizmos::Swap;
using quorvel_math::Vec3;

extern const std::string_view LINES_WGSL;
extern const std::string_view LINE_JOINTS_WGSL;
inline constexpr std::uint64_t LINE_SHADER_LOW = 7414812689238026784ull;
inline constexpr std::uint64_t LINE_JOINT_SHADER_LOW = 1162780797909187908ull;
// The pulled form's uniform windows, imported by both line shaders.
extern const std::string_view LINE_WINDOWS_WGSL;
inline constexpr std::uint64_t LINE_WINDOWS_SHADER_LOW = 5820439177260153331ull;

struct LineGizmo {
  std::vector<Vec3> positions;
  std::vector<GizmoColor> colors;
  GizmoLineJoint joints{};
  TypeId config_type_id{};
  bool is_strip = false;
};

struct LineGizmoHandles {
  using Map = std::unordered_map<TypeId, std::optional<quorvel_asset::Handle<LineGizmo>>,
                                 quorvel_reflect::type_info::TypeIdHash>;
  Map segment_handles;
  Map strip_handles;
  // The groups whose `line_joints` are drawn clamped (`GizmoLineJoint::drawn`) now.
  quorvel_utils::log::WarnWhileBad joints_warned;
};

struct UpdateGizmoMeshes final : quorvel_ecs::schedule::set::SystemSetBase<UpdateGizmoMeshes> {};

namespace detail {
// One kind of line data of a group into its asset: created, refreshed in place or released.
void update_line_asset(quorvel_asset::Assets<LineGizmo>& assets, LineGizmoHandles::Map& handles, TypeId group,
                       std::vector<Vec3>& positions, std::vector<GizmoColor>& colors, bool is_strip,
                       GizmoLineJoint joints);
void ignore_conflicts_on_handles(quorvel_app::App& app);
// The group's joints as drawn; one warning naming `line_joints` while they are clamped.
GizmoLineJoint drawn_line_joints(quorvel_utils::log::WarnWhileBad& warned, TypeId group, GizmoLineJoint joints);
}  // namespace detail

template <class Group>
void update_gizmo_meshes(quorvel_ecs::ResMut<quorvel_asset::Assets<LineGizmo>> assets,
                         quorvel_ecs::ResMut<LineGizmoHandles> handles, quorvel_ecs::ResMut<GizmoStorage<Group, void>> frame,
                         quorvel_ecs::Res<GizmoConfigStore> store) {
  const TypeId id = quorvel_reflect::type_info::type_id<Group>();
  detail::update_line_asset(*assets, handles->segment_handles, id, frame->segment_positions, frame->segment_colors,
                            false, GizmoLineJoint::none());
  const GizmoLineJoint joints =
      detail::drawn_line_joints(handles->joints_warned, id, store->template config_of<Group>().first.line_joints);
  detail::update_line_asset(*assets, handles->strip_handles, id, frame->strip_positions, frame->strip_colors, true,
                            joints);
}

// Makes group G drawable: its store entry, handle entries, three storages and six systems.
// A second call for the same group does nothing.
template <GizmoConfigGroup G>
void init_gizmo_group(quorvel_app::App& app) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  namespace ms = quorvel_app::main_schedule;
  using gizmos::Fixed;
  quorvel_ecs::World& world = app.world();
  if (world.contains_resource<GizmoStorage<G, void>>()) return;
  if (!world.contains_resource<GizmoConfigStore>()) world.insert_resource(GizmoConfigStore{});
  world.resource<GizmoConfigStore>().template register_group<G>();
  if (!world.contains_resource<LineGizmoHandles>()) world.insert_resource(LineGizmoHandles{});
  {
    LineGizmoHandles& h = world.resource<LineGizmoHandles>();
    const TypeId id = quorvel_reflect::type_info::type_id<G>();
    h.segment_handles.insert_or_assign(id, std::nullopt);
    h.strip_handles.insert_or_assign(id, std::nullopt);
  }
  detail::ignore_conflicts_on_handles(app);
  app.init_resource<GizmoStorage<G, void>>();
  app.init_resource<GizmoStorage<G, Fixed>>();
  app.init_resource<GizmoStorage<G, Swap<Fixed>>>();
  app.add_systems(ms::RunFixedMainLoop{},
                  SystemConfigs(make_system<&gizmos::start_gizmo_context<G, Fixed>>())
                      .in_set(ms::FixedMainLoopSet(ms::FixedMainLoopSet::Value::BeforeFixedMainLoop)));
  app.add_systems(ms::FixedFirst{}, SystemConfigs(make_system<&gizmos::clear_gizmo_context<G, Fixed>>()));
  app.add_systems(ms::FixedLast{}, SystemConfigs(make_system<&gizmos::collect_requested_gizmos<G, Fixed>>()));
  app.add_systems(ms::RunFixedMainLoop{},
                  SystemConfigs(make_system<&gizmos::end_gizmo_context<G, Fixed>>())
                      .in_set(ms::FixedMainLoopSet(ms::FixedMainLoopSet::Value::AfterFixedMainLoop)));
  app.add_systems(ms::Last{},
                  SystemConfigs::group(
                      SystemConfigs(make_system<&gizmos::propagate_gizmos<G, Fixed>>()).before(UpdateGizmoMeshes{}),
                      SystemConfigs(make_system<&update_gizmo_meshes<G>>()).in_set(UpdateGizmoMeshes{})));
}

class GizmoPlugin final : public quorvel_app::PluginBase<GizmoPlugin> {
 public:
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

}  // namespace quorvel_gizmos

namespace quorvel_gizmos::detail {
using quorvel_ecs::Res;
using quorvel_ecs::ResMut;
// Which generic gizmo system a function pointer is, so that each instance is named with its
// group and context. Functions are told apart by template-argument identity, not by comparing
// their addresses: with the sanitizers on, the compiler no longer folds an address comparison of
// two distinct functions to a constant.
template <auto F>
struct FnTag {};
template <auto A, auto B>
inline constexpr bool same_fn = std::is_same_v<FnTag<A>, FnTag<B>>;
template <class Fn>
struct GizmoSystemSig {
  template <Fn>
  static constexpr const char* name() { return nullptr; }
};
template <class G, class C>
struct GizmoSystemSig<void (*)(ResMut<GizmoStorage<G, Swap<C>>>, ResMut<GizmoStorage<G, void>>)> {
  template <void (*F)(ResMut<GizmoStorage<G, Swap<C>>>, ResMut<GizmoStorage<G, void>>)>
  static constexpr const char* name() {
    return same_fn<F, &gizmos::start_gizmo_context<G, C>> ? "start_gizmo_context"
           : same_fn<F, &gizmos::end_gizmo_context<G, C>> ? "end_gizmo_context"
                                                           : nullptr;
  }
  static std::string args() { return quorvel_utils::type_path<G>() + ", " + quorvel_utils::type_path<C>(); }
};
template <class G, class C>
struct GizmoSystemSig<void (*)(ResMut<GizmoStorage<G, C>>)> {
  template <void (*F)(ResMut<GizmoStorage<G, C>>)>
  static constexpr const char* name() {
    return same_fn<F, &gizmos::clear_gizmo_context<G, C>> ? "clear_gizmo_context" : nullptr;
  }
  static std::string args() { return quorvel_utils::type_path<G>() + ", " + quorvel_utils::type_path<C>(); }
};
template <class G, class C>
struct GizmoSystemSig<void (*)(ResMut<GizmoStorage<G, void>>, ResMut<GizmoStorage<G, C>>)> {
  template <void (*F)(ResMut<GizmoStorage<G, void>>, ResMut<GizmoStorage<G, C>>)>
  static constexpr const char* name() {
    return same_fn<F, &gizmos::collect_requested_gizmos<G, C>> ? "collect_requested_gizmos" : nullptr;
  }
  static std::string args() { return quorvel_utils::type_path<G>() + ", " + quorvel_utils::type_path<C>(); }
};
template <class G, class C>
struct GizmoSystemSig<void (*)(ResMut<GizmoStorage<G, void>>, Res<GizmoStorage<G, C>>)> {
  template <void (*F)(ResMut<GizmoStorage<G, void>>, Res<GizmoStorage<G, C>>)>
  static constexpr const char* name() {
    return same_fn<F, &gizmos::propagate_gizmos<G, C>> ? "propagate_gizmos" : nullptr;
  }
  static std::string args() { return quorvel_utils::type_path<G>() + ", " + quorvel_utils::type_path<C>(); }
};
template <class G>
struct GizmoSystemSig<void (*)(ResMut<quorvel_asset::Assets<LineGizmo>>, ResMut<LineGizmoHandles>,
                               ResMut<GizmoStorage<G, void>>, Res<GizmoConfigStore>)> {
  template <void (*F)(ResMut<quorvel_asset::Assets<LineGizmo>>, ResMut<LineGizmoHandles>, ResMut<GizmoStorage<G, void>>,
                      Res<GizmoConfigStore>)>
  static constexpr const char* name() {
    return same_fn<F, &update_gizmo_meshes<G>> ? "update_gizmo_meshes" : nullptr;
  }
  static std::string args() { return quorvel_utils::type_path<G>(); }
};
template <auto F>
concept IsGizmoSystem = GizmoSystemSig<decltype(F)>::template name<F>() != nullptr;
}  // namespace quorvel_gizmos::detail

template <auto F>
requires quorvel_gizmos::detail::IsGizmoSystem<F>
struct quorvel_ecs::system::function_system::SystemNameOf<F> {
  using Sig = quorvel_gizmos::detail::GizmoSystemSig<decltype(F)>;
  static inline const std::string value = std::string(Sig::template name<F>() == std::string_view("update_gizmo_meshes")
                                                          ? "quorvel_gizmos::"
                                                          : "quorvel_gizmos::gizmos::") +
                                          Sig::template name<F>() + "<" + Sig::args() + ">";
};

QUORVEL_TYPE(quorvel_gizmos::LineGizmo);
QUORVEL_TYPE(quorvel_gizmos::LineGizmoHandles);
QUORVEL_TYPE(quorvel_gizmos::UpdateGizmoMeshes);
QUORVEL_TYPE(quorvel_gizmos::GizmoPlugin);
