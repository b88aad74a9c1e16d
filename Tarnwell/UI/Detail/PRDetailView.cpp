#include "Tarnwell/UI/Detail/PRDetailView.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <span>
#include <utility>
#include <vector>

#include "Tarnwell/AppModel/Common/AvatarRules.h"
#include "Tarnwell/AppModel/Common/Badges.h"
#include "Tarnwell/AppModel/Detail/WatchEventPresentation.h"
#include "Tarnwell/AppModel/Services/ModelListStore.h"
#include "Tarnwell/UI/Common/AvatarWidget.h"
#include "Tarnwell/UI/Common/ElidedLabel.h"
#include "Tarnwell/UI/Common/FocusOrder.h"
#include "Tarnwell/UI/Common/Foreground.h"
#include "Tarnwell/UI/Common/LinkOpener.h"
#include "Tarnwell/UI/Common/ListStoreFollower.h"
#include "Tarnwell/UI/Common/NotesView.h"
#include "Tarnwell/UI/Common/PaletteColors.h"
#include "Tarnwell/UI/Common/TextStyles.h"
#include "Tarnwell/UI/Common/WidgetText.h"
#include "Tarnwell/UI/Detail/CommandsSection.h"
#include "Tarnwell/UI/Detail/DetailActionRow.h"
#include "Tarnwell/UI/Detail/DetailSection.h"
#include "Tarnwell/UI/Detail/DetailsDisclosure.h"
#include "Tarnwell/UI/Detail/PRActionButtons.h"
#include "Tarnwell/UI/Detail/PRActionDialogs.h"
#include "Tarnwell/UI/Detail/StatusTiles.h"
#include "Tarnwell/UI/Detail/WatchEventsList.h"
#include "Tarnwell/UI/Detail/WatchStateLabel.h"
#include "TarnwellCore/Notes/NotesRenderer.h"

namespace tarnwell::ui {

namespace {

QLabel* textLabel(const QString& objectName, TextStyle style, QWidget* parent) {
    QLabel* label = plainLabel(objectName, parent);
    label->setFont(TextStyles::font(style, parent->font()));
    return label;
}

}  // namespace

PRDetailView::PRDetailView(std::shared_ptr<AppModel> model, PullRequest pr, QWidget* parent)
    : QWidget(parent), model_(model), pr_(std::move(pr)), actions_(PRActionState::make()) {
    setObjectName(QStringLiteral("detailView"));

    captionTimer_ = new QTimer(this);
    captionTimer_->setObjectName(QStringLiteral("captionTimer"));
    captionTimer_->setSingleShot(true);
    captionTimer_->setInterval(captionLifetime);
    connect(captionTimer_, &QTimer::timeout, this, [this] { setCaption(std::nullopt); });

    build();
    applyFonts();
    dialogs_ = new PRActionDialogs(model, pr_, actions_, this);
    follower_ = std::make_unique<ListStoreFollower>(this, [this] { render(); });
    if (model) {
        follower_->followStoreOf(model);
        observer_ = model->observe([this](AppModel::Property property) {
            switch (property) {
                case AppModel::Property::watches:
                case AppModel::Property::watchEvents:
                case AppModel::Property::waitingEventSeqs:
                case AppModel::Property::watchNotes:
                    render();
                    break;
                case AppModel::Property::commandStates:
                case AppModel::Property::stoppingCommands:
                    commands_->refresh();
                    break;
                default:
                    break;
            }
        });
    }
    render();
}

PRDetailView::~PRDetailView() {
    if (auto model = model_.lock()) model->removeObserver(observer_);
}

QWidget* PRDetailView::addSection(const QString& name) {
    auto* section = new DetailSection(scroll_->widget());
    section->setObjectName(name);
    sections_->addWidget(section);
    return section;
}

void PRDetailView::build() {
    buildScrollArea();
    buildHeader();
    buildDetails();
    buildWatch();
    buildCommands();
    buildNotes();
    sections_->addStretch(1);
}

void PRDetailView::buildScrollArea() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("scrollArea"));
    // A Tab stop for scrolling with the keys, named for assistive technology.
    scroll_->setAccessibleName(QStringLiteral("Pull request details"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("content"));
    sections_ = new QVBoxLayout(content);
    sections_->setContentsMargins(16, 16, 16, 16);
    sections_->setSpacing(14);
    scroll_->setWidget(content);
    // The content never scrolls sideways: as its narrowest width changes (a larger font), the pane's does.
    content->installEventFilter(this);
    outer->addWidget(scroll_);
}

