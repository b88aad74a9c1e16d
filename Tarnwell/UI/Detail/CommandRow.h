#pragma once

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Tarnwell/AppModel/Common/PaletteColor.h"
#include "Tarnwell/AppModel/Services/ModelCommandSupervisor.h"
#include "Tarnwell/AppModel/State/AppModel.h"
#include "TarnwellCore/Commands/CommandState.h"
#include "TarnwellCore/Model/WatchCommand.h"
#include "TarnwellCore/Support/MainExecutor.h"

class QLabel;
class QPushButton;
class QProgressBar;
class QScrollArea;
class QToolButton;

namespace tarnwell::ui {

// What the command views need from the app: the state of a command, whether a stop is in flight, and the
// ways to run, stop and read it. All are called on the main thread.
struct CommandActions {
    std::function<CommandState(const AppModel::CommandKey& key)> state;
    std::function<bool(const AppModel::CommandKey& key)> isStopping;
    std::function<void(const AppModel::CommandKey& key)> run;
    std::function<void(const AppModel::CommandKey& key)> stop;
    // Reads the last lines of the command's log off the main thread and hands them to `done` on the main
    // thread, through `executor`.
    std::function<void(const AppModel::CommandKey& key, std::function<void(std::string)> done)> readOutput;
    // The main thread: where reads hand their text back and what times the output polls. Without it (or
    // without `readOutput`) the output box stays empty.
    std::shared_ptr<MainExecutor> executor;
};

// One registered command: its label with a run or stop button, command line, folder, link, state line and
// a collapsible output box that reads the log once a second while the command runs.
class CommandRow : public QWidget {
    Q_OBJECT
  public:
    CommandRow(std::string watchID, WatchCommand command, std::shared_ptr<const CommandActions> actions,
               QWidget* parent = nullptr);
    ~CommandRow() override;

    // Reads the state again; call after the app's command states or stops change.
    void refresh();
    void setShowsOutput(bool shows);
    const WatchCommand& command() const { return command_; }
    // The text the output box shows.
    QString outputText() const;
    // True while the output is read again every second.
    bool isPolling() const { return pollPending_; }

    static constexpr std::chrono::milliseconds pollInterval{1000};

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void readOutput();
    void schedulePoll();
    void stopPolling();
    void updateOutputBox();
    void applyColors();
    // The text styles of its lines, from its font now.
    void applyFonts();
    QColor outputColor() const;

    AppModel::CommandKey key_;
    WatchCommand command_;
    std::shared_ptr<const CommandActions> actions_;
    CommandState state_;
    bool showsOutput_ = false;
    bool reading_ = false;
    // The state changed during a read: read once more after it.
    bool readAgain_ = false;
    std::string output_;
    PaletteColor stateLineColor_ = PaletteColor::secondary;
    QLabel* label_ = nullptr;
    QLabel* commandLine_ = nullptr;
    QLabel* directory_ = nullptr;
    // Only for a command with a link.
    QPushButton* link_ = nullptr;
    QPushButton* runButton_;
    QProgressBar* stopping_;
    QLabel* stateLine_;
    QToolButton* disclosure_;
    QScrollArea* outputScroll_;
    QLabel* outputLabel_;
    // A poll is waiting for its time; polls scheduled before the current generation are stale.
    bool pollPending_ = false;
    std::uint64_t pollGeneration_ = 0;
    // Tells reads that finish after the row is gone to drop their result.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarnwell::ui
