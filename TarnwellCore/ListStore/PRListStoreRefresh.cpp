// The refresh pipeline of PRListStore: snapshot, concurrent fetches on worker threads, and the apply step
// back on the main thread.

#include <algorithm>
#include <iterator>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "TarnwellCore/Forge/ForgeError.h"
#include "TarnwellCore/ListStore/MergeByKey.h"
#include "TarnwellCore/ListStore/PRListStore.h"
#include "TarnwellCore/ListStore/PRListStoreRefreshRun.h"
#include "TarnwellCore/Support/ErrorDescription.h"

namespace tarnwell {

namespace {

template <class T>
const T* success(const std::variant<T, std::exception_ptr>& outcome) {
    return std::get_if<T>(&outcome);
}

// The apply step owns the run's outcomes, so it takes the fetched lists over instead of copying them.
template <class T>
T* success(std::variant<T, std::exception_ptr>& outcome) {
    return std::get_if<T>(&outcome);
}

template <class T>
std::exception_ptr failure(const std::variant<T, std::exception_ptr>& outcome) {
    const auto* error = std::get_if<std::exception_ptr>(&outcome);
    return error ? *error : nullptr;
}

// How a source's fetch compares with the list the store held for it (none: the source is new), worked out on
// the source's worker. When the fetch lists the same pull requests in the same order with the same update
// times, the places of the records that differ are kept: the merged order cannot have changed, and only
// those records need taking.
struct FetchComparison {
    bool equal = false;
    std::optional<std::vector<std::size_t>> changedInPlace;
};

FetchComparison compareWithStored(const std::vector<PullRequest>* stored,
                                  const std::vector<PullRequest>& fetched) {
    FetchComparison comparison;
    if (!stored || stored->size() != fetched.size()) return comparison;
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < stored->size(); ++i) {
        const PullRequest& old = (*stored)[i];
        if (old.key != fetched[i].key || old.updatedAt != fetched[i].updatedAt) return comparison;
        if (!(old == fetched[i])) changed.push_back(i);
    }
    comparison.equal = changed.empty();
    if (!comparison.equal) comparison.changedInPlace = std::move(changed);
    return comparison;
}

// Where each record of the lists lies in the merged order made of them (pointers into those lists).
std::map<std::string, std::vector<std::uint32_t>> placesInMerged(
    const std::vector<const PullRequest*>& merged, const std::vector<const std::vector<PullRequest>*>& lists,
    const std::vector<std::string>& ids, std::uint32_t notMerged) {
    std::map<std::string, std::vector<std::uint32_t>> places;
    std::vector<std::vector<std::uint32_t>*> byList;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        auto& list = places[ids[i]];
        list.assign(lists[i]->size(), notMerged);
        byList.push_back(&list);
    }
    const std::less<const PullRequest*> before;
    for (std::size_t at = 0; at < merged.size(); ++at) {
        for (std::size_t i = 0; i < lists.size(); ++i) {
            const PullRequest* first = lists[i]->data();
            if (before(merged[at], first) || !before(merged[at], first + lists[i]->size())) continue;
            (*byList[i])[static_cast<std::size_t>(merged[at] - first)] = static_cast<std::uint32_t>(at);
            break;
        }
    }
    return places;
}

}  // namespace

void PRListStore::refresh(Completion done) {
    assertMainThread();
    if (inFlight_) {
        if (done) inFlight_->waiters.push_back(std::move(done));
        return;
    }
    assign(isRefreshing_, true, Property::isRefreshing);
    auto run = std::make_shared<RefreshRun>();
    if (done) run->waiters.push_back(std::move(done));
    inFlight_ = run;
    performRefresh(run);
}

void PRListStore::cancel() {
    assertMainThread();
    if (!inFlight_) return;
    const auto run = std::move(inFlight_);
    inFlight_.reset();
    run->cancelled = true;
    run->stop.request_stop();
    assign(isRefreshing_, false, Property::isRefreshing);
}

