#include "Tarnwell/UI/Shell/QtMainExecutor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>
#include <utility>

namespace tarnwell::ui {

namespace {

// The wake-up event: it carries nothing, the job waits in the queue.
const QEvent::Type runJobEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

QtMainExecutor::QtMainExecutor() : queue_(new Queue) {}

QtMainExecutor::~QtMainExecutor() {
    if (isMainThread()) {
        delete queue_;
    } else {
        queue_->deleteLater();
    }
}

void QtMainExecutor::post(std::function<void()> job) {
    queue_->push(std::move(job));
}

void QtMainExecutor::postAfter(std::chrono::milliseconds delay, std::function<void()> job) {
    if (isMainThread()) {
        startTimer(queue_, delay, std::move(job));
        return;
    }
    // Timers belong to the thread that starts them: start this one on the GUI thread.
    queue_->push([queue = queue_, delay, job = std::move(job)]() mutable {
        startTimer(queue, delay, std::move(job));
    });
}

bool QtMainExecutor::isMainThread() const {
    return QThread::currentThread() == queue_->thread();
}

void QtMainExecutor::startTimer(Queue* queue, std::chrono::milliseconds delay, std::function<void()> job) {
    QTimer::singleShot(delay, queue, std::move(job));
}

void QtMainExecutor::Queue::push(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    // One event per job, so jobs interleave with the other events as they would one by one, and a job
    // that runs a nested event loop does not hold back the jobs behind it.
    QCoreApplication::postEvent(this, new QEvent(runJobEvent));
}

void QtMainExecutor::Queue::customEvent(QEvent*) {
    // Only wake-up events are posted to the queue.
    std::function<void()> job;
    {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
    }
    job();
}

}  // namespace tarnwell::ui
