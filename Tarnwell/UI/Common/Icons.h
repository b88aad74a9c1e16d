#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QStringList>
#include <string_view>

namespace tarnwell::ui {

// The app's own small icon set, in Qt resources, named after the symbols the views ask for
// ("checkmark.circle.fill", "arrow.triangle.pull", …). The pictures are black on transparent; views tint
// them.
namespace Icons {

// Every symbol in the set.
QStringList names();
bool has(std::string_view symbol);
// The icon as drawn (black); a null icon for an unknown symbol.
QIcon icon(std::string_view symbol);
// The icon drawn in `color` at `size` logical pixels for a screen with `devicePixelRatio`.
QPixmap pixmap(std::string_view symbol, QSize size, const QColor& color, qreal devicePixelRatio = 1.0);
// A tinted icon, for buttons and menus.
QIcon tinted(std::string_view symbol, const QColor& color);

}  // namespace Icons

}  // namespace tarnwell::ui
