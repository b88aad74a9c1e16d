#include "Tarnwell/UI/Detail/DetailActionRow.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Common/Palette.h"
#include "Tarnwell/UI/Common/SymbolView.h"
#include "Tarnwell/UI/Detail/PRActionButtons.h"

namespace tarnwell::ui {

namespace {

constexpr int spacing = 8;
// The link's symbol at a font of up to 10 points; it grows with larger text.
constexpr int linkSymbolSide = 14;
const QString linkTitle = QStringLiteral("Open in Browser");

}  // namespace

DetailActionRow::DetailActionRow(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("actionRow"));
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(spacing);
    link_ = new QPushButton(this);
    link_->setObjectName(QStringLiteral("openInBrowser"));
    link_->setFlat(true);
    link_->setCursor(Qt::PointingHandCursor);
    link_->setToolTip(QStringLiteral("Open in browser"));
    const int side = SymbolView::scaledSide(linkSymbolSide, link_->font());
    link_->setIconSize(QSize(side, side));
    link_->setText(linkTitle);
    // The row's width comes from the pane; its height from the lines it needs at that width.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    applyLinkColor();
    place({0});
}

std::vector<QWidget*> DetailActionRow::items() const {
    std::vector<QWidget*> all(buttons_.begin(), buttons_.end());
    all.push_back(link_);
    return all;
}

void DetailActionRow::setButtons(std::vector<PRActionButton*> buttons) {
    for (PRActionButton* button : buttons_) {
        // Later: the row may be rebuilt from within a button's own click.
        button->hide();
        button->setParent(nullptr);
        button->deleteLater();
    }
    buttons_ = std::move(buttons);
    placed_.clear();
    arrange();
}

void DetailActionRow::arrange() {
    // Measured with their titles: the widths the row must find room for.
    for (PRActionButton* button : buttons_) button->setIconOnly(false);
    link_->setText(linkTitle);
    const std::vector<QWidget*> all = items();
    const int available = width();
    int total = 0;
    int widest = 0;
    for (QWidget* item : all) {
        const int wanted = item->sizeHint().width();
        total += (total > 0 ? spacing : 0) + wanted;
        widest = std::max(widest, wanted);
    }
    std::vector<int> lineOfItem(all.size(), 0);
    if (widest > available) {
        // Narrower than the widest title: symbols alone, on one line.
        for (PRActionButton* button : buttons_) button->setIconOnly(true);
        link_->setText(QString());
    } else if (total > available) {
        // The buttons fill lines in their order; the link takes the line after them.
        int line = 0;
        int used = 0;
        for (std::size_t i = 0; i + 1 < all.size(); ++i) {
            const int wanted = all[i]->sizeHint().width();
            if (used > 0 && used + spacing + wanted > available) {
                ++line;
                used = 0;
            }
            used += (used > 0 ? spacing : 0) + wanted;
            lineOfItem[i] = line;
        }
        lineOfItem.back() = all.size() > 1 ? line + 1 : 0;
    }
    place(lineOfItem);
}

void DetailActionRow::place(const std::vector<int>& lineOfItem) {
    if (lineOfItem == placed_) return;
    placed_ = lineOfItem;
    const std::vector<QWidget*> all = items();
    for (QWidget* item : all) layout_->removeWidget(item);
    for (QHBoxLayout* line : lines_) {
        layout_->removeItem(line);
        delete line;
    }
    lines_.clear();
    const int count = lineOfItem.empty() ? 1 : lineOfItem.back() + 1;
    for (int i = 0; i < count; ++i) {
        auto* line = new QHBoxLayout;
        line->setSpacing(spacing);
        layout_->addLayout(line);
        lines_.push_back(line);
    }
    for (std::size_t i = 0; i < all.size() && i < lineOfItem.size(); ++i) {
        QHBoxLayout* line = lines_[static_cast<std::size_t>(lineOfItem[i])];
        // On one line the link keeps to the far end, after the flexible space.
        if (all[i] == link_ && count == 1) line->addStretch(1);
        line->addWidget(all[i]);
    }
    if (count > 1) {
        for (QHBoxLayout* line : lines_) line->addStretch(1);
    }
    updateGeometry();
}

void DetailActionRow::applyLinkColor() {
    // A link: in the palette's link colour, readable on the window in light and dark.
    const QColor accent = Palette::link(palette());
    link_->setIcon(Icons::tinted("safari", accent));
    link_->setStyleSheet(
        QStringLiteral("QPushButton{color:%1;border:none;padding:2px 4px;}").arg(accent.name()));
    link_->setAccessibleName(linkTitle);
}

void DetailActionRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

void DetailActionRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::FontChange) return;
    // The link has a style sheet, and keeps the font it had when the sheet was applied unless given the
    // new one.
    link_->setFont(font());
    // The buttons have taken the new font (with their symbols) before the row hears of it; at the same
    // width their titles may no longer fit beside each other.
    const int side = SymbolView::scaledSide(linkSymbolSide, link_->font());
    link_->setIconSize(QSize(side, side));
    arrange();
}

}  // namespace tarnwell::ui
