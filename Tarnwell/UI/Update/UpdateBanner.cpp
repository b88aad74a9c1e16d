/*
 * Shows a tinted strip with an icon, text and a button while the update state yields banner
 * content, and hides itself otherwise. Update notifications, palette changes and font changes lead
 * to reload(), which recomputes content_ and refreshes the child widgets; paintEvent() draws the
 * rounded box from that same content_. The button leaves the update state alone and asks
 * WindowRouter for the update window.
 */
#include "Tarnwell/UI/Update/UpdateBanner.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "Tarnwell/UI/Common/ElidedLabel.h"
#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Common/Palette.h"
#include "Tarnwell/UI/Common/PaletteColors.h"
#include "Tarnwell/UI/Common/SymbolView.h"
#include "Tarnwell/UI/Common/TextStyles.h"
#include "Tarnwell/UI/Common/WidgetText.h"
#include "Tarnwell/UI/Shell/WindowRouter.h"

namespace tarnwell::ui {

namespace {

// The margin around the tinted box and the inset inside it.
constexpr int marginX = 10;
constexpr int marginY = 6;
constexpr int inset = 8;
constexpr double cornerRadius = 6;

}  // namespace

UpdateBanner::UpdateBanner(std::shared_ptr<AppModel> model, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("updateBanner"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto* row = new QHBoxLayout(this);
    // Outer margin and inner inset add up to 10 + 8 = 18 at the sides and 6 + 8 = 14 above and
    // below, which keeps the children inside the box drawn by paintEvent().
    row->setContentsMargins(marginX + inset, marginY + inset, marginX + inset, marginY + inset);
    row->setSpacing(6);
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("updateBannerIcon"));
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    // Up to two lines, then cut with an ellipsis: a larger font or a narrow column never cuts it bare.
    text_ = new ElidedLabel(Qt::ElideRight, 2, this);
    text_->setObjectName(QStringLiteral("updateBannerText"));
    QFont font = TextStyles::font(TextStyle::caption);
    font.setWeight(QFont::DemiBold);
    text_->setFont(font);
    // With its width hint ignored, the text takes the space left over, so a long message cannot
    // widen the banner.
    text_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(text_, 1, Qt::AlignVCenter);
    row->addSpacing(8);
    button_ = new QPushButton(this);
    button_->setObjectName(QStringLiteral("updateBannerButton"));
    QFont small = TextStyles::font(TextStyle::caption);
    button_->setFont(small);
    button_->setAutoDefault(false);
    connect(button_, &QPushButton::clicked, this, &UpdateBanner::showUpdateWindow);
    row->addWidget(button_, 0, Qt::AlignVCenter);

    if (model && model->updates()) {
        updates_ = model->updates();
        // The callback captures this, so the destructor has to remove it through observer_.
        observer_ = model->updates()->observe([this] { reload(); });
    }
    // The tint is resolved for the current appearance whenever it changes.
    Palette::watch(this, [this] { reload(); });
}

UpdateBanner::~UpdateBanner() {
    if (auto updates = updates_.lock()) updates->removeObserver(observer_);
}

void UpdateBanner::reload() {
    auto updates = updates_.lock();
    // A missing or destroyed update controller counts as no content and hides the banner.
    content_ = updates ? updateBannerContent(updates->state()) : std::nullopt;
    if (!content_) {
        hide();
        return;
    }
    const QColor tint = PaletteColors::resolve(content_->tint, palette());
    const int side = SymbolView::scaledSide(14, font());
    icon_->setPixmap(Icons::pixmap(content_->systemImage, QSize(side, side), tint, devicePixelRatioF()));
    icon_->setToolTip(qs(content_->help));
    text_->setText(qs(content_->text));
    text_->setToolTip(qs(content_->text));
    button_->setText(qs(content_->button));
    button_->setToolTip(qs(content_->buttonHelp));
    show();
    // The tint may change while the banner is already visible, when show() alone would not repaint
    // it.
    update();
}

void UpdateBanner::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The symbol grows with the font.
    if (event->type() == QEvent::FontChange) reload();
}

void UpdateBanner::showUpdateWindow() {
    WindowRouter::open(WindowRouter::Window::update);
}

void UpdateBanner::paintEvent(QPaintEvent*) {
    if (!content_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Right and bottom offsets are negative to shrink the box: a 300 by 50 banner gets one of 280
    // by 38 at (10, 6).
    path.addRoundedRect(QRectF(rect().adjusted(marginX, marginY, -marginX, -marginY)), cornerRadius,
                        cornerRadius);
    painter.fillPath(path,
                     PaletteColors::withOpacity(PaletteColors::resolve(content_->tint, palette()), 0.1));
}

}  // namespace tarnwell::ui
