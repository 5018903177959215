// Handle<Impl>::valid for the objects whose state lives in internal.hpp.

#include "gpu/internal.hpp"

namespace gpu {
// Explicitly instantiates Handle for each listed object type, which emits the valid() defined in
// internal.hpp. Types with an `invalid` member must also have it unset, while instance, adapter,
// device and command buffer handles only need to be non-empty.
template class Handle<detail::InstanceImpl>;
template class Handle<detail::AdapterImpl>;
template class Handle<detail::DeviceImpl>;
template class Handle<detail::BufferImpl>;
template class Handle<detail::TextureImpl>;
template class Handle<detail::TextureViewImpl>;
template class Handle<detail::SamplerImpl>;
template class Handle<detail::BindGroupLayoutImpl>;
template class Handle<detail::BindGroupImpl>;
template class Handle<detail::PipelineLayoutImpl>;
template class Handle<detail::ShaderModuleImpl>;
template class Handle<detail::RenderPipelineImpl>;
template class Handle<detail::ComputePipelineImpl>;
template class Handle<detail::QuerySetImpl>;
template class Handle<detail::CommandBufferImpl>;
}  // namespace gpu
