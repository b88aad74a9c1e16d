#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "TarnwellCore/Commands/CommandLauncher.h"
#include "TarnwellCore/Commands/CommandLogWriter.h"
#include "TarnwellCore/Support/Channel.h"

namespace tarnwell {

// Moves one run's output into its log until end of file, which a descendant that left the group may hold
// off long after the exit, and notices when the run's exit becomes known. Served by one consumer thread
// whenever the launched command says it is ready; never blocks on the command.
class CommandOutputPump {
  public:
    // `written` is called after each chunk reached the log.
    CommandOutputPump(std::shared_ptr<LaunchedCommand> process, std::shared_ptr<CommandLogWriter> writer,
                      std::function<void()> written);

    // The consumer's thread only: writes every chunk that has arrived. Returns the command the first time
    // its exit is known, so the exit can be reported; null otherwise.
    std::shared_ptr<LaunchedCommand> serve();

    // Writes nothing more and closes the log. Once the exit is known it also lets go of the command, which
    // closes the pipe: a descendant still writing then gets an error instead of a log.
    void stop();

    // True once the output has ended or the pump was stopped; false when `timeout` passes or `stop` is
    // requested first, or when `timeout` is not positive.
    bool waitUntilDone(std::chrono::steady_clock::duration timeout, std::stop_token stop);

  private:
    bool exitKnown(LaunchedCommand& process) const;
    void markDone();

    const std::shared_ptr<Channel<std::string>> output_;
    const std::function<void()> written_;

    std::mutex mutex_;
    std::condition_variable_any doneChanged_;
    std::shared_ptr<LaunchedCommand> process_;
    std::shared_ptr<CommandLogWriter> writer_;
    bool stopped_ = false;
    bool done_ = false;
    bool exitSeen_ = false;
};

}  // namespace tarnwell
