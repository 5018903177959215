#version 450
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
layout(set = 0, binding = 0) uniform texture2D tex;
layout(set = 0, binding = 1) uniform sampler samp;
layout(set = 0, binding = 2) uniform P { vec2 scale; vec2 bias; float lod; } p;
void main() { color = textureLod(sampler2D(tex, samp), uv * p.scale + p.bias, p.lod); }
