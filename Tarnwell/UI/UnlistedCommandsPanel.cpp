/*
 * Creates the panel hidden and holds the model weakly, so the panel does not prolong its life.
 */
#include "Tarnwell/UI/UnlistedCommandsPanel.h"

namespace tarnwell::ui {

UnlistedCommandsPanel::UnlistedCommandsPanel(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("unlistedCommandsPanel"));
    hide();
}

UnlistedCommandsPanel::~UnlistedCommandsPanel() = default;

}  // namespace tarnwell::ui
