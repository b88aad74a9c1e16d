#pragma once

#include <QWidget>

#include "Tarnwell/AppModel/Detail/StatusTileContent.h"

class QLabel;

namespace tarnwell::ui {

// One tile of the pull request summary: a caption with a symbol, a one-line value and an optional detail,
// on a rounded background of the tile's tint.
class StatusTile : public QWidget {
    Q_OBJECT
  public:
    explicit StatusTile(QWidget* parent = nullptr);

    void setContent(const StatusTileContent& content);
    const StatusTileContent& content() const { return content_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // The caption, value and detail styles over the tile's font, so that they follow a change of it.
    void applyFonts();
    void applyColors();

    StatusTileContent content_;
    QLabel* icon_;
    QLabel* caption_;
    QLabel* value_;
    QLabel* detail_;
};

}  // namespace tarnwell::ui
