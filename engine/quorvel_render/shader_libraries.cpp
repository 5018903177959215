#include "quorvel_render/shader_libraries.hpp"

#include "quorvel_render/render_resource/shader.hpp"

namespace quorvel_render::shader_libraries {

const std::string_view MATHS_WGSL = R"(#define_import_path quorvel_render::maths

const PI: f32 = 3.141592653589793;      // π
const PI_2: f32 = 6.283185307179586;    // 2π
const HALF_PI: f32 = 1.57079632679;     // π/2
const FRAC_PI_3: f32 = 1.0471975512;    // π/3
const E: f32 = 2.718281828459045;       // exp(1)

fn affine2_to_square(affine: mat3x2<f32>) -> mat3x3<f32> {
    return mat3x3<f32>(
        vec3<f32>(affine[0].xy, 0.0),
        vec3<f32>(affine[1].xy, 0.0),
        vec3<f32>(affine[2].xy, 1.0),
    );
}

// The input holds the three rows of an affine 3x4 matrix.
fn affine3_to_square(affine: mat3x4<f32>) -> mat4x4<f32> {
    return transpose(mat4x4<f32>(
        affine[0],
        affine[1],
        affine[2],
        vec4<f32>(0.0, 0.0, 0.0, 1.0),
    ));
}

// A 3x3 matrix packed into nine consecutive floats.
fn mat2x4_f32_to_mat3x3_unpack(
    a: mat2x4<f32>,
    b: f32,
) -> mat3x3<f32> {
    return mat3x3<f32>(
        a[0].xyz,
        vec3<f32>(a[0].w, a[1].xy),
        vec3<f32>(a[1].zw, b),
    );
}

// The translation is dropped.
fn affine3_to_mat3x3(affine: mat4x3<f32>) -> mat3x3<f32> {
    return mat3x3<f32>(affine[0].xyz, affine[1].xyz, affine[2].xyz);
}

fn inverse_mat3x3(matrix: mat3x3<f32>) -> mat3x3<f32> {
    let tmp0 = cross(matrix[1], matrix[2]);
    let tmp1 = cross(matrix[2], matrix[0]);
    let tmp2 = cross(matrix[0], matrix[1]);
    let inv_det = 1.0 / dot(matrix[2], tmp2);
    return transpose(mat3x3<f32>(tmp0 * inv_det, tmp1 * inv_det, tmp2 * inv_det));
}

fn inverse_affine3(affine: mat4x3<f32>) -> mat4x3<f32> {
    let matrix3 = affine3_to_mat3x3(affine);
    let inv_matrix3 = inverse_mat3x3(matrix3);
    return mat4x3<f32>(inv_matrix3[0], inv_matrix3[1], inv_matrix3[2], -(inv_matrix3 * affine[3]));
}

fn mat4x4_to_mat3x3(m: mat4x4<f32>) -> mat3x3<f32> {
    return mat3x3<f32>(m[0].xyz, m[1].xyz, m[2].xyz);
}

// The same basis as Gram-Schmidt orthonormalisation.
fn orthonormalize(z_unnormalized: vec3<f32>, up: vec3<f32>) -> mat3x3<f32> {
    let z_basis = normalize(z_unnormalized);
    let x_basis = normalize(cross(z_basis, up));
    let y_basis = cross(z_basis, x_basis);
    return mat3x3<f32>(x_basis, y_basis, z_basis);
}

// For frustum culling; the centre's w is expected to be 1.0.
fn sphere_intersects_plane_half_space(
    plane: vec4<f32>,
    sphere_center: vec4<f32>,
    sphere_radius: f32
) -> bool {
    return dot(plane, sphere_center) + sphere_radius > 0.0;
}

// pow() that is defined for negative inputs.
fn powsafe(color: vec3<f32>, power: f32) -> vec3<f32> {
    return pow(abs(color), vec3<f32>(power)) * sign(color);
}
)";

const std::string_view COLOR_OPERATIONS_WGSL = R"(#define_import_path quorvel_render::color_operations

#import quorvel_render::maths::FRAC_PI_3

// Hue in radians in [0, 2π), saturation and value in [0, 1].
fn hsv_to_rgb(hsv: vec3<f32>) -> vec3<f32> {
    let n = vec3<f32>(5.0, 3.0, 1.0);
    let k = (n + hsv.x / FRAC_PI_3) % 6.0;
    return vec3<f32>(hsv.z) - hsv.z * hsv.y * max(vec3<f32>(0.0), min(k, min(4.0 - k, vec3<f32>(1.0))));
}

fn rgb_to_hsv(rgb: vec3<f32>) -> vec3<f32> {
    let x_max = max(rgb.r, max(rgb.g, rgb.b));  // the value
    let x_min = min(rgb.r, min(rgb.g, rgb.b));
    let c = x_max - x_min;  // the chroma
    var swizzle = vec3<f32>(0.0);
    if (x_max == rgb.r) {
        swizzle = vec3<f32>(rgb.gb, 0.0);
    } else if (x_max == rgb.g) {
        swizzle = vec3<f32>(rgb.br, 2.0);
    } else {
        swizzle = vec3<f32>(rgb.rg, 4.0);
    }
    let h = FRAC_PI_3 * (((swizzle.x - swizzle.y) / c + swizzle.z) % 6.0);
    var s = 0.0;
    if (x_max > 0.0) {
        s = c / x_max;
    }
    return vec3<f32>(h, s, x_max);
}
)";

void register_shader_libraries(quorvel_app::App& app) {
  using render_resource::shader::internal_shader_id;
  using render_resource::shader::load_internal_shader;
  load_internal_shader(app, internal_shader_id(MATHS_SHADER_HANDLE), "engine/quorvel_render/render_plugin.cpp",
                       "maths.wgsl", MATHS_WGSL);
  load_internal_shader(app, internal_shader_id(COLOR_OPERATIONS_SHADER_HANDLE),
                       "engine/quorvel_render/render_plugin.cpp", "color_operations.wgsl", COLOR_OPERATIONS_WGSL);
}

}  // namespace quorvel_render::shader_libraries