void PRListStore::performRefresh(const std::shared_ptr<RefreshRun>& run) {
    run->sequence = ++fetchSequence_;
    run->sources = settings_.sources;
    run->addedGroups = nodeIDLists(added_);
    run->showRecent = showRecent_;
    run->since = clock_->now().addingSeconds(-recentWindow);
    if (run->showRecent) run->finishedGroups = nodeIDLists(finished_);

    // The start counts as one outstanding report, so a refresh with nothing to fetch still applies from a
    // job of its own rather than inside this call.
    run->outstanding = 1;
    const Clients clients = clients_;
    const auto clientFor = [&](Forge forge) -> std::shared_ptr<ForgeClient> {
        const auto it = clients.find(forge);
        return it == clients.end() ? nullptr : it->second;
    };
    const auto missing = [](Forge forge) { return std::make_exception_ptr(ForgeError::cliNotFound(forge)); };

    for (const auto& source : run->sources) {
        const std::string id = source.id();
        auto forgeClient = clientFor(source.forge);
        if (!forgeClient) {
            run->open[id] = missing(source.forge);
            continue;
        }
        const auto stored = resultsBySource_.find(id);
        startChild<RefreshRun::SourceFetch>(
            run,
            [forgeClient, source, comparedWith = stored == resultsBySource_.end() ? nullptr : stored->second](
                std::stop_token stop) {
                RefreshRun::SourceFetch fetch{forgeClient->openPullRequests(source, stop), {}, {}};
                FetchComparison compared = compareWithStored(comparedWith.get(), fetch.listing.pullRequests);
                fetch.comparison = {comparedWith, compared.equal, std::move(compared.changedInPlace)};
                if (const auto& changed = fetch.comparison.changedInPlace) {
                    fetch.spare.reserve(changed->size());
                    for (const std::size_t i : *changed) fetch.spare.push_back(fetch.listing.pullRequests[i]);
                } else if (!fetch.comparison.equal) {
                    fetch.spare = fetch.listing.pullRequests;
                }
                return fetch;
            },
            [id](RefreshRun& r, Outcome<RefreshRun::SourceFetch> outcome) {
                if (auto* fetch = success(outcome)) {
                    r.openComparisons[id] = std::move(fetch->comparison);
                    r.open[id] = std::move(fetch->listing);
                    r.spares[id] = std::move(fetch->spare);
                } else {
                    r.openComparisons.erase(id);
                    r.spares.erase(id);
                    r.open[id] = failure(outcome);
                }
            });
    }
    for (const auto& [group, nodeIDs] : run->addedGroups) {
        auto forgeClient = clientFor(group.forge);
        if (!forgeClient) {
            run->added[group] = missing(group.forge);
            continue;
        }
        startChild<PullRequestBatch>(
            run,
            [forgeClient, nodeIDs, host = group.host](std::stop_token stop) {
                return forgeClient->pullRequests(nodeIDs, host, false, stop);
            },
            [group](RefreshRun& r, Outcome<PullRequestBatch> outcome) {
                r.added[group] = std::move(outcome);
            });
    }
    if (run->showRecent) {
        for (const auto& source : run->sources) {
            const std::string id = source.id();
            auto forgeClient = clientFor(source.forge);
            if (!forgeClient) {
                run->recent[id] = missing(source.forge);
                continue;
            }
            startChild<std::vector<PullRequest>>(
                run,
                [forgeClient, source, since = run->since](std::stop_token stop) {
                    return forgeClient->closedPullRequests(source, since, stop);
                },
                [id](RefreshRun& r, Outcome<std::vector<PullRequest>> outcome) {
                    r.recent[id] = std::move(outcome);
                });
        }
    }
    for (const auto& [group, nodeIDs] : run->finishedGroups) {
        auto forgeClient = clientFor(group.forge);
        if (!forgeClient) {
            run->finished[group] = missing(group.forge);
            continue;
        }
        startChild<PullRequestBatch>(
            run,
            [forgeClient, nodeIDs, host = group.host](std::stop_token stop) {
                return forgeClient->pullRequests(nodeIDs, host, true, stop);
            },
            [group](RefreshRun& r, Outcome<PullRequestBatch> outcome) {
                r.finished[group] = std::move(outcome);
            });
    }

    executor_->post([self = shared_from_this(), run] { self->childFinished(run); });
}

