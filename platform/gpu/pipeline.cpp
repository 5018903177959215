// Pipeline layouts, shader modules, render and compute pipelines.

#include <algorithm>
#include <cstring>
#include <map>

#include "gpu/internal.hpp"

namespace gpu {

using namespace detail;

namespace {

// Guards g_front_end and g_generation as a pair, so a reader never gets one installation's
// callbacks with another's number. It is held only while they are copied or replaced; the
// callbacks themselves run later, on the caller's copy.
std::mutex g_translator_mutex;
IrFrontEnd g_front_end;
uint64_t g_generation = 1;  // bumped with every installation

// A snapshot of the callbacks with the generation they belong to. derive_layout, check_layout and
// stage_module each take their own, so an installation that lands between two of these steps is
// seen by the later one.
struct InstalledFrontEnd {
  IrFrontEnd front_end;
  uint64_t generation;
};
// Returns by value so that a long translation runs without the global lock. Threads that work on
// different shader modules can then translate at the same time, each under its own module's
// ir_mutex.
InstalledFrontEnd installed_front_end() {
  std::lock_guard lk(g_translator_mutex);
  return {g_front_end, g_generation};
}

// A value outside the listed enumerators falls through to VK_FORMAT_UNDEFINED. There is no default
// case, which lets a compiler warn when a new enumerator is added without its mapping.
VkFormat vk_vertex_format(VertexFormat f) {
  using V = VertexFormat;
  switch (f) {
    case V::Uint8x2: return VK_FORMAT_R8G8_UINT;
    case V::Uint8x4: return VK_FORMAT_R8G8B8A8_UINT;
    case V::Sint8x2: return VK_FORMAT_R8G8_SINT;
    case V::Sint8x4: return VK_FORMAT_R8G8B8A8_SINT;
    case V::Unorm8x2: return VK_FORMAT_R8G8_UNORM;
    case V::Unorm8x4: return VK_FORMAT_R8G8B8A8_UNORM;
    case V::Snorm8x2: return VK_FORMAT_R8G8_SNORM;
    case V::Snorm8x4: return VK_FORMAT_R8G8B8A8_SNORM;
    case V::Uint16x2: return VK_FORMAT_R16G16_UINT;
    case V::Uint16x4: return VK_FORMAT_R16G16B16A16_UINT;
    case V::Sint16x2: return VK_FORMAT_R16G16_SINT;
    case V::Sint16x4: return VK_FORMAT_R16G16B16A16_SINT;
    case V::Unorm16x2: return VK_FORMAT_R16G16_UNORM;
    case V::Unorm16x4: return VK_FORMAT_R16G16B16A16_UNORM;
    case V::Snorm16x2: return VK_FORMAT_R16G16_SNORM;
    case V::Snorm16x4: return VK_FORMAT_R16G16B16A16_SNORM;
    case V::Float16x2: return VK_FORMAT_R16G16_SFLOAT;
    case V::Float16x4: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case V::Float32: return VK_FORMAT_R32_SFLOAT;
    case V::Float32x2: return VK_FORMAT_R32G32_SFLOAT;
    case V::Float32x3: return VK_FORMAT_R32G32B32_SFLOAT;
    case V::Float32x4: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case V::Uint32: return VK_FORMAT_R32_UINT;
    case V::Uint32x2: return VK_FORMAT_R32G32_UINT;
    case V::Uint32x3: return VK_FORMAT_R32G32B32_UINT;
    case V::Uint32x4: return VK_FORMAT_R32G32B32A32_UINT;
    case V::Sint32: return VK_FORMAT_R32_SINT;
    case V::Sint32x2: return VK_FORMAT_R32G32_SINT;
    case V::Sint32x3: return VK_FORMAT_R32G32B32_SINT;
    case V::Sint32x4: return VK_FORMAT_R32G32B32A32_SINT;
    // Vulkan names packed formats from the highest bit down, so red, the shader's x, sits in bits
    // 0 to 9 and the two-bit alpha in bits 30 and 31.
    case V::Unorm10_10_10_2: return VK_FORMAT_A2B10G10R10_UNORM_PACK32;
  }
  return VK_FORMAT_UNDEFINED;
}

// Serves both the colour and the alpha half of a blend state. In the alpha equation Vulkan takes
// the alpha component of a _COLOR factor, so Src needs no separate alpha mapping. The Constant
// factors read the blend constants, which are dynamic state in the pipelines built below.
VkBlendFactor vk_blend(BlendFactor f) {
  switch (f) {
    case BlendFactor::Zero: return VK_BLEND_FACTOR_ZERO;
    case BlendFactor::One: return VK_BLEND_FACTOR_ONE;
    case BlendFactor::Src: return VK_BLEND_FACTOR_SRC_COLOR;
    case BlendFactor::OneMinusSrc: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case BlendFactor::SrcAlpha: return VK_BLEND_FACTOR_SRC_ALPHA;
    case BlendFactor::OneMinusSrcAlpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::Dst: return VK_BLEND_FACTOR_DST_COLOR;
    case BlendFactor::OneMinusDst: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    case BlendFactor::DstAlpha: return VK_BLEND_FACTOR_DST_ALPHA;
    case BlendFactor::OneMinusDstAlpha: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    case BlendFactor::SrcAlphaSaturated: return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
    case BlendFactor::Constant: return VK_BLEND_FACTOR_CONSTANT_COLOR;
    case BlendFactor::OneMinusConstant: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
  }
  return VK_BLEND_FACTOR_ONE;
}

// With Min and Max, Vulkan ignores the blend factors and compares the raw source and destination
// values.
VkBlendOp vk_blend_op(BlendOperation o) {
  switch (o) {
    case BlendOperation::Add: return VK_BLEND_OP_ADD;
    case BlendOperation::Subtract: return VK_BLEND_OP_SUBTRACT;
    case BlendOperation::ReverseSubtract: return VK_BLEND_OP_REVERSE_SUBTRACT;
    case BlendOperation::Min: return VK_BLEND_OP_MIN;
    case BlendOperation::Max: return VK_BLEND_OP_MAX;
  }
  return VK_BLEND_OP_ADD;
}

// The clamp and wrap forms differ at the ends of the range: on an 8-bit stencil, incrementing 255
// gives 255 with IncrementClamp and 0 with IncrementWrap.
VkStencilOp vk_stencil(StencilOperation o) {
  switch (o) {
    case StencilOperation::Keep: return VK_STENCIL_OP_KEEP;
    case StencilOperation::Zero: return VK_STENCIL_OP_ZERO;
    case StencilOperation::Replace: return VK_STENCIL_OP_REPLACE;
    case StencilOperation::Invert: return VK_STENCIL_OP_INVERT;
    case StencilOperation::IncrementClamp: return VK_STENCIL_OP_INCREMENT_AND_CLAMP;
    case StencilOperation::DecrementClamp: return VK_STENCIL_OP_DECREMENT_AND_CLAMP;
    case StencilOperation::IncrementWrap: return VK_STENCIL_OP_INCREMENT_AND_WRAP;
    case StencilOperation::DecrementWrap: return VK_STENCIL_OP_DECREMENT_AND_WRAP;
  }
  return VK_STENCIL_OP_KEEP;
}

// The masks come from the whole stencil state, so front and back get the same ones; only the
// operations and the comparison differ by face. The reference stays 0 here because the pipeline
// declares it dynamic.
VkStencilOpState vk_stencil_face(const StencilFaceState& f, const StencilState& s) {
  VkStencilOpState o{};
  o.failOp = vk_stencil(f.fail_op);
  o.passOp = vk_stencil(f.pass_op);
  o.depthFailOp = vk_stencil(f.depth_fail_op);
  o.compareOp = vk_compare(f.compare);
  o.compareMask = s.read_mask;
  o.writeMask = s.write_mask;
  return o;
}

// Looks at the operations alone. A write mask of 0 also stops every write, and
// create_render_pipeline tests that separately when it sets writes_stencil.
bool stencil_face_writes(const StencilFaceState& f) {
  return f.fail_op != StencilOperation::Keep || f.depth_fail_op != StencilOperation::Keep ||
         f.pass_op != StencilOperation::Keep;
}

}  // namespace

// Runs for layouts that failed creation too; their Vulkan handle is null and is skipped. The other
// destructors below follow the same pattern.
PipelineLayoutImpl::~PipelineLayoutImpl() {
  report_release(stats::ObjectKind::PipelineLayout);
  if (layout) vkDestroyPipelineLayout(device->dev, layout, nullptr);
}
// A module holds either its own SPIR-V module or a list of translations, and both are released
// here. Vulkan lets a shader module be destroyed once the pipelines made from it exist, so
// pipelines need not keep it alive.
ShaderModuleImpl::~ShaderModuleImpl() {
  report_release(stats::ObjectKind::ShaderModule);
  if (module) vkDestroyShaderModule(device->dev, module, nullptr);
  for (auto& t : translations)
    if (t.module) vkDestroyShaderModule(device->dev, t.module, nullptr);
}
RenderPipelineImpl::~RenderPipelineImpl() {
  report_release(stats::ObjectKind::RenderPipeline);
  if (pipeline) vkDestroyPipeline(device->dev, pipeline, nullptr);
}
ComputePipelineImpl::~ComputePipelineImpl() {
  report_release(stats::ObjectKind::ComputePipeline);
  if (pipeline) vkDestroyPipeline(device->dev, pipeline, nullptr);
}

// Wraps a plain translator as a front end with only the translate callback set. With it, IR
// modules are not translated at creation, check_layout checks nothing, and a pipeline without a
// layout is refused, since there are no bindings to derive one from. Passing an empty translator
// installs an empty front end, after which pipelines from IR modules fail.
void set_ir_translator(IrTranslator translator) {
  IrFrontEnd fe;
  if (translator)
    fe.translate = [tr = std::move(translator)](const void* module, ShaderStage stage, std::string_view entry,
                                                const IrTranslationOptions& options) -> Result<std::vector<uint32_t>> {
      // The plain translator has no parameter for constants. Refusing them keeps a pipeline from
      // being built silently with the shader's default values.
      if (!options.constants.empty())
        return validation::invalid("the installed IR translator takes no pipeline constants");
      return tr(module, stage, entry);
    };
  set_ir_front_end(std::move(fe));
}

void set_ir_front_end(IrFrontEnd front_end) {
  std::lock_guard lk(g_translator_mutex);
  g_front_end = std::move(front_end);
  // Raised under the same lock as the swap. A translation cached at generation 2 no longer matches
  // at generation 3, so the next pipeline translates again; the old Vulkan module stays in its
  // shader module's list until that module is destroyed.
  ++g_generation;
}

// ---------------------------------------------------------------- pipeline layouts

PipelineLayout Device::create_pipeline_layout(const PipelineLayoutDescriptor& desc) const {
  if (!impl_of(*this)) return {};  // an empty handle has no device
  auto& d = *impl_of(*this);
  auto l = std::make_shared<PipelineLayoutImpl>();
  l->device = impl_of(*this);
  l->label = desc.label;
  l->push_constants = desc.push_constant_ranges;
  // A failed creation still returns a handle to an object, marked invalid, and sends the message
  // to the device. Only an empty device handle gives an empty result.
  auto fail = [&](std::string msg) {
    l->invalid = true;
    d.validation("Pipeline layout " + quoted(desc.label) + ": " + msg);
    return wrap<PipelineLayout>(l);
  };
  // Must come before the handles are collected, because a Vulkan set layout may be used only with
  // the device that created it.
  if (auto other = foreign(d, std::span(desc.bind_group_layouts))) return fail(*other);
  if (auto r = validation::pipeline_layout(desc, d.features, d.limits); r.is_err()) return fail(r.error().message);
  std::vector<VkDescriptorSetLayout> sets;
  for (auto& bgl : desc.bind_group_layouts) {
    // The position in groups is the group index, both for the Vulkan set number and for later
    // lookups. Keeping the bind group layouts here lets check_layout read their entries and
    // get_bind_group_layout hand them out.
    l->groups.push_back(impl_of(bgl));
    sets.push_back(impl_of(bgl)->layout);
  }
  std::vector<VkPushConstantRange> ranges;
  // Ranges come as start and end, while Vulkan wants offset and size: start 16 and end 64 become
  // offset 16 and size 48.
  for (auto& r : desc.push_constant_ranges) ranges.push_back({vk_stages(r.stages), r.start, r.end - r.start});
  VkPipelineLayoutCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  // Either list may be empty. Vulkan ignores the array pointer when its count is 0, so data() of
  // an empty vector does no harm.
  ci.setLayoutCount = static_cast<uint32_t>(sets.size());
  ci.pSetLayouts = sets.data();
  ci.pushConstantRangeCount = static_cast<uint32_t>(ranges.size());
  ci.pPushConstantRanges = ranges.data();
  if (vkCreatePipelineLayout(d.dev, &ci, nullptr, &l->layout) != VK_SUCCESS) {
    // The output handle cannot be relied on after a failure. Clearing it makes the destructor skip
    // it.
    l->layout = VK_NULL_HANDLE;
    return fail("creation failed");
  }
  return wrap<PipelineLayout>(l);
}

// ---------------------------------------------------------------- shader modules

ShaderModule Device::create_shader_module(const ShaderModuleDescriptor& desc) const {
  if (!impl_of(*this)) return {};  // an empty handle has no device
  auto& d = *impl_of(*this);
  auto m = std::make_shared<ShaderModuleImpl>();
  m->device = impl_of(*this);
  m->label = desc.label;
  // The emptiness test goes first so that word 0 exists when it is read. Code in the opposite byte
  // order reads as 0x03022307 and is refused as well.
  if (desc.spirv.empty() || desc.spirv[0] != 0x07230203u) {
    m->invalid = true;
    d.validation("Shader module " + quoted(desc.label) + ": the code is not SPIR-V (bad magic number)");
    return wrap<ShaderModule>(m);
  }
  VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  // Vulkan counts the code in bytes while the vector holds 32-bit words: 300 words give 1200.
  ci.codeSize = desc.spirv.size() * 4;
  ci.pCode = desc.spirv.data();
  if (vkCreateShaderModule(d.dev, &ci, nullptr, &m->module) != VK_SUCCESS) {
    m->module = VK_NULL_HANDLE;
    m->invalid = true;
    d.validation("Shader module " + quoted(desc.label) + ": the driver refused the SPIR-V");
  }
  return wrap<ShaderModule>(m);
}

namespace {

// The cached translation of one entry point, translating it on a miss. Requires the module's
// ir_mutex.
Result<VkShaderModule> translated_locked(DeviceImpl& d, ShaderModuleImpl& m, const InstalledFrontEnd& fe,
                                         ShaderStage stage, std::string_view entry,
                                         const IrTranslationOptions& options) {
  // A hit needs generation, stage, entry point and options all to match, so two pipelines that
  // differ only in their constants get separate translations. The module is not part of the key
  // because the list belongs to it.
  for (const auto& t : m.translations)
    if (t.generation == fe.generation && t.stage == stage && t.entry_point == entry && t.options == options)
      return t.module;
  if (!fe.front_end.translate) return validation::invalid("no shader translator is installed for IR modules");
  // Counted before the call, so failed attempts count too. Failures are not cached: the next
  // pipeline that asks for this entry point tries again.
  ++m.translation_count;
  auto r = fe.front_end.translate(m.ir.get(), stage, entry, options);
  if (r.is_err()) return validation::invalid("shader translation failed: " + r.error().message);
  auto& words = r.value();
  VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  ci.codeSize = words.size() * 4;
  ci.pCode = words.data();
  VkShaderModule vk = VK_NULL_HANDLE;
  if (vkCreateShaderModule(d.dev, &ci, nullptr, &vk) != VK_SUCCESS)
    return validation::invalid("the driver refused the translated SPIR-V");
  d.set_name(VK_OBJECT_TYPE_SHADER_MODULE, reinterpret_cast<uint64_t>(vk), m.label);
  // From here on the list owns the handle, and callers must not destroy the one they are given.
  // The entry name is copied because the view may point into a caller's descriptor. Growth of the
  // vector moves only the records, so handles returned earlier remain usable.
  m.translations.push_back({stage, std::string(entry), options, fe.generation, vk});
  return vk;
}

const char* stage_name(ShaderStage s) {
  return s == ShaderStage::Vertex ? "vertex" : s == ShaderStage::Fragment ? "fragment" : "compute";
}

}  // namespace

// Takes shared ownership of the IR because translations can happen long after this call. If the
// front end has a validate callback, its non-overridable entry points are translated now, so their
// errors show up here; without one, the first pipeline to use an entry point reports them.
ShaderModule Device::create_shader_module_ir(std::string label, std::shared_ptr<const void> module) const {
  if (!impl_of(*this)) return {};  // an empty handle has no device
  auto& d = *impl_of(*this);
  auto m = std::make_shared<ShaderModuleImpl>();
  m->device = impl_of(*this);
  m->label = std::move(label);
  m->ir = std::move(module);
  auto fail = [&](std::string msg) {
    m->invalid = true;
    d.validation("Shader module " + quoted(m->label) + ": " + msg);
    return wrap<ShaderModule>(m);
  };
  if (!m->ir) return fail("no IR module given");
  auto fe = installed_front_end();
  if (!fe.front_end.validate) return wrap<ShaderModule>(m);  // translated when a pipeline needs it
  auto entries = fe.front_end.validate(m->ir.get());
  if (entries.is_err()) return fail(entries.error().message);
  // Nothing else can reach the new module yet, so the lock is uncontended; it is taken because
  // translated_locked requires it.
  std::lock_guard lk(m->ir_mutex);
  for (const auto& e : entries.value()) {
    if (e.overridable) continue;  // its pipelines' constants decide what it is
    // Translated with default options. A later pipeline whose options equal the defaults finds
    // this entry in the cache, while one with constants triggers its own translation.
    auto r = translated_locked(d, *m, fe, e.stage, e.name, {});
    // The first failing entry point makes the whole module invalid. Translations made before it
    // stay in the list and are released with the module.
    if (r.is_err())
      return fail(std::string(stage_name(e.stage)) + " entry point `" + e.name + "`: " + r.error().message);
  }
  return wrap<ShaderModule>(m);
}

namespace {

// The Vulkan module for one stage: the SPIR-V module's own, or the cached translation of the
// IR module's entry point (owned by the module).
Result<VkShaderModule> stage_module(DeviceImpl& d, const ShaderModule& sm, ShaderStage stage, const std::string& entry,
                                    const IrTranslationOptions& options) {
  if (!sm.valid()) return validation::invalid("the shader module is invalid");
  auto& m = *impl_of(sm);
  // A Vulkan handle on the module itself means it was created from SPIR-V. Constants are refused
  // there because they take effect only through the IR translator; no Vulkan specialization data
  // is passed anywhere below.
  if (m.module) {
    if (!options.constants.empty()) return validation::invalid("pipeline constants need an IR shader module");
    return m.module;
  }
  // Taken before the module's lock, so the global mutex and ir_mutex are never held together on
  // this path.
  auto fe = installed_front_end();
  // Held during the translation as well. If two threads ask for the same entry point, the second
  // waits and then finds the first one's result instead of repeating the work.
  std::lock_guard lk(m.ir_mutex);
  return translated_locked(d, m, fe, stage, entry, options);
}

}  // namespace

// ---------------------------------------------------------------- derived layouts

namespace {

// Compares only the fields that belong to the binding's kind. Visibility is left out on purpose,
// since derive_layout merges it, and so is the binding number, which is already the map key. A
// buffer with a min_binding_size of 16 in one stage and 64 in the other counts as different.
bool same_binding(const BindGroupLayoutEntry& a, const BindGroupLayoutEntry& b) {
  if (a.kind != b.kind || a.count != b.count) return false;
  switch (a.kind) {
    case BindingKind::Buffer:
      return a.buffer.type == b.buffer.type && a.buffer.has_dynamic_offset == b.buffer.has_dynamic_offset &&
             a.buffer.min_binding_size == b.buffer.min_binding_size;
    case BindingKind::Sampler: return a.sampler.type == b.sampler.type;
    case BindingKind::Texture:
      return a.texture.sample_type == b.texture.sample_type && a.texture.view_dimension == b.texture.view_dimension &&
             a.texture.multisampled == b.texture.multisampled;
    case BindingKind::StorageTexture:
      return a.storage_texture.access == b.storage_texture.access &&
             a.storage_texture.format == b.storage_texture.format &&
             a.storage_texture.view_dimension == b.storage_texture.view_dimension;
  }
  return false;
}

// Borrowed pointers into the caller's descriptor, good only for the length of the call. For an
// absent fragment stage, module and entry_point are null: check_layout skips such an element, but
// derive_layout dereferences it and must be given present stages only.
struct StageUse {
  const ShaderModule* module;
  ShaderStage stage;
  const std::string* entry_point;
};

// The layout of the resources the stages use; bindings two stages share must agree.
Result<PipelineLayout> derive_layout(const Device& device, const std::string& label,
                                     std::initializer_list<StageUse> stages) {
  auto fe = installed_front_end();
  // Group index, then binding number. The maps are ordered, so entries come out in ascending
  // binding order and the last key is the highest group in use.
  std::map<uint32_t, std::map<uint32_t, BindGroupLayoutEntry>> groups;
  for (const StageUse& use : stages) {
    if (!use.module->valid()) return validation::invalid("the shader module is invalid");
    const auto& m = *impl_of(*use.module);
    // A module created from SPIR-V has no IR to inspect, so its pipelines need an explicit layout.
    // The same holds for IR modules while the installed front end has no bindings callback.
    if (!m.ir || !fe.front_end.bindings) {
      return validation::invalid("a pipeline without a layout needs IR shader modules to derive it from");
    }
    auto found = fe.front_end.bindings(m.ir.get(), use.stage, *use.entry_point);
    if (found.is_err()) return quorvel_utils::Err(std::move(found.error()));
    for (const IrBinding& b : found.value()) {
      // The first stage to declare a binding inserts it as it stands; a later stage finds that
      // entry and must agree with it.
      auto [at, added] = groups[b.group].try_emplace(b.entry.binding, b.entry);
      if (added) continue;
      if (!same_binding(at->second, b.entry)) {
        return validation::invalid("binding " + std::to_string(b.entry.binding) + " of group " +
                                   std::to_string(b.group) + " is declared differently by the pipeline's stages");
      }
      // A uniform buffer at group 0, binding 1 used by both stages ends up as one entry visible to
      // vertex and fragment.
      at->second.visibility = at->second.visibility | b.entry.visibility;
    }
  }
  PipelineLayoutDescriptor desc;
  desc.label = label + " (derived)";
  // Vulkan identifies sets by position, so gaps must be filled: if the stages use groups 0 and 2,
  // count is 3 and group 1 gets a layout with no entries. The empty test matters because rbegin()
  // of an empty map must not be dereferenced.
  const uint32_t count = groups.empty() ? 0 : groups.rbegin()->first + 1;
  for (uint32_t g = 0; g < count; ++g) {
    BindGroupLayoutDescriptor bgl;
    bgl.label = desc.label;
    if (auto at = groups.find(g); at != groups.end()) {
      for (auto& [binding, entry] : at->second) bgl.entries.push_back(entry);
    }
    // Goes through the public creation path, so derived groups meet the same checks as those a
    // caller makes. The test after it ties a failure to its group number.
    BindGroupLayout layout = device.create_bind_group_layout(bgl);
    if (!layout.valid() || impl_of(layout)->invalid) {
      return validation::invalid("the derived bind group layout of group " + std::to_string(g) + " is invalid");
    }
    desc.bind_group_layouts.push_back(std::move(layout));
  }
  // The result is returned as it comes, even if creation marked it invalid; both pipeline
  // functions test layout.valid() afterwards.
  return device.create_pipeline_layout(desc);
}

const char* stage_word(ShaderStage s) {
  return s == ShaderStage::Vertex ? "vertex" : s == ShaderStage::Fragment ? "fragment" : "compute";
}

// The resources an IR entry point uses must be in the given layout, of the same kind and
// visible to its stage; a driver may crash on a pipeline that lacks them. Gives the buffers the
// stages need a least size of that the layout leaves to the draw or dispatch (the larger need
// where two stages share one).
Result<std::vector<MinBufferSize>> check_layout(const PipelineLayoutImpl& layout,
                                                std::initializer_list<StageUse> stages) {
  std::vector<MinBufferSize> min_sizes;
  auto fe = installed_front_end();
  // Without a bindings callback the stages' resources are unknown, so the layout goes unchecked
  // and no sizes are recorded. SPIR-V modules are passed over below for the same reason.
  if (!fe.front_end.bindings) return min_sizes;
  for (const StageUse& use : stages) {
    // Covers an absent fragment stage, whose module pointer is null, and invalid modules, which
    // stage_module refuses later with its own message.
    if (!use.module || !use.module->valid()) continue;
    const auto& m = *impl_of(*use.module);
    if (!m.ir) continue;
    auto found = fe.front_end.bindings(m.ir.get(), use.stage, *use.entry_point);
    if (found.is_err()) continue;  // the stage's own translation reports it
    for (const IrBinding& b : found.value()) {
      std::string where = "binding " + std::to_string(b.entry.binding) + " of group " + std::to_string(b.group) +
                          " used by the " + stage_word(use.stage) + " stage";
      const BindGroupLayoutEntry* e = nullptr;
      // A group beyond the layout's end leaves e null and is reported as missing, the same as an
      // absent binding.
      if (b.group < layout.groups.size()) {
        for (const auto& x : layout.groups[b.group]->entries) {
          if (x.binding == b.entry.binding) e = &x;
        }
      }
      if (!e) return validation::invalid(where + " is missing from the pipeline layout");
      // Buffers are compared only as uniform or not uniform, so other buffer types that differ
      // from each other still pass. Details of textures and samplers are not compared here either,
      // only the kind.
      const bool uniform_a = e->kind == BindingKind::Buffer && e->buffer.type == BufferBindingType::Uniform;
      const bool uniform_b = b.entry.kind == BindingKind::Buffer && b.entry.buffer.type == BufferBindingType::Uniform;
      if (e->kind != b.entry.kind || uniform_a != uniform_b) {
        return validation::invalid(where + " has another kind in the pipeline layout");
      }
      // One common stage is enough. An entry visible only to the fragment stage shares no bit with
      // a vertex use, and the pipeline is refused.
      if ((e->visibility & b.entry.visibility) == ShaderStages{}) {
        return validation::invalid(where + " is not visible to that stage in the pipeline layout");
      }
      // Only buffers go on the list, and only when the shader states a least size and the layout's
      // own min_binding_size is 0.
      if (b.min_size == 0 || e->kind != BindingKind::Buffer || e->buffer.min_binding_size) continue;
      // Keeps one record for each group and binding. If the vertex stage needs 64 bytes of a
      // buffer and the fragment stage 80, the record ends at 80, whichever stage comes first.
      auto at = std::find_if(min_sizes.begin(), min_sizes.end(), [&](const MinBufferSize& m) {
        return m.group == b.group && m.binding == b.entry.binding;
      });
      if (at == min_sizes.end())
        min_sizes.push_back({b.group, b.entry.binding, b.min_size});
      else
        at->size = std::max(at->size, b.min_size);
    }
  }
  return min_sizes;
}

// Gives an empty handle for an index past the end and for a pipeline that failed before it had a
// layout. Otherwise the handle refers to the layout's own group object, which is how a caller
// obtains the groups of a derived layout.
BindGroupLayout group_of(const std::shared_ptr<PipelineLayoutImpl>& layout, uint32_t index) {
  if (!layout || index >= layout->groups.size()) return {};
  return wrap<BindGroupLayout>(layout->groups[index]);
}

}  // namespace

BindGroupLayout RenderPipeline::get_bind_group_layout(uint32_t index) const {
  if (!impl_of(*this)) return {};
  return group_of(impl_of(*this)->layout, index);
}
BindGroupLayout ComputePipeline::get_bind_group_layout(uint32_t index) const {
  if (!impl_of(*this)) return {};
  return group_of(impl_of(*this)->layout, index);
}

// ---------------------------------------------------------------- render pipelines

RenderPipeline Device::create_render_pipeline(const RenderPipelineDescriptor& desc) const {
  if (!impl_of(*this)) return {};  // an empty handle has no device
  auto& d = *impl_of(*this);
  const auto& a = *d.adapter;
  auto p = std::make_shared<RenderPipelineImpl>();
  p->device = impl_of(*this);
  p->label = desc.label;
  // For errors in the descriptor. A refusal by the driver at the end of this function is reported
  // as an internal error instead.
  auto fail = [&](std::string msg) {
    p->invalid = true;
    d.validation("Render pipeline " + quoted(desc.label) + ": " + msg);
    return wrap<RenderPipeline>(p);
  };
  // Before a layout is derived: translations are kept in their module, for its own device.
  if (auto other = foreign(d, desc.layout, desc.vertex.module, desc.fragment ? desc.fragment->module : ShaderModule{}))
    return fail(*other);
  PipelineLayout layout = desc.layout;
  if (!impl_of(layout)) {
    // The named list keeps its elements alive until the end of this block. Without a fragment
    // stage only its first element is passed on, because derive_layout dereferences each module
    // pointer it gets.
    std::initializer_list<StageUse> with_fragment = {
        {&desc.vertex.module, ShaderStage::Vertex, &desc.vertex.entry_point},
        {desc.fragment ? &desc.fragment->module : nullptr, ShaderStage::Fragment,
         desc.fragment ? &desc.fragment->entry_point : nullptr}};
    auto derived = desc.fragment ? derive_layout(*this, desc.label, with_fragment)
                                 : derive_layout(*this, desc.label, {*with_fragment.begin()});
    if (derived.is_err()) return fail(derived.error().message);
    layout = std::move(derived.value());
  }
  p->layout = impl_of(layout);
  // Has to precede check_layout, which dereferences the layout.
  if (!layout.valid()) return fail("the pipeline layout is missing or invalid");
  auto min_sizes = check_layout(*p->layout, {{&desc.vertex.module, ShaderStage::Vertex, &desc.vertex.entry_point},
                                             {desc.fragment ? &desc.fragment->module : nullptr, ShaderStage::Fragment,
                                              desc.fragment ? &desc.fragment->entry_point : nullptr}});
  if (min_sizes.is_err()) return fail(min_sizes.error().message);
  p->min_sizes = std::move(min_sizes.value());
  if (auto r = validation::render_pipeline(desc, d.caps()); r.is_err()) return fail(r.error().message);

  // Vertex input.
  std::vector<VkVertexInputBindingDescription> vbind;
  std::vector<VkVertexInputAttributeDescription> vattr;
  for (uint32_t i = 0; i < desc.vertex.buffers.size(); ++i) {
    const auto& vb = desc.vertex.buffers[i];
    // The number of bytes from the start of one element that its attributes reach. A Float32x3 at
    // offset 0 and a Unorm8x4 at offset 12 give max(12, 16) = 16, even with a stride of 32. A
    // buffer without attributes has extent 0.
    uint64_t extent = 0;
    for (auto& at2 : vb.attributes) {
      extent = std::max(extent, at2.offset + vertex_format_size(at2.format));
      // The buffer's index doubles as the Vulkan binding number, and must equal the one in its
      // binding description below.
      vattr.push_back({at2.shader_location, i, vk_vertex_format(at2.format), static_cast<uint32_t>(at2.offset)});
    }
    // Pushed once per buffer, attributes or not, so vertex_extent[i] always belongs to
    // vertex_buffers[i].
    p->vertex_extent.push_back(extent);
    vbind.push_back(
        {i, static_cast<uint32_t>(vb.array_stride),
         vb.step_mode == VertexStepMode::Instance ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX});
  }
  p->vertex_buffers = desc.vertex.buffers;
  VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  vi.vertexBindingDescriptionCount = static_cast<uint32_t>(vbind.size());
  vi.pVertexBindingDescriptions = vbind.data();
  vi.vertexAttributeDescriptionCount = static_cast<uint32_t>(vattr.size());
  vi.pVertexAttributeDescriptions = vattr.data();

  // Primitive state.
  const auto& prim = desc.primitive;
  bool strip = prim.topology == PrimitiveTopology::LineStrip || prim.topology == PrimitiveTopology::TriangleStrip;
  p->strip_index_format = prim.strip_index_format;
  VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  // Indexed by the enum's numeric value, so the order here must follow the declaration of
  // PrimitiveTopology. Reordering either one would select the wrong topology without any error.
  static const VkPrimitiveTopology topo[] = {VK_PRIMITIVE_TOPOLOGY_POINT_LIST, VK_PRIMITIVE_TOPOLOGY_LINE_LIST,
                                             VK_PRIMITIVE_TOPOLOGY_LINE_STRIP, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
                                             VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP};
  ia.topology = topo[static_cast<int>(prim.topology)];
  ia.primitiveRestartEnable = strip ? VK_TRUE : VK_FALSE;  // WebGPU always restarts strips
  VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  // Enabling depth clamp in Vulkan also turns off clipping against the near and far planes, which
  // is the effect unclipped_depth asks for.
  rs.depthClampEnable = prim.unclipped_depth ? VK_TRUE : VK_FALSE;
  rs.polygonMode = prim.polygon_mode == PolygonMode::Fill   ? VK_POLYGON_MODE_FILL
                   : prim.polygon_mode == PolygonMode::Line ? VK_POLYGON_MODE_LINE
                                                            : VK_POLYGON_MODE_POINT;
  rs.cullMode = !prim.cull_mode                  ? VK_CULL_MODE_NONE
                : *prim.cull_mode == Face::Front ? VK_CULL_MODE_FRONT_BIT
                                                 : VK_CULL_MODE_BACK_BIT;
  // Viewports are flipped (clip space y up, as in WebGPU), which keeps the winding as named.
  rs.frontFace = prim.front_face == FrontFace::Ccw ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
  // Any other width would need the wideLines device feature.
  rs.lineWidth = 1.0f;

  // Depth-stencil.
  VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  // Dynamic rendering names the depth and stencil formats separately. A combined format sets both
  // to the same value; a depth-only format leaves the stencil one undefined.
  VkFormat depth_vk = VK_FORMAT_UNDEFINED, stencil_vk = VK_FORMAT_UNDEFINED;
  if (desc.depth_stencil) {
    const auto& dss = *desc.depth_stencil;
    const auto& finfo = format_info(dss.format);
    p->depth_format = dss.format;
    VkFormat vf = vk_format(a, dss.format);
    VkImageAspectFlags asp = vk_full_aspects(vf);
    // The aspects come from the Vulkan format actually chosen, while the tests below go by the
    // requested format. Should the chosen format carry a stencil aspect the requested one lacks,
    // the attachment is declared but the stencil test stays off.
    if (asp & VK_IMAGE_ASPECT_DEPTH_BIT) depth_vk = vf;
    if (asp & VK_IMAGE_ASPECT_STENCIL_BIT) stencil_vk = vf;
    // On for any format with depth, even when the comparison is Always, because Vulkan writes no
    // depth while the depth test is disabled.
    ds.depthTestEnable = finfo.has_depth ? VK_TRUE : VK_FALSE;
    ds.depthWriteEnable = dss.depth_write_enabled ? VK_TRUE : VK_FALSE;
    ds.depthCompareOp = vk_compare(dss.depth_compare);
    // The test is needed if either face can reject a fragment or change the stencil. With Always
    // and Keep throughout it would do nothing, so it stays off; Always with a pass_op of Replace
    // turns it on.
    bool stencil_used =
        finfo.has_stencil &&
        (dss.stencil.front.compare != CompareFunction::Always || dss.stencil.back.compare != CompareFunction::Always ||
         stencil_face_writes(dss.stencil.front) || stencil_face_writes(dss.stencil.back));
    ds.stencilTestEnable = stencil_used ? VK_TRUE : VK_FALSE;
    ds.front = vk_stencil_face(dss.stencil.front, dss.stencil);
    ds.back = vk_stencil_face(dss.stencil.back, dss.stencil);
    p->writes_depth = dss.depth_write_enabled;
    // Stricter than stencil_used: a pipeline that only compares, or whose write mask is 0, uses
    // the stencil without writing it.
    p->writes_stencil = stencil_used && dss.stencil.write_mask != 0 &&
                        (stencil_face_writes(dss.stencil.front) || stencil_face_writes(dss.stencil.back));
    // A clamp by itself does not enable the bias, since with both other terms at 0 there is no
    // offset to limit.
    if (dss.bias.constant != 0 || dss.bias.slope_scale != 0.0f) {
      rs.depthBiasEnable = VK_TRUE;
      rs.depthBiasConstantFactor = static_cast<float>(dss.bias.constant);
      rs.depthBiasSlopeFactor = dss.bias.slope_scale;
      // A nonzero clamp requires the depthBiasClamp feature. Where it is absent the bias is
      // applied unclamped, which is what 0 means to Vulkan.
      rs.depthBiasClamp = a.core.depthBiasClamp ? dss.bias.clamp : 0.0f;
    }
  }

  // Multisampling.
  const auto& ms = desc.multisample;
  p->sample_count = ms.count;
  // Vulkan reads one 32-bit mask word for up to 32 samples, so only the low 32 bits are used. The
  // create info stores a pointer to this local, which must live until the pipeline is built.
  VkSampleMask mask = static_cast<VkSampleMask>(ms.mask & 0xFFFFFFFFu);
  VkPipelineMultisampleStateCreateInfo mss{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  // The cast works because each Vulkan sample count bit has the count as its value: 4 samples is
  // 0x4.
  mss.rasterizationSamples = static_cast<VkSampleCountFlagBits>(ms.count);
  mss.pSampleMask = &mask;
  mss.alphaToCoverageEnable = ms.alpha_to_coverage_enabled ? VK_TRUE : VK_FALSE;

  // Colour targets.
  std::vector<VkFormat> color_vk;
  std::vector<VkPipelineColorBlendAttachmentState> blends;
  if (desc.fragment) {
    for (size_t i = 0; i < desc.fragment->targets.size(); ++i) {
      const auto& t = desc.fragment->targets[i];
      VkPipelineColorBlendAttachmentState b{};
      // An empty target still takes its slot, so those after it keep their shader locations: with
      // targets at 0 and 2 and none at 1, the last stays at location 2. Its blend state is all
      // zero and therefore writes nothing.
      if (!t) {
        p->color_formats.push_back(std::nullopt);
        color_vk.push_back(VK_FORMAT_UNDEFINED);
        blends.push_back(b);
        continue;
      }
      p->color_formats.push_back(t->format);
      color_vk.push_back(vk_format(a, t->format));
      if (t->blend) {
        b.blendEnable = VK_TRUE;
        b.srcColorBlendFactor = vk_blend(t->blend->color.src_factor);
        b.dstColorBlendFactor = vk_blend(t->blend->color.dst_factor);
        b.colorBlendOp = vk_blend_op(t->blend->color.operation);
        b.srcAlphaBlendFactor = vk_blend(t->blend->alpha.src_factor);
        b.dstAlphaBlendFactor = vk_blend(t->blend->alpha.dst_factor);
        b.alphaBlendOp = vk_blend_op(t->blend->alpha.operation);
      }
      b.colorWriteMask = bits(t->write_mask);  // same bit order as Vulkan
      blends.push_back(b);
    }
  }
  // Passes begin with their trailing empty attachments left out, and Vulkan wants the counts equal.
  while (!color_vk.empty() && color_vk.back() == VK_FORMAT_UNDEFINED) {
    color_vk.pop_back();
    blends.pop_back();
  }
  VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  cb.attachmentCount = static_cast<uint32_t>(blends.size());
  cb.pAttachments = blends.data();

  // Stages.
  std::vector<VkPipelineShaderStageCreateInfo> stages;
  // May run a translation, so it comes after the descriptor checks; a descriptor they refuse costs
  // no translation here.
  auto vmod = stage_module(d, desc.vertex.module, ShaderStage::Vertex, desc.vertex.entry_point, desc.vertex.options);
  if (vmod.is_err()) return fail("vertex stage: " + vmod.error().message);
  // The entry name is borrowed from the descriptor, which outlives the create call. The last
  // member, the specialization data, is null because constants already went into the translation
  // through the options.
  stages.push_back({VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT,
                    vmod.value(), desc.vertex.entry_point.c_str(), nullptr});
  if (desc.fragment) {
    auto fmod = stage_module(d, desc.fragment->module, ShaderStage::Fragment, desc.fragment->entry_point,
                             desc.fragment->options);
    if (fmod.is_err()) return fail("fragment stage: " + fmod.error().message);
    stages.push_back({VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT,
                      fmod.value(), desc.fragment->entry_point.c_str(), nullptr});
  }

  // Only the counts are given. The viewport and scissor values are dynamic, so Vulkan ignores
  // their pointers here.
  VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  vp.viewportCount = 1;
  vp.scissorCount = 1;
  // A pipeline carries no values for these four, so they have to be set on the command buffer
  // before a draw that uses them.
  VkDynamicState dyn[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_BLEND_CONSTANTS,
                          VK_DYNAMIC_STATE_STENCIL_REFERENCE};
  VkPipelineDynamicStateCreateInfo dy{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  // Must match the number of entries in dyn.
  dy.dynamicStateCount = 4;
  dy.pDynamicStates = dyn;

  // Chained into the create info in place of a render pass object. The formats have to agree with
  // the attachments of the pass the pipeline is used in, including the trimmed count of colour
  // attachments.
  VkPipelineRenderingCreateInfo ri{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  ri.colorAttachmentCount = static_cast<uint32_t>(color_vk.size());
  ri.pColorAttachmentFormats = color_vk.data();
  ri.depthAttachmentFormat = depth_vk;
  ri.stencilAttachmentFormat = stencil_vk;

  VkGraphicsPipelineCreateInfo ci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO, &ri};
  ci.stageCount = static_cast<uint32_t>(stages.size());
  ci.pStages = stages.data();
  ci.pVertexInputState = &vi;
  ci.pInputAssemblyState = &ia;
  ci.pViewportState = &vp;
  ci.pRasterizationState = &rs;
  ci.pMultisampleState = &mss;
  // May be null because without depth-stencil state both attachment formats above stay undefined.
  ci.pDepthStencilState = desc.depth_stencil ? &ds : nullptr;
  ci.pColorBlendState = &cb;
  ci.pDynamicState = &dy;
  ci.layout = p->layout->layout;
  VkResult r = vkCreateGraphicsPipelines(d.dev, d.cache, 1, &ci, nullptr, &p->pipeline);
  // The descriptor has passed the checks above by now, so this is filed as an internal error and
  // carries the driver's result code. The object is still returned, marked invalid.
  if (r != VK_SUCCESS) {
    p->pipeline = VK_NULL_HANDLE;
    p->invalid = true;
    d.report(ErrorFilter::Internal,
             "Render pipeline " + quoted(desc.label) + ": the driver failed to build it (" + vk_result_name(r) + ")");
    return wrap<RenderPipeline>(p);
  }
  d.set_name(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<uint64_t>(p->pipeline), desc.label);
  return wrap<RenderPipeline>(p);
}

// Takes the same path as a render pipeline: settle the layout, check the shader's resources
// against it, fetch the module, then build. The compute-specific step is the workgroup check just
// before the build.
ComputePipeline Device::create_compute_pipeline(const ComputePipelineDescriptor& desc) const {
  if (!impl_of(*this)) return {};  // an empty handle has no device
  auto& d = *impl_of(*this);
  auto p = std::make_shared<ComputePipelineImpl>();
  p->device = impl_of(*this);
  p->label = desc.label;
  auto fail = [&](std::string msg) {
    p->invalid = true;
    d.validation("Compute pipeline " + quoted(desc.label) + ": " + msg);
    return wrap<ComputePipeline>(p);
  };
  if (auto other = foreign(d, desc.layout, desc.compute.module)) return fail(*other);
  PipelineLayout layout = desc.layout;
  if (!impl_of(layout)) {
    auto derived =
        derive_layout(*this, desc.label, {{&desc.compute.module, ShaderStage::Compute, &desc.compute.entry_point}});
    if (derived.is_err()) return fail(derived.error().message);
    layout = std::move(derived.value());
  }
  p->layout = impl_of(layout);
  if (!layout.valid()) return fail("the pipeline layout is missing or invalid");
  auto min_sizes = check_layout(*p->layout, {{&desc.compute.module, ShaderStage::Compute, &desc.compute.entry_point}});
  if (min_sizes.is_err()) return fail(min_sizes.error().message);
  p->min_sizes = std::move(min_sizes.value());
  // Also refuses an invalid module, so the lines below can dereference the module's
  // implementation.
  auto mod = stage_module(d, desc.compute.module, ShaderStage::Compute, desc.compute.entry_point, desc.compute.options);
  if (mod.is_err()) return fail(mod.error().message);
  // The driver may take minutes, or all memory, compiling what the limits refuse.
  if (const auto& ir = impl_of(desc.compute.module)->ir) {
    auto fe = installed_front_end();
    if (fe.front_end.workgroup) {
      // Asked with the pipeline's own options, because constants can decide the workgroup size.
      // SPIR-V modules have no IR and skip this, as does a front end without a workgroup callback.
      auto w = fe.front_end.workgroup(ir.get(), desc.compute.entry_point, desc.compute.options);
      if (w.is_err()) return fail(w.error().message);
      if (auto r = validation::compute_workgroup(w.value(), d.limits); r.is_err()) return fail(r.error().message);
    }
  }
  VkComputePipelineCreateInfo ci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  // A compute pipeline has exactly one stage, stored inside the create info rather than in an
  // array. As in render pipelines, the entry name is borrowed and no specialization data is given.
  ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
              nullptr,
              0,
              VK_SHADER_STAGE_COMPUTE_BIT,
              mod.value(),
              desc.compute.entry_point.c_str(),
              nullptr};
  ci.layout = p->layout->layout;
  VkResult r = vkCreateComputePipelines(d.dev, d.cache, 1, &ci, nullptr, &p->pipeline);
  if (r != VK_SUCCESS) {
    p->pipeline = VK_NULL_HANDLE;
    p->invalid = true;
    d.report(ErrorFilter::Internal,
             "Compute pipeline " + quoted(desc.label) + ": the driver failed to build it (" + vk_result_name(r) + ")");
  }
  return wrap<ComputePipeline>(p);
}

}  // namespace gpu
