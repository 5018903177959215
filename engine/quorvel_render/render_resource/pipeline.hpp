/*
 * Holds the plain data that passes between code asking for pipelines and the pipeline cache. A
 * feature fills a render or compute descriptor, queues it and keeps the typed id it gets back. The
 * cache turns the descriptor into a Pipeline or records a PipelineCacheError, whose kind decides
 * whether creation is tried again.
 */
#pragma once
// Pipeline descriptors as features queue them (shaders by handle, definitions by list), the
// ids the pipeline cache hands out, created pipelines and the reasons creation fails.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gpu/gpu.hpp"
#include "kestrin/compose/error.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_render/render_resource/shader.hpp"

namespace quorvel_render::render_resource::pipeline {

using shader::Shader;
using shader::ShaderDefVal;
using ShaderHandle = quorvel_asset::handle::Handle<Shader>;
using ShaderId = quorvel_asset::id::AssetId<Shader>;

using CachedPipelineId = std::size_t;
// Render and compute ids index the same list in the cache; separate types keep one from being
// passed for the other.
struct CachedRenderPipelineId {
  CachedPipelineId id = 0;
  bool operator==(const CachedRenderPipelineId&) const = default;
};
struct CachedComputePipelineId {
  CachedPipelineId id = 0;
  bool operator==(const CachedComputePipelineId&) const = default;
};

struct VertexState {
  ShaderHandle shader;
  std::vector<ShaderDefVal> shader_defs;
  std::string entry_point;
  std::vector<gpu::VertexBufferLayout> buffers;
};
struct FragmentState {
  ShaderHandle shader;
  std::vector<ShaderDefVal> shader_defs;
  std::string entry_point;
  // An empty optional is a target slot without a colour target.
  std::vector<std::optional<gpu::ColorTargetState>> targets;
};

struct RenderPipelineDescriptor {
  std::optional<std::string> label;
  std::vector<BindGroupLayout> layout;
  std::vector<gpu::PushConstantRange> push_constant_ranges;
  VertexState vertex;
  gpu::PrimitiveState primitive;
  std::optional<gpu::DepthStencilState> depth_stencil;
  gpu::MultisampleState multisample;
  // Without it only the vertex stage is compiled.
  std::optional<FragmentState> fragment;
  // Applied to the vertex and the fragment stage alike.
  bool zero_initialize_workgroup_memory = true;
};

struct ComputePipelineDescriptor {
  std::optional<std::string> label;
  std::vector<BindGroupLayout> layout;
  std::vector<gpu::PushConstantRange> push_constant_ranges;
  ShaderHandle shader;
  std::vector<ShaderDefVal> shader_defs;
  std::string entry_point;
  bool zero_initialize_workgroup_memory = true;
};

using PipelineDescriptor = std::variant<RenderPipelineDescriptor, ComputePipelineDescriptor>;
using Pipeline = std::variant<RenderPipeline, ComputePipeline>;

// Only the member that goes with `kind` is filled in; the others keep their defaults.
struct PipelineCacheError {
  enum class Kind : std::uint8_t {
    ShaderNotLoaded,
    ProcessShaderError,
    ShaderImportNotYetAvailable,
    CreateShaderModule,
    ImportCycle
  };
  Kind kind = Kind::ShaderNotLoaded;
  ShaderId shader;                                                 // ShaderNotLoaded
  std::optional<kestrin::compose::error::ComposerError> composer;  // ProcessShaderError
  std::string message;                                             // CreateShaderModule, ImportCycle

  // "Shader not loaded: ..." etc.
  std::string display_format() const;
  std::string debug_format() const { return display_format(); }
  // These two can clear up once another shader arrives, so the cache tries again by itself. The
  // other kinds wait until a shader they used changes.
  bool retried() const { return kind == Kind::ShaderNotLoaded || kind == Kind::ShaderImportNotYetAvailable; }
};

}  // namespace quorvel_render::render_resource::pipeline

QUORVEL_TYPE(quorvel_render::render_resource::pipeline::PipelineCacheError);
