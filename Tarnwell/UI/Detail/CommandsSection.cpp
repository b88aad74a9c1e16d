/*
 * Builds a header with one CommandRow per command of a watch below it, plus the set of callbacks
 * through which those rows reach the app model. setWatch() decides whether the rows are rebuilt or
 * merely refreshed, and refresh() makes each row read its state again. State queries and stops
 * call the model directly, while starts and output reads are handed to background tasks so that
 * the caller does not wait for the supervisor.
 */
#include "Tarnwell/UI/Detail/CommandsSection.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <stop_token>
#include <string>
#include <utility>

#include "Tarnwell/UI/Common/TextStyles.h"

namespace tarnwell::ui {

CommandsSection::CommandsSection(std::shared_ptr<const CommandActions> actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)), rowsLayout_(new QVBoxLayout) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    header_ = new QLabel(QStringLiteral("Commands"));
    header_->setObjectName(QStringLiteral("header"));
    header_->setFont(TextStyles::font(TextStyle::headline, font()));
    layout->addWidget(header_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    // rowsLayout_ was created without a parent; adding it here makes the outer layout its owner.
    layout->addLayout(rowsLayout_);
}

void CommandsSection::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Also when the user changes the font while the section is shown.
    if (event->type() == QEvent::FontChange) header_->setFont(TextStyles::font(TextStyle::headline, font()));
}

std::shared_ptr<const CommandActions> CommandsSection::actionsFor(const std::shared_ptr<AppModel>& model) {
    // The callbacks hold the model weakly, so rows that share them do not keep it alive. Each one
    // locks it anew for its call.
    std::weak_ptr<AppModel> weak = model;
    auto actions = std::make_shared<CommandActions>();
    actions->state = [weak](const AppModel::CommandKey& key) {
        auto model = weak.lock();
        return model ? model->commandState(key) : CommandState{CommandState::NotRunning{}};
    };
    actions->isStopping = [weak](const AppModel::CommandKey& key) {
        auto model = weak.lock();
        return model && model->stoppingCommands().contains(key);
    };
    actions->stop = [weak](const AppModel::CommandKey& key) {
        if (auto model = weak.lock()) model->stopCommand(key);
    };
    // The new state comes back through the model's mirrored command states.
    actions->run = [weak](const AppModel::CommandKey& key) {
        auto model = weak.lock();
        if (!model || !model->supervisor()) return;
        // Supervisor and key are captured by value: the task can run after this callback has
        // returned and its key reference has ended.
        model->runInBackground("command-start", [supervisor = model->supervisor(), key](std::stop_token) {
            supervisor->start(key.watchID, key.commandID);
        });
    };
    actions->readOutput = [weak](const AppModel::CommandKey& key, std::function<void(std::string)> done) {
        auto model = weak.lock();
        if (!model) return;
        model->runInBackground(
            "command-output", [supervisor = model->supervisor(), executor = model->executor(), key,
                               done = std::move(done)](std::stop_token) {
                // Without a supervisor the text is empty, but done is still called, and through
                // the executor rather than on the worker.
                std::string text =
                    supervisor ? supervisor->outputTail(key.watchID, key.commandID, 200) : std::string();
                executor->post([done, text = std::move(text)]() mutable { done(std::move(text)); });
            });
    };
    actions->executor = model ? model->executor() : nullptr;
    return actions;
}

void CommandsSection::setWatch(const Watch& watch) {
    // The vectors compare element by element, so the same commands in another order count as a
    // change.
    if (watch.id == watchID_ && watch.commands == commands_) {
        refresh();
        return;
    }
    for (CommandRow* row : rows_) {
        rowsLayout_->removeWidget(row);
        // Unparenting takes the row out of the section at once, while deleteLater() lets it finish
        // an event handler that may have led here.
        row->setParent(nullptr);
        row->deleteLater();
    }
    rows_.clear();
    watchID_ = watch.id;
    commands_ = watch.commands;
    for (const WatchCommand& command : commands_) {
        auto* row = new CommandRow(watchID_, command, actions_, this);
        row->setObjectName(QString::fromStdString("command." + command.id));
        rowsLayout_->addWidget(row);
        rows_.push_back(row);
    }
}

void CommandsSection::refresh() {
    for (CommandRow* row : rows_) row->refresh();
}

}  // namespace tarnwell::ui
