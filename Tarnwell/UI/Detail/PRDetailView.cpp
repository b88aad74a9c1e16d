#include "Tarnwell/UI/Detail/PRDetailView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEasingCurve>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <span>
#include <utility>
#include <vector>

#include "Tarnwell/AppModel/AvatarRules.h"
#include "Tarnwell/AppModel/Badges.h"
#include "Tarnwell/AppModel/ModelListStore.h"
#include "Tarnwell/AppModel/WatchEventPresentation.h"
#include "Tarnwell/UI/Common/AvatarWidget.h"
#include "Tarnwell/UI/Common/ElidedLabel.h"
#include "Tarnwell/UI/Common/Foreground.h"
#include "Tarnwell/UI/Common/FocusOrder.h"
#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Common/LinkOpener.h"
#include "Tarnwell/UI/Common/ListStoreFollower.h"
#include "Tarnwell/UI/Common/NotesView.h"
#include "Tarnwell/UI/Common/Palette.h"
#include "Tarnwell/UI/Common/PaletteColors.h"
#include "Tarnwell/UI/Common/TextStyles.h"
#include "Tarnwell/UI/Common/WidgetText.h"
#include "Tarnwell/UI/Detail/CommandsSection.h"
#include "Tarnwell/UI/Detail/PRActionButtons.h"
#include "Tarnwell/UI/Detail/PRActionDialogs.h"
#include "Tarnwell/UI/Detail/StatusTiles.h"
#include "Tarnwell/UI/Detail/WatchEventsList.h"
#include "Tarnwell/UI/Detail/WatchStateLabel.h"
#include "TarnwellCore/IPC/WatchIPCHandler.h"
#include "TarnwellCore/Notes/NotesRenderer.h"

namespace tarnwell::ui {

namespace {

QLabel* textLabel(const QString& objectName, TextStyle style, QWidget* parent) {
    QLabel* label = plainLabel(objectName, parent);
    label->setFont(TextStyles::font(style));
    return label;
}

// One section of the grouped form: a rounded, faintly filled box.
class DetailSection : public QWidget {
  public:
    explicit DetailSection(QWidget* parent) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 10, 12, 10);
        layout->setSpacing(8);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = TextStyles::color(ForegroundStyle::quaternary, palette());
        fill.setAlphaF(fill.alphaF() * 0.35f);
        QColor border = TextStyles::color(ForegroundStyle::quaternary, palette());
        painter.setPen(QPen(border, 0.5));
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

}  // namespace

// The "Details" row: a chevron that turns down while the details show, and the word. One click anywhere
// on it toggles; accessibility tools see one button whose value says whether it is expanded.
class DetailsDisclosure : public QWidget {
  public:
    DetailsDisclosure(std::function<void()> toggle, QWidget* parent)
        : QWidget(parent), toggle_(std::move(toggle)), animation_(new QVariantAnimation(this)) {
        setObjectName(QStringLiteral("detailsDisclosure"));
        setAccessibleName(QStringLiteral("Details"));
        setCursor(Qt::PointingHandCursor);
        // A stop of the Tab order, toggled with Space or Return like any button.
        setFocusPolicy(Qt::StrongFocus);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 2, 0, 2);
        layout->setSpacing(6);
        // Room for the chevron at the leading edge, on the right when the text reads right to left.
        layout->addSpacing(chevronSize);
        auto* label = plainLabel(QStringLiteral("detailsTitle"), this);
        label->setText(QStringLiteral("Details"));
        label->setFont(TextStyles::font(TextStyle::body));
        layout->addWidget(label);
        layout->addStretch(1);
        animation_->setDuration(200);
        animation_->setEasingCurve(QEasingCurve::OutCubic);
        connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            rotation_ = value.toDouble();
            update();
        });
    }

    void setExpanded(bool expanded, bool animated) {
        if (expanded_ == expanded) return;
        expanded_ = expanded;
        const double target = expanded ? 90.0 : 0.0;
        animation_->stop();
        if (animated && isVisible()) {
            animation_->setStartValue(rotation_);
            animation_->setEndValue(target);
            animation_->start();
        } else {
            rotation_ = target;
            update();
        }
        QAccessibleValueChangeEvent event(this, value());
        QAccessible::updateAccessibility(&event);
        QAccessible::State changed;
        changed.expanded = true;
        changed.collapsed = true;
        QAccessibleStateChangeEvent stateEvent(this, changed);
        QAccessible::updateAccessibility(&stateEvent);
    }
    bool isExpanded() const { return expanded_; }
    QString value() const { return expanded_ ? QStringLiteral("Expanded") : QStringLiteral("Collapsed"); }
    // Where the chevron ends up: a quarter turn while expanded.
    double targetRotation() const { return expanded_ ? 90.0 : 0.0; }
    void toggle() { toggle_(); }

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
            case Qt::Key_Space:
            case Qt::Key_Return:
            case Qt::Key_Enter:
                event->accept();
                toggle_();
                return;
            default:
                QWidget::keyPressEvent(event);
        }
    }
    void focusInEvent(QFocusEvent* event) override {
        QWidget::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QWidget::focusOutEvent(event);
        update();
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            event->accept();
            toggle_();
            return;
        }
        QWidget::mouseReleaseEvent(event);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QColor color = TextStyles::color(ForegroundStyle::secondary, palette());
        const QPixmap chevron =
            Icons::pixmap("chevron.right", QSize(chevronSize, chevronSize), color, devicePixelRatioF());
        // The chevron stands at the leading edge and points the way the text reads: right to left it is
        // mirrored and turns the other way.
        const bool mirrored = layoutDirection() == Qt::RightToLeft;
        const QPointF centre(mirrored ? width() - chevronSize / 2.0 : chevronSize / 2.0, height() / 2.0);
        painter.save();
        painter.translate(centre);
        if (mirrored) painter.scale(-1, 1);
        painter.rotate(rotation_);
        painter.drawPixmap(QPointF(-chevronSize / 2.0, -chevronSize / 2.0), chevron);
        painter.restore();
        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.backgroundColor = palette().color(QPalette::Window);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
        }
    }

  private:
    static constexpr int chevronSize = 10;
    std::function<void()> toggle_;
    QVariantAnimation* animation_;
    bool expanded_ = false;
    double rotation_ = 0;
};

