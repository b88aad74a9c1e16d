#pragma once

#include <chrono>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "Tarnwell/AppModel/Services/ForgeClientMap.h"
#include "TarnwellCore/Model/AddedPullRequest.h"
#include "TarnwellCore/Model/FinishedPullRequest.h"
#include "TarnwellCore/Model/PullRequest.h"
#include "TarnwellCore/Model/Watch.h"
#include "TarnwellCore/Model/WatchChange.h"
#include "TarnwellCore/Model/WatchEvent.h"
#include "TarnwellCore/Support/Channel.h"

namespace tarnwell {

class WatchEngine;

// What the app model and its views use of the watch engine. Every call may block (the engine saves files
// and calls forges), so the model makes them on worker threads; any thread may call.
class ModelWatchEngine {
  public:
    virtual ~ModelWatchEngine() = default;

    // The real engine behind this one, for the watch handler; none in tests.
    virtual std::shared_ptr<WatchEngine> watchEngine() const { return nullptr; }

    virtual std::vector<Watch> watches() = 0;
    virtual std::vector<AddedPullRequest> added() = 0;
    virtual std::vector<FinishedPullRequest> finished() = 0;
    // Adds the pull request at the address and returns it; throws a failure with a readable `what()`.
    virtual PullRequest add(const std::string& url, std::stop_token stop) = 0;
    // Throws when a file cannot be saved.
    virtual void removeAdded(const PRKey& key) = 0;
    virtual void setClients(ForgeClientMap clients) = 0;
    virtual std::vector<WatchEvent> undeliveredEvents(const std::set<std::string>& watchIDs) = 0;
    // The newest `limit` events of the watch, oldest first.
    virtual std::vector<WatchEvent> recentEvents(const std::string& watchID, int limit) = 0;
    // Starts polling on the engine's own thread unless it runs, and returns at once.
    virtual void startPolling(std::chrono::seconds interval) = 0;
    // Ends polling and returns once it has stopped.
    virtual void stopPolling() = 0;
    // A new stream of every change committed from now on.
    virtual std::shared_ptr<Channel<WatchChange>> changes() = 0;
};

}  // namespace tarnwell
