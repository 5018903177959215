#version 450
layout(location = 0) out vec4 color;
layout(set = 0, binding = 0) uniform texture2DArray tex;
layout(set = 0, binding = 1) uniform sampler samp;
layout(set = 0, binding = 2) uniform P { vec4 layer; } p;
void main() { color = texture(sampler2DArray(tex, samp), vec3(0.5, 0.5, p.layer.x)); }
