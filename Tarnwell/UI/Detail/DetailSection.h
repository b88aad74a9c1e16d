#pragma once

#include <QWidget>

namespace tarnwell::ui {

// One section of the detail view's grouped form: a rounded, faintly filled box whose layout stacks its
// content.
class DetailSection : public QWidget {
  public:
    explicit DetailSection(QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tarnwell::ui
