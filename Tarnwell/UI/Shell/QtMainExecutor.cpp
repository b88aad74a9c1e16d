#include "Tarnwell/UI/Shell/QtMainExecutor.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <memory>
#include <utility>

namespace tarnwell::ui {

QtMainExecutor::QtMainExecutor() : context_(new QObject) {}

QtMainExecutor::~QtMainExecutor() {
    // Deleting the context discards the calls still queued for it.
    if (isMainThread()) {
        delete context_;
    } else {
        context_->deleteLater();
    }
}

void QtMainExecutor::post(std::function<void()> job) {
    QMetaObject::invokeMethod(context_, std::move(job), Qt::QueuedConnection);
}

void QtMainExecutor::postAfter(std::chrono::milliseconds delay, std::function<void()> job) {
    if (isMainThread()) {
        startTimer(delay, std::move(job));
        return;
    }
    // Timers belong to the thread that starts them: start this one on the GUI thread.
    QMetaObject::invokeMethod(
        context_, [this, delay, job = std::move(job)]() mutable { startTimer(delay, std::move(job)); },
        Qt::QueuedConnection);
}

bool QtMainExecutor::isMainThread() const {
    return QThread::currentThread() == context_->thread();
}

void QtMainExecutor::startTimer(std::chrono::milliseconds delay, std::function<void()> job) {
    QTimer::singleShot(delay, context_, std::move(job));
}

}  // namespace tarnwell::ui
