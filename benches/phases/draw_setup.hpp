/*
 * Builds a device, a queue and a small set of drawing objects on first use and hands out the same
 * set afterwards. The pipeline, vertex layout and triangle must agree: one two-float position per
 * vertex, with an instance index that shifts the triangle sideways. The pipeline's colour format
 * must also match the target texture's, or the pass could not use it.
 */
#pragma once
// One lavapipe device with the one pipeline, vertex buffer and 64 x 64 target that the phase
// benches draw their items with.
#include <span>

#include "quorvel_render/render_resource/resource.hpp"
#include "shader/wgsl/parse.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace phase_bench {

struct GpuSetup {
  gpu::Device device;
  gpu::Queue queue;
  quorvel_render::render_resource::RenderPipeline pipeline;
  quorvel_render::render_resource::Buffer vertices;
  gpu::Texture target;
};

// The object is allocated once and never deleted, so no GPU handle is destroyed during static
// destruction at exit. Any failed unwrap ends the setup.
inline GpuSetup& gpu_setup() {
  static GpuSetup* s = [] {
    auto* s = new GpuSetup;
    auto instance = gpu::Instance::create({}).unwrap();
    auto adapter = instance.request_adapter({}).unwrap();
    gpu::DeviceDescriptor dd;
    dd.required_features = adapter.features();
    dd.required_limits = adapter.limits();
    auto [device, queue] = adapter.request_device(dd).unwrap();
    s->device = device;
    s->queue = queue;
    shader_gpu::install_ir_translator();
    auto module = shader_gpu::create_shader_module(device, "bench",
                                                   shader::wgsl::parse(R"(
@vertex
fn vs(@builtin(instance_index) i: u32, @location(0) p: vec2<f32>) -> @builtin(position) vec4<f32> {
    return vec4<f32>(p.x + f32(i % 100u) * 0.01, p.y, 0.0, 1.0);
}
@fragment
fn fs() -> @location(0) vec4<f32> { return vec4<f32>(1.0); }
)")
                                                       .unwrap());
    gpu::RenderPipelineDescriptor pd;
    pd.layout = device.create_pipeline_layout({"bench", {}, {}});
    gpu::VertexBufferLayout vl;
    // Two 4-byte floats per vertex.
    vl.array_stride = 8;
    vl.attributes = {{gpu::VertexFormat::Float32x2, 0, 0}};
    pd.vertex = {module, "vs", {vl}};
    pd.fragment = gpu::FragmentState{module, "fs", {gpu::ColorTargetState{gpu::TextureFormat::Rgba8Unorm}}};
    s->pipeline = quorvel_render::render_resource::RenderPipeline(device.create_render_pipeline(pd));
    // Three vertices, 24 bytes. The triangle is 0.01 clip units wide, about a third of a pixel on
    // a 64-pixel target, so shading costs next to nothing. Instance 250 is shifted by 0.5.
    const float tri[] = {-1, -1, -0.99f, -1, -1, -0.99f};
    s->vertices = quorvel_render::render_resource::Buffer(
        device.create_buffer({"vertices", sizeof(tri), gpu::BufferUsages::VERTEX | gpu::BufferUsages::COPY_DST, false}),
        sizeof(tri));
    // This write is why the buffer carries COPY_DST beside VERTEX.
    queue.write_buffer(s->vertices.gpu(), 0, std::as_bytes(std::span(tri)));
    gpu::TextureDescriptor td;
    td.size = {64, 64, 1};
    td.format = gpu::TextureFormat::Rgba8Unorm;
    td.usage = gpu::TextureUsages::RENDER_ATTACHMENT;
    s->target = device.create_texture(td);
    return s;
  }();
  return *s;
}

}  // namespace phase_bench
