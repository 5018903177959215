/*
 * Creates a device, queue and adapter on the first call and returns the same three from then on,
 * so caches in one process share a device.
 */
#pragma once
// One lavapipe device per bench process, with every feature and limit the adapter offers.
#include <string>

#include "quorvel_render/renderer/render_device.hpp"

namespace bench {

struct Gpu {
  quorvel_render::renderer::RenderDevice device;
  quorvel_render::renderer::RenderQueue queue;
  quorvel_render::renderer::RenderAdapter adapter;
};

// The label counts only on the first call; later ones are ignored. The object is never deleted.
inline Gpu& gpu_device(const std::string& label) {
  static Gpu* g = [&] {
    auto instance = gpu::Instance::create({}).unwrap();
    auto adapter = instance.request_adapter({}).unwrap();
    gpu::DeviceDescriptor dd;
    dd.label = label;
    dd.required_features = adapter.features();
    dd.required_limits = adapter.limits();
    auto [device, queue] = adapter.request_device(dd).unwrap();
    return new Gpu{
        quorvel_render::renderer::RenderDevice(device), quorvel_render::renderer::RenderQueue(queue), {adapter}};
  }();
  return *g;
}

}  // namespace bench
