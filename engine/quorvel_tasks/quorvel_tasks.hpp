#pragma once
// The package root: task pools and the process-wide pools.
#include "quorvel_tasks/task_pool.hpp"
#include "quorvel_tasks/usages.hpp"

namespace quorvel_tasks {
using task_pool::available_parallelism;
using task_pool::LocalExecutor;
using task_pool::Scope;
using task_pool::Task;
using task_pool::TaskPool;
using task_pool::TaskPoolBuilder;
using task_pool::ThreadExecutor;
using task_pool::ThreadExecutorTicker;
using usages::AsyncComputeTaskPool;
using usages::ComputeTaskPool;
using usages::IoTaskPool;
using usages::tick_main_thread_task_executors;
}  // namespace quorvel_tasks
