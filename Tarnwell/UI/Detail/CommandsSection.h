#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "Tarnwell/UI/Detail/CommandRow.h"
#include "TarnwellCore/Model/Watch.h"

class QLabel;
class QVBoxLayout;

namespace tarnwell::ui {

// The "Commands" section of the detail pane: one row per command the agent registered on the watch.
class CommandsSection : public QWidget {
    Q_OBJECT
  public:
    explicit CommandsSection(std::shared_ptr<const CommandActions> actions, QWidget* parent = nullptr);

    // The app model's states and stops; runs and output reads go to its supervisor on worker threads.
    static std::shared_ptr<const CommandActions> actionsFor(const std::shared_ptr<AppModel>& model);

    // Rebuilds the rows when the watch's commands changed; rows of the same commands keep their output box.
    void setWatch(const Watch& watch);
    // Reads every row's state again.
    void refresh();
    std::vector<CommandRow*> rows() const { return rows_; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    QLabel* header_;
    std::shared_ptr<const CommandActions> actions_;
    std::string watchID_;
    std::vector<WatchCommand> commands_;
    std::vector<CommandRow*> rows_;
    QVBoxLayout* rowsLayout_;
};

}  // namespace tarnwell::ui
