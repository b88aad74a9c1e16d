/*
 * Shows one row for each command the model reports as unlisted, in a tinted box under a fixed
 * title. The constructor builds the frame once, while reload() throws the rows away and makes new
 * ones. It runs at the end of construction, when the lists may have changed and when one of four
 * model properties changes. The list of commands comes from the weakly held model; state, run and
 * stop go through actions_. A click does not touch its row: the new look comes with the next
 * reload.
 */
#include "Tarnwell/UI/Lists/UnlistedCommandsPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "Tarnwell/AppModel/Detail/CommandStateLine.h"
#include "Tarnwell/UI/Common/Foreground.h"
#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Common/LinkOpener.h"
#include "Tarnwell/UI/Common/ListStoreFollower.h"
#include "Tarnwell/UI/Common/Palette.h"
#include "Tarnwell/UI/Common/PaletteColors.h"
#include "Tarnwell/UI/Common/TextStyles.h"
#include "Tarnwell/UI/Common/WidgetText.h"
#include "Tarnwell/UI/Detail/CommandsSection.h"

namespace tarnwell::ui {

namespace {

// The green box the rows sit in.
class PanelBox : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    // The colour is resolved at each paint, so a changed palette needs no stored colour to be
    // updated. Without a pen only the fill is drawn, at a tenth of full opacity.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(PaletteColors::withOpacity(Palette::green.resolve(palette()), 0.1));
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
};

}  // namespace

