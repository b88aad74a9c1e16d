#pragma once

#include <QColor>
#include <QPushButton>

namespace tarnwell::ui {

// The row's merge button: its label on a small rounded pill, drawn by the button itself. A style sheet of its
// own would give every row a style object and parsed rules to keep, for a look that never varies but in its
// two colours.
class RowMergeButton : public QPushButton {
    Q_OBJECT
    // Whether the merge it starts is running (the label is empty meanwhile).
    Q_PROPERTY(bool inProgress READ isInProgress WRITE setInProgress)
  public:
    explicit RowMergeButton(QWidget* parent = nullptr);

    // The pill and the label; drawn at three quarters opacity while pressed.
    void setColors(const QColor& fill, const QColor& text);
    QColor fill() const { return fill_; }
    QColor textColor() const { return text_; }
    void setInProgress(bool inProgress) { inProgress_ = inProgress; }
    bool isInProgress() const { return inProgress_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor fill_;
    QColor text_;
    bool inProgress_ = false;
};

}  // namespace tarnwell::ui
