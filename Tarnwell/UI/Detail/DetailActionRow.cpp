#include "Tarnwell/UI/Detail/DetailActionRow.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPushButton>
#include <utility>

#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Common/Palette.h"
#include "Tarnwell/UI/Detail/PRActionButtons.h"

namespace tarnwell::ui {

DetailActionRow::DetailActionRow(QWidget* parent) : QWidget(parent), layout_(new QHBoxLayout(this)) {
    setObjectName(QStringLiteral("actionRow"));
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(8);
    buttonsLayout_ = new QHBoxLayout;
    buttonsLayout_->setSpacing(8);
    layout_->addLayout(buttonsLayout_);
    layout_->addStretch(1);
    layout_->addSpacing(8);
    link_ = new QPushButton(this);
    link_->setObjectName(QStringLiteral("openInBrowser"));
    link_->setFlat(true);
    link_->setCursor(Qt::PointingHandCursor);
    link_->setToolTip(QStringLiteral("Open in browser"));
    link_->setIconSize(QSize(14, 14));
    layout_->addWidget(link_);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    applyLinkColor();
}

void DetailActionRow::setButtons(std::vector<PRActionButton*> buttons) {
    for (PRActionButton* button : buttons_) {
        buttonsLayout_->removeWidget(button);
        // Later: the row may be rebuilt from within a button's own click.
        button->hide();
        button->setParent(nullptr);
        button->deleteLater();
    }
    buttons_ = std::move(buttons);
    for (PRActionButton* button : buttons_) buttonsLayout_->addWidget(button);
    arrange();
}

void DetailActionRow::arrange() {
    const bool iconOnly = labelledWidth() > width();
    for (PRActionButton* button : buttons_) button->setIconOnly(iconOnly);
    link_->setText(iconOnly ? QString() : QStringLiteral("Open in Browser"));
}

void DetailActionRow::applyLinkColor() {
    // A link: in the palette's link colour, readable on the window in light and dark.
    const QColor accent = Palette::link(palette());
    link_->setIcon(Icons::tinted("safari", accent));
    link_->setStyleSheet(
        QStringLiteral("QPushButton{color:%1;border:none;padding:2px 4px;}").arg(accent.name()));
    link_->setAccessibleName(QStringLiteral("Open in Browser"));
}

void DetailActionRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

int DetailActionRow::labelledWidth() const {
    int total =
        8 + QFontMetrics(link_->font()).horizontalAdvance(QStringLiteral("Open in Browser")) + 14 + 16;
    for (PRActionButton* button : buttons_) total += button->labelledWidth() + 8;
    return total;
}

}  // namespace tarnwell::ui
