#pragma once

#include <QWidget>
#include <memory>
#include <optional>

#include "Tarnwell/AppModel/State/AppModel.h"
#include "Tarnwell/AppModel/Update/UpdateBannerContent.h"

class QLabel;
class QPushButton;

namespace tarnwell::ui {

// A one-line banner above the pull-request lists while an update is on offer, under way or waiting for a
// restart; its button opens the update window. Hidden otherwise. Follows the update controller's state.
class UpdateBanner : public QWidget {
    Q_OBJECT
  public:
    explicit UpdateBanner(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);
    ~UpdateBanner() override;

    const std::optional<UpdateBannerContent>& content() const { return content_; }
    // Opens the update window (which activates the app).
    void showUpdateWindow();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void reload();

    std::weak_ptr<UpdateController> updates_;
    UpdateController::ObserverID observer_ = 0;
    std::optional<UpdateBannerContent> content_;
    QLabel* icon_;
    QLabel* text_;
    QPushButton* button_;
};

}  // namespace tarnwell::ui
