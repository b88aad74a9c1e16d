#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "Tarnwell/AppModel/Services/ModelListStore.h"
#include "Tarnwell/AppModel/State/AppModel.h"

namespace tarnwell::ui {

// Keeps a view subscribed to the model's current list store, which a settings change can replace, and
// turns the store's change notices into at most one reload per turn of the event loop.
class ListStoreFollower {
  public:
    ListStoreFollower(QObject* context, std::function<void()> reload)
        : context_(context), reload_([reload = std::move(reload)](bool) { reload(); }) {}
    // For a view of rows: the reload learns whether anything its rows show may have changed since the last
    // one, or only the progress or the end of a refresh and the error texts, which change no row's content
    // (`PRListStore::isStatusOnly`). The end of a refresh is among those: a view of rows redraws the rows it
    // shows on every reload, which brings their relative dates up to the time without taking the rows anew.
    struct RowsTag {};
    ListStoreFollower(QObject* context, RowsTag, std::function<void(bool rowsMayHaveChanged)> reload)
        : context_(context), reload_(std::move(reload)) {}
    ~ListStoreFollower();
    ListStoreFollower(const ListStoreFollower&) = delete;
    ListStoreFollower& operator=(const ListStoreFollower&) = delete;

    // Follows the store the model holds now and, until the follower goes, every store that replaces it,
    // reloading at once on each switch. The view's own model observer can then ignore `Property::store`.
    void followStoreOf(const std::shared_ptr<AppModel>& model);
    // Switches to the store the model holds now.
    void follow(const std::shared_ptr<AppModel>& model);
    // A reload on the next turn of the event loop, as for a change of everything.
    void scheduleReload();

  private:
    void scheduleReload(bool rowsMayHaveChanged);

    QObject* context_;
    std::function<void(bool)> reload_;
    std::weak_ptr<AppModel> model_;
    AppModel::ObserverID modelObserver_ = 0;
    std::weak_ptr<ModelListStore> store_;
    ModelListStore::ObserverID observer_ = 0;
    bool reloadPending_ = false;
    bool rowsMayHaveChanged_ = false;
};

}  // namespace tarnwell::ui
