#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "TarnwellCore/Support/Task.h"

namespace tarnwell::mcp {

// Owns short-lived threads that nobody awaits one by one (a launch, a re-subscription, one input line):
// finished ones are joined when the next one starts, the rest when the group is stopped or destroyed.
class TaskGroup {
  public:
    TaskGroup() = default;
    // Stops and joins every task.
    ~TaskGroup();

    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    void start(std::string name, Task::Function function);
    // Asks every task to stop and waits for all of them.
    void stopAll();
    std::size_t size() const;

  private:
    void takeFinished(std::map<std::size_t, Task>& into);

    mutable std::mutex mutex_;
    std::map<std::size_t, Task> tasks_;
    std::size_t nextID_ = 0;
};

}  // namespace tarnwell::mcp
