#version 450
layout(location = 0) out vec4 color;
layout(set = 0, binding = 0) uniform textureCube tex;
layout(set = 0, binding = 1) uniform sampler samp;
layout(set = 0, binding = 2) uniform P { vec4 dir; } p;
void main() { color = texture(samplerCube(tex, samp), p.dir.xyz); }
