// The heavy reflection templates for `Name` are instantiated here only.
#include "quorvel_app/app.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_reflect/reflect.hpp"

namespace quorvel_core {

void TypeRegistrationPlugin::build(quorvel_app::App& app) { app.register_type<Name>(); }

}  // namespace quorvel_core
