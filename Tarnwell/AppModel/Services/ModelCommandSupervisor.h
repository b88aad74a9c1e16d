#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "TarnwellCore/Commands/CommandStateChange.h"
#include "TarnwellCore/Support/Channel.h"

namespace tarnwell {

class CommandSupervisor;

// What the app model and its views use of the command supervisor. `stop` and `stopAll` block until the
// processes have ended, so the model calls them on worker threads.
class ModelCommandSupervisor {
  public:
    virtual ~ModelCommandSupervisor() = default;

    // The real supervisor behind this one, for the watch handler; none in tests.
    virtual std::shared_ptr<CommandSupervisor> commandSupervisor() const { return nullptr; }

    // A new stream of every state change from now on.
    virtual std::shared_ptr<Channel<CommandStateChange>> stateChanges() = 0;
    virtual void start(const std::string& watchID, const std::string& commandID) = 0;
    virtual void stop(const std::string& watchID, const std::string& commandID) = 0;
    virtual void stopAll() = 0;
    virtual std::string outputTail(const std::string& watchID, const std::string& commandID,
                                   std::int64_t lines) const = 0;
};

}  // namespace tarnwell