template <class T>
void PRListStore::startChild(const std::shared_ptr<RefreshRun>& run, std::function<T(std::stop_token)> work,
                             std::function<void(RefreshRun&, Outcome<T>)> collect) {
    ++run->outstanding;
    try {
        startWorker(run, std::move(work), collect);
    } catch (const std::system_error&) {
        // No thread to be had: the item fails like a fetch would, and the refresh goes on without it.
        --run->outstanding;
        collect(*run, std::current_exception());
    }
}

template <class T>
void PRListStore::startWorker(const std::shared_ptr<RefreshRun>& run, std::function<T(std::stop_token)> work,
                              std::function<void(RefreshRun&, Outcome<T>)>& collect) {
    auto job = [self = shared_from_this(), run, work = std::move(work),
                collect](std::stop_token poolStop) mutable {
        Outcome<T> outcome = std::exception_ptr();
        try {
            // The store going away stops the fetch as a cancel does.
            std::stop_callback forward(poolStop, [stop = run->stop]() mutable { stop.request_stop(); });
            outcome = work(run->stop.get_token());
        } catch (...) {
            outcome = std::current_exception();
        }
        const auto executor = self->executor_;
        // The job takes over the store and the run, so the worker never releases them off the main thread.
        executor->post([self = std::move(self), run = std::move(run), collect = std::move(collect),
                        outcome = std::move(outcome)]() mutable {
            if (!run->cancelled) collect(*run, std::move(outcome));
            self->childFinished(run);
        });
    };
    if (!refreshes_.submit("PRRefresh", std::move(job))) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
}

void PRListStore::childFinished(const std::shared_ptr<RefreshRun>& run) {
    if (--run->outstanding > 0) return;
    // A long listing is merged on a worker first, which then reports here again.
    if (!run->cancelled && mergeAhead(run)) return;
    if (!run->cancelled) applyResults(*run);
    endRun(*run);
}

bool PRListStore::mergeAhead(const std::shared_ptr<RefreshRun>& run) {
    // Once made (or under way), the merge is not made again when it reports back.
    if (run->sparesTaken) return false;
    // The lists in the order the apply step merges them: every configured source, each fetched afresh with
    // all its records in its spare copy (new to the store, or changed beyond records changed in place).
    std::vector<const std::vector<PullRequest>*> lists;
    std::vector<SpareCopy> spares;
    std::size_t total = 0;
    for (const auto& source : run->sources) {
        const auto outcome = run->open.find(source.id());
        const auto* listing = outcome == run->open.end() ? nullptr : success(outcome->second);
        const auto spare = run->spares.find(source.id());
        if (!listing || spare == run->spares.end() || spare->second.size() != listing->pullRequests.size())
            return false;
        lists.push_back(&listing->pullRequests);
        spares.push_back({&listing->pullRequests, &spare->second});
        total += listing->pullRequests.size();
    }
    if (total < mergeAheadFrom) return false;
    // From here on the spares belong to the merge, also when the apply step cannot take it.
    run->sparesTaken = true;
    ++run->outstanding;
    auto job = [self = shared_from_this(), run, lists = std::move(lists),
                spares = std::move(spares)](std::stop_token) mutable {
        try {
            RefreshRun::AheadMerge merge;
            merge.order = mergedOrder(lists);
            std::vector<PullRequest> none;
            merge.records = recordsReusing(merge.order, none, spares);
            for (const auto* list : lists) merge.lists.emplace_back(list->data(), list->size());
            run->aheadMerge = std::move(merge);
        } catch (...) {
            // Without the merge the apply step merges the fetched lists itself, copying their records.
        }
        const auto executor = self->executor_;
        executor->post([self = std::move(self), run = std::move(run)] { self->childFinished(run); });
    };
    if (!refreshes_.submit("PRMerge", std::move(job))) {
        // The job was dropped unrun: the spares are whole.
        run->sparesTaken = false;
        --run->outstanding;
        return false;
    }
    return true;
}

void PRListStore::endRun(RefreshRun& run) {
    auto waiters = std::move(run.waiters);
    run.waiters.clear();
    for (auto& waiter : waiters) waiter();
}