// The model is copied into the members rather than moved, because the body still needs it to
// follow the store and to observe.
UnlistedCommandsPanel::UnlistedCommandsPanel(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent), model_(model), actions_(CommandsSection::actionsFor(model)) {
    setObjectName(QStringLiteral("unlistedCommandsPanel"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 6, 10, 6);
    box_ = new PanelBox(this);
    box_->setObjectName(QStringLiteral("unlistedCommandsBox"));
    outer->addWidget(box_);
    auto* stack = new QVBoxLayout(box_);
    stack->setContentsMargins(8, 8, 8, 8);
    stack->setSpacing(6);

    auto* title = new QWidget(box_);
    title->setObjectName(QStringLiteral("runningCommandsTitle"));
    auto* titleLayout = new QHBoxLayout(title);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(4);
    auto* icon = new QLabel(title);
    icon->setObjectName(QStringLiteral("terminalIcon"));
    titleLayout->addWidget(icon);
    QLabel* text = plainLabel(QStringLiteral("runningCommandsText"), title);
    text->setText(QStringLiteral("Running commands"));
    QFont font = TextStyles::font(TextStyle::caption);
    font.setWeight(QFont::DemiBold);
    text->setFont(font);
    titleLayout->addWidget(text);
    titleLayout->addStretch(1);
    stack->addWidget(title);
    // The icon is a pixmap with the colour baked in, so it has to be made again when the palette
    // changes. This callback is the only place where the icon gets its picture and the text its
    // colour.
    Palette::watch(title, [title, icon, text] {
        const QColor green = Palette::green.resolve(title->palette());
        icon->setPixmap(Icons::pixmap("terminal", QSize(12, 12), green, title->devicePixelRatioF()));
        setForeground(text, green);
    });

    // A layout of its own for the rows keeps the title out of it, so rows() and reload() can treat
    // everything inside as a command row.
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(6);
    stack->addLayout(rowsLayout_);

    // Which commands are unlisted depends on the lists alone, not on a refresh's progress or its errors.
    follower_ = std::make_unique<ListStoreFollower>(this, ListStoreFollower::RowsTag{},
                                                    [this](bool listsMayHaveChanged) {
                                                        if (listsMayHaveChanged) reload();
                                                    });
    // Without a model nothing is followed, observer_ stays 0 and the reload below hides the panel.
    if (model) {
        follower_->followStoreOf(model);
        observer_ = model->observe([this](AppModel::Property property) {
            switch (property) {
                // Rows show the watch's title, the command's state and whether it is being
                // stopped, so these properties rebuild them. Others are ignored.
                case AppModel::Property::watches:
                case AppModel::Property::allWatches:
                case AppModel::Property::commandStates:
                case AppModel::Property::stoppingCommands:
                    reload();
                    break;
                default:
                    break;
            }
        });
    }
    reload();
}

UnlistedCommandsPanel::~UnlistedCommandsPanel() {
    // The callback captures this, so it must not stay registered in a model that outlives the
    // panel. If the model is already gone, there is nothing to remove.
    if (auto model = model_.lock()) model->removeObserver(observer_);
}

// The layout is the only record of the rows. Their order is the one in which reload() added them,
// which is the model's order.
std::vector<QWidget*> UnlistedCommandsPanel::rows() const {
    std::vector<QWidget*> result;
    for (int i = 0; i < rowsLayout_->count(); ++i)
        if (QWidget* row = rowsLayout_->itemAt(i)->widget()) result.push_back(row);
    return result;
}

void UnlistedCommandsPanel::reload() {
    // rows() returns a separate vector, so taking rows out of the layout does not disturb this
    // loop.
    for (QWidget* row : rows()) {
        rowsLayout_->removeWidget(row);
        row->hide();
        // A reload can be set off by a click on a button inside the row, so the row must outlive
        // that signal. It is hidden first because the deletion waits for the event loop.
        row->deleteLater();
    }
    auto model = model_.lock();
    // A model that is gone counts as having no unlisted commands, which hides the panel.
    const std::vector<AppModel::UnlistedCommand> unlisted =
        model ? model->unlistedCommands() : std::vector<AppModel::UnlistedCommand>{};
    // Takes no space at all while nothing runs unlisted.
    setVisible(!unlisted.empty());
    for (const AppModel::UnlistedCommand& entry : unlisted) rowsLayout_->addWidget(makeRow(entry));
}

// The entry belongs to a vector that lives only as long as reload() runs, so the click handlers
// keep copies of the URL and the key. The box owns the row from the start.
QWidget* UnlistedCommandsPanel::makeRow(const AppModel::UnlistedCommand& entry) {
    const QColor secondary = TextStyles::color(ForegroundStyle::secondary, palette());
    auto* row = new QWidget(box_);
    // Watch "w1" with command "c2" gives the name "unlisted:w1/c2".
    row->setObjectName(qs("unlisted:" + entry.key.watchID + "/" + entry.key.commandID));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);

    auto* stack = new QVBoxLayout;
    stack->setSpacing(2);
    QLabel* label = plainLabel(QStringLiteral("label"), row);
    label->setText(qs(entry.command.label));
    QFont labelFont = TextStyles::font(TextStyle::callout);
    labelFont.setWeight(QFont::Medium);
    label->setFont(labelFont);
    stack->addWidget(label);

    // Plain text on a flat button: the watch's title is the forge's text.
    auto* link = new QPushButton(row);
    link->setObjectName(QStringLiteral("watchLink"));
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    // A button reads "&" as a shortcut mark; forge text shows it as written.
    link->setText(
        qs(entry.watch.key.reference() + " · " + entry.watch.title).replace('&', QStringLiteral("&&")));
    link->setFont(TextStyles::font(TextStyle::caption));
    link->setToolTip(QStringLiteral("Open in browser"));
    // The colour is written with its alpha, since a plain "#rrggbb" name would drop it: black at
    // half opacity becomes "#80000000".
    link->setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; border: none; padding: 0; color: %1; }")
            .arg(secondary.name(QColor::HexArgb)));
    const QUrl url(qs(entry.watch.url.absoluteString()));
    connect(link, &QPushButton::clicked, this, [this, url] { LinkOpener::shared().open(url, this); });
    stack->addWidget(link, 0, Qt::AlignLeft);

    // Read once and used for both the text and the button, so the two agree within a row.
    const CommandState state = actions_->state(entry.key);
    const CommandStateLine stateLine = commandStateLine(state);
    QLabel* stateText = plainLabel(QStringLiteral("state"), row);
    stateText->setText(qs(stateLine.text));
    stateText->setToolTip(stateLine.help ? qs(*stateLine.help) : QString());
    stateText->setFont(TextStyles::font(TextStyle::caption));
    stateText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setForeground(stateText, PaletteColors::resolve(stateLine.color, palette()));
    stack->addWidget(stateText);
    line->addLayout(stack);
    line->addStretch(1);

    const CommandButtonMode mode = commandButtonMode(state, actions_->isStopping(entry.key));
    // While a stop is under way the button gives way to a progress bar, so the row offers neither
    // a second stop nor a run.
    if (mode == CommandButtonMode::stopping) {
        auto* stopping = new QProgressBar(row);
        stopping->setObjectName(QStringLiteral("stopping"));
        // An empty range of 0 to 0 makes the bar a busy indicator without a percentage.
        stopping->setRange(0, 0);
        stopping->setTextVisible(false);
        stopping->setMaximumWidth(60);
        stopping->setToolTip(QStringLiteral("Stopping…"));
        line->addWidget(stopping, 0, Qt::AlignTop);
    } else {
        auto* button = new QPushButton(row);
        button->setObjectName(QStringLiteral("run"));
        const bool running = mode == CommandButtonMode::stop;
        button->setText(running ? QStringLiteral("Stop") : QStringLiteral("Run"));
        button->setIcon(Icons::icon(running ? "stop.fill" : "play.fill"));
        button->setToolTip(running ? QStringLiteral("Stop the command and every process it started")
                                   : QStringLiteral("Run in ") + qs(entry.command.workingDirectory));
        const AppModel::CommandKey key = entry.key;
        // What the click does is fixed when the row is built, so it matches the button's label. A
        // change of state brings a new row with a new handler.
        connect(button, &QPushButton::clicked, this, [this, key, running] {
            if (running) {
                actions_->stop(key);
            } else {
                actions_->run(key);
            }
        });
        line->addWidget(button, 0, Qt::AlignTop);
    }
    return row;
}

}  // namespace tarnwell::ui
