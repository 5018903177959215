#version 450
// Each instance draws a quad in its own column of an 8-pixel-wide strip.
layout(location = 0) flat out uint instance;
void main() {
    const vec2 c[6] = vec2[](vec2(0,0), vec2(1,0), vec2(0,1), vec2(1,0), vec2(1,1), vec2(0,1));
    vec2 p = c[gl_VertexIndex % 6];
    float x0 = float(gl_InstanceIndex) / 8.0;
    gl_Position = vec4((x0 + p.x / 8.0) * 2.0 - 1.0, p.y * 2.0 - 1.0, 0.0, 1.0);
    instance = uint(gl_InstanceIndex);
}
