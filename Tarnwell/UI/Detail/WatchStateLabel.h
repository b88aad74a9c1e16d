#pragma once

#include <QLabel>

#include "Tarnwell/AppModel/Detail/StatusTileContent.h"

namespace tarnwell::ui {

// The capsule in the agent-watch header that names the watch's state.
class WatchStateLabel : public QLabel {
    Q_OBJECT
  public:
    explicit WatchStateLabel(QWidget* parent = nullptr);

    void setWatch(const Watch& watch);
    const WatchStateLabelContent& content() const { return content_; }

    // Its style, from `base`: the text around it.
    void applyFont(const QFont& base);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void applyColor();

    WatchStateLabelContent content_;
    QColor color_;
};

}  // namespace tarnwell::ui
