/*
 * Sets up the main window with its default size, an empty central widget, frame memory and
 * presence tracking, and brings it to the front on request.
 */
#include "Tarnwell/UI/MainWindow.h"

#include <utility>

#include "Tarnwell/UI/DockPresence.h"
#include "Tarnwell/UI/WindowFrameMemory.h"

namespace tarnwell::ui {

MainWindow::MainWindow(std::shared_ptr<AppModel> model, const std::filesystem::path& dataDirectory,
                       QWidget* parent)
    : QMainWindow(parent), model_(std::move(model)) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Tarnwell"));
    resize(defaultWidth, defaultHeight);
    setCentralWidget(new QWidget(this));
    centralWidget()->setObjectName(QStringLiteral("mainWindowContent"));
    frameMemory_ = new WindowFrameMemory(dataDirectory / "main-window-frame.txt", this);
    DockPresence::shared().track(this);
}

void MainWindow::present() {
    // Clears only the minimised flag, so a window that was maximised before comes back maximised.
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

}  // namespace tarnwell::ui
