/*
 * Turns errors and shader entry points into text in two styles. `debug_format` builds a
 * struct-like dump through `DebugStruct`, with its enum values spelled out, while `display_format`
 * joins a lower-case kind and the raw message into one readable line.
 */
#include "quorvel_utils/format.hpp"

#include "gpu/gpu.hpp"
#include "gpu/types.hpp"

namespace gpu {
namespace {

const char* filter_name(ErrorFilter f) {
  switch (f) {
    case ErrorFilter::Validation: return "Validation";
    case ErrorFilter::OutOfMemory: return "OutOfMemory";
    case ErrorFilter::Internal: return "Internal";
    case ErrorFilter::Operation: return "Operation";
  }
  return "Validation";
}

const char* status_name(SurfaceStatus s) {
  // The enum's value is the index, with no bounds check, so this order must match `SurfaceStatus`
  // and a new status needs its name here too.
  static const char* names[] = {"Good", "Suboptimal", "Timeout", "Outdated", "Lost", "OutOfMemory"};
  return names[static_cast<int>(s)];
}

}  // namespace

std::string Error::debug_format() const {
  quorvel_utils::DebugStruct out("Error");
  out.field("type", filter_name(type)).field("message", quorvel_utils::debug_str(message));
  // Left out when Good, so an error without a surface problem shows just its type and message.
  if (surface_status != SurfaceStatus::Good) out.field("surface_status", status_name(surface_status));
  return out.finish();
}

std::string Error::display_format() const {
  const char* kind = type == ErrorFilter::Validation    ? "validation"
                     : type == ErrorFilter::OutOfMemory ? "out-of-memory"
                     : type == ErrorFilter::Internal    ? "internal"
                                                        : "operation";
  return std::string(kind) + " error: " + message;
}

std::string IrEntryPoint::debug_format() const {
  const char* stages[] = {"Vertex", "Fragment", "Compute"};
  quorvel_utils::DebugStruct out("IrEntryPoint");
  out.field("stage", stages[static_cast<int>(stage)]).field("name", quorvel_utils::debug_str(name));
  return out.finish();
}

}  // namespace gpu
