/*
 * Moves the update through its states: a check leads to available, up to date or failed, and an
 * install leads through downloading and installing to a restart or a failure. Blocking work runs
 * in the two worker pools, which capture the checker or installer and post plain outcomes back
 * through the executor, where `applyCheckOutcome` and `finishInstall` change the state. Callers
 * that ask for a check while one is in flight share its task. The periodic loop is built on the
 * same `check` and is ended by raising the generation counter.
 */
#include "TarnwellCore/Update/UpdateController.h"

#include <system_error>
#include <utility>

#include "TarnwellCore/Support/Error.h"
#include "TarnwellCore/Update/UpdateError.h"

namespace tarnwell {

UpdateController::UpdateController(std::shared_ptr<UpdateChecking> checker,
                                   std::shared_ptr<UpdateInstalling> installer,
                                   std::shared_ptr<Relaunching> relauncher, pid_t processID,
                                   std::chrono::milliseconds checkInterval, std::function<void()> terminate,
                                   std::function<void(const std::string&)> log,
                                   std::shared_ptr<MainExecutor> executor)
    : checker_(std::move(checker)),
      installer_(std::move(installer)),
      relauncher_(std::move(relauncher)),
      processID_(processID),
      checkInterval_(checkInterval),
      terminate_(std::move(terminate)),
      log_(std::move(log)),
      executor_(std::move(executor)) {}

namespace {

// What a check or an install reports when no thread can be had for it.
std::exception_ptr noThreadError() {
    // Wrapped as an exception pointer so that `message` turns it into a sentence like an error
    // thrown by a worker.
    return std::make_exception_ptr(
        std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)));
}

}  // namespace

UpdateController::~UpdateController() = default;

std::optional<AppRelease> UpdateController::release() const {
    return std::visit(
        [](const auto& state) -> std::optional<AppRelease> {
            using S = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<S, Checking>) {
                // A running check still carries the release known before it, which lets a failed
                // check return to that release.
                return state.previous;
            } else if constexpr (std::is_same_v<S, Available> || std::is_same_v<S, Downloading> ||
                                 std::is_same_v<S, Installing> || std::is_same_v<S, Restarting> ||
                                 std::is_same_v<S, InstallFailed>) {
                return state.release;
            } else {
                return std::nullopt;
            }
        },
        state_);
}

std::optional<URL> UpdateController::feedURL() const {
    if (!checker_) return std::nullopt;
    return checker_->feedURL();
}

bool UpdateController::isBusy() const {
    return std::holds_alternative<Downloading>(state_) || std::holds_alternative<Installing>(state_) ||
           std::holds_alternative<Restarting>(state_) || std::holds_alternative<RestartRequired>(state_);
}

UpdateController::ObserverID UpdateController::observe(std::function<void()> observer) {
    return observers_.add(std::move(observer));
}

void UpdateController::removeObserver(ObserverID id) {
    observers_.remove(id);
}

void UpdateController::setState(State state) {
    // An equal state is dropped without a notification. A new one is stored before the observers
    // run, so they read the new value.
    if (state == state_) return;
    state_ = std::move(state);
    observers_.notify();
}

std::string UpdateController::message(const std::exception_ptr& error) {
    try {
        // Rethrowing gives access to the type behind the pointer; a thrown value that is no
        // `std::exception` ends in the last handler.
        std::rethrow_exception(error);
    } catch (const UpdateError& updateError) {
        return updateError.what();
    } catch (const Cancelled&) {
        return "The update was cancelled.";
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "An unknown error occurred.";
    }
}

void UpdateController::setAutomaticChecks(bool enabled) {
    // Raised even when switching on, so repeated calls leave one loop: a second call moves the
    // generation from 1 to 2, and whatever generation 1 still has queued finds itself stale and
    // ends.
    ++loopGeneration_;
    if (!enabled || !isEnabled()) return;
    executor_->post([weak = weak_from_this(), generation = loopGeneration_] {
        if (auto self = weak.lock()) self->runLoop(generation);
    });
}

