#include "Tarnwell/UI/Update/UpdateWindow.h"

#include <QVBoxLayout>

#include "Tarnwell/UI/Shell/DockPresence.h"
#include "Tarnwell/UI/Update/UpdateView.h"

namespace tarnwell::ui {

UpdateWindow::UpdateWindow(std::shared_ptr<AppModel> model, QWidget* parent)
    : QDialog(parent), view_(new UpdateView(std::move(model), this)) {
    setObjectName(QStringLiteral("updateWindow"));
    setWindowTitle(QStringLiteral("Software Update"));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window takes the view's size: its width is fixed and its height follows the content.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(view_);
    DockPresence::shared().track(this);
}

UpdateWindow::~UpdateWindow() = default;

void UpdateWindow::present() {
    const bool opening = !isVisible();
    show();
    raise();
    activateWindow();
    // It opens on its default button, not on the release notes.
    if (opening) view_->focusDefaultButton();
}

}  // namespace tarnwell::ui
