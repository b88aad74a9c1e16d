/*
 * Shows one command with its button, details and collapsible log, and forwards clicks to the
 * callbacks in CommandActions. The constructor builds the widgets once; after that refresh()
 * copies the command's state into the row and sets button, busy bar and state line from it.
 * Opening the output box starts a read, and each read begun while the command runs also schedules
 * the next poll, so reading and polling keep each other going until the state changes or the box
 * closes. Late callbacks are sorted out by a shared alive flag and a poll generation, both used on
 * the main thread.
 */
#include "Tarnwell/UI/Detail/CommandRow.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

#include "Tarnwell/AppModel/Detail/CommandStateLine.h"
#include "Tarnwell/UI/Common/Foreground.h"
#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Common/LinkOpener.h"
#include "Tarnwell/UI/Common/Palette.h"
#include "Tarnwell/UI/Common/PaletteColors.h"
#include "Tarnwell/UI/Common/TextStyles.h"

namespace tarnwell::ui {

namespace {

// The label starts without a parent: the caller must hand it to a layout or a scroll area, which
// takes ownership. Plain text keeps markup in a command or its log visible as typed.
QLabel* textLabel(const QString& text, const QString& name) {
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

// `key_` copies `command.id` before `command_` moves the command away. This rests on `key_` being
// declared before `command_` in the class, since members are initialised in declaration order.
CommandRow::CommandRow(std::string watchID, WatchCommand command,
                       std::shared_ptr<const CommandActions> actions, QWidget* parent)
    : QWidget(parent),
      key_{std::move(watchID), command.id},
      command_(std::move(command)),
      actions_(std::move(actions)),
      runButton_(new QPushButton),
      stopping_(new QProgressBar),
      stateLine_(nullptr),
      disclosure_(new QToolButton),
      outputScroll_(new QScrollArea),
      outputLabel_(nullptr) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 2, 0, 2);
    stack->setSpacing(4);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    label_ = textLabel(QString::fromStdString(command_.label), QStringLiteral("label"));
    header->addWidget(label_);
    header->addStretch(1);
    header->addSpacing(8);
    runButton_->setObjectName(QStringLiteral("run"));
    stopping_->setObjectName(QStringLiteral("stopping"));
    // An empty range turns the bar into a busy indicator, as a stop has no measurable progress.
    stopping_->setRange(0, 0);
    stopping_->setMaximumWidth(60);
    stopping_->setTextVisible(false);
    stopping_->setToolTip(QStringLiteral("Stopping…"));
    header->addWidget(runButton_);
    header->addWidget(stopping_);
    stack->addLayout(header);
    connect(runButton_, &QPushButton::clicked, this, [this] {
        // Decides by the state of the last refresh(), the same one the button's text was chosen
        // from, so a click does what the button says.
        if (std::holds_alternative<CommandState::Running>(state_.value))
            actions_->stop(key_);
        else
            actions_->run(key_);
    });

    commandLine_ = textLabel(QString::fromStdString(command_.run), QStringLiteral("commandLine"));
    commandLine_->setWordWrap(true);
    stack->addWidget(commandLine_);

    const QString folder = QString::fromStdString(command_.workingDirectory);
    directory_ = textLabel(folder, QStringLiteral("directory"));
    directory_->setToolTip(folder);
    // An explicit minimum replaces the one a label derives from its text. A long path therefore
    // can't force the row wider; the tooltip holds it in full.
    directory_->setMinimumWidth(1);
    stack->addWidget(directory_);

    if (command_.url) {
        const QString address = QString::fromStdString(command_.url->absoluteString());
        link_ = new QPushButton(address);
        link_->setObjectName(QStringLiteral("link"));
        link_->setFlat(true);
        link_->setCursor(Qt::PointingHandCursor);
        link_->setToolTip(QStringLiteral("Open in browser"));
        connect(link_, &QPushButton::clicked, this,
                [this, address] { LinkOpener::shared().open(QUrl(address), this); });
        stack->addWidget(link_, 0, Qt::AlignLeft);
    }

    stateLine_ = textLabel({}, QStringLiteral("state"));
    stack->addWidget(stateLine_);

