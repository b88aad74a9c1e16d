#pragma once

#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Tarnwell/AppModel/Common/Banners.h"
#include "Tarnwell/AppModel/State/AppModel.h"
#include "Tarnwell/UI/Common/ListStoreFollower.h"

class QVBoxLayout;

namespace tarnwell::ui {

class ErrorBanner;

// One banner per current problem above a list (failed sources, added and recent lists, the hidden file,
// the settings file, the agent watch service). Hidden, taking no space at all, while nothing is wrong.
// Banners keep their widget while their problem persists.
class StatusBanners : public QWidget {
    Q_OBJECT
  public:
    // With a model the banners follow it and its current store; without one they are what `setBanners`
    // gives.
    explicit StatusBanners(std::shared_ptr<AppModel> model = nullptr, QWidget* parent = nullptr);
    ~StatusBanners() override;

    void setBanners(const std::vector<Banner>& banners);
    // Reads the banners from the model anew.
    void reload();

    // In display order.
    std::vector<ErrorBanner*> banners() const;

  private:
    std::weak_ptr<AppModel> model_;
    AppModel::ObserverID observer_ = 0;
    ListStoreFollower storeFollower_{this, [this] { reload(); }};
    QVBoxLayout* layout_ = nullptr;
    std::map<std::string, ErrorBanner*> views_;
    std::vector<ErrorBanner*> order_;
};

}  // namespace tarnwell::ui
