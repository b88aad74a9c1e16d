/*
 * Keeps running tasks in a map under a mutex, and moves them out of it before joining, so that
 * waiting for a thread never holds the lock.
 */
#include "TarnwellMCP/Runtime/TaskGroup.h"

namespace tarnwell::mcp {

TaskGroup::~TaskGroup() {
    stopAll();
}

// The caller holds `mutex_`. Erasing returns the next iterator, which keeps the loop valid.
void TaskGroup::takeFinished(std::map<std::size_t, Task>& into) {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (it->second.isFinished()) {
            into.emplace(it->first, std::move(it->second));
            it = tasks_.erase(it);
        } else {
            ++it;
        }
    }
}

void TaskGroup::start(std::string name, Task::Function function) {
    std::map<std::size_t, Task> finished;
    {
        std::lock_guard lock(mutex_);
        takeFinished(finished);
        tasks_.emplace(nextID_++, Task(std::move(name), std::move(function)));
    }
    // `finished` joins its threads here, outside the lock.
}

void TaskGroup::stopAll() {
    std::map<std::size_t, Task> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(tasks_);
    }
    // All are asked to stop before the first join, so they wind down side by side rather than in
    // turn.
    for (auto& [id, task] : all) task.requestStop();
    for (auto& [id, task] : all) task.join();
}

std::size_t TaskGroup::size() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

}  // namespace tarnwell::mcp
