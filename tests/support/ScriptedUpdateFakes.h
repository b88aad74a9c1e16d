#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "TarnwellCore/Support/Error.h"
#include "TarnwellCore/Support/URL.h"
#include "TarnwellCore/Update/Relaunching.h"
#include "TarnwellCore/Update/UpdateChecking.h"
#include "TarnwellCore/Update/UpdateError.h"
#include "TarnwellCore/Update/UpdateInstalling.h"

namespace tarnwell::testing {

// Hands out queued outcomes; a call with nothing queued blocks until one is queued or it is stopped.
template <class T>
class Script {
  public:
    using Outcome = std::variant<T, UpdateError>;
    void push(Outcome outcome) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(outcome));
        }
        changed_.notify_all();
    }
    T next(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        ++calls;
        changed_.notify_all();
        if (!changed_.wait(lock, stop, [&] { return !queue_.empty(); })) throw Cancelled{};
        auto outcome = std::move(queue_.front());
        queue_.pop_front();
        if (auto* error = std::get_if<UpdateError>(&outcome)) throw *error;
        return std::get<T>(std::move(outcome));
    }
    // Blocks until `count` calls have begun on the worker.
    bool waitForCalls(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return calls >= count; });
    }
    std::atomic<int> calls{0};

  private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Outcome> queue_;
};

class FakeUpdateChecker : public UpdateChecking {
  public:
    URL feedURL() const override { return *URL::parse("https://updates.example.com/updates/latest.json"); }
    UpdateCheckResult check(std::stop_token stop) override { return script.next(stop); }
    Script<UpdateCheckResult> script;
};

// Reports `fractions` as its progress, then waits for its scripted outcome. Paced, it reports one fraction
// at a time and waits until the main thread has read it (`progressRead`) before the next, as a download
// reports while the main thread shows what came before; otherwise it reports them all at once.
class FakeUpdateInstaller : public UpdateInstalling {
  public:
    std::filesystem::path install(const AppRelease&, const UpdateProgress& progress,
                                  std::stop_token stop) override {
        for (std::size_t reported = 0; reported < fractions.size(); ++reported) {
            progress(fractions[reported]);
            if (!paced) continue;
            std::unique_lock lock(mutex_);
            if (!read_.wait(lock, stop, [&] { return readCount_ > reported; })) throw Cancelled{};
        }
        return script.next(stop);
    }
    // The main thread has read one more of the fractions.
    void progressRead() {
        {
            std::lock_guard lock(mutex_);
            ++readCount_;
        }
        read_.notify_all();
    }
    std::vector<double> fractions;
    bool paced = false;
    Script<std::filesystem::path> script;

  private:
    std::mutex mutex_;
    std::condition_variable_any read_;
    std::size_t readCount_ = 0;
};

// Records each relaunch; with `failure` set, it throws that text instead of succeeding.
class FakeRelauncher : public Relaunching {
  public:
    void relaunch(const std::filesystem::path& app, pid_t processID) override {
        calls.emplace_back(app, processID);
        if (failure) throw std::runtime_error(*failure);
    }
    std::vector<std::pair<std::filesystem::path, pid_t>> calls;
    std::optional<std::string> failure;
};

}  // namespace tarnwell::testing
