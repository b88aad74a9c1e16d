/*
 * Shows the state of an app update in a fixed-width column and redraws it when that state changes.
 * The constructor makes the parts once, with the optional ones hidden, and registers observers on
 * the model and the update controller. Their callbacks lead to reload(), which derives a content
 * value from the model, compares it with the one shown and, on a difference, fills the parts,
 * replaces the buttons and fits the height. Clicks travel the other way, from a button to the
 * controller, the model or the window. Model and controller are held weakly and locked only for
 * the length of a call.
 */
#include "Tarnwell/UI/Update/UpdateView.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "Tarnwell/UI/Common/ErrorBanner.h"
#include "Tarnwell/UI/Common/Foreground.h"
#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Common/Palette.h"
#include "Tarnwell/UI/Common/PaletteColors.h"
#include "Tarnwell/UI/Common/TextStyles.h"
#include "Tarnwell/UI/Common/WidgetText.h"
#include "Tarnwell/UI/Update/ReleaseNotesBox.h"

namespace tarnwell::ui {

namespace {

constexpr int iconSize = 56;
// The bar counts in whole numbers, so a fraction from 0 to 1 is scaled to this many steps.
constexpr int progressSteps = 1000;

// The place of a banner: it keeps the place's name while the banner inside is named after its problem.
QWidget* makeBannerSlot(const QString& objectName, QWidget* parent) {
    auto* slot = new QWidget(parent);
    slot->setObjectName(objectName);
    auto* layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    // The slot starts with an empty banner as a placeholder; showBanner() later swaps its content
    // instead of making a new widget.
    layout->addWidget(new ErrorBanner(Banner{}, slot));
    slot->hide();
    return slot;
}

// Finds the banner by type because its object name changes with the problem shown, so a slot must
// hold a single ErrorBanner. Without a value the slot is just hidden and the old banner stays in
// it unseen.
void showBanner(QWidget* slot, const std::optional<Banner>& banner) {
    if (banner) slot->findChild<ErrorBanner*>()->setBanner(*banner);
    slot->setVisible(banner.has_value());
}

// A small indeterminate bar: the spinning indicator of this platform's style.
QProgressBar* makeSpinner(QWidget* parent) {
    auto* spinner = new QProgressBar(parent);
    spinner->setObjectName(QStringLiteral("spinner"));
    // Equal minimum and maximum put a QProgressBar into its busy state, which moves without a
    // value.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(16, 16);
    return spinner;
}

QPixmap applicationIcon(const QWidget* widget) {
    const QIcon icon = QApplication::windowIcon();
    // The size is in logical pixels and the ratio scales it: at a ratio of 2, the 56-pixel icon is
    // asked for at 112 device pixels so that it stays sharp.
    if (!icon.isNull()) return icon.pixmap(QSize(iconSize, iconSize), widget->devicePixelRatioF());
    // Without an icon of its own the app shows its tray symbol.
    return Icons::pixmap("arrow.triangle.pull", QSize(iconSize, iconSize), Palette::accent(widget->palette()),
                         widget->devicePixelRatioF());
}

QString buttonName(const UpdateButton& button) {
    switch (button.action) {
        case UpdateButton::Action::dismiss:
            return QStringLiteral("dismissButton");
        case UpdateButton::Action::install:
            return QStringLiteral("installButton");
        case UpdateButton::Action::check:
            return QStringLiteral("checkButton");
        case UpdateButton::Action::quit:
            return QStringLiteral("quitButton");
    }
    // Reached only by an action that has no case above; its button then gets an empty object name.
    return {};
}

}  // namespace

// Builds every part except the buttons, which reload() makes from the content. The observers are
// registered last, after the widgets their callbacks write to exist.
UpdateView::UpdateView(std::shared_ptr<AppModel> model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("updateView"));
    setFixedWidth(fixedWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("appIcon"));
    icon_->setFixedSize(iconSize, iconSize);
    icon_->setAccessibleName(QString());
    icon_->setPixmap(applicationIcon(this));
    header->addWidget(icon_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = plainLabel(QStringLiteral("title"), this);
    title_->setWordWrap(true);
    message_ = plainLabel(QStringLiteral("message"), this);
    message_->setWordWrap(true);
    texts->addWidget(title_);
    texts->addWidget(message_);
    // The texts take the width that is left: 480 less 40 for margins, 56 for the icon and 12 for
    // spacing gives 372, at which the title and message wrap.
    header->addLayout(texts, 1);
    column->addLayout(header);

    notes_ = new ReleaseNotesBox(notesMaxHeight, this);
    notes_->hide();
    column->addWidget(notes_);

    warning_ = makeBannerSlot(QStringLiteral("commandsWarning"), this);
    column->addWidget(warning_);
    banner_ = makeBannerSlot(QStringLiteral("statusBanner"), this);
    column->addWidget(banner_);

    progress_ = new QWidget(this);
    progress_->setObjectName(QStringLiteral("download"));
    auto* progressColumn = new QVBoxLayout(progress_);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    progressColumn->setSpacing(4);
    progressBar_ = new QProgressBar(progress_);
    progressBar_->setObjectName(QStringLiteral("downloadProgress"));
    progressBar_->setRange(0, progressSteps);
    progressBar_->setTextVisible(false);
    auto* progressLabel = plainLabel(QStringLiteral("downloadLabel"), progress_);
    progressColumn->addWidget(progressBar_);
    progressColumn->addWidget(progressLabel);
    progress_->hide();
    column->addWidget(progress_);

    activity_ = new QWidget(this);
    activity_->setObjectName(QStringLiteral("activity"));
    auto* activityRow = new QHBoxLayout(activity_);
    activityRow->setContentsMargins(0, 0, 0, 0);
    activityRow->setSpacing(8);
    activityRow->addWidget(makeSpinner(activity_), 0, Qt::AlignVCenter);
    activityText_ = plainLabel(QStringLiteral("activityText"), activity_);
    activityText_->setWordWrap(true);
    activityRow->addWidget(activityText_, 1, Qt::AlignVCenter);
    activity_->hide();
    column->addWidget(activity_);

    confirmation_ = new QWidget(this);
    confirmation_->setObjectName(QStringLiteral("confirmation"));
    auto* confirmationRow = new QHBoxLayout(confirmation_);
    confirmationRow->setContentsMargins(0, 0, 0, 0);
    confirmationRow->setSpacing(6);
    confirmationIcon_ = new QLabel(confirmation_);
    confirmationIcon_->setObjectName(QStringLiteral("confirmationIcon"));
    confirmationText_ = plainLabel(QStringLiteral("confirmationText"), confirmation_);
    confirmationRow->addWidget(confirmationIcon_);
    confirmationRow->addWidget(confirmationText_, 1);
    confirmation_->hide();
    column->addWidget(confirmation_);

    buttonRow_ = new QHBoxLayout;
    buttonRow_->setContentsMargins(0, 2, 0, 0);
    buttonRow_->setSpacing(8);
    // The stretch stays first in the row and pushes the buttons to the trailing edge. setButtons()
    // removes only the buttons, so it is added just once.
    buttonRow_->addStretch(1);
    column->addLayout(buttonRow_);
    // Needs all the labels above to exist, including the download label, which it looks up by
    // name.
    applyFonts();

    if (model) {
        modelObserver_ = model->observe([this](AppModel::Property property) {
            // The warning and the restart line count running commands.
            if (property == AppModel::Property::commandStates) reload();
        });
        if (const auto& updates = model->updates()) {
            updates_ = updates;
            updatesObserver_ = updates->observe([this] { reload(); });
        }
    }
    // Colours are resolved when drawn into labels: a change between light and dark draws everything again.
    Palette::watch(this, [this] {
        // A colour change leaves the content equal, so without this reset reload() would return at
        // its comparison and keep the old colours.
        loaded_ = false;
        reload();
    });
}

UpdateView::~UpdateView() {
    // The callbacks capture this view, so they must be gone before it is. An observer ID is used
    // only if its owner was there to issue it; otherwise the lock fails and the ID of 0 is never
    // passed on.
    if (auto updates = updates_.lock()) updates->removeObserver(updatesObserver_);
    if (auto model = model_.lock()) model->removeObserver(modelObserver_);
}

// Brings the widgets in line with the model. Once the model is gone, the content is derived from
// default inputs instead.
void UpdateView::reload() {
    auto model = model_.lock();
    UpdateWindowContent content =
        model ? updateWindowContent(updateInputs(*model)) : updateWindowContent(UpdateInputs{});
    // Equal content stops here, so a notification that changes nothing visible does not replace
    // the buttons or disturb the focus. The flag lets the first call through even if its content
    // equals the default-constructed member.
    if (loaded_ && content == content_) return;
    loaded_ = true;
    content_ = std::move(content);

    const QColor secondary = TextStyles::color(ForegroundStyle::secondary, palette());
    setForeground(message_, secondary);
    setForeground(progress_, secondary);
    setForeground(activityText_, secondary);
    title_->setText(qs(content_.title));
    message_->setText(qs(content_.message));

    // Notes are replaced only when there is a release. Otherwise the box is hidden and keeps its
    // previous text; the progress, activity and confirmation parts below work the same way.
    if (content_.release) notes_->setNotes(content_.release->notes);
    notes_->setVisible(content_.release.has_value());
    showBanner(warning_, content_.commandsWarning);
    showBanner(banner_, content_.banner);

    if (content_.progress) {
        // Rounds to the nearest step: a fraction of 0.4567 gives 456.7 and so step 457, where a
        // plain cast would cut it to 456.
        progressBar_->setValue(static_cast<int>(std::lround(content_.progress->fraction * progressSteps)));
        progress_->findChild<QLabel*>(QStringLiteral("downloadLabel"))->setText(qs(content_.progress->label));
    }
    progress_->setVisible(content_.progress.has_value());

    if (content_.activity) {
        activityText_->setText(qs(content_.activity->text));
        // The activity text is a callout or a caption depending on the content just stored, so its
        // font has to be chosen again.
        applyFonts();
    }
    activity_->setVisible(content_.activity.has_value());

    if (content_.confirmation) {
        const QColor tint = PaletteColors::resolve(content_.confirmation->tint, palette());
        confirmationIcon_->setPixmap(
            Icons::pixmap(content_.confirmation->symbol, QSize(14, 14), tint, devicePixelRatioF()));
        confirmationText_->setText(qs(content_.confirmation->text));
        setForeground(confirmationText_, tint);
    }
    confirmation_->setVisible(content_.confirmation.has_value());

    setButtons(content_.buttons);
    // Comes last because the height depends on the texts and on which parts are visible.
    fitHeight();
}

void UpdateView::focusDefaultButton() {
    for (QPushButton* button : buttons_) {
        // A disabled default button is passed over, because Qt does not give the focus to a
        // disabled widget.
        if (button->isDefault() && button->isEnabled()) {
            button->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    if (!buttons_.empty()) buttons_.back()->setFocus(Qt::OtherFocusReason);
}

void UpdateView::setButtons(const std::vector<UpdateButton>& buttons) {
    // The focus stays on the buttons when they are replaced, rather than falling to the notes. A window
    // still opening has not taken the keyboard yet: its focus widget is where the keyboard will land, and
    // without one the window starts on its main choice.
    QWidget* focus = window()->focusWidget();
    bool hadFocus = focus == nullptr;
    // The focus is compared before the old buttons are hidden, since hiding a focused widget moves
    // the focus elsewhere. If it was in the notes, this stays false and the new buttons do not
    // take it.
    for (QPushButton* old : buttons_) hadFocus = hadFocus || old == focus;
    // A button may be the one whose click led here: it leaves the tree now and is deleted later.
    for (QPushButton* old : buttons_) {
        buttonRow_->removeWidget(old);
        old->setDefault(false);
        old->hide();
        old->setParent(nullptr);
        // The click signal may still be running inside this button, so deletion waits until
        // control is back in the event loop.
        old->deleteLater();
    }
    buttons_.clear();
    for (const UpdateButton& entry : buttons) {
        auto* button = new QPushButton(qs(entry.title), this);
        button->setObjectName(buttonName(entry));
        button->setEnabled(entry.isEnabled);
        // Push buttons in a QDialog are auto-default unless told otherwise, and one of those
        // becomes the default on taking the focus. With this off, Return stays with the entry
        // marked as default.
        button->setAutoDefault(false);
        button->setDefault(entry.isDefault);
        if (!entry.help.empty()) button->setToolTip(qs(entry.help));
        switch (entry.action) {
            case UpdateButton::Action::dismiss:
                connect(button, &QPushButton::clicked, this, &UpdateView::dismiss);
                break;
            case UpdateButton::Action::install:
                connect(button, &QPushButton::clicked, this, &UpdateView::install);
                break;
            case UpdateButton::Action::check:
                connect(button, &QPushButton::clicked, this, &UpdateView::checkAgain);
                break;
            case UpdateButton::Action::quit:
                connect(button, &QPushButton::clicked, this, &UpdateView::quit);
                break;
        }
        buttonRow_->addWidget(button);
        // Shown now rather than on the layout's next turn: a hidden button cannot be the window's focus
        // widget, and the focus given to it below would be lost.
        button->show();
        buttons_.push_back(button);
    }
    // Runs after the loop because the default button can be at any place in the row.
    if (hadFocus) focusDefaultButton();
}

// Fixes the view's height to what the column needs. Wrapped labels make height depend on width, so
// the layout is asked for its height at the fixed width; activating it first brings pending
// changes into the answer. An unchanged height is not set again.
void UpdateView::fitHeight() {
    QLayout* column = layout();
    column->activate();
    const int height = column->hasHeightForWidth() ? column->totalHeightForWidth(fixedWidth)
                                                   : column->totalSizeHint().height();
    if (height > 0 && height != this->height()) setFixedHeight(height);
}

bool UpdateView::event(QEvent* event) {
    // The base class handles the event first, so the layout and font are up to date when the code
    // below reads them.
    const bool handled = QWidget::event(event);
    // Showing or hiding a part, or new text, changes the height the content needs.
    if (event->type() == QEvent::LayoutRequest) fitHeight();
    // A font set while the window is open reaches the texts whose styles derive from it.
    if (event->type() == QEvent::FontChange) applyFonts();
    return handled;
}

// Derives the styles from the view's own font, not from the labels' current fonts, so repeated
// calls do not build on each other.
void UpdateView::applyFonts() {
    title_->setFont(TextStyles::font(TextStyle::headline, font()));
    message_->setFont(TextStyles::font(TextStyle::callout, font()));
    progress_->findChild<QLabel*>(QStringLiteral("downloadLabel"))
        ->setFont(TextStyles::font(TextStyle::caption, font()));
    confirmationText_->setFont(TextStyles::font(TextStyle::callout, font()));
    // Without an activity this is false and the hidden text gets the caption style.
    const bool callout = content_.activity && content_.activity->isCallout;
    activityText_->setFont(TextStyles::font(callout ? TextStyle::callout : TextStyle::caption, font()));
}

void UpdateView::dismiss() {
    window()->close();
}

void UpdateView::install() {
    // If the controller no longer exists, the click does nothing.
    if (auto updates = updates_.lock()) updates->install();
}

void UpdateView::checkAgain() {
    if (auto updates = updates_.lock()) updates->check(true);
}

void UpdateView::quit() {
    if (auto model = model_.lock()) model->terminateApplication();
}

}  // namespace tarnwell::ui
