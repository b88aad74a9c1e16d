#pragma once

#include <QWidget>

#include "Tarnwell/AppModel/Common/Banners.h"

class QLabel;

namespace tarnwell::ui {

// One problem above a list: the tinted symbol, a one-line title and a message the user can select and
// copy, on a faint rounded background of the tint.
class ErrorBanner : public QWidget {
    Q_OBJECT
  public:
    explicit ErrorBanner(const Banner& banner, QWidget* parent = nullptr);

    const Banner& banner() const { return banner_; }
    // Shows a newer state of the same problem in place.
    void setBanner(const Banner& banner);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void render();
    void elideTitle();

    Banner banner_;
    QLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
};

}  // namespace tarnwell::ui