void PRListStore::applyResults(RefreshRun& run) {
    const std::unordered_set<PRKey> pending = settlePendingRemovals(run);
    SourceChange sources = takeSourceResults(run, pending);
    const bool addedChanged = takeAddedResults(run, pending);
    const bool recentChanged = run.showRecent && showRecent_ ? applyRecentResults(run) : clearRecent();
    takeMergedSources(sources);
    // The derived lists are made again only when what they are made of changed.
    if (sources.changed || addedChanged || recentChanged || listsStale_) rebuildLists();
    pruneHiddenAfter(run, sources.anyTruncated);
    discardFetched(run);
    finishRefresh();
}

void PRListStore::discardFetched(RefreshRun& run) {
    // Freeing thousands of records takes the main thread longer than comparing them, so what the run fetched
    // and the store did not take over is freed on a thread of its own.
    // The stored lists the workers compared with go too: the run may hold the last reference to a list
    // this refresh replaced.
    const bool anyLeft = std::any_of(run.open.begin(), run.open.end(), [](const auto& entry) {
        const auto* listing = success(entry.second);
        return listing && !listing->pullRequests.empty();
    });
    if (!anyLeft && run.replaced.empty() && run.openComparisons.empty() && !run.aheadMerge) return;
    struct Leftovers {
        std::map<std::string, Outcome<PullRequestListing>> fetched;
        std::map<std::string, std::vector<PullRequest>> spares;
        std::map<std::string, RefreshRun::StoredComparison> comparisons;
        std::vector<StoredList> replaced;
        std::optional<RefreshRun::AheadMerge> aheadMerge;
    };
    auto leftovers = std::make_shared<Leftovers>(
        Leftovers{std::move(run.open), std::move(run.spares), std::move(run.openComparisons),
                  std::move(run.replaced), std::move(run.aheadMerge)});
    run.open.clear();
    run.spares.clear();
    run.openComparisons.clear();
    run.replaced.clear();
    run.aheadMerge.reset();
    // When no thread can be had, the job is dropped here and the lists are freed with it.
    disposal_.submit([leftovers = std::move(leftovers)](std::stop_token) mutable { leftovers.reset(); });
}

std::unordered_set<PRKey> PRListStore::settlePendingRemovals(const RefreshRun& run) {
    std::unordered_set<PRKey> pending;
    if (pendingRemoval_.empty()) return pending;
    const Date now = clock_->now();

    // Keys that this refresh's fresh results list, before anything is filtered out.
    std::unordered_set<PRKey> listed;
    for (const auto& [id, outcome] : run.open) {
        if (const auto* listing = success(outcome)) {
            for (const auto& pullRequest : listing->pullRequests) listed.insert(pullRequest.key);
        }
    }
    for (const auto& [group, outcome] : run.added) {
        if (const auto* batch = success(outcome)) {
            for (const auto& pullRequest : batch->pullRequests) listed.insert(pullRequest.key);
        }
    }

    // Only a refresh in which every open and added fetch answered can show that a key is no longer listed.
    bool everyFetchAnswered = true;
    for (const auto& [id, outcome] : run.open) everyFetchAnswered = everyFetchAnswered && !failure(outcome);
    for (const auto& [group, outcome] : run.added)
        everyFetchAnswered = everyFetchAnswered && !failure(outcome);

    // A refresh that started before the removal may predate the merge, so it cannot bring the key back. A
    // later one can still list the key while the forge's search catches up with the merge; the removal
    // therefore holds until a refresh started afterwards no longer lists the key, or one refresh interval
    // has passed.
    const double interval = settings_.refreshInterval();
    for (auto it = pendingRemoval_.begin(); it != pendingRemoval_.end();) {
        const auto& [key, mark] = *it;
        const bool stillListed = listed.contains(key) || !everyFetchAnswered;
        const bool keep =
            mark.sequence >= run.sequence || (stillListed && now.secondsSince(mark.removedAt) < interval);
        if (keep) {
            pending.insert(key);
            ++it;
        } else {
            it = pendingRemoval_.erase(it);
        }
    }
    return pending;
}

