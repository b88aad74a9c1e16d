/*
 * Shows one pull request as a live widget with its own child labels and buttons. Whatever may
 * change the row ends in `render`, which gathers the inputs, builds the presentation and calls
 * `draw` only when something differs from the last drawing; a change that this comparison could
 * miss clears `upToDate_` first. The children are made in `build`, before the first `render`,
 * because `draw` uses them unchecked. What the user asks for goes to the operations the owner has
 * set or else to the model, which is held weakly and may be gone. The dialogs for merging and
 * failures are made when `actions_` first needs them.
 */
#include "Tarnwell/UI/Lists/PRRowWidget.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <span>
#include <utility>

#include "Tarnwell/AppModel/AvatarRules.h"
#include "Tarnwell/AppModel/ModelListStore.h"
#include "Tarnwell/UI/Common/AvatarWidget.h"
#include "Tarnwell/UI/Common/ElidedLabel.h"
#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Common/LinkOpener.h"
#include "Tarnwell/UI/Common/Palette.h"
#include "Tarnwell/UI/Common/PaletteColors.h"
#include "Tarnwell/UI/Common/TextStyles.h"
#include "Tarnwell/UI/Common/TintedLabel.h"
#include "Tarnwell/UI/Common/WidgetText.h"
#include "Tarnwell/UI/Detail/PRActionDialogs.h"
#include "Tarnwell/UI/Lists/RowHideButton.h"
#include "Tarnwell/UI/Lists/RowMergeButton.h"
#include "TarnwellCore/ListStore/PRListStore.h"
#include "TarnwellCore/Model/WatchEvent.h"

namespace tarnwell::ui {
namespace {

// At full opacity the effect is removed, not set to 1, so the widget paints directly again;
// `setGraphicsEffect` deletes the effect it replaces. Below that, an effect already in place is
// reused.
void setOpacity(QWidget* widget, double opacity) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (opacity >= 1) {
        if (effect) widget->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

ElidedLabel* elidedLabel(const QString& objectName, Qt::TextElideMode mode, int lines, QWidget* parent) {
    auto* label = new ElidedLabel(mode, lines, parent);
    label->setObjectName(objectName);
    return label;
}

TintedLabel* tintedLabel(const QString& objectName, QWidget* parent) {
    auto* label = new TintedLabel(parent);
    label->setObjectName(objectName);
    return label;
}

// Spacing between a status symbol and its count.
constexpr int symbolCountSpacing = 3;
constexpr int statusSymbolSide = 11;

}  // namespace

// One icon of the info line: its symbol, drawn by the view itself, and the count beside it, if any. Laid
// out as a row of symbol and count would be, without a layout or a label for the symbol.
class PRRowWidget::StatusIconView final : public QWidget {
  public:
    explicit StatusIconView(QWidget* parent) : QWidget(parent) {}

    // A view is reused for whatever icon comes to stand at its place, so everything it shows is
    // set anew here. The properties are compared first because setting them sends events even when
    // nothing changes; the tint is kept as a property for that comparison.
    void setItem(const StatusIconItem& item, const QColor& tint, qreal pixelRatio) {
        const QString name = QStringLiteral("statusIcon:") + qs(item.symbol);
        if (objectName() != name) setObjectName(name);
        const QString help = qs(item.help);
        if (toolTip() != help) setToolTip(help);
        if (accessibleName() != help) setAccessibleName(help);
        if (property("tint").value<QColor>() != tint) setProperty("tint", tint);
        // Taken before the symbol and the count change, to be compared with the size after them:
        // the surrounding layout is asked to work again only if the size moved.
        const QSize hint = sizeHint();
        symbol_ = Icons::pixmap(item.symbol, QSize(statusSymbolSide, statusSymbolSide), tint, pixelRatio);
        if (item.count) {
            if (!count_) {
                count_ = tintedLabel(QStringLiteral("count"), this);
                count_->setFont(TextStyles::monospaced(TextStyle::caption));
            }
            count_->setText(qs(*item.count));
            count_->setTextColor(tint);
        } else if (count_) {
            // The label is deleted rather than hidden because `withCount` and `placeCount` take
            // its existence to mean that there is a count.
            delete count_;
            count_ = nullptr;
        }
        // No layout places the label, and a new text in a view of unchanged size brings no resize
        // event, so it is placed by hand.
        placeCount();
        if (sizeHint() != hint) updateGeometry();
        update();
    }

