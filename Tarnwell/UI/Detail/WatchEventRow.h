#pragma once

#include <QWidget>

#include "Tarnwell/AppModel/Detail/WatchEventPresentation.h"
#include "TarnwellCore/Model/WatchEvent.h"

class QLabel;

namespace tarnwell::ui {

// One watch event: its marker, headline, detail, when it happened and whether it reached an agent session,
// with a button (and a context menu item) to send it again.
class WatchEventRow : public QWidget {
    Q_OBJECT
  public:
    explicit WatchEventRow(const WatchEvent& event, QWidget* parent = nullptr);

    const WatchEvent& event() const { return event_; }

  signals:
    void resend();

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void applyColors();

    WatchEvent event_;
    WatchEventHeadline headline_;
    SymbolText delivery_;
    QLabel* headlineLabel_ = nullptr;
    // Only for an event with a detail.
    QLabel* detailLabel_ = nullptr;
    QLabel* timeLabel_ = nullptr;
    QLabel* dotLabel_ = nullptr;
    QLabel* deliveryIcon_ = nullptr;
    QLabel* deliveryText_ = nullptr;
};

}  // namespace tarnwell::ui
