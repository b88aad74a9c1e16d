/*
 * Lays out a banner's icon, title and message once, then fills them from a Banner that can be
 * replaced later. The constructor and later callers both go through setBanner, which stores the
 * banner and then calls applyColors. Palette::watch is given applyColors too, so the colours can
 * be redone from the stored banner without touching the texts.
 */
#include "Tarnwell/UI/BannerView.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Tarnwell/UI/Icons.h"
#include "Tarnwell/UI/Palette.h"
#include "Tarnwell/UI/PaletteColors.h"
#include "Tarnwell/UI/TextStyles.h"
#include "Tarnwell/UI/WidgetText.h"

namespace tarnwell::ui {

BannerView::BannerView(const Banner& banner, QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("bannerIcon"));
    row->addWidget(icon_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = plainLabel(QStringLiteral("bannerTitle"), this);
    QFont font = TextStyles::font(TextStyle::callout);
    font.setWeight(QFont::DemiBold);
    title_->setFont(font);
    message_ = plainLabel(QStringLiteral("bannerMessage"), this);
    message_->setWordWrap(true);
    message_->setFont(TextStyles::font(TextStyle::caption));
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(title_);
    texts->addWidget(message_);
    row->addLayout(texts, 1);
    // Needs all three labels to exist, since it writes to them and draws the icon.
    setBanner(banner);
    Palette::watch(this, [this] { applyColors(); });
}

void BannerView::setBanner(const Banner& banner) {
    // Stored before applyColors runs, which reads tint and symbol from the member.
    banner_ = banner;
    setObjectName(QStringLiteral("banner:") + qs(banner.id));
    title_->setText(qs(banner.title));
    message_->setText(qs(banner.message));
    applyColors();
}

void BannerView::applyColors() {
    const QColor tint = PaletteColors::resolve(banner_.tint, QGuiApplication::palette());
    QPalette palette = this->palette();
    QColor background = tint;
    // Only the wash is thinned to 12 percent; the icon keeps the full tint.
    background.setAlphaF(0.12f);
    palette.setColor(QPalette::Window, background);
    setPalette(palette);
    icon_->setPixmap(Icons::pixmap(banner_.symbol, QSize(14, 14), tint, devicePixelRatioF()));
}

}  // namespace tarnwell::ui
