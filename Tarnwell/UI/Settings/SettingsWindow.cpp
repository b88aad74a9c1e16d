#include "Tarnwell/UI/Settings/SettingsWindow.h"

#include <QVBoxLayout>
#include <utility>

#include "Tarnwell/UI/Settings/SettingsView.h"
#include "Tarnwell/UI/Shell/DockPresence.h"

namespace tarnwell::ui {

SettingsWindow::SettingsWindow(std::shared_ptr<AppModel> model, QWidget* parent,
                               std::chrono::milliseconds copiedDuration)
    : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(QStringLiteral("Tarnwell Settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new SettingsView(std::move(model), this, copiedDuration);
    layout->addWidget(view_);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    DockPresence::shared().track(this);
}

void SettingsWindow::present() {
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

}  // namespace tarnwell::ui
