#version 450
// Per-vertex position (xy, z) and per-instance offset and colour.
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 offset;
layout(location = 2) in vec4 in_color;
layout(location = 0) out vec4 v_color;
void main() {
    gl_Position = vec4(position.xy + offset, position.z, 1.0);
    v_color = in_color;
}
