#include "layout/detail/engine.hpp"

namespace layout::detail {

LayoutOutput grid_layout(Engine& e, NodeId node, const LayoutInput& in) { return block_layout(e, node, in); }

}  // namespace layout::detail
