// WGSL's overloads of the math built-ins: the argument types each takes, once abstract
// arguments have been converted; and the texture types each texture built-in takes.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "shader/ir.hpp"
#include "shader/wgsl/value.hpp"

namespace shader::wgsl {

// The rule the arguments break, worded to follow "'name'", or null when an overload takes them.
const char* math_overload_refusal(ir::MathFunction f, const VType* args, size_t count);
// The one scalar type parameter i has whatever the other arguments are (abstract arguments
// convert to it), if it has one.
std::optional<ir::Scalar> math_parameter_scalar(ir::MathFunction f, size_t i);

// The texture types the texture built-ins are overloaded over.
enum class TextureShape : uint8_t {
  D1,
  D2,
  D2Array,
  D3,
  Cube,
  CubeArray,
  Multisampled2d,
  Depth2d,
  Depth2dArray,
  DepthCube,
  DepthCubeArray,
  DepthMultisampled2d,
  External,
  Storage1d,
  Storage2d,
  Storage2dArray,
  Storage3d,
  Count
};
TextureShape texture_shape(const ir::TypeInner& image);
// Whether some overload of the texture built-in `name` takes a texture of this shape (and, for
// a sampled texture, of this sample type) first; `with_level` picks textureDimensions' form
// with a level. False for names that are no texture built-in.
bool texture_overload_takes(std::string_view name, bool with_level, TextureShape shape, ir::ScalarKind sampled);

}  // namespace shader::wgsl
