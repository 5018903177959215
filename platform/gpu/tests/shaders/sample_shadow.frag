#version 450
layout(location = 0) out vec4 color;
layout(set = 0, binding = 0) uniform texture2D depth;
layout(set = 0, binding = 1) uniform samplerShadow samp;
layout(set = 0, binding = 2) uniform P { vec4 ref; } p;
void main() { color = vec4(texture(sampler2DShadow(depth, samp), vec3(0.5, 0.5, p.ref.x)), 0.0, 0.0, 1.0); }
