struct V { @builtin(position) pos: vec4<f32>, @location(0) @interpolate(flat) id: u32 }
const corners = array<vec2<f32>, 3>(vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
@vertex fn vs(@builtin(vertex_index) i: u32) -> V {
  var v: V;
  v.pos = vec4(corners[i % 3u], 0.0, 1.0);
  v.id = i;
  for (var k = 0; k < 4; k++) { v.pos.x = fma(v.pos.x, 0.5, 0.25); }
  return v;
}
