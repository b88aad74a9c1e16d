#include "Tarnwell/UI/Common/ErrorBanner.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Common/PaletteColors.h"
#include "Tarnwell/UI/Common/SymbolView.h"
#include "Tarnwell/UI/Common/TextBounds.h"
#include "Tarnwell/UI/Common/TextStyles.h"
#include "Tarnwell/UI/Common/WidgetText.h"

namespace tarnwell::ui {

ErrorBanner::ErrorBanner(const Banner& banner, QWidget* parent) : QWidget(parent), banner_(banner) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(6);
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("bannerIcon"));
    row->addWidget(icon_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = plainLabel(QStringLiteral("bannerTitle"), this);
    QFont titleFont = TextStyles::font(TextStyle::caption);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    // One line, shortened in the middle: the title is set from the full text on every resize.
    title_->setMinimumWidth(1);
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    message_ = plainLabel(QStringLiteral("bannerMessage"), this);
    message_->setFont(TextStyles::font(TextStyle::caption));
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(title_);
    texts->addWidget(message_);
    row->addLayout(texts, 1);
    render();
}

void ErrorBanner::setBanner(const Banner& banner) {
    if (banner == banner_) return;
    banner_ = banner;
    render();
}

void ErrorBanner::render() {
    setObjectName(QStringLiteral("banner:") + qs(banner_.id));
    const QColor tint = PaletteColors::resolve(banner_.tint, palette());
    const int side = SymbolView::scaledSide(14, font());
    icon_->setPixmap(Icons::pixmap(banner_.symbol, QSize(side, side), tint, devicePixelRatioF()));
    // Whoever made the banner, only what it can show is handed to the labels: a tool's error output of
    // megabytes would otherwise be wrapped and measured on the main thread at every layout.
    const QString title = boundedForLayout(qs(banner_.title), 1, Qt::ElideMiddle);
    const QString message = qs(bannerMessage(banner_.message));
    title_->setToolTip(title);
    title_->setAccessibleName(title);
    elideTitle();
    message_->setText(message);
    QPalette secondary = message_->palette();
    secondary.setColor(QPalette::WindowText, TextStyles::color(ForegroundStyle::secondary, palette()));
    message_->setPalette(secondary);
    setAccessibleName(title + QStringLiteral(": ") + message);
    update();
}

void ErrorBanner::elideTitle() {
    const QString title = boundedForLayout(qs(banner_.title), 1, Qt::ElideMiddle);
    // A label not yet shown has not been laid out: its width is a placeholder, not room to shorten to.
    const int width = title_->isVisible() ? title_->width() : 0;
    title_->setText(width > 1 ? title_->fontMetrics().elidedText(title, Qt::ElideMiddle, width) : title);
}

void ErrorBanner::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elideTitle();
}

void ErrorBanner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first resize comes before the labels are shown; by now they are laid out.
    elideTitle();
}

void ErrorBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = PaletteColors::resolve(banner_.tint, palette());
    fill.setAlphaF(0.1f);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(path, fill);
}

void ErrorBanner::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) render();
}

}  // namespace tarnwell::ui
