/*
 * Shows a command and copies it on a click, with a short confirmation on the button. copy() fills
 * the clipboard and switches to the copied state, and a single-shot timer switches back. The label
 * itself stores the command, so command() and copy() both read it from there.
 */
#include "Tarnwell/UI/Settings/CopyableCommand.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "Tarnwell/UI/Common/TextStyles.h"
#include "Tarnwell/UI/Common/WidgetText.h"

namespace tarnwell::ui {

CopyableCommand::CopyableCommand(const QString& caption, const QString& command, QWidget* parent,
                                 std::chrono::milliseconds copiedDuration)
    : QWidget(parent) {
    setObjectName(QStringLiteral("copyableCommand"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* title = plainLabel(QStringLiteral("commandCaption"), this);
    title->setText(caption);
    column->addWidget(title);

    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    // The path inside can be anything the file system allows: never rich text.
    command_ = plainLabel(QStringLiteral("commandText"), this);
    command_->setText(command);
    command_->setFont(TextStyles::monospaced(TextStyle::callout));
    command_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Wrapping affects only the drawing: a command shown on three lines is still copied without
    // added line breaks.
    command_->setWordWrap(true);
    command_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    line->addWidget(command_, 1, Qt::AlignTop);
    button_ = new QPushButton(QStringLiteral("Copy"), this);
    button_->setObjectName(QStringLiteral("copyCommand"));
    button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(button_, &QPushButton::clicked, this, [this] { copy(); });
    line->addWidget(button_, 0, Qt::AlignTop);
    column->addLayout(line);

    reset_ = new QTimer(this);
    reset_->setSingleShot(true);
    reset_->setInterval(copiedDuration);
    // The timer belongs to this widget, so it cannot fire after the widget is gone.
    connect(reset_, &QTimer::timeout, this, [this] { setCopied(false); });
}

QString CopyableCommand::command() const {
    return command_->text();
}

void CopyableCommand::copy() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(command_->text());
    setCopied(true);
}

void CopyableCommand::setCopied(bool copied) {
    // Returning early when nothing changes keeps a repeated copy from restarting the timer. With
    // 1500 ms, copies at 0 ms and 1000 ms still end in one reset at about 1500 ms, though the
    // clipboard is filled both times.
    if (copied == copied_) return;
    copied_ = copied;
    button_->setText(copied ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    // The reset runs from the first copy; the timer dies with the row.
    if (copied) reset_->start();
}

}  // namespace tarnwell::ui
