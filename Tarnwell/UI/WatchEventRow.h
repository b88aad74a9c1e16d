#pragma once

#include <QWidget>

#include "TarnwellCore/Model/WatchEvent.h"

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

  private:
    WatchEvent event_;
};

}  // namespace tarnwell::ui
