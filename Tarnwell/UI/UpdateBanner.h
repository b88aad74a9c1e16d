#pragma once

#include <QWidget>
#include <memory>

#include "Tarnwell/AppModel/AppModel.h"

namespace tarnwell::ui {

// A one-line banner above the pull-request lists while an update is available, downloading or failed;
// its button opens the update window. Hidden otherwise.
class UpdateBanner : public QWidget {
    Q_OBJECT
  public:
    explicit UpdateBanner(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);
    ~UpdateBanner() override;

  private:
    std::weak_ptr<AppModel> model_;
};

}  // namespace tarnwell::ui
