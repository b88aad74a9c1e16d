#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "Tarnwell/AppModel/AppModel.h"
#include "TarnwellCore/ListStore/PRListStore.h"

namespace tarnwell::ui {

// Keeps a view subscribed to the model's current list store, which a settings change can replace, and
// turns the store's change notices into at most one reload per turn of the event loop.
class ListStoreFollower {
  public:
    ListStoreFollower(QObject* context, std::function<void()> reload)
        : context_(context), reload_(std::move(reload)) {}
    ~ListStoreFollower();
    ListStoreFollower(const ListStoreFollower&) = delete;
    ListStoreFollower& operator=(const ListStoreFollower&) = delete;

    // Switches to the store the model holds now; call it when the model reports `Property::store`.
    void follow(const std::shared_ptr<AppModel>& model);
    void scheduleReload();

  private:
    QObject* context_;
    std::function<void()> reload_;
    std::weak_ptr<PRListStore> store_;
    PRListStore::ObserverID observer_ = 0;
    bool reloadPending_ = false;
};

}  // namespace tarnwell::ui
