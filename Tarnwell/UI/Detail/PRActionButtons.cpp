#include "Tarnwell/UI/Detail/PRActionButtons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <utility>

#include "Tarnwell/AppModel/Services/ModelListStore.h"
#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Common/Palette.h"
#include "Tarnwell/UI/Common/TextStyles.h"
#include "Tarnwell/UI/Common/WidgetText.h"
#include "TarnwellCore/ListStore/PRListStore.h"

namespace tarnwell::ui {

namespace {

constexpr int iconSize = 14;

// The style places the title beside the symbol for the button's direction by itself and aligns the title
// to that side; a painter that follows a right-to-left application would mirror the alignment once more and
// push the title to the far end of a button wider than its label. Drawing with a left-to-right painter keeps
// the style's placement as it is.
class ActionPushButton final : public QPushButton {
  public:
    using QPushButton::QPushButton;

  protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        painter.setLayoutDirection(Qt::LeftToRight);
        QStyleOptionButton option;
        initStyleOption(&option);
        painter.drawControl(QStyle::CE_PushButton, option);
    }
};

}  // namespace

bool isAuthoredByOthers(const AppModel& model, const PRKey& key) {
    if (!model.store()) return false;
    auto list = model.store()->listStore();
    return list && list->isAuthoredByOthers(key);
}

PRActionButton::PRActionButton(std::shared_ptr<AppModel> model, PullRequest pr,
                               std::shared_ptr<PRActionState> state, const QString& objectName,
                               bool prominent, QWidget* parent)
    : QWidget(parent),
      model_(model),
      pr_(std::move(pr)),
      state_(std::move(state)),
      prominent_(prominent),
      button_(new ActionPushButton(this)),
      progress_(new QProgressBar(this)) {
    setObjectName(objectName);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    button_->setObjectName(QStringLiteral("button"));
    button_->setIconSize(QSize(iconSize, iconSize));
    button_->setCursor(Qt::PointingHandCursor);
    connect(button_, &QPushButton::clicked, this, [this] { perform(); });
    layout->addWidget(button_);
    progress_->setObjectName(QStringLiteral("progress"));
    // An indeterminate spinner at the small control size.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(28, 8);
    layout->addWidget(progress_, 0, Qt::AlignVCenter);
    progress_->hide();
    if (model) {
        observer_ = model->observe([this](AppModel::Property property) {
            switch (property) {
                case AppModel::Property::merging:
                case AppModel::Property::updatingAutoMerge:
                case AppModel::Property::store:
                    refresh();
                    break;
                default:
                    break;
            }
        });
    }
}

PRActionButton::~PRActionButton() {
    if (auto model = model_.lock()) model->removeObserver(observer_);
}

void PRActionButton::setPullRequest(PullRequest pr) {
    pr_ = std::move(pr);
    refresh();
}

void PRActionButton::refresh() {
    content_ = makeContent();
    apply();
}

void PRActionButton::setIconOnly(bool iconOnly) {
    if (iconOnly_ == iconOnly) return;
    iconOnly_ = iconOnly;
    apply();
}

int PRActionButton::labelledWidth() const {
    if (content_.showsProgress) return progress_->width();
    const QFontMetrics metrics(button_->font());
    // Icon, gap, title and the button's own margins.
    return iconSize + 6 + metrics.horizontalAdvance(qs(content_.title)) + 28;
}

void PRActionButton::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !signalsBlocked()) {
        const QSignalBlocker blocker(this);
        apply();
    }
}

void PRActionButton::apply() {
    const ActionButtonContent& content = content_;
    button_->setVisible(!content.showsProgress);
    progress_->setVisible(content.showsProgress);
    progress_->setToolTip(content.showsProgress ? qs(content.help) : QString());
    if (content.showsProgress) return;

    const bool enabled = !content.isDisabled;
    button_->setEnabled(enabled);
    button_->setText(iconOnly_ ? QString() : qs(content.title));
    button_->setAccessibleName(qs(content.title));
    button_->setToolTip(qs(content.help));
    const QPalette& pal = palette();
    QColor foreground =
        TextStyles::color(enabled ? ForegroundStyle::primary : ForegroundStyle::tertiary, pal);
    if (prominent_) {
        const QColor fill =
            enabled ? Palette::accent(pal) : TextStyles::color(ForegroundStyle::quaternary, pal);
        foreground = enabled ? QColor(Qt::white) : TextStyles::color(ForegroundStyle::secondary, pal);
        QColor pressed = fill;
        pressed.setAlphaF(fill.alphaF() * 0.75f);
        button_->setStyleSheet(
            QStringLiteral(
                "QPushButton{background:%1;color:%2;border:none;border-radius:5px;padding:4px 12px;}"
                "QPushButton:pressed{background:%3;}")
                .arg(fill.name(QColor::HexArgb), foreground.name(QColor::HexArgb),
                     pressed.name(QColor::HexArgb)));
    }
    button_->setIcon(Icons::tinted(content.symbol, foreground));
}

