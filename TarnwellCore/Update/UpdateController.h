#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "TarnwellCore/Support/MainExecutor.h"
#include "TarnwellCore/Support/ObserverList.h"
#include "TarnwellCore/Support/WorkerPool.h"
#include "TarnwellCore/Update/Relaunching.h"
#include "TarnwellCore/Update/UpdateChecking.h"
#include "TarnwellCore/Update/UpdateInstalling.h"

namespace tarnwell {

// The self-update state machine behind the update window, banner and check button. It lives on the main
// thread: every member is called there, the checker and installer run on worker threads, and their results
// come back through the main executor. Failures never escape; they become states with a sentence.
// Own it through std::shared_ptr: workers and the check loop hold it weakly.
class UpdateController : public std::enable_shared_from_this<UpdateController> {
  public:
    struct Checking {
        std::optional<AppRelease> previous;
        friend bool operator==(const Checking&, const Checking&) = default;
    };
    struct Available {
        AppRelease release;
        std::optional<std::string> checkFailure;
        friend bool operator==(const Available&, const Available&) = default;
    };
    struct Downloading {
        AppRelease release;
        double progress = 0;
        friend bool operator==(const Downloading&, const Downloading&) = default;
    };
    struct Installing {
        AppRelease release;
        friend bool operator==(const Installing&, const Installing&) = default;
    };
    struct Restarting {
        AppRelease release;
        friend bool operator==(const Restarting&, const Restarting&) = default;
    };
    struct Failed {
        std::string message;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    struct InstallFailed {
        AppRelease release;
        std::string message;
        friend bool operator==(const InstallFailed&, const InstallFailed&) = default;
    };
    struct RestartRequired {
        AppRelease release;
        std::string message;
        friend bool operator==(const RestartRequired&, const RestartRequired&) = default;
    };
    struct Idle {
        friend bool operator==(const Idle&, const Idle&) = default;
    };
    struct UpToDate {
        friend bool operator==(const UpToDate&, const UpToDate&) = default;
    };
    using State = std::variant<Checking, Available, Downloading, Installing, Restarting, Failed,
                               InstallFailed, RestartRequired, Idle, UpToDate>;

    static constexpr std::chrono::milliseconds defaultCheckInterval = std::chrono::hours(6);

    using Completion = std::function<void()>;
    using ObserverID = std::uint64_t;

    // Starts nothing. Without a checker and an installer the controller is disabled: checks and installs do
    // nothing.
    UpdateController(std::shared_ptr<UpdateChecking> checker, std::shared_ptr<UpdateInstalling> installer,
                     std::shared_ptr<Relaunching> relauncher, pid_t processID,
                     std::chrono::milliseconds checkInterval, std::function<void()> terminate,
                     std::function<void(const std::string&)> log, std::shared_ptr<MainExecutor> executor);
    ~UpdateController();
    UpdateController(const UpdateController&) = delete;
    UpdateController& operator=(const UpdateController&) = delete;

    const State& state() const { return state_; }
    // The release the state carries; none in failed, restartRequired, idle and upToDate.
    std::optional<AppRelease> release() const;
    std::optional<URL> feedURL() const;
    // True while downloading, installing, restarting and when a restart is required.
    bool isBusy() const;
    bool isEnabled() const { return checker_ && installer_; }

    // Observers run on the main thread after each real change of the state.
    ObserverID observe(std::function<void()> observer);
    void removeObserver(ObserverID id);

    // Switches the periodic quiet check off and, when true, on again: the first check runs as soon as the
    // main thread is free, each next one `checkInterval` after the previous one completed.
    void setAutomaticChecks(bool enabled);
    // Runs a check, or joins the one in flight. `done` runs once its outcome has been applied or dropped.
    void check(bool userInitiated, Completion done = {});
    // Installs the release of an available or install-failed state; on success relaunches and terminates.
    // `done` runs once the install has ended (immediately when nothing starts).
    void install(Completion done = {});
    // Ends all activity at shutdown. An install in flight continues, but its success no longer relaunches.
    void stop();
    // Applies one progress report; fractions only grow.
    void updateProgress(double fraction);

    // The sentence shown for an error.
    static std::string message(const std::exception_ptr& error);

  private:
    // Outcomes cross from a worker thread to the main thread as plain values: an exception object thrown
    // on the worker is turned into its sentence there and never shared between threads.
    struct CheckOutcome {
        std::optional<UpdateCheckResult> result;
        std::optional<std::string> errorMessage;
    };
    struct CheckTask {
        std::vector<std::function<void(const CheckOutcome&)>> waiters;
        // Stops this check's fetch.
        std::stop_source stop;
    };
    struct InstallOutcome {
        std::optional<std::filesystem::path> installed;
        std::optional<std::string> errorMessage;
        // The detail of a refused signature, which only the log shows.
        std::optional<std::string> signatureDetail;
    };

    void setState(State state);
    void applyCheckOutcome(const CheckTask* task, bool startedTask, bool userInitiated,
                           const CheckOutcome& outcome);
    void finishInstall(const AppRelease& release, const InstallOutcome& outcome);
    void runLoop(std::uint64_t generation);

    State state_ = Idle{};
    std::shared_ptr<UpdateChecking> checker_;
    std::shared_ptr<UpdateInstalling> installer_;
    std::shared_ptr<Relaunching> relauncher_;
    pid_t processID_;
    std::chrono::milliseconds checkInterval_;
    std::function<void()> terminate_;
    std::function<void(const std::string&)> log_;
    std::shared_ptr<MainExecutor> executor_;

    std::shared_ptr<CheckTask> checkTask_;
    // Loop iterations carry the generation they belong to; switching the loop off makes them stale.
    std::uint64_t loopGeneration_ = 0;
    bool isStopped_ = false;

    ObserverList<> observers_;

    // Last, so that the jobs are stopped and done before anything they report to goes.
    WorkerPool checks_{"update-check", 2};
    WorkerPool installs_{"update-install", 1};
};

}  // namespace tarnwell