QSize PRDetailView::minimumSizeHint() const {
    QSize hint = QWidget::minimumSizeHint();
    if (scroll_ && scroll_->widget()) {
        const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_);
        hint.setWidth(std::max(
            hint.width(), scroll_->widget()->minimumSizeHint().width() + bar + 2 * scroll_->frameWidth()));
    }
    return hint;
}

// The header: the title block, the status tiles and the action row.
void PRDetailView::buildHeader() {
    QWidget* header = addSection(QStringLiteral("headerSection"));
    auto* headerLayout = static_cast<QVBoxLayout*>(header->layout());
    headerLayout->setContentsMargins(12, 6 + 10, 12, 6 + 10);
    headerLayout->setSpacing(16);
    headerLayout->addLayout(buildTitleBlock(header));
    tiles_ = new StatusTiles(header);
    tiles_->setObjectName(QStringLiteral("statusTiles"));
    headerLayout->addWidget(tiles_);
    actionRow_ = new DetailActionRow(header);
    connect(actionRow_->link(), &QPushButton::clicked, this,
            [this] { openURL(QUrl(qs(pr_.url.absoluteString()))); });
    headerLayout->addWidget(actionRow_);
}

// The reference line, the title, and the line with the final state and the author.
QVBoxLayout* PRDetailView::buildTitleBlock(QWidget* header) {
    auto* titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(6);
    auto* referenceLine = new QHBoxLayout;
    referenceLine_ = referenceLine;
    referenceLine->setSpacing(6);
    reference_ = plainLabel(QStringLiteral("reference"), header);
    reference_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long repository name must not widen the pane past its column (the title and tiles would be cut on
    // the right): the reference takes the width there is, shortened in the middle so that the number
    // stays in view, and its tooltip holds all of it.
    reference_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    reference_->installEventFilter(this);
    referenceLine->addWidget(reference_, 1);
    titleBlock->addLayout(referenceLine);
    // Up to three lines, the last one ending in an ellipsis when the title goes on.
    title_ = new ElidedLabel(Qt::ElideRight, 3, header);
    title_->setObjectName(QStringLiteral("title"));
    title_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    title_->setCursor(Qt::PointingHandCursor);
    title_->setToolTip(QStringLiteral("Open in browser"));
    title_->installEventFilter(this);
    titleBlock->addWidget(title_);
    authorLine_ = new QHBoxLayout;
    authorLine_->setSpacing(6);
    finalBadge_ = plainLabel(QStringLiteral("finalStateBadge"), header);
    authorLine_->addWidget(finalBadge_);
    authorText_ = plainLabel(QStringLiteral("authorText"), header);
    authorLine_->addWidget(authorText_);
    authorLine_->addStretch(1);
    titleBlock->addLayout(authorLine_);
    return titleBlock;
}

// The details: the disclosure row and, while expanded, the grid of details.
void PRDetailView::buildDetails() {
    QWidget* details = addSection(QStringLiteral("detailsSection"));
    disclosure_ = new DetailsDisclosure([this] { toggleDetails(); }, details);
    details->layout()->addWidget(disclosure_);
    detailRows_ = new QWidget(details);
    detailRows_->setObjectName(QStringLiteral("detailRows"));
    detailGrid_ = new QGridLayout(detailRows_);
    detailGrid_->setContentsMargins(0, 0, 0, 0);
    detailGrid_->setHorizontalSpacing(16);
    detailGrid_->setVerticalSpacing(6);
    detailGrid_->setColumnStretch(1, 1);
    details->layout()->addWidget(detailRows_);
    detailRows_->hide();
}

// The agent watch: its state, the resend button and the latest events.
void PRDetailView::buildWatch() {
    watchSection_ = addSection(QStringLiteral("agentWatchSection"));
    auto* watchHeader = new QHBoxLayout;
    watchHeader->setSpacing(8);
    watchTitle_ = plainLabel(QStringLiteral("agentWatchTitle"), watchSection_);
    watchTitle_->setText(QStringLiteral("Agent watch"));
    watchHeader->addWidget(watchTitle_);
    watchState_ = new WatchStateLabel(watchSection_);
    watchState_->setObjectName(QStringLiteral("watchState"));
    watchHeader->addWidget(watchState_);
    watchHeader->addStretch(1);
    resendButton_ = new QPushButton(QStringLiteral("Resend undelivered"), watchSection_);
    resendButton_->setObjectName(QStringLiteral("resendUndelivered"));
    resendButton_->setToolTip(QStringLiteral("Send every event no agent session has received yet"));
    connect(resendButton_, &QPushButton::clicked, this, [this] {
        auto model = model_.lock();
        if (!model) return;
        const auto found = model->waitingEventSeqs().find(pr_.key);
        if (found != model->waitingEventSeqs().end()) resend(found->second);
    });
    watchHeader->addWidget(resendButton_);
    static_cast<QVBoxLayout*>(watchSection_->layout())->addLayout(watchHeader);
    events_ = new WatchEventsList(watchSection_);
    events_->setObjectName(QStringLiteral("watchEvents"));
    connect(events_, &WatchEventsList::resendRequested, this,
            [this](const std::set<std::int64_t>& seqs) { resend(seqs); });
    watchSection_->layout()->addWidget(events_);
}

void PRDetailView::buildCommands() {
    commandsSection_ = addSection(QStringLiteral("commandsSection"));
    commands_ = new CommandsSection(CommandsSection::actionsFor(model_.lock()), commandsSection_);
    commands_->setObjectName(QStringLiteral("commands"));
    commandsSection_->layout()->addWidget(commands_);
}

void PRDetailView::buildNotes() {
    QWidget* notes = addSection(QStringLiteral("notesSection"));
    notesTitle_ = plainLabel(QStringLiteral("notesTitle"), notes);
    notesTitle_->setText(QStringLiteral("Agent notes"));
    notes->layout()->addWidget(notesTitle_);
    notes_ = new NotesView(notes);
    notes_->setObjectName(QStringLiteral("notes"));
    notes->layout()->addWidget(notes_);
    noNotes_ = plainLabel(QStringLiteral("noNotes"), notes);
    noNotes_->setText(QStringLiteral("No notes"));
    notes->layout()->addWidget(noNotes_);
}

void PRDetailView::applyFonts() {
    const QFont base = font();
    reference_->setFont(TextStyles::font(TextStyle::body, base));
    QFont titleFont = TextStyles::font(TextStyle::title2, base);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    QFont badgeFont = TextStyles::font(TextStyle::callout, base);
    badgeFont.setWeight(QFont::Medium);
    finalBadge_->setFont(badgeFont);
    authorText_->setFont(TextStyles::font(TextStyle::callout, base));
    watchTitle_->setFont(TextStyles::font(TextStyle::headline, base));
    watchState_->applyFont(base);
    resendButton_->setFont(TextStyles::font(TextStyle::callout, base));
    notesTitle_->setFont(TextStyles::font(TextStyle::headline, base));
    noNotes_->setFont(TextStyles::font(TextStyle::body, base));
}

void PRDetailView::setPullRequest(PullRequest pr) {
    pr_ = std::move(pr);
    dialogs_->setPullRequest(pr_);
    render();
}

void PRDetailView::setOverrides(Overrides overrides) {
    overrides_ = std::move(overrides);
    render();
}

void PRDetailView::setCaptionLifetime(std::chrono::milliseconds lifetime) {
    captionTimer_->setInterval(lifetime);
}

void PRDetailView::setDateLocale(DateTextLocale locale) {
    locale_ = std::move(locale);
    render();
}

void PRDetailView::toggleDetails() {
    showsDetails_ = !showsDetails_;
    disclosure_->setExpanded(showsDetails_, true);
    detailRows_->setVisible(showsDetails_);
}

std::optional<std::string> PRDetailView::resendCaption() const {
    if (!captionReached_) return std::nullopt;
    return tarnwell::resendCaption(*captionReached_);
}

bool PRDetailView::authoredByOthers(const std::shared_ptr<AppModel>& model) const {
    return model && isAuthoredByOthers(*model, pr_.key);
}

void PRDetailView::render() {
    auto model = model_.lock();
    setWindowTitle(qs(pr_.key.reference()));
    const Watch* watch = nullptr;
    if (model) {
        const auto found = model->watches().find(pr_.key);
        if (found != model->watches().end()) watch = &found->second;
    }
    renderHeader(model);
    renderDetails(watch);
    renderWatch(model, watch);
    renderNotes(model);
}

void PRDetailView::renderHeader(const std::shared_ptr<AppModel>& model) {
    const QPalette& pal = palette();
    const QColor secondary = TextStyles::color(ForegroundStyle::secondary, pal);
    const bool open = pr_.state == PRState::open;
    const bool byOthers = authoredByOthers(model);
    const Date now = Date::now();

    const QString owner = qs(avatarOwner(pr_));
    if (!ownerAvatar_ || ownerAvatar_->toolTip() != qs(ownerAvatarHelp(pr_))) {
        delete ownerAvatar_;
        ownerAvatar_ = new AvatarWidget(owner, 18, AvatarShape::roundedSquare, reference_->parentWidget());
        ownerAvatar_->setObjectName(QStringLiteral("ownerAvatar"));
        ownerAvatar_->setToolTip(qs(ownerAvatarHelp(pr_)));
        referenceLine_->insertWidget(0, ownerAvatar_);
        ownerAvatar_->load(pr_.ownerAvatarURL);
    }
    reference_->setToolTip(qs(pr_.key.reference()));
    reference_->setAccessibleName(reference_->toolTip());
    showReference();
    setForeground(reference_, secondary);
    title_->setText(qs(pr_.title));
    setForeground(title_, TextStyles::color(ForegroundStyle::primary, pal));

    finalBadge_->setVisible(!open);
    if (!open) {
        const FinalStateBadgeContent badge = finalStateBadge(pr_, true, now, locale_);
        finalBadge_->setText(qs(badge.text));
        finalBadge_->setToolTip(qs(badge.help));
        setForeground(finalBadge_, PaletteColors::resolve(badge.tint, pal));
    }
    std::optional<URL> avatar;
    if (byOthers && model) {
        std::vector<WatchEvent> all;
        for (const auto& [key, events] : model->watchEvents())
            all.insert(all.end(), events.begin(), events.end());
        avatar = avatarURL(pr_.author, std::span<const WatchEvent>(all));
    }
    if (avatar &&
        (!authorAvatar_ || authorAvatar_->property("url").toString() != qs(avatar->absoluteString()))) {
        delete authorAvatar_;
        authorAvatar_ =
            new AvatarWidget(qs(pr_.author), 18, AvatarShape::circle, authorText_->parentWidget());
        authorAvatar_->setObjectName(QStringLiteral("authorAvatar"));
        authorAvatar_->setProperty("url", qs(avatar->absoluteString()));
        authorLine_->insertWidget(authorLine_->indexOf(authorText_), authorAvatar_);
        authorAvatar_->load(avatar);
    } else if (!avatar && authorAvatar_) {
        delete authorAvatar_;
        authorAvatar_ = nullptr;
    }
    if (open) {
        authorText_->setText(qs("Opened by " + pr_.author + " · updated " +
                                relativeDateText(pr_.updatedAt, now, RelativeDateStyle::namedWide, locale_)));
        authorText_->setToolTip(qs(abbreviatedDateText(pr_.updatedAt, TimeTextStyle::shortened, locale_)));
    } else {
        authorText_->setText(qs("Opened by " + pr_.author));
        authorText_->setToolTip(QString());
    }
    setForeground(authorText_, secondary);

    tiles_->setPullRequest(pr_);
    renderActions(byOthers);
}

void PRDetailView::renderActions(bool byOthers) {
    auto model = model_.lock();
    const bool open = pr_.state == PRState::open;
    // The same set of buttons is kept and updated; a change of kind rebuilds the row.
    std::vector<QString> wanted;
    if (open) {
        if (!byOthers) wanted = {QStringLiteral("mergeButton"), QStringLiteral("autoMergeButton")};
        wanted.push_back(QStringLiteral("hideOrRemoveButton"));
    }
    std::vector<QString> present;
    for (PRActionButton* button : actionRow_->buttons()) present.push_back(button->objectName());
    if (wanted != present) {
        std::vector<PRActionButton*> buttons;
        if (open) {
            if (!byOthers) {
                buttons.push_back(
                    new PRActionButton(PRButtonAction::merge, model, pr_, actions_, actionRow_));
                buttons.push_back(
                    new PRActionButton(PRButtonAction::autoMerge, model, pr_, actions_, actionRow_));
            }
            buttons.push_back(
                new PRActionButton(PRButtonAction::hideOrRemove, model, pr_, actions_, actionRow_));
        }
        actionRow_->setButtons(std::move(buttons));
        // Buttons made now would come after the link beside them and after every section below: Tab goes
        // through the view as it reads instead.
        orderFocusByLayout(this);
    }
    for (PRActionButton* button : actionRow_->buttons()) button->setPullRequest(pr_);
    actionRow_->arrange();
}

void PRDetailView::renderDetails(const Watch* watch) {
    while (QLayoutItem* item = detailGrid_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QColor secondary = TextStyles::color(ForegroundStyle::secondary, palette());
    int row = 0;
    auto add = [&](const QString& label, const QString& value, bool monospaced = false) {
        QLabel* name = textLabel(QStringLiteral("detailLabel:") + label, TextStyle::body, detailRows_);
        name->setText(label);
        setForeground(name, secondary);
        QLabel* text = textLabel(QStringLiteral("detail:") + label, TextStyle::body, detailRows_);
        text->setText(value);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        if (monospaced) text->setFont(TextStyles::monospaced(TextStyle::body));
        detailGrid_->addWidget(name, row, 0, Qt::AlignLeft | Qt::AlignTop);
        // Fills its cell, so a wrapped value gets the height of all its lines.
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        detailGrid_->addWidget(text, row, 1);
        // Shown now rather than on the layout's next turn, so the pane never lays out without them and
        // its scroll position stays where the user left it.
        name->show();
        text->show();
        ++row;
    };
    const bool open = pr_.state == PRState::open;
    add(QStringLiteral("Draft"), pr_.isDraft ? QStringLiteral("Yes") : QStringLiteral("No"));
    add(QStringLiteral("Approvals"), qs(approvalsText(pr_)));
    if (!open) {
        add(pr_.state == PRState::merged ? QStringLiteral("Merged") : QStringLiteral("Closed"),
            pr_.closedAt ? qs(abbreviatedDateText(*pr_.closedAt, TimeTextStyle::shortened, locale_))
                         : QStringLiteral("Not reported"));
    } else {
        add(QStringLiteral("Auto-merge"), pr_.autoMergeEnabled ? QStringLiteral("Enabled")
                                          : pr_.autoMergeAllowed
                                              ? QStringLiteral("Allowed, not enabled")
                                              : QStringLiteral("Not allowed for this repository"));
        QString method = QStringLiteral("Not reported");
        if (pr_.defaultMergeMethod) {
            switch (*pr_.defaultMergeMethod) {
                case MergeMethod::merge:
                    method = QStringLiteral("Merge");
                    break;
                case MergeMethod::squash:
                    method = QStringLiteral("Squash");
                    break;
                case MergeMethod::rebase:
                    method = QStringLiteral("Rebase");
                    break;
            }
        }
        add(QStringLiteral("Default merge method"), method);
    }
    if (watch) {
        add(QStringLiteral("Watch ID"), qs(watch->id), true);
        add(QStringLiteral("Watching since"),
            qs(abbreviatedDateText(watch->createdAt, TimeTextStyle::shortened, locale_)));
    }
}

void PRDetailView::renderWatch(const std::shared_ptr<AppModel>& model, const Watch* watch) {
    watchSection_->setVisible(watch != nullptr);
    commandsSection_->setVisible(watch != nullptr && !watch->commands.empty());
    if (!watch || !model) return;
    watchState_->setWatch(*watch);
    const auto waiting = model->waitingEventSeqs().find(pr_.key);
    resendButton_->setEnabled(waiting != model->waitingEventSeqs().end() && !waiting->second.empty());
    const auto events = model->watchEvents().find(pr_.key);
    events_->setEvents(events == model->watchEvents().end() ? std::vector<WatchEvent>{} : events->second);
    events_->setCaption(resendCaption());
    if (!watch->commands.empty()) commands_->setWatch(*watch);
}

void PRDetailView::renderNotes(const std::shared_ptr<AppModel>& model) {
    std::vector<NotesBlock> blocks;
    if (model) {
        const auto found = model->watchNotes().find(pr_.key);
        if (found != model->watchNotes().end()) blocks = NotesRenderer::render(found->second);
    }
    notes_->setVisible(!blocks.empty());
    noNotes_->setVisible(blocks.empty());
    setForeground(noNotes_, TextStyles::color(ForegroundStyle::secondary, palette()));
    if (!blocks.empty()) notes_->setBlocks(std::move(blocks));
}

void PRDetailView::resend(const std::set<std::int64_t>& sequenceNumbers) {
    if (sequenceNumbers.empty()) return;
    auto model = model_.lock();
    if (!model) return;
    model->resendEvents(sequenceNumbers, [alive = std::weak_ptr<int>(alive_), this](std::int64_t reached) {
        if (!alive.expired()) setCaption(reached);
    });
}

void PRDetailView::setCaption(std::optional<std::int64_t> reached) {
    captionReached_ = reached;
    events_->setCaption(resendCaption());
    // Each finished resend starts the caption's lifetime afresh.
    if (reached && isVisible()) {
        captionTimer_->start();
    } else if (!reached) {
        captionTimer_->stop();
    }
}

void PRDetailView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (captionReached_ && !captionTimer_->isActive()) captionTimer_->start();
}

void PRDetailView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    captionTimer_->stop();
}

