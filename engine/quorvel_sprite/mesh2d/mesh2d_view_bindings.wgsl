#define_import_path quorvel_sprite::mesh2d_view_bindings

#import quorvel_render::view::View
#import quorvel_render::globals::Globals

@group(0) @binding(0) var<uniform> view: View;
@group(0) @binding(1) var<uniform> globals: Globals;

// With tonemapping in the shader the tonemapping module declares the table at these slots.
#ifndef TONEMAP_IN_SHADER
@group(0) @binding(2) var dt_lut_texture: texture_3d<f32>;
@group(0) @binding(3) var dt_lut_sampler: sampler;
#endif
