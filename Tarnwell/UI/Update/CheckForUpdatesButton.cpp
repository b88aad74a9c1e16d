#include "Tarnwell/UI/Update/CheckForUpdatesButton.h"

#include "Tarnwell/UI/Shell/WindowRouter.h"

namespace tarnwell::ui {

CheckForUpdatesButton::CheckForUpdatesButton(std::shared_ptr<AppModel> model, QObject* parent)
    : QAction(QStringLiteral("Check for Updates…"), parent), model_(model) {
    setObjectName(QStringLiteral("checkForUpdates"));
    connect(this, &QAction::triggered, this, [this] { action(); });
}

CheckForUpdatesButton::~CheckForUpdatesButton() = default;

void CheckForUpdatesButton::action() {
    WindowRouter::open(WindowRouter::Window::update);
    auto model = model_.lock();
    if (!model || !model->updates()) return;
    // The check outlives the window: closing it does not cancel the check.
    model->updates()->check(true);
}

}  // namespace tarnwell::ui