bool PRListStore::sameAsStored(const RefreshRun& run, const std::string& id,
                               const std::vector<PullRequest>& stored,
                               const std::vector<PullRequest>& fetched, bool nothingTakenOut) {
    // The worker's comparison holds while the store still has the very list it compared with, and, when
    // it found a difference, only if nothing was taken out of the fetch since.
    const auto comparison = run.openComparisons.find(id);
    if (comparison != run.openComparisons.end() && comparison->second.comparedWith.get() == &stored &&
        (comparison->second.equal || nothingTakenOut)) {
        return comparison->second.equal;
    }
    return stored == fetched;
}

PRListStore::SourceChange PRListStore::takeSourceResults(RefreshRun& run,
                                                         const std::unordered_set<PRKey>& pending) {
    const auto isPending = [&](const PullRequest& pullRequest) { return pending.contains(pullRequest.key); };
    // What a successful source no longer lists matters only to the stale lists of failed ones.
    bool anyFailed = false;
    for (const auto& [id, outcome] : run.open) anyFailed = anyFailed || failure(outcome);

    // A failed source keeps its last good list and gets an error text.
    SourceChange change;
    bool listsChanged = false;
    // Whether every source that changed kept its pull requests, their order and their update times, as its
    // worker found; with the records that changed, by source id.
    bool onlyInPlace = pending.empty() && !listsStale_;
    std::vector<std::pair<std::string, const std::vector<std::size_t>*>> inPlaceSources;
    std::map<std::string, StoredList> newResults;
    std::map<std::string, std::string> errors;
    std::unordered_set<PRKey> vanished;
    std::vector<std::string> keptIDs;
    for (const auto& source : run.sources) {
        const std::string id = source.id();
        const auto outcome = run.open.find(id);
        if (outcome == run.open.end()) continue;
        // Two configured sources with one id share one outcome, already taken over at the first of them.
        if (newResults.contains(id) || errors.contains(id)) continue;
        const auto old = resultsBySource_.find(id);
        if (const auto error = failure(outcome->second)) {
            onlyInPlace = false;
            errors[id] = errorDescription(error);
            if (old != resultsBySource_.end()) {
                newResults[id] = std::move(old->second);
                keptIDs.push_back(id);
            }
            continue;
        }
        auto& listing = *success(outcome->second);
        change.anyTruncated = change.anyTruncated || listing.truncated;
        std::vector<PullRequest> list = std::move(listing.pullRequests);
        if (!pending.empty()) std::erase_if(list, isPending);
        if (old != resultsBySource_.end() && sameAsStored(run, id, *old->second, list, pending.empty())) {
            // The stored list stays; the fetched copy goes back to the run, which frees it off this thread.
            newResults[id] = std::move(old->second);
            listing.pullRequests = std::move(list);
            continue;
        }
        const auto comparison = run.openComparisons.find(id);
        if (onlyInPlace && old != resultsBySource_.end() && comparison != run.openComparisons.end() &&
            comparison->second.comparedWith.get() == old->second.get() && comparison->second.changedInPlace) {
            inPlaceSources.emplace_back(id, &*comparison->second.changedInPlace);
        } else {
            onlyInPlace = false;
        }
        if (old == resultsBySource_.end()) {
            listsChanged = true;
        } else {
            listsChanged = true;
            if (anyFailed) {
                std::unordered_set<PRKey> newKeys;
                for (const auto& pullRequest : list) newKeys.insert(pullRequest.key);
                for (const auto& pullRequest : *old->second) {
                    if (!newKeys.contains(pullRequest.key)) vanished.insert(pullRequest.key);
                }
            }
        }
        newResults[id] = std::make_shared<const std::vector<PullRequest>>(std::move(list));
        // The spare copy lines up with the stored list, record for record, once the same keys are out of it.
        if (auto spare = run.spares.find(id);
            !run.sparesTaken && spare != run.spares.end() && !spare->second.empty()) {
            if (!pending.empty()) std::erase_if(spare->second, isPending);
            if (spare->second.size() == newResults[id]->size())
                change.spares.push_back({newResults[id].get(), &spare->second});
        }
    }
    // A source that left the settings takes its list with it.
    listsChanged = listsChanged || newResults.size() != resultsBySource_.size();
    // The lists replaced are freed with the rest of what the run fetched, off this thread.
    for (auto& [id, list] : resultsBySource_)
        if (list) run.replaced.push_back(std::move(list));
    resultsBySource_ = std::move(newResults);
    assign(sourceErrors_, std::move(errors), Property::sourceErrors);

    // Lists of two configured sources with one id are one entry, so the fresh lists are read from the map.
    std::vector<const std::vector<PullRequest>*> ordered;
    std::vector<std::pair<std::string, bool>> composition;
    for (const auto& source : run.sources) {
        const auto outcome = run.open.find(source.id());
        if (outcome == run.open.end() || !success(outcome->second)) continue;
        ordered.push_back(resultsBySource_.at(source.id()).get());
        composition.emplace_back(source.id(), true);
    }
    for (const auto& id : keptIDs) composition.emplace_back(id, false);
    if (!listsChanged && composition == mergedSources_) return change;
    if (onlyInPlace && composition == mergedSources_ && takeChangedInPlace(run, inPlaceSources, change))
        return change;
    mergedSources_ = std::move(composition);
    std::vector<std::string> orderedIDs;
    for (const auto& [id, fresh] : mergedSources_)
        if (fresh) orderedIDs.push_back(id);

    // A pull request that a successful source no longer lists also leaves the stale lists of failed ones.
    std::vector<std::vector<PullRequest>> keptLists;
    keptLists.reserve(keptIDs.size());
    for (const auto& id : keptIDs) {
        const auto& list = *resultsBySource_.at(id);
        if (vanished.empty()) {
            ordered.push_back(&list);
            continue;
        }
        auto& kept = keptLists.emplace_back(list);
        std::erase_if(kept,
                      [&](const PullRequest& pullRequest) { return vanished.contains(pullRequest.key); });
        ordered.push_back(&kept);
    }
    // The merge made ahead on a worker holds when it was made of the very lists merged here.
    const auto& aheadMerge = run.aheadMerge;
    const bool takesAheadMerge =
        aheadMerge && keptIDs.empty() && aheadMerge->lists.size() == ordered.size() &&
        std::equal(
            ordered.begin(), ordered.end(), aheadMerge->lists.begin(),
            [](const std::vector<PullRequest>* list, const std::pair<const PullRequest*, std::size_t>& made) {
                return list->data() == made.first && list->size() == made.second;
            });
    std::vector<const PullRequest*> merged =
        takesAheadMerge ? std::move(run.aheadMerge->order) : mergedOrder(ordered);
    if (takesAheadMerge) change.mergedRecords = &run.aheadMerge->records;
    if (keptIDs.empty()) {
        const std::vector<const std::vector<PullRequest>*> fresh(ordered.begin(),
                                                                 ordered.begin() + orderedIDs.size());
        change.mergedPlaces = placesInMerged(merged, fresh, orderedIDs, notMerged);
    }
    if (sameRecords(merged, sourceList())) {
        mergedPlaces_ = std::move(change.mergedPlaces);
        return change;
    }
    change.changed = true;
    if (!keptLists.empty()) {
        // The cut lists of failed sources live only in this step: the records are taken now.
        std::vector<PullRequest> none;
        sourcePullRequests_ = recordsReusing(merged, none, change.spares);
        recordsMergedOnMainThread_ += sourcePullRequests_.size();
        sourceIsOpenList_ = false;
        mergedPlaces_.clear();
        return change;
    }
    change.merged = std::move(merged);
    return change;
}

