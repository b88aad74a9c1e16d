#pragma once

#include <QWidget>
#include <vector>

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace tarnwell::ui {

class PRActionButton;

// The header's action row: the action buttons, a flexible space and the browser link. Every control keeps
// its title: where they do not fit beside each other the row breaks into lines, the link first, then the
// buttons, each line starting at the leading edge. Only a row too narrow for the widest title alone shows
// every button as its symbol.
class DetailActionRow : public QWidget {
  public:
    explicit DetailActionRow(QWidget* parent);

    QPushButton* link() const { return link_; }
    const std::vector<PRActionButton*>& buttons() const { return buttons_; }

    void setButtons(std::vector<PRActionButton*> buttons);
    void arrange();
    void applyLinkColor();
    // How many lines the row takes now.
    int lineCount() const { return static_cast<int>(lines_.size()); }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // The controls in their order, the link last.
    std::vector<QWidget*> items() const;
    // Puts each control on the line `lines` gives it; the link keeps to the far end of a one-line row.
    void place(const std::vector<int>& lineOfItem);

    QVBoxLayout* layout_;
    std::vector<QHBoxLayout*> lines_;
    std::vector<int> placed_;
    QPushButton* link_;
    std::vector<PRActionButton*> buttons_;
};

}  // namespace tarnwell::ui
