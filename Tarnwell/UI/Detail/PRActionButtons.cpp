/*
 * Implements a button for one action on a pull request, which gives way to a progress bar while
 * the action is in flight. refresh() derives the content from the pull request and the model,
 * caches it in content_, and apply() puts it on the widgets; font, palette and icon-only changes
 * work from that cache. A click goes to perform(), which asks for confirmation, calls the shared
 * action state or changes the list store. The model is held weakly and observed, so its changes
 * lead back to refresh().
 */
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
#include "Tarnwell/UI/Common/SymbolView.h"
#include "Tarnwell/UI/Common/TextStyles.h"
#include "Tarnwell/UI/Common/WidgetText.h"

namespace tarnwell::ui {

namespace {

// At a font of up to 10 points; the symbol grows with larger text.
constexpr int designedSymbolSide = 14;

QString objectNameOf(PRButtonAction action) {
    switch (action) {
        case PRButtonAction::merge:
            return QStringLiteral("mergeButton");
        case PRButtonAction::autoMerge:
            return QStringLiteral("autoMergeButton");
        case PRButtonAction::hide:
            return QStringLiteral("hideButton");
        case PRButtonAction::remove:
            return QStringLiteral("removeButton");
        case PRButtonAction::hideOrRemove:
            return QStringLiteral("hideOrRemoveButton");
    }
    // The switch has no default, so compilers can warn when a new action lacks a name; the listed
    // actions all return above.
    return {};
}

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
        // The option still carries the button's own layout direction, which the style uses to
        // place symbol and title; only the painter's direction is overridden.
        initStyleOption(&option);
        painter.drawControl(QStyle::CE_PushButton, option);
    }
};

}  // namespace

bool isAuthoredByOthers(const AppModel& model, const PRKey& key) {
    // Without a store nothing is known about the author, and the answer is false.
    if (!model.store()) return false;
    return model.store()->isAuthoredByOthers(key);
}

PRActionButton::PRActionButton(PRButtonAction action, std::shared_ptr<AppModel> model, PullRequest pr,
                               std::shared_ptr<PRActionState> state, QWidget* parent)
    : QWidget(parent),
      action_(action),
      model_(model),
      pr_(std::move(pr)),
      state_(std::move(state)),
      button_(new ActionPushButton(this)),
      progress_(new QProgressBar(this)) {
    setObjectName(objectNameOf(action));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    button_->setObjectName(QStringLiteral("button"));
    button_->setIconSize(QSize(symbolSide(), symbolSide()));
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
        // The callback captures this, so the registration must end before the button does; the
        // destructor removes it by the ID kept here.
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
    // content_ is still empty at this point; this first pass fills it and gives the button its
    // title, symbol and colours.
    refresh();
}

PRActionButton::~PRActionButton() {
    // A model that is already gone, or was null from the start, leaves nothing to unregister.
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
    // Only the presentation changes, so the cached content is applied without reading the model
    // again.
    apply();
}

int PRActionButton::labelledWidth() const {
    // The progress bar has a fixed width, whatever the title.
    if (content_.showsProgress) return progress_->width();
    const QFontMetrics metrics(button_->font());
    // Icon, gap, title and the button's own margins.
    return symbolSide() + 6 + metrics.horizontalAdvance(qs(content_.title)) + 28;
}

int PRActionButton::symbolSide() const {
    return SymbolView::scaledSide(designedSymbolSide, button_->font());
}