bool PRListStore::takeChangedInPlace(
    RefreshRun& run, const std::vector<std::pair<std::string, const std::vector<std::size_t>*>>& sources,
    SourceChange& change) {
    // Every changed source must line up with the places its records took in the merged list.
    for (const auto& [id, changed] : sources) {
        const auto places = mergedPlaces_.find(id);
        if (places == mergedPlaces_.end() || places->second.size() != resultsBySource_.at(id)->size())
            return false;
    }
    for (const auto& [id, changed] : sources) {
        const std::vector<PullRequest>& list = *resultsBySource_.at(id);
        const std::vector<std::uint32_t>& places = mergedPlaces_.at(id);
        const auto spare = run.spares.find(id);
        const bool movable =
            !run.sparesTaken && spare != run.spares.end() && spare->second.size() == changed->size();
        for (std::size_t i = 0; i < changed->size(); ++i) {
            const std::size_t at = (*changed)[i];
            // A key an earlier source listed too shows that source's record.
            if (places[at] == notMerged) continue;
            change.inPlace.push_back({places[at], &list[at], movable ? &spare->second[i] : nullptr});
        }
    }
    change.changed = !change.inPlace.empty();
    return true;
}

void PRListStore::takeMergedSources(SourceChange& change) {
    std::vector<PullRequest>& current = sourceIsOpenList_ ? pullRequests_ : sourcePullRequests_;
    if (!change.inPlace.empty()) {
        // Only records changed, each where it stands: nothing else of the list is looked at.
        for (const auto& [place, record, movable] : change.inPlace) {
            current[place] = movable ? std::move(*movable) : *record;
            if (sourceIsOpenList_) changedInPlace_.push_back(place);
        }
        return;
    }
    if (!change.merged) return;
    mergedPlaces_ = std::move(change.mergedPlaces);
    // The same pull requests in the same order, some of them changed (a title, checks): only those records
    // are assigned, and the list keeps its storage, rather than being made anew record by record.
    if (sameKeys(*change.merged, current)) {
        std::vector<std::size_t> changed = assignChanged(*change.merged, current);
        if (sourceIsOpenList_) changedInPlace_.insert(changedInPlace_.end(), changed.begin(), changed.end());
        return;
    }
    // Records move out of the list being replaced; while that is the open list, the rebuild that follows at
    // once replaces it, before any observer can look at it.
    std::vector<PullRequest>& old = sourceIsOpenList_ ? pullRequests_ : sourcePullRequests_;
    std::vector<PullRequest> merged;
    if (change.mergedRecords) {
        merged = std::move(*change.mergedRecords);
    } else {
        merged = recordsReusing(*change.merged, old, change.spares);
        recordsMergedOnMainThread_ += merged.size();
    }
    sourcePullRequests_ = std::move(merged);
    sourceIsOpenList_ = false;
}