void PRDetailView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !signalsBlocked()) {
        const QSignalBlocker blocker(this);
        actionRow_->applyLinkColor();
        render();
    }
    // The lines with a style of their own keep the size they were given until given another: also when
    // the user changes the font while the view is shown. The details' rows are made anew.
    if (event->type() == QEvent::FontChange) {
        applyFonts();
        render();
    }
}

// The reference as wide as its label allows. Shown whole, it can be selected and copied as it stands.
void PRDetailView::showReference() {
    const QString whole = reference_->toolTip();
    const int width = reference_->contentsRect().width();
    const QString shown =
        width > 0 ? QFontMetrics(reference_->font()).elidedText(whole, Qt::ElideMiddle, width) : whole;
    if (reference_->text() != shown) reference_->setText(shown);
}

bool PRDetailView::eventFilter(QObject* watched, QEvent* event) {
    if (scroll_ && watched == scroll_->widget() && event->type() == QEvent::LayoutRequest) {
        // After the content's layout has taken the change in.
        QMetaObject::invokeMethod(
            this, [this] { updateGeometry(); }, Qt::QueuedConnection);
    }
    if (watched == reference_ && (event->type() == QEvent::Resize || event->type() == QEvent::FontChange))
        showReference();
    // The whole title is the link to the pull request.
    if (watched == title_ && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && title_->rect().contains(mouse->position().toPoint())) {
            openURL(QUrl(qs(pr_.url.absoluteString())));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PRDetailView::openURL(const QUrl& url) {
    if (overrides_.openURL) {
        overrides_.openURL(url);
        return;
    }
    LinkOpener::shared().open(url, this);
}

}  // namespace tarnwell::ui
