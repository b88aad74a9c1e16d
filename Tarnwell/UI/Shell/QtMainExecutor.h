#pragma once

#include <QObject>
#include <QPointer>

#include "TarnwellCore/Support/MainExecutor.h"

namespace tarnwell::ui {

// The main executor of the app: jobs run on the GUI thread, in posting order, from the Qt event loop.
// Make it on the GUI thread. Jobs posted after the executor is gone are dropped.
class QtMainExecutor final : public MainExecutor {
  public:
    QtMainExecutor();
    ~QtMainExecutor() override;
    QtMainExecutor(const QtMainExecutor&) = delete;
    QtMainExecutor& operator=(const QtMainExecutor&) = delete;

    void post(std::function<void()> job) override;
    void postAfter(std::chrono::milliseconds delay, std::function<void()> job) override;
    bool isMainThread() const override;

  private:
    void startTimer(std::chrono::milliseconds delay, std::function<void()> job);

    // Receives the queued calls; it lives on the GUI thread, so Qt runs them there.
    QObject* context_;
};

}  // namespace tarnwell::ui