bool PRListStore::takeAddedResults(RefreshRun& run, const std::unordered_set<PRKey>& pending) {
    // Per group; errors per host.
    const auto addedIDs = nodeIDSets(added_);
    std::map<AddedGroup, PullRequestBatch> batches;
    std::map<std::string, std::string> hostErrors;
    for (const auto& [group, outcome] : run.added) {
        if (auto* batch = success(outcome)) {
            batches[group] = std::move(*batch);
            continue;
        }
        hostErrors[group.host] = errorDescription(failure(outcome));
        if (const auto old = addedResults_.find(group); old != addedResults_.end())
            batches[group] = std::move(old->second);
    }
    std::map<AddedGroup, PullRequestBatch> newAdded;
    for (auto& [group, batch] : batches) {
        const auto ids = addedIDs.find(group);
        if (ids == addedIDs.end()) continue;
        PullRequestBatch remaining{batch.viewer, {}};
        for (auto& pullRequest : batch.pullRequests) {
            if (ids->second.contains(pullRequest.nodeID) && !pending.contains(pullRequest.key)) {
                remaining.pullRequests.push_back(std::move(pullRequest));
            }
        }
        if (!remaining.pullRequests.empty()) newAdded.emplace(group, std::move(remaining));
    }
    const bool changed = newAdded != addedResults_;
    addedResults_ = std::move(newAdded);
    std::set<std::string> addedHosts;
    for (const auto& record : added_) addedHosts.insert(record.key.host);
    std::erase_if(hostErrors, [&](const auto& entry) { return !addedHosts.contains(entry.first); });
    assign(addedErrors_, std::move(hostErrors), Property::addedErrors);
    return changed;
}

