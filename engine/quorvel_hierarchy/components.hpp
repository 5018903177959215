#pragma once
#include "quorvel_hierarchy/components/children.hpp"
#include "quorvel_hierarchy/components/parent.hpp"

namespace quorvel_hierarchy::components {
using children::ChildList;
using children::Children;
using parent::Parent;
}  // namespace quorvel_hierarchy::components