    disclosure_->setObjectName(QStringLiteral("outputToggle"));
    disclosure_->setText(QStringLiteral("Output"));
    disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure_->setAutoRaise(true);
    disclosure_->setCheckable(true);
    disclosure_->setArrowType(Qt::RightArrow);
    // setShowsOutput() also sets the button's checked state, which fires this signal again when it
    // was called from code. It stores the new value first, so the nested call finds nothing to
    // change and returns.
    connect(disclosure_, &QToolButton::toggled, this, &CommandRow::setShowsOutput);
    stack->addWidget(disclosure_, 0, Qt::AlignLeft);

    outputLabel_ = textLabel({}, QStringLiteral("output"));
    outputLabel_->setContentsMargins(8, 8, 8, 8);
    outputLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    outputLabel_->setWordWrap(true);
    outputScroll_->setObjectName(QStringLiteral("outputBox"));
    outputScroll_->setWidget(outputLabel_);
    outputScroll_->setWidgetResizable(true);
    outputScroll_->setFrameShape(QFrame::NoFrame);
    outputScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outputScroll_->hide();
    stack->addWidget(outputScroll_);

    // These use the labels without null checks, except for `link_`, so they must follow the
    // creation of all the others.
    applyFonts();
    applyColors();
    refresh();
}

// Sizes scale from the row's own font: at 13 points the caption is 10 and the callout 12, at 26
// points they are 20 and 24. The two monospaced labels take the application font's size instead.
void CommandRow::applyFonts() {
    const QFont base = font();
    label_->setFont(TextStyles::font(TextStyle::headline, base));
    commandLine_->setFont(TextStyles::monospaced(TextStyle::callout));
    directory_->setFont(TextStyles::font(TextStyle::caption, base));
    if (link_) link_->setFont(TextStyles::font(TextStyle::caption, base));
    stateLine_->setFont(TextStyles::font(TextStyle::caption, base));
    disclosure_->setFont(TextStyles::font(TextStyle::callout, base));
    outputLabel_->setFont(TextStyles::monospaced(TextStyle::caption));
}

// Pending reads and polls share ownership of the flag, so they can still check it once the row
// itself is destroyed.
CommandRow::~CommandRow() {
    *alive_ = false;
}

void CommandRow::refresh() {
    const CommandState state = actions_->state(key_);
    // Compared before `state_` is overwritten; a refresh that finds the same state starts no extra
    // read.
    const bool changed = !(state == state_);
    state_ = state;
    const auto mode = commandButtonMode(state_, actions_->isStopping(key_));
    stopping_->setVisible(mode == CommandButtonMode::stopping);
    runButton_->setVisible(mode != CommandButtonMode::stopping);
    if (mode == CommandButtonMode::stop) {
        runButton_->setText(QStringLiteral("Stop"));
        runButton_->setIcon(Icons::icon("stop.fill"));
        runButton_->setToolTip(QStringLiteral("Stop the command and every process it started"));
    } else {
        runButton_->setText(QStringLiteral("Run"));
        runButton_->setIcon(Icons::icon("play.fill"));
        runButton_->setToolTip(QStringLiteral("Run in ") + QString::fromStdString(command_.workingDirectory));
    }
    const CommandStateLine line = commandStateLine(state_);
    stateLine_->setText(QString::fromStdString(line.text));
    stateLine_->setToolTip(line.help ? QString::fromStdString(*line.help) : QString());
    stateLineColor_ = line.color;
    setForeground(stateLine_, PaletteColors::resolve(stateLineColor_, palette()));
    // A new state means one more read: the last lines of a command that just ended.
    if (changed && showsOutput_) {
        readOutput();
        updateOutputBox();
    }
}

void CommandRow::setShowsOutput(bool shows) {
    if (shows == showsOutput_) return;
    showsOutput_ = shows;
    disclosure_->setChecked(shows);
    disclosure_->setArrowType(shows ? Qt::DownArrow : Qt::RightArrow);
    outputScroll_->setVisible(shows);
    if (shows) {
        readOutput();
    } else {
        stopPolling();
        // The next opening starts empty instead of showing old lines until its read returns.
        output_.clear();
    }
    updateOutputBox();
}

void CommandRow::readOutput() {
    if (!showsOutput_ || !actions_->readOutput || !actions_->executor) return;
    // One read runs at a time, and requests made meanwhile merge into a single follow-up. That
    // also keeps polling alive when reads are slow: if one takes 1.4 s, the poll at 1.0 s only
    // sets `readAgain_`, and the follow-up at 1.4 s schedules the next poll for 2.4 s. `reading_`
    // is cleared only by the callback, so `readOutput` has to call `done` for later reads to
    // start.
    if (reading_) {
        readAgain_ = true;
        return;
    }
    reading_ = true;
    if (std::holds_alternative<CommandState::Running>(state_.value)) {
        schedulePoll();
    } else {
        stopPolling();
    }
    // The row may be gone when the text comes back; `alive_` is only ever touched on the main thread.
    actions_->readOutput(key_, [this, alive = alive_](std::string text) {
        // Must come before any member is touched, because `this` may already dangle.
        if (!*alive) return;
        reading_ = false;
        if (!showsOutput_) return;
        output_ = std::move(text);
        updateOutputBox();
        if (std::exchange(readAgain_, false)) readOutput();
    });
}

void CommandRow::schedulePoll() {
    if (pollPending_) return;
    pollPending_ = true;
    // A queued poll can't be withdrawn, so it carries the generation it was scheduled in. If the
    // box closes and reopens within a second, stopPolling() has raised the count, say from 3 to 4;
    // the old poll still holds 3 and does nothing, leaving one chain of polls instead of two.
    actions_->executor->postAfter(pollInterval, [this, alive = alive_, generation = pollGeneration_] {
        if (!*alive || generation != pollGeneration_) return;
        pollPending_ = false;
        readOutput();
    });
}

void CommandRow::stopPolling() {
    pollPending_ = false;
    ++pollGeneration_;
}

void CommandRow::updateOutputBox() {
    outputLabel_->setText(outputText());
    setForeground(outputLabel_, outputColor());
    // The text has to be set before this measures its wrapped height. The width is kept at 1 or
    // more for a viewport that has none yet.
    const int content = outputLabel_->heightForWidth(std::max(1, outputScroll_->viewport()->width()));
    outputScroll_->setFixedHeight(static_cast<int>(commandOutputBoxHeight(content)));
    // The newest lines stay in view.
    QTimer::singleShot(0, outputScroll_, [scroll = outputScroll_] {
        // Deferred to the event loop, since the scroll bar's maximum follows the new text and
        // height only after layout. With the scroll area as context, the call is dropped if that
        // is destroyed first.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    });
}

QString CommandRow::outputText() const {
    return QString::fromStdString(commandOutputText(output_));
}

QColor CommandRow::outputColor() const {
    return TextStyles::color(output_.empty() ? ForegroundStyle::secondary : ForegroundStyle::primary,
                             palette());
}

void CommandRow::applyColors() {
    const QPalette& pal = palette();
    const QColor secondary = TextStyles::color(ForegroundStyle::secondary, pal);
    setForeground(label_, TextStyles::color(ForegroundStyle::primary, pal));
    setForeground(commandLine_, secondary);
    setForeground(directory_, secondary);
    if (link_) {
        link_->setStyleSheet(
            QStringLiteral("QPushButton { text-align: left; border: none; padding: 0; color: %1; }")
                .arg(Palette::accent(pal).name()));
    }
    setForeground(stateLine_, PaletteColors::resolve(stateLineColor_, pal));
    setForeground(outputLabel_, outputColor());
    QColor fill = TextStyles::color(ForegroundStyle::quaternary, pal);
    // Half of the quaternary level's 0.1 gives about 0.05 opacity. The name needs HexArgb below,
    // as the default form leaves the alpha out and would paint a solid box.
    fill.setAlphaF(fill.alphaF() * 0.5f);
    outputScroll_->setStyleSheet(
        QStringLiteral("QScrollArea#outputBox { background: %1; border-radius: 6px; }")
            .arg(fill.name(QColor::HexArgb)));
}

void CommandRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The labels hold resolved colours: a switch between light and dark resolves them again.
    if (event->type() == QEvent::PaletteChange) applyColors();
    // Also when the user changes the font while the row is shown.
    if (event->type() == QEvent::FontChange) applyFonts();
}

}  // namespace tarnwell::ui
