#pragma once
// The vertex stage of every full-screen pass: one triangle of three vertices, no buffers,
// whose uv spans (0, 0) at the top left to (1, 1) at the bottom right of the target.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gpu/gpu.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_render/camera/viewport.hpp"
#include "quorvel_render/render_resource/pipeline.hpp"
#include "quorvel_render/renderer/render_context.hpp"

namespace quorvel_core_pipeline::fullscreen_vertex_shader::fullscreen_vertex_shader {

inline constexpr std::uint64_t FULLSCREEN_SHADER_HANDLE = 7837534426033940724ull;
extern const std::string_view FULLSCREEN_WGSL;

quorvel_render::render_resource::pipeline::ShaderHandle fullscreen_shader_handle();
// Shader, entry "fullscreen_vertex_shader", no definitions, no vertex buffers.
quorvel_render::render_resource::pipeline::VertexState fullscreen_vertex_stage();
// Inserts the shader into the main world's shader assets under its fixed id.
void load_fullscreen_shader(quorvel_app::App& app);

// The full-screen triangle drawn in a pass of its own on the context's encoder, into one colour
// attachment with bind group 0, inside a diagnostics span named after the pass; `scissor`, when
// given, limits it to a viewport's physical rectangle.
void draw_fullscreen(quorvel_render::renderer::RenderContext& render_context, const std::string& label,
                     gpu::RenderPassColorAttachment attachment, const gpu::RenderPipeline& pipeline,
                     const gpu::BindGroup& group, std::span<const std::uint32_t> offsets = {},
                     const std::optional<quorvel_render::camera::Viewport>& scissor = std::nullopt);

}  // namespace quorvel_core_pipeline::fullscreen_vertex_shader::fullscreen_vertex_shader

namespace quorvel_core_pipeline::fullscreen_vertex_shader {
using fullscreen_vertex_shader::draw_fullscreen;
using fullscreen_vertex_shader::FULLSCREEN_SHADER_HANDLE;
using fullscreen_vertex_shader::fullscreen_shader_handle;
using fullscreen_vertex_shader::fullscreen_vertex_stage;
using fullscreen_vertex_shader::load_fullscreen_shader;
}  // namespace quorvel_core_pipeline::fullscreen_vertex_shader
