#include "Tarnwell/UI/Common/SymbolView.h"

#include <QPainter>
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

SymbolView::SymbolView(std::string symbol, int side, Tint tint, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), side_(side), tint_(std::move(tint)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setProperty("symbol", QString::fromStdString(symbol_));
}

void SymbolView::setSymbol(std::string symbol) {
    if (symbol == symbol_) return;
    symbol_ = std::move(symbol);
    setProperty("symbol", QString::fromStdString(symbol_));
    update();
}

QColor SymbolView::color() const {
    return tint_ ? tint_(palette()) : palette().color(QPalette::WindowText);
}

QSize SymbolView::sizeHint() const {
    return {side_, side_};
}

void SymbolView::paintEvent(QPaintEvent*) {
    const QPixmap drawing = Icons::pixmap(symbol_, QSize(side_, side_), color(), devicePixelRatioF());
    if (drawing.isNull()) return;
    QPainter painter(this);
    painter.drawPixmap((width() - side_) / 2, (height() - side_) / 2, drawing);
}

}  // namespace tarnwell::ui
