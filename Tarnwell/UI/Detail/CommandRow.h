#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

#include "Tarnwell/AppModel/AppModel.h"
#include "Tarnwell/AppModel/ModelCommandSupervisor.h"
#include "Tarnwell/AppModel/PaletteColor.h"
#include "TarnwellCore/Commands/CommandState.h"
#include "TarnwellCore/Model/WatchCommand.h"

class QLabel;
class QPushButton;
class QProgressBar;
class QScrollArea;
class QTimer;
class QToolButton;

namespace tarnwell::ui {

// What the command views need from the app: the state of a command, whether a stop is in flight, and the
// ways to run, stop and read it. `outputTail` is called off the main thread; the others on it.
struct CommandActions {
    std::function<CommandState(const AppModel::CommandKey& key)> state;
    std::function<bool(const AppModel::CommandKey& key)> isStopping;
    std::function<void(const AppModel::CommandKey& key)> run;
    std::function<void(const AppModel::CommandKey& key)> stop;
    std::function<std::string(const AppModel::CommandKey& key)> outputTail;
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
    bool showsOutput() const { return showsOutput_; }
    const WatchCommand& command() const { return command_; }
    // The text the output box shows.
    QString outputText() const;
    // True while a timer reads the output again every second.
    bool isPolling() const;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void readOutput();
    void updateOutputBox();
    void applyColors();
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
    QTimer* poll_;
    // Tells reads that finish after the row is gone to drop their result.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarnwell::ui