    QSize sizeHint() const override { return withCount(count_ ? count_->sizeHint() : QSize()); }
    QSize minimumSizeHint() const override { return withCount(count_ ? count_->minimumSizeHint() : QSize()); }

  protected:
    void paintEvent(QPaintEvent*) override {
        if (symbol_.isNull()) return;
        QPainter painter(this);
        // As a label of the symbol's size would draw it: first in the line's direction, centred in its height.
        const int x = layoutDirection() == Qt::RightToLeft ? width() - symbolWidth() : 0;
        style()->drawItemPixmap(&painter, QRect(x, 0, symbolWidth(), height()), Qt::AlignLeft | Qt::AlignVCenter,
                                symbol_);
    }

    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        placeCount();
    }

    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::LayoutDirectionChange) placeCount();
    }

  private:
    QSize symbolSize() const {
        // In device-independent units: a pixmap 22 pixels wide at a ratio of 2 counts as 11.
        return symbol_.isNull() ? QSize(0, 0) : symbol_.deviceIndependentSize().toSize();
    }
    int symbolWidth() const { return symbolSize().width(); }

    // A symbol of 11 by 11 with a count of 12 by 14 needs 11 + 3 + 12 = 26 by 14. Without a count
    // neither the spacing nor the count adds anything.
    QSize withCount(QSize count) const {
        const QSize symbol = symbolSize();
        if (!count_) return symbol;
        return {symbol.width() + symbolCountSpacing + count.width(), std::max(symbol.height(), count.height())};
    }

    void placeCount() {
        if (!count_) return;
        const int countWidth = count_->sizeHint().width();
        // In a view 26 wide with a symbol of 11 and a count of 12, the count starts at 14 left to
        // right, and at 26 - 11 - 3 - 12 = 0 right to left.
        const int x = layoutDirection() == Qt::RightToLeft ? width() - symbolWidth() - symbolCountSpacing - countWidth
                                                           : symbolWidth() + symbolCountSpacing;
        count_->setGeometry(x, 0, countWidth, height());
        // A child made after its parent was shown stays hidden until it is shown itself.
        if (count_->isHidden()) count_->show();
    }

    QPixmap symbol_;
    TintedLabel* count_ = nullptr;
};

// The date of the caption line with the dot that sets it off from the reference, drawn in the space the
// label keeps before its text: the dot and the date, a gap between them, as two labels side by side would
// show them. The text stays the date alone.
class PRRowWidget::DateLabel final : public TintedLabel {
  public:
    explicit DateLabel(QWidget* parent) : TintedLabel(parent) { keepRoomForDot(); }

  protected:
    void paintEvent(QPaintEvent* event) override {
        TintedLabel::paintEvent(event);
        // A label without a date draws no dot either, though its margin stays.
        if (text().isEmpty()) return;
        QPainter painter(this);
        painter.setPen(textColor());
        // The contents rect leaves out the margin that `keepRoomForDot` set, so the dot is placed
        // outside it, in that margin. With a dot 5 wide the margin is 9: the text starts at 9 and
        // the dot at 9 - 4 - 5 = 0.
        const QRect area = contentsRect();
        const int width = dotWidth();
        const QRect dot = layoutDirection() == Qt::RightToLeft
                              ? QRect(area.right() + dotGap + 1, area.top(), width, area.height())
                              : QRect(area.left() - dotGap - width, area.top(), width, area.height());
        style()->drawItemText(&painter, dot, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextForceLeftToRight, palette(),
                              isEnabled(), dotText(), QPalette::NoRole);
    }

    void changeEvent(QEvent* event) override {
        TintedLabel::changeEvent(event);
        // The font decides how wide the dot is and the direction on which side it stands; the
        // margin has to follow both, or dot and date would overlap.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutDirectionChange)
            keepRoomForDot();
    }

  private:
    // The caption line's spacing.
    static constexpr int dotGap = 4;

    static QString dotText() { return QStringLiteral("·"); }

    // As wide as a label of the dot alone would be.
    int dotWidth() const {
        return fontMetrics().boundingRect(QRect(0, 0, 2000, 2000), Qt::AlignLeft, dotText()).width();
    }

    void keepRoomForDot() {
        const int room = dotWidth() + dotGap;
        if (layoutDirection() == Qt::RightToLeft)
            setContentsMargins(0, 0, room, 0);
        else
            setContentsMargins(room, 0, 0, 0);
    }
};

