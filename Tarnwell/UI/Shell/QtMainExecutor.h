#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

#include "TarnwellCore/Support/MainExecutor.h"

namespace tarnwell::ui {

// The main executor of the app: jobs run on the GUI thread, in posting order, from the Qt event loop.
// Make it on the GUI thread. Jobs posted after the executor is gone are dropped.
//
// A posted job waits in a queue of the executor's own, under its own lock, and only a bare wake-up event
// travels through Qt's event queue; the event takes the next job off the queue on the GUI thread. So the
// hand-over of a job (and of what it captured) from a worker is visible to the race checker, which does not
// see the locking inside Qt.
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
    // Lives on the GUI thread and runs one queued job for each wake-up event it receives.
    class Queue final : public QObject {
      public:
        void push(std::function<void()> job);

      protected:
        // Qt hands the wake-up event (one of the user event types) here. The event itself is never read:
        // another thread made it, and only Qt's own queue, which the race checker cannot see into, orders
        // that against this thread.
        void customEvent(QEvent* event) override;

      private:
        std::mutex mutex_;
        std::deque<std::function<void()>> jobs_;
    };

    static void startTimer(Queue* queue, std::chrono::milliseconds delay, std::function<void()> job);

    // Deleting it discards the jobs still queued.
    Queue* queue_;
};

}  // namespace tarnwell::ui
