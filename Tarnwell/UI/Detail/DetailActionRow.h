#pragma once

#include <QWidget>
#include <vector>

class QHBoxLayout;
class QPushButton;

namespace tarnwell::ui {

class PRActionButton;

// The header's action row: the action buttons, a flexible space and the browser link. Where the titles do
// not fit, every button shows its symbol alone.
class DetailActionRow : public QWidget {
  public:
    explicit DetailActionRow(QWidget* parent);

    QPushButton* link() const { return link_; }
    const std::vector<PRActionButton*>& buttons() const { return buttons_; }

    void setButtons(std::vector<PRActionButton*> buttons);
    void arrange();
    void applyLinkColor();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    // The width of the row with every title shown.
    int labelledWidth() const;

    QHBoxLayout* layout_;
    QHBoxLayout* buttonsLayout_;
    QPushButton* link_;
    std::vector<PRActionButton*> buttons_;
};

}  // namespace tarnwell::ui
