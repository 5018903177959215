#define_import_path quorvel_gizmos::line_windows

// 64 KiB windows of the line's position and colour buffers as they are: points are 12 bytes,
// so a coordinate is read by its own index.
@group(2) @binding(0) var<uniform> positions: array<vec4<f32>, 4096>;
@group(2) @binding(1) var<uniform> colors: array<vec4<f32>, 4096>;

fn coordinate(f: u32) -> f32 {
    return positions[f / 4u][f % 4u];
}

fn point(i: u32) -> vec3<f32> {
    return vec3(coordinate(3u * i), coordinate(3u * i + 1u), coordinate(3u * i + 2u));
}
