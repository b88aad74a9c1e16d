#include "ScreenContrast.h"

#include <QScreen>
#include <map>

#include "DesktopSession.h"
#include "support/UITest.h"

namespace tarnwell::ui::test {

double measuredContrast(const QWidget* widget, QRect area) {
    // What the screen shows; a part of a window that lies past the screen's edge (a large window at ratio
    // 2) is drawn as the screen would show it.
    const QRect global(widget->mapToGlobal(area.topLeft()), area.size());
    const bool onScreen = widget->screen() && widget->screen()->geometry().contains(global);
    QImage screen;
    QRect pixels;
    if (onScreen) {
        screen = grabFromScreen(widget).convertToFormat(QImage::Format_RGB32);
        const double ratio = deviceRatio();
        pixels =
            QRect(QPointF(area.topLeft()).toPoint() * ratio, area.size() * ratio).intersected(screen.rect());
    } else {
        screen = const_cast<QWidget*>(widget)->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
        pixels = screen.rect();
    }
    if (pixels.isEmpty()) return 0;
    std::map<QRgb, int> counts;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) ++counts[screen.pixel(x, y)];
    }
    QRgb background = counts.begin()->first;
    for (const auto& [color, count] : counts) {
        if (count > counts[background]) background = color;
    }
    double strongest = 1;
    for (const auto& [color, count] : counts)
        strongest = std::max(strongest, contrastRatio(color, background));
    return strongest;
}

}  // namespace tarnwell::ui::test
