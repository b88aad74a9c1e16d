// The operations through which agents and the user change what the watch engine keeps.

#include <algorithm>
#include <exception>
#include <stop_token>
#include <system_error>

#include "TarnwellCore/Forge/ForgeError.h"
#include "TarnwellCore/Forge/MissingClientError.h"
#include "TarnwellCore/Model/WatchError.h"
#include "TarnwellCore/Support/Error.h"
#include "TarnwellCore/Support/Text.h"
#include "TarnwellCore/Support/WorkerPool.h"
#include "TarnwellCore/Watch/CommentDigests.h"
#include "TarnwellCore/Watch/WatchEngine.h"

namespace tarnwell {
namespace {

struct PullRequestAndLogin {
    PullRequest pullRequest;
    std::string login;
};

// Both calls run at once; the pull request is awaited first, so its error is the one the caller sees. When
// it fails, the login call is stopped (its tool killed) rather than left running.
PullRequestAndLogin fetchPullRequestAndLogin(ForgeClient& client, const PRKey& key, std::stop_token stop) {
    std::string login;
    std::exception_ptr loginError;
    // Destroyed, and so stopped and waited for, before `login` and `loginError` go.
    WorkerPool loginCall("viewer-login", 1);
    const auto loginDone =
        loginCall.submitTracked({}, [&client, &key, &login, &loginError](std::stop_token callStop) {
            try {
                login = client.viewerLogin(key.host, callStop);
            } catch (...) {
                loginError = std::current_exception();
            }
        });
    std::stop_callback forwardStop(stop, [&loginCall] { loginCall.requestStop(); });
    PullRequest pullRequest = client.pullRequest(key, stop);
    // Settled false only when no thread could be had for the call.
    if (!loginDone->wait().value_or(false))
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    if (loginError) std::rethrow_exception(loginError);
    return PullRequestAndLogin{std::move(pullRequest), std::move(login)};
}

// Switching auto-merge on may merge at once: gh merges a pull request that can merge now instead of
// queueing it, and GitLab merges a merge request whose pipeline has already finished. The forge's record of
// the pull request then says merged (or closed); absent while it is still open, or when the forge cannot
// say, since the switch itself has succeeded either way.
std::optional<PullRequest> finishedInstead(ForgeClient& client, const PullRequest& pullRequest,
                                           std::stop_token stop) {
    PullRequestBatch batch;
    try {
        batch = client.pullRequests({pullRequest.nodeID}, pullRequest.key.host, true, stop);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    for (auto& found : batch.pullRequests) {
        if (found.nodeID != pullRequest.nodeID || !found.isFinished()) continue;
        // Nothing is left to merge automatically.
        found.autoMergeEnabled = false;
        return std::move(found);
    }
    return std::nullopt;
}

std::optional<PRActivity> activityEntry(const std::map<PRKey, PRActivity>& activity, const PRKey& key) {
    const auto found = activity.find(key);
    if (found == activity.end()) return std::nullopt;
    return found->second;
}

void refuseEnded(const std::optional<PRActivity>& activity, const PRKey& key) {
    if (!activity) return;
    if (activity->state == PRState::merged) throw WatchError::alreadyMerged(key);
    if (activity->state == PRState::closed) throw WatchError::alreadyClosed(key);
}

bool isViewer(const std::string& author, const std::string& login) {
    return text::caseInsensitiveEquals(author, login);
}

// Every caller of these operations waits for the answer (an agent over the socket, or the user), so the
// client's tool runs share the shorter limit of a waited-on request. Null when the forge has no client.
std::shared_ptr<ForgeClient> clientFor(const ForgeClients& clients, Forge forge) {
    const auto found = clients.find(forge);
    if (found == clients.end() || !found->second) return nullptr;
    auto limited = found->second->forWaitingCaller();
    return limited ? limited : found->second;
}

// Telling why a client is missing looks for the tool on disk, so this runs with the engine's lock released.
std::shared_ptr<ForgeClient> required(std::shared_ptr<ForgeClient> client, Forge forge) {
    if (!client) throw missingClientError(forge);
    return client;
}

Watch makeWatch(std::string id, const PullRequest& pullRequest, const std::optional<PRActivity>& activity,
                Date now) {
    Watch watch;
    watch.id = std::move(id);
    watch.key = pullRequest.key;
    watch.nodeID = pullRequest.nodeID;
    watch.url = pullRequest.url;
    watch.title = pullRequest.title;
    watch.createdAt = now;
    if (activity) {
        for (const auto& comment : activity->comments) watch.seenCommentIDs.insert(comment.id);
        watch.commentDigests = commentDigests(activity->comments);
        watch.hasConflicts = activity->hasConflicts.value_or(false);
        watch.checks = activity->checks;
    }
    return watch;
}

template <class Record>
std::vector<Record> withoutMatching(const std::vector<Record>& records, const PRKey& key) {
    std::vector<Record> rest;
    for (const auto& record : records) {
        if (!record.key.matches(key)) rest.push_back(record);
    }
    return rest;
}

}  // namespace

std::optional<Watch> WatchEngine::findWatch(std::string_view reference) {
    return isolated([&](Isolated& engine) { return engine.findWatch(reference); });
}

Watch WatchEngine::watch(const std::string& url, std::stop_token stop) {
    const auto key = PRKey::fromText(url);
    if (!key) throw WatchError::invalidURL(url);

    const auto snapshot = isolated([](Isolated& engine) { return engine.clients(); });
    const auto client = required(clientFor(snapshot.clients, key->forge), key->forge);

    const auto fetched = fetchPullRequestAndLogin(*client, *key, stop);
    const PullRequest& pullRequest = fetched.pullRequest;
    const auto ownedOrAdded = [&](Isolated& engine) {
        return isViewer(pullRequest.author, fetched.login) || engine.isAdded(pullRequest.key);
    };

    const auto existing = isolated([&](Isolated& engine) -> std::optional<Watch> {
        engine.rememberViewerLogin(ForgeHost::of(pullRequest.key), fetched.login, snapshot.generation);
        if (!ownedOrAdded(engine)) throw WatchError::notAdded(pullRequest.key);
        return engine.activeWatch(pullRequest.key);
    });
    if (existing) return *existing;

    const auto activity = activityEntry(client->activity({pullRequest}, stop), pullRequest.key);

    return isolated([&](Isolated& engine) {
        // Another call may have created the watch, or the added record may have gone, while the forge
        // answered.
        if (auto current = engine.activeWatch(pullRequest.key)) return *current;
        if (!ownedOrAdded(engine)) throw WatchError::notAdded(pullRequest.key);
        refuseEnded(activity, pullRequest.key);

        auto watch = makeWatch(engine.newWatchID(), pullRequest, activity, engine.now());
        StoreChange change{.watches = engine.watches()};
        change.watches->push_back(watch);
        if (!activity) {
            change.unseededWatchIDs = engine.unseededWatchIDs();
            change.unseededWatchIDs->insert(watch.id);
        }
        engine.commitChange(change, {}, Isolated::WatchListNotice::always);
        return watch;
    });
}

void WatchEngine::unwatch(const std::string& reference) {
    isolated([&](Isolated& engine) {
        const auto found = engine.findWatch(reference);
        if (!found) throw WatchError::unknownWatch(reference);
        engine.commitChange({.removedWatches = {found->id}}, {}, Isolated::WatchListNotice::always);
    });
}

PullRequest WatchEngine::add(const std::string& url, std::stop_token stop) {
    const auto key = PRKey::fromText(url);
    if (!key) throw WatchError::invalidURL(url);
    const auto client =
        required(isolated([&](Isolated& engine) { return clientFor(engine.clients().clients, key->forge); }),
                 key->forge);

    const PullRequest pullRequest = client->pullRequest(*key, stop);
    refuseEnded(activityEntry(client->activity({pullRequest}, stop), pullRequest.key), pullRequest.key);

    // Each step waits for its own save: the finished list only changes once the pull request is added.
    isolated([&](Isolated& engine) {
        if (engine.isAdded(pullRequest.key)) return;
        auto next = engine.added();
        next.push_back(AddedPullRequest{pullRequest.key, pullRequest.nodeID, engine.now()});
        engine.commitAdded(std::move(next));
    });
    try {
        isolated([&](Isolated& engine) {
            auto finished = withoutMatching(engine.finished(), pullRequest.key);
            if (finished.size() != engine.finished().size()) engine.commitFinished(std::move(finished));
        });
    } catch (const std::exception&) {
        // The pull request is added either way; a later poll ages the stale finished record out.
    }
    return pullRequest;
}

void WatchEngine::removeAdded(const PRKey& key) {
    // One file at a time, each saved before the next is looked at; the first failure ends the removal.
    isolated([&](Isolated& engine) {
        auto added = withoutMatching(engine.added(), key);
        if (added.size() != engine.added().size()) engine.commitAdded(std::move(added));
    });
    isolated([&](Isolated& engine) {
        WatchIDs ids;
        for (const auto& watch : engine.watches()) {
            if (watch.key.matches(key)) ids.insert(watch.id);
        }
        if (ids.empty()) return;
        engine.commitChange({.removedWatches = std::move(ids)}, {}, Isolated::WatchListNotice::always);
    });
    isolated([&](Isolated& engine) {
        auto finished = withoutMatching(engine.finished(), key);
        if (finished.size() != engine.finished().size()) engine.commitFinished(std::move(finished));
    });
}

// Changes one watch found by id or reference and commits that watch alone: the others keep their records, so
// the change costs one watch's encoding, whatever the number of watches.
Watch WatchEngine::updateWatch(const std::string& reference, const std::function<void(Watch&)>& change) {
    return isolated([&](Isolated& engine) {
        auto found = engine.findWatch(reference);
        if (!found) throw WatchError::unknownWatch(reference);
        change(*found);
        engine.commitChange({.updatedWatches = {*found}}, {}, Isolated::WatchListNotice::always);
        return std::move(*found);
    });
}

Watch WatchEngine::setNotes(const std::string& reference, const std::string& markdown) {
    Watch::checkNotesSize(markdown);
    return updateWatch(reference, [&](Watch& watch) { watch.notes = markdown; });
}

Watch WatchEngine::setCommands(const std::string& reference, const std::vector<WatchCommand>& commands) {
    WatchCommand::validateList(commands);
    return updateWatch(reference, [&](Watch& watch) { watch.commands = commands; });
}

PullRequest WatchEngine::setAutoMerge(const std::string& reference, bool enabled, std::stop_token stop) {
    struct Plan {
        PRKey key;
        std::shared_ptr<ForgeClient> client;
        std::uint64_t generation = 0;
        std::optional<std::string> cachedLogin;
    };
    const auto plan = isolated([&](Isolated& engine) {
        const auto found = engine.findWatch(reference);
        if (!found) throw WatchError::unknownWatch(reference);
        const auto snapshot = engine.clients();
        return Plan{found->key, clientFor(snapshot.clients, found->key.forge), snapshot.generation,
                    engine.viewerLogin(ForgeHost::of(found->key))};
    });
    required(plan.client, plan.key.forge);

    PullRequest pullRequest;
    std::string login;
    if (plan.cachedLogin) {
        pullRequest = plan.client->pullRequest(plan.key, stop);
        login = *plan.cachedLogin;
    } else {
        auto fetched = fetchPullRequestAndLogin(*plan.client, plan.key, stop);
        pullRequest = std::move(fetched.pullRequest);
        login = std::move(fetched.login);
        isolated([&](Isolated& engine) {
            engine.rememberViewerLogin(ForgeHost::of(plan.key), login, plan.generation);
        });
    }

    // Added pull requests can be watched, but auto-merge is only ever switched for the viewer's own.
    if (!isViewer(pullRequest.author, login)) throw ForgeError::notOwnedByViewer(pullRequest.key);
    plan.client->setAutoMerge(pullRequest, enabled, stop);
    if (enabled) {
        if (auto finished = finishedInstead(*plan.client, pullRequest, stop)) return std::move(*finished);
    }
    pullRequest.autoMergeEnabled = enabled;
    return pullRequest;
}

}  // namespace tarnwell
