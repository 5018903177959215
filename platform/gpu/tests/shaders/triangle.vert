#version 450
// Clip space y points up: vertex 0 at the top.
const vec2 pos[3] = vec2[](vec2(0.0, 0.8), vec2(-0.8, -0.8), vec2(0.8, -0.8));
void main() { gl_Position = vec4(pos[gl_VertexIndex], 0.0, 1.0); }
