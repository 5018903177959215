#version 450
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
layout(set = 0, binding = 0) uniform texture3D tex;
layout(set = 0, binding = 1) uniform sampler samp;
layout(set = 0, binding = 2) uniform P { vec4 coord; } p;
void main() { color = textureLod(sampler3D(tex, samp), p.coord.xyz, 0.0); }