namespace {

// A row is an item of a list to assistive technology: its name is the reference and the title, and it
// says whether it is the selected one.
class RowAccessible final : public QAccessibleWidget {
  public:
    explicit RowAccessible(QWidget* row) : QAccessibleWidget(row, QAccessible::ListItem) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        // The cast holds because `rowAccessible` makes this interface for a `PRRowWidget` alone.
        const auto* row = static_cast<const PRRowWidget*>(widget());
        state.selectable = row->isSelectable();
        state.selected = row->isSelected();
        state.focusable = true;
        return state;
    }
};

// Qt offers objects of all kinds to an installed factory; a null result leaves the object to other
// factories or to Qt's own interfaces.
QAccessibleInterface* rowAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String(PRRowWidget::staticMetaObject.className()) && object->isWidgetType())
        return new RowAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

PRRowWidget::PRRowWidget(PullRequest pr, RowConfiguration configuration, std::shared_ptr<AppModel> model,
                         QWidget* parent)
    : QWidget(parent),
      pr_(std::move(pr)),
      configuration_(configuration),
      model_(model),
      actions_(PRActionState::make()) {
    setObjectName(QStringLiteral("prRow"));
    // A static local is initialized once, so the first row made installs the factory and later
    // rows do not install it again.
    static const bool accessibleRows = [] {
        QAccessible::installFactory(rowAccessible);
        return true;
    }();
    (void)accessibleRows;
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    build();
    if (model) {
        // The callback holds `this`, so the destructor has to remove it. A listed property may
        // concern another pull request altogether; `render` then finds nothing different and draws
        // nothing.
        modelObserver_ = model->observe([this](AppModel::Property property) {
            switch (property) {
                case AppModel::Property::store:
                case AppModel::Property::watchEvents:
                case AppModel::Property::waitingEventSeqs:
                case AppModel::Property::merging:
                case AppModel::Property::updatingAutoMerge:
                case AppModel::Property::watches:
                    render();
                    break;
                default:
                    break;
            }
        });
    }
    // Watches the action state just until the dialogs are needed; `attachDialogs` ends it.
    actionsObserver_ = actions_->observe([this] { attachDialogs(); });
    render();
}

PRRowWidget::~PRRowWidget() {
    // When the model has gone first there is nothing left to remove the observer from.
    if (auto model = model_.lock()) model->removeObserver(modelObserver_);
    // Zero once `attachDialogs` has removed the observer, so it is not removed a second time.
    if (actionsObserver_) actions_->removeObserver(actionsObserver_);
}

void PRRowWidget::attachDialogs() {
    // Runs at each change of the action state and does nothing until a merge waits for
    // confirmation or an action has failed. Rows that never come to that carry no dialogs.
    if (dialogs_ || (!actions_->isConfirmingMerge() && !actions_->failure())) return;
    actions_->removeObserver(std::exchange(actionsObserver_, 0));
    // The dialogs take the state as it is now and follow it from here on.
    dialogs_ = new PRActionDialogs(model_.lock(), pr_, actions_, this);
    // `setOperations` may have run before there were dialogs to tell, so the merge operation kept
    // since then is handed over now.
    dialogs_->setMerge(operations_.merge);
}

