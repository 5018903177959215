// The heavy reflection templates for `Name` are instantiated here only.
#include "quorvel_app/app.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_reflect/reflect.hpp"

namespace quorvel_core {

namespace {
void register_name(quorvel_reflect::TypeRegistry& registry) {
  registry.register_type_data<Name>(quorvel_ecs::reflect::component::component_ops<Name>());
}
}  // namespace

void TypeRegistrationPlugin::build(quorvel_app::App& app) { app.register_type_with(&register_name); }

}  // namespace quorvel_core
