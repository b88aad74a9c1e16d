/*
 * Finds text that does not fit its widget and windows that do not fit their screen, and words each
 * finding for a test's failure message. cutTexts walks the descendants of a window, checking first
 * the place inside the parent and then the room for the text. misfit looks only at the window's
 * frame and smallest size. Both read the current geometry, so the window must be shown and laid
 * out first.
 */
#include "TextFit.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include "Tarnwell/UI/Common/ElidedLabel.h"

namespace tarnwell::ui::test {

namespace {

std::string describe(const QWidget* widget, const QString& text) {
    return std::string(widget->metaObject()->className()) + " “" + widget->objectName().toStdString() +
           "” showing “" + text.toStdString() + "” at " + std::to_string(widget->width()) + "×" +
           std::to_string(widget->height());
}

// Inside a scroll area a child may lie partly out of sight: the user scrolls to it.
bool scrolls(const QWidget* widget) {
    for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
        // Tested before the window check below, so a window that is itself a scroll area counts
        // too.
        if (qobject_cast<const QAbstractScrollArea*>(up)) return true;
        if (up->isWindow()) break;
    }
    return false;
}

// The ellipsis may stand at either end, since text can be shortened from the left as well.
bool endsElided(const QString& text) {
    return text.endsWith(QChar(0x2026)) || text.startsWith(QChar(0x2026));
}

}  // namespace

std::vector<std::string> cutTexts(QWidget* window) {
    std::vector<std::string> cut;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        // A child window is skipped because its geometry is in screen coordinates, not its
        // parent's.
        if (!widget->isVisible() || widget->isWindow() || widget->width() <= 0) continue;
        QWidget* parent = widget->parentWidget();
        // A pixel of slack: a splitter laid out right to left may round its last pane a pixel over.
        if (!scrolls(widget) && parent && !parent->rect().adjusted(-1, -1, 1, 1).contains(widget->geometry())) {
            cut.push_back(describe(widget, QStringLiteral("(outside its parent)")));
            // One entry is enough for a misplaced widget; its text is not measured as well.
            continue;
        }
        // Skipped only after the placement check, so one that leaves its parent is still reported.
        if (qobject_cast<ElidedLabel*>(widget)) continue;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            const QString text = label->text();
            if (text.isEmpty() || !label->pixmap().isNull() || endsElided(text)) continue;
            if (label->wordWrap()) {
                // Wrapped text adapts to the width, so height is what it can lack. With one pixel
                // of slack, text needing 48 passes at 47 and is reported at 46.
                if (label->heightForWidth(label->width()) > label->height() + 1)
                    cut.push_back(describe(label, text) + ": needs " +
                                  std::to_string(label->heightForWidth(label->width())) + " high");
            } else if (label->sizeHint().width() > label->width() + 1 ||
                       label->sizeHint().height() > label->height() + 1) {
                cut.push_back(describe(label, text) + ": needs " + std::to_string(label->sizeHint().width()) +
                              "×" + std::to_string(label->sizeHint().height()));
            }
            continue;
        }
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            const QString text = button->text();
            auto* tool = qobject_cast<QToolButton*>(button);
            // An icon-only tool button keeps a text it does not draw, so its width says nothing
            // about a cut.
            if (text.isEmpty() || endsElided(text) || (tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly))
                continue;
            if (button->sizeHint().width() > button->width() + 1)
                cut.push_back(describe(button, text) + ": needs " + std::to_string(button->sizeHint().width()));
        }
    }
    return cut;
}

std::string misfit(QWidget* window, bool smallestMayExceed) {
    const QScreen* screen = window->screen();
    if (!screen) return "no screen";
    const QRect free = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    // The larger of the explicit minimum and the layout's own, taken for width and height
    // separately.
    const QSize smallest = window->minimumSize().expandedTo(window->minimumSizeHint());
    // What the window may take: the free area, or its smallest size when that is more.
    QSize allowed = free.size();
    // The frame's borders are added to the smallest size. For 720×420 with borders of 10×30 on a
    // free area of 683×384, the window may take 730×450.
    if (smallestMayExceed) allowed = allowed.expandedTo(smallest + frame.size() - window->size());
    std::string why;
    // Size is judged before place. A frame larger than the free area but within the allowance need
    // only have its top-left corner on it; a frame that could fit must lie wholly inside.
    if (frame.width() > allowed.width() || frame.height() > allowed.height())
        why += "it is " + std::to_string(frame.width()) + "×" + std::to_string(frame.height()) + " on a screen of " +
               std::to_string(free.width()) + "×" + std::to_string(free.height()) + ". ";
    else if (!free.contains(frame.topLeft()) ||
             (frame.width() <= free.width() && frame.height() <= free.height() && !free.contains(frame)))
        why += "it lies past the screen's edge at " + std::to_string(frame.x()) + "," + std::to_string(frame.y()) +
               ". ";
    // Separate from the tests above, so one answer can give both reasons.
    if (smallest.width() > allowed.width() || smallest.height() > allowed.height())
        why += "its smallest size is " + std::to_string(smallest.width()) + "×" + std::to_string(smallest.height()) +
               ". ";
    return why;
}

}  // namespace tarnwell::ui::test
