#include "ScreenContrast.h"

#include <QScreen>
#include <map>

#include "DesktopSession.h"
#include "support/UITest.h"

namespace tarnwell::ui::test {

namespace {

// How often each colour shows in `area` of `widget` on the screen now. A part of a window that lies past the
// screen's edge (a large window at ratio 2) is counted as the window draws it.
std::map<QRgb, int> screenColors(const QWidget* widget, QRect area) {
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
    std::map<QRgb, int> counts;
    if (pixels.isEmpty()) return counts;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) ++counts[screen.pixel(x, y)];
    }
    return counts;
}

QRgb mostCommon(const std::map<QRgb, int>& counts) {
    auto best = counts.begin();
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        if (it->second > best->second) best = it;
    }
    return best->first;
}

}  // namespace

double measuredContrast(const QWidget* widget, QRect area) {
    const std::map<QRgb, int> counts = screenColors(widget, area);
    if (counts.empty()) return 0;
    const QRgb background = mostCommon(counts);
    double strongest = 1;
    for (const auto& [color, count] : counts)
        strongest = std::max(strongest, contrastRatio(color, background));
    return strongest;
}

QColor measuredBackground(const QWidget* widget, QRect area) {
    const std::map<QRgb, int> counts = screenColors(widget, area);
    return counts.empty() ? QColor() : QColor(mostCommon(counts));
}

}  // namespace tarnwell::ui::test
