#version 450
layout(location = 0) out vec4 color;
layout(set = 0, binding = 0) uniform U { vec4 value; } u;
void main() { color = u.value; }
