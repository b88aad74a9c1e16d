#include "Tarnwell/UI/Settings/SettingsWindow.h"

#include <QKeySequence>
#include <QShortcut>
#include <QVBoxLayout>
#include <utility>

#include "Tarnwell/UI/Common/AccessibleRoles.h"
#include "Tarnwell/UI/Common/StandardShortcut.h"
#include "Tarnwell/UI/Common/WindowFit.h"
#include "Tarnwell/UI/Settings/SettingsView.h"
#include "Tarnwell/UI/Shell/DockPresence.h"

namespace tarnwell::ui {

SettingsWindow::SettingsWindow(std::shared_ptr<AppModel> model, QWidget* parent,
                               std::chrono::milliseconds copiedDuration)
    : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("settingsWindow"));
    // Announced as a dialog when it opens, as a desktop's preferences are.
    AccessibleRoles::setWindowRole(this, QAccessible::Dialog);
    setWindowTitle(QStringLiteral("Tarnwell Settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new SettingsView(std::move(model), this, copiedDuration);
    layout->addWidget(view_);
    // Escape closes it, as the platform's own closing keys (Ctrl+W) do.
    QList<QKeySequence> closing = standardShortcuts(QKeySequence::Close);
    closing.append(QKeySequence(Qt::Key_Escape));
    for (const QKeySequence& keys : closing) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }
    DockPresence::shared().track(this);
}

void SettingsWindow::present() {
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    // Sized for the content and the screen of each opening: the font or the screen may have changed.
    if (!isVisible()) fitWindowToScreen(this);
    show();
    raise();
    activateWindow();
}

}  // namespace tarnwell::ui