namespace {

class DisclosureAccessible : public QAccessibleWidget {
  public:
    explicit DisclosureAccessible(DetailsDisclosure* row) : QAccessibleWidget(row, QAccessible::Button) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = row()->isExpanded();
        state.collapsed = !row()->isExpanded();
        return state;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return row()->value();
        if (t == QAccessible::Name) return QStringLiteral("Details");
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction()) row()->toggle();
    }

  private:
    DetailsDisclosure* row() const { return static_cast<DetailsDisclosure*>(widget()); }
};

// The row has no meta-object of its own, so Qt asks for it as a plain widget.
QAccessibleInterface* disclosureAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String("QWidget") || !object || !object->isWidgetType()) return nullptr;
    if (auto* row = dynamic_cast<DetailsDisclosure*>(object)) return new DisclosureAccessible(row);
    return nullptr;
}

}  // namespace

// The header's action row: the action buttons, a flexible space and the browser link. Where the titles do
// not fit, every button shows its symbol alone.
class DetailActionRow : public QWidget {
  public:
    explicit DetailActionRow(QWidget* parent) : QWidget(parent), layout_(new QHBoxLayout(this)) {
        setObjectName(QStringLiteral("actionRow"));
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(8);
        buttonsLayout_ = new QHBoxLayout;
        buttonsLayout_->setSpacing(8);
        layout_->addLayout(buttonsLayout_);
        layout_->addStretch(1);
        layout_->addSpacing(8);
        link_ = new QPushButton(this);
        link_->setObjectName(QStringLiteral("openInBrowser"));
        link_->setFlat(true);
        link_->setCursor(Qt::PointingHandCursor);
        link_->setToolTip(QStringLiteral("Open in browser"));
        link_->setIconSize(QSize(14, 14));
        layout_->addWidget(link_);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        applyLinkColor();
    }

    QPushButton* link() const { return link_; }
    const std::vector<PRActionButton*>& buttons() const { return buttons_; }

