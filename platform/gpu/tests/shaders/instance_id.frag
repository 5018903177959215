#version 450
layout(location = 0) flat in uint instance;
layout(location = 0) out vec4 color;
void main() { color = vec4(float(instance) / 255.0, 0.0, 0.0, 1.0); }
