#include "Tarnwell/UI/Common/PanelWindow.h"

#include <QDialog>
#include <QEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

#include "Tarnwell/UI/Common/AccessibleRoles.h"

namespace tarnwell::ui {

namespace {
// Long enough for the click that took the focus to arrive, short enough not to swallow a second click.
constexpr qint64 focusClickWindowMs = 400;
}  // namespace

PanelWindow::PanelWindow(QWidget* window) : QObject(window), window_(window) {
    setObjectName(QStringLiteral("panelWindow"));
}

PanelWindow* PanelWindow::install(QWidget* window, const QString& title) {
    if (auto* existing = of(window)) return existing;
    auto* panel = new PanelWindow(window);
    // Announced as a window when it opens, not as a bare filler.
    if (!qobject_cast<QDialog*>(window)) AccessibleRoles::setWindowRole(window, QAccessible::Window);
    window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window->setWindowTitle(title);
    window->setAccessibleName(title);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, window, &QWidget::close);
    window->installEventFilter(panel);
    return panel;
}

PanelWindow* PanelWindow::of(const QWidget* window) {
    return window ? window->findChild<PanelWindow*>(QStringLiteral("panelWindow"), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

bool PanelWindow::closedByFocusJustNow() const {
    return closedByFocus_.isValid() && closedByFocus_.elapsed() < focusClickWindowMs;
}

bool PanelWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::WindowDeactivate && window_->isVisible()) {
        closedByFocus_.start();
        window_->close();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tarnwell::ui