// Three columns: the state icon, the middle that takes all spare width, and the actions. Most
// parts are made here once and then shown, hidden or filled by `draw`; the author's label and
// avatar and the status icons are made when first needed.
void PRRowWidget::build() {
    auto* row = new QHBoxLayout(this);
    row->setSpacing(8);
    row->setAlignment(Qt::AlignTop);

    stateIcon_ = new QLabel(this);
    stateIcon_->setObjectName(QStringLiteral("stateIcon"));
    // A fixed width keeps the column when there is no icon, so the titles of all rows start at the
    // same place.
    stateIcon_->setFixedWidth(16);
    stateIcon_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    row->addWidget(stateIcon_, 0, Qt::AlignTop);

    auto* middle = new QVBoxLayout;
    middle->setSpacing(3);
    auto* caption = new QHBoxLayout;
    caption->setSpacing(4);
    // The reference gives way to the date and is cut in its middle, where a long repository name is.
    reference_ = elidedLabel(QStringLiteral("reference"), Qt::ElideMiddle, 1, this);
    date_ = new DateLabel(this);
    date_->setObjectName(QStringLiteral("dateText"));
    for (QLabel* label : {static_cast<QLabel*>(reference_), static_cast<QLabel*>(date_)}) {
        label->setFont(TextStyles::font(TextStyle::caption));
        caption->addWidget(label);
    }
    // The date keeps its width; the reference gives way first.
    date_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // Takes up the spare width, so that a short reference and its date stay together at the start
    // of the line.
    caption->addStretch(1);
    middle->addLayout(caption);

    // Two lines at most, the second cut at its end.
    title_ = elidedLabel(QStringLiteral("title"), Qt::ElideRight, 2, this);
    title_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    title_->setCursor(Qt::ArrowCursor);
    middle->addWidget(title_);

    infoLayout_ = new QHBoxLayout;
    infoLayout_->setSpacing(10);
    finalBadge_ = tintedLabel(QStringLiteral("finalStateBadge"), this);
    QFont badgeFont = TextStyles::font(TextStyle::caption);
    badgeFont.setWeight(QFont::Medium);
    finalBadge_->setFont(badgeFont);
    infoLayout_->addWidget(finalBadge_);
    // An empty holder until `buildAuthor` fills it. Being in the layout from the start, it keeps
    // its place between the badge and the status icons.
    author_ = new QWidget(this);
    author_->setObjectName(QStringLiteral("authorLabel"));
    infoLayout_->addWidget(author_);
    // The status icons go between the author and the stretch.
    infoLayout_->addStretch(1);
    middle->addLayout(infoLayout_);
    row->addLayout(middle, 1);

    actionColumn_ = new QWidget(this);
    actionColumn_->setObjectName(QStringLiteral("actionColumn"));
    auto* actions = new QVBoxLayout(actionColumn_);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(6);
    mergeButton_ = new RowMergeButton(actionColumn_);
    mergeButton_->setObjectName(QStringLiteral("mergeButton"));
    QFont mergeFont = TextStyles::font(TextStyle::caption);
    mergeFont.setWeight(QFont::Medium);
    mergeButton_->setFont(mergeFont);
    mergeButton_->setCursor(Qt::PointingHandCursor);
    connect(mergeButton_, &QPushButton::clicked, this, [this] { mergeClicked(); });
    actions->addWidget(mergeButton_, 0, Qt::AlignRight);
    hideButton_ = new RowHideButton(actionColumn_);
    hideButton_->setObjectName(QStringLiteral("hideButton"));
    hideButton_->setAutoRaise(true);
    hideButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    hideButton_->setFont(TextStyles::font(TextStyle::caption));
    connect(hideButton_, &QToolButton::clicked, this, [this] { hideOrRemoveClicked(); });
    actions->addWidget(hideButton_, 0, Qt::AlignRight);
    actions->addStretch(1);
    row->addWidget(actionColumn_, 0, Qt::AlignTop);
}

void PRRowWidget::buildAuthor() {
    // The label doubles as the mark that this has been done: `draw` calls here whenever there is
    // an author to show, and only the first call builds.
    if (authorText_) return;
    authorLayout_ = new QHBoxLayout(author_);
    authorLayout_->setContentsMargins(0, 0, 0, 0);
    authorLayout_->setSpacing(4);
    authorText_ = elidedLabel(QStringLiteral("authorText"), Qt::ElideRight, 1, author_);
    authorText_->setFont(TextStyles::font(TextStyle::caption));
    authorLayout_->addWidget(authorText_);
}

void PRRowWidget::setPullRequest(const PullRequest& pr) {
    if (pr == pr_) {
        // An equal pull request is still rendered, because the presentation also depends on the
        // time: a date text may have moved on.
        render();
        return;
    }
    pr_ = pr;
    // `draw` reads the title and the merge button's content straight from `pr_`, so the comparison
    // of presentations in `render` alone might not notice a change there.
    upToDate_ = false;
    if (dialogs_) dialogs_->setPullRequest(pr_);
    render();
}

void PRRowWidget::setConfiguration(RowConfiguration configuration) {
    if (configuration == configuration_) return;
    configuration_ = configuration;
    // The insets are read by `draw` directly from the configuration, so the drawing is forced.
    upToDate_ = false;
    render();
}

void PRRowWidget::setInputs(RowInputs inputs) {
    inputs_ = inputs;
    render();
}

QMessageBox* PRRowWidget::mergeConfirmation() const {
    return dialogs_ ? dialogs_->mergeConfirmation() : nullptr;
}

void PRRowWidget::setOperations(Operations operations) {
    // Kept as well as passed on: dialogs made later take the merge operation from here.
    operations_ = std::move(operations);
    if (dialogs_) dialogs_->setMerge(operations_.merge);
}

void PRRowWidget::setDateLocale(DateTextLocale locale) {
    locale_ = std::move(locale);
    upToDate_ = false;
    render();
}

