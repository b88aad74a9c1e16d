/*
 * Keeps a column of banner widgets in step with a list of problems. A change of the two observed
 * model properties, or of the followed store, leads to `reload`, which computes the banners and
 * passes them to `setBanners`. That matches them to existing widgets by id and rebuilds the layout
 * in the new order.
 */
#include "Tarnwell/UI/Common/StatusBanners.h"

#include <QVBoxLayout>
#include <set>

#include "Tarnwell/AppModel/Services/ModelListStore.h"
#include "Tarnwell/UI/Common/DropUnlisted.h"
#include "Tarnwell/UI/Common/ErrorBanner.h"

namespace tarnwell::ui {

StatusBanners::StatusBanners(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("banners"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(10, 6, 10, 6);
    layout_->setSpacing(6);
    hide();
    if (!model) return;
    observer_ = model->observe([this](AppModel::Property property) {
        if (property == AppModel::Property::settingsLoadError ||
            property == AppModel::Property::watchServiceStatus)
            reload();
    });
    storeFollower_.followStoreOf(model);
    reload();
}

StatusBanners::~StatusBanners() {
    // The observer captures `this`, so it must not outlive the widget. The weak pointer covers a
    // model that went first.
    if (auto model = model_.lock()) model->removeObserver(observer_);
}

void StatusBanners::reload() {
    auto model = model_.lock();
    // Without a model or a store the banners already shown stay as they are.
    if (!model || !model->store()) return;
    setBanners(statusBanners(statusBannerInputs(*model, *model->store())));
}

void StatusBanners::setBanners(const std::vector<Banner>& banners) {
    std::set<std::string> ids;
    order_.clear();
    while (layout_->count() > 0) delete layout_->takeAt(0);
    for (const Banner& banner : banners) {
        // A repeated id is skipped, so the first banner with it wins and no widget enters the
        // layout twice.
        if (!ids.insert(banner.id).second) continue;
        auto found = views_.find(banner.id);
        ErrorBanner* view = nullptr;
        if (found != views_.end()) {
            view = found->second;
            view->setBanner(banner);
        } else {
            view = new ErrorBanner(banner, this);
            views_.emplace(banner.id, view);
        }
        layout_->addWidget(view);
        view->show();
        order_.push_back(view);
    }
    dropUnlisted(views_, ids);
    // No problem, no space taken (padding included).
    setVisible(!order_.empty());
}

std::vector<ErrorBanner*> StatusBanners::banners() const {
    return order_;
}

}  // namespace tarnwell::ui
