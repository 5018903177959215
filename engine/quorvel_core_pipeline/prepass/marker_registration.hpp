#pragma once
// Registers the four prepass markers for reflection, each with its component operations, so
// they can be inserted, read and removed through reflection.
#include "quorvel_app/app.hpp"

namespace quorvel_core_pipeline::prepass::marker_registration {

// In the order depth, normal, motion vectors, deferred.
void register_prepass_markers(quorvel_app::App& app);

}  // namespace quorvel_core_pipeline::prepass::marker_registration

namespace quorvel_core_pipeline::prepass {
using marker_registration::register_prepass_markers;
}  // namespace quorvel_core_pipeline::prepass
