#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QVariantAnimation;

namespace tarnwell::ui {

// The "Details" row: a chevron that turns down while the details show, and the word. One click anywhere
// on it toggles; accessibility tools see one button whose value says whether it is expanded.
class DetailsDisclosure : public QWidget {
  public:
    DetailsDisclosure(std::function<void()> toggle, QWidget* parent);

    void setExpanded(bool expanded, bool animated);
    bool isExpanded() const { return expanded_; }
    QString value() const;
    void toggle() { toggle_(); }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    static constexpr int chevronSize = 10;
    std::function<void()> toggle_;
    QLabel* label_;
    QVariantAnimation* animation_;
    bool expanded_ = false;
    double rotation_ = 0;
};

}  // namespace tarnwell::ui