    void setButtons(std::vector<PRActionButton*> buttons) {
        for (PRActionButton* button : buttons_) {
            buttonsLayout_->removeWidget(button);
            // Later: the row may be rebuilt from within a button's own click.
            button->hide();
            button->setParent(nullptr);
            button->deleteLater();
        }
        buttons_ = std::move(buttons);
        for (PRActionButton* button : buttons_) buttonsLayout_->addWidget(button);
        arrange();
    }

    void arrange() {
        const bool iconOnly = labelledWidth() > width();
        for (PRActionButton* button : buttons_) button->setIconOnly(iconOnly);
        link_->setText(iconOnly ? QString() : QStringLiteral("Open in Browser"));
    }
    bool isIconOnly() const {
        return !buttons_.empty() ? buttons_.front()->isIconOnly() : link_->text().isEmpty();
    }

    void applyLinkColor() {
        // A link: in the palette's link colour, readable on the window in light and dark.
        const QColor accent = Palette::link(palette());
        link_->setIcon(Icons::tinted("safari", accent));
        link_->setStyleSheet(
            QStringLiteral("QPushButton{color:%1;border:none;padding:2px 4px;}").arg(accent.name()));
        link_->setAccessibleName(QStringLiteral("Open in Browser"));
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        arrange();
    }

  private:
    // The width of the row with every title shown.
    int labelledWidth() const {
        int total =
            8 + QFontMetrics(link_->font()).horizontalAdvance(QStringLiteral("Open in Browser")) + 14 + 16;
        for (PRActionButton* button : buttons_) total += button->labelledWidth() + 8;
        return total;
    }

    QHBoxLayout* layout_;
    QHBoxLayout* buttonsLayout_;
    QPushButton* link_;
    std::vector<PRActionButton*> buttons_;
};