// Starts from the inputs set from outside, then overrides them with what is known better: the
// hover from the row itself and, when the model has a store, the watched, hidden and waiting state
// of this pull request. Without a model or store the values from `setInputs` stand, so a row can
// be shown on its own.
RowInputs PRRowWidget::inputs() const {
    RowInputs inputs = inputs_;
    inputs.isHovering = hovering_;
    auto model = model_.lock();
    if (!model || !model->store()) return inputs;
    const ModelListStore& store = *model->store();
    inputs.isWatched = store.watched().contains(pr_.key);
    inputs.isHidden = store.hidden().contains(pr_.key);
    const auto& waiting = model->waitingEventSeqs();
    const auto found = waiting.find(pr_.key);
    // The number of events waiting for this pull request, 0 when the model has no entry for it.
    inputs.waiting = found == waiting.end() ? 0 : static_cast<std::int64_t>(found->second.size());
    if (auto list = store.listStore()) inputs.isAuthoredByOthers = list->isAuthoredByOthers(pr_.key);
    return inputs;
}

std::optional<URL> PRRowWidget::authorAvatarURL(const AppModel* model) const {
    if (!model) return std::nullopt;
    // Events of all watches are gathered, not just those of this pull request, since the author
    // may appear in another one's. This copies every event, so `render` asks for it only when the
    // author is shown.
    std::vector<WatchEvent> all;
    for (const auto& [key, events] : model->watchEvents()) all.insert(all.end(), events.begin(), events.end());
    return avatarURL(pr_.author, std::span<const WatchEvent>(all));
}

void PRRowWidget::render() {
    const RowInputs current = inputs();
    RowPresentation next = rowPresentation(pr_, configuration_, current, Date::now(), locale_);
    const auto model = model_.lock();
    // Holds what `draw` depends on besides the presentation. The pixel ratio is part of it because
    // the icons are made for one ratio: a row rendered after moving to a screen with another gets
    // sharp ones.
    DrawnInputs drawn{current.isAuthoredByOthers, current.isHidden,
                      model && model->merging().contains(pr_.key),
                      next.authorText ? authorAvatarURL(model.get()) : std::nullopt, devicePixelRatioF()};
    // Most calls may end here, for instance when the time has passed but the date still reads the
    // same. The new values are stored only after this, so the comparison is with what was last
    // drawn.
    if (upToDate_ && next == presentation_ && drawn == drawnInputs_) return;
    presentation_ = std::move(next);
    drawnInputs_ = std::move(drawn);
    upToDate_ = true;
    ++renderCount_;
    draw();
}

