/*
 * Turns window show, hide and destroy notices into one count that picks the app's activation
 * policy. A flag stored on each tracked window pairs every counted show with one hide or
 * destruction, so the filter and the destroyed handler never both subtract.
 */
#include "Tarnwell/UI/Shell/DockPresence.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <utility>

#include "Tarnwell/UI/Shell/QtMainExecutor.h"

namespace tarnwell::ui {

namespace {

// Marks a tracked window whose show has been counted, so that its hide (or its destruction) is counted once.
constexpr const char* countedProperty = "tarnwellDockPresenceCounted";

}  // namespace

DockPresence::DockPresence(std::shared_ptr<ActivationPolicy> policy, std::shared_ptr<MainExecutor> executor)
    : policy_(std::move(policy)), executor_(std::move(executor)) {}

DockPresence& DockPresence::shared() {
    static DockPresence* presence =
        new DockPresence(std::make_shared<QtActivationPolicy>(), std::make_shared<QtMainExecutor>());
    return *presence;
}

void DockPresence::windowAppeared() {
    ++count_;
    policy_->setPolicy(ActivationPolicy::Policy::regular);
    // The job holds its own reference to the policy, not this object, so it can still run after
    // this object is gone.
    executor_->post([policy = policy_] { policy->activate(); });
}

void DockPresence::windowDisappeared() {
    count_ = std::max<std::int64_t>(0, count_ - 1);
    if (count_ == 0) policy_->setPolicy(ActivationPolicy::Policy::accessory);
}

void DockPresence::track(QWidget* window) {
    window->installEventFilter(this);
    connect(window, &QObject::destroyed, this, [this](QObject* object) {
        // Only the QObject part is left by now, but its dynamic properties can still be read.
        if (object->property(countedProperty).toBool()) windowDisappeared();
    });
    // A window already on screen has had its show event, so it is counted here.
    if (window->isVisible()) {
        window->setProperty(countedProperty, true);
        windowAppeared();
    }
}

bool DockPresence::eventFilter(QObject* watched, QEvent* event) {
    // Show, Show, Hide gives counts 1, 1, 0.
    const bool counted = watched->property(countedProperty).toBool();
    if (event->type() == QEvent::Show && !counted) {
        watched->setProperty(countedProperty, true);
        windowAppeared();
    } else if (event->type() == QEvent::Hide && counted) {
        watched->setProperty(countedProperty, false);
        windowDisappeared();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tarnwell::ui
