/*
 * Holds two subscriptions, one on the model to learn that its store was replaced and one on the
 * current store to learn that its content changed. A replaced store reloads the view at once,
 * while store changes are gathered into one queued reload. Both are held weakly, so following
 * keeps neither alive.
 */
#include "Tarnwell/UI/Common/ListStoreFollower.h"

#include <utility>

namespace tarnwell::ui {

ListStoreFollower::~ListStoreFollower() {
    // Both observers capture `this`, so they must be gone before the follower is.
    if (auto model = model_.lock()) model->removeObserver(modelObserver_);
    if (auto store = store_.lock()) store->removeObserver(observer_);
}

void ListStoreFollower::followStoreOf(const std::shared_ptr<AppModel>& model) {
    if (!model) return;
    if (auto old = model_.lock()) old->removeObserver(modelObserver_);
    model_ = model;
    modelObserver_ = model->observe([this](AppModel::Property property) {
        if (property != AppModel::Property::store) return;
        follow(model_.lock());
        // The direct reload below covers everything noted so far; a reload still queued then
        // reports only what comes after it.
        rowsMayHaveChanged_ = false;
        reload_(true);
    });
    follow(model);
}

void ListStoreFollower::follow(const std::shared_ptr<AppModel>& model) {
    std::shared_ptr<ModelListStore> store = model ? model->store() : nullptr;
    if (store == store_.lock()) return;
    if (auto old = store_.lock()) old->removeObserver(observer_);
    store_ = store;
    if (store) {
        observer_ = store->observe([this](ModelListStore::Property property) {
            scheduleReload(!PRListStore::isStatusOnly(property));
        });
    }
}

void ListStoreFollower::scheduleReload() {
    scheduleReload(true);
}

void ListStoreFollower::scheduleReload(bool rowsMayHaveChanged) {
    // One change of rows among several status notices is enough to make the shared reload report
    // true.
    rowsMayHaveChanged_ = rowsMayHaveChanged_ || rowsMayHaveChanged;
    if (reloadPending_) return;
    reloadPending_ = true;
    QMetaObject::invokeMethod(
        context_,
        [this] {
            // Cleared before the callback runs, so a change noticed during the reload queues
            // another one.
            reloadPending_ = false;
            reload_(std::exchange(rowsMayHaveChanged_, false));
        },
        Qt::QueuedConnection);
}

}  // namespace tarnwell::ui
