#pragma once

#include <QWidget>
#include <array>

#include "TarnwellCore/Model/PullRequest.h"

class QGridLayout;

namespace tarnwell::ui {

class StatusTile;

// The four status tiles of a pull request: one row when it fits the width, else two rows of two.
class StatusTiles : public QWidget {
    Q_OBJECT
  public:
    explicit StatusTiles(QWidget* parent = nullptr);

    void setPullRequest(const PullRequest& pr);
    const std::array<StatusTile*, 4>& tiles() const { return tiles_; }
    // 1 or 2.
    int rowCount() const { return rows_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // The width four tiles side by side need.
    int oneRowWidth() const;
    void arrange(int rows);

    std::array<StatusTile*, 4> tiles_{};
    QWidget* area_;
    QGridLayout* grid_;
    int rows_ = 1;
};

}  // namespace tarnwell::ui