bool PRListStore::applyRecentResults(RefreshRun& run) {
    std::map<std::string, std::vector<PullRequest>> newRecent;
    std::map<std::string, std::string> errors;
    std::vector<PullRequest> fresh;
    std::vector<PullRequest> kept;
    for (const auto& source : run.sources) {
        const std::string id = source.id();
        const auto outcome = run.recent.find(id);
        if (outcome == run.recent.end()) continue;
        if (newRecent.contains(id) || errors.contains(id)) continue;
        if (const auto error = failure(outcome->second)) {
            errors[id] = errorDescription(error);
            const auto old = recentBySource_.find(id);
            if (old == recentBySource_.end()) continue;
            // A failing source's old list drains out of the window as time passes.
            std::vector<PullRequest> inWindow;
            for (const auto& pullRequest : old->second) {
                if (pullRequest.closedAt && *pullRequest.closedAt >= run.since)
                    inWindow.push_back(pullRequest);
            }
            kept.insert(kept.end(), inWindow.begin(), inWindow.end());
            newRecent[id] = std::move(inWindow);
            continue;
        }
        auto& list = *success(outcome->second);
        fresh.insert(fresh.end(), list.begin(), list.end());
        newRecent[id] = std::move(list);
    }
    recentBySource_ = std::move(newRecent);
    fresh.insert(fresh.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    bool changed = fresh != recentSourcePullRequests_;
    if (changed) recentSourcePullRequests_ = std::move(fresh);
    assign(recentSourceErrors_, std::move(errors), Property::recentSourceErrors);

    const auto finishedIDs = nodeIDSets(finished_);
    std::map<AddedGroup, PullRequestBatch> batches;
    std::map<std::string, std::string> hostErrors;
    for (const auto& [group, outcome] : run.finished) {
        if (auto* batch = success(outcome)) {
            batches[group] = std::move(*batch);
            continue;
        }
        hostErrors[group.host] = errorDescription(failure(outcome));
        if (const auto old = finishedResults_.find(group); old != finishedResults_.end()) {
            batches[group] = std::move(old->second);
        }
    }
    std::map<AddedGroup, PullRequestBatch> newFinished;
    for (auto& [group, batch] : batches) {
        const auto ids = finishedIDs.find(group);
        if (ids == finishedIDs.end()) continue;
        PullRequestBatch remaining{batch.viewer, {}};
        for (auto& pullRequest : batch.pullRequests) {
            const bool keep = ids->second.contains(pullRequest.nodeID) &&
                              pullRequest.state != PRState::open && pullRequest.closedAt &&
                              *pullRequest.closedAt >= run.since;
            if (keep) remaining.pullRequests.push_back(std::move(pullRequest));
        }
        if (!remaining.pullRequests.empty()) newFinished.emplace(group, std::move(remaining));
    }
    changed = changed || newFinished != finishedResults_;
    finishedResults_ = std::move(newFinished);
    std::set<std::string> finishedHosts;
    for (const auto& record : finished_) finishedHosts.insert(record.key.host);
    std::erase_if(hostErrors, [&](const auto& entry) { return !finishedHosts.contains(entry.first); });
    assign(finishedErrors_, std::move(hostErrors), Property::finishedErrors);
    return changed;
}

void PRListStore::pruneHiddenAfter(const RefreshRun& run, bool anyTruncated) {
    // Pruning needs proof that a hidden pull request is gone: every source answered, and none was cut off at
    // the forge's page limit (a missing key then proves nothing).
    if (hidden_.empty() || run.sources.empty() || !sourceErrors_.empty() || anyTruncated) return;
    std::set<PRKey> keep;
    for (const auto& pullRequest : pullRequests_) {
        if (hidden_.contains(pullRequest.key)) keep.insert(pullRequest.key);
    }
    for (const auto& record : added_) {
        if (hidden_.contains(record.key)) keep.insert(record.key);
    }
    pruneHidden(keep);
}

void PRListStore::finishRefresh() {
    // Cleared first, so an observer that refreshes on these changes starts a new refresh instead of joining
    // the one that is ending.
    inFlight_.reset();
    assign(isRefreshing_, false, Property::isRefreshing);
    assign(lastRefreshed_, std::optional<Date>(clock_->now()), Property::lastRefreshed);
}

}  // namespace tarnwell