void UpdateController::runLoop(std::uint64_t generation) {
    if (generation != loopGeneration_ || isStopped_) return;
    // `check` runs its completion even when it is skipped because an install is busy, so the loop
    // goes on to schedule the next round.
    check(false, [weak = weak_from_this(), generation] {
        auto self = weak.lock();
        if (!self || generation != self->loopGeneration_) return;
        // The next check starts an interval after this one completed, not after it started.
        self->executor_->postAfter(self->checkInterval_, [weak, generation] {
            if (auto self = weak.lock()) self->runLoop(generation);
        });
    });
}

void UpdateController::check(bool userInitiated, Completion done) {
    if (!checker_ || !installer_ || isBusy()) {
        // Here the completion runs before `check` returns; in the other cases it waits for the
        // posted outcome.
        if (done) done();
        return;
    }
    // `release()` is evaluated before the state is replaced, so an available release moves into
    // `previous`. From idle, `previous` is empty.
    if (userInitiated) setState(Checking{release()});

    auto task = checkTask_;
    const bool startedTask = task == nullptr;
    if (startedTask) {
        task = std::make_shared<CheckTask>();
        std::weak_ptr<CheckTask> weakTask = task;
        auto report = [executor = executor_, weakTask](const CheckOutcome& outcome) {
            // This needs `post` to defer: the waiter is added further down, after the job was
            // submitted, and is in place because the posted function runs later on the same main
            // thread.
            executor->post([weakTask, outcome] {
                // The strong reference keeps the task alive while its waiters run, as the first of
                // them resets `checkTask_`.
                auto finished = weakTask.lock();
                if (!finished) return;
                // The list is taken out before the walk, so nothing a completion does can change
                // the sequence being iterated.
                auto waiters = std::move(finished->waiters);
                finished->waiters.clear();
                for (auto& waiter : waiters) waiter(outcome);
            });
        };
        const bool queued =
            checks_.submit([checker = checker_, report, stop = task->stop](std::stop_token poolStop) mutable {
                // If the pool is already stopping, the stop callback fires while it is
                // constructed, and the checker starts with a stopped token.
                CheckOutcome outcome;
                try {
                    // The controller going away stops the check as `stop()` does.
                    std::stop_callback forward(poolStop, [stop]() mutable { stop.request_stop(); });
                    outcome.result = checker->check(stop.get_token());
                } catch (...) {
                    outcome.errorMessage = message(std::current_exception());
                }
                report(outcome);
            });
        // A refused job reports through the same path, so the waiters still get an outcome and
        // their completions run.
        if (!queued) report(CheckOutcome{std::nullopt, message(noThreadError())});
        checkTask_ = task;
    }
    // `taskID` only serves for comparison and is never dereferenced. `startedTask` is true for the
    // one caller that created the task, which keeps a shared failure to a single log line. The
    // completion runs even if the controller is gone by then.
    task->waiters.push_back([weak = weak_from_this(), taskID = task.get(), startedTask, userInitiated,
                             done = std::move(done)](const CheckOutcome& outcome) {
        if (auto self = weak.lock()) self->applyCheckOutcome(taskID, startedTask, userInitiated, outcome);
        if (done) done();
    });
}

void UpdateController::applyCheckOutcome(const CheckTask* task, bool startedTask, bool userInitiated,
                                         const CheckOutcome& outcome) {
    // Every caller that joined the task gets the same outcome; the first to resume clears it.
    if (checkTask_.get() == task) checkTask_.reset();
    // An install may have begun while the check was in flight; its state must not be overwritten
    // by the check's outcome.
    if (isBusy()) return;

    if (outcome.errorMessage) {
        const std::string& text = *outcome.errorMessage;
        if (startedTask && log_) log_("Update check failed: " + text);
        // A quiet check that fails leaves the state as it was; its only trace is the log.
        if (!userInitiated) return;
        // After a user's check the state is normally `Checking`, so this reads the release
        // remembered there and shows it again with the failure beside it.
        if (auto known = release()) {
            setState(Available{std::move(*known), text});
        } else {
            setState(Failed{text});
        }
        return;
    }

    // The worker fills either the result or the error message, so with no message the result is
    // present.
    const UpdateCheckResult& result = *outcome.result;
    if (!userInitiated) {
        // A user's check has joined the same task, and its own waiter applies this outcome.
        // Without this line the quiet waiter would end the checking state first.
        if (std::holds_alternative<Checking>(state_)) return;
        if (const auto* failed = std::get_if<InstallFailed>(&state_)) {
            // Finding the same release again would wipe out the message about why its install
            // failed. A different release, or none, does replace that state.
            if (result.available && *result.available == failed->release) return;
        }
    }
    if (result.available) {
        setState(Available{*result.available, std::nullopt});
    } else {
        setState(UpToDate{});
    }
}