void PRRowWidget::draw() {
    // From here on the stored presentation and inputs are used, not fresh ones, so the drawing
    // matches what `render` compares against next time.
    const RowPresentation& p = presentation_;
    const DrawnInputs& current = drawnInputs_;
    const QPalette& pal = palette();
    const QColor secondary = TextStyles::color(ForegroundStyle::secondary, pal);

    // Adds 5 above and below the configured insets: a top inset of 4 gives a margin of 9.
    layout()->setContentsMargins(
        static_cast<int>(configuration_.insetLeading), static_cast<int>(configuration_.insetTop) + 5,
        static_cast<int>(configuration_.insetTrailing), static_cast<int>(configuration_.insetBottom) + 5);

    // State icon.
    if (p.finalStateIcon) {
        // A final state takes precedence over the CI icon when both are present.
        stateIcon_->setPixmap(Icons::pixmap(p.finalStateIcon->symbol, QSize(14, 14),
                                            PaletteColors::resolve(p.finalStateIcon->tint, pal),
                                            devicePixelRatioF()));
        stateIcon_->setToolTip(qs(p.finalStateIcon->help));
        stateIcon_->setAccessibleName(qs(p.finalStateIcon->help));
        stateIcon_->setProperty("symbol", qs(p.finalStateIcon->symbol));
        stateIcon_->setContentsMargins(0, 14, 0, 0);
    } else if (p.ciIcon) {
        stateIcon_->setPixmap(Icons::pixmap(p.ciIcon->symbol, QSize(14, 14),
                                            PaletteColors::resolve(p.ciIcon->tint, pal),
                                            devicePixelRatioF()));
        stateIcon_->setToolTip(qs(p.ciIcon->help));
        stateIcon_->setAccessibleName(qs(p.ciIcon->help));
        stateIcon_->setProperty("symbol", qs(p.ciIcon->symbol));
        // Lowers the icon to the title line.
        stateIcon_->setContentsMargins(0, 14, 0, 0);
    }

    // Caption line.
    reference_->setText(qs(p.reference));
    reference_->setToolTip(qs(p.reference));
    reference_->setTextColor(secondary);
    // Hides the dot along with the date, as one label draws both.
    date_->setVisible(p.dateText.has_value());
    date_->setText(qs(p.dateText.value_or("")));
    date_->setToolTip(qs(p.dateHelp.value_or("")));
    date_->setTextColor(secondary);

    // Title.
    QFont titleFont = TextStyles::font(TextStyle::body);
    titleFont.setWeight(p.titleIsSemibold ? QFont::DemiBold : QFont::Medium);
    title_->setFont(titleFont);
    title_->setText(qs(pr_.title));
    title_->setTextColor(p.titleIsSecondary ? secondary : TextStyles::color(ForegroundStyle::primary, pal));
    title_->setToolTip(qs(p.titleHelp.value_or("")));
    title_->setCursor(p.titleIsLink ? Qt::PointingHandCursor : Qt::ArrowCursor);
    title_->setProperty("isLink", p.titleIsLink);
    setAccessibleName(qs(p.reference) + QStringLiteral(", ") + qs(pr_.title));

    // Info line.
    finalBadge_->setVisible(p.finalStateBadge.has_value());
    if (p.finalStateBadge) {
        finalBadge_->setText(qs(p.finalStateBadge->text));
        finalBadge_->setToolTip(qs(p.finalStateBadge->help));
        finalBadge_->setTextColor(PaletteColors::resolve(p.finalStateBadge->tint, pal));
    }
    // Must come before the block below, which uses `authorText_` and `authorLayout_`.
    if (p.authorText) buildAuthor();
    author_->setVisible(p.authorText.has_value());
    if (p.authorText) {
        authorText_->setText(qs(*p.authorText));
        author_->setToolTip(qs(p.authorHelp.value_or("")));
        author_->setAccessibleName(qs(p.authorHelp.value_or("")));
        authorText_->setTextColor(secondary);
        const std::optional<URL>& url = current.avatarURL;
        if (url && !avatar_) {
            avatar_ = new AvatarWidget(qs(pr_.author), 14, AvatarShape::circle, author_);
            avatar_->setObjectName(QStringLiteral("authorAvatar"));
            // Index 0 puts the avatar ahead of the text, which is in the layout already.
            authorLayout_->insertWidget(0, avatar_);
            avatar_->load(url);
        } else if (!url && avatar_) {
            delete avatar_;
            avatar_ = nullptr;
        }
    }

    drawStatusIcons();

    // Action column.
    actionColumn_->setVisible(p.showsActions);
    const ActionButtonContent merge = mergeButton(pr_, current.isMerging);
    mergeButton_->setVisible(p.showsMergeButton);
    mergeButton_->setText(merge.showsProgress ? QString() : qs(merge.title));
    mergeButton_->setToolTip(qs(merge.help));
    // Disabled while a merge runs, so that a second click cannot ask for another one.
    mergeButton_->setEnabled(!merge.isDisabled && !merge.showsProgress);
    mergeButton_->setInProgress(merge.showsProgress);
    {
        // Read back after `setEnabled`, since the colours follow from it. The enabled text is
        // black at 204 of 255, which is 80 percent.
        const bool enabled = mergeButton_->isEnabled();
        mergeButton_->setColors(
            enabled ? Palette::green.resolve(pal) : TextStyles::color(ForegroundStyle::quaternary, pal),
            enabled ? QColor(0, 0, 0, 204) : secondary);
    }
    const ActionButtonContent hide = hideOrRemoveButton(current.isAuthoredByOthers, current.isHidden);
    hideButton_->setText(qs(hide.title));
    const QIcon hideIcon = Icons::tinted(hide.symbol, secondary);
    // Equal cache keys mean the same icon; setting it again would only make the button update
    // itself for nothing.
    if (hideButton_->icon().cacheKey() != hideIcon.cacheKey()) hideButton_->setIcon(hideIcon);
    hideButton_->setToolTip(qs(hide.help));
    hideButton_->setEnabled(!hide.isDisabled);
    hideButton_->setTextColor(secondary);
    hideButton_->setOpacity(p.hideButtonOpacity);

    setOpacity(this, p.opacity);
    update();
}

