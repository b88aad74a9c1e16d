#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <stop_token>

#include "TarnwellCore/Support/Clock.h"
#include "TarnwellCore/Support/Task.h"
#include "TarnwellCore/Watch/WatchEngine.h"

namespace tarnwell {

// Keeps the watch engine's watches and added pull requests current: one pass fetches every forge host's
// viewer and activity, with the engine unlocked, then turns what changed into numbered events in one
// locked step that saves before it announces. Passes repeat on a task of their own, the interval measured
// from the end of one pass to the start of the next.
//
// The loop holds the engine weakly: the engine's owner decides how long it lives.
class WatchPoller {
  public:
    // `minimumInterval` is the shortest pause between passes, whatever `start` is given.
    WatchPoller(std::weak_ptr<WatchEngine> engine, std::shared_ptr<Clock> clock,
                std::chrono::steady_clock::duration minimumInterval = std::chrono::seconds(1));
    ~WatchPoller();

    WatchPoller(const WatchPoller&) = delete;
    WatchPoller& operator=(const WatchPoller&) = delete;

    // Starts the loop unless one runs; a second start keeps the first interval.
    void start(std::chrono::steady_clock::duration interval);
    // Stops the loop and waits for it: a running tool is killed, the pass finishes with what it has, and no
    // further pass starts. A later `start` begins a fresh loop.
    void stop();
    bool isPolling() const;

    // One pass. Never throws: forge failures leave their hosts for the next pass, and a failed save of
    // "watches.json" drops the pass so the same events are found again. `stop` reaches the forge tools.
    void pollOnce(std::stop_token stop = {});

  private:
    void runLoop(std::chrono::steady_clock::duration interval, std::stop_token stop);

    const std::weak_ptr<WatchEngine> engine_;
    const std::shared_ptr<Clock> clock_;
    const std::chrono::steady_clock::duration minimumInterval_;

    mutable std::mutex mutex_;
    Task loop_;
};

}  // namespace tarnwell
