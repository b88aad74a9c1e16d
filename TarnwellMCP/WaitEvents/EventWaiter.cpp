/*
 * Prints the events of the requested watches as JSON lines, for one batch or, when following,
 * until none of them is active. The run loop fetches events after a sequence number, prints them
 * and sleeps until a push or the recheck interval wakes it. A listener task handles pushes on the
 * side: an ordinary event push only wakes the loop, which then fetches the event, while a resent
 * event is itself handed over. The two share the resent list and the wake flag, both under mutex_.
 */
#include "TarnwellMCP/WaitEvents/EventWaiter.h"

#include <algorithm>

#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/JSON/JSONWriter.h"
#include "TarnwellCore/Model/Watch.h"
#include "TarnwellCore/Support/Cancellation.h"
#include "TarnwellCore/Support/Error.h"
#include "TarnwellMCP/Protocol/ChannelNotification.h"
#include "TarnwellMCP/WaitEvents/WaitEventsError.h"

namespace tarnwell::mcp {
namespace {

bool ends(const WatchEvent& event) {
    return event.kind.is<WatchEventKind::Merged>() || event.kind.is<WatchEventKind::Closed>();
}

// Taking the params of the channel notification gives a printed line the same content as that
// notification.
JSONValue eventLine(const WatchEvent& event, bool resent) {
    return *channelNotification(event, resent).find("params");
}

}  // namespace

// requested_ is built from options_, as the parameter has been moved from by then; options_ must
// therefore stay declared before requested_.
EventWaiter::EventWaiter(std::shared_ptr<MCPBackend> backend, WaitEventsOptions options,
                         std::string executable, std::chrono::milliseconds recheckInterval, Write write,
                         std::optional<std::string> socketPath)
    : backend_(std::move(backend)),
      options_(std::move(options)),
      executable_(std::move(executable)),
      recheckInterval_(recheckInterval),
      write_(std::move(write)),
      socketPath_(std::move(socketPath)),
      requested_(options_.watchIDs.begin(), options_.watchIDs.end()) {}

EventWaiter::~EventWaiter() = default;

JSONValue EventWaiter::watchIDsJSON() const {
    JSONValue::Array ids;
    for (const auto& id : options_.watchIDs) ids.emplace_back(id);
    return JSONValue(std::move(ids));
}

void EventWaiter::run(std::stop_token stop) {
    // The ids are checked before anything is subscribed or printed. A reply without "watches"
    // leaves the list empty, so every requested id counts as unknown.
    const JSONValue listed = backend_->request(IPCMethod::list, JSONValue::Object{}, stop);
    std::vector<Watch> watches;
    if (const JSONValue* member = listed.find("watches")) watches = decode<std::vector<Watch>>(*member);

    std::vector<std::string> unknown;
    for (const auto& id : options_.watchIDs) {
        const bool known =
            std::any_of(watches.begin(), watches.end(), [&](const Watch& w) { return w.id == id; });
        if (!known) unknown.push_back(id);
    }
    if (!unknown.empty()) throw WaitEventsError::unknownWatches(std::move(unknown));

    // Requested watches that are no longer active are left out. If none is active, the loop still
    // fetches once, so events after the starting point are printed before it ends.
    std::set<std::string> active;
    for (const auto& watch : watches) {
        if (requested_.contains(watch.id) && watch.state == WatchState::active) active.insert(watch.id);
    }

    // Without a given starting point the run begins at the latest number, so older events are not
    // fetched.
    std::int64_t sequence = options_.after ? *options_.after : latestSequence(stop);

    // The listener starts before the subscription, and the first fetch comes after both. An event
    // arriving between that fetch and the wait then still has a push to wake the loop.
    startPushListener();
    // Whatever way the run ends, the listener goes with it.
    struct StopListener {
        Task& task;
        ~StopListener() { task = Task(); }
    } stopListener{pushTask_};
    subscribe(stop);

    // Sequence numbers printed in this run, so a resent event is shown once however often it comes.
    std::set<std::int64_t> printed;
    for (;;) {
        const JSONValue result = backend_->request(
            IPCMethod::events, JSONValue::object({{"after", sequence}, {"watch_ids", watchIDsJSON()}}), stop);
        std::vector<WatchEvent> events;
        if (const JSONValue* member = result.find("events"))
            events = decode<std::vector<WatchEvent>>(*member);

        // The reply's own number is preferred, then the highest among its events, then the old
        // position. From 40, events 42 and 41 without "latest_seq" give 42.
        std::int64_t candidate = sequence;
        const JSONValue* latest = result.find("latest_seq");
        if (auto exact = latest != nullptr ? latest->exactInt64() : std::nullopt) {
            candidate = *exact;
        } else if (!events.empty()) {
            candidate = std::max_element(events.begin(), events.end(), [](const auto& a, const auto& b) {
                            return a.seq < b.seq;
                        })->seq;
        }
        // The position never moves back: a reply of 38 after 40 leaves it at 40.
        const std::int64_t next = std::max(sequence, candidate);

        std::vector<WatchEvent> resent;
        {
            // The swap empties the shared list in one short step, so the listener is not blocked
            // while lines are written.
            std::lock_guard lock(mutex_);
            resent.swap(resent_);
        }
        // Events returned by "events" make a batch even when their lines cannot be written; resent ones
        // count when they were printed.
        bool isBatch = !events.empty();
        auto print = [&](const WatchEvent& event, bool isResent) {
            // This comes before the other checks, so a closing event ends its watch even when it
            // was already printed or cannot be written.
            if (ends(event)) active.erase(event.watchID);
            if (printed.contains(event.seq)) return;
            // A failed line is not recorded as printed, so a later resend of the same event is
            // tried again.
            if (!writeLine(eventLine(event, isResent))) return;
            printed.insert(event.seq);
            if (isResent) isBatch = true;
        };
        // Resent events go first, so one that is also in the fetched list appears once, marked as
        // resent.
        for (const auto& event : resent) print(event, true);
        for (const auto& event : events) print(event, false);

        // The closing line carries a command that resumes from next.
        if (isBatch && !options_.follow) {
            writeLine(JSONValue::object({
                {"latest_seq", next},
                {"next", WaitEventsOptions::nextCommand(executable_, options_.watchIDs, next, socketPath_)},
            }));
            return;
        }
        // Reached when following or when there was no batch. With no active watch left there is
        // nothing to wait for, so the last line says so and offers no command.
        if (active.empty()) {
            writeLine(JSONValue::object({{"latest_seq", next}, {"ended", true}}));
            return;
        }
        waitForWake(stop);
        throwIfStopped(stop);
        sequence = next;
    }
}

// Only the number is used; events in the reply are ignored. A missing or non-integer number gives
// 0.
std::int64_t EventWaiter::latestSequence(std::stop_token stop) {
    const JSONValue result = backend_->request(
        IPCMethod::events, JSONValue::object({{"after", 0}, {"watch_ids", JSONValue::Array{}}}), stop);
    const JSONValue* latest = result.find("latest_seq");
    if (latest == nullptr) return 0;
    return latest->exactInt64().value_or(0);
}

void EventWaiter::subscribe(std::stop_token stop) {
    backend_->request(IPCMethod::subscribe, JSONValue::object({{"watch_ids", watchIDsJSON()}}), stop);
}

void EventWaiter::startPushListener() {
    pushTask_ = Task("mcp-wait-pushes", [this](std::stop_token stop) {
        const auto pushes = backend_->pushes();
        while (auto push = pushes->pop(stop)) handlePush(*push, stop);
    });
}

void EventWaiter::handlePush(const IPCPush& push, std::stop_token stop) {
    if (push.topic == MCPBackendTopic::reconnected) {
        try {
            subscribe(stop);
        } catch (...) {
            // The recheck still finds new events through "events".
        }
        // The wake happens even if subscribing failed, so the loop promptly fetches what was
        // missed while disconnected.
        wake();
        return;
    }
    if (push.topic != MCPBackendTopic::event && push.topic != MCPBackendTopic::resend) return;
    const JSONValue* watchID = push.payload.find("watchID");
    if (watchID == nullptr || watchID->stringValue() == nullptr ||
        !requested_.contains(*watchID->stringValue())) {
        return;
    }
    if (push.topic == MCPBackendTopic::resend) {
        // A resend is stamped delivered by the app as it is pushed, so "events" would never show it again.
        try {
            // Decoding comes before the lock, so a malformed push leaves the list unchanged and
            // does not wake the loop.
            WatchEvent event = decode<WatchEvent>(push.payload);
            std::lock_guard lock(mutex_);
            resent_.push_back(std::move(event));
        } catch (const std::exception&) {
            return;
        }
    }
    wake();
}

void EventWaiter::wake() {
    {
        std::lock_guard lock(mutex_);
        // The flag stays set if the loop is busy, so its next wait returns at once. Setting it
        // under the mutex keeps a wake from slipping in between the waiter's check and its sleep.
        wokenEarly_ = true;
    }
    woken_.notify_all();
}

void EventWaiter::waitForWake(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    woken_.wait_for(lock, stop, recheckInterval_, [this] { return wokenEarly_; });
    // Several wakes merge into one, as a single fetch covers them all. Clearing the flag before
    // that fetch means a push during it causes another round.
    wokenEarly_ = false;
}

// False means the value could not be turned into JSON and nothing was written. True means only
// that the line was handed to write_, with its line feed, in one call.
bool EventWaiter::writeLine(const JSONValue& value) {
    std::string line;
    try {
        line = writeJSON(value, JSONStyle::helperLine);
    } catch (const std::exception&) {
        return false;
    }
    line += '\n';
    write_(line);
    return true;
}

}  // namespace tarnwell::mcp
