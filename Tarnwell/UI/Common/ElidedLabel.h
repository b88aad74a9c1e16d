#pragma once

#include "Tarnwell/UI/Common/TintedLabel.h"

namespace tarnwell::ui {

// A plain-text label that never asks for more width than it gets: up to `maximumLines` lines wrapped at
// word boundaries, the text cut with an ellipsis where it does not fit (on one line in the middle or at
// the end, as asked; on several lines at the end of the last one). `text()` stays the whole text, for
// tooltips and assistive technology. Like a TintedLabel, it can draw in a colour of its own.
class ElidedLabel : public TintedLabel {
    Q_OBJECT
  public:
    explicit ElidedLabel(Qt::TextElideMode mode, int maximumLines = 1, QWidget* parent = nullptr);

    int maximumLines() const { return maximumLines_; }
    // The lines as drawn at the current width, the last one cut when the text goes on.
    QStringList visibleLines() const;
    bool isElided() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return maximumLines_ > 1; }
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QStringList linesFor(int width) const;

    Qt::TextElideMode mode_;
    int maximumLines_;
};

}  // namespace tarnwell::ui
