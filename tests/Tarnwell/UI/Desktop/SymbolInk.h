#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QAbstractButton;

namespace tarnwell::ui::test {

// A symbol of the icon set as a window shows it: the widget that draws it, the symbol, its side in logical
// pixels, and how to take it away and bring it back so that its ink can be told from what lies behind it.
struct DrawnSymbol {
    QWidget* widget = nullptr;
    QString symbol;
    int side = 0;
    std::function<void()> remove;
    std::function<void()> restore;
    QString where() const;
};

// The symbols the visible symbol views and icon buttons under `root` draw.
std::vector<DrawnSymbol> drawnSymbols(QWidget* root);
// A label under `root` that shows `symbol` as a picture.
DrawnSymbol labelSymbol(QWidget* label, const QString& symbol);
// A button that shows `symbol` as its icon, however the icon was made.
DrawnSymbol buttonSymbol(QAbstractButton* button, const QString& symbol);

// How big the symbol's ink is when drawn whole at `side` logical pixels on this session's screen: its
// picture drawn straight from the icon file at that many device pixels.
QSize wholeInk(const QString& symbol, int side);
// How big its ink is on the screen now.
QSize drawnInk(const DrawnSymbol& drawn);

}  // namespace tarnwell::ui::test