void PRRowWidget::drawStatusIcons() {
    // The views of the last drawing are kept and given the new icons in order; only a change in their
    // number makes or drops one.
    const std::vector<StatusIconItem>& items = presentation_.statusIcons;
    // Surplus views go from the end, so the remaining ones keep their order. With three views and
    // five items the three are reused and two are made; with two items the third is deleted.
    // Deleting a view also takes it out of the layout.
    while (statusIcons_.size() > items.size()) {
        delete statusIcons_.back();
        statusIcons_.pop_back();
    }
    const QPalette& pal = palette();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i == statusIcons_.size()) {
            auto* view = new StatusIconView(this);
            // Before the info line's closing stretch.
            infoLayout_->insertWidget(infoLayout_->count() - 1, view);
            statusIcons_.push_back(view);
        }
        StatusIconView* view = statusIcons_[i];
        // The tint is resolved against the palette at each drawing, which is how the icons follow
        // a change of colours.
        view->setItem(items[i], PaletteColors::resolve(items[i].tint, pal), devicePixelRatioF());
        if (view->isHidden()) view->setVisible(true);
    }
}

void PRRowWidget::paintEvent(QPaintEvent*) {
    // Keyboard focus lights the row as the pointer does.
    if (!presentation_.showsHighlight && !(hasFocus() && focusPolicy() != Qt::NoFocus)) return;
    QPainter painter(this);
    QColor fill = TextStyles::color(ForegroundStyle::quaternary, palette());
    // Keeps the colour and takes 60 percent of its own alpha, so a fill that is already
    // translucent becomes fainter still.
    fill.setAlphaF(fill.alphaF() * 0.6f);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect(), 6, 6);
}

void PRRowWidget::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Blocked signals serve as the guard against re-entry: if drawing brings another palette
    // change to this row, the nested call sees the block set below and returns. A row whose
    // signals are blocked from outside skips the redraw as well.
    if (event->type() == QEvent::PaletteChange && !signalsBlocked()) {
        // Colours resolve against the palette; a switch between light and dark redraws them.
        const QSignalBlocker blocker(this);
        upToDate_ = false;
        render();
    }
}

void PRRowWidget::setHovering(bool hovering) {
    if (hovering_ == hovering) return;
    // Goes through `render` rather than a plain repaint, because hovering is an input of the
    // presentation and may change more than the background.
    hovering_ = hovering;
    render();
}

void PRRowWidget::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovering(true);
}

void PRRowWidget::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovering(false);
}

void PRRowWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
    // The second click of a double click is not a click of its own: its release is left out.
    releaseEndsDoubleClick_ = true;
    // The first release has already opened the link, so a double click on the title does nothing
    // more.
    if (presentation_.titleIsLink && title_->geometry().contains(event->position().toPoint())) return;
    if (onDoubleClicked) onDoubleClicked(event->position(), event->modifiers() != Qt::NoModifier);
}

void PRRowWidget::keyPressEvent(QKeyEvent* event) {
    // Enter does what a click on a linked title does. Other keys, and Enter on a title that is no
    // link, go to the base class, which lets them pass on to the parent.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && presentation_.titleIsLink) {
        openURL(QUrl(qs(pr_.url.absoluteString())));
        return;
    }
    QWidget::keyPressEvent(event);
}

void PRRowWidget::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // `paintEvent` depends on the focus, so gaining it needs a repaint; losing it below does too.
    update();
}

void PRRowWidget::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void PRRowWidget::setSelected(bool selected) {
    // The first call goes through even when it says "not selected": it is what makes the row
    // selectable. Later calls with an unchanged value return here.
    if (selected_ == selected && selectable_) return;
    selectable_ = true;
    selected_ = selected;
    // Without an assistive technology listening, announcing the change would only build an accessible
    // interface for every row and keep it.
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        // Marks which state changed, not its new value. A listener reads the value from the row's
        // accessible state, so `selected_` has to be set before this is sent.
        changed.selected = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
    update();
}

void PRRowWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Handled here: the list behind must not see it as a click on empty space.
    event->accept();
    // Reads the flag and clears it in one step, so that only the release belonging to the double
    // click is left out and the next click counts again.
    if (std::exchange(releaseEndsDoubleClick_, false)) return;
    if (presentation_.titleIsLink && title_->geometry().contains(event->position().toPoint())) {
        // A click on a linked title opens the pull request and is not reported through
        // `onClicked`.
        openURL(QUrl(qs(pr_.url.absoluteString())));
        return;
    }
    if (onClicked) onClicked(event->position(), event->modifiers() != Qt::NoModifier);
}

void PRRowWidget::openURL(const QUrl& url) {
    if (operations_.openURL) {
        operations_.openURL(url);
        return;
    }
    LinkOpener::shared().open(url, this);
}

