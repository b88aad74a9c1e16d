#include <utility>

#include "Tarnwell/AppModel/State/AppModel.h"
#include "TarnwellCore/Support/SystemLog.h"

namespace tarnwell {

void AppModel::shutdown(Completion done) {
    if (shutdownState_ == ShutdownState::finished) {
        if (done) executor_->post(std::move(done));
        return;
    }
    if (done) shutdownWaiters_.push_back(std::move(done));
    // Every quit request (menu, signal, the updater) joins the one shutdown already under way.
    if (shutdownState_ == ShutdownState::running) return;
    shutdownState_ = ShutdownState::running;

    ++refreshGeneration_;
    ++applyGeneration_;
    watchTask_.requestStop();
    commandTask_.requestStop();
    if (updates_) updates_->stop();
    ipcServer_->stop();
    // Forge tools must not outlive the process's orderly end: the list's fetches are abandoned (their
    // tools killed) and the model's own workers are asked to stop, then joined below.
    store_->cancel();

    auto pools = std::make_shared<std::vector<std::unique_ptr<WorkerPool>>>();
    for (auto& [name, pool] : background_) {
        pool->requestStop();
        pools->push_back(std::move(pool));
    }
    background_.clear();
    auto tasks = std::make_shared<std::vector<Task>>();
    tasks->push_back(std::move(watchTask_));
    tasks->push_back(std::move(commandTask_));

    shutdownTask_ = Task("model-shutdown", [engine = engine_, supervisor = supervisor_, pools, tasks,
                                            executor = executor_, weak = weak_from_this()](std::stop_token) {
        engine->stopPolling();
        supervisor->stopAll();
        for (auto& pool : *pools) pool->stopAll();
        for (Task& task : *tasks) task.join();
        executor->post([weak] {
            if (auto self = weak.lock()) self->finishShutdown();
        });
    });
}

void AppModel::finishShutdown() {
    shutdownState_ = ShutdownState::finished;
    auto waiters = std::move(shutdownWaiters_);
    shutdownWaiters_.clear();
    for (auto& waiter : waiters) waiter();
}

void AppModel::terminateApplication() {
    // Returns before the termination starts: the request goes through the app's orderly quit.
    if (requestTermination_) executor_->post(requestTermination_);
}

void AppModel::logUpdateMessage(const std::string& message) {
    if (logUpdateMessage_) {
        logUpdateMessage_(message);
        return;
    }
    systemLog("updates", message);
}

}  // namespace tarnwell
