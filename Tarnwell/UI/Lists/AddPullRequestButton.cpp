#include "Tarnwell/UI/Lists/AddPullRequestButton.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "Tarnwell/AppModel/Lists/ListControls.h"
#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Common/PanelWindow.h"
#include "Tarnwell/UI/Common/WidgetText.h"

namespace tarnwell::ui {

AddPullRequestButton::AddPullRequestButton(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    button_ = new QToolButton(this);
    button_->setObjectName(QStringLiteral("addPullRequestButton"));
    button_->setIcon(Icons::icon(addButtonSymbol));
    button_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button_->setText(qs(addButtonTitle));
    button_->setAccessibleName(qs(addButtonTitle));
    button_->setToolTip(qs(addButtonHelp));
    connect(button_, &QToolButton::clicked, this, [this] { present(); });
    layout->addWidget(button_);
}

AddPullRequestButton::~AddPullRequestButton() {
    // An open popup goes first, while its handler of `destroyed` can still reach this button whole.
    delete popup_;
}

void AddPullRequestButton::setBackend(AddPullRequestForm::Backend backend) {
    backend_ = std::move(backend);
}

AddPullRequestForm* AddPullRequestButton::present() {
    if (popup_) return form();
    // A frame: the window has no border of its own, and a line sets it off from the window below.
    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    popup_ = frame;
    popup_->setObjectName(QStringLiteral("addPullRequestPopup"));
    PanelWindow::install(popup_, qs(addFormTitle));
    popup_->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(popup_);
    layout->setContentsMargins(1, 1, 1, 1);
    // Built anew on every opening: the text starts empty and the field takes the focus.
    auto* form =
        backend_ ? new AddPullRequestForm(*backend_, popup_) : new AddPullRequestForm(model_, popup_);
    layout->addWidget(form);
    QWidget* popup = popup_;
    form->onAdded = [this, popup](const PRKey& key) {
        if (popup_ != popup || !popup->isVisible()) return;
        popup_->close();
        if (onSelect) onSelect(key);
    };
    connect(popup_, &QObject::destroyed, this, [this, popup] {
        if (popup_ == popup) popup_ = nullptr;
    });
    popup_->adjustSize();
    popup_->move(button_->mapToGlobal(QPoint(0, button_->height())));
    popup_->show();
    popup_->activateWindow();
    return form;
}

AddPullRequestForm* AddPullRequestButton::form() const {
    return popup_ ? popup_->findChild<AddPullRequestForm*>() : nullptr;
}

bool AddPullRequestButton::isPresented() const {
    return popup_ && popup_->isVisible();
}

}  // namespace tarnwell::ui
