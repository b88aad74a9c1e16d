#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "Tarnwell/AppModel/State/AppModel.h"
#include "Tarnwell/UI/Detail/CommandRow.h"

class QVBoxLayout;

namespace tarnwell::ui {

class ListStoreFollower;

// The commands that are still running although their pull request is in none of the shown lists, so
// that they can still be seen and stopped. Hidden while there are none.
class UnlistedCommandsPanel : public QWidget {
    Q_OBJECT
  public:
    explicit UnlistedCommandsPanel(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);
    ~UnlistedCommandsPanel() override;

    // Reads the model's unlisted commands again.
    void reload();
    // One row per command, oldest start first.
    std::vector<QWidget*> rows() const;

  private:
    QWidget* makeRow(const AppModel::UnlistedCommand& entry);

    std::weak_ptr<AppModel> model_;
    std::shared_ptr<const CommandActions> actions_;
    AppModel::ObserverID observer_ = 0;
    std::unique_ptr<ListStoreFollower> follower_;
    QWidget* box_;
    QVBoxLayout* rowsLayout_;
};

}  // namespace tarnwell::ui
