/*
 * Starts merge, auto-merge and remove operations for one pull request and keeps the last failure
 * for an alert. The overloads taking a model wrap its operations in a `Perform` function and pass
 * it to the general overloads, which meet in `run`. That checks the state, starts the work and
 * turns a reported error into a failure with a title and message. Changes to the confirmation flag
 * or the failure then notify the observers.
 */
#include "Tarnwell/AppModel/Detail/PRActionState.h"

#include "Tarnwell/AppModel/Detail/PRActionRules.h"
#include "Tarnwell/AppModel/State/AppModel.h"
#include "TarnwellCore/Support/Error.h"
#include "TarnwellCore/Support/ErrorDescription.h"
#include "TarnwellCore/Support/RandomHex.h"

namespace tarnwell {

std::shared_ptr<PRActionState> PRActionState::make() {
    // The constructor is private, so `std::make_shared` cannot reach it. Shared ownership is
    // required because `run` uses `weak_from_this`.
    return std::shared_ptr<PRActionState>(new PRActionState());
}

void PRActionState::setConfirmingMerge(bool value) {
    if (isConfirmingMerge_ == value) return;
    isConfirmingMerge_ = value;
    notify();
}

void PRActionState::setFailurePresented(bool presented) {
    if (presented) return;
    // Notifies even when no failure was set, as `setFailure` does not compare.
    setFailure(std::nullopt);
}

PRActionState::ObserverID PRActionState::observe(std::function<void()> observer) {
    return observers_.add(std::move(observer));
}

void PRActionState::removeObserver(ObserverID id) {
    observers_.remove(id);
}

void PRActionState::merge(const PullRequest& pr, const Perform& perform) {
    // The title is built before the work starts, so the completion does not need the pull request
    // later.
    run(pr, perform, mergeFailureTitle(pr));
}

void PRActionState::setAutoMerge(const PullRequest& pr, bool enabled, const Perform& perform) {
    run(pr, perform, autoMergeFailureTitle(pr, enabled));
}

void PRActionState::remove(const PullRequest& pr, const Perform& perform) {
    run(pr, perform, removeFailureTitle(pr));
}

void PRActionState::merge(const PullRequest& pr, AppModel& model) {
    // Capturing the model by reference is enough here, because `run` calls this function before it
    // returns and does not keep it.
    merge(pr, [&model](const PullRequest& target, ActionCompletion done) {
        model.merge(target, std::move(done));
    });
}

void PRActionState::setAutoMerge(const PullRequest& pr, bool enabled, AppModel& model) {
    setAutoMerge(pr, enabled, [&model, enabled](const PullRequest& target, ActionCompletion done) {
        model.setAutoMerge(target, enabled, std::move(done));
    });
}

void PRActionState::remove(const PullRequest& pr, AppModel& model) {
    remove(pr, [&model](const PullRequest& target, ActionCompletion done) {
        // The background job may outlive the model, so it holds it weakly and takes its own copies
        // of the engine, executor and key.
        std::weak_ptr<AppModel> weakModel = model.weak_from_this();
        model.runInBackground("model-remove",
                              [engine = model.engine(), executor = model.executor(), weakModel,
                               key = target.key, done = std::move(done)](std::stop_token) {
                                  std::vector<AddedPullRequest> added;
                                  // The failure crosses to the main thread as its sentence; the
                                  // exception object stays on this thread.
                                  std::optional<std::string> failure;
                                  try {
                                      engine->removeAdded(key);
                                      // Read after the removal so that the list no longer holds
                                      // the removed entry. A throw from either call counts as a
                                      // failure and skips `setAdded`.
                                      added = engine->added();
                                  } catch (...) {
                                      failure = errorDescription(std::current_exception());
                                  }
                                  executor->post([weakModel, added = std::move(added), failure, done] {
                                      if (failure) {
                                          // The completion takes an exception pointer, so the
                                          // sentence is wrapped in a new exception on this side.
                                          done(std::make_exception_ptr(Error(*failure)));
                                          return;
                                      }
                                      // If the model is gone its update is skipped, but the
                                      // completion still runs.
                                      if (auto model = weakModel.lock()) model->setAdded(added, true);
                                      done(nullptr);
                                  });
                              });
    });
}

// `error` must not be null, since rethrowing a null pointer is undefined; `run` returns on null
// before calling this. Anything not derived from `std::exception` gets the general sentence.
std::string PRActionState::describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "The operation couldn't be completed.";
    }
}

void PRActionState::run(const PullRequest& pr, const Perform& perform, std::string failureTitle) {
    // An empty `perform` is refused too, as calling an empty `std::function` would throw.
    if (pr.state != PRState::open || !perform) return;
    std::weak_ptr<PRActionState> weakSelf = weak_from_this();
    perform(pr, [weakSelf, title = std::move(failureTitle)](std::exception_ptr error) {
        if (!error) return;
        // A row that went away takes its alert with it.
        auto self = weakSelf.lock();
        if (!self) return;
        // Replaces any earlier failure, so of two operations failing in turn the later one
        // remains.
        self->setFailure(ActionFailure{randomLowercaseHex(32), title, describe(error)});
    });
}

void PRActionState::setFailure(std::optional<ActionFailure> failure) {
    failure_ = std::move(failure);
    notify();
}

void PRActionState::notify() {
    observers_.notify();
}

}  // namespace tarnwell
