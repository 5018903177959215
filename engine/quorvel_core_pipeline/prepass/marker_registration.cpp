/*
 * Collects the registration of the prepass markers in one plain function and hands its address to
 * the app.
 */
#include "quorvel_core_pipeline/prepass/marker_registration.hpp"

#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_reflect/reflect.hpp"

namespace quorvel_core_pipeline::prepass::marker_registration {

namespace {
template <class T>
void register_marker(quorvel_reflect::TypeRegistry& registry) {
  // The type goes in first, so that the component operations have a registration to belong to.
  quorvel_reflect::register_type_into<T>(registry);
  registry.register_type_data<T>(quorvel_ecs::reflect::component::component_ops<T>());
}
// A new marker has to be added here to be reachable through reflection.
void register_all(quorvel_reflect::TypeRegistry& registry) {
  register_marker<DepthPrepass>(registry);
  register_marker<NormalPrepass>(registry);
  register_marker<MotionVectorPrepass>(registry);
  register_marker<DeferredPrepass>(registry);
}
}  // namespace

void register_prepass_markers(quorvel_app::App& app) { app.register_type_with(&register_all); }

}  // namespace quorvel_core_pipeline::prepass::marker_registration
