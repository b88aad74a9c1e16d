#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "TarnwellCore/Model/PRKey.h"
#include "TarnwellCore/Model/PullRequest.h"
#include "TarnwellCore/Support/ObserverList.h"

namespace tarnwell {

class AppModel;

// A failed action as its alert shows it. Every failure gets a fresh `id`, so the same failure twice is
// presented twice.
struct ActionFailure {
    std::string id;
    std::string title;
    std::string message;
    friend bool operator==(const ActionFailure&, const ActionFailure&) = default;
};

// The action state of one row or detail pane: whether the merge confirmation is up and the last failure.
// Its operations start the work and return at once; failures land in `failure`, successes change
// nothing here. Main thread only; own it through std::shared_ptr (`make`), since the completions of
// running operations hold it weakly.
class PRActionState : public std::enable_shared_from_this<PRActionState> {
  public:
    using ActionCompletion = std::function<void(std::exception_ptr)>;
    // Starts an operation on the pull request and calls the completion on the main thread.
    using Perform = std::function<void(const PullRequest&, ActionCompletion)>;
    using ObserverID = std::uint64_t;

    static std::shared_ptr<PRActionState> make();

    bool isConfirmingMerge() const { return isConfirmingMerge_; }
    // An equal value notifies nobody.
    void setConfirmingMerge(bool value);
    const std::optional<ActionFailure>& failure() const { return failure_; }
    // The alert's presented flag: setting it false clears the failure, setting it true changes nothing.
    void setFailurePresented(bool presented);

    // Observers run after every change of the confirmation flag and after every assignment of `failure`.
    ObserverID observe(std::function<void()> observer);
    void removeObserver(ObserverID id);

    // Each refuses a pull request that is not open, silently.
    void merge(const PullRequest& pr, const Perform& perform);
    void setAutoMerge(const PullRequest& pr, bool enabled, const Perform& perform);
    // Removes a pull request someone else opened that was added by URL.
    void remove(const PullRequest& pr, const Perform& perform);

    // Through the app model's own operations.
    void merge(const PullRequest& pr, AppModel& model);
    void setAutoMerge(const PullRequest& pr, bool enabled, AppModel& model);
    // Through the model's watch engine, off the main thread; on success the model gets the engine's new
    // list of added pull requests and refreshes. A failed removal leaves the model's list alone.
    void remove(const PullRequest& pr, AppModel& model);

    // The error's own sentence.
    static std::string describe(std::exception_ptr error);

  private:
    PRActionState() = default;
    void run(const PullRequest& pr, const Perform& perform, std::string failureTitle);
    void setFailure(std::optional<ActionFailure> failure);
    void notify();

    bool isConfirmingMerge_ = false;
    std::optional<ActionFailure> failure_;
    ObserverList<> observers_;
};

}  // namespace tarnwell
