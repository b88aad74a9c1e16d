#include "Tarnwell/UI/Detail/PRActionDialogs.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <utility>

#include "Tarnwell/AppModel/Detail/PRActionRules.h"
#include "Tarnwell/UI/Common/AccessibleRoles.h"
#include "Tarnwell/UI/Common/WidgetText.h"

namespace tarnwell::ui {

PRActionDialogs::PRActionDialogs(std::shared_ptr<AppModel> model, PullRequest pr,
                                 std::shared_ptr<PRActionState> state, QWidget* host)
    : QObject(host), model_(model), pr_(std::move(pr)), state_(std::move(state)), host_(host) {
    setObjectName(QStringLiteral("actionDialogs"));
    // The confirmation's button row is not reported focused beside its focused button.
    AccessibleRoles::install();
    observer_ = state_->observe([this] { sync(); });
    sync();
}

PRActionDialogs::~PRActionDialogs() {
    state_->removeObserver(observer_);
}

void PRActionDialogs::setPullRequest(PullRequest pr) {
    pr_ = std::move(pr);
}

void PRActionDialogs::setMerge(PRActionState::Perform merge) {
    merge_ = std::move(merge);
}

QMessageBox* PRActionDialogs::mergeConfirmation() const {
    return confirmation_;
}

QMessageBox* PRActionDialogs::failureAlert() const {
    return failureAlert_;
}

void PRActionDialogs::sync() {
    if (state_->isConfirmingMerge() && !confirmation_) {
        showConfirmation();
    } else if (!state_->isConfirmingMerge() && confirmation_) {
        confirmation_->close();
    }

    const auto& failure = state_->failure();
    if (failure && failure->id != presentedFailure_) {
        showFailure(*failure);
    } else if (!failure && failureAlert_) {
        QMessageBox* alert = failureAlert_;
        failureAlert_ = nullptr;
        alert->close();
    }
}

namespace {

// A message box sizes itself for its texts, and a window manager cuts a title wider than the window: the
// box is made wide enough for its title, as far as the screen allows.
void keepTitleVisible(QMessageBox* box, const QString& title) {
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (!label) return;
    QFont bold = box->font();
    bold.setBold(true);
    // Room for the title bar's buttons beside the title.
    const int wanted = QFontMetrics(bold).horizontalAdvance(title) + 120;
    const QScreen* screen = box->screen() ? box->screen() : QGuiApplication::primaryScreen();
    const int limit = screen ? screen->availableGeometry().width() * 3 / 4 : wanted;
    label->setMinimumWidth(std::min(wanted, limit));
}

}  // namespace

void PRActionDialogs::showConfirmation() {
    const QString title = qs(mergeConfirmationTitle(pr_));
    auto* box = new QMessageBox(QMessageBox::Question, title, title, QMessageBox::NoButton, host_);
    box->setObjectName(QStringLiteral("mergeConfirmation"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(qs(mergeConfirmationMessage(pr_)));
    keepTitleVisible(box, title);
    QPushButton* merge = box->addButton(QStringLiteral("Merge"), QMessageBox::AcceptRole);
    merge->setObjectName(QStringLiteral("confirmMerge"));
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole)
        ->setObjectName(QStringLiteral("cancelMerge"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    confirmation_ = box;
    focusBefore_ = QApplication::focusWidget();
    connect(box, &QMessageBox::finished, this, [this, box, merge] {
        if (confirmation_ == box) confirmation_ = nullptr;
        restoreFocus();
        confirmationFinished(box->clickedButton() == merge);
    });
    // Not exec(): the rest of the app keeps running while the question is up.
    box->open();
}

void PRActionDialogs::restoreFocus() {
    // The window under the question takes the keyboard back where it was, also on a desktop that does not
    // hand it back by itself when the question closes.
    QWidget* window = host_->window();
    if (!window->isVisible()) return;
    window->activateWindow();
    QWidget* back = focusBefore_ && focusBefore_->isVisible() && focusBefore_->isEnabled()
                        ? focusBefore_.data()
                        : nullptr;
    if (back) back->setFocus(Qt::OtherFocusReason);
}

void PRActionDialogs::confirmationFinished(bool confirmed) {
    // Any way of dismissing it ends the confirmation.
    state_->setConfirmingMerge(false);
    if (!confirmed || pr_.state != PRState::open) return;
    if (merge_) {
        state_->merge(pr_, merge_);
    } else if (auto model = model_.lock()) {
        state_->merge(pr_, *model);
    }
}

void PRActionDialogs::showFailure(const ActionFailure& failure) {
    presentedFailure_ = failure.id;
    if (QMessageBox* replaced = failureAlert_) {
        // Forgotten first, so that its closing does not count as dismissing the new failure.
        failureAlert_ = nullptr;
        replaced->close();
    }
    auto* alert =
        new QMessageBox(QMessageBox::Warning, qs(failure.title), qs(failure.title), QMessageBox::Ok, host_);
    alert->setObjectName(QStringLiteral("actionFailure"));
    alert->setTextFormat(Qt::PlainText);
    alert->setInformativeText(qs(failure.message));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    failureAlert_ = alert;
    connect(alert, &QMessageBox::finished, this, [this, alert] {
        // A newer failure replaced this alert: closing the old one must not clear the new one.
        if (failureAlert_ != alert) return;
        failureAlert_ = nullptr;
        state_->setFailurePresented(false);
    });
    alert->open();
}

}  // namespace tarnwell::ui
