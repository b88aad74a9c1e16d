#pragma once

#include <QWidget>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "TarnwellCore/Model/WatchEvent.h"

class QLabel;
class QVBoxLayout;

namespace tarnwell::ui {

class WatchEventRow;

// The recent events of a watch, one row each in the given order, and the caption of the last resend.
class WatchEventsList : public QWidget {
    Q_OBJECT
  public:
    explicit WatchEventsList(QWidget* parent = nullptr);

    void setEvents(const std::vector<WatchEvent>& events);
    // The text under the list; none hides it.
    void setCaption(const std::optional<std::string>& caption);

    std::vector<WatchEventRow*> rows() const;

  signals:
    // The user asked to send these events (by sequence number) to agent sessions again.
    void resendRequested(const std::set<std::int64_t>& sequenceNumbers);

  protected:
    void changeEvent(QEvent* event) override;

  private:
    QVBoxLayout* rowsLayout_;
    QLabel* empty_;
    QLabel* caption_;
};

}  // namespace tarnwell::ui
