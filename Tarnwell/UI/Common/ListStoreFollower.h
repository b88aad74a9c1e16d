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

    // Follows the store the model holds now and, until the follower goes, every store that replaces it,
    // reloading at once on each switch. The view's own model observer can then ignore `Property::store`.
    void followStoreOf(const std::shared_ptr<AppModel>& model);
    // Switches to the store the model holds now.
    void follow(const std::shared_ptr<AppModel>& model);
    void scheduleReload();

  private:
    QObject* context_;
    std::function<void()> reload_;
    std::weak_ptr<AppModel> model_;
    AppModel::ObserverID modelObserver_ = 0;
    std::weak_ptr<PRListStore> store_;
    PRListStore::ObserverID observer_ = 0;
    bool reloadPending_ = false;
};

}  // namespace tarnwell::ui
