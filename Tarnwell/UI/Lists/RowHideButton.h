#pragma once

#include <QColor>
#include <QToolButton>

namespace tarnwell::ui {

// The row's hide, unhide or remove button. Its text takes the row's colour at drawing time, and at no
// opacity it simply draws nothing: a palette and an opacity effect of its own on every row's button would
// cost each row far more than these members.
class RowHideButton : public QToolButton {
    Q_OBJECT
    Q_PROPERTY(double opacity READ opacity WRITE setOpacity)
  public:
    explicit RowHideButton(QWidget* parent = nullptr);

    // An invalid colour draws the text with the palette.
    void setTextColor(const QColor& color);
    QColor textColor() const { return color_; }
    // At zero nothing is drawn, while the button keeps its place, its clicks and its focus; between zero
    // and one it is drawn through an opacity effect.
    void setOpacity(double opacity);
    double opacity() const { return opacity_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor color_;
    double opacity_ = 1;
};

}  // namespace tarnwell::ui
