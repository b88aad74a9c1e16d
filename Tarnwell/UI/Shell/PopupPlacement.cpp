#include "Tarnwell/UI/Shell/PopupPlacement.h"

#include <algorithm>

namespace tarnwell::ui {

QPoint popupPosition(const QRect& anchor, const QSize& popupSize, const QRect& available) {
    constexpr int gap = 4;
    const bool below = anchor.center().y() < available.center().y();
    int x = anchor.x() + anchor.width() / 2 - popupSize.width() / 2;
    int y = below ? anchor.bottom() + 1 + gap : anchor.top() - gap - popupSize.height();
    // A popup larger than the screen keeps its top-left corner on the screen.
    x = std::max(available.left(), std::min(x, available.right() + 1 - popupSize.width()));
    y = std::max(available.top(), std::min(y, available.bottom() + 1 - popupSize.height()));
    return {x, y};
}

}  // namespace tarnwell::ui