PRDetailView::PRDetailView(std::shared_ptr<AppModel> model, PullRequest pr, QWidget* parent)
    : QWidget(parent), model_(model), pr_(std::move(pr)), actions_(PRActionState::make()) {
    setObjectName(QStringLiteral("detailView"));
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&disclosureAccessible);
        return true;
    }();
    (void)factoryInstalled;

    captionTimer_ = new QTimer(this);
    captionTimer_->setObjectName(QStringLiteral("captionTimer"));
    captionTimer_->setSingleShot(true);
    captionTimer_->setInterval(captionLifetime);
    connect(captionTimer_, &QTimer::timeout, this, [this] { setCaption(std::nullopt); });

    build();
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
    outer->addWidget(scroll_);

    // Header.
    QWidget* header = addSection(QStringLiteral("headerSection"));
    auto* headerLayout = static_cast<QVBoxLayout*>(header->layout());
    headerLayout->setContentsMargins(12, 6 + 10, 12, 6 + 10);
    headerLayout->setSpacing(16);
    auto* titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(6);
    auto* referenceLine = new QHBoxLayout;
    referenceLine_ = referenceLine;
    referenceLine->setSpacing(6);
    reference_ = textLabel(QStringLiteral("reference"), TextStyle::body, header);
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
    QFont titleFont = TextStyles::font(TextStyle::title2);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    title_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    title_->setCursor(Qt::PointingHandCursor);
    title_->setToolTip(QStringLiteral("Open in browser"));
    title_->installEventFilter(this);
    titleBlock->addWidget(title_);
    authorLine_ = new QHBoxLayout;
    authorLine_->setSpacing(6);
    finalBadge_ = textLabel(QStringLiteral("finalStateBadge"), TextStyle::callout, header);
    QFont badgeFont = finalBadge_->font();
    badgeFont.setWeight(QFont::Medium);
    finalBadge_->setFont(badgeFont);
    authorLine_->addWidget(finalBadge_);
    authorText_ = textLabel(QStringLiteral("authorText"), TextStyle::callout, header);
    authorLine_->addWidget(authorText_);
    authorLine_->addStretch(1);
    titleBlock->addLayout(authorLine_);
    headerLayout->addLayout(titleBlock);
    tiles_ = new StatusTiles(header);
    tiles_->setObjectName(QStringLiteral("statusTiles"));
    headerLayout->addWidget(tiles_);
    actionRow_ = new DetailActionRow(header);
    connect(actionRow_->link(), &QPushButton::clicked, this,
            [this] { openURL(QUrl(qs(pr_.url.absoluteString()))); });
    headerLayout->addWidget(actionRow_);

    // Details.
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

    // Agent watch.
    watchSection_ = addSection(QStringLiteral("agentWatchSection"));
    auto* watchHeader = new QHBoxLayout;
    watchHeader->setSpacing(8);
    QLabel* watchTitle = textLabel(QStringLiteral("agentWatchTitle"), TextStyle::headline, watchSection_);
    watchTitle->setText(QStringLiteral("Agent watch"));
    watchHeader->addWidget(watchTitle);
    watchState_ = new WatchStateLabel(watchSection_);
    watchState_->setObjectName(QStringLiteral("watchState"));
    watchHeader->addWidget(watchState_);
    watchHeader->addStretch(1);
    resendButton_ = new QPushButton(QStringLiteral("Resend undelivered"), watchSection_);
    resendButton_->setObjectName(QStringLiteral("resendUndelivered"));
    resendButton_->setFont(TextStyles::font(TextStyle::callout));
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

    // Commands.
    commandsSection_ = addSection(QStringLiteral("commandsSection"));
    commands_ = new CommandsSection(CommandsSection::actionsFor(model_.lock()), commandsSection_);
    commands_->setObjectName(QStringLiteral("commands"));
    commandsSection_->layout()->addWidget(commands_);

    // Notes.
    QWidget* notes = addSection(QStringLiteral("notesSection"));
    QLabel* notesTitle = textLabel(QStringLiteral("notesTitle"), TextStyle::headline, notes);
    notesTitle->setText(QStringLiteral("Agent notes"));
    notes->layout()->addWidget(notesTitle);
    notes_ = new NotesView(notes);
    notes_->setObjectName(QStringLiteral("notes"));
    notes->layout()->addWidget(notes_);
    noNotes_ = textLabel(QStringLiteral("noNotes"), TextStyle::body, notes);
    noNotes_->setText(QStringLiteral("No notes"));
    notes->layout()->addWidget(noNotes_);

    sections_->addStretch(1);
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
    if (overrides_.isAuthoredByOthers) return overrides_.isAuthoredByOthers(pr_.key);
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
                buttons.push_back(new MergeButton(model, pr_, actions_, actionRow_));
                buttons.push_back(new AutoMergeButton(model, pr_, actions_, actionRow_));
            }
            auto* hideOrRemove = new HideOrRemoveButton(model, pr_, actions_, actionRow_);
            buttons.push_back(hideOrRemove);
        }
        actionRow_->setButtons(std::move(buttons));
        // Buttons made now would come after the link beside them and after every section below: Tab goes
        // through the view as it reads instead.
        orderFocusByLayout(this);
    }
    for (PRActionButton* button : actionRow_->buttons()) {
        if (auto* hideOrRemove = dynamic_cast<HideOrRemoveButton*>(button)) {
            hideOrRemove->setAuthoredByOthers(overrides_.isAuthoredByOthers);
        }
        button->setPullRequest(pr_);
    }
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
    Resend send = overrides_.resend;
    if (!send) {
        // The handler in the app itself, not a round trip through the socket.
        auto handler = std::dynamic_pointer_cast<WatchIPCHandler>(model->watchHandler());
        send = [handler](const std::set<std::int64_t>& seqs) -> std::int64_t {
            return handler ? handler->resend(seqs) : 0;
        };
    }
    std::weak_ptr<int> alive = alive_;
    std::weak_ptr<AppModel> weakModel = model;
    model->runInBackground("pr-resend", [send, sequenceNumbers, executor = model->executor(), weakModel,
                                         alive, this](std::stop_token) {
        std::int64_t reached = 0;
        try {
            reached = send(sequenceNumbers);
        } catch (...) {
            // An engine failure reads as no session reached.
            reached = 0;
        }
        executor->post([weakModel, alive, reached, this] {
            auto model = weakModel.lock();
            if (!model || alive.expired()) return;
            model->reloadWatchEvents([alive, reached, this] {
                if (!alive.expired()) setCaption(reached);
            });
        });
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
