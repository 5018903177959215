#pragma once
// A parsed and validated glTF 2.0 document. Every index between items is in range, required
// members are present, enumerations hold known values and the node graph is a forest, so code
// reading a Document may trust it. Members the reader does not model (extras, unknown
// extensions) are kept as their JSON text exactly as written.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gltf/bytes.hpp"
#include "gltf/error.hpp"

namespace gltf {

using Index = std::uint32_t;
// Extension name -> the extension object's JSON text, for extensions not modelled.
using RawExtensions = std::map<std::string, std::string, std::less<>>;

enum class ComponentType : std::uint16_t {
  Byte = 5120,
  UnsignedByte = 5121,
  Short = 5122,
  UnsignedShort = 5123,
  UnsignedInt = 5125,
  Float = 5126,
};
std::size_t component_size(ComponentType type);

enum class ElementType : unsigned char { Scalar, Vec2, Vec3, Vec4, Mat2, Mat3, Mat4 };
std::size_t component_count(ElementType type);
const char* element_type_name(ElementType type);

struct AccessorSparse {
  std::uint64_t count = 0;
  Index indices_buffer_view = 0;
  std::uint64_t indices_byte_offset = 0;
  ComponentType indices_component_type = ComponentType::UnsignedInt;
  Index values_buffer_view = 0;
  std::uint64_t values_byte_offset = 0;
};

struct Accessor {
  std::optional<std::string> name;
  std::optional<Index> buffer_view;
  std::uint64_t byte_offset = 0;
  ComponentType component_type = ComponentType::Float;
  bool normalized = false;
  std::uint64_t count = 0;
  ElementType type = ElementType::Scalar;
  std::vector<double> min;
  std::vector<double> max;
  std::optional<AccessorSparse> sparse;
  std::optional<std::string> extras;
};

struct BufferView {
  std::optional<std::string> name;
  Index buffer = 0;
  std::uint64_t byte_offset = 0;
  std::uint64_t byte_length = 0;
  std::optional<std::uint32_t> byte_stride;
  std::optional<std::uint32_t> target;
  std::optional<std::string> extras;
};

struct Buffer {
  std::optional<std::string> name;
  std::optional<std::string> uri;  // as written (still percent-encoded)
  std::uint64_t byte_length = 0;
  std::optional<std::string> extras;
};

// KHR_texture_transform on a texture reference.
struct TextureTransform {
  std::array<float, 2> offset{0.0f, 0.0f};
  float rotation = 0.0f;
  std::array<float, 2> scale{1.0f, 1.0f};
  std::optional<std::uint32_t> tex_coord;
};

struct TextureInfo {
  Index index = 0;
  std::uint32_t tex_coord = 0;
  float scale = 1.0f;     // normalTexture only
  float strength = 1.0f;  // occlusionTexture only
  std::optional<TextureTransform> transform;
  RawExtensions extensions;
  std::optional<std::string> extras;
};

enum class AlphaMode : unsigned char { Opaque, Mask, Blend };

struct Volume {
  float thickness_factor = 0.0f;
  std::optional<TextureInfo> thickness_texture;
  float attenuation_distance = std::numeric_limits<float>::infinity();
  std::array<float, 3> attenuation_color{1.0f, 1.0f, 1.0f};
};

struct Material {
  std::optional<std::string> name;
  std::array<float, 4> base_color_factor{1.0f, 1.0f, 1.0f, 1.0f};
  std::optional<TextureInfo> base_color_texture;
  float metallic_factor = 1.0f;
  float roughness_factor = 1.0f;
  std::optional<TextureInfo> metallic_roughness_texture;
  std::optional<TextureInfo> normal_texture;
  std::optional<TextureInfo> occlusion_texture;
  std::optional<TextureInfo> emissive_texture;
  std::array<float, 3> emissive_factor{0.0f, 0.0f, 0.0f};
  AlphaMode alpha_mode = AlphaMode::Opaque;
  std::optional<float> alpha_cutoff;
  bool double_sided = false;
  bool unlit = false;                        // KHR_materials_unlit
  std::optional<float> transmission_factor;  // KHR_materials_transmission
  std::optional<TextureInfo> transmission_texture;
  std::optional<Volume> volume;            // KHR_materials_volume
  std::optional<float> ior;                // KHR_materials_ior
  std::optional<float> emissive_strength;  // KHR_materials_emissive_strength
  RawExtensions extensions;                // every other extension
  std::optional<std::string> extras;
};

struct Sampler {
  std::optional<std::string> name;
  std::optional<std::uint32_t> mag_filter;
  std::optional<std::uint32_t> min_filter;
  std::uint32_t wrap_s = 10497;
  std::uint32_t wrap_t = 10497;
  std::optional<std::string> extras;
};

struct Texture {
  std::optional<std::string> name;
  std::optional<Index> sampler;
  std::optional<Index> source;
  RawExtensions extensions;
  std::optional<std::string> extras;
};

struct Image {
  std::optional<std::string> name;
  std::optional<std::string> uri;  // as written
  std::optional<std::string> mime_type;
  std::optional<Index> buffer_view;
  std::optional<std::string> extras;
};

// Attribute semantic -> accessor, in document order.
using Attributes = std::vector<std::pair<std::string, Index>>;

// The attributes in semantic order: application-specific ("_" names) first by name, then
// POSITION, NORMAL, TANGENT, COLOR_n, TEXCOORD_n, JOINTS_n, WEIGHTS_n, each family by set index;
// any other name last, by name.
Attributes semantic_order(Attributes attributes);

struct Primitive {
  Attributes attributes;
  std::optional<Index> indices;
  std::optional<Index> material;
  std::uint32_t mode = 4;  // 0 points .. 6 triangle fan
  std::vector<Attributes> targets;
  std::optional<std::string> extras;
  RawExtensions extensions;
};

struct Mesh {
  std::optional<std::string> name;
  std::vector<Primitive> primitives;
  std::vector<float> weights;
  std::vector<std::string> target_names;  // extras.targetNames, when a list of strings
  std::optional<std::string> extras;
};

struct Skin {
  std::optional<std::string> name;
  std::optional<Index> inverse_bind_matrices;
  std::optional<Index> skeleton;
  std::vector<Index> joints;
  std::optional<std::string> extras;
};

struct Node {
  std::optional<std::string> name;
  std::vector<Index> children;
  std::optional<Index> camera;
  std::optional<Index> mesh;
  std::optional<Index> skin;
  std::optional<Index> light;                   // KHR_lights_punctual
  std::optional<std::array<float, 16>> matrix;  // column-major
  std::optional<std::array<float, 3>> translation;
  std::optional<std::array<float, 4>> rotation;  // x, y, z, w
  std::optional<std::array<float, 3>> scale;
  std::vector<float> weights;
  RawExtensions extensions;
  std::optional<std::string> extras;
};

struct Perspective {
  std::optional<float> aspect_ratio;
  float yfov = 0.0f;
  std::optional<float> zfar;
  float znear = 0.0f;
};
struct Orthographic {
  float xmag = 0.0f;
  float ymag = 0.0f;
  float zfar = 0.0f;
  float znear = 0.0f;
};
struct Camera {
  std::optional<std::string> name;
  std::optional<Perspective> perspective;  // exactly one of the two is set
  std::optional<Orthographic> orthographic;
  std::optional<std::string> extras;
};

enum class LightType : unsigned char { Directional, Point, Spot };
struct Light {
  std::optional<std::string> name;
  // None for a type this reader does not know: the light keeps its index and is left out.
  std::optional<LightType> type = LightType::Point;
  std::array<float, 3> color{1.0f, 1.0f, 1.0f};
  float intensity = 1.0f;
  std::optional<float> range;
  float inner_cone_angle = 0.0f;
  float outer_cone_angle = 0.78539816339744831f;
  std::optional<std::string> extras;
};

struct Scene {
  std::optional<std::string> name;
  std::vector<Index> nodes;
  std::optional<std::string> extras;
};

enum class Interpolation : unsigned char { Linear, Step, CubicSpline };
enum class TargetPath : unsigned char { Translation, Rotation, Scale, Weights };

struct AnimationChannel {
  Index sampler = 0;
  std::optional<Index> node;
  TargetPath path = TargetPath::Translation;
  std::optional<std::string> extras;
};
struct AnimationSampler {
  Index input = 0;
  Index output = 0;
  Interpolation interpolation = Interpolation::Linear;
  std::optional<std::string> extras;
};
struct Animation {
  std::optional<std::string> name;
  std::vector<AnimationChannel> channels;
  std::vector<AnimationSampler> samplers;
  std::optional<std::string> extras;
};

struct Asset {
  std::string version;
  std::optional<std::string> min_version;
  std::optional<std::string> generator;
  std::optional<std::string> copyright;
};

struct Document {
  Asset asset;
  std::optional<Index> scene;
  std::vector<Accessor> accessors;
  std::vector<Animation> animations;
  std::vector<Buffer> buffers;
  std::vector<BufferView> buffer_views;
  std::vector<Camera> cameras;
  std::vector<Image> images;
  std::vector<Light> lights;
  std::vector<Material> materials;
  std::vector<Mesh> meshes;
  std::vector<Node> nodes;
  std::vector<Sampler> samplers;
  std::vector<Scene> scenes;
  std::vector<Skin> skins;
  std::vector<Texture> textures;
  std::vector<std::string> extensions_used;
  std::vector<std::string> extensions_required;
  RawExtensions extensions;  // document-level, except KHR_lights_punctual
  std::optional<std::string> extras;
  // The GLB binary chunk, when the input was GLB and had one: a view into the file's bytes when
  // the document shares them (parse of `Bytes`), else a copy of the chunk.
  std::optional<Bytes> blob;
  // What was read but left out ("/lights/2: unknown light type \"area\", the light is ignored").
  std::vector<std::string> warnings;

  // The material a primitive without `material` uses: every member at its default.
  static const Material& default_material();
};

// Parses GLB (detected by the magic "glTF" in the first four bytes) or JSON text and
// validates the document. Over bytes the caller keeps, the binary chunk is copied; over `Bytes`
// the document shares the file and its binary chunk is a view into it.
Result<Document> parse(std::span<const std::uint8_t> bytes);
Result<Document> parse(std::string_view bytes);
Result<Document> parse(const Bytes& file);

}  // namespace gltf