// The entries are chosen from the state at this moment, so a menu is made afresh each time rather
// than kept. It belongs to `parent`.
QMenu* PRRowWidget::makeContextMenu(QWidget* parent) {
    const RowInputs current = inputs();
    auto model = model_.lock();
    const bool updating = model && model->updatingAutoMerge().contains(pr_.key);
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("rowContextMenu"));
    for (const PRContextMenuEntry& entry :
         contextMenuEntries(pr_, current.isAuthoredByOthers, current.isHidden, updating)) {
        switch (entry.kind) {
            case PRContextMenuEntry::Kind::divider:
                menu->addSeparator();
                break;
            case PRContextMenuEntry::Kind::text: {
                QAction* action = menu->addAction(qs(entry.title));
                // A line of information, not something to choose.
                action->setEnabled(false);
                break;
            }
            case PRContextMenuEntry::Kind::button: {
                QAction* action = menu->addAction(qs(entry.title));
                action->setEnabled(!entry.isDisabled);
                const auto which = entry.action;
                // With the row as context, the connection ends when the row is destroyed, so a
                // menu with another parent cannot call into a deleted row.
                connect(action, &QAction::triggered, this, [this, which] { runMenuEntry(which); });
                break;
            }
        }
    }
    return menu;
}

void PRRowWidget::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeContextMenu(this);
    // `popup` returns at once while the menu stays open, so it cannot be deleted here; without
    // this attribute each opening would leave a menu behind for as long as the row lives.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// For each change the operation set by the owner comes first, then the model; with neither,
// nothing is asked for. Removing and auto-merge go through `actions_`, whose observer brings up
// the dialogs on a failure, while hiding and unhiding are called directly.
void PRRowWidget::runMenuEntry(PRContextMenuEntry::Action action) {
    auto model = model_.lock();
    switch (action) {
        case PRContextMenuEntry::Action::openInBrowser:
            openURL(QUrl(qs(pr_.url.absoluteString())));
            break;
        case PRContextMenuEntry::Action::copyURL:
            QApplication::clipboard()->setText(qs(pr_.url.absoluteString()));
            break;
        case PRContextMenuEntry::Action::remove:
            if (operations_.remove)
                actions_->remove(pr_, operations_.remove);
            else if (model)
                actions_->remove(pr_, *model);
            break;
        case PRContextMenuEntry::Action::toggleAutoMerge: {
            // The entry is a toggle: the wanted state is the opposite of what the pull request has
            // now.
            const bool enable = !pr_.autoMergeEnabled;
            if (operations_.setAutoMerge) {
                // A copy, so the callback stays valid if `setOperations` replaces the operations
                // while it is held.
                auto perform = operations_.setAutoMerge;
                actions_->setAutoMerge(
                    pr_, enable,
                    [perform, enable](const PullRequest& pr, PRActionState::ActionCompletion done) {
                        perform(pr, enable, std::move(done));
                    });
            } else if (model) {
                actions_->setAutoMerge(pr_, enable, *model);
            }
            break;
        }
        case PRContextMenuEntry::Action::hide:
            if (operations_.hide)
                operations_.hide(pr_.key);
            else if (model && model->store())
                model->store()->hide(pr_.key);
            // An operation set by the owner need not touch the model this row observes, so the row
            // looks at its inputs again itself. When nothing changed this draws nothing.
            render();
            break;
        case PRContextMenuEntry::Action::unhide:
            if (operations_.unhide)
                operations_.unhide(pr_.key);
            else if (model && model->store())
                model->store()->unhide(pr_.key);
            render();
            break;
        case PRContextMenuEntry::Action::none:
            break;
    }
}

void PRRowWidget::mergeClicked() {
    // Merges nothing yet: the change in `actions_` reaches `attachDialogs`, which makes the
    // dialogs that ask for confirmation.
    actions_->setConfirmingMerge(true);
}

void PRRowWidget::hideOrRemoveClicked() {
    // The inputs are read anew rather than taken from the last drawing, so the click acts on the
    // state as it is now. A pull request authored by others is removed, whether hidden or not; one
    // that is not is unhidden if hidden and hidden otherwise.
    const RowInputs current = inputs();
    if (current.isAuthoredByOthers)
        runMenuEntry(PRContextMenuEntry::Action::remove);
    else
        runMenuEntry(current.isHidden ? PRContextMenuEntry::Action::unhide
                                      : PRContextMenuEntry::Action::hide);
}

}  // namespace tarnwell::ui
