#define_import_path quorvel_sprite::sprite_view_bindings

#import quorvel_render::view::View

@group(0) @binding(0) var<uniform> view: View;

// With tonemapping in the shader the tonemapping module declares the table at these slots.
#ifndef TONEMAP_IN_SHADER
@group(0) @binding(1) var dt_lut_texture: texture_3d<f32>;
@group(0) @binding(2) var dt_lut_sampler: sampler;
#endif
