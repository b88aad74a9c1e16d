#pragma once

#include <QColor>
#include <QLabel>

namespace tarnwell::ui {

// A plain-text label drawn in a colour of its own rather than its palette's foreground. A palette set on a
// widget is a copy of every colour role for that widget alone; a list of many rows, each with a handful of
// coloured labels, holds far less this way. Drawn exactly as a QLabel with that foreground would be.
class TintedLabel : public QLabel {
    Q_OBJECT
  public:
    explicit TintedLabel(QWidget* parent = nullptr);

    // An invalid colour draws with the palette again.
    void setTextColor(const QColor& color);
    QColor textColor() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor color_;
};

}  // namespace tarnwell::ui
