#include "Tarnwell/UI/Detail/StatusTiles.h"

#include <QGridLayout>
#include <QResizeEvent>
#include <algorithm>

#include "Tarnwell/AppModel/Detail/StatusTileContent.h"
#include "Tarnwell/UI/Detail/StatusTile.h"

namespace tarnwell::ui {

namespace {

constexpr int kSpacing = 8;

}  // namespace

// The grid sits on a child widget that follows this one's size. Were it this widget's own layout, the
// enclosing layout would ask the grid for the height at a width, which it has none of when no tile has a
// detail line, and the tiles would get no height at all; asked here, `heightForWidth` always answers.
StatusTiles::StatusTiles(QWidget* parent)
    : QWidget(parent), area_(new QWidget(this)), grid_(new QGridLayout(area_)) {
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(kSpacing);
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
        tiles_[i] = new StatusTile(area_);
        tiles_[i]->setObjectName(QStringLiteral("tile%1").arg(i));
    }
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    arrange(1);
}

void StatusTiles::setPullRequest(const PullRequest& pr) {
    const auto contents = statusTiles(pr);
    for (std::size_t i = 0; i < tiles_.size(); ++i) tiles_[i]->setContent(contents[i]);
    arrange(width() >= oneRowWidth() ? 1 : 2);
    updateGeometry();
}

int StatusTiles::oneRowWidth() const {
    int total = kSpacing * static_cast<int>(tiles_.size() - 1);
    for (const StatusTile* tile : tiles_) total += tile->sizeHint().width();
    return total;
}

void StatusTiles::arrange(int rows) {
    if (rows == rows_ && grid_->count() == static_cast<int>(tiles_.size())) return;
    rows_ = rows;
    for (StatusTile* tile : tiles_) grid_->removeWidget(tile);
    const int columns = rows == 1 ? 4 : 2;
    for (int i = 0; i < static_cast<int>(tiles_.size()); ++i)
        grid_->addWidget(tiles_[static_cast<std::size_t>(i)], i / columns, i % columns);
    // One row sizes its tiles by their content; two rows share the width evenly.
    for (int column = 0; column < 4; ++column)
        grid_->setColumnStretch(column, rows == 2 && column < columns ? 1 : 0);
    updateGeometry();
}

int StatusTiles::heightForWidth(int width) const {
    const int rows = width >= oneRowWidth() ? 1 : 2;
    const int columns = rows == 1 ? 4 : 2;
    const int tileWidth = std::max(1, (width - kSpacing * (columns - 1)) / columns);
    int total = kSpacing * (rows - 1);
    for (int row = 0; row < rows; ++row) {
        int rowHeight = 0;
        for (int column = 0; column < columns; ++column) {
            const StatusTile* tile = tiles_[static_cast<std::size_t>(row * columns + column)];
            // A tile without a detail line has no height-for-width: its own size hint is its height.
            const int wrapped = tile->hasHeightForWidth() ? tile->heightForWidth(tileWidth) : -1;
            const int height =
                std::max({wrapped, tile->sizeHint().height(), tile->minimumSizeHint().height()});
            rowHeight = std::max(rowHeight, height);
        }
        total += rowHeight;
    }
    return total;
}

QSize StatusTiles::sizeHint() const {
    const int width = oneRowWidth();
    return {width, heightForWidth(width)};
}

QSize StatusTiles::minimumSizeHint() const {
    return {0, heightForWidth(width() > 0 ? width() : oneRowWidth())};
}

void StatusTiles::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::FontChange) return;
    // The tiles take the new font in their own turn; once they have, one row may no longer fit the width
    // (or now fit), and the height asked for changes.
    QMetaObject::invokeMethod(
        this,
        [this] {
            arrange(width() >= oneRowWidth() ? 1 : 2);
            updateGeometry();
        },
        Qt::QueuedConnection);
}

void StatusTiles::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange(event->size().width() >= oneRowWidth() ? 1 : 2);
    area_->setGeometry(rect());
}

}  // namespace tarnwell::ui