void PRActionButton::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // A button with a style sheet (Merge) keeps the font it had when the sheet was applied unless
        // given the new one; its symbol follows the font, also when the user changes it while it shows.
        button_->setFont(font());
        button_->setIconSize(QSize(symbolSide(), symbolSide()));
    }
    // apply() sets colours and a style sheet, which may bring another palette change to this
    // widget. The blocked-signals flag doubles as the re-entry guard: while the blocker lives,
    // such a change is ignored. It also means that a caller who blocks this widget's signals
    // suppresses the recolouring.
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
    // The hidden button keeps its old title and colours here; the next apply() without progress
    // brings them up to date.
    if (content.showsProgress) return;

    const bool enabled = !content.isDisabled;
    button_->setEnabled(enabled);
    button_->setText(iconOnly_ ? QString() : qs(content.title));
    // Set from the title even when icon-only mode clears the text, so accessibility tools can
    // still name the button.
    button_->setAccessibleName(qs(content.title));
    button_->setToolTip(qs(content.help));
    const QPalette& pal = palette();
    QColor foreground =
        TextStyles::color(enabled ? ForegroundStyle::primary : ForegroundStyle::tertiary, pal);
    // Merge is the row's main action.
    if (action_ == PRButtonAction::merge) {
        const QColor fill =
            enabled ? Palette::accent(pal) : TextStyles::color(ForegroundStyle::quaternary, pal);
        // Replaces the colour chosen above before the icon is tinted, so that Merge's symbol
        // matches its title.
        foreground = enabled ? QColor(Qt::white) : TextStyles::color(ForegroundStyle::secondary, pal);
        QColor pressed = fill;
        // Pressing thins the fill to three quarters of its opacity: an alpha of 1.0 becomes 0.75.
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

ActionButtonContent PRActionButton::makeContent() const {
    auto model = model_.lock();
    const PRKey& key = pr_.key;
    // Without a model or store the pull request counts as not hidden, and below nothing counts as
    // in flight, so content can still be built from pr_ alone.
    const bool hidden = model && model->store() && model->store()->hidden().contains(key);
    switch (action_) {
        case PRButtonAction::merge:
            return mergeButton(pr_, model && model->merging().contains(key));
        case PRButtonAction::autoMerge:
            return autoMergeButton(pr_, model && model->updatingAutoMerge().contains(key));
        case PRButtonAction::hide:
            return hideButton(hidden);
        case PRButtonAction::remove:
            return removeButton();
        case PRButtonAction::hideOrRemove:
            return hideOrRemoveButton(model && isAuthoredByOthers(*model, key), hidden);
    }
    return {};
}

void PRActionButton::perform() {
    // Handled before the model is locked, since asking for confirmation needs only the action
    // state.
    if (action_ == PRButtonAction::merge) {
        // The merge itself starts from the confirmation.
        state_->setConfirmingMerge(true);
        return;
    }
    auto model = model_.lock();
    if (!model) return;
    switch (action_) {
        case PRButtonAction::merge:
            return;
        case PRButtonAction::autoMerge:
            // Checked at click time against the stored pull request: one that is no longer open is
            // left alone.
            if (pr_.state != PRState::open) return;
            // Requests the opposite of the stored setting, so a pull request with auto-merge on is
            // asked to turn it off.
            state_->setAutoMerge(pr_, !pr_.autoMergeEnabled, *model);
            return;
        case PRButtonAction::hide:
            toggleHidden(*model);
            return;
        case PRButtonAction::remove:
            if (pr_.state != PRState::open) return;
            state_->remove(pr_, *model);
            return;
        case PRButtonAction::hideOrRemove:
            // Decides by the content on display instead of asking the model again, so the click
            // does what the label promised. This relies on hideOrRemoveButton() returning content
            // equal to removeButton() for the remove case.
            if (content_ == removeButton()) {
                if (pr_.state != PRState::open) return;
                state_->remove(pr_, *model);
            } else {
                toggleHidden(*model);
            }
            return;
    }
}

void PRActionButton::toggleHidden(AppModel& model) {
    if (!model.store()) return;
    // Acts on what the button shows.
    if (content_ == hideButton(true)) {
        model.store()->unhide(pr_.key);
    } else {
        model.store()->hide(pr_.key);
    }
    // Reads the store again so that the label turns to the opposite action, such as from Hide to
    // Unhide.
    refresh();
}

}  // namespace tarnwell::ui