MergeButton::MergeButton(std::shared_ptr<AppModel> model, PullRequest pr,
                         std::shared_ptr<PRActionState> state, QWidget* parent)
    : PRActionButton(std::move(model), std::move(pr), std::move(state), QStringLiteral("mergeButton"), true,
                     parent) {
    refresh();
}

ActionButtonContent MergeButton::makeContent() const {
    auto model = this->model();
    return mergeButton(pullRequest(), model && model->merging().contains(pullRequest().key));
}

void MergeButton::perform() {
    // The merge itself starts from the confirmation.
    state()->setConfirmingMerge(true);
}

AutoMergeButton::AutoMergeButton(std::shared_ptr<AppModel> model, PullRequest pr,
                                 std::shared_ptr<PRActionState> state, QWidget* parent)
    : PRActionButton(std::move(model), std::move(pr), std::move(state), QStringLiteral("autoMergeButton"),
                     false, parent) {
    refresh();
}

ActionButtonContent AutoMergeButton::makeContent() const {
    auto model = this->model();
    return autoMergeButton(pullRequest(), model && model->updatingAutoMerge().contains(pullRequest().key));
}

void AutoMergeButton::perform() {
    auto model = this->model();
    if (!model || pullRequest().state != PRState::open) return;
    state()->setAutoMerge(pullRequest(), !pullRequest().autoMergeEnabled, *model);
}

HideButton::HideButton(std::shared_ptr<AppModel> model, PullRequest pr, QWidget* parent)
    : PRActionButton(std::move(model), std::move(pr), nullptr, QStringLiteral("hideButton"), false, parent) {
    refresh();
}

ActionButtonContent HideButton::makeContent() const {
    auto model = this->model();
    return hideButton(model && model->store() && model->store()->hidden().contains(pullRequest().key));
}

void HideButton::perform() {
    auto model = this->model();
    if (!model || !model->store()) return;
    // Acts on what the button shows.
    if (content() == hideButton(true)) {
        model->store()->unhide(pullRequest().key);
    } else {
        model->store()->hide(pullRequest().key);
    }
    refresh();
}

RemoveButton::RemoveButton(std::shared_ptr<AppModel> model, PullRequest pr,
                           std::shared_ptr<PRActionState> state, QWidget* parent)
    : PRActionButton(std::move(model), std::move(pr), std::move(state), QStringLiteral("removeButton"), false,
                     parent) {
    refresh();
}

ActionButtonContent RemoveButton::makeContent() const {
    return removeButton();
}

void RemoveButton::perform() {
    auto model = this->model();
    if (!model || pullRequest().state != PRState::open) return;
    state()->remove(pullRequest(), *model);
}

HideOrRemoveButton::HideOrRemoveButton(std::shared_ptr<AppModel> model, PullRequest pr,
                                       std::shared_ptr<PRActionState> state, QWidget* parent)
    : PRActionButton(std::move(model), std::move(pr), std::move(state), QStringLiteral("hideOrRemoveButton"),
                     false, parent) {
    refresh();
}

void HideOrRemoveButton::setAuthoredByOthers(AuthoredByOthers authoredByOthers) {
    authoredByOthers_ = std::move(authoredByOthers);
    refresh();
}

bool HideOrRemoveButton::showsRemove() const {
    if (authoredByOthers_) return authoredByOthers_(pullRequest().key);
    auto model = this->model();
    return model && isAuthoredByOthers(*model, pullRequest().key);
}

ActionButtonContent HideOrRemoveButton::makeContent() const {
    auto model = this->model();
    const bool hidden = model && model->store() && model->store()->hidden().contains(pullRequest().key);
    return hideOrRemoveButton(showsRemove(), hidden);
}

void HideOrRemoveButton::perform() {
    auto model = this->model();
    if (!model) return;
    if (content() == removeButton()) {
        if (pullRequest().state != PRState::open) return;
        state()->remove(pullRequest(), *model);
        return;
    }
    if (!model->store()) return;
    if (content() == hideButton(true)) {
        model->store()->unhide(pullRequest().key);
    } else {
        model->store()->hide(pullRequest().key);
    }
    refresh();
}

}  // namespace tarnwell::ui
