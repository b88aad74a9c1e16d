#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QStringList>
#include <cstddef>
#include <string_view>

#include "Tarnwell/UI/Common/TextStyles.h"

namespace tarnwell::ui {

// The app's own small icon set, in Qt resources, named after the symbols the views ask for
// ("checkmark.circle.fill", "arrow.triangle.pull", …). The pictures are black on transparent and are never
// shown as they are: every drawing is tinted.
namespace Icons {

// Every symbol in the set.
QStringList names();
bool has(std::string_view symbol);
// For buttons and actions: the symbol in the application palette's text colour at `style`, resolved each
// time it is drawn, so it follows a change between light and dark by itself; disabled, it fades. A null
// icon for an unknown symbol.
QIcon icon(std::string_view symbol, ForegroundStyle style = ForegroundStyle::primary);
// The symbol drawn in `color` at `size` logical pixels for a screen with `devicePixelRatio`. Drawings are
// kept in one shared cache per symbol, colour, size and ratio, emptied when the application's palette
// changes.
QPixmap pixmap(std::string_view symbol, QSize size, const QColor& color, qreal devicePixelRatio = 1.0);
// The symbol in one fixed colour, for places that redraw it themselves when the palette changes. One icon
// per symbol and colour is kept with the drawings and shared by every caller.
QIcon tinted(std::string_view symbol, const QColor& color);
// The application's own icon in full colour, the launcher's tile: the window icon. Unlike the symbols it is
// shown as it is.
QIcon applicationIcon();
// How many drawings the cache holds.
std::size_t cachedDrawings();

}  // namespace Icons

}  // namespace tarnwell::ui