void UpdateController::install(Completion done) {
    std::optional<AppRelease> release;
    if (installer_ && !isStopped_) {
        if (const auto* available = std::get_if<Available>(&state_)) release = available->release;
        if (const auto* failed = std::get_if<InstallFailed>(&state_)) release = failed->release;
    }
    if (!release) {
        if (done) done();
        return;
    }
    // This also guards against a second install: once the state is `Downloading`, another call
    // finds no release to install and returns.
    setState(Downloading{*release, 0});

    std::weak_ptr<UpdateController> weak = weak_from_this();
    UpdateProgress progress = [weak, executor = executor_](double fraction) {
        // Progress may be reported on a worker thread, so it is posted to the main thread; holding
        // the controller weakly lets late reports lapse.
        executor->post([weak, fraction] {
            if (auto self = weak.lock()) self->updateProgress(fraction);
        });
    };
    auto finish = [executor = executor_, weak, release = *release,
                   done = std::move(done)](const InstallOutcome& outcome) {
        executor->post([weak, release, outcome, done] {
            if (auto self = weak.lock()) self->finishInstall(release, outcome);
            if (done) done();
        });
    };
    const bool queued = installs_.submit([installer = installer_, release = *release,
                                          progress = std::move(progress), finish](std::stop_token stop) {
        InstallOutcome outcome;
        try {
            outcome.installed = installer->install(release, progress, stop);
        } catch (const UpdateError& error) {
            outcome.errorMessage = error.what();
            // `what()` leaves out the signature detail, so it travels in a field of its own for
            // the log.
            if (error.kind() == UpdateError::Kind::signatureInvalid) outcome.signatureDetail = error.text();
        } catch (...) {
            outcome.errorMessage = message(std::current_exception());
        }
        finish(outcome);
    });
    if (!queued) finish(InstallOutcome{std::nullopt, message(noThreadError()), std::nullopt});
}

// A failure is recorded even after `stop()`, while a success after `stop()` leaves the state
// unchanged and does not relaunch.
void UpdateController::finishInstall(const AppRelease& release, const InstallOutcome& outcome) {
    if (outcome.errorMessage) {
        const std::string& text = *outcome.errorMessage;
        if (log_) {
            if (outcome.signatureDetail) {
                log_("Update " + release.version +
                     " failed its signature check: " + *outcome.signatureDetail);
            } else {
                log_("Update " + release.version + " failed to install: " + text);
            }
        }
        setState(InstallFailed{release, text});
        return;
    }
    if (isStopped_) return;
    try {
        // The relaunch comes before `terminate_`, because if it throws, this process must keep
        // running to show the message.
        relauncher_->relaunch(*outcome.installed, processID_);
    } catch (...) {
        const std::string text = message(std::current_exception());
        if (log_) log_("Relaunch failed: " + text);
        // The new bundle is already in place, so this is not an install failure. The state counts
        // as busy, which blocks further checks and installs.
        setState(RestartRequired{release, text});
        return;
    }
    setState(Restarting{release});
    if (terminate_) terminate_();
}

void UpdateController::updateProgress(double fraction) {
    const auto* downloading = std::get_if<Downloading>(&state_);
    // Written as a negated comparison so that NaN is dropped too. After 0.4, a report of 0.3 or
    // 0.4 changes nothing, and reports that arrive after the download state has ended are ignored.
    if (downloading == nullptr || !(fraction > downloading->progress)) return;
    if (fraction >= 1) {
        // The new state copies the release before `setState` replaces the old one; `downloading`
        // must not be used after that call.
        setState(Installing{downloading->release});
    } else {
        setState(Downloading{downloading->release, fraction});
    }
}

void UpdateController::stop() {
    // Nothing resets this flag, so no loop round or install starts afterwards. The install worker
    // is not signalled here; `finishInstall` reads the flag when it ends.
    isStopped_ = true;
    ++loopGeneration_;
    if (checkTask_) checkTask_->stop.request_stop();
}

}  // namespace tarnwell
