/*
 * Paints one named symbol, centred and tinted, at a size that can grow with the font. The tint is
 * a function of the palette, called at each paint, so no resolved colour is stored that could go
 * stale.
 */
#include "Tarnwell/UI/Common/SymbolView.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <utility>

#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Common/PaletteColors.h"

namespace tarnwell::ui {

SymbolView::Tint SymbolView::tint(ForegroundStyle style) {
    return [style](const QPalette& palette) { return TextStyles::color(style, palette); };
}

SymbolView::Tint SymbolView::tint(PaletteColor color) {
    return [color](const QPalette& palette) { return PaletteColors::resolve(color, palette); };
}

int SymbolView::scaledSide(int side, const QFont& font) {
    // A font set in pixels reports no positive point size, so pixels are converted at 96 per inch:
    // 20 pixels make 15 points.
    const double points = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 0.75;
    // The factor never falls below 1, so a small font leaves the side unchanged.
    return static_cast<int>(std::lround(side * std::max(1.0, points / designPointSize)));
}

SymbolView::SymbolView(std::string symbol, int side, Tint tint, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), side_(side), tint_(std::move(tint)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setProperty("symbol", QString::fromStdString(symbol_));
}

void SymbolView::setSymbol(std::string symbol) {
    if (symbol == symbol_) return;
    symbol_ = std::move(symbol);
    // The property mirrors `symbol_` and has to change along with it.
    setProperty("symbol", QString::fromStdString(symbol_));
    update();
}

QColor SymbolView::color() const {
    return tint_ ? tint_(palette()) : palette().color(QPalette::WindowText);
}

QSize SymbolView::sizeHint() const {
    return {side(), side()};
}

void SymbolView::paintEvent(QPaintEvent*) {
    const int shown = side();
    const QPixmap drawing = Icons::pixmap(symbol_, QSize(shown, shown), color(), devicePixelRatioF());
    if (drawing.isNull()) return;
    QPainter painter(this);
    // Centres the drawing: a side of 16 in a widget 24 wide starts at 4.
    painter.drawPixmap((width() - shown) / 2, (height() - shown) / 2, drawing);
}

void SymbolView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Layouts hold on to the size hint until told to ask for it again.
    if (event->type() == QEvent::FontChange) updateGeometry();
}

}  // namespace tarnwell::ui
