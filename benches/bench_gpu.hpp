// One lavapipe device for a whole bench program, made on first use and never torn down.
#pragma once

#include "gpu/gpu.hpp"

namespace bench_support {

struct Gpu {
  gpu::Instance instance;
  gpu::Adapter adapter;
  gpu::Device device;
  gpu::Queue queue;
};

// `all_features`: the device asks for everything the adapter offers, else for nothing extra.
inline Gpu& bench_gpu(bool all_features) {
  static Gpu* g = [all_features] {
    auto* g = new Gpu;
    g->instance = *gpu::Instance::create({});
    g->adapter = *g->instance.request_adapter({});
    auto r = g->adapter.request_device({.label = "bench",
                                        .required_features = all_features ? g->adapter.features() : gpu::Features{},
                                        .required_limits = g->adapter.limits()});
    auto& [d, q] = r.value();
    g->device = d;
    g->queue = q;
    return g;
  }();
  return *g;
}

}  // namespace bench_support
