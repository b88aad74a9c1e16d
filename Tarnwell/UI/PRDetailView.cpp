/*
 * Keeps its own copy of a pull request and a weak reference to the model; a newer state replaces
 * the copy alone.
 */
#include "Tarnwell/UI/PRDetailView.h"

#include <utility>

namespace tarnwell::ui {

PRDetailView::PRDetailView(std::shared_ptr<AppModel> model, PullRequest pr, QWidget* parent)
    : QWidget(parent), model_(model), pr_(std::move(pr)) {
    setObjectName(QStringLiteral("detailView"));
}

PRDetailView::~PRDetailView() = default;

void PRDetailView::setPullRequest(PullRequest pr) {
    pr_ = std::move(pr);
}

}  // namespace tarnwell::ui
