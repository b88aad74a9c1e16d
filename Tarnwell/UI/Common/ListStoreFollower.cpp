#include "Tarnwell/UI/Common/ListStoreFollower.h"

namespace tarnwell::ui {

ListStoreFollower::~ListStoreFollower() {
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
        reload_();
    });
    follow(model);
}

void ListStoreFollower::follow(const std::shared_ptr<AppModel>& model) {
    std::shared_ptr<PRListStore> store = model && model->store() ? model->store()->listStore() : nullptr;
    if (store == store_.lock()) return;
    if (auto old = store_.lock()) old->removeObserver(observer_);
    store_ = store;
    if (store) observer_ = store->observe([this](PRListStore::Property) { scheduleReload(); });
}

void ListStoreFollower::scheduleReload() {
    if (reloadPending_) return;
    reloadPending_ = true;
    QMetaObject::invokeMethod(
        context_,
        [this] {
            reloadPending_ = false;
            reload_();
        },
        Qt::QueuedConnection);
}

}  // namespace tarnwell::ui
