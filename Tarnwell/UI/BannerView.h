#pragma once

#include <QWidget>

#include "Tarnwell/AppModel/Banners.h"

class QLabel;

namespace tarnwell::ui {

// One banner: its symbol and title in its tint over a light wash of it, and the message below, selectable.
// Both texts are plain: messages carry error texts from outside.
class BannerView : public QWidget {
    Q_OBJECT
  public:
    explicit BannerView(const Banner& banner, QWidget* parent = nullptr);

    void setBanner(const Banner& banner);
    const Banner& banner() const { return banner_; }

  private:
    void applyColors();

    Banner banner_;
    QLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
};

}  // namespace tarnwell::ui
