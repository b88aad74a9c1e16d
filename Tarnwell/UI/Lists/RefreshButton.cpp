/*
 * Swaps a tool button for a busy indicator while the model's list store refreshes. A click and a
 * direct press() take one path: refreshStore() starts the work, then the optional callback runs.
 * What shows is read back from the store through reload(), which ends in setRefreshing(); without
 * a model the owner calls that itself. The model is held weakly, so it is looked up again at each
 * use.
 */
#include "Tarnwell/UI/Lists/RefreshButton.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QToolButton>
#include <algorithm>

#include "Tarnwell/AppModel/Common/Banners.h"
#include "Tarnwell/AppModel/Services/ModelListStore.h"
#include "Tarnwell/UI/Common/BusyIndicator.h"
#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Common/WidgetText.h"

namespace tarnwell::ui {

RefreshButton::RefreshButton(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("refreshControl"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    const RefreshButtonContent idle = refreshButton(false);
    button_ = new QToolButton(this);
    button_->setObjectName(QStringLiteral("refreshButton"));
    button_->setAutoRaise(true);
    button_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button_->setIcon(Icons::icon(idle.symbol));
    button_->setText(qs(idle.title));
    button_->setAccessibleName(qs(idle.title));
    button_->setToolTip(qs(idle.help));
    button_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(button_, &QToolButton::clicked, this, [this] { press(); });
    row->addWidget(button_);

    const RefreshButtonContent busy = refreshButton(true);
    progress_ = new BusyIndicator(this);
    progress_->setObjectName(QStringLiteral("refreshProgress"));
    progress_->setToolTip(qs(busy.help));
    progress_->setAccessibleName(qs(busy.help));
    // Hidden from the start, since without a model nothing below picks a face and both would show
    // side by side.
    progress_->hide();
    row->addWidget(progress_, 0, Qt::AlignVCenter);
    fitSize();

    if (!model) return;
    storeFollower_.followStoreOf(model);
    // The store may already be refreshing when the control is created, so its state is read once
    // here.
    reload();
}

void RefreshButton::setSymbolSide(int side) {
    button_->setIconSize(QSize(side, side));
    fitSize();
}

// Needed again after each change of icon size, because the size hint depends on it. A hint of 16
// by 24 gives a button 20 wide, an indicator of 20 by 6 and a control 20 wide and at least 24
// high.
void RefreshButton::fitSize() {
    const QSize button = button_->sizeHint();
    const int width = std::max(minimumControlWidth, button.width());
    button_->setFixedWidth(width);
    progress_->setFixedSize(width, 6);
    setFixedWidth(width);
    // The thin indicator keeps the button's height around it: a row or toolbar that holds the control keeps
    // its height through a refresh, so the window around it (and a long list in it) is not laid out again.
    setMinimumHeight(button.height());
}

void RefreshButton::reload() {
    auto model = model_.lock();
    if (!model || !model->store()) return;
    setRefreshing(model->store()->isRefreshing());
}

void RefreshButton::setRefreshing(bool isRefreshing) {
    isRefreshing_ = isRefreshing;
    const RefreshButtonContent content = refreshButton(isRefreshing);
    button_->setVisible(!content.showsProgress);
    progress_->setVisible(content.showsProgress);
}

void RefreshButton::press() {
    refreshStore();
    if (onPressed) onPressed();
}

void RefreshButton::refreshStore() {
    if (auto model = model_.lock(); model && model->store()) {
        // The store is looked up again when each refresh starts: the model may have replaced it meanwhile.
        refreshAfterPress(
            model->store()->isRefreshing(),
            [weak = model_](std::function<void()> done) {
                auto model = weak.lock();
                if (!model || !model->store()) {
                    // Reports the end even though nothing was started, so whoever waits for this
                    // refresh is not left waiting.
                    done();
                    return;
                }
                model->store()->refresh(std::move(done));
            },
            [self = QPointer<RefreshButton>(this)] {
                if (self) self->reload();
            });
        // Shows the store's state right after the press instead of waiting for the refresh to end.
        reload();
    }
}

}  // namespace tarnwell::ui
