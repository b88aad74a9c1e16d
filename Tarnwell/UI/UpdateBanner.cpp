/*
 * Sets up a named widget that hides itself at once, so showing its parent does not reveal it.
 */
#include "Tarnwell/UI/UpdateBanner.h"

namespace tarnwell::ui {

UpdateBanner::UpdateBanner(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("updateBanner"));
    hide();
}

UpdateBanner::~UpdateBanner() = default;

}  // namespace tarnwell::ui
