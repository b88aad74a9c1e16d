/*
 * Sets the action's text and object name, and holds the model weakly, so the action does not keep
 * it alive.
 */
#include "Tarnwell/UI/CheckForUpdatesButton.h"

namespace tarnwell::ui {

CheckForUpdatesButton::CheckForUpdatesButton(std::shared_ptr<AppModel> model, QObject* parent)
    : QAction(QStringLiteral("Check for Updates…"), parent), model_(model) {
    setObjectName(QStringLiteral("checkForUpdates"));
}

CheckForUpdatesButton::~CheckForUpdatesButton() = default;

}  // namespace tarnwell::ui
