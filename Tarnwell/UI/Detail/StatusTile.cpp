/*
 * Shows one status as a symbol, a caption, a value and an optional detail over a painted rounded
 * background. Content set from outside is stored first, then written into the labels; the colours
 * are resolved from that stored content, once for the labels and once more when painting, so both
 * follow the same tint and the current palette. A font change renews the fonts before the colours,
 * because the symbol is drawn at a size scaled from the font.
 */
#include "Tarnwell/UI/Detail/StatusTile.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Tarnwell/UI/Common/Foreground.h"
#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Common/PaletteColors.h"
#include "Tarnwell/UI/Common/SymbolView.h"
#include "Tarnwell/UI/Common/TextStyles.h"

namespace tarnwell::ui {

namespace {

// The caption's symbol beside text of the usual size; it grows with a larger font.
constexpr int kSymbolSide = 10;

}  // namespace

StatusTile::StatusTile(QWidget* parent)
    : QWidget(parent), icon_(new QLabel), caption_(new QLabel), value_(new QLabel), detail_(new QLabel) {
    icon_->setObjectName(QStringLiteral("icon"));
    caption_->setObjectName(QStringLiteral("caption"));
    value_->setObjectName(QStringLiteral("value"));
    detail_->setObjectName(QStringLiteral("detail"));

    icon_->setAlignment(Qt::AlignCenter);
    applyFonts();
    detail_->setWordWrap(true);
    // The full value sets the width a tile asks for, yet a narrow tile may cut it.
    value_->setMinimumWidth(1);

    auto* captionRow = new QHBoxLayout;
    captionRow->setSpacing(4);
    captionRow->setContentsMargins(0, 0, 0, 0);
    captionRow->addWidget(icon_, 0, Qt::AlignVCenter);
    captionRow->addWidget(caption_, 1, Qt::AlignVCenter);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(10, 10, 10, 10);
    stack->setSpacing(3);
    // Until this line captionRow belongs to no widget; adding it to the tile's own layout makes
    // the symbol and the caption children of the tile, which then deletes them.
    stack->addLayout(captionRow);
    stack->addWidget(value_);
    stack->addWidget(detail_);
    stack->addStretch(1);
}

void StatusTile::setContent(const StatusTileContent& content) {
    content_ = content;
    caption_->setText(QString::fromStdString(content.title));
    value_->setText(QString::fromStdString(content.value));
    detail_->setText(content.detail ? QString::fromStdString(*content.detail) : QString());
    // Hiding the empty label, and not just clearing it, takes its line and the spacing above it
    // out of the layout.
    detail_->setVisible(content.detail.has_value());
    setToolTip(QString::fromStdString(content.help()));
    QString accessible = caption_->text() + QStringLiteral(", ") + value_->text();
    if (content.detail) accessible += QStringLiteral(", ") + detail_->text();
    setAccessibleName(accessible);
    applyColors();
    // The background takes its tint from the stored content, so the tile itself must repaint even
    // when the labels' texts stay the same.
    update();
}

void StatusTile::applyFonts() {
    caption_->setFont(TextStyles::font(TextStyle::caption, font()));
    value_->setFont(TextStyles::font(TextStyle::headline, font()));
    detail_->setFont(TextStyles::font(TextStyle::caption, font()));
    // At most two lines of detail.
    detail_->setMaximumHeight(QFontMetrics(detail_->font()).lineSpacing() * 2);
}

void StatusTile::applyColors() {
    const QColor tint = PaletteColors::resolve(content_.tint, palette());
    const QColor secondary = PaletteColors::resolve(PaletteColor::secondary, palette());
    const int side = SymbolView::scaledSide(kSymbolSide, font());
    icon_->setFixedWidth(side);
    icon_->setPixmap(Icons::pixmap(content_.systemImage, QSize(side, side), tint, devicePixelRatioF()));
    setForeground(caption_, secondary);
    setForeground(value_, tint);
    setForeground(detail_, secondary);
}

void StatusTile::paintEvent(QPaintEvent*) {
    const QColor tint = PaletteColors::resolve(content_.tint, palette());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen 1 wide is centred on its path. On a tile 100 wide the path runs from 0.5 to 99.5, so
    // the border covers the outermost pixels whole and is not clipped.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(bounds, 9, 9);
    painter.fillPath(shape, PaletteColors::withOpacity(tint, 0.10));
    painter.setPen(QPen(PaletteColors::withOpacity(tint, 0.16), 1));
    painter.drawPath(shape);
}

void StatusTile::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) applyFonts();
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) applyColors();
}

}  // namespace tarnwell::ui
