#pragma once

#include <QFrame>

class QPainter;

namespace tarnwell::ui {

// A thin horizontal line between parts of a view, in the faint separator colour of the current palette.
class Divider : public QFrame {
    Q_OBJECT
  public:
    explicit Divider(QWidget* parent = nullptr);

    // How tall a divider lies in a layout.
    static constexpr int thickness = 3;
    // The line a divider filling `area` of `widget` would show, for views that draw their dividers
    // themselves rather than holding one widget per line; in the colour worked out from `widget`'s palette.
    static void paint(QPainter& painter, const QWidget& widget, const QRect& area);

  protected:
    void changeEvent(QEvent* event) override;

  private:
    static QColor lineColor(const QPalette& palette);
    void applyColor();
    bool applying_ = false;
};

}  // namespace tarnwell::ui
