#include "TarnwellCore/Commands/CommandOutputPump.h"

#include <utility>

namespace tarnwell {

CommandOutputPump::CommandOutputPump(std::shared_ptr<LaunchedCommand> process,
                                     std::shared_ptr<CommandLogWriter> writer, std::function<void()> written)
    : output_(process->output()),
      written_(std::move(written)),
      process_(std::move(process)),
      writer_(std::move(writer)) {}

std::shared_ptr<LaunchedCommand> CommandOutputPump::serve() {
    std::shared_ptr<LaunchedCommand> process;
    std::shared_ptr<CommandLogWriter> writer;
    {
        std::lock_guard lock(mutex_);
        process = process_;
        writer = writer_;
    }
    if (writer) {
        // Read before draining: a channel seen closed holds nothing more than what the drain takes.
        const bool ended = output_->isClosed();
        // Keeps draining past the limit, so a chatty command never blocks on a full pipe.
        while (true) {
            {
                std::lock_guard lock(mutex_);
                if (stopped_) break;
            }
            auto chunk = output_->tryPop();
            if (!chunk) break;
            writer->write(*chunk);
            written_();
        }
        if (ended) markDone();
    }
    if (!process) return nullptr;
    const bool known = exitKnown(*process);
    std::lock_guard lock(mutex_);
    if (exitSeen_ || !known) return nullptr;
    exitSeen_ = true;
    // The output is read to its end even after the exit, so a descendant that left the group keeps its
    // log and never gets SIGPIPE; after that nothing here needs the command.
    if (done_) {
        process_.reset();
        writer_.reset();
    }
    return process;
}

bool CommandOutputPump::exitKnown(LaunchedCommand& process) const {
    std::stop_source asked;
    asked.request_stop();
    try {
        return process.waitForExit(asked.get_token()).has_value();
    } catch (...) {
        return true;  // a lost exit is known too; reporting it is the waiter's job
    }
}

void CommandOutputPump::markDone() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
        if (exitSeen_) process_.reset();
        writer_.reset();
    }
    doneChanged_.notify_all();
}

void CommandOutputPump::stop() {
    std::shared_ptr<LaunchedCommand> process;
    std::shared_ptr<CommandLogWriter> writer;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        done_ = true;
        writer = std::move(writer_);
        if (exitSeen_) process = std::move(process_);
    }
    doneChanged_.notify_all();
}

bool CommandOutputPump::waitUntilDone(std::chrono::steady_clock::duration timeout, std::stop_token stop) {
    if (timeout <= std::chrono::steady_clock::duration::zero()) return false;
    std::unique_lock lock(mutex_);
    return doneChanged_.wait_for(lock, stop, timeout, [this] { return done_; });
}

}  // namespace tarnwell
