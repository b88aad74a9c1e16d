/*
 * Measures the ink of a symbol on the screen by picturing its widget with the symbol and without
 * it, and comparing the two. The builders pack a widget with closures that blank its symbol and
 * put it back, and `drawnInk` runs them in that order. `wholeInk` gives the size to compare with,
 * from the icon file.
 */
#include "SymbolInk.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <cmath>

#include "DesktopSession.h"
#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Common/SymbolView.h"

namespace tarnwell::ui::test {

QString DrawnSymbol::where() const {
    return symbol + QStringLiteral(" in ") + widget->metaObject()->className() + QStringLiteral(" “") +
           widget->objectName() + QStringLiteral("”");
}

std::vector<DrawnSymbol> drawnSymbols(QWidget* root) {
    const QStringList known = Icons::names();
    std::vector<DrawnSymbol> found;
    for (auto* view : root->findChildren<SymbolView*>()) {
        if (!view->isVisible()) continue;
        const std::string symbol = view->symbol();
        found.push_back({view, QString::fromStdString(symbol), view->sizeHint().width(),
                         [view] { view->setSymbol("no.such.symbol"); },
                         [view, symbol] { view->setSymbol(symbol); }});
    }
    for (auto* button : root->findChildren<QAbstractButton*>()) {
        const QIcon icon = button->icon();
        // Only icons whose name is in the set are found here; a button with another icon has to go
        // through `buttonSymbol` directly.
        if (!button->isVisible() || icon.isNull() || !known.contains(icon.name())) continue;
        found.push_back(buttonSymbol(button, icon.name()));
    }
    return found;
}

DrawnSymbol buttonSymbol(QAbstractButton* button, const QString& symbol) {
    const QIcon icon = button->icon();
    return {button, symbol, button->iconSize().width(),
            [button] {
                // A transparent picture at the full icon size, rather than no icon, so the button
                // keeps the icon's room.
                QPixmap clear(button->iconSize());
                clear.fill(Qt::transparent);
                button->setIcon(QIcon(clear));
            },
            [button, icon] { button->setIcon(icon); }};
}

DrawnSymbol labelSymbol(QWidget* widget, const QString& symbol) {
    auto* label = qobject_cast<QLabel*>(widget);
    // The empty result has no widget and no closures, so it must not reach `drawnInk`.
    if (!label) return {};
    const QPixmap picture = label->pixmap();
    // Logical pixels: a picture 32 device pixels wide at ratio 2 has side 16.
    return {label, symbol, static_cast<int>(std::lround(picture.deviceIndependentSize().width())),
            [label, picture] {
                // Of the same size, so that the label keeps its place.
                QPixmap clear(picture.size());
                // Without this, those 32 pixels would count as 32 logical ones and the label's
                // size hint would grow.
                clear.setDevicePixelRatio(picture.devicePixelRatio());
                clear.fill(Qt::transparent);
                label->setPixmap(clear);
            },
            [label, picture] { label->setPixmap(picture); }};
}

QSize wholeInk(const QString& symbol, int side) {
    const int pixels = static_cast<int>(std::lround(side * deviceRatio()));
    QImageReader reader(QStringLiteral(":/icons/%1.svg").arg(symbol));
    reader.setScaledSize(QSize(pixels, pixels));
    return inkOf(reader.read()).size();
}

QSize drawnInk(const DrawnSymbol& drawn) {
    // `repaint` draws at once, where `update` would only queue it, so each grab follows its own
    // change.
    drawn.widget->repaint();
    const QImage with = grabFromScreen(drawn.widget);
    drawn.remove();
    drawn.widget->repaint();
    const QImage without = grabFromScreen(drawn.widget);
    drawn.restore();
    drawn.widget->repaint();
    return inkBetween(without, with).size();
}

}  // namespace tarnwell::ui::test
