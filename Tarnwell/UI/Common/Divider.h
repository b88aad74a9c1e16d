#pragma once

#include <QFrame>

namespace tarnwell::ui {

// A thin horizontal line between parts of a view, in the faint separator colour of the current palette.
class Divider : public QFrame {
    Q_OBJECT
  public:
    explicit Divider(QWidget* parent = nullptr);

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void applyColor();
    bool applying_ = false;
};

}  // namespace tarnwell::ui
